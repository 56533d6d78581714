// The address watcher on a scripted network: the address it chooses, the family it links over, when it reports a
// change, its timer and the looks that notices ask for; and the kernel's routing tables, IPv6 addresses and loopback
// interface as it reads them.
#include "network/AddressWatcher.h"
#include "network/SystemNetwork.h"
#include "support/ScriptedNetwork.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <memory>

using Setter = std::function<void(AddressWatcher&)>;
// Registers the callable type with Qt's meta-type system, so that a data table can have a column
// of it and QFETCH can take it out. A row can then carry the call to make on the watcher, not just
// values.
Q_DECLARE_METATYPE(Setter)
Q_DECLARE_METATYPE(LinkOver)

namespace {

// Lets a table write a list of expected states as plain literals. The result is a QStringList
// because QFETCH and QCOMPARE need the exact type that the column was declared with.
QStringList texts(std::initializer_list<const char*> latin1) {
    QStringList list;
    for (const char* text : latin1)
        list << QString::fromLatin1(text);
    return list;
}

// Stands in for the kernel: every look finds `network` and, when it reads them, the IPv6 tables `ipv6` as they are
// then.
struct ScriptedSource {
    // The tests change these two states between looks. The sources return copies made when they
    // are called, so a change shows from the next look on, not before.
    NetworkState network;
    Ipv6Network ipv6;
    // Calls are counted per source, so a test can tell that no look was made, or that a look was
    // made without reading the IPv6 tables.
    int reads = 0;
    int ipv6Reads = 0;

    // Both callbacks keep a pointer to this object, so it must stay at its address for as long as
    // the watcher may look. init() resets it by assignment, which leaves the address as it is.
    // Attaching again replaces whatever source a test has set in between.
    void attach(AddressWatcher& watch) {
        watch.setNetworkSource([this] {
            ++reads;
            return network;
        });
        // Counted apart from the network reads, since the watcher calls this source only when its
        // choice of family depends on IPv6.
        watch.setIpv6Source([this] {
            ++ipv6Reads;
            return ipv6;
        });
    }
};

// The state a watcher shows, as "online 10.0.0.5" or "offline".
QString stateOf(const AddressWatcher& watch) {
    const QString state = watch.isOnline() ? QStringLiteral("online") : QStringLiteral("offline");
    return watch.address().isEmpty() ? state : state + QLatin1Char(' ') + watch.address();
}

// The family and the address a watcher links from, and its IPv4 address: "IPv6 2001:db8:1::10 (IPv4 192.168.1.7)".
QString familyStateOf(const AddressWatcher& watch) {
    // The IPv4 address is shown apart from the address linked from, because it can change while
    // the watcher links over IPv6. For example, a machine with no IPv4 at all reads "IPv6
    // 2001:db8:1::10 (IPv4 offline)".
    return QStringLiteral("%1 %2 (IPv4 %3)")
        .arg(watch.family() == AddressFamily::Ipv6 ? QStringLiteral("IPv6") : QStringLiteral("IPv4"),
             watch.isOnline() ? watch.address() : QStringLiteral("offline"),
             watch.ipv4Address().isEmpty() ? QStringLiteral("offline") : watch.ipv4Address());
}

// Takes its argument by value, so the caller's interface stays as it was and one table can use
// both eth0 and down(eth0).
NetworkInterface down(NetworkInterface interface) {
    interface.up = interface.running = false;
    return interface;
}

// Up, but with no cable or wireless network.
NetworkInterface notRunning(NetworkInterface interface) {
    // Leaves `up` as it is: the watcher has to look at both flags, and this is the case where only
    // one of them is missing.
    interface.running = false;
    return interface;
}

// `defaultRoute` is the name of the interface that carries the IPv4 default route, blank when
// there is none. It is not checked against `interfaces`, so a row can name an interface that is
// down.
NetworkState network(const QList<NetworkInterface>& interfaces, const char* defaultRoute) {
    return {interfaces, QString::fromLatin1(defaultRoute)};
}

// A routing table as /proc/net/route shows it, from its rows after the heading.
QByteArray routeTable(std::initializer_list<const char*> rows) {
    // The heading is there even without rows, as in the kernel's file. A machine with no routes
    // thus differs from a file that could not be read, which the tests give as an empty
    // QByteArray.
    QByteArray table = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
    for (const char* row : rows)
        table += QByteArray(row) + '\n';
    return table;
}

// A table without a heading, as /proc/net/if_inet6 and /proc/net/ipv6_route show theirs.
QByteArray lines(std::initializer_list<const char*> rows) {
    // With no heading, the first row is data already. A blank string among the rows becomes a
    // blank line, which the readers have to pass over.
    QByteArray table;
    for (const char* row : rows)
        table += QByteArray(row) + '\n';
    return table;
}

// Short names for the tables' rows.
const LinkOver Automatic = LinkOver::Automatic, Ipv4 = LinkOver::Ipv4, Ipv6 = LinkOver::Ipv6;

} // namespace

// Qt Test runs init() before each test function and again before each row of its _data table, so
// no row sees the watcher, counters or signals of the one before. Most tests set the scripted
// source, make the watcher look by a direct call, and compare what it shows or has signalled; the
// timer tests let the event loop run instead.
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
    void ipv6AddressChosen_data();
    void ipv6AddressChosen();
    void familyChosen_data();
    void familyChosen();
    void statusChangesOverIpv6_data();
    void statusChangesOverIpv6();
    void switchIsToldAtOnce_data();
    void switchIsToldAtOnce();
    void choiceBeforeTheFirstLookWaitsForIt();

private:
    // Sets the state first and then looks by a direct call, so the result can be checked on the
    // next line without running the event loop. The watcher's own timer, a second by default, has
    // no part in it.
    void lookAt(const NetworkState& state) {
        m_source.network = state;
        m_watch->look();
    }
    // Waits until `ticks` ticks of a timer as fast as the watcher's have passed.
    void waitForTicks(int ticks) {
        // A timer of the test's own is needed because a disabled watcher gives no sign that its
        // interval has passed. At an interval of 10 ms, ten ticks are about 100 ms in which a look
        // could have come.
        QTimer reference;
        QSignalSpy spy(&reference, &QTimer::timeout);
        reference.start(m_watch->interval());
        QTRY_VERIFY(spy.size() >= ticks);
    }
    // Waits until the events queued now have been handled: a look asked for before then has been made.
    static void handleQueuedEvents() {
        // QTRY_VERIFY runs the event loop until the flag is set; a plain check would come before
        // any queued event had been handled.
        bool handled = false;
        QTimer::singleShot(0, [&handled] { handled = true; });
        QTRY_VERIFY(handled);
    }

    // Made anew by init(), since the tests change its sources, interval and choice of family.
    std::unique_ptr<AddressWatcher> m_watch;
    ScriptedSource m_source;
    // Filled while the signal is being sent, so it holds what a receiver reading the watcher at
    // that moment would see: the new state has to be in place before statusChanged goes out.
    QStringList m_raised; // the state at each statusChanged
};

void AddressWatcherTest::init() {
    // Reset before the new watcher is made, so that its counters start at 0 and it finds an empty
    // network until the test sets one.
    m_source = ScriptedSource();
    m_raised.clear();
    // The watcher is enabled from the start and its timer runs at 1000 ms. A test that runs the
    // event loop for longer than that gets looks it did not ask for.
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
    // Without a default route to name an interface, the last usable address wins: docker0 comes
    // after eth0, so the answer is 172.17.0.1. In the row above, the default route on eth0
    // overrules that order.
    QTest::newRow("bridge and LAN, no default route: the last")
        << network({lo, eth0, docker0}, "") << "online 172.17.0.1";
    QTest::newRow("default route on an interface that is down")
        << network({lo, eth0, down(connectedInterface("wlan0", {"10.0.0.9"}))}, "wlan0") << "online 192.168.1.7";
    QTest::newRow("interface down") << network({lo, down(eth0)}, "eth0") << "offline";
    QTest::newRow("not running") << network({lo, notRunning(eth0)}, "eth0") << "offline";
    // The order is read in two ways: on the default route's interface the first address wins,
    // without such a route the last. The same two addresses give .7 in this row and .8 in the
    // next, so swapping either rule shows.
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
    // Three different networks, none with an address to link from. What counts as a change is the
    // watcher's answer, not the network behind it, so none of these looks signals.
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
        // Cleared before each look, so that an entry belongs to that look alone.
        m_raised.clear();
        lookAt(state);
        // Two signals from one look would be joined as "a|b", which matches no expected text, so a
        // look that tells its change twice fails the test.
        seen << (m_raised.isEmpty() ? QStringLiteral("-") : m_raised.join(QLatin1Char('|')));
    }
    QCOMPARE(seen, raised);
}

void AddressWatcherTest::unreadableNetworkAbandonsOnlyThatLook() {
    lookAt(lanWith({"10.0.0.5"}));
    // A source reports that it cannot read the network by throwing. The watcher must catch this
    // inside look(), and must not take it for an empty network, which would turn it offline.
    m_watch->setNetworkSource([]() -> NetworkState { throw std::runtime_error("getifaddrs failed"); });
    m_watch->look();
    QCOMPARE(stateOf(*m_watch), QStringLiteral("online 10.0.0.5"));

    // Puts the counting source back; the look after it finds a network without interfaces, which
    // does mean offline.
    m_source.attach(*m_watch);
    lookAt({});
    // Covers the whole test: exactly two signals for three looks, so the failed look told nothing
    // and the one after it worked as usual.
    QCOMPARE(m_raised, texts({"online 10.0.0.5", "offline"}));
}

// A change makes the kernel send several notices at once (the address, its prefix route, the link); one look answers
// them all, and the next burst gets a look of its own.
void AddressWatcherTest::burstOfNoticesMakesOneLook() {
    m_source.network = lanWith({"10.0.0.5"});
    for (int notice = 0; notice < 3; ++notice)
        m_watch->lookSoon();
    // lookSoon() only queues the look. Had it looked at once, three notices would already have
    // made three reads here.
    QCOMPARE(m_source.reads, 0);
    handleQueuedEvents();
    QCOMPARE(m_source.reads, 1);
    QCOMPARE(m_raised, texts({"online 10.0.0.5"}));

    // Shows that the mark of a queued look is taken away once the look is made; were it to stay,
    // later notices would be ignored.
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

    // The 5000 ms are only the limit for giving up. The signal is expected after about one
    // interval of 1000 ms, which the next check holds against the clock.
    QTRY_COMPARE_WITH_TIMEOUT(m_raised, texts({"online 10.0.0.5"}), 5000);
    // 900 rather than 1000 leaves room for the stopwatch, which starts a little after the
    // watcher's timer, and for a timer that fires slightly early, as Qt's coarse timers may by 5
    // percent. A look made right after creation would still fail.
    QVERIFY2(sinceCreation.elapsed() >= 900, qPrintable(QString::number(sinceCreation.elapsed())));
}

void AddressWatcherTest::disablingStopsLookingAtOnce() {
    m_watch->setInterval(20);
    // Waits for two timed looks first, so that the timer is known to run before it is switched
    // off.
    QTRY_VERIFY(m_source.reads >= 2);

    m_watch->lookSoon(); // a notice's look that has not been made yet
    m_watch->setEnabled(false);
    // No event is handled between lookSoon() and this line, so the queued look is not in the
    // count. If disabling did not drop it, it would show as one read more after the wait.
    const int looked = m_source.reads;
    m_watch->setInterval(10); // must not start the timer again
    m_watch->lookSoon();
    waitForTicks(10);
    QCOMPARE(m_source.reads, looked);

    // The same watcher must take up its looks again. It does so by its timer, as nothing here
    // calls look().
    m_watch->setEnabled(true);
    QTRY_VERIFY(m_source.reads > looked);
}

void AddressWatcherTest::intervalChangeRestartsTimer() {
    m_watch->setInterval(60'000);
    // If the new interval applied only after the running one had ended, the first look would be a
    // minute away, far beyond the 5 seconds that QTRY_VERIFY waits by default.
    m_watch->setInterval(20);
    QCOMPARE(m_watch->interval(), 20);
    QTRY_VERIFY(m_source.reads >= 3);
}

void AddressWatcherTest::settingSameValueKeepsTimerRunning_data() {
    QTest::addColumn<Setter>("setSame");
    QTest::newRow("enabled") << Setter([](auto& w) { w.setEnabled(true); });
    // The 100 must equal the interval that settingSameValueKeepsTimerRunning() sets. With another
    // number the first call would be a real change, which does restart the timer.
    QTest::newRow("interval") << Setter([](auto& w) { w.setInterval(100); });
}

// Were the timer restarted by setting a value it already has, setting it more often than the interval would stop
// the looks altogether.
void AddressWatcherTest::settingSameValueKeepsTimerRunning() {
    QFETCH(Setter, setSame);
    m_watch->setInterval(100);
    QTimer often;
    connect(&often, &QTimer::timeout, this, [&] { setSame(*m_watch); });
    // Five calls fit into each interval of 100 ms, so a timer restarted by them would never reach
    // its end and no look would be made.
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
    // Metrics are decimal in this table: 600, 100 and 200. The lowest stands in the middle row, so
    // neither taking the first row nor taking the last gives eth0.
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
    // The first row stops after the metric, so its mask is missing and it cannot be told to be a
    // default route. Its metric of 0 would beat wlan0's 600 if it were taken. The blank row after
    // it must not end the reading either.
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
    // Two functions read the same table and must agree on the row, since the gateway is only of
    // use together with the interface it is reached through.
    QCOMPARE(defaultRouteInterface(table), interface);
    QCOMPARE(defaultRouteGateway(table), QHostAddress(gateway));
}

// The flags of the one interface every machine has, as the system reader maps them.
void AddressWatcherTest::readsTheLoopbackInterface() {
    // Reads the real machine, not the script, so it checks only what holds on any Linux system
    // with its loopback interface up.
    const NetworkState state = readSystemNetworkState();
    const auto lo =
        std::find_if(state.interfaces.cbegin(), state.interfaces.cend(),
                     [](const NetworkInterface& interface) { return interface.name == QLatin1String("lo"); });
    // Has to come before the checks below: QVERIFY leaves the test when it fails, and the end
    // iterator must not be dereferenced.
    QVERIFY(lo != state.interfaces.cend());
    QVERIFY(lo->up);
    QVERIFY(lo->running);
    QVERIFY(lo->loopback);
    QVERIFY(lo->addresses.contains(QHostAddress(QHostAddress::LocalHost)));
}

// The stable IPv6 address as the watcher reads it from the kernel's tables: the flags and kinds of address that never
// stand for the machine, the IPv6 default route that names the interface, and rows the reader passes over.
void AddressWatcherTest::ipv6AddressChosen_data() {
    QTest::addColumn<QByteArray>("addresses"); // as /proc/net/if_inet6 shows them
    QTest::addColumn<QByteArray>("routes");    // as /proc/net/ipv6_route shows them
    QTest::addColumn<bool>("connected");       // the route's interface is up and running
    QTest::addColumn<QString>("interface");    // the route's interface
    QTest::addColumn<QString>("address");
    // 2001:db8:1::10 permanent (0x80), as configured by hand, and a SLAAC address (no flag) on eth0.
    const char* stable = "20010db8000100000000000000000010 02 40 00 80     eth0";
    // The columns are address, interface index, prefix length, scope, flags and name, the numbers
    // in hexadecimal. This row's flags are 00: an address learned from the router is not
    // permanent, yet it counts as stable because no flag speaks against it.
    const char* slaac = "20010db80001000002163efffe112233 02 40 00 00     eth0";
    const char* linkLocal = "fe8000000000000002163efffe112233 02 40 20 80     eth0";
    const char* loopback = "00000000000000000000000000000001 01 80 10 80       lo";
    // The columns are destination and its prefix length, source and its prefix length, next hop,
    // metric, two counters, flags and interface. A default route has a destination of zeros with
    // length 00; the metric is hexadecimal, 00000400 being 1024.
    const char* viaEth0 = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                          "20010db8000100000000000000000001 00000400 00000001 00000000 00000003     eth0";
    const char* prefixOnEth0 = "20010db8000100000000000000000000 40 00000000000000000000000000000000 00 "
                               "00000000000000000000000000000000 00000100 00000001 00000000 00000001     eth0";
    // The last resort every machine's table holds: an unreachable default route (RTF_REJECT) on lo.
    const char* unreachable = "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                              "00000000000000000000000000000000 ffffffff 00000001 00000000 00200200       lo";
    // The order puts a route that is no default route first and the unreachable one last, so the
    // reader has to pick the middle row by its content.
    const QByteArray routes = lines({prefixOnEth0, viaEth0, unreachable});
    const QString eth0 = QStringLiteral("eth0");

    QTest::newRow("a stable address") << lines({loopback, linkLocal, stable}) << routes << true << eth0
                                      << "2001:db8:1::10";
    QTest::newRow("a SLAAC address is stable too")
        << lines({linkLocal, slaac}) << routes << true << eth0 << "2001:db8:1:0:216:3eff:fe11:2233";
    QTest::newRow("of two stable ones, the first in the kernel's order")
        << lines({slaac, stable}) << routes << true << eth0 << "2001:db8:1:0:216:3eff:fe11:2233";
    // The flags are bits: 82 is permanent (80) with nodad (02). An address that skips duplicate
    // address detection is still usable, so this bit must not rule it out.
    QTest::newRow("no duplicate address detection (nodad) is stable")
        << lines({"20010db8000100000000000000000010 02 40 00 82     eth0"}) << routes << true << eth0
        << "2001:db8:1::10";
    // In this and the following rows the unwanted address stands before the stable one. As the
    // first suitable address wins, a reader that missed the flag would answer with the wrong one.
    QTest::newRow("temporary passed over") << lines({"20010db800010000c33a90a82923623d 02 40 00 01     eth0", stable})
                                           << routes << true << eth0 << "2001:db8:1::10";
    // a0 is permanent (80) with deprecated (20), and the next two rows have c0, tentative (40),
    // and 88, failed detection (08). The permanent bit is set in all three, so it cannot be enough
    // on its own.
    QTest::newRow("deprecated passed over") << lines({"20010db800020000000000000000000a 02 40 00 a0     eth0", stable})
                                            << routes << true << eth0 << "2001:db8:1::10";
    QTest::newRow("tentative passed over") << lines({"20010db800020000000000000000000a 02 40 00 c0     eth0", stable})
                                           << routes << true << eth0 << "2001:db8:1::10";
    QTest::newRow("duplicate address detection failed")
        << lines({"20010db800020000000000000000000a 02 40 00 88     eth0", stable}) << routes << true << eth0
        << "2001:db8:1::10";
    QTest::newRow("only a temporary one")
        << lines({linkLocal, "20010db800010000c33a90a82923623d 02 40 00 01     eth0"}) << routes << true << eth0 << "";
    QTest::newRow("unique-local passed over")
        << lines({"fd000000000000000000000000000002 02 40 00 80     eth0", stable}) << routes << true << eth0
        << "2001:db8:1::10";
    QTest::newRow("link-local only") << lines({loopback, linkLocal}) << routes << true << eth0 << "";
    QTest::newRow("IPv4-mapped passed over") << lines({"00000000000000000000ffffc0000201 02 60 00 80     eth0", stable})
                                             << routes << true << eth0 << "2001:db8:1::10";
    // wg0's address is global and permanent and comes first, but only addresses on the interface
    // of the IPv6 default route are considered.
    QTest::newRow("a global address on another interface: a VPN, a bridge")
        << lines({"20010db8000900000000000000000001 05 40 00 80     wg0", stable}) << routes << true << eth0
        << "2001:db8:1::10";
    QTest::newRow("the route's interface is down or unplugged") << lines({stable}) << routes << false << eth0 << "";
    // The unreachable route on lo has a destination of zeros and length 00 as well. It must be
    // left out by its flag, or the answer would be "lo" instead of no interface.
    QTest::newRow("no IPv6 default route") << lines({stable}) << lines({prefixOnEth0, unreachable}) << true << ""
                                           << "";
    // wlan0's metric is 00000258, which is 600, against 1024 for eth0. The lower one wins although
    // it comes second, and the address follows the interface: eth0's stable address comes first in
    // its table and is not taken.
    QTest::newRow("two default routes: the lowest metric")
        << lines({stable, "20010db8000900000000000000000001 03 40 00 80    wlan0"})
        << lines({viaEth0, "00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                           "fe800000000000000000000000000001 00000258 00000001 00000000 00450003    wlan0"})
        << true << "wlan0"
        << "2001:db8:9::1";
    // The destination is all zeros here too; only the prefix length of 01 tells this route from a
    // default route, so the reader has to check both.
    QTest::newRow("half the addresses is not a default route")
        << lines({stable})
        << lines({"00000000000000000000000000000000 01 00000000000000000000000000000000 00 "
                  "20010db8000100000000000000000001 00000001 00000001 00000000 00000003     eth0"})
        << true << ""
        << "";
    // Among the addresses, one row lacks flags and name, one has 31 digits instead of 32, and one
    // has "8g" for its flags. Both bad routes have metric 1, which would beat eth0's 1024, and the
    // second names wlan0, so taking it would change the answer.
    QTest::newRow("rows cut short or misread are passed over")
        << lines({"20010db8000100000000000000000011 02 40 00", "20010db800010000000000000000001 02 40 00 80     eth0",
                  "20010db8000100000000000000000012 02 40 00 8g     eth0", "", stable})
        << lines({"00000000000000000000000000000000 00 00000000000000000000000000000000 00 "
                  "20010db8000100000000000000000001 00000001 00000001 00000000 00000003",
                  "00000000000000000000000000000000 00 0000000000000000000000000000000 00 "
                  "20010db8000100000000000000000001 00000001 00000001 00000000 00000003    wlan0",
                  "", viaEth0})
        << true << eth0 << "2001:db8:1::10";
    QTest::newRow("IPv6 turned off: no tables") << QByteArray() << QByteArray() << true << ""
                                                << "";
}

void AddressWatcherTest::ipv6AddressChosen() {
    QFETCH(QByteArray, addresses);
    QFETCH(QByteArray, routes);
    QFETCH(bool, connected);
    QFETCH(QString, interface);
    QFETCH(QString, address);
    QCOMPARE(ipv6DefaultRouteInterface(routes), interface);
    // Uses the expected interface rather than calling the route reader again; the comparison above
    // has already shown the two to be equal. The choice of address is thus tested on its own, with
    // `connected` standing in for the state of the interface.
    QCOMPARE(chosenIpv6Address({interface, connected, ipv6Addresses(addresses)}), address);
}

// Which family a look links over, and whether it had to read the IPv6 tables: an IPv4 user's looks never do.
void AddressWatcherTest::familyChosen_data() {
    QTest::addColumn<LinkOver>("linkOver");
    QTest::addColumn<bool>("routerLacksPublicAddress");
    QTest::addColumn<NetworkState>("network");
    QTest::addColumn<Ipv6Network>("ipv6");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("ipv6Reads");
    const NetworkState lan = lanWith({"192.168.1.7"});
    // The same address as `lan`, but no interface is named as the default route's. IPv4 then still
    // has an address, which is why Automatic can fall back to it.
    const NetworkState noDefaultRoute = network({loopbackInterface(), connectedInterface("eth0", {"192.168.1.7"})}, "");
    const Ipv6Network ipv6 = ipv6With({"2001:db8:1::10"}), noStableIpv6 = ipv6With({});
    const char* overIpv4 = "IPv4 192.168.1.7 (IPv4 192.168.1.7)";
    const char* overIpv6 = "IPv6 2001:db8:1::10 (IPv4 192.168.1.7)";
    // The last column is the number of IPv6 reads after one look: 0 means that the choice was
    // settled without them.
    QTest::newRow("IPv4") << Ipv4 << false << lan << ipv6 << overIpv4 << 0;
    QTest::newRow("IPv4 without a default route, the router lacking a public address")
        << Ipv4 << true << noDefaultRoute << ipv6 << overIpv4 << 0;
    QTest::newRow("IPv4 offline") << Ipv4 << false << NetworkState{} << ipv6 << "IPv4 offline (IPv4 offline)" << 0;
    QTest::newRow("IPv6") << Ipv6 << false << lan << ipv6 << overIpv6 << 1;
    QTest::newRow("IPv6 without a stable address: offline")
        << Ipv6 << false << lan << noStableIpv6 << "IPv6 offline (IPv4 192.168.1.7)" << 1;
    QTest::newRow("IPv6 without IPv4") << Ipv6 << false << NetworkState{} << ipv6
                                       << "IPv6 2001:db8:1::10 (IPv4 offline)" << 1;
    QTest::newRow("Automatic with an IPv4 default route") << Automatic << false << lan << ipv6 << overIpv4 << 0;
    QTest::newRow("Automatic without an IPv4 default route")
        << Automatic << false << noDefaultRoute << ipv6 << overIpv6 << 1;
    QTest::newRow("Automatic without IPv4 at all")
        << Automatic << false << NetworkState{} << ipv6 << "IPv6 2001:db8:1::10 (IPv4 offline)" << 1;
    // Automatic prefers IPv6 when IPv4 has no default route, but only if there is a stable IPv6
    // address to use. It has to read the tables to find out, hence one read although the answer is
    // IPv4.
    QTest::newRow("Automatic without an IPv4 default route nor a stable IPv6 address")
        << Automatic << false << noDefaultRoute << noStableIpv6 << overIpv4 << 1;
    QTest::newRow("Automatic, the router lacking a public address")
        << Automatic << true << lan << ipv6 << overIpv6 << 1;
    QTest::newRow("Automatic, the router lacking a public address, no stable IPv6 address")
        << Automatic << true << lan << noStableIpv6 << overIpv4 << 1;
    // With neither family usable, Automatic ends up at IPv4 and offline, whereas a fixed choice of
    // IPv6 stays with IPv6 when it is offline.
    QTest::newRow("Automatic offline") << Automatic << false << NetworkState{} << noStableIpv6
                                       << "IPv4 offline (IPv4 offline)" << 1;
}

void AddressWatcherTest::familyChosen() {
    QFETCH(LinkOver, linkOver);
    QFETCH(bool, routerLacksPublicAddress);
    QFETCH(NetworkState, network);
    QFETCH(Ipv6Network, ipv6);
    QFETCH(QString, state);
    QFETCH(int, ipv6Reads);
    // Both settings are made before the first look, when they cause no look themselves, so the
    // read counted below comes from lookAt() alone.
    m_watch->setLinkOver(linkOver);
    m_watch->setRouterLacksPublicAddress(routerLacksPublicAddress);
    QCOMPARE(m_watch->linkOver(), linkOver);
    m_source.ipv6 = ipv6;
    lookAt(network);
    QCOMPARE(familyStateOf(*m_watch), state);
    QCOMPARE(m_source.ipv6Reads, ipv6Reads);
}

// What a look tells while the address can be an IPv6 one: every change of the address or the family, and another IPv4
// address too, which the router's side follows.
void AddressWatcherTest::statusChangesOverIpv6_data() {
    QTest::addColumn<LinkOver>("linkOver");
    QTest::addColumn<QList<NetworkState>>("looks");
    QTest::addColumn<QList<Ipv6Network>>("ipv6Looks");
    QTest::addColumn<QStringList>("raised"); // after each look, the state statusChanged saw, or "-"
    const NetworkState lan = lanWith({"192.168.1.7"}), renewed = lanWith({"192.168.1.8"});
    const NetworkState noDefaultRoute = network({loopbackInterface(), connectedInterface("eth0", {"192.168.1.7"})}, "");
    const Ipv6Network ipv6 = ipv6With({"2001:db8:1::10"}), renumbered = ipv6With({"2001:db8:2::10"});
    Ipv6Network withTemporary = ipv6;
    // Placed first and flagged temporary (0x01), so it would be chosen if the flag were ignored.
    // The stable address behind it is unchanged, so the second look must tell nothing.
    withTemporary.addresses.prepend({QHostAddress(QStringLiteral("2001:db8:1::abcd")), QStringLiteral("eth0"), 0x01});
    QTest::newRow("the same again") << Ipv6 << QList{lan, lan} << QList{ipv6, ipv6}
                                    << texts({"IPv6 2001:db8:1::10 (IPv4 192.168.1.7)", "-"});
    QTest::newRow("a new temporary address") << Ipv6 << QList{lan, lan} << QList{ipv6, withTemporary}
                                             << texts({"IPv6 2001:db8:1::10 (IPv4 192.168.1.7)", "-"});
    QTest::newRow("a new prefix") << Ipv6 << QList{lan, lan} << QList{ipv6, renumbered}
                                  << texts({"IPv6 2001:db8:1::10 (IPv4 192.168.1.7)",
                                            "IPv6 2001:db8:2::10 (IPv4 192.168.1.7)"});
    // address() and family() are the same after both looks; only ipv4Address() moves from .7 to
    // .8. A watcher that compared just the address it links from would miss this change.
    QTest::newRow("another IPv4 address alone")
        << Ipv6 << QList{lan, renewed} << QList{ipv6, ipv6}
        << texts({"IPv6 2001:db8:1::10 (IPv4 192.168.1.7)", "IPv6 2001:db8:1::10 (IPv4 192.168.1.8)"});
    QTest::newRow("the IPv6 default route goes and comes back")
        << Ipv6 << QList{lan, lan, lan} << QList{ipv6, Ipv6Network{}, ipv6}
        << texts({"IPv6 2001:db8:1::10 (IPv4 192.168.1.7)", "IPv6 offline (IPv4 192.168.1.7)",
                  "IPv6 2001:db8:1::10 (IPv4 192.168.1.7)"});
    QTest::newRow("Automatic: the IPv4 default route goes and comes back")
        << Automatic << QList{lan, noDefaultRoute, lan} << QList{ipv6, ipv6, ipv6}
        << texts({"IPv4 192.168.1.7 (IPv4 192.168.1.7)", "IPv6 2001:db8:1::10 (IPv4 192.168.1.7)",
                  "IPv4 192.168.1.7 (IPv4 192.168.1.7)"});
    // Nothing has changed on the IPv4 side, which still has no default route. The watcher goes
    // back to IPv4 because IPv6 no longer offers an address, and does not go offline.
    QTest::newRow("Automatic over IPv6: the IPv6 default route goes")
        << Automatic << QList{noDefaultRoute, noDefaultRoute} << QList{ipv6, Ipv6Network{}}
        << texts({"IPv6 2001:db8:1::10 (IPv4 192.168.1.7)", "IPv4 192.168.1.7 (IPv4 192.168.1.7)"});
    // While Automatic has an IPv4 default route it does not read the IPv6 tables, so the new
    // prefix can neither change the state nor raise a signal.
    QTest::newRow("Automatic over IPv4: a new prefix is not looked for")
        << Automatic << QList{lan, lan} << QList{ipv6, renumbered}
        << texts({"IPv4 192.168.1.7 (IPv4 192.168.1.7)", "-"});
}

void AddressWatcherTest::statusChangesOverIpv6() {
    QFETCH(LinkOver, linkOver);
    QFETCH(QList<NetworkState>, looks);
    QFETCH(QList<Ipv6Network>, ipv6Looks);
    QFETCH(QStringList, raised);
    m_watch->setLinkOver(linkOver);
    QString told;
    connect(m_watch.get(), &AddressWatcher::statusChanged, this, [&] { told = familyStateOf(*m_watch); });
    QStringList seen;
    for (qsizetype i = 0; i < looks.size(); ++i) {
        // Set before each look, so that "-" remains when the look sends no signal and the state
        // told by an earlier look is not counted again.
        told = QStringLiteral("-");
        m_source.ipv6 = ipv6Looks[i];
        lookAt(looks[i]);
        seen << told;
    }
    QCOMPARE(seen, raised);
}

// A switch of family re-links at once: the setter tells it, without waiting for a tick.
void AddressWatcherTest::switchIsToldAtOnce_data() {
    QTest::addColumn<LinkOver>("linkOver");
    QTest::addColumn<Setter>("change");
    QTest::addColumn<QStringList>("raised");
    const char* overIpv4 = "IPv4 192.168.1.7 (IPv4 192.168.1.7)";
    const char* overIpv6 = "IPv6 2001:db8:1::10 (IPv4 192.168.1.7)";
    QTest::newRow("the router lacks a public address")
        << Automatic << Setter([](auto& w) { w.setRouterLacksPublicAddress(true); }) << texts({overIpv6});
    // Two changes in one call: each setter has to look and tell on its own, first over IPv6 and
    // then back over IPv4. Were the looks put off and merged, neither state would be seen.
    QTest::newRow("the router has one again") << Automatic << Setter([](auto& w) {
        w.setRouterLacksPublicAddress(true);
        w.setRouterLacksPublicAddress(false);
    }) << texts({overIpv6, overIpv4});
    // A fixed choice of IPv4 does not depend on the router's public address, so the setter changes
    // nothing to be told. The list of signals stays empty.
    QTest::newRow("the router lacks one, linking over IPv4")
        << Ipv4 << Setter([](auto& w) { w.setRouterLacksPublicAddress(true); }) << QStringList();
    QTest::newRow("IPv6 chosen") << Ipv4 << Setter([](auto& w) { w.setLinkOver(LinkOver::Ipv6); }) << texts({overIpv6});
    QTest::newRow("IPv4 chosen") << Ipv6 << Setter([](auto& w) { w.setLinkOver(LinkOver::Ipv4); }) << texts({overIpv4});
    QTest::newRow("Automatic chosen where IPv4 reaches the machine")
        << Ipv4 << Setter([](auto& w) { w.setLinkOver(LinkOver::Automatic); }) << QStringList();
}

void AddressWatcherTest::switchIsToldAtOnce() {
    QFETCH(LinkOver, linkOver);
    QFETCH(Setter, change);
    QFETCH(QStringList, raised);
    m_watch->setLinkOver(linkOver);
    m_source.ipv6 = ipv6With({"2001:db8:1::10"});
    // The setters tell a change at once only after a first look has been made, so this one is
    // needed. The signal is connected after it, which keeps the starting state out of `seen`.
    lookAt(lanWith({"192.168.1.7"}));
    QStringList seen;
    connect(m_watch.get(), &AddressWatcher::statusChanged, this, [&] { seen << familyStateOf(*m_watch); });
    change(*m_watch);
    // No event loop runs between the change and this line, so only signals sent from within the
    // setters can be in the list.
    QCOMPARE(seen, raised);
}

// Set at start-up from the settings, the choice makes no look of its own: the watcher stays offline until its first.
void AddressWatcherTest::choiceBeforeTheFirstLookWaitsForIt() {
    m_source.network = lanWith({"192.168.1.7"});
    m_source.ipv6 = ipv6With({"2001:db8:1::10"});
    m_watch->setLinkOver(LinkOver::Automatic);
    m_watch->setRouterLacksPublicAddress(true);
    // The setters must not have called the network source. A look here would put the watcher
    // online before its owner had finished setting it up.
    QCOMPARE(m_source.reads, 0);
    QVERIFY(m_raised.isEmpty());
    QVERIFY(!m_watch->isOnline());

    m_watch->look();
    // Both settings made before the look take effect together: Automatic would stay with IPv4
    // here, and only the router's lack of a public address leads it to IPv6.
    QCOMPARE(familyStateOf(*m_watch), QStringLiteral("IPv6 2001:db8:1::10 (IPv4 192.168.1.7)"));
}

// The guiless main makes a QCoreApplication: the timers and queued looks need its event loop, but
// the test needs no display.
QTEST_GUILESS_MAIN(AddressWatcherTest)
#include "tst_addresswatcher.moc"
