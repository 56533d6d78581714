// The pinhole in the router's IPv6 firewall against a real router: miniupnpd in a network namespace of its own (see
// TestRouter, with IPv6 on), its WANIPv6FirewallControl found by discovery over IPv6. A visitor on the router's WAN
// side connects to this machine's IPv6 address and must reach a server there exactly while the pinhole is held. The
// renewals run on a fake clock, UPnP's own time-outs in real time. Needs root; says why when it cannot run, and fails
// instead when CI is set, because CI has root.
#include "network/FirewallPinhole.h"
#include "network/UpnpQuery.h"
#include "support/FakeClock.h"
#include "support/FakeFirewallRouter.h"
#include "support/FakeService.h"
#include "support/TestRouter.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QString PublicAddress = QStringLiteral("81.2.69.160");
const QString Lan = QString::fromLatin1(TestRouter::LanAddress6);
// How long the router's answers may take in real time: UPnP's discovery (2 s a searched type) and its requests, with
// room for a busy machine.
constexpr int AnswerBound = 30'000;
const QByteArray VisitorRequest = "GET / HTTP/1.0\r\n\r\n";
// miniupnpd opens no pinhole to a port below 1024: a server on the port that HTTP's alternative takes stands for one
// that visitors can reach.
constexpr quint16 OpenablePort = 8080;

using Protocols = TestRouter::Protocols;
using State = FirewallPinhole::State;

// A server on this machine, on every IPv6 address of it.
struct HomeServer {
    explicit HomeServer(quint16 port)
        : server(QHostAddress::AnyIPv6, port) {
        server.setReplies({FakeService::reply("the home server")});
    }
    FakeService server;
};

QString pinholeTo(quint16 port) {
    return QStringLiteral("6 [%1]:%2").arg(Lan).arg(port);
}

} // namespace

Q_DECLARE_METATYPE(TestRouter::Protocols)

#define REQUIRE(failure)                                                                                               \
    do {                                                                                                               \
        const QString failed = (failure);                                                                              \
        QVERIFY2(failed.isEmpty(), qPrintable(failed));                                                                \
    } while (false)

class PinholeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void opensWhileHeld();
    void refusalIsToldAndLeavesNothing_data();
    void refusalIsToldAndLeavesNothing();
    void renewedAndOpenedAgain_data();
    void renewedAndOpenedAgain();
    void followsAnotherPort();
    void followsTheMachineToAnotherAddress();
    void firewallStatusIsHeeded_data();
    void firewallStatusIsHeeded();
    void dropWhileAskingLeavesNothing();

private:
    QByteArray visit(quint16 port) const { return m_router->visit(Lan, port, VisitorRequest); }
    std::unique_ptr<TestRouter> m_router;
};

void PinholeTest::initTestCase() {
    m_router = std::make_unique<TestRouter>();
    const QString unavailable = m_router->setUp(PublicAddress, TestRouter::Ipv6::On);
    if (unavailable.isEmpty())
        return;
    m_router.reset();
    if (qEnvironmentVariableIsSet("CI"))
        QFAIL(qPrintable(QStringLiteral("CI must run this test, but it cannot run: ") + unavailable));
    QSKIP(qPrintable(unavailable));
}

void PinholeTest::cleanup() {
    if (QTest::currentTestFailed())
        qDebug().noquote() << m_router->log();
    m_router->stop();
}

// Held, the router's firewall lets a visitor through to the server on this machine's address, and to no other port,
// from the visitor's own address (there is no NAT); dropped, the pinhole is gone and the visitor reaches nothing.
void PinholeTest::opensWhileHeld() {
    REQUIRE(m_router->start());
    HomeServer home(OpenablePort);
    HomeServer another(OpenablePort + 1);
    FakeClock clock;
    FirewallPinhole pinhole(clock);
    QVERIFY(visit(OpenablePort).isEmpty());

    pinhole.hold(OpenablePort, QHostAddress(Lan));
    QCOMPARE(pinhole.state(), State::Asking);
    QTRY_COMPARE_WITH_TIMEOUT(pinhole.state(), State::Held, AnswerBound);
    QCOMPARE(pinhole.text(), QStringLiteral("port 8080 opened on the router's IPv6 firewall"));
    QCOMPARE(m_router->pinholes(), QStringList{pinholeTo(OpenablePort)});
    QVERIFY2(visit(OpenablePort).endsWith("the home server"), "the visitor did not get in");
    QCOMPARE(home.server.requestSources().last(), QHostAddress(QString::fromLatin1(TestRouter::VisitorAddress6)));
    QVERIFY(visit(OpenablePort + 1).isEmpty());
    QCOMPARE(clock.untilNextAlarm(), std::chrono::milliseconds(FirewallPinhole::Lease / 2)); // the renewal

    pinhole.drop();
    QVERIFY(pinhole.waitUntilDropped(10s));
    QCOMPARE(pinhole.state(), State::Off);
    QCOMPARE(pinhole.text(), QString());
    QCOMPARE(m_router->pinholes(), QStringList());
    QVERIFY(visit(OpenablePort).isEmpty());
    QCOMPARE(clock.untilNextAlarm(), -1ms);
}

// What the router will not do is told in words, nothing of it stays on the router, and it is asked again an hour later.
void PinholeTest::refusalIsToldAndLeavesNothing_data() {
    QTest::addColumn<Protocols>("protocols");
    QTest::addColumn<quint16>("port");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("text");
    QTest::newRow("HTTP's port") << Protocols{} << quint16(80) << Lan
                                 << "port 80 not opened on the router's IPv6 firewall: the router refused it: UPnP "
                                    "error 606 (Action not authorized)";
    QTest::newRow("FTP's port") << Protocols{} << quint16(21) << Lan
                                << "port 21 not opened on the router's IPv6 firewall: the router refused it: UPnP "
                                   "error 606 (Action not authorized)";
    QTest::newRow("UPnP off") << Protocols{.upnp = false} << OpenablePort << Lan
                              << "port 8080 not opened on the router's IPv6 firewall: no UPnP router answers over IPv6";
    QTest::newRow("no IPv6 firewall control")
        << Protocols{.ipv6FirewallControl = false} << OpenablePort << Lan
        << "port 8080 not opened on the router's IPv6 firewall: the router offers no IPv6 firewall control";
    QTest::newRow("another machine's address")
        << Protocols{} << OpenablePort << "2001:db8:50::21"
        << "port 8080 not opened on the router's IPv6 firewall: 2001:db8:50::21 is not an IPv6 address of this machine";
    QTest::newRow("an IPv4 address")
        << Protocols{} << OpenablePort << QString::fromLatin1(TestRouter::LanAddress)
        << "port 8080 not opened on the router's IPv6 firewall: 192.168.50.20 is not an IPv6 address of this machine";
}

void PinholeTest::refusalIsToldAndLeavesNothing() {
    QFETCH(Protocols, protocols);
    QFETCH(quint16, port);
    QFETCH(QString, address);
    QFETCH(QString, text);
    REQUIRE(m_router->start(protocols));
    HomeServer home(port);
    FakeClock clock;
    FirewallPinhole pinhole(clock);
    QSignalSpy changes(&pinhole, &FirewallPinhole::stateChanged);
    pinhole.hold(port, QHostAddress(address));
    QTRY_COMPARE_WITH_TIMEOUT(pinhole.state(), State::Refused, AnswerBound);
    QCOMPARE(pinhole.text(), text);
    QCOMPARE(m_router->pinholes(), QStringList());
    QVERIFY(visit(port).isEmpty());
    QCOMPARE(clock.untilNextAlarm(), std::chrono::milliseconds(FirewallPinhole::Lease / 2));
    const qsizetype told = changes.count();

    pinhole.drop();
    QVERIFY(pinhole.waitUntilDropped(10s));
    QCOMPARE(changes.count(), told + 1); // off
    QCOMPARE(clock.untilNextAlarm(), -1ms);
}

// At half the lease the pinhole is renewed; a router that lost it meanwhile (it restarted, and now answers at another
// port) has it opened again. Either way the visitor still gets in, and the next renewal is due half a lease later.
void PinholeTest::renewedAndOpenedAgain_data() {
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QByteArray>("request");
    QTest::newRow("renewed") << false << QByteArray("#UpdatePinhole");
    QTest::newRow("router restarted") << true << QByteArray("#AddPinhole");
}

void PinholeTest::renewedAndOpenedAgain() {
    QFETCH(bool, restart);
    QFETCH(QByteArray, request);
    REQUIRE(m_router->start());
    HomeServer home(OpenablePort);
    FakeClock clock;
    FirewallPinhole pinhole(clock);
    pinhole.hold(OpenablePort, QHostAddress(Lan));
    QTRY_COMPARE_WITH_TIMEOUT(pinhole.state(), State::Held, AnswerBound);
    if (restart) {
        m_router->stop();
        QCOMPARE(m_router->pinholes(), QStringList());
        REQUIRE(m_router->start());
    }
    const qsizetype before = m_router->log().count(request);

    QSignalSpy changes(&pinhole, &FirewallPinhole::stateChanged);
    clock.advance(FirewallPinhole::Lease / 2);
    QTRY_COMPARE_WITH_TIMEOUT(clock.untilNextAlarm(), std::chrono::milliseconds(FirewallPinhole::Lease / 2),
                              AnswerBound);
    QCOMPARE(m_router->log().count(request), before + 1);
    QCOMPARE(pinhole.state(), State::Held);
    QCOMPARE(changes.count(), 0); // held all along, as far as anyone is told
    QCOMPARE(m_router->pinholes(), QStringList{pinholeTo(OpenablePort)});
    QVERIFY2(visit(OpenablePort).endsWith("the home server"), "the visitor did not get in");
}

// Another port (the server moved) moves the pinhole: the old one goes before the new one comes.
void PinholeTest::followsAnotherPort() {
    REQUIRE(m_router->start());
    HomeServer first(OpenablePort);
    HomeServer second(OpenablePort + 1);
    FakeClock clock;
    FirewallPinhole pinhole(clock);
    pinhole.hold(OpenablePort, QHostAddress(Lan));
    QTRY_COMPARE_WITH_TIMEOUT(pinhole.state(), State::Held, AnswerBound);
    pinhole.hold(OpenablePort + 1, QHostAddress(Lan));
    QCOMPARE(pinhole.state(), State::Asking);
    QTRY_COMPARE_WITH_TIMEOUT(pinhole.state(), State::Held, AnswerBound);
    QCOMPARE(pinhole.text(), QStringLiteral("port 8081 opened on the router's IPv6 firewall"));
    QCOMPARE(m_router->pinholes(), QStringList{pinholeTo(OpenablePort + 1)});
    QVERIFY2(visit(OpenablePort + 1).endsWith("the home server"), "the visitor did not get in");
    QVERIFY(visit(OpenablePort).isEmpty());
}

// The machine moves to another address: the pinhole follows it. The router takes a pinhole's removal only from the
// address it leads to, which the machine no longer has: the old one stays, not renewed, until its lease ends.
void PinholeTest::followsTheMachineToAnotherAddress() {
    const QString moved = QStringLiteral("2001:db8:50::21");
    REQUIRE(m_router->start());
    HomeServer home(OpenablePort);
    FakeClock clock;
    FirewallPinhole pinhole(clock);
    pinhole.hold(OpenablePort, QHostAddress(Lan));
    QTRY_COMPARE_WITH_TIMEOUT(pinhole.state(), State::Held, AnswerBound);

    REQUIRE(TestRouter::ip(QStringLiteral("addr add %1/64 dev zblan nodad").arg(moved)));
    REQUIRE(TestRouter::ip(QStringLiteral("addr del %1/64 dev zblan").arg(Lan)));
    const auto moveBack = qScopeGuard([&] {
        TestRouter::ip(QStringLiteral("addr add %1/64 dev zblan nodad").arg(Lan));
        TestRouter::ip(QStringLiteral("addr del %1/64 dev zblan").arg(moved));
        TestRouter::ip(QStringLiteral("-6 route replace default via ") + QLatin1String(TestRouter::RouterAddress6));
    });
    REQUIRE(
        TestRouter::ip(QStringLiteral("-6 route replace default via ") + QLatin1String(TestRouter::RouterAddress6)));
    pinhole.hold(OpenablePort, QHostAddress(moved));
    QTRY_COMPARE_WITH_TIMEOUT(pinhole.state(), State::Held, AnswerBound);
    QVERIFY(m_router->log().contains("Client 2001:db8:50::21 tried to access pinhole for internal 2001:db8:50::20"));
    QCOMPARE(m_router->pinholes(), QStringList({pinholeTo(OpenablePort), QStringLiteral("6 [%1]:8080").arg(moved)}));
    QVERIFY2(m_router->visit(moved, OpenablePort, VisitorRequest).endsWith("the home server"),
             "the visitor did not get in");

    pinhole.drop();
    QVERIFY(pinhole.waitUntilDropped(10s));
    QCOMPARE(m_router->pinholes(), QStringList{pinholeTo(OpenablePort)});
}

// What miniupnpd never answers, told by a gateway device of the test's own: a firewall that is off needs no pinhole
// (the port counts as held, and nothing is opened or removed), and one that lets no pinhole in is a refusal.
void PinholeTest::firewallStatusIsHeeded_data() {
    QTest::addColumn<bool>("firewallEnabled");
    QTest::addColumn<bool>("inboundPinholeAllowed");
    QTest::addColumn<State>("state");
    QTest::addColumn<QString>("text");
    QTest::newRow("firewall off") << false << true << State::Held
                                  << "port 8080 open: the router's IPv6 firewall is off";
    QTest::newRow("no inbound pinholes")
        << true << false << State::Refused
        << "port 8080 not opened on the router's IPv6 firewall: the router allows no inbound pinholes";
}

void PinholeTest::firewallStatusIsHeeded() {
    QFETCH(bool, firewallEnabled);
    QFETCH(bool, inboundPinholeAllowed);
    QFETCH(State, state);
    QFETCH(QString, text);
    FakeFirewallRouter router{QHostAddress(Lan)};
    REQUIRE(router.listen());
    router.setStatus(firewallEnabled, inboundPinholeAllowed);
    FakeClock clock;
    FirewallPinhole pinhole(clock);
    pinhole.hold(OpenablePort, QHostAddress(Lan));
    QTRY_COMPARE_WITH_TIMEOUT(pinhole.state(), state, AnswerBound);
    QCOMPARE(pinhole.text(), text);
    // Asked again at half the lease: the firewall may have been turned on, or its rules changed.
    QCOMPARE(clock.untilNextAlarm(), std::chrono::milliseconds(FirewallPinhole::Lease / 2));

    pinhole.drop();
    QVERIFY(pinhole.waitUntilDropped(10s));
    QCOMPARE(pinhole.state(), State::Off);
    QCOMPARE(router.firewallActions(), QList<QByteArray>());
}

// Dropped while the router is being asked: the request under way cannot be called back, so it is waited for, and the
// pinhole it opened removed.
void PinholeTest::dropWhileAskingLeavesNothing() {
    REQUIRE(m_router->start());
    QTRY_COMPARE_WITH_TIMEOUT(UpnpQuery::runningThreads(), 0, AnswerBound); // none left over from another test
    FakeClock clock;
    FirewallPinhole pinhole(clock);
    pinhole.hold(OpenablePort, QHostAddress(Lan));
    QCOMPARE(UpnpQuery::runningThreads(), 1);
    pinhole.drop();
    QCOMPARE(pinhole.state(), State::Removing);
    QVERIFY(pinhole.waitUntilDropped(10s));
    QCOMPARE(pinhole.state(), State::Off);
    QVERIFY(m_router->log().contains("#AddPinhole"));
    QVERIFY(m_router->log().contains("#DeletePinhole"));
    QCOMPARE(m_router->pinholes(), QStringList());
}

QTEST_GUILESS_MAIN(PinholeTest)
#include "tst_pinhole.moc"
