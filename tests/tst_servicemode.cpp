// The program without a desktop, as a home server runs it: `zabrell --service` with no display, and the commands
// `--link`, `--unlink` and `--status`, alone and beside a running program. The real program runs in network and mount
// namespaces of the test's own, where the service's host names a scripted service on this machine's port 80 and a
// veth interface stands for the machine's network card. Needs root; says why when it cannot run, and fails instead
// when CI is set, because CI has root.
#include "service/LinkController.h"
#include "service/ServiceUrls.h"
#include "support/FakeService.h"
#include "support/NotifySocket.h"
#include "support/ProgramRun.h"
#include "support/ServiceNamespaces.h"
#include "support/StalledSecretService.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QTime>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstring>
#include <optional>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString Password = QStringLiteral("s3cret pä&ss");
const FakeReply Linked = FakeService::reply("10");
const FakeReply Unavailable = FakeService::reply("", "HTTP/1.0 503 Service Unavailable");
using Run = ProgramRun;
constexpr int StartBound = ProgramRun::StartBound;

QString linkPath(const QString& password) {
    return QStringLiteral("/cgi-bin/zabrell/post.cgi?user=joe&password=%1&server_type=http")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(password)));
}

} // namespace

class ServiceModeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void keepsTheLinkWithoutADesktop();
    void refusalLeavesItRunningUnlinked();
    void commandsAlone_data();
    void commandsAlone();
    void commandsGoToTheRunningService();
    void commandsGoToTheRunningWindow();
    void commandsFindTheServiceWithoutTheSessionsVariables_data();
    void commandsFindTheServiceWithoutTheSessionsVariables();
    void windowWithoutADisplay_data();
    void windowWithoutADisplay();
    void logTellsEachOutcome();
    void startDuringACloseRunsAfterIt_data();
    void startDuringACloseRunsAfterIt();
    void passwordSources_data();
    void passwordSources();
    void stopWhileTheStartWaits_data();
    void stopWhileTheStartWaits();
    void commandsWaitForTheStart_data();
    void commandsWaitForTheStart();
    void tellsSystemdTheLinksStatus();
    void watchdogPings();

private:
    void writeSettings(const QByteArray& setup = "UnlinkClose=1\n");
    QString passwordFile(const QString& password, QFile::Permissions permissions);
    QStringList command(const QStringList& arguments, int& status); // its printed lines
    void moveTo(const QString& address);

    QTemporaryDir m_scratch;
    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<FakeService> m_service;
    QString m_address;
};

void ServiceModeTest::initTestCase() {
    QVERIFY2(QFile::exists(qEnvironmentVariable("ZABRELL_PROGRAM")), "ZABRELL_PROGRAM names no program");
    const QString unavailable = enterServiceNamespaces(m_scratch.path());
    if (unavailable.isEmpty())
        return;
    if (qEnvironmentVariableIsSet("CI"))
        QFAIL(qPrintable(QStringLiteral("CI must run this test, but it cannot run: ") + unavailable));
    QSKIP(qPrintable(unavailable));
}

// Each test has a home of its own, a service that has seen nothing yet, and the machine online at its first address.
void ServiceModeTest::init() {
    m_address = QStringLiteral("10.9.0.2");
    for (const QString& command :
         {QStringLiteral("addr flush dev zb0"), QStringLiteral("addr add %1/24 dev zb0").arg(m_address),
          QStringLiteral("route replace default via 10.9.0.1")})
        QCOMPARE(runToEnd(QStringLiteral("ip"), command.split(QLatin1Char(' '))), QString());
    m_service.reset();
    m_service = std::make_unique<FakeService>(QHostAddress::LocalHost, 80);
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir(m_home->path()).mkpath(QStringLiteral("config/Zabrell")));
    QVERIFY(QDir(m_home->path()).mkdir(QStringLiteral("runtime")));
    QFile::setPermissions(m_home->filePath(QStringLiteral("runtime")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void ServiceModeTest::writeSettings(const QByteArray& setup) {
    QFile file(m_home->filePath(QStringLiteral("config/Zabrell/Zabrell.ini")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[Login]\nUsername=joe\n[Setup]\n" + setup);
}

QString ServiceModeTest::passwordFile(const QString& password, QFile::Permissions permissions) {
    const QString path = m_home->filePath(QStringLiteral("password"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(password.toUtf8() + '\n') < 0)
        qFatal("cannot write the password file");
    file.setPermissions(permissions);
    return path;
}

QStringList ServiceModeTest::command(const QStringList& arguments, int& status) {
    Run run(*m_home, arguments);
    status = run.finished();
    const QString printed = QString::fromLocal8Bit(run.process().readAllStandardOutput());
    return printed.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void ServiceModeTest::moveTo(const QString& address) {
    for (const QString& change : {QStringLiteral("addr add %1/24 dev zb0").arg(address),
                                  QStringLiteral("addr del %1/24 dev zb0").arg(m_address),
                                  QStringLiteral("route replace default via 10.9.0.1")})
        QCOMPARE(runToEnd(QStringLiteral("ip"), change.split(QLatin1Char(' '))), QString());
    m_address = address;
}

// Linked at start with the exact request, linked again at a new address, kept through the service's bad minute,
// unlinked at SIGTERM; a line of the log for each, without the password in any form; and no library it does not use.
void ServiceModeTest::keepsTheLinkWithoutADesktop() {
    writeSettings();
    m_service->setReplies({Linked, Linked, Unavailable, Linked});
    Run service(*m_home, {QStringLiteral("--service"), QStringLiteral("--password-file"),
                          passwordFile(Password, QFile::ReadOwner | QFile::WriteOwner)});
    QTRY_VERIFY_WITH_TIMEOUT(service.logged(QStringLiteral("linked")), StartBound);
    QCOMPARE(m_service->requests(), QList<QByteArray>{FakeService::request(linkPath(Password).toUtf8())});
    QVERIFY(service.logged(QStringLiteral("local IP: 10.9.0.2")));
    QFile maps(QStringLiteral("/proc/%1/maps").arg(service.pid()));
    QVERIFY(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    // No graphical library, and none of the credential store's, which a session without a keyring never needs.
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "libqt6keychain", "libQt6DBus", "zabrell-keychain"})
        QVERIFY2(!mapped.contains(library), library);

    moveTo(QStringLiteral("10.9.0.3"));
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requests().size(), 2, StartBound);
    QTRY_VERIFY(service.logged(QStringLiteral("local IP: 10.9.0.3")));
    moveTo(QStringLiteral("10.9.0.4"));
    QTRY_VERIFY_WITH_TIMEOUT(service.loggedStart(QStringLiteral("link failed: Service Unavailable; trying again in ")),
                             StartBound);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requests().size(), 4, StartBound);
    QTRY_COMPARE(service.log().filter(QStringLiteral("linked")).size(), 3);

    ::kill(static_cast<pid_t>(service.pid()), SIGTERM);
    QCOMPARE(service.finished(), 0);
    QCOMPARE(m_service->requestLines().size(), 5);
    QVERIFY(m_service->requestLines().last().startsWith("GET /cgi-bin/zabrell/unpost.cgi?user=joe&password="));
    QVERIFY(service.logged(QStringLiteral("ended")));
    const QString log = service.log().join(QLatin1Char('\n'));
    for (const QString& form : {Password, QString::fromLatin1(QUrl::toPercentEncoding(Password))})
        QVERIFY2(!log.contains(form), qPrintable(log));
    QVERIFY(!QFile::exists(m_home->filePath(QStringLiteral("config/Zabrell/Zabrell.ini.new"))));
}

// A refusal is logged and the service runs on, unlinked: a new address sends nothing, SIGTERM unlinks nothing.
void ServiceModeTest::refusalLeavesItRunningUnlinked() {
    writeSettings();
    const QByteArray before = QByteArray("[Login]\nUsername=joe\n[Setup]\nUnlinkClose=1\n");
    m_service->setReplies({FakeService::reply("21")});
    Run service(*m_home, {QStringLiteral("--service"), QStringLiteral("--password-file"),
                          passwordFile(Password, QFile::ReadOwner | QFile::WriteOwner)});
    QTRY_VERIFY_WITH_TIMEOUT(service.logged(QStringLiteral("link refused: The password you entered is incorrect.")),
                             StartBound);
    moveTo(QStringLiteral("10.9.0.5"));
    QTRY_VERIFY(service.logged(QStringLiteral("local IP: 10.9.0.5")));
    ::kill(static_cast<pid_t>(service.pid()), SIGTERM);
    QCOMPARE(service.finished(), 0);
    QCOMPARE(m_service->requests().size(), 1);
    // Nothing is saved: the service changed no setting.
    QFile settings(m_home->filePath(QStringLiteral("config/Zabrell/Zabrell.ini")));
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QCOMPARE(settings.readAll(), before);
}

// No program runs: the command sends its request itself, prints one line and ends with a status a script can test.
void ServiceModeTest::commandsAlone_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QList<FakeReply>>("replies"); // none: the service is down
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("printed"); // a pattern
    QTest::newRow("link") << QStringList{QStringLiteral("--link")} << QList<FakeReply>{Linked} << 0 << "^linked$";
    QTest::newRow("link refused") << QStringList{QStringLiteral("--link")} << QList<FakeReply>{FakeService::reply("21")}
                                  << 1 << "^refused: The password you entered is incorrect\\.$";
    QTest::newRow("link without the service") << QStringList{QStringLiteral("--link")} << QList<FakeReply>{} << 2
                                              << "^failed: Connection refused \\(Error #10061\\)$";
    QTest::newRow("unlink") << QStringList{QStringLiteral("--unlink")} << QList<FakeReply>{Linked} << 0 << "^unlinked$";
    QTest::newRow("status") << QStringList{QStringLiteral("--status")} << QList<FakeReply>{Linked} << 0
                            << "^not running; local IP 10\\.9\\.0\\.\\d+; public IP ";
    QTest::newRow("usage error") << QStringList{QStringLiteral("--lnk")} << QList<FakeReply>{Linked} << 64 << "^$";
}

void ServiceModeTest::commandsAlone() {
    QFETCH(QStringList, arguments);
    QFETCH(QList<FakeReply>, replies);
    QFETCH(int, status);
    QFETCH(QString, printed);
    writeSettings();
    if (replies.isEmpty())
        m_service.reset();
    else
        m_service->setReplies(replies);
    if (arguments != QStringList{QStringLiteral("--status")} && status != 64)
        arguments << QStringLiteral("--password-file") << passwordFile(Password, QFile::ReadOwner);
    int exitStatus = -1;
    const QStringList lines = command(arguments, exitStatus);
    QCOMPARE(exitStatus, status);
    QVERIFY2(lines.size() <= 1, qPrintable(lines.join(QLatin1Char('\n'))));
    QVERIFY2(QRegularExpression(printed).match(lines.value(0)).hasMatch(), qPrintable(lines.value(0)));
    if (m_service && status != 64 && !arguments.contains(QStringLiteral("--status")))
        QCOMPARE(m_service->requests().size(), 1);
}

// Beside a running service, the commands ask it: it sends the requests and logs them, and the two agree.
void ServiceModeTest::commandsGoToTheRunningService() {
    writeSettings();
    Run service(*m_home, {QStringLiteral("--service"), QStringLiteral("--password-file"),
                          passwordFile(Password, QFile::ReadOwner | QFile::WriteOwner)});
    QTRY_VERIFY_WITH_TIMEOUT(service.logged(QStringLiteral("linked")), StartBound);
    int status = -1;
    QCOMPARE(command({QStringLiteral("--status")}, status).value(0).section(QLatin1Char(';'), 0, 1),
             QStringLiteral("linked; local IP ") + m_address);
    QCOMPARE(status, 0);
    QCOMPARE(command({QStringLiteral("--unlink")}, status), QStringList{QStringLiteral("unlinked")});
    QCOMPARE(status, 0);
    QVERIFY(service.logged(QStringLiteral("unlinked")));
    QCOMPARE(command({QStringLiteral("--unlink")}, status), QStringList{QStringLiteral("not linked")});
    m_service->setReplies({Linked, Linked, FakeService::reply("20")});
    QCOMPARE(command({QStringLiteral("--link")}, status),
             QStringList{QStringLiteral("refused: The username you entered could not be found.")});
    QCOMPARE(status, 1);
    QCOMPARE(m_service->requests().size(), 3);
    QVERIFY(service.logged(QStringLiteral("link refused: The username you entered could not be found.")));
    ::kill(static_cast<pid_t>(service.pid()), SIGTERM);
    QCOMPARE(service.finished(), 0);
}

// Beside the window, the commands ask it as they ask a service.
void ServiceModeTest::commandsGoToTheRunningWindow() {
    writeSettings();
    QProcessEnvironment offscreen;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    Run window(*m_home, {}, offscreen);
    int status = -1;
    // Once the window runs, a status comes from it.
    QTRY_VERIFY_WITH_TIMEOUT(
        command({QStringLiteral("--status")}, status).value(0).startsWith(QLatin1String("unlinked;")), StartBound);
    QCOMPARE(command({QStringLiteral("--link")}, status), QStringList{QStringLiteral("linked")});
    QCOMPARE(status, 0);
    QCOMPARE(m_service->requests().size(), 1);
    QCOMPARE(command({QStringLiteral("--status")}, status).value(0).section(QLatin1Char(';'), 0, 0),
             QStringLiteral("linked"));
    ::kill(static_cast<pid_t>(window.pid()), SIGTERM);
    QCOMPARE(window.finished(), 0);
}

// From cron, su or sudo, where XDG_RUNTIME_DIR is not set, a command finds the user's service in the runtime folder
// the user's session has, and root's finds the system service in the service's own: the service answers, and no
// request goes out behind its back. Nothing is said of the variable that is not set.
void ServiceModeTest::commandsFindTheServiceWithoutTheSessionsVariables_data() {
    QTest::addColumn<QString>("serviceFolder");
    QTest::newRow("the user's service") << QStringLiteral("/run/user/%1").arg(::geteuid());
    QTest::newRow("the system service, asked by root") << QStringLiteral("/run/zabrell");
}

void ServiceModeTest::commandsFindTheServiceWithoutTheSessionsVariables() {
    QFETCH(QString, serviceFolder);
    // A /run of the test's own, in the mount namespace that it and the programs it starts share.
    QVERIFY2(::mount("tmpfs", "/run", "tmpfs", 0, "mode=755") == 0, strerror(errno));
    const auto unmount = qScopeGuard([] { ::umount2("/run", MNT_DETACH); });
    QVERIFY(QDir().mkpath(serviceFolder));
    QVERIFY(QFile::setPermissions(serviceFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    writeSettings();
    const QString password = passwordFile(Password, QFile::ReadOwner | QFile::WriteOwner);
    QProcessEnvironment inFolder;
    inFolder.insert(QStringLiteral("XDG_RUNTIME_DIR"), serviceFolder);
    Run service(*m_home, {QStringLiteral("--service"), QStringLiteral("--password-file"), password}, inFolder);
    QTRY_VERIFY_WITH_TIMEOUT(service.logged(QStringLiteral("linked")), StartBound);

    QProcessEnvironment withoutSession;
    withoutSession.insert(QStringLiteral("XDG_RUNTIME_DIR"), QString());
    Run status(*m_home, {QStringLiteral("--status")}, withoutSession);
    QCOMPARE(status.finished(), 0);
    QVERIFY(status.process().readAllStandardOutput().startsWith("linked; local IP "));
    QCOMPARE(status.log(), QStringList());
    Run unlink(*m_home, {QStringLiteral("--unlink"), QStringLiteral("--password-file"), password}, withoutSession);
    QCOMPARE(unlink.finished(), 0);
    QTRY_VERIFY(service.logged(QStringLiteral("unlinked")));
    QCOMPARE(m_service->requests().size(), 2);
    ::kill(static_cast<pid_t>(service.pid()), SIGTERM);
    QCOMPARE(service.finished(), 0);
}

// The window asked for where there is no display: one line that says so and what works without one, and a status of
// its own, not Qt's abort.
void ServiceModeTest::windowWithoutADisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("no option") << QStringList();
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")};
    QTest::newRow("a style") << QStringList{QStringLiteral("-style"), QStringLiteral("fusion")};
}

void ServiceModeTest::windowWithoutADisplay() {
    QFETCH(QStringList, arguments);
    Run program(*m_home, arguments);
    QCOMPARE(program.finished(), 69);
    const QStringList lines = program.log();
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QLatin1String("zabrell: no display")) &&
                 lines.first().contains(QLatin1String("zabrell --service")),
             qPrintable(lines.first()));
    QVERIFY(program.process().readAllStandardOutput().isEmpty());
}

// A start that meets a running Zabrell while it closes (its unlink at close waits for a silent service) does not hand
// over to it: it waits for it to end, and then runs in its place.
void ServiceModeTest::startDuringACloseRunsAfterIt_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("the window") << QStringList();
    QTest::newRow("the service") << QStringList{QStringLiteral("--service")};
}

void ServiceModeTest::startDuringACloseRunsAfterIt() {
    QFETCH(QStringList, arguments);
    writeSettings("ConnectStartup=1\nUnlinkClose=1\n");
    arguments << QStringLiteral("--password-file") << passwordFile(Password, QFile::ReadOwner | QFile::WriteOwner);
    if (!arguments.contains(QStringLiteral("--service")))
        arguments = {}; // the window reads the password from the desktop's store
    QProcessEnvironment offscreen;
    offscreen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    m_service->setReplies({Linked, FakeReply{{}, {}, false}, Linked});
    Run first(*m_home, arguments, offscreen);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requests().size(), 1, StartBound);
    ::kill(static_cast<pid_t>(first.pid()), SIGTERM);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requests().size(), 2, StartBound); // the unlink at close waits

    Run second(*m_home, arguments, offscreen);
    const int closeBound = static_cast<int>(LinkController::CloseBound.count()) + StartBound;
    QTRY_VERIFY_WITH_TIMEOUT(first.process().state() == QProcess::NotRunning, closeBound);
    QTRY_COMPARE_WITH_TIMEOUT(m_service->requests().size(), 3, StartBound); // the second links at its start
    QCOMPARE(second.process().state(), QProcess::Running);
    ::kill(static_cast<pid_t>(second.pid()), SIGTERM);
    QCOMPARE(second.finished(closeBound), 0);
}

// Without a desktop the password comes from a systemd credential, or from a file only its owner may read; never from
// one that others may read.
void ServiceModeTest::passwordSources_data() {
    QTest::addColumn<QString>("source"); // "file" or "credential"
    QTest::addColumn<int>("permissions");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("starts");
    const int ownerOnly = int(QFile::ReadOwner | QFile::WriteOwner);
    QTest::newRow("file, owner only") << "file" << ownerOnly << Password << true;
    QTest::newRow("file readable by others")
        << "file" << int(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther) << Password << false;
    // An empty password is a missing one.
    QTest::newRow("file, empty") << "file" << ownerOnly << QString() << false;
    QTest::newRow("systemd credential") << "credential" << int(QFile::ReadOwner) << Password << true;
    QTest::newRow("systemd credential, empty") << "credential" << int(QFile::ReadOwner) << QString() << false;
}

void ServiceModeTest::passwordSources() {
    QFETCH(QString, source);
    QFETCH(int, permissions);
    QFETCH(QString, password);
    QFETCH(bool, starts);
    writeSettings();
    const QString file = passwordFile(password, QFile::Permissions(permissions));
    QStringList arguments{QStringLiteral("--service")};
    QProcessEnvironment environment;
    NotifySocket systemd(m_home->filePath(QStringLiteral("notify")));
    QVERIFY(systemd.isBound());
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), systemd.name());
    if (source == QStringLiteral("file"))
        arguments << QStringLiteral("--password-file") << file;
    else
        environment.insert(QStringLiteral("CREDENTIALS_DIRECTORY"), m_home->path());
    Run service(*m_home, arguments, environment);
    if (!starts) {
        QCOMPARE(service.finished(), 78);
        QVERIFY2(service.loggedStart(QStringLiteral("cannot start: ")),
                 qPrintable(service.log().join(QLatin1Char('\n'))));
        QVERIFY(service.log().join(QLatin1Char('\n')).contains(file));
        QVERIFY(m_service->requests().isEmpty());
        // systemd sees a start that failed, with the reason as the status line.
        QVERIFY(systemd.values(QStringLiteral("READY")).isEmpty());
        QVERIFY2(systemd.status().startsWith(QStringLiteral("cannot start: ")), qPrintable(systemd.status()));
        return;
    }
    QTRY_VERIFY_WITH_TIMEOUT(service.logged(QStringLiteral("linked")), StartBound);
    QVERIFY(systemd.received(QStringLiteral("READY"), QStringLiteral("1")));
    QCOMPARE(m_service->requestLines().first(), "GET " + linkPath(password).toUtf8() + " HTTP/1.0");
    ::kill(static_cast<pid_t>(service.pid()), SIGTERM);
    QCOMPARE(service.finished(), 0);
}

// Each request the service makes has its outcome in the log: a script's unlink that fails, and the unlink at the stop
// that the service refuses.
void ServiceModeTest::logTellsEachOutcome() {
    writeSettings("UnlinkClose=1\n");
    m_service->setReplies({Linked, Unavailable, FakeService::reply("21")});
    Run service(*m_home, {QStringLiteral("--service"), QStringLiteral("--password-file"),
                          passwordFile(Password, QFile::ReadOwner | QFile::WriteOwner)});
    QTRY_VERIFY_WITH_TIMEOUT(service.logged(QStringLiteral("linked")), StartBound);
    int status = -1;
    QCOMPARE(command({QStringLiteral("--unlink")}, status), QStringList{QStringLiteral("failed: Service Unavailable")});
    QCOMPARE(status, 2);
    QTRY_VERIFY(service.logged(QStringLiteral("unlink failed: Service Unavailable")));
    ::kill(static_cast<pid_t>(service.pid()), SIGTERM);
    QCOMPARE(service.finished(), 0);
    QCOMPARE(m_service->requests().size(), 3);
    QVERIFY2(service.logged(QStringLiteral("unlink refused at the end: The password you entered is incorrect.")),
             qPrintable(service.log().join(QLatin1Char('\n'))));
}

// A stop that comes while the start waits, for a session bus that does not answer or for a keyring that keeps it
// waiting, ends the service as a stop later does: at once, with status 0 and its last line, and nothing sent.
void ServiceModeTest::stopWhileTheStartWaits_data() {
    QTest::addColumn<QString>("waitsFor"); // "session bus" or "keyring"
    QTest::addColumn<int>("bound");        // ms from the stop to the end
    // The check for a Secret Service gives a bus that never answers 5 s; the stop is taken once it has given up.
    QTest::newRow("for the session bus") << "session bus" << 8'000;
    // The keyring may keep the start waiting 10 s before the password file is read.
    QTest::newRow("for the keyring") << "keyring" << 5'000;
}

void ServiceModeTest::stopWhileTheStartWaits() {
    QFETCH(QString, waitsFor);
    QFETCH(int, bound);
    writeSettings();
    QLocalServer heldBus; // takes connections and never answers them
    std::optional<StalledSecretService> keyring;
    QProcessEnvironment environment;
    if (waitsFor == u"keyring") {
        keyring.emplace();
        QVERIFY2(!keyring->address().isEmpty(), "the stalled Secret Service did not start");
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring->address());
    } else {
        QVERIFY(heldBus.listen(m_home->filePath(QStringLiteral("held-bus"))));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + heldBus.fullServerName());
    }
    Run service(*m_home,
                {QStringLiteral("--service"), QStringLiteral("--password-file"),
                 passwordFile(Password, QFile::ReadOwner | QFile::WriteOwner)},
                environment);
    if (keyring)
        QTRY_VERIFY_WITH_TIMEOUT(keyring->calls() > 0, StartBound);
    else
        QTRY_VERIFY_WITH_TIMEOUT(heldBus.hasPendingConnections(), StartBound);

    ::kill(static_cast<pid_t>(service.pid()), SIGTERM);

    const int status = service.finished(bound);
    const QStringList log = service.log();
    QVERIFY2(status == 0, qPrintable(QStringLiteral("status %1, log:\n").arg(status) + log.join(QLatin1Char('\n'))));
    QCOMPARE(log.last(), QStringLiteral("ended"));
    QVERIFY2(!service.loggedStart(QStringLiteral("started for the user")), qPrintable(log.join(QLatin1Char('\n'))));
    QCOMPARE(m_service->requests(), QList<QByteArray>());
}

// A command that comes while the service waits for the keyring at its start waits for the start, and is then carried
// out with the account's login; when the service cannot start, the command is told so.
void ServiceModeTest::commandsWaitForTheStart_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("passwordFile"); // the service has one to fall back on
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("printed");  // a pattern
    QTest::addColumn<QStringList>("sent"); // the service's requests, "post" or "unpost", in order
    const QString link = QStringLiteral("post"), unlink = QStringLiteral("unpost");
    QTest::newRow("link") << "--link" << true << 0 << "^linked$" << QStringList{link};
    QTest::newRow("unlink") << "--unlink" << true << 0 << "^unlinked$" << QStringList{link, unlink};
    QTest::newRow("status") << "--status" << true << 0 << "^linked; local IP 10\\.9\\.0\\.2; public IP "
                            << QStringList{link};
    QTest::newRow("link, and no password")
        << "--link" << false << 2 << "^failed: the Zabrell service cannot start: Zabrell has no password"
        << QStringList{};
}

void ServiceModeTest::commandsWaitForTheStart() {
    QFETCH(QString, command);
    QFETCH(bool, passwordFile);
    QFETCH(int, status);
    QFETCH(QString, printed);
    QFETCH(QStringList, sent);
    writeSettings();
    StalledSecretService keyring;
    QVERIFY2(!keyring.address().isEmpty(), "the stalled Secret Service did not start");
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), keyring.address());
    QStringList arguments{QStringLiteral("--service")};
    if (passwordFile)
        arguments << QStringLiteral("--password-file")
                  << this->passwordFile(Password, QFile::ReadOwner | QFile::WriteOwner);
    Run service(*m_home, arguments, environment);
    QTRY_VERIFY_WITH_TIMEOUT(keyring.calls() > 0, StartBound);

    Run asked(*m_home, {command});
    QCOMPARE(asked.finished(), status);

    const QString line = QString::fromLocal8Bit(asked.process().readAllStandardOutput()).trimmed();
    QVERIFY2(QRegularExpression(printed).match(line).hasMatch(), qPrintable(line));
    QStringList requests;
    for (const QByteArray& request : m_service->requestLines()) {
        QVERIFY2(request.contains("?user=joe&password="), request.constData());
        requests << QString::fromLatin1(request.mid(request.indexOf("/cgi-bin/zabrell/") + 17).split('.').first());
    }
    QCOMPARE(requests, sent);
    if (!passwordFile) {
        QCOMPARE(service.finished(), 78);
        return;
    }
    QVERIFY(service.loggedStart(QStringLiteral("started for the user joe")));
    ::kill(static_cast<pid_t>(service.pid()), SIGTERM);
    QCOMPARE(service.finished(), 0);
}

// Under systemd (Type=notify) the service says that it is ready once it has its login, and keeps its status line
// current: linked and from which address, a link that failed with why and when it is tried again, an unlink and a
// refusal by the service, and the stop. Every notice comes from the service's own process, as systemd accepts them
// only from there (NotifyAccess=main), and no watchdog is pinged where the unit asks for none.
void ServiceModeTest::tellsSystemdTheLinksStatus() {
    writeSettings();
    NotifySocket systemd(m_home->filePath(QStringLiteral("notify")));
    QVERIFY(systemd.isBound());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), systemd.name());
    // The link at start, the re-link at a new address that the service cannot take, its next try, a script's unlink,
    // and a script's link that the service refuses.
    m_service->setReplies({Linked, Unavailable, Linked, Linked, FakeService::reply("20")});
    Run service(*m_home,
                {QStringLiteral("--service"), QStringLiteral("--password-file"),
                 passwordFile(Password, QFile::ReadOwner | QFile::WriteOwner)},
                environment);
    const auto linkedAt = [](const QString& address) {
        return QStringLiteral("linked; local IP %1; public IP ").arg(address);
    };
    QTRY_VERIFY_WITH_TIMEOUT(systemd.status().startsWith(linkedAt(m_address)), StartBound);
    QCOMPARE(systemd.values(QStringLiteral("READY")), QStringList{QStringLiteral("1")});
    QCOMPARE(systemd.notices().first().fields.value(QStringLiteral("STATUS")),
             QStringLiteral("starting: reading the settings and the password"));

    const QTime beforeTheMove = QTime::currentTime();
    moveTo(QStringLiteral("10.9.0.3"));
    const QRegularExpression kept(QStringLiteral("^link failed: Service Unavailable; trying again at "
                                                 "(\\d\\d:\\d\\d:\\d\\d); local IP 10\\.9\\.0\\.3; public IP "));
    // The kept link's line may stand only until a notice of the network brings its try forward.
    QString keptLine;
    const auto findKept = [&] {
        const QStringList lines = systemd.values(QStringLiteral("STATUS"));
        const auto found = std::find_if(lines.cbegin(), lines.cend(),
                                        [&](const QString& line) { return kept.match(line).hasMatch(); });
        keptLine = found == lines.cend() ? QString() : *found;
        return !keptLine.isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(findKept(), StartBound);
    // The next try is about a second after the failure, which came after the move and before now.
    const QTime nextTry = QTime::fromString(kept.match(keptLine).captured(1), Qt::ISODate);
    const auto secondsFrom = [](const QTime& from, const QTime& to) {
        const int seconds = from.secsTo(to);
        return seconds < -12 * 3600 ? seconds + 24 * 3600 : seconds; // across midnight
    };
    QVERIFY2(secondsFrom(beforeTheMove, nextTry) >= 0 && secondsFrom(QTime::currentTime(), nextTry) <= 2,
             qPrintable(keptLine));
    QTRY_VERIFY_WITH_TIMEOUT(systemd.status().startsWith(linkedAt(m_address)), StartBound);

    int status = -1;
    QCOMPARE(command({QStringLiteral("--unlink")}, status), QStringList{QStringLiteral("unlinked")});
    QTRY_VERIFY(systemd.status().startsWith(QStringLiteral("unlinked; local IP 10.9.0.3; public IP ")));
    QCOMPARE(command({QStringLiteral("--link")}, status).value(0).left(9), QStringLiteral("refused: "));
    QTRY_VERIFY2(systemd.status().startsWith(QStringLiteral(
                     "link refused: The username you entered could not be found; not trying again until the next "
                     "command or start; local IP 10.9.0.3; public IP ")),
                 qPrintable(systemd.status()));

    const qint64 pid = service.pid();
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    QCOMPARE(service.finished(), 0);
    QVERIFY(systemd.received(QStringLiteral("STOPPING"), QStringLiteral("1")));
    QCOMPARE(systemd.status(), QStringLiteral("stopping"));
    QCOMPARE(systemd.values(QStringLiteral("READY")).size(), 1);
    QVERIFY(systemd.values(QStringLiteral("WATCHDOG")).isEmpty());
    for (const NotifySocket::Notice& notice : systemd.notices())
        QCOMPARE(notice.pid, pid);
}

// With a watchdog asked for (WatchdogSec=), the service pings it from its event loop, again and again, from its own
// process; here at a socket in the abstract namespace, which a service manager may name as well as a path.
void ServiceModeTest::watchdogPings() {
    writeSettings();
    NotifySocket systemd(QStringLiteral("@zabrell-test-notify-%1").arg(QCoreApplication::applicationPid()));
    QVERIFY(systemd.isBound());
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("NOTIFY_SOCKET"), systemd.name());
    environment.insert(QStringLiteral("WATCHDOG_USEC"), QStringLiteral("400000"));
    Run service(*m_home,
                {QStringLiteral("--service"), QStringLiteral("--password-file"),
                 passwordFile(Password, QFile::ReadOwner | QFile::WriteOwner)},
                environment);
    QTRY_VERIFY_WITH_TIMEOUT(systemd.received(QStringLiteral("READY"), QStringLiteral("1")), StartBound);
    QTRY_VERIFY_WITH_TIMEOUT(systemd.values(QStringLiteral("WATCHDOG")).size() >= 5, StartBound);
    const QStringList pings = systemd.values(QStringLiteral("WATCHDOG"));
    QCOMPARE(QSet<QString>(pings.cbegin(), pings.cend()), QSet<QString>{QStringLiteral("1")});
    for (const NotifySocket::Notice& notice : systemd.notices())
        QCOMPARE(notice.pid, service.pid());
    ::kill(static_cast<pid_t>(service.pid()), SIGTERM);
    QCOMPARE(service.finished(), 0);
}

QTEST_GUILESS_MAIN(ServiceModeTest)
#include "tst_servicemode.moc"
