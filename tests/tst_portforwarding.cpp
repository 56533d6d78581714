// The router's port forwarding against a real router: miniupnpd in a network namespace of its own (see TestRouter),
// speaking NAT-PMP and UPnP or UPnP alone, keeping the ports below 1024 to itself or not, with another machine holding
// the port, restarted, or losing its mappings unseen. A visitor on the router's WAN side connects to its public address
// and must reach a server on this machine exactly while the mapping is held. The renewals run on a fake clock, the
// protocols' own time-outs in real time. Needs root; says why when it cannot run, and fails instead when CI is set,
// because CI has root.
#include "network/NatPmpQuery.h"
#include "network/PortForwarding.h"
#include "network/RouterWatcher.h"
#include "network/UpnpQuery.h"
#include "support/FakeClock.h"
#include "support/FakeService.h"
#include "support/TestRouter.h"

#include <QFile>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QString PublicAddress = QStringLiteral("81.2.69.160");
const QString Lan = QString::fromLatin1(TestRouter::LanAddress);
const QString OtherMachine = QStringLiteral("192.168.50.21");
// How long the router's answers may take in real time: NAT-PMP's retries, UPnP's discovery (2 s a searched type), a
// port found among many, with room for a busy machine.
constexpr int AnswerBound = 30'000;
const QByteArray VisitorRequest = "GET / HTTP/1.0\r\n\r\n";

using Protocols = TestRouter::Protocols;

// The server on this machine that visitors should reach, on the forwarded port of this machine's LAN address.
struct HomeServer {
    explicit HomeServer(quint16 port)
        : server(QHostAddress(Lan), port) {
        server.setReplies({FakeService::reply("the home server")});
    }
    FakeService server;
};

QString mappingTo(quint16 port, const QString& address = Lan) {
    return QStringLiteral("%1 %2:%1").arg(port).arg(address);
}

} // namespace

Q_DECLARE_METATYPE(TestRouter::Protocols)

#define REQUIRE(failure)                                                                                               \
    do {                                                                                                               \
        const QString failed = (failure);                                                                              \
        QVERIFY2(failed.isEmpty(), qPrintable(failed));                                                                \
    } while (false)

class PortForwardingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void forwardsWhileHeld_data();
    void forwardsWhileHeld();
    void refusalIsToldAndLeavesNothing_data();
    void refusalIsToldAndLeavesNothing();
    void madeAgainWhenTheRouterLostIt_data();
    void madeAgainWhenTheRouterLostIt();
    void followsAnotherPort();
    void followsTheMachineToAnotherAddress();
    void dropWhileAskingLeavesNothing_data();
    void dropWhileAskingLeavesNothing();

private:
    quint32 routerEpoch();
    std::unique_ptr<TestRouter> m_router;
};

void PortForwardingTest::initTestCase() {
    m_router = std::make_unique<TestRouter>();
    const QString unavailable = m_router->setUp(PublicAddress);
    if (unavailable.isEmpty())
        return;
    m_router.reset();
    if (qEnvironmentVariableIsSet("CI"))
        QFAIL(qPrintable(QStringLiteral("CI must run this test, but it cannot run: ") + unavailable));
    QSKIP(qPrintable(unavailable));
}

void PortForwardingTest::init() {
    REQUIRE(m_router->setPublicAddress(PublicAddress));
}

void PortForwardingTest::cleanup() {
    m_router->stop();
}

// The router's NAT-PMP epoch now: the seconds since it started.
quint32 PortForwardingTest::routerEpoch() {
    NatPmpQuery query;
    QSignalSpy finished(&query, &NatPmpQuery::finished);
    query.start();
    if (!finished.wait(AnswerBound))
        return 0;
    return finished.first().first().value<NatPmpAnswer>().epoch;
}

// Held, the router forwards the port to this machine, and a visitor reaches the server there; dropped, the router
// holds nothing and the visitor reaches nothing.
void PortForwardingTest::forwardsWhileHeld_data() {
    QTest::addColumn<Protocols>("protocols");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<PortForwarding::Protocol>("via");
    QTest::newRow("NAT-PMP, HTTP") << Protocols{} << quint16(80) << PortForwarding::Protocol::NatPmp;
    QTest::newRow("NAT-PMP, FTP") << Protocols{} << quint16(21) << PortForwarding::Protocol::NatPmp;
    QTest::newRow("UPnP alone, HTTP") << Protocols{.natPmp = false} << quint16(80) << PortForwarding::Protocol::Upnp;
}

void PortForwardingTest::forwardsWhileHeld() {
    QFETCH(Protocols, protocols);
    QFETCH(quint16, port);
    QFETCH(PortForwarding::Protocol, via);
    REQUIRE(m_router->start(protocols));
    HomeServer home(port);
    FakeClock clock;
    PortForwarding forwarding(clock);
    QVERIFY(m_router->visit(port, VisitorRequest).isEmpty());

    forwarding.hold(port, QHostAddress(Lan));
    QCOMPARE(forwarding.state(), PortForwarding::State::Asking);
    QTRY_COMPARE_WITH_TIMEOUT(forwarding.state(), PortForwarding::State::Held, AnswerBound);
    QCOMPARE(forwarding.protocol(), via);
    QCOMPARE(forwarding.text(), QStringLiteral("port %1 forwarded").arg(port));
    QCOMPARE(m_router->mappings(), QStringList{mappingTo(port)});
    QVERIFY2(m_router->visit(port, VisitorRequest).endsWith("the home server"), "the visitor did not get in");
    QCOMPARE(home.server.requestSources().last(), QHostAddress(QString::fromLatin1(TestRouter::VisitorAddress)));
    QCOMPARE(clock.untilNextAlarm(), std::chrono::milliseconds(PortForwarding::Lifetime / 2)); // the renewal

    forwarding.drop();
    QVERIFY(forwarding.waitUntilDropped(10s));
    QCOMPARE(forwarding.state(), PortForwarding::State::Off);
    QCOMPARE(forwarding.text(), QString());
    QCOMPARE(m_router->mappings(), QStringList());
    QVERIFY(m_router->visit(port, VisitorRequest).isEmpty());
    QCOMPARE(clock.untilNextAlarm(), -1ms);
}

// What the router will not do is told in words, and nothing of it stays on the router.
void PortForwardingTest::refusalIsToldAndLeavesNothing_data() {
    QTest::addColumn<Protocols>("protocols");
    QTest::addColumn<bool>("routerRuns");
    QTest::addColumn<bool>("anotherMachineHoldsIt");
    QTest::addColumn<QString>("text");
    QTest::newRow("NAT-PMP offers another port")
        << Protocols{.lowPorts = false} << true << false
        << "port 80 not forwarded: the router offered port 1024 instead, which visitors do not use";
    QTest::newRow("UPnP keeps low ports to itself")
        << Protocols{.natPmp = false, .lowPorts = false} << true << false
        << "port 80 not forwarded: the router refused it: UPnP error 606 (Action not authorized)";
    QTest::newRow("another machine holds it, UPnP")
        << Protocols{.natPmp = false} << true << true
        << "port 80 not forwarded: another machine (192.168.50.21) holds the port";
    QTest::newRow("no router answers") << Protocols{} << false << false
                                       << "port 80 not forwarded: the router answers neither NAT-PMP nor UPnP";
}

void PortForwardingTest::refusalIsToldAndLeavesNothing() {
    QFETCH(Protocols, protocols);
    QFETCH(bool, routerRuns);
    QFETCH(bool, anotherMachineHoldsIt);
    QFETCH(QString, text);
    if (routerRuns)
        REQUIRE(m_router->start(protocols));
    QStringList before;
    if (anotherMachineHoldsIt) {
        REQUIRE(TestRouter::ip(QStringLiteral("addr add %1/24 dev zblan").arg(OtherMachine)));
        REQUIRE(m_router->mapForAnotherMachine(OtherMachine, 80));
        before = {mappingTo(80, OtherMachine)};
    }
    const auto removeOtherMachine = qScopeGuard([&] {
        if (anotherMachineHoldsIt)
            TestRouter::ip(QStringLiteral("addr del %1/24 dev zblan").arg(OtherMachine));
    });
    QCOMPARE(m_router->mappings(), before);
    HomeServer home(80);
    FakeClock clock;
    PortForwarding forwarding(clock);
    QSignalSpy changes(&forwarding, &PortForwarding::stateChanged);
    forwarding.hold(80, QHostAddress(Lan));
    QTRY_COMPARE_WITH_TIMEOUT(forwarding.state(), PortForwarding::State::Refused, AnswerBound);
    QCOMPARE(forwarding.text(), text);
    // The port offered instead is removed before the refusal is told.
    QCOMPARE(m_router->mappings(), before);
    // Asked again an hour later, when what stood in the way may have lapsed.
    QCOMPARE(clock.untilNextAlarm(), std::chrono::milliseconds(PortForwarding::Lifetime / 2));
    const qsizetype told = changes.count();

    forwarding.drop();
    QVERIFY(forwarding.waitUntilDropped(10s));
    QCOMPARE(m_router->mappings(), before);
    QCOMPARE(changes.count(), told + 1); // off
    QCOMPARE(clock.untilNextAlarm(), -1ms);
}

// A router that lost the mapping has it made again: at a restart it tells by its NAT-PMP epoch, or by coming back over
// UPnP; without a word, the next renewal finds it gone (at half the lifetime, and not sooner).
void PortForwardingTest::madeAgainWhenTheRouterLostIt_data() {
    QTest::addColumn<Protocols>("protocols");
    QTest::addColumn<bool>("restart"); // or lose the mappings unseen
    QTest::newRow("NAT-PMP, restarted") << Protocols{} << true;
    QTest::newRow("UPnP alone, restarted") << Protocols{.natPmp = false} << true;
    QTest::newRow("NAT-PMP, lost unseen") << Protocols{} << false;
    QTest::newRow("UPnP alone, lost unseen") << Protocols{.natPmp = false} << false;
}

void PortForwardingTest::madeAgainWhenTheRouterLostIt() {
    QFETCH(Protocols, protocols);
    QFETCH(bool, restart);
    REQUIRE(m_router->start(protocols));
    if (protocols.natPmp && restart) {
        // RFC 6886 allows an epoch 2 s of slack: a restart tells only once the router has counted more than that.
        QTRY_VERIFY_WITH_TIMEOUT(routerEpoch() >= 3, AnswerBound);
    }
    HomeServer home(80);
    FakeClock clock;
    RouterWatcher watcher(clock);
    PortForwarding forwarding(clock);
    forwarding.follow(watcher);
    watcher.setLocalAddress(Lan);
    watcher.start();
    const RouterWatcher::Status answers =
        protocols.natPmp ? RouterWatcher::Status::NatPmp : RouterWatcher::Status::Upnp;
    QTRY_COMPARE_WITH_TIMEOUT(watcher.status(), answers, AnswerBound);
    forwarding.hold(80, QHostAddress(Lan));
    QTRY_COMPARE_WITH_TIMEOUT(forwarding.state(), PortForwarding::State::Held, AnswerBound);
    QCOMPARE(m_router->mappings(), QStringList{mappingTo(80)});

    if (restart) {
        m_router->stop();
        QCOMPARE(m_router->mappings(), QStringList());
        if (!protocols.natPmp) {
            // Over UPnP the watcher learns of a router gone and back at its next questions.
            watcher.askRouter();
            QTRY_COMPARE_WITH_TIMEOUT(watcher.status(), RouterWatcher::Status::NoRouter, AnswerBound);
        }
        REQUIRE(m_router->start(protocols));
        if (!protocols.natPmp)
            clock.advance(clock.untilNextAlarm());
        else
            QCOMPARE(watcher.status(), RouterWatcher::Status::NatPmp); // it never saw the router gone
    } else {
        m_router->forgetMappings();
        clock.advance(PortForwarding::Lifetime / 2 - 1ms);
        QCOMPARE(clock.untilNextAlarm(), 1ms); // the renewal, at half the lifetime the router granted
        clock.advance(1ms);
    }
    QTRY_COMPARE_WITH_TIMEOUT(m_router->mappings(), QStringList{mappingTo(80)}, AnswerBound);
    QTRY_COMPARE_WITH_TIMEOUT(forwarding.state(), PortForwarding::State::Held, AnswerBound);
    QVERIFY2(m_router->visit(80, VisitorRequest).endsWith("the home server"), "the visitor did not get in");
}

// Another port (the server type changed) moves the mapping: the old one goes before the new one comes.
void PortForwardingTest::followsAnotherPort() {
    REQUIRE(m_router->start());
    HomeServer ftp(21);
    FakeClock clock;
    PortForwarding forwarding(clock);
    forwarding.hold(80, QHostAddress(Lan));
    QTRY_COMPARE_WITH_TIMEOUT(forwarding.state(), PortForwarding::State::Held, AnswerBound);
    forwarding.hold(21, QHostAddress(Lan));
    QCOMPARE(forwarding.state(), PortForwarding::State::Asking);
    QTRY_COMPARE_WITH_TIMEOUT(forwarding.state(), PortForwarding::State::Held, AnswerBound);
    QCOMPARE(m_router->mappings(), QStringList{mappingTo(21)});
    QVERIFY2(m_router->visit(21, VisitorRequest).endsWith("the home server"), "the visitor did not get in");
    QVERIFY(m_router->visit(80, VisitorRequest).isEmpty());
}

// The machine moves to another address (a new lease) while the router forwards the port to the old one. A router that
// takes a removal only from the address the mapping leads to keeps the old one until it lapses, which is told; the
// next try, an hour later, finds it gone and forwards the port to the new address.
void PortForwardingTest::followsTheMachineToAnotherAddress() {
    QFile promote(QStringLiteral("/proc/sys/net/ipv4/conf/zblan/promote_secondaries"));
    QVERIFY(promote.open(QIODevice::WriteOnly) && promote.write("1") == 1);
    promote.close();
    const auto moveTo = [](const QString& to, const QString& from) {
        for (const QString& change :
             {QStringLiteral("addr add %1/24 dev zblan").arg(to), QStringLiteral("addr del %1/24 dev zblan").arg(from),
              QStringLiteral("route replace default via ") + QString::fromLatin1(TestRouter::RouterAddress)}) {
            if (const QString failed = TestRouter::ip(change); !failed.isEmpty())
                return failed;
        }
        return QString();
    };
    REQUIRE(m_router->start({.natPmp = false}));
    FakeClock clock;
    PortForwarding forwarding(clock);
    forwarding.hold(80, QHostAddress(Lan));
    QTRY_COMPARE_WITH_TIMEOUT(forwarding.state(), PortForwarding::State::Held, AnswerBound);

    REQUIRE(moveTo(OtherMachine, Lan));
    const auto moveBack = qScopeGuard([&] { moveTo(Lan, OtherMachine); });
    FakeService moved(QHostAddress(OtherMachine), 80);
    moved.setReplies({FakeService::reply("the home server, moved")});
    forwarding.hold(80, QHostAddress(OtherMachine));
    QTRY_COMPARE_WITH_TIMEOUT(forwarding.state(), PortForwarding::State::Refused, AnswerBound);
    QCOMPARE(forwarding.text(), QStringLiteral("port 80 not forwarded: the router still forwards it to this machine's "
                                               "former address (%1), until that lapses")
                                    .arg(Lan));
    QCOMPARE(m_router->mappings(), QStringList{mappingTo(80)});

    // The old mapping lapses: miniupnpd keeps its own list, so it restarts without it.
    m_router->stop();
    REQUIRE(m_router->start({.natPmp = false}));
    QCOMPARE(clock.untilNextAlarm(), std::chrono::milliseconds(PortForwarding::Lifetime / 2));
    clock.advance(PortForwarding::Lifetime / 2);
    QTRY_COMPARE_WITH_TIMEOUT(forwarding.text(), QStringLiteral("port 80 forwarded"), AnswerBound);
    QCOMPARE(m_router->mappings(), QStringList{mappingTo(80, OtherMachine)});
    QVERIFY2(m_router->visit(80, VisitorRequest).endsWith("the home server, moved"), "the visitor did not get in");
    forwarding.drop();
    QVERIFY(forwarding.waitUntilDropped(10s));
    QCOMPARE(m_router->mappings(), QStringList());
}

// Dropped while the router is being asked, over either protocol: once dropped, the router holds nothing, whatever it
// made of the request. A UPnP request under way is waited for (it cannot be called back), and its mapping removed.
void PortForwardingTest::dropWhileAskingLeavesNothing_data() {
    QTest::addColumn<Protocols>("protocols");
    QTest::newRow("NAT-PMP") << Protocols{};
    QTest::newRow("UPnP alone") << Protocols{.natPmp = false};
}

void PortForwardingTest::dropWhileAskingLeavesNothing() {
    QFETCH(Protocols, protocols);
    REQUIRE(m_router->start(protocols));
    QTRY_COMPARE_WITH_TIMEOUT(UpnpQuery::runningThreads(), 0, AnswerBound); // none left over from another test
    FakeClock clock;
    PortForwarding forwarding(clock);
    forwarding.hold(80, QHostAddress(Lan));
    if (!protocols.natPmp)
        QTRY_COMPARE_WITH_TIMEOUT(UpnpQuery::runningThreads(), 1, AnswerBound); // NAT-PMP refused: asking UPnP
    forwarding.drop();
    QCOMPARE(forwarding.state(), PortForwarding::State::Removing);
    QVERIFY(forwarding.waitUntilDropped(10s));
    QCOMPARE(forwarding.state(), PortForwarding::State::Off);
    // The request did reach the router: what it made of it had to be removed.
    QVERIFY(m_router->log().contains(protocols.natPmp ? "NAT-PMP port mapping request : 80->192.168.50.20:80"
                                                      : "#AddPortMapping"));
    QCOMPARE(m_router->mappings(), QStringList());
}

QTEST_GUILESS_MAIN(PortForwardingTest)
#include "tst_portforwarding.moc"
