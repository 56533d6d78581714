// The address watcher on a scripted network: the address it chooses, when it reports a change, its timer and the
// looks that notices ask for; and the kernel's routing table and loopback interface as it reads them.
#include "network/AddressWatcher.h"
#include "network/SystemNetwork.h"
#include "support/ScriptedNetwork.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>

using Setter = std::function<void(AddressWatcher&)>;
Q_DECLARE_METATYPE(Setter)

namespace {

QStringList texts(std::initializer_list<const char*> latin1) {
    QStringList list;
    for (const char* text : latin1)
        list << QString::fromLatin1(text);
    return list;
}

// Stands in for the kernel: every look finds `network` as it is then.
struct ScriptedSource {
    NetworkState network;
    int reads = 0;

    void attach(AddressWatcher& watch) {
        watch.setNetworkSource([this] {
            ++reads;
            return network;
        });
    }
};

// The state a watcher shows, as "online 10.0.0.5" or "offline".
QString stateOf(const AddressWatcher& watch) {
    const QString state = watch.isOnline() ? QStringLiteral("online") : QStringLiteral("offline");
    return watch.address().isEmpty() ? state : state + QLatin1Char(' ') + watch.address();
}

NetworkInterface down(NetworkInterface interface) {
    interface.up = interface.running = false;
    return interface;
}

// Up, but with no cable or wireless network.
NetworkInterface notRunning(NetworkInterface interface) {
    interface.running = false;
    return interface;
}

NetworkState network(const QList<NetworkInterface>& interfaces, const char* defaultRoute) {
    return {interfaces, QString::fromLatin1(defaultRoute)};
}

// A routing table as /proc/net/route shows it, from its rows after the heading.
QByteArray routeTable(std::initializer_list<const char*> rows) {
    QByteArray table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    for (const char* row : rows)
        table += QByteArray(row) + '\n';
    return table;
}

} // namespace

class AddressWatcherTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void addressChosen_data();
    void addressChosen();
    void statusChanges_data();
    void statusChanges();
    void unreadableNetworkAbandonsOnlyThatLook();
    void burstOfNoticesMakesOneLook();
    void createdOfflineAndFirstLookComesOneIntervalLater();
    void disablingStopsLookingAtOnce();
    void intervalChangeRestartsTimer();
    void settingSameValueKeepsTimerRunning_data();
    void settingSameValueKeepsTimerRunning();
    void defaultRoute_data();
    void defaultRoute();
    void readsTheLoopbackInterface();

private:
    void lookAt(const NetworkState& state) {
        m_source.network = state;
        m_watch->look();
    }
    // Waits until `ticks` ticks of a timer as fast as the watcher's have passed.
    void waitForTicks(int ticks) {
        QTimer reference;
        QSignalSpy spy(&reference, &QTimer::timeout);
        reference.start(m_watch->interval());
        QTRY_VERIFY(spy.size() >= ticks);
    }
    // Waits until the events queued now have been handled: a look asked for before then has been made.
    static void handleQueuedEvents() {
        bool handled = false;
        QTimer::singleShot(0, [&handled] { handled = true; });
        QTRY_VERIFY(handled);
    }

    std::unique_ptr<AddressWatcher> m_watch;
    ScriptedSource m_source;
    QStringList m_raised; // the state at each statusChanged
};

void AddressWatcherTest::init() {
    m_source = ScriptedSource();
    m_raised.clear();
    m_watch = std::make_unique<AddressWatcher>();
    m_source.attach(*m_watch);
    connect(m_watch.get(), &AddressWatcher::statusChanged, this, [this] { m_raised << stateOf(*m_watch); });
}

void AddressWatcherTest::addressChosen_data() {
    QTest::addColumn<NetworkState>("network");
    QTest::addColumn<QString>("state");
    const NetworkInterface lo = loopbackInterface();
    const NetworkInterface eth0 = connectedInterface("eth0", {"192.168.1.7"});
    const NetworkInterface docker0 = connectedInterface("docker0", {"172.17.0.1"});
    const NetworkInterface twoAddresses = connectedInterface("eth0", {"192.168.1.7", "192.168.1.8"});
    QTest::newRow("no interface") << NetworkState{} << "offline";
    QTest::newRow("loopback only") << network({lo}, "") << "offline";
    NetworkInterface loWithRoutable = lo;
    loWithRoutable.addresses << QHostAddress(QStringLiteral("10.0.0.1"));
    QTest::newRow("routable address on the loopback interface") << network({loWithRoutable}, "") << "offline";
    QTest::newRow("127/8 on a LAN interface")
        << network({lo, connectedInterface("eth0", {"127.0.1.1"})}, "eth0") << "offline";
    QTest::newRow("link-local only") << network({lo, connectedInterface("eth0", {"169.254.7.1"})}, "eth0") << "offline";
    QTest::newRow("one LAN address") << network({lo, eth0}, "eth0") << "online 192.168.1.7";
    QTest::newRow("one LAN address, no default route") << network({lo, eth0}, "") << "online 192.168.1.7";
    QTest::newRow("link-local beside a LAN address")
        << network({lo, connectedInterface("eth0", {"169.254.7.1", "192.168.1.7"})}, "eth0") << "online 192.168.1.7";
    QTest::newRow("bridge after the LAN with the default route")
        << network({lo, eth0, docker0}, "eth0") << "online 192.168.1.7";
    QTest::newRow("bridge and LAN, no default route: the last")
        << network({lo, eth0, docker0}, "") << "online 172.17.0.1";
    QTest::newRow("default route on an interface that is down")
        << network({lo, eth0, down(connectedInterface("wlan0", {"10.0.0.9"}))}, "wlan0") << "online 192.168.1.7";
    QTest::newRow("interface down") << network({lo, down(eth0)}, "eth0") << "offline";
    QTest::newRow("not running") << network({lo, notRunning(eth0)}, "eth0") << "offline";
    QTest::newRow("several addresses on the default route's interface: the first")
        << network({lo, twoAddresses}, "eth0") << "online 192.168.1.7";
    QTest::newRow("several addresses, no default route: the last")
        << network({lo, twoAddresses}, "") << "online 192.168.1.8";
}

void AddressWatcherTest::addressChosen() {
    QFETCH(NetworkState, network);
    QFETCH(QString, state);
    lookAt(lanWith({"10.9.9.9"})); // an earlier address that must not linger
    lookAt(network);
    QCOMPARE(stateOf(*m_watch), state);
}

void AddressWatcherTest::statusChanges_data() {
    QTest::addColumn<QList<NetworkState>>("looks");
    QTest::addColumn<QStringList>("raised"); // after each look, the state statusChanged saw, or "-"
    const NetworkState offline, lan = lanWith({"10.0.0.5"});
    const NetworkInterface eth0 = connectedInterface("eth0", {"10.0.0.5"});
    const NetworkInterface wlan0 = connectedInterface("wlan0", {"10.0.0.9"});
    QTest::newRow("offline to online") << QList{offline, lan} << texts({"-", "online 10.0.0.5"});
    QTest::newRow("the same answer again") << QList{lan, lan} << texts({"online 10.0.0.5", "-"});
    QTest::newRow("another address") << QList{lan, lanWith({"10.0.0.6"})}
                                     << texts({"online 10.0.0.5", "online 10.0.0.6"});
    QTest::newRow("the default route moves") << QList{network({eth0, wlan0}, "eth0"), network({eth0, wlan0}, "wlan0")}
                                             << texts({"online 10.0.0.5", "online 10.0.0.9"});
    QTest::newRow("online to offline") << QList{lan, offline} << texts({"online 10.0.0.5", "offline"});
    QTest::newRow("cable unplugged") << QList{lan, network({notRunning(eth0)}, "eth0")}
                                     << texts({"online 10.0.0.5", "offline"});
    QTest::newRow("offline stays offline")
        << QList{network({loopbackInterface()}, ""), lanWith({"169.254.3.3"}), offline} << texts({"-", "-", "-"});
    QTest::newRow("back and forth") << QList{lan, offline, lan}
                                    << texts({"online 10.0.0.5", "offline", "online 10.0.0.5"});
}

void AddressWatcherTest::statusChanges() {
    QFETCH(QList<NetworkState>, looks);
    QFETCH(QStringList, raised);
    QStringList seen;
    for (const NetworkState& state : looks) {
        m_raised.clear();
        lookAt(state);
        seen << (m_raised.isEmpty() ? QStringLiteral("-") : m_raised.join(QLatin1Char('|')));
    }
    QCOMPARE(seen, raised);
}

void AddressWatcherTest::unreadableNetworkAbandonsOnlyThatLook() {
    lookAt(lanWith({"10.0.0.5"}));
    m_watch->setNetworkSource([]() -> NetworkState { throw std::runtime_error("getifaddrs failed"); });
    m_watch->look();
    QCOMPARE(stateOf(*m_watch), QStringLiteral("online 10.0.0.5"));

    m_source.attach(*m_watch);
    lookAt({});
    QCOMPARE(m_raised, texts({"online 10.0.0.5", "offline"}));
}

// A change makes the kernel send several notices at once (the address, its prefix route, the link); one look answers
// them all, and the next burst gets a look of its own.
void AddressWatcherTest::burstOfNoticesMakesOneLook() {
    m_source.network = lanWith({"10.0.0.5"});
    for (int notice = 0; notice < 3; ++notice)
        m_watch->lookSoon();
    QCOMPARE(m_source.reads, 0);
    handleQueuedEvents();
    QCOMPARE(m_source.reads, 1);
    QCOMPARE(m_raised, texts({"online 10.0.0.5"}));

    m_watch->lookSoon();
    handleQueuedEvents();
    QCOMPARE(m_source.reads, 2);
}

void AddressWatcherTest::createdOfflineAndFirstLookComesOneIntervalLater() {
    QElapsedTimer sinceCreation; // started just after the watcher was made, so the time measured is a lower bound
    sinceCreation.start();
    m_source.network = lanWith({"10.0.0.5"});
    QVERIFY(m_watch->isEnabled());
    QCOMPARE(m_watch->interval(), 1000);
    QCOMPARE(stateOf(*m_watch), QStringLiteral("offline"));

    QTRY_COMPARE_WITH_TIMEOUT(m_raised, texts({"online 10.0.0.5"}), 5000);
    QVERIFY2(sinceCreation.elapsed() >= 900, qPrintable(QString::number(sinceCreation.elapsed())));
}

void AddressWatcherTest::disablingStopsLookingAtOnce() {
    m_watch->setInterval(20);
    QTRY_VERIFY(m_source.reads >= 2);

    m_watch->lookSoon(); // a notice's look that has not been made yet
    m_watch->setEnabled(false);
    const int looked = m_source.reads;
    m_watch->setInterval(10); // must not start the timer again
    m_watch->lookSoon();
    waitForTicks(10);
    QCOMPARE(m_source.reads, looked);

    m_watch->setEnabled(true);
    QTRY_VERIFY(m_source.reads > looked);
}

void AddressWatcherTest::intervalChangeRestartsTimer() {
    m_watch->setInterval(60'000);
    m_watch->setInterval(20);
    QCOMPARE(m_watch->interval(), 20);
    QTRY_VERIFY(m_source.reads >= 3);
}

void AddressWatcherTest::settingSameValueKeepsTimerRunning_data() {
    QTest::addColumn<Setter>("setSame");
    QTest::newRow("enabled") << Setter([](auto& w) { w.setEnabled(true); });
    QTest::newRow("interval") << Setter([](auto& w) { w.setInterval(100); });
}

// Were the timer restarted by setting a value it already has, setting it more often than the interval would stop
// the looks altogether.
void AddressWatcherTest::settingSameValueKeepsTimerRunning() {
    QFETCH(Setter, setSame);
    m_watch->setInterval(100);
    QTimer often;
    connect(&often, &QTimer::timeout, this, [&] { setSame(*m_watch); });
    often.start(20);
    QTRY_VERIFY(m_source.reads >= 2);
}

// The default route's interface, and its gateway: the router that is asked for the public address and the forwarding.
void AddressWatcherTest::defaultRoute_data() {
    QTest::addColumn<QByteArray>("table");
    QTest::addColumn<QString>("interface");
    QTest::addColumn<QString>("gateway");
    const char* lanRoute = "eth0\t000200C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0";
    QTest::newRow("one default route") << routeTable(
                                              {"eth0\t00000000\t010200C0\t0003\t0\t0\t0\t00000000\t0\t0\t0", lanRoute})
                                       << "eth0"
                                       << "192.0.2.1";
    QTest::newRow("no default route") << routeTable({lanRoute}) << ""
                                      << "";
    QTest::newRow("no route") << routeTable({}) << ""
                              << "";
    QTest::newRow("two: the lowest metric")
        << routeTable({"wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0",
                       "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0",
                       "tun0\t00000000\t00000000\t0001\t0\t0\t200\t00000000\t0\t0\t0"})
        << "eth0"
        << "192.0.2.1";
    // A point-to-point link (a VPN's) carries the default route without a gateway: there is no router to ask.
    QTest::newRow("a default route without a gateway")
        << routeTable({"tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0"}) << "tun0"
        << "";
    // systemd and some VPNs keep an unreachable default route of a high metric as a last resort.
    QTest::newRow("an unreachable default route leads nowhere")
        << routeTable({"*\t00000000\t00000000\t0201\t0\t0\t0\t00000000\t0\t0\t0",
                       "eth0\t00000000\t010200C0\t0003\t0\t0\t100\t00000000\t0\t0\t0"})
        << "eth0"
        << "192.0.2.1";
    // A VPN that sends everything its way without replacing the default route: 0.0.0.0/1 and 128.0.0.0/1.
    QTest::newRow("half the addresses is not a default route")
        << routeTable({"tun0\t00000000\t00000000\t0001\t0\t0\t0\t00000080\t0\t0\t0"}) << ""
        << "";
    QTest::newRow("a row cut short is passed over")
        << routeTable({"eth0\t00000000\t010200C0\t0003\t0\t0\t0", "",
                       "wlan0\t00000000\t0101A8C0\t0003\t0\t0\t600\t00000000\t0\t0\t0"})
        << "wlan0"
        << "192.168.1.1";
    QTest::newRow("a table that could not be read") << QByteArray() << ""
                                                    << "";
}

void AddressWatcherTest::defaultRoute() {
    QFETCH(QByteArray, table);
    QFETCH(QString, interface);
    QFETCH(QString, gateway);
    QCOMPARE(defaultRouteInterface(table), interface);
    QCOMPARE(defaultRouteGateway(table), QHostAddress(gateway));
}

// The flags of the one interface every machine has, as the system reader maps them.
void AddressWatcherTest::readsTheLoopbackInterface() {
    const NetworkState state = readSystemNetworkState();
    const auto lo =
        std::find_if(state.interfaces.cbegin(), state.interfaces.cend(),
                     [](const NetworkInterface& interface) { return interface.name == QLatin1String("lo"); });
    QVERIFY(lo != state.interfaces.cend());
    QVERIFY(lo->up);
    QVERIFY(lo->running);
    QVERIFY(lo->loopback);
    QVERIFY(lo->addresses.contains(QHostAddress(QHostAddress::LocalHost)));
}

QTEST_GUILESS_MAIN(AddressWatcherTest)
#include "tst_addresswatcher.moc"
