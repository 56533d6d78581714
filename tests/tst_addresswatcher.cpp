// The address watcher against a scripted host lookup: the address chosen, status changes, failures and the timer.
#include "platform/AddressWatcher.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <optional>
#include <utility>

using Setter = std::function<void(AddressWatcher&)>;
Q_DECLARE_METATYPE(Setter)

namespace {

QStringList texts(std::initializer_list<const char*> latin1) {
    QStringList list;
    for (const char* text : latin1)
        list << QString::fromLatin1(text);
    return list;
}

QHostInfo hostInfo(const QStringList& addresses, bool failed) {
    QHostInfo info;
    QList<QHostAddress> list;
    for (const QString& address : addresses)
        list << QHostAddress(address);
    info.setAddresses(list);
    if (failed)
        info.setError(QHostInfo::HostNotFound);
    return info;
}

// Stands in for the system's lookup, so that no test leaves the machine: it keeps each lookup open until told
// to answer, or answers at once when given an instant answer.
struct ScriptedLookup {
    QStringList hostsAsked;
    AddressWatcher::LookupDone open;
    std::optional<QStringList> instantAnswer;

    void attach(AddressWatcher& watch) {
        watch.setAddressSource([this](const QString& hostName, AddressWatcher::LookupDone done) {
            hostsAsked << hostName;
            open = std::move(done);
            if (instantAnswer)
                answer(*instantAnswer);
        });
    }
    void answer(const QStringList& addresses, bool failed = false) {
        const auto done = std::exchange(open, nullptr);
        QVERIFY2(done, "no lookup is open");
        done(hostInfo(addresses, failed));
    }
};

// The state a watcher shows, as "online 10.0.0.5" or "offline".
QString stateOf(const AddressWatcher& watch) {
    const QString state = watch.isOnline() ? QStringLiteral("online") : QStringLiteral("offline");
    return watch.address().isEmpty() ? state : state + QLatin1Char(' ') + watch.address();
}

} // namespace

class AddressWatcherTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void createdOfflineAndFirstPollComesOneIntervalLater();
    void asksForTheMachinesOwnName();
    void addressChosen_data();
    void addressChosen();
    void statusChanges_data();
    void statusChanges();
    void tickWhileLookupIsOpenDoesNothing();
    void throwingSourceAbandonsOnlyThatPoll();
    void disablingStopsPollingAtOnce();
    void intervalChangeRestartsTimer();
    void settingSameValueKeepsTimerRunning_data();
    void settingSameValueKeepsTimerRunning();

private:
    // Polls once and answers with `addresses`.
    void pollAnswering(const QStringList& addresses, bool failed = false) {
        m_watch->poll();
        m_lookup.answer(addresses, failed);
    }
    // Waits until `ticks` ticks of a timer as fast as the watcher's have passed.
    void waitForTicks(int ticks) {
        QTimer reference;
        QSignalSpy spy(&reference, &QTimer::timeout);
        reference.start(m_watch->interval());
        QTRY_VERIFY(spy.size() >= ticks);
    }

    std::unique_ptr<AddressWatcher> m_watch;
    ScriptedLookup m_lookup;
    QStringList m_raised; // the state at each onlineChanged
};

void AddressWatcherTest::init() {
    m_lookup = ScriptedLookup();
    m_raised.clear();
    m_watch = std::make_unique<AddressWatcher>();
    m_lookup.attach(*m_watch);
    connect(m_watch.get(), &AddressWatcher::onlineChanged, this, [this] { m_raised << stateOf(*m_watch); });
}

void AddressWatcherTest::createdOfflineAndFirstPollComesOneIntervalLater() {
    QElapsedTimer sinceCreation; // started just after the watcher was made, so the time measured is a lower bound
    sinceCreation.start();
    QVERIFY(m_watch->isEnabled());
    QCOMPARE(m_watch->interval(), 1000);
    QCOMPARE(stateOf(*m_watch), QStringLiteral("offline"));

    QTRY_COMPARE_WITH_TIMEOUT(m_lookup.hostsAsked.size(), 1, 5000);
    QVERIFY2(sinceCreation.elapsed() >= 900, qPrintable(QString::number(sinceCreation.elapsed())));
}

void AddressWatcherTest::asksForTheMachinesOwnName() {
    const QString name = QHostInfo::localHostName();
    if (name.toUtf8().size() > 64)
        QSKIP("this machine's name is cut to 64 bytes");
    m_watch->poll();
    QCOMPARE(m_lookup.hostsAsked, QStringList{name});
}

void AddressWatcherTest::addressChosen_data() {
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<QString>("state");
    const char* lan = "192.168.1.7";
    QTest::newRow("no address") << QStringList{} << false << "offline";
    QTest::newRow("lookup failure") << texts({lan}) << true << "offline";
    QTest::newRow("only 127.0.0.1") << texts({"127.0.0.1"}) << false << "offline 127.0.0.1";
    QTest::newRow("only loopback: the last") << texts({"127.0.0.1", "127.0.1.1"}) << false << "offline 127.0.1.1";
    QTest::newRow("top of 127/8 is loopback") << texts({"127.255.255.254"}) << false << "offline 127.255.255.254";
    QTest::newRow("127.0.1.1 first") << texts({"127.0.1.1", lan}) << false << "online 192.168.1.7";
    QTest::newRow("127.0.1.1 last") << texts({lan, "127.0.1.1"}) << false << "online 192.168.1.7";
    QTest::newRow("several: the last") << texts({"10.0.0.1", lan, "172.16.0.3"}) << false << "online 172.16.0.3";
    QTest::newRow("just above 127/8") << texts({"128.0.0.1"}) << false << "online 128.0.0.1";
    QTest::newRow("IPv6 ignored") << texts({"10.0.0.1", "fe80::1", "::1"}) << false << "online 10.0.0.1";
    QTest::newRow("only IPv6") << texts({"2001:db8::1", "::1"}) << false << "offline";
}

void AddressWatcherTest::addressChosen() {
    QFETCH(QStringList, addresses);
    QFETCH(bool, failed);
    QFETCH(QString, state);
    pollAnswering({QStringLiteral("10.9.9.9")}); // an earlier address that must not linger
    pollAnswering(addresses, failed);
    QCOMPARE(stateOf(*m_watch), state);
}

void AddressWatcherTest::statusChanges_data() {
    QTest::addColumn<QList<QStringList>>("polls");
    QTest::addColumn<QStringList>("raised"); // after each poll, the state onlineChanged saw, or "-"
    const QStringList none, lan = texts({"10.0.0.5"}), otherLan = texts({"10.0.0.6"}), loopback = texts({"127.0.0.1"});
    QTest::newRow("offline to online") << QList{none, lan} << texts({"-", "online 10.0.0.5"});
    QTest::newRow("online, new address") << QList{lan, otherLan} << texts({"online 10.0.0.5", "-"});
    QTest::newRow("online to offline") << QList{lan, none} << texts({"online 10.0.0.5", "offline"});
    QTest::newRow("online to loopback") << QList{lan, loopback} << texts({"online 10.0.0.5", "offline 127.0.0.1"});
    QTest::newRow("offline stays offline") << QList{loopback, none, texts({"127.0.1.1"})} << texts({"-", "-", "-"});
    QTest::newRow("back and forth") << QList{lan, none, lan}
                                    << texts({"online 10.0.0.5", "offline", "online 10.0.0.5"});
}

void AddressWatcherTest::statusChanges() {
    QFETCH(QList<QStringList>, polls);
    QFETCH(QStringList, raised);
    QStringList seen;
    for (const QStringList& addresses : polls) {
        m_raised.clear();
        pollAnswering(addresses);
        seen << (m_raised.isEmpty() ? QStringLiteral("-") : m_raised.join(QLatin1Char('|')));
    }
    QCOMPARE(seen, raised);
}

void AddressWatcherTest::tickWhileLookupIsOpenDoesNothing() {
    m_watch->poll();
    m_watch->poll();
    QCOMPARE(m_lookup.hostsAsked.size(), 1);
    m_lookup.answer({QStringLiteral("10.0.0.5")});
    QCOMPARE(m_raised, texts({"online 10.0.0.5"}));
    m_watch->poll();
    QCOMPARE(m_lookup.hostsAsked.size(), 2);
}

void AddressWatcherTest::throwingSourceAbandonsOnlyThatPoll() {
    pollAnswering({QStringLiteral("10.0.0.5")});
    m_watch->setAddressSource([](const QString&, const AddressWatcher::LookupDone&) { throw 42; });
    m_watch->poll();
    QCOMPARE(stateOf(*m_watch), QStringLiteral("online 10.0.0.5"));

    m_lookup.attach(*m_watch);
    pollAnswering({});
    QCOMPARE(m_raised, texts({"online 10.0.0.5", "offline"}));
}

void AddressWatcherTest::disablingStopsPollingAtOnce() {
    m_lookup.instantAnswer = texts({"10.0.0.5"});
    m_watch->setInterval(20);
    QTRY_VERIFY(m_lookup.hostsAsked.size() >= 2);

    m_watch->setEnabled(false);
    const qsizetype polled = m_lookup.hostsAsked.size();
    m_watch->setInterval(10); // must not start the timer again
    waitForTicks(10);
    QCOMPARE(m_lookup.hostsAsked.size(), polled);

    m_watch->setEnabled(true);
    QTRY_VERIFY(m_lookup.hostsAsked.size() > polled);
}

void AddressWatcherTest::intervalChangeRestartsTimer() {
    m_lookup.instantAnswer = texts({"10.0.0.5"});
    m_watch->setInterval(60'000);
    m_watch->setInterval(20);
    QCOMPARE(m_watch->interval(), 20);
    QTRY_VERIFY(m_lookup.hostsAsked.size() >= 3);
}

void AddressWatcherTest::settingSameValueKeepsTimerRunning_data() {
    QTest::addColumn<Setter>("setSame");
    QTest::newRow("enabled") << Setter([](auto& w) { w.setEnabled(true); });
    QTest::newRow("interval") << Setter([](auto& w) { w.setInterval(100); });
}

// Were the timer restarted by setting a value it already has, setting it more often than the interval would stop
// polling altogether.
void AddressWatcherTest::settingSameValueKeepsTimerRunning() {
    QFETCH(Setter, setSame);
    m_lookup.instantAnswer = texts({"10.0.0.5"});
    m_watch->setInterval(100);
    QTimer often;
    connect(&often, &QTimer::timeout, this, [&] { setSame(*m_watch); });
    often.start(20);
    QTRY_VERIFY(m_lookup.hostsAsked.size() >= 2);
}

QTEST_GUILESS_MAIN(AddressWatcherTest)
#include "tst_addresswatcher.moc"
