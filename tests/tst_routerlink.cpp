// The program behind a real home router (miniupnpd, see TestRouter): the router's public address read once the
// program runs, a change of it re-linking a linked server and nothing else, and the tray saying what the Internet
// sees; the server's port forwarded by the router exactly while it is linked and File > Forward Port On Router is
// on, as a visitor on the router's WAN side finds; a refusal, and a router without a public address of its own, told
// in the window, the tray and the status line. Needs root; says why when it cannot run, and fails instead when CI is
// set, because CI has root.
#include "support/Program.h"
#include "support/TestRouter.h"
#include "ui/MainWindow.h"
#include "ui/TrayIcon.h"

#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <memory>

namespace {

const QString FirstAddress = QStringLiteral("81.2.69.160");
const QString SecondAddress = QStringLiteral("81.2.69.161");
// How long the router's first answer may take (NAT-PMP's retries, UPnP's discovery), on a busy machine.
constexpr int AnswerBound = 15'000;
// From the router's change of its public address to the re-link's arrival at the service.
constexpr int RelinkBound = 2000;
const QString Lan = QString::fromLatin1(TestRouter::LanAddress);
const QByteArray VisitorRequest = "GET / HTTP/1.0\r\n\r\n";

QString mappingTo(quint16 port) {
    return QStringLiteral("%1 %2:%1").arg(port).arg(Lan);
}

// The program behind the router, online at the LAN's address, its router watcher started as main() starts it once the
// window is on screen; the settings file holds `setup` under [Setup].
struct BehindRouter {
    explicit BehindRouter(const QByteArray& setup = {}) {
        program.useSystemNetwork();
        if (!setup.isEmpty())
            program.writeSettings("[Login]\nUsername=joe\n[Setup]\n" + setup);
        program.start();
        program.main.passwordEdit->setText(QStringLiteral("secret"));
        program.look();
    }
    void link() {
        program.service.setReplies({FakeService::reply("10")});
        program.main.linkButton->click();
    }
    void unlink() {
        program.service.setReplies({FakeService::reply("10")});
        program.main.unlinkButton->click();
    }
    QString statusLine() { return QString::fromUtf8(program.answer("status")); }

    Program program;
    TrayIcon tray{program.windows.main()};
};

} // namespace

Q_DECLARE_METATYPE(TestRouter::Protocols)

class RouterLinkTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void publicAddressChange_data();
    void publicAddressChange();
    void forwardsWhileLinkedAndAsked_data();
    void forwardsWhileLinkedAndAsked();
    void refusalIsTold();
    void sharedAddressIsTold();
    void automaticGoesOverIpv6WithoutAPublicAddress();

private:
    std::unique_ptr<TestRouter> m_router;
};

void RouterLinkTest::initTestCase() {
    m_router = std::make_unique<TestRouter>();
    const QString unavailable = m_router->setUp(FirstAddress);
    if (unavailable.isEmpty())
        return;
    m_router.reset();
    if (qEnvironmentVariableIsSet("CI"))
        QFAIL(qPrintable(QStringLiteral("CI must run this test, but it cannot run: ") + unavailable));
    QSKIP(qPrintable(unavailable));
}

void RouterLinkTest::init() {
    const QString failed = m_router->setPublicAddress(FirstAddress);
    QVERIFY2(failed.isEmpty(), qPrintable(failed));
}

void RouterLinkTest::cleanup() {
    m_router->stop();
}

// The first answer is no change; a later one re-links while linked, once, and sends nothing while unlinked.
void RouterLinkTest::publicAddressChange_data() {
    QTest::addColumn<bool>("linked");
    QTest::newRow("linked") << true;
    QTest::newRow("unlinked") << false;
}

void RouterLinkTest::publicAddressChange() {
    QFETCH(bool, linked);
    const QString started = m_router->start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    Program program;
    program.useSystemNetwork();
    TrayIcon tray(program.windows.main());
    if (linked)
        program.startLinked();
    else
        program.start();
    program.look();
    QTRY_COMPARE(program.main.localIpValue->text(), QString::fromLatin1(TestRouter::LanAddress));
    const qsizetype before = program.service.requests().size();

    program.routerWatcher.start();
    QTRY_COMPARE_WITH_TIMEOUT(program.routerWatcher.publicAddress(), FirstAddress, AnswerBound);
    QVERIFY2(tray.toolTip().endsWith(QStringLiteral("\nPublic IP: ") + FirstAddress), qPrintable(tray.toolTip()));
    QCOMPARE(program.service.requests().size(), before);

    QElapsedTimer sinceChange;
    sinceChange.start();
    const QString changed = m_router->setPublicAddress(SecondAddress);
    QVERIFY2(changed.isEmpty(), qPrintable(changed));
    QTRY_COMPARE_WITH_TIMEOUT(program.routerWatcher.publicAddress(), SecondAddress, RelinkBound);
    if (linked) {
        QTRY_COMPARE_WITH_TIMEOUT(program.service.requests().size(), before + 1, RelinkBound);
        qInfo("the router's change to the re-link at the service: %lld ms", qint64(sinceChange.elapsed()));
        QVERIFY(program.service.requestLines().last().contains("/post.cgi?"));
        QVERIFY(program.linked());
    }
    QVERIFY2(tray.toolTip().endsWith(QStringLiteral("\nPublic IP: ") + SecondAddress), qPrintable(tray.toolTip()));
    // Nothing more follows: one re-link for one change, none while unlinked.
    QTest::qWait(500);
    QCOMPARE(program.service.requests().size(), before + (linked ? 1 : 0));
}

// Off, a linked server gets nothing forwarded. On, the server type's port is forwarded to this machine while the
// server is linked, and a visitor reaches the server through it; unlinked, and at the close (which does not unlink
// here), nothing is left on the router.
void RouterLinkTest::forwardsWhileLinkedAndAsked_data() {
    QTest::addColumn<TestRouter::Protocols>("protocols");
    QTest::addColumn<bool>("ftp");
    QTest::newRow("HTTP server, NAT-PMP") << TestRouter::Protocols{} << false;
    QTest::newRow("FTP server, UPnP alone") << TestRouter::Protocols{.natPmp = false} << true;
}

void RouterLinkTest::forwardsWhileLinkedAndAsked() {
    QFETCH(TestRouter::Protocols, protocols);
    QFETCH(bool, ftp);
    const quint16 port = ftp ? 21 : 80;
    const QString started = m_router->start(protocols);
    QVERIFY2(started.isEmpty(), qPrintable(started));
    FakeService home(QHostAddress(Lan), port);
    home.setReplies({FakeService::reply("the home server")});
    const auto visitorGetsIn = [&] { return m_router->visit(port, VisitorRequest).endsWith("the home server"); };
    BehindRouter behind(ftp ? "FTPServer=1\n" : "");
    Program& program = behind.program;
    QTRY_COMPARE(program.main.localIpValue->text(), Lan);
    program.routerWatcher.start();
    QTRY_COMPARE_WITH_TIMEOUT(program.routerWatcher.publicAddress(), FirstAddress, AnswerBound);

    behind.link();
    QVERIFY(program.linked());
    QVERIFY(!program.main.forwardPortAction->isChecked());
    QVERIFY(program.main.reachLabel->isHidden());
    QVERIFY2(!behind.statusLine().contains(QStringLiteral("port")), qPrintable(behind.statusLine()));

    program.main.forwardPortAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_router->mappings(), QStringList{mappingTo(port)}, AnswerBound);
    const QString forwarded = QStringLiteral("port %1 forwarded").arg(port);
    QTRY_COMPARE(program.main.reachLabel->text(), QStringLiteral("Port %1 forwarded").arg(port));
    QVERIFY(program.main.reachLabel->isVisible());
    QVERIFY2(behind.tray.toolTip().endsWith(QStringLiteral("\nPort %1 forwarded").arg(port)),
             qPrintable(behind.tray.toolTip()));
    QCOMPARE(behind.statusLine(),
             QStringLiteral("0 linked; local IP %1; public IP %2; %3").arg(Lan, FirstAddress, forwarded));
    QVERIFY(visitorGetsIn());

    // Turned off while linked, and on again.
    program.main.forwardPortAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_router->mappings(), QStringList(), AnswerBound);
    QVERIFY(!visitorGetsIn());
    QVERIFY(program.main.reachLabel->isHidden());
    QVERIFY2(!behind.statusLine().contains(QStringLiteral("port")), qPrintable(behind.statusLine()));
    program.main.forwardPortAction->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_router->mappings(), QStringList{mappingTo(port)}, AnswerBound);

    behind.unlink();
    QVERIFY(program.unlinked());
    QTRY_COMPARE_WITH_TIMEOUT(m_router->mappings(), QStringList(), AnswerBound);
    QVERIFY(!visitorGetsIn());
    QVERIFY(program.main.reachLabel->isHidden());

    behind.link();
    QTRY_COMPARE_WITH_TIMEOUT(m_router->mappings(), QStringList{mappingTo(port)}, AnswerBound);
    const qsizetype requests = program.service.requests().size();
    QElapsedTimer closing;
    closing.start();
    program.main.window->close();
    qInfo("the close took %lld ms", qint64(closing.elapsed()));
    QCOMPARE(m_router->mappings(), QStringList());         // gone by the time the close has ended
    QCOMPARE(program.service.requests().size(), requests); // no unlink at close was asked for
    QVERIFY(!visitorGetsIn());
    QVERIFY(program.settingsText().contains("\nForwardPort=1\n"));
}

// A router that keeps the ports below 1024 to itself offers another port, which leads no visitor to the server: it is
// removed, and the window, the tray and the status line say so.
void RouterLinkTest::refusalIsTold() {
    const QString started = m_router->start({.lowPorts = false});
    QVERIFY2(started.isEmpty(), qPrintable(started));
    BehindRouter behind("ForwardPort=1\n");
    Program& program = behind.program;
    QVERIFY(program.main.forwardPortAction->isChecked());
    QTRY_COMPARE(program.main.localIpValue->text(), Lan);
    program.routerWatcher.start();
    behind.link();
    const QString refusal =
        QStringLiteral("not forwarded: the router offered port 1024 instead, which visitors do not use");
    QTRY_COMPARE_WITH_TIMEOUT(program.main.reachLabel->text(), QStringLiteral("Port 80 ") + refusal, AnswerBound);
    QVERIFY2(behind.tray.toolTip().endsWith(QStringLiteral("\nPort 80 ") + refusal), qPrintable(behind.tray.toolTip()));
    QVERIFY2(behind.statusLine().endsWith(QStringLiteral("; port 80 ") + refusal), qPrintable(behind.statusLine()));
    QCOMPARE(m_router->mappings(), QStringList());
    QVERIFY(program.messages.isEmpty());
}

// A router whose WAN has a provider's shared address: once that holds, the window shows it without a box, and the
// tray and the status line say why it matters; nothing is forwarded, and the forwarding says why.
void RouterLinkTest::sharedAddressIsTold() {
    QVERIFY(m_router->setPublicAddress(QStringLiteral("100.64.0.5")).isEmpty());
    const QString started = m_router->start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    BehindRouter behind("ForwardPort=1\n");
    Program& program = behind.program;
    QTRY_COMPARE(program.main.localIpValue->text(), Lan);
    behind.link();
    program.routerWatcher.start();
    QTRY_COMPARE_WITH_TIMEOUT(program.routerWatcher.status(), RouterWatcher::Status::NoPublicAddress,
                              AnswerBound + int(RouterWatcher::ConfirmWait.count()));
    QCOMPARE(program.main.reachLabel->text(),
             QStringLiteral("No public address of the router's own: visitors cannot reach this server over IPv4"));
    QVERIFY(program.main.reachLabel->isVisible());
    const QString why = QStringLiteral("no public address: the router has none of its own: a provider's shared "
                                       "address, or a second router before it, so visitors cannot reach this server "
                                       "over IPv4");
    QVERIFY2(behind.tray.toolTip().contains(QStringLiteral("\nPublic IP: ") + why), qPrintable(behind.tray.toolTip()));
    QVERIFY2(
        behind.tray.toolTip().endsWith(QStringLiteral("\nPort 80 not forwarded: the router has no public address")),
        qPrintable(behind.tray.toolTip()));
    QCOMPARE(
        behind.statusLine(),
        QStringLiteral("0 linked; local IP %1; public IP %2; port 80 not forwarded: the router has no public address")
            .arg(Lan, why));
    QCOMPARE(m_router->mappings(), QStringList());
    QVERIFY(program.messages.isEmpty());
}

// Behind a router with a provider's shared address, Automatic links over IPv6 once the router has said that it has no
// public address, from the machine's stable IPv6 address, and says so; the window, the tray and the status line show
// that address and the family, and what the router's IPv6 firewall does (here, a router that does not answer over
// IPv6).
void RouterLinkTest::automaticGoesOverIpv6WithoutAPublicAddress() {
    const QString stable = QStringLiteral("2001:db8:1::10");
    for (const char* setting : {"all/disable_ipv6", "zblan/disable_ipv6"}) {
        QFile file(QStringLiteral("/proc/sys/net/ipv6/conf/") + QLatin1String(setting));
        QVERIFY2(file.open(QIODevice::WriteOnly) && file.write("0") == 1, setting);
    }
    for (const QString& command : {QStringLiteral("-6 addr add %1/64 dev zblan nodad").arg(stable),
                                   QStringLiteral("-6 route replace default dev zblan")}) {
        const QString failed = TestRouter::ip(command);
        QVERIFY2(failed.isEmpty(), qPrintable(command + QStringLiteral(": ") + failed));
    }
    const auto ipv6Off = qScopeGuard([] {
        QFile file(QStringLiteral("/proc/sys/net/ipv6/conf/all/disable_ipv6"));
        if (file.open(QIODevice::WriteOnly))
            file.write("1");
    });
    QVERIFY(m_router->setPublicAddress(QStringLiteral("100.64.0.5")).isEmpty());
    const QString started = m_router->start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    BehindRouter behind("ForwardPort=1\n");
    Program& program = behind.program;
    // The service on both families, at the same port.
    FakeService overIpv6(QHostAddress::LocalHostIPv6, program.service.port());
    const quint16 port = program.service.port();
    program.serviceClient.http().setResolver([port](const QString&, quint16, const HttpClient::LookupDone& done) {
        QTimer::singleShot(0, [done, port] {
            done({QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}, port);
        });
    });
    QVERIFY(program.main.linkOverAutomaticAction->isChecked());
    QTRY_COMPARE(program.main.localIpValue->text(), Lan);
    behind.link();
    QVERIFY(program.linked());
    QCOMPARE(program.service.requestLines().size(), 1);

    overIpv6.setReplies({FakeService::reply("10")});
    program.routerWatcher.start();
    QTRY_COMPARE_WITH_TIMEOUT(program.main.localIpValue->text(), stable,
                              AnswerBound + int(RouterWatcher::ConfirmWait.count()));
    QTRY_COMPARE(overIpv6.requestSources(), QList<QHostAddress>{QHostAddress(stable)});
    QVERIFY(overIpv6.requestLines().constFirst().contains("/post.cgi?"));
    QVERIFY(program.linked());
    QVERIFY2(behind.tray.toolTip().contains(QStringLiteral("\nLocal IP: %1 (over IPv6)\nPublic IP: %1").arg(stable)),
             qPrintable(behind.tray.toolTip()));
    QVERIFY2(
        behind.statusLine().startsWith(QStringLiteral("0 linked; local IP %1 (over IPv6); public IP %1").arg(stable)),
        qPrintable(behind.statusLine()));
    QCOMPARE(program.service.requestLines().size(), 1); // nothing more over IPv4
    const QString firewall = QStringLiteral("port 80 not opened on the router's IPv6 firewall: no UPnP router answers "
                                            "over IPv6");
    QTRY_VERIFY2_WITH_TIMEOUT(behind.statusLine().endsWith(QStringLiteral("; ") + firewall),
                              qPrintable(behind.statusLine()), AnswerBound);
    QVERIFY2(behind.tray.toolTip().endsWith(QLatin1Char('\n') + firewall.at(0).toUpper() + firewall.mid(1)),
             qPrintable(behind.tray.toolTip()));
    QCOMPARE(program.main.reachLabel->text(), firewall.at(0).toUpper() + firewall.mid(1));
    QCOMPARE(m_router->mappings(), QStringList());
    QVERIFY(program.messages.isEmpty());
}

QTEST_MAIN(RouterLinkTest)
#include "tst_routerlink.moc"
