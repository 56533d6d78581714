// The program without a desktop behind a real home router (miniupnpd, see TestRouter), as a home server runs it with
// ForwardPort=1: the server's port forwarded while the service runs linked, told in its log and by `zabrell --status`,
// and removed when it stops; a router without a public address of its own told the same way. The program runs in the
// router's LAN and in a mount namespace of the test's own, where the service's host names a scripted service on this
// machine's port 80. Needs root; says why when it cannot run, and fails instead when CI is set, because CI has root.
#include "network/RouterWatcher.h"
#include "service/ServerForwarding.h"
#include "support/FakeService.h"
#include "support/NotifySocket.h"
#include "support/ProgramRun.h"
#include "support/ServiceNamespaces.h"
#include "support/TestRouter.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

const QString PublicAddress = QStringLiteral("81.2.69.160");
const QString Lan = QString::fromLatin1(TestRouter::LanAddress);
// The router's answers and the confirmation of an answer without a public address, on a busy machine.
constexpr int AnswerBound = 30'000;

} // namespace

class ServiceRouterTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void forwardsWhileItRuns();
    void sharedAddressIsTold();

private:
    QStringList startService(std::unique_ptr<ProgramRun>& service);
    QString status();

    QTemporaryDir m_scratch;
    std::unique_ptr<TestRouter> m_router;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<NotifySocket> m_systemd; // the service's notices, as systemd takes them
    std::unique_ptr<FakeService> m_service;
};

void ServiceRouterTest::initTestCase() {
    QVERIFY2(QFile::exists(qEnvironmentVariable("ZABRELL_PROGRAM")), "ZABRELL_PROGRAM names no program");
    m_router = std::make_unique<TestRouter>();
    QString unavailable = m_router->setUp(PublicAddress);
    if (unavailable.isEmpty())
        unavailable = enterOwnMountNamespace();
    if (unavailable.isEmpty())
        unavailable = pointServiceHostHere(m_scratch.path());
    if (unavailable.isEmpty())
        return;
    m_router.reset();
    if (qEnvironmentVariableIsSet("CI"))
        QFAIL(qPrintable(QStringLiteral("CI must run this test, but it cannot run: ") + unavailable));
    QSKIP(qPrintable(unavailable));
}

// A home of its own with the settings and the password a home server has, and a service that has seen nothing yet.
void ServiceRouterTest::init() {
    QCOMPARE(m_router->setPublicAddress(PublicAddress), QString());
    m_service.reset();
    m_service = std::make_unique<FakeService>(QHostAddress::LocalHost, 80);
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral("config/Zabrell")));
    QVERIFY(QDir(m_home->path()).mkdir(QStringLiteral("runtime")));
    QFile::setPermissions(m_home->filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    m_systemd = std::make_unique<NotifySocket>(m_home->filePath(QStringLiteral("notify")));
    QVERIFY(m_systemd->isBound());
    QFile settings(m_home->filePath(QStringLiteral("config/Zabrell/Zabrell.ini")));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    settings.write("[Login]\nUsername=joe\n[Setup]\nForwardPort=1\n");
    QFile password(m_home->filePath(QStringLiteral("password")));
    QVERIFY(password.open(QIODevice::WriteOnly));
    password.write("secret\n");
    password.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

void ServiceRouterTest::cleanup() {
    m_router->stop();
}

QString ServiceRouterTest::status() {
    ProgramRun command(*m_home, {QStringLiteral("--status")});
    if (command.finished() != 0)
        return {};
    return QString::fromLocal8Bit(command.process().readAllStandardOutput()).trimmed();
}

// Started, online behind the router and linked at start.
QStringList ServiceRouterTest::startService(std::unique_ptr<ProgramRun>& service) {
    QProcessEnvironment underSystemd;
    underSystemd.insert(QStringLiteral("NOTIFY_SOCKET"), m_systemd->name());
    service = std::make_unique<ProgramRun>(*m_home,
                                           QStringList{QStringLiteral("--service"), QStringLiteral("--password-file"),
                                                       m_home->filePath(QStringLiteral("password"))},
                                           underSystemd);
    if (!QTest::qWaitFor([&] { return service->logged(QStringLiteral("linked")); }, ProgramRun::StartBound))
        return service->log();
    return {};
}

void ServiceRouterTest::forwardsWhileItRuns() {
    QCOMPARE(m_router->start(), QString());
    FakeService home(QHostAddress(Lan), 80);
    home.setReplies({FakeService::reply("the home server")});
    std::unique_ptr<ProgramRun> service;
    const QStringList failed = startService(service);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    QTRY_VERIFY_WITH_TIMEOUT(service->logged(QStringLiteral("port 80 forwarded")), AnswerBound);
    QCOMPARE(m_router->mappings(), QStringList{QStringLiteral("80 %1:80").arg(Lan)});
    QVERIFY(m_router->visit(80, "GET / HTTP/1.0\r\n\r\n").endsWith("the home server"));
    const QString line = QStringLiteral("linked; local IP %1; public IP %2; port 80 forwarded").arg(Lan, PublicAddress);
    QCOMPARE(status(), line);
    // systemd's status line tells the forwarding too.
    QTRY_COMPARE(m_systemd->status(), line);

    QVERIFY(::kill(pid_t(service->pid()), SIGTERM) == 0);
    QCOMPARE(service->finished(), 0);
    const QStringList log = service->log();
    QVERIFY2(log.indexOf(QStringLiteral("port 80 no longer forwarded")) < log.indexOf(QStringLiteral("ended")),
             qPrintable(log.join(QLatin1Char('\n'))));
    QVERIFY(log.contains(QStringLiteral("port 80 no longer forwarded")));
    QCOMPARE(m_router->mappings(), QStringList());
    QVERIFY(m_router->visit(80, "GET / HTTP/1.0\r\n\r\n").isEmpty());
}

void ServiceRouterTest::sharedAddressIsTold() {
    QCOMPARE(m_router->setPublicAddress(QStringLiteral("100.64.0.5")), QString());
    QCOMPARE(m_router->start(), QString());
    std::unique_ptr<ProgramRun> service;
    const QStringList failed = startService(service);
    QVERIFY2(failed.isEmpty(), qPrintable(failed.join(QLatin1Char('\n'))));
    const QString publicIp = QStringLiteral("no public address: ") + noPublicAddressReason();
    QTRY_VERIFY_WITH_TIMEOUT(service->logged(QStringLiteral("public IP: ") + publicIp),
                             AnswerBound + int(RouterWatcher::ConfirmWait.count()));
    QTRY_VERIFY_WITH_TIMEOUT(service->logged(QStringLiteral("port 80 not forwarded: the router has no public address")),
                             AnswerBound);
    QCOMPARE(status(), QStringLiteral("linked; local IP %1; public IP %2; port 80 not forwarded: the router has no "
                                      "public address")
                           .arg(Lan, publicIp));
    QCOMPARE(m_router->mappings(), QStringList());
    QVERIFY(::kill(pid_t(service->pid()), SIGTERM) == 0);
    QCOMPARE(service->finished(), 0);
}

QTEST_GUILESS_MAIN(ServiceRouterTest)
#include "tst_servicerouter.moc"
