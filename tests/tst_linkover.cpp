// Linking over IPv6 on a real network: the program's windows and its address watcher on the kernel's interfaces, in
// network namespaces of the test's own with IPv6 on, the service beyond the machine's gateway on an IPv4 and an IPv6
// address. The machine has privacy addresses, as a desktop does: the link must come from the stable address all the
// same. Needs root; says why when it cannot run, and fails instead when CI is set, because CI has root.
#include "service/LinkController.h"
#include "support/NetworkLab.h"
#include "support/Program.h"
#include "ui/MainWindow.h"
#include "ui/TrayIcon.h"

#include <QFile>
#include <QProcess>
#include <QTest>
#include <QTimer>

namespace {

const FakeReply Linked = FakeService::reply("10");
const QString Ipv4Address = QStringLiteral("10.66.0.20");
const QString StableAddress = QStringLiteral("2001:db8:1::10");
// The provider's next prefix, which the ISP routes to the same link.
const QString RenumberedAddress = QStringLiteral("2001:db8:2::10");

// From the kernel's notice of a change to the re-link's arrival at the service, with room for a busy machine.
constexpr int NoticeBound = 1500;

// The temporary addresses the kernel made beside `interface`'s stable ones (flag 0x01 in /proc/net/if_inet6).
QStringList temporaryAddresses(const QString& interface) {
    QFile table(QStringLiteral("/proc/net/if_inet6"));
    QStringList found;
    if (!table.open(QIODevice::ReadOnly))
        return found;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() == 6 && fields[5] == interface.toLatin1() && (fields[4].toUInt(nullptr, 16) & 0x01) != 0)
            found << QString::fromLatin1(fields[0]);
    }
    return found;
}

} // namespace

class LinkOverTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void linksFromTheChosenFamily_data();
    void linksFromTheChosenFamily();
    void newPrefixRelinks();
    void switchWhileLinkedRelinks();
    void serviceWithoutAnIpv6Address();

private:
    // The program as main() makes it, watching the lab's real interfaces, its service's host resolved to
    // `serviceAddresses` in the ISP.
    std::unique_ptr<Program> newProgram(QList<QHostAddress> serviceAddresses = {NetworkLab::serviceAddress(),
                                                                                NetworkLab::ipv6ServiceAddress()});
    void lan(const QString& command);
    void isp(const QString& command);
    void comeOnlineOverIpv4(bool defaultRoute);
    void comeOnlineOverIpv6();
    // The addresses the service saw links come from, in their order.
    QStringList linkSources() const;

    NetworkLab m_lab;
    std::unique_ptr<FakeService> m_service;
};

void LinkOverTest::initTestCase() {
    ENTER_NETWORK_LAB(m_lab, NetworkLab::Ipv6::On);
    // The ISP routes the provider's next prefix to the machine's link too.
    isp(QStringLiteral("-6 addr add 2001:db8:2::1/64 dev isp0"));
}

// Each test begins offline, with a service on both families of the ISP that has seen nothing yet.
void LinkOverTest::init() {
    lan(QStringLiteral("-4 addr flush dev %1").arg(NetworkLab::LanInterface));
    lan(QStringLiteral("-6 addr flush dev %1 scope global").arg(NetworkLab::LanInterface));
    m_lab.inIsp([this] { m_service = std::make_unique<FakeService>(QHostAddress::Any); });
}

void LinkOverTest::cleanup() {
    m_service.reset();
}

std::unique_ptr<Program> LinkOverTest::newProgram(QList<QHostAddress> serviceAddresses) {
    auto program = std::make_unique<Program>();
    const quint16 port = m_service->port();
    program->serviceClient.http().setResolver(
        [serviceAddresses, port](const QString&, quint16, const HttpClient::LookupDone& done) {
            QTimer::singleShot(0, [done, serviceAddresses, port] { done(serviceAddresses, port); });
        });
    program->useSystemNetwork();
    program->main.usernameEdit->setText(QStringLiteral("joe"));
    program->main.passwordEdit->setText(QStringLiteral("secret"));
    return program;
}

void LinkOverTest::lan(const QString& command) {
    const QString failed = m_lab.lan(command);
    QVERIFY2(failed.isEmpty(), qPrintable(command + QStringLiteral(": ") + failed));
}

void LinkOverTest::isp(const QString& command) {
    int status = -1;
    m_lab.inIsp([&] { status = QProcess::execute(QStringLiteral("ip"), command.split(QLatin1Char(' '))); });
    QVERIFY2(status == 0, qPrintable(QStringLiteral("ip ") + command + QStringLiteral(" in the ISP")));
}

void LinkOverTest::comeOnlineOverIpv4(bool defaultRoute) {
    lan(QStringLiteral("-4 addr add %1/24 dev %2").arg(Ipv4Address, NetworkLab::LanInterface));
    if (defaultRoute)
        lan(QStringLiteral("-4 route replace default via %1").arg(NetworkLab::gateway().toString()));
    else
        lan(QStringLiteral("-4 route replace %1/32 via %2")
                .arg(NetworkLab::serviceAddress().toString(), NetworkLab::gateway().toString()));
}

// The stable address with a temporary one beside it, which the system would choose for outgoing connections.
void LinkOverTest::comeOnlineOverIpv6() {
    lan(QStringLiteral("-6 addr add %1/64 dev %2 mngtmpaddr").arg(StableAddress, NetworkLab::LanInterface));
    lan(QStringLiteral("-6 route replace default via %1").arg(NetworkLab::ipv6Gateway().toString()));
    QTRY_VERIFY(!temporaryAddresses(NetworkLab::LanInterface).isEmpty());
}

QStringList LinkOverTest::linkSources() const {
    QStringList sources;
    const QList<QByteArray> lines = m_service->requestLines();
    const QList<QHostAddress>& from = m_service->requestSources();
    for (qsizetype i = 0; i < lines.size() && i < from.size(); ++i) {
        if (!lines[i].contains("/post.cgi?"))
            continue;
        bool isIpv4 = false; // the service listens on both families: an IPv4 peer comes as ::ffff:a.b.c.d
        const quint32 ipv4 = from[i].toIPv4Address(&isIpv4);
        sources << (isIpv4 ? QHostAddress(ipv4) : from[i]).toString();
    }
    return sources;
}

// Where the machine has both families, the link comes from the one chosen: IPv6 from its stable address, never the
// temporary one; Automatic from IPv4 while it has an IPv4 default route, and from IPv6 without one.
void LinkOverTest::linksFromTheChosenFamily_data() {
    QTest::addColumn<QString>("choice"); // the entry of File > Link Over
    QTest::addColumn<bool>("ipv4DefaultRoute");
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("localIp");
    QTest::newRow("IPv6") << "linkOverIpv6Action" << true << StableAddress << StableAddress;
    QTest::newRow("IPv4") << "linkOverIpv4Action" << true << Ipv4Address << Ipv4Address;
    QTest::newRow("Automatic") << "linkOverAutomaticAction" << true << Ipv4Address << Ipv4Address;
    QTest::newRow("Automatic, no IPv4 default route")
        << "linkOverAutomaticAction" << false << StableAddress << StableAddress;
    QTest::newRow("IPv4, no IPv4 default route") << "linkOverIpv4Action" << false << Ipv4Address << Ipv4Address;
}

void LinkOverTest::linksFromTheChosenFamily() {
    QFETCH(QString, choice);
    QFETCH(bool, ipv4DefaultRoute);
    QFETCH(QString, source);
    QFETCH(QString, localIp);
    comeOnlineOverIpv4(ipv4DefaultRoute);
    comeOnlineOverIpv6();
    const auto program = newProgram();
    const TrayIcon tray(program->windows.main());
    program->start();
    program->main.window->findChild<QAction*>(choice)->trigger();
    program->look();
    QTRY_COMPARE(program->main.localIpValue->text(), localIp);

    m_service->setReplies({Linked});
    program->main.linkButton->click();
    QVERIFY2(program->linked(), qPrintable(program->statusText()));
    QCOMPARE(linkSources(), QStringList{source});
    QVERIFY(!temporaryAddresses(NetworkLab::LanInterface).contains(source));

    const bool overIpv6 = source == StableAddress;
    const QString local = overIpv6 ? localIp + QStringLiteral(" (over IPv6)") : localIp;
    QVERIFY2(tray.toolTip().contains(QStringLiteral("\nLocal IP: ") + local + QLatin1Char('\n')),
             qPrintable(tray.toolTip()));
    const QString status = QString::fromUtf8(program->answer("status"));
    QVERIFY2(status.startsWith(QStringLiteral("0 linked; local IP ") + local + QStringLiteral("; public IP ")),
             qPrintable(status));
    if (overIpv6) // nothing stands between the stable address and the Internet
        QVERIFY2(status.contains(QStringLiteral("; public IP ") + StableAddress), qPrintable(status));
}

// The provider renumbers: a new prefix comes and the old address is deprecated. A linked server is linked again from
// the new stable address as soon as the kernel tells of it, and never from a temporary one.
void LinkOverTest::newPrefixRelinks() {
    comeOnlineOverIpv6();
    const auto program = newProgram();
    program->start();
    program->main.linkOverIpv6Action->trigger();
    program->look();
    QTRY_COMPARE(program->main.localIpValue->text(), StableAddress);
    m_service->setReplies({Linked});
    program->main.linkButton->click();
    QVERIFY(program->linked());

    m_service->setReplies({Linked, Linked});
    lan(QStringLiteral("-6 addr add %1/64 dev %2 mngtmpaddr").arg(RenumberedAddress, NetworkLab::LanInterface));
    lan(QStringLiteral("-6 addr change %1/64 dev %2 preferred_lft 0").arg(StableAddress, NetworkLab::LanInterface));
    QTRY_VERIFY_WITH_TIMEOUT(linkSources().endsWith(RenumberedAddress), NoticeBound);
    QCOMPARE(program->main.localIpValue->text(), RenumberedAddress);
    QVERIFY(program->linked());
    for (const QString& from : linkSources())
        QVERIFY2(from == StableAddress || from == RenumberedAddress, qPrintable(from));
}

// A switch of family while linked links again over the new one, and back.
void LinkOverTest::switchWhileLinkedRelinks() {
    comeOnlineOverIpv4(true);
    comeOnlineOverIpv6();
    const auto program = newProgram();
    program->start();
    program->look();
    QTRY_COMPARE(program->main.localIpValue->text(), Ipv4Address);
    m_service->setReplies({Linked, Linked, Linked});
    program->main.linkButton->click();
    QVERIFY(program->linked());

    program->main.linkOverIpv6Action->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(linkSources(), (QStringList{Ipv4Address, StableAddress}), NoticeBound);
    program->main.linkOverIpv4Action->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(linkSources(), (QStringList{Ipv4Address, StableAddress, Ipv4Address}), NoticeBound);
    QVERIFY(program->linked());
    QVERIFY(program->messages.isEmpty());
}

// A service whose host has no IPv6 address: the user's link over IPv6 fails and says why; a link of the program's own
// is kept and tried again, as after any failure of the network.
void LinkOverTest::serviceWithoutAnIpv6Address() {
    comeOnlineOverIpv4(true);
    comeOnlineOverIpv6();
    const auto program = newProgram({NetworkLab::serviceAddress()});
    program->start();
    program->main.linkOverIpv6Action->trigger();
    program->look();
    QTRY_COMPARE(program->main.localIpValue->text(), StableAddress);

    program->main.linkButton->click();
    QVERIFY(program->unlinked());
    QCOMPARE(program->messages.size(), 1);
    QVERIFY2(program->messages.first().text.contains(QStringLiteral("the service has no IPv6 address")),
             qPrintable(program->messages.first().text));
    QCOMPARE(m_service->requestLines().size(), 0);

    // Linked over IPv4, then switched: the re-link over IPv6 is the program's own.
    program->main.linkOverIpv4Action->trigger();
    m_service->setReplies({Linked});
    program->main.linkButton->click();
    QVERIFY(program->linked());
    program->main.linkOverIpv6Action->trigger();
    QTRY_COMPARE(program->windows.main().status().linkState, LinkState::Keeping);
    QVERIFY2(program->statusText().contains(QStringLiteral("the service has no IPv6 address")),
             qPrintable(program->statusText()));
    QCOMPARE(program->messages.size(), 1);
}

QTEST_MAIN(LinkOverTest)
#include "tst_linkover.moc"
