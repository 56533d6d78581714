// The router watcher's parts that need no router: which local addresses are private (behind a router), which addresses
// a router may answer as its public one, which datagrams on the announcement port are a router's announcements, and
// when a NAT-PMP router's epoch tells that it lost its mappings.
#include "network/NatPmpEpoch.h"
#include "network/PrivateAddress.h"
#include "network/RouterAnnouncement.h"
#include "network/RouterWatcher.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

QByteArray bytes(std::initializer_list<int> values, qsizetype paddedTo = 0) {
    QByteArray data;
    for (int value : values)
        data.append(char(value));
    if (data.size() < paddedTo)
        data.append(paddedTo - data.size(), '\0');
    return data;
}

} // namespace

class RouterWatcherTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void privateAddresses_data();
    void privateAddresses();
    void publicRouterAddresses_data();
    void publicRouterAddresses();
    void announcements_data();
    void announcements();
    void epochTellsALostState_data();
    void epochTellsALostState();
};

void RouterWatcherTest::privateAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("isPrivate");
    // Each range's first and last address, and the addresses just outside it.
    const struct {
        const char* address;
        bool isPrivate;
    } rows[] = {
        {"9.255.255.255", false},
        {"10.0.0.0", true},
        {"10.255.255.255", true},
        {"11.0.0.0", false},
        {"172.15.255.255", false},
        {"172.16.0.0", true},
        {"172.31.255.255", true},
        {"172.32.0.0", false},
        {"192.167.255.255", false},
        {"192.168.0.0", true},
        {"192.168.255.255", true},
        {"192.169.0.0", false},
        {"100.63.255.255", false},
        {"100.64.0.0", true},
        {"100.127.255.255", true},
        {"100.128.0.0", false},
        {"81.2.69.160", false},
        {"127.0.0.1", false},
        {"169.254.10.1", false},
        {"0.0.0.0", false},
        {"255.255.255.255", false},
        {"::ffff:192.168.1.5", true},
        {"::ffff:81.2.69.160", false},
        {"fd00::1", false},
        {"fe80::1", false},
        {"", false},
    };
    for (const auto& row : rows)
        QTest::newRow(row.address) << QString::fromLatin1(row.address) << row.isPrivate;
}

void RouterWatcherTest::privateAddresses() {
    QFETCH(QString, address);
    QFETCH(bool, isPrivate);
    QCOMPARE(isPrivateAddress(QHostAddress(address)), isPrivate);
}

// What a router answers as its public address counts only where the Internet can reach it; a router behind another, or
// behind a provider's shared address, answers one that it cannot.
void RouterWatcherTest::publicRouterAddresses_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("isPublic");
    QTest::newRow("public") << "81.2.69.160" << true;
    QTest::newRow("none (0.0.0.0)") << "0.0.0.0" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("a provider's shared address") << "100.64.0.5" << false;
    QTest::newRow("behind another router") << "192.168.1.2" << false;
    QTest::newRow("a WAN without a lease") << "169.254.7.1" << false;
    QTest::newRow("loopback") << "127.0.0.1" << false;
    QTest::newRow("reserved") << "240.0.0.1" << false;
    QTest::newRow("just below the reserved") << "223.255.255.254" << true;
    QTest::newRow("IPv6") << "2001:db8::1" << false;
}

void RouterWatcherTest::publicRouterAddresses() {
    QFETCH(QString, address);
    QFETCH(bool, isPublic);
    QCOMPARE(isPublicRouterAddress(QHostAddress(address)), isPublic);
}

void RouterWatcherTest::announcements_data() {
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<bool>("isAnnouncement");
    // As miniupnpd sends them: NAT-PMP's with the new address (81.2.69.161), PCP's ANNOUNCE with its epoch.
    const QByteArray natPmp = bytes({0, 128, 0, 0, 0, 0, 0x07, 0x62, 81, 2, 69, 161});
    const QByteArray pcp = bytes({2, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0xc1}, 24);
    QTest::newRow("NAT-PMP") << natPmp << true;
    QTest::newRow("NAT-PMP, longer") << natPmp + QByteArray(4, '\0') << true;
    QTest::newRow("NAT-PMP, an error result") << bytes({0, 128, 0, 3}, 12) << true; // still a reason to ask
    QTest::newRow("NAT-PMP, too short") << natPmp.left(11) << false;
    QTest::newRow("NAT-PMP, the request") << bytes({0, 0}) << false;
    QTest::newRow("NAT-PMP, a mapping's response") << bytes({0, 130, 0, 0}, 16) << false;
    QTest::newRow("NAT-PMP, opcode 127") << bytes({0, 127}, 12) << false;
    QTest::newRow("PCP") << pcp << true;
    QTest::newRow("PCP, with an option") << pcp + QByteArray(8, '\0') << true;
    QTest::newRow("PCP, longest") << bytes({2, 0x80}, 1100) << true;
    QTest::newRow("PCP, too long") << bytes({2, 0x80}, 1104) << false;
    QTest::newRow("PCP, too short") << pcp.left(23) << false;
    QTest::newRow("PCP, not whole words") << pcp + QByteArray(1, '\0') << false;
    QTest::newRow("PCP, the request") << bytes({2, 0x00}, 24) << false;
    QTest::newRow("PCP, a MAP response") << bytes({2, 0x81}, 60) << false;
    QTest::newRow("version 1") << bytes({1, 0x80}, 24) << false;
    QTest::newRow("version 3") << bytes({3, 0x80}, 24) << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("one byte") << bytes({0}) << false;
    QTest::newRow("text") << QByteArray("NOTIFY * HTTP/1.1\r\n") << false;
}

void RouterWatcherTest::announcements() {
    QFETCH(QByteArray, datagram);
    QFETCH(bool, isAnnouncement);
    QCOMPARE(isRouterAnnouncement(datagram), isAnnouncement);
}

// RFC 6886, section 3.6: an epoch that moved on less than 7/8 of the time that passed, by more than 2 s, went back.
void RouterWatcherTest::epochTellsALostState_data() {
    QTest::addColumn<quint32>("epoch");
    QTest::addColumn<int>("secondsLater");
    QTest::addColumn<bool>("lost");
    QTest::newRow("moved on with the clock") << quint32(1100) << 100 << false;
    // 7/8 of 100 s, less 2 s: 85.5 s on from 1000.
    QTest::newRow("moved on slower, within the slack") << quint32(1086) << 100 << false;
    QTest::newRow("moved on too slowly") << quint32(1085) << 100 << true;
    QTest::newRow("the same, at once") << quint32(1000) << 0 << false;
    QTest::newRow("2 s back, at once") << quint32(998) << 0 << false;
    QTest::newRow("3 s back, at once") << quint32(997) << 0 << true;
    QTest::newRow("restarted") << quint32(4) << 60 << true;
}

void RouterWatcherTest::epochTellsALostState() {
    QFETCH(quint32, epoch);
    QFETCH(int, secondsLater);
    QFETCH(bool, lost);
    NatPmpEpoch check;
    QVERIFY(!check.lostState(1000, 5000s)); // the first tells nothing
    QCOMPARE(check.lostState(epoch, 5000s + std::chrono::seconds(secondsLater)), lost);
    check.forget();
    QVERIFY(!check.lostState(0, 5000s + std::chrono::seconds(secondsLater)));
}

QTEST_GUILESS_MAIN(RouterWatcherTest)
#include "tst_routerwatcher.moc"
