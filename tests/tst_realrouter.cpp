// The router watcher against a real router: miniupnpd in a network namespace of its own (see TestRouter), with
// NAT-PMP and UPnP on or off, stopped and started again, and its public address changed. The watcher's waits run on
// a fake clock, the protocols' own time-outs in real time. Needs root; says why when it cannot run, and fails instead
// when CI is set, because CI has root.
#include "network/NatPmpQuery.h"
#include "network/RouterWatcher.h"
#include "support/FakeClock.h"
#include "support/TestRouter.h"

#include <QDir>
#include <QElapsedTimer>
#include <QMetaEnum>
#include <QNetworkDatagram>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUdpSocket>
#include <memory>

using namespace std::chrono_literals;

namespace {

const QString FirstAddress = QStringLiteral("81.2.69.160");
const QString SecondAddress = QStringLiteral("81.2.69.161");
const QString ThirdAddress = QStringLiteral("81.2.69.162");
const QString SharedAddress = QStringLiteral("100.64.0.5"); // a provider's carrier-grade NAT
const QString Lan = QString::fromLatin1(TestRouter::LanAddress);

// How long an answer may take in real time: NAT-PMP's retries (3.75 s) and UPnP's discovery (2 s a searched type)
// with room for a busy machine.
constexpr int AnswerBound = 15'000;
// From the router's change of its public address to the watcher's report of it, over the announcement.
constexpr int AnnouncementBound = 2000;

// A watcher on a fake clock, with its signals counted.
struct Watch {
    FakeClock clock;
    std::unique_ptr<RouterWatcher> watcher = std::make_unique<RouterWatcher>(clock);
    QSignalSpy statusChanges{watcher.get(), &RouterWatcher::statusChanged};
    QSignalSpy addressChanges{watcher.get(), &RouterWatcher::publicAddressChanged};
    QSignalSpy refreshes{watcher.get(), &RouterWatcher::refreshDue};

    void startAt(const QString& localAddress) {
        watcher->setLocalAddress(localAddress);
        watcher->start();
    }
    // "NatPmp 81.2.69.160", "NoRouter"
    QString state() const {
        const QString status =
            QString::fromLatin1(QMetaEnum::fromType<RouterWatcher::Status>().valueToKey(int(watcher->status())));
        return watcher->publicAddress().isEmpty() ? status : status + QLatin1Char(' ') + watcher->publicAddress();
    }
};

QString state(const char* status, const QString& address = {}) {
    return address.isEmpty() ? QString::fromLatin1(status) : QString::fromLatin1(status) + QLatin1Char(' ') + address;
}

} // namespace

// A step that returns what went wrong, empty when nothing did.
#define REQUIRE(failure)                                                                                               \
    do {                                                                                                               \
        const QString failed = (failure);                                                                              \
        QVERIFY2(failed.isEmpty(), qPrintable(failed));                                                                \
    } while (false)

class RealRouterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void readsTheAddressAtStart();
    void hearsTheRouterAnnounceAChange();
    void asksAUpnpRouterEvery30Seconds();
    void turnsToUpnpWhenNatPmpGoesUnanswered();
    void refreshesWhileNoRouterAnswers();
    void findsTheRouterGoneAndBack();
    void asksNothingUntilStartedBehindAPrivateAddress();
    void startsAfreshBehindAnotherLocalAddress();
    void asksEvery30SecondsWhenAnnouncementsCannotBeHeard();
    void leavesARunningUpnpQueryBehind();
    void betweenTwoLeases_data();
    void betweenTwoLeases();
    void toldNoPublicAddressOnceItHolds_data();
    void toldNoPublicAddressOnceItHolds();
    void followsAUpnpRouterThroughABurstOfChanges_data();
    void followsAUpnpRouterThroughABurstOfChanges();
    void keepsNoSocketWhileTheRouteIsGone();

private:
    std::unique_ptr<TestRouter> m_router;
};

void RealRouterTest::initTestCase() {
    m_router = std::make_unique<TestRouter>();
    const QString unavailable = m_router->setUp(FirstAddress);
    if (unavailable.isEmpty())
        return;
    m_router.reset();
    if (qEnvironmentVariableIsSet("CI"))
        QFAIL(qPrintable(QStringLiteral("CI must run this test, but it cannot run: ") + unavailable));
    QSKIP(qPrintable(unavailable));
}

void RealRouterTest::init() {
    REQUIRE(m_router->setPublicAddress(FirstAddress));
}

// Whatever a test left running, also when it failed: the next starts with no router running.
void RealRouterTest::cleanup() {
    m_router->stop();
}

void RealRouterTest::readsTheAddressAtStart() {
    REQUIRE(m_router->start());
    Watch watch;
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NatPmp", FirstAddress), AnswerBound);
    QCOMPARE(watch.statusChanges.count(), 1);
    QCOMPARE(watch.addressChanges.count(), 0);    // the first answer is no change
    QCOMPARE(watch.clock.untilNextAlarm(), -1ms); // the router announces changes: no need to ask it on a timer
}

void RealRouterTest::hearsTheRouterAnnounceAChange() {
    REQUIRE(m_router->start());
    Watch watch;
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NatPmp", FirstAddress), AnswerBound);

    QElapsedTimer sinceChange;
    sinceChange.start();
    REQUIRE(m_router->setPublicAddress(SecondAddress));
    QVERIFY(watch.addressChanges.wait(AnnouncementBound));
    qInfo("The router's change was reported %lld ms after it", qint64(sinceChange.elapsed()));
    QCOMPARE(watch.state(), state("NatPmp", SecondAddress));
    QCOMPARE(watch.addressChanges.count(), 1);
    QCOMPARE(watch.clock.now(), 0ms); // heard, not found by a timer
}

void RealRouterTest::asksAUpnpRouterEvery30Seconds() {
    REQUIRE(m_router->start({.natPmp = false, .upnp = true}));
    Watch watch;
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("Upnp", FirstAddress), AnswerBound);
    QCOMPARE(watch.addressChanges.count(), 0);
    QCOMPARE(watch.clock.untilNextAlarm(), 30'000ms);

    // Without NAT-PMP the router announces nothing: the change is found by the next question.
    REQUIRE(m_router->setPublicAddress(SecondAddress));
    watch.clock.advance(30s);
    QVERIFY(watch.addressChanges.wait(AnswerBound));
    QCOMPARE(watch.state(), state("Upnp", SecondAddress));
    QTRY_COMPARE(watch.clock.untilNextAlarm(), 30'000ms);

    // A change of the network asks at once, without the timer.
    REQUIRE(m_router->setPublicAddress(ThirdAddress));
    watch.watcher->networkChanged();
    QVERIFY(watch.addressChanges.wait(AnswerBound));
    QCOMPARE(watch.state(), state("Upnp", ThirdAddress));
    QCOMPARE(watch.clock.now(), 30'000ms);
}

// A router that takes NAT-PMP requests but never answers them: the watcher sends four, 250 ms, 500 ms and 1 s apart,
// waits 2 s more for an answer, and then asks UPnP.
void RealRouterTest::turnsToUpnpWhenNatPmpGoesUnanswered() {
    REQUIRE(m_router->start({.natPmp = false, .upnp = true}));
    const std::unique_ptr<QUdpSocket> silentNatPmp = m_router->bindInRouter(5351);
    QVERIFY(silentNatPmp);
    Watch watch;
    QElapsedTimer sinceStart;
    sinceStart.start();
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("Upnp", FirstAddress), AnswerBound);
    qInfo("Answered over UPnP %lld ms after start", qint64(sinceStart.elapsed()));
    QVERIFY(sinceStart.elapsed() >= 3750);
    int requests = 0;
    while (silentNatPmp->hasPendingDatagrams()) {
        QCOMPARE(silentNatPmp->receiveDatagram().data(), QByteArray(2, '\0')); // NAT-PMP's public address request
        ++requests;
    }
    QCOMPARE(requests, 4);
}

// No router answers (a miniupnpd with both protocols off refuses to run, so none runs): the router is asked again
// at a growing interval, and the program is told to refresh every 30 minutes; behind a public address, neither.
void RealRouterTest::refreshesWhileNoRouterAnswers() {
    Watch watch;
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NoRouter"), AnswerBound);
    QCOMPARE(watch.addressChanges.count(), 0);
    // Each question ends without an answer and sets the next; the refresh is due later all the while.
    for (const std::chrono::milliseconds wait : {30s, 60s, 120s, 240s, 300s}) {
        QTRY_COMPARE_WITH_TIMEOUT(watch.clock.untilNextAlarm(), wait, AnswerBound);
        watch.clock.advance(wait);
    }
    QTRY_COMPARE_WITH_TIMEOUT(watch.clock.untilNextAlarm(), 300'000ms, AnswerBound); // at most 5 minutes apart
    QCOMPARE(watch.state(), state("NoRouter"));

    QCOMPARE(watch.refreshes.count(), 0);
    watch.clock.advance(30min - watch.clock.now() - 1ms);
    QCOMPARE(watch.refreshes.count(), 0);
    watch.clock.advance(1ms);
    QCOMPARE(watch.refreshes.count(), 1);
    watch.clock.advance(30min);
    QCOMPARE(watch.refreshes.count(), 2);

    watch.watcher->setLocalAddress(QStringLiteral("81.2.69.50"));
    QCOMPARE(watch.state(), state("NotPrivate"));
    QCOMPARE(watch.clock.untilNextAlarm(), -1ms);
    watch.clock.advance(2h);
    QCOMPARE(watch.refreshes.count(), 2);
    QCOMPARE(watch.addressChanges.count(), 0);
}

// miniupnpd announces itself over PCP when it starts, so the watcher finds the router back at once. Back with the
// address it had, it has not changed; back with another, it has.
void RealRouterTest::findsTheRouterGoneAndBack() {
    REQUIRE(m_router->start());
    Watch watch;
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NatPmp", FirstAddress), AnswerBound);

    m_router->stop();
    watch.watcher->askRouter();
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NoRouter"), AnswerBound);
    REQUIRE(m_router->start());
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NatPmp", FirstAddress), AnnouncementBound);
    QCOMPARE(watch.addressChanges.count(), 0);

    m_router->stop();
    watch.watcher->networkChanged();
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NoRouter"), AnswerBound);
    REQUIRE(m_router->setPublicAddress(SecondAddress));
    REQUIRE(m_router->start());
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NatPmp", SecondAddress), AnnouncementBound);
    QCOMPARE(watch.addressChanges.count(), 1);
    QCOMPARE(watch.clock.now(), 0ms);
}

// Before start(), and behind a public address, the router hears nothing from the watcher. A request of the test's
// own, which the router logs after any that came before it, is the first it logs.
void RealRouterTest::asksNothingUntilStartedBehindAPrivateAddress() {
    REQUIRE(m_router->start());
    Watch watch;
    watch.watcher->setLocalAddress(Lan);
    watch.watcher->askRouter();
    watch.watcher->networkChanged();
    watch.watcher->setLocalAddress(QStringLiteral("81.2.69.50"));
    watch.watcher->start();
    QCOMPARE(watch.state(), state("NotPrivate"));
    watch.watcher->askRouter();
    watch.watcher->networkChanged();
    QCOMPARE(watch.clock.untilNextAlarm(), -1ms);
    watch.clock.advance(2h);
    QCOMPARE(watch.refreshes.count(), 0);

    QUdpSocket probe;
    const char publicAddressRequest[] = {0, 0};
    QCOMPARE(probe.writeDatagram(publicAddressRequest, sizeof publicAddressRequest,
                                 QHostAddress(QString::fromLatin1(TestRouter::RouterAddress)), 5351),
             qint64(sizeof publicAddressRequest));
    const char* const request = "NAT-PMP public address request";
    QTRY_VERIFY_WITH_TIMEOUT(m_router->log().contains(request), AnswerBound);
    QCOMPARE(m_router->log().count(request), 1);
    QVERIFY(!m_router->log().contains("SSDP M-SEARCH"));

    watch.watcher->setLocalAddress(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NatPmp", FirstAddress), AnswerBound);
}

// Offline while the router's address changes, then online behind another private address: the first answer there is
// no change. The announcements are heard there too.
void RealRouterTest::startsAfreshBehindAnotherLocalAddress() {
    const QString otherLan = QStringLiteral("192.168.50.21");
    REQUIRE(TestRouter::ip(QStringLiteral("addr add %1/24 dev zblan").arg(otherLan)));
    const auto removeOtherLan =
        qScopeGuard([&otherLan] { TestRouter::ip(QStringLiteral("addr del %1/24 dev zblan").arg(otherLan)); });
    REQUIRE(m_router->start());
    Watch watch;
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NatPmp", FirstAddress), AnswerBound);

    watch.watcher->setLocalAddress({});
    QCOMPARE(watch.state(), state("Unknown"));
    REQUIRE(m_router->setPublicAddress(SecondAddress));
    watch.watcher->setLocalAddress(otherLan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NatPmp", SecondAddress), AnswerBound);
    QCOMPARE(watch.addressChanges.count(), 0);

    REQUIRE(m_router->setPublicAddress(ThirdAddress));
    QVERIFY(watch.addressChanges.wait(AnnouncementBound));
    QCOMPARE(watch.state(), state("NatPmp", ThirdAddress));
}

// Another program holds the announcements' port without sharing it: the watcher says so once and asks the router
// every 30 seconds instead.
void RealRouterTest::asksEvery30SecondsWhenAnnouncementsCannotBeHeard() {
    QUdpSocket holder;
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, 5350, QUdpSocket::DontShareAddress));
    REQUIRE(m_router->start());
    Watch watch;
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("announcements cannot be heard, so it is asked every 30")));
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NatPmp", FirstAddress), AnswerBound);
    QCOMPARE(watch.clock.untilNextAlarm(), 30'000ms);

    REQUIRE(m_router->setPublicAddress(SecondAddress));
    watch.clock.advance(30s);
    QVERIFY(watch.addressChanges.wait(AnswerBound));
    QCOMPARE(watch.state(), state("NatPmp", SecondAddress));
    QTRY_COMPARE(watch.clock.untilNextAlarm(), 30'000ms);
}

// The watcher goes while its UPnP question is under way: it does not wait for the question, and the question's
// answer, when it comes, goes nowhere.
void RealRouterTest::leavesARunningUpnpQueryBehind() {
    REQUIRE(m_router->start({.natPmp = false, .upnp = true}));
    Watch watch;
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(UpnpQuery::runningThreads(), 1, AnswerBound);
    QElapsedTimer destruction;
    destruction.start();
    watch.watcher.reset();
    QVERIFY2(destruction.elapsed() < 100, qPrintable(QString::number(destruction.elapsed())));
    QTRY_COMPARE_WITH_TIMEOUT(UpnpQuery::runningThreads(), 0, AnswerBound);
    // The question was answered after the watcher went; whatever the thread left for the event loop runs now.
    QTRY_VERIFY_WITH_TIMEOUT(m_router->log().contains("GetExternalIPAddress"), AnswerBound);
    QCoreApplication::sendPostedEvents();
}

// Between two leases the router has no public address: asked then (as the announcement of its loss has it asked), it
// says so over NAT-PMP. That is not told at once, and asks no UPnP question: the router is asked again after
// ConfirmWait. The new address's announcement is answered at once, as a change; a gap longer than ConfirmWait is
// told as no public address meanwhile.
void RealRouterTest::betweenTwoLeases_data() {
    QTest::addColumn<bool>("longGap");
    QTest::newRow("a moment") << false;
    QTest::newRow("longer than the wait") << true;
}

void RealRouterTest::betweenTwoLeases() {
    QFETCH(bool, longGap);
    REQUIRE(m_router->start());
    QTRY_COMPARE_WITH_TIMEOUT(UpnpQuery::runningThreads(), 0, AnswerBound); // none left over from another test
    Watch watch;
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NatPmp", FirstAddress), AnswerBound);

    REQUIRE(m_router->removePublicAddress());
    watch.watcher->askRouter();
    QTRY_COMPARE_WITH_TIMEOUT(watch.clock.untilNextAlarm(), RouterWatcher::ConfirmWait, AnswerBound);
    QCOMPARE(watch.state(), state("NatPmp", FirstAddress));
    QCOMPARE(UpnpQuery::runningThreads(), 0);
    if (longGap) {
        watch.clock.advance(RouterWatcher::ConfirmWait);
        QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NoPublicAddress"), AnswerBound);
    }

    REQUIRE(m_router->setPublicAddress(SecondAddress));
    QVERIFY(watch.addressChanges.wait(AnnouncementBound));
    QCOMPARE(watch.state(), state("NatPmp", SecondAddress));
    QCOMPARE(watch.addressChanges.count(), 1);
    QCOMPARE(watch.clock.untilNextAlarm(), -1ms); // nothing left to confirm, no refresh
}

// A router with a shared address on its WAN (a provider's carrier-grade NAT) answers that it has no public address:
// told once it holds over a second question ConfirmWait later, in words apart from a router that does not answer, and
// asked again from then on as one that does not answer is. Once the router has a public address, that is a change.
void RealRouterTest::toldNoPublicAddressOnceItHolds_data() {
    QTest::addColumn<bool>("natPmp");
    QTest::newRow("NAT-PMP") << true;
    QTest::newRow("UPnP alone") << false;
}

void RealRouterTest::toldNoPublicAddressOnceItHolds() {
    QFETCH(bool, natPmp);
    REQUIRE(m_router->setPublicAddress(SharedAddress));
    REQUIRE(m_router->start({.natPmp = natPmp, .upnp = true}));
    Watch watch;
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.clock.untilNextAlarm(), RouterWatcher::ConfirmWait, AnswerBound);
    QCOMPARE(watch.state(), state("Unknown"));
    QCOMPARE(watch.statusChanges.count(), 0);

    watch.clock.advance(RouterWatcher::ConfirmWait);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("NoPublicAddress"), AnswerBound);
    QCOMPARE(watch.statusChanges.count(), 1);
    QCOMPARE(publicAddressText(watch.watcher->status(), {}, Lan),
             QStringLiteral("no public address: the router has none of its own: a provider's shared address, or a "
                            "second router before it, so visitors cannot reach this server over IPv4"));
    QCOMPARE(watch.clock.untilNextAlarm(), 30'000ms);
    QCOMPARE(watch.addressChanges.count(), 0);

    REQUIRE(m_router->setPublicAddress(FirstAddress));
    if (natPmp)
        QVERIFY(watch.addressChanges.wait(AnnouncementBound));
    else
        watch.clock.advance(30s);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state(natPmp ? "NatPmp" : "Upnp", FirstAddress), AnswerBound);
    QCOMPARE(watch.addressChanges.count(), 1); // the service saw the provider's address: a linked server links again
}

// A router that speaks UPnP only, while the network changes every 100 ms, as on a flapping link: each change asks
// again, and the router is found and followed all the same, whether it refuses NAT-PMP at once or leaves it
// unanswered.
void RealRouterTest::followsAUpnpRouterThroughABurstOfChanges_data() {
    QTest::addColumn<bool>("natPmpUnanswered");
    QTest::newRow("NAT-PMP refused") << false;
    QTest::newRow("NAT-PMP unanswered") << true;
}

void RealRouterTest::followsAUpnpRouterThroughABurstOfChanges() {
    QFETCH(bool, natPmpUnanswered);
    REQUIRE(m_router->start({.natPmp = false, .upnp = true}));
    std::unique_ptr<QUdpSocket> silentNatPmp;
    if (natPmpUnanswered) {
        silentNatPmp = m_router->bindInRouter(5351);
        QVERIFY(silentNatPmp);
    }
    Watch watch;
    QTimer burst;
    connect(&burst, &QTimer::timeout, watch.watcher.get(), &RouterWatcher::networkChanged);
    burst.start(100);
    watch.startAt(Lan);
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("Upnp", FirstAddress), AnswerBound);
    REQUIRE(m_router->setPublicAddress(SecondAddress));
    QTRY_COMPARE_WITH_TIMEOUT(watch.state(), state("Upnp", SecondAddress), AnswerBound);
    QCOMPARE(watch.addressChanges.count(), 1);
}

// libnatpmp leaves its socket open when it finds no default route; a laptop between networks asks again and again.
void RealRouterTest::keepsNoSocketWhileTheRouteIsGone() {
    REQUIRE(TestRouter::ip(QStringLiteral("route del default")));
    const auto restoreRoute = qScopeGuard([] {
        TestRouter::ip(QStringLiteral("route add default via ") + QString::fromLatin1(TestRouter::RouterAddress));
    });
    const auto openDescriptors = [] {
        return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::System | QDir::NoDotAndDotDot).size();
    };
    const qsizetype before = openDescriptors();
    for (int question = 0; question < 3; ++question) {
        NatPmpQuery query;
        QSignalSpy finished(&query, &NatPmpQuery::finished);
        query.start();
        QVERIFY(finished.wait(AnswerBound));
        QVERIFY(!finished.first().first().value<NatPmpAnswer>().answered);
    }
    QCOMPARE(openDescriptors(), before);
}

QTEST_GUILESS_MAIN(RealRouterTest)
#include "tst_realrouter.moc"
