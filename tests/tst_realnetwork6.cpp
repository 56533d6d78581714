// The address watcher's IPv6 on real interfaces, in the network lab with IPv6 on: the stable address chosen beside the
// kernel's temporary ones, a new prefix and the default routes followed as soon as the kernel reports them, and the
// daily temporary addresses left unnoticed. Needs root; says why when it cannot run, and fails instead when CI is set.
#include "network/AddressWatcher.h"
#include "support/NetworkLab.h"

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>
#include <utility>

namespace {

// From a change to the watcher's new answer. The timer is set far beyond it, so only a notice can meet it.
constexpr int FollowBound = 100;
constexpr int TimerOutOfReach = 60'000;

QString stateOf(const AddressWatcher& watch) {
    if (!watch.isOnline())
        return QStringLiteral("offline");
    return (watch.family() == AddressFamily::Ipv6 ? QStringLiteral("IPv6 ") : QStringLiteral("IPv4 ")) +
           watch.address();
}

// The temporary addresses the kernel holds on an interface, as Qt reads them (over netlink, not from the tables the
// watcher reads).
QStringList temporaryAddresses(const QString& interface) {
    QStringList found;
    for (const QNetworkAddressEntry& entry : QNetworkInterface::interfaceFromName(interface).addressEntries()) {
        if (entry.isTemporary())
            found << entry.ip().toString();
    }
    return found;
}

} // namespace

class RealNetwork6Test : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void followsTheStableAddress();
    void newTemporaryAddressChangesNothing();

private:
    NetworkLab m_lab;
};

void RealNetwork6Test::initTestCase() {
    ENTER_NETWORK_LAB(m_lab, NetworkLab::Ipv6::On);
}

// One watcher links over IPv6, the other chooses: IPv4 while it has a default route, else the stable IPv6 address.
void RealNetwork6Test::followsTheStableAddress() {
    AddressWatcher overIpv6, automatic;
    overIpv6.setLinkOver(LinkOver::Ipv6);
    automatic.setLinkOver(LinkOver::Automatic);
    for (AddressWatcher* watch : {&overIpv6, &automatic})
        watch->setInterval(TimerOutOfReach);
    struct Step {
        const char* command;
        const char* overIpv6;
        const char* automatic;
    };
    const Step steps[] = {
        {"addr add 10.66.0.2/24 dev lan0", "offline", "IPv4 10.66.0.2"},
        // The kernel adds a temporary address beside it at once.
        {"-6 addr add 2001:db8:1::10/64 dev lan0 mngtmpaddr", "offline", "IPv4 10.66.0.2"}, // no IPv6 default route
        {"-6 route add default via 2001:db8:1::1 dev lan0", "IPv6 2001:db8:1::10", "IPv6 2001:db8:1::10"},
        {"route add default via 10.66.0.1 dev lan0", "IPv6 2001:db8:1::10", "IPv4 10.66.0.2"},
        // The prefix is on its way out (a router that renumbers advertises it with no preferred lifetime left).
        {"-6 addr change 2001:db8:1::10/64 dev lan0 mngtmpaddr preferred_lft 0", "offline", "IPv4 10.66.0.2"},
        {"-6 addr add 2001:db8:2::10/64 dev lan0 mngtmpaddr", "IPv6 2001:db8:2::10", "IPv4 10.66.0.2"},
        {"route del default via 10.66.0.1 dev lan0", "IPv6 2001:db8:2::10", "IPv6 2001:db8:2::10"},
        {"-6 route del default via 2001:db8:1::1 dev lan0", "offline", "IPv4 10.66.0.2"},
    };
    for (const Step& step : steps) {
        qInfo("ip %s", step.command);
        const QString failed = m_lab.lan(QString::fromLatin1(step.command));
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(overIpv6), QString::fromLatin1(step.overIpv6), FollowBound);
        QTRY_COMPARE_WITH_TIMEOUT(stateOf(automatic), QString::fromLatin1(step.automatic), FollowBound);
    }
    // The temporary address made beside the first one stays (deprecated now): it was there all along.
    const QStringList temporaries = temporaryAddresses(NetworkLab::LanInterface);
    QVERIFY2(std::any_of(temporaries.cbegin(), temporaries.cend(),
                         [](const QString& address) { return address.startsWith(QLatin1String("2001:db8:1:0:")); }),
             qPrintable(temporaries.join(QLatin1Char(' '))));
}

// Privacy extensions make a new temporary address every day; here every second or so, their lifetimes cut short.
// Neither the address nor the network changes for the watcher: no look, no notice to the router's side.
void RealNetwork6Test::newTemporaryAddressChangesNothing() {
    const QString other = NetworkLab::OtherLanInterface;
    for (const auto& [key, value] : {std::pair{"max_desync_factor", "0"}, std::pair{"temp_prefered_lft", "5"}}) {
        const QString failed =
            m_lab.lanSetting(QStringLiteral("ipv6/conf/%1/%2").arg(other, QLatin1String(key)), value);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    AddressWatcher watch;
    watch.setLinkOver(LinkOver::Ipv6);
    watch.setInterval(TimerOutOfReach);
    for (const QString& command : {QStringLiteral("-6 addr add 2001:db8:11::10/64 dev %1 mngtmpaddr").arg(other),
                                   QStringLiteral("-6 route replace default via %1 dev %2")
                                       .arg(NetworkLab::otherIpv6Gateway().toString(), other)}) {
        const QString failed = m_lab.lan(command);
        QVERIFY2(failed.isEmpty(), qPrintable(failed));
    }
    QTRY_COMPARE_WITH_TIMEOUT(stateOf(watch), QStringLiteral("IPv6 2001:db8:11::10"), FollowBound);

    QSignalSpy statusChanged(&watch, &AddressWatcher::statusChanged);
    QSignalSpy networkChanged(&watch, &AddressWatcher::networkChanged);
    const QStringList before = temporaryAddresses(other);
    const auto newOnes = [&] {
        QStringList now = temporaryAddresses(other);
        now.removeIf([&](const QString& address) { return before.contains(address); });
        return now.size();
    };
    // The first new one has had a second of the event loop when the second comes: time enough for any look it caused.
    QTRY_VERIFY_WITH_TIMEOUT(newOnes() >= 2, 10'000);
    QCOMPARE(statusChanged.size(), 0);
    QCOMPARE(networkChanged.size(), 0);
    QCOMPARE(stateOf(watch), QStringLiteral("IPv6 2001:db8:11::10"));

    const QString failed =
        m_lab.lanSetting(QStringLiteral("ipv6/conf/%1/temp_prefered_lft").arg(other), "86400"); // the default again
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

QTEST_GUILESS_MAIN(RealNetwork6Test)
#include "tst_realnetwork6.moc"
