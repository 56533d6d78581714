// The password without a desktop: the password file's checks and first line, the order of the sources, and the
// Secret Service found (or not) on session buses of the test's own, on the throw-away keyring, and with no bus at all.
#include "storage/PasswordFile.h"
#include "storage/PasswordSources.h"
#include "storage/SecretServicePresence.h"
#include "support/InMemoryCredentialStore.h"
#include "support/ThrowAwayKeyring.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace std::chrono_literals;

Q_DECLARE_METATYPE(PasswordFile::Check)

namespace {

// The password every file of the tests holds on its first line: no reason may ever show it.
const QByteArray Secret = "s3cret in the file";
const QString SecretText = QString::fromUtf8(Secret);

// A user other than root that every Debian system has.
constexpr uid_t Nobody = 65534;

// Writes `contents` to a new file at `path` with exactly `mode`; false when it could not.
bool writeFile(const QString& path, const QByteArray& contents, mode_t mode = 0600) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(contents) != contents.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// Whether this process may give files away; without root the case is skipped, and under CI it fails, as CI has root.
bool mayChangeOwners() {
    if (::geteuid() == 0)
        return true;
    const QString why = QStringLiteral("needs root to give a file to another user (uid %1)").arg(::geteuid());
    if (qEnvironmentVariableIsSet("CI"))
        QTest::qFail(qPrintable(QStringLiteral("CI must run this case, but it cannot: ") + why), __FILE__, __LINE__);
    else
        QTest::qSkip(qPrintable(why), __FILE__, __LINE__);
    return false;
}

// Environment variables set or removed for one case, and put back as they were when it ends.
class ScopedEnvironment {
public:
    ScopedEnvironment() = default;
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
    ~ScopedEnvironment() {
        for (auto saved = m_saved.rbegin(); saved != m_saved.rend(); ++saved) {
            if (saved->second)
                qputenv(saved->first, *saved->second);
            else
                qunsetenv(saved->first);
        }
    }
    void set(const char* name, const QString& value) {
        save(name);
        qputenv(name, QFile::encodeName(value));
    }
    void unset(const char* name) {
        save(name);
        qunsetenv(name);
    }

private:
    void save(const char* name) {
        m_saved.emplace_back(name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt);
    }
    std::vector<std::pair<const char*, std::optional<QByteArray>>> m_saved;
};

// The environment of a process without a session bus: the address names a socket that is not there, and the runtime
// folder has no "bus" in it.
void leaveNoSessionBus(ScopedEnvironment& environment, const QTemporaryDir& scratch) {
    environment.set("DBUS_SESSION_BUS_ADDRESS",
                    QStringLiteral("unix:path=") + scratch.filePath(QStringLiteral("no-bus")));
    environment.set("XDG_RUNTIME_DIR", scratch.path());
}

// A dbus-daemon of the test's own, which knows no services but the Secret Service when it is told to: the bus would
// start it, on the first call to its name, with the command `activation`.
class PrivateBus {
public:
    PrivateBus(const QString& listenAddress, const QString& activation = {}) {
        const QString services = m_folder.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
        if (!activation.isEmpty())
            writeFile(services + QStringLiteral("/org.freedesktop.secrets.service"),
                      "[D-BUS Service]\nName=org.freedesktop.secrets\nExec=" + activation.toUtf8() + "\n");
        const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
        writeFile(config, QStringLiteral(
                              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
                              "1.0//EN\" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>%1</listen><servicedir>%2</servicedir>"
                              "<policy context=\"default\"><allow send_destination=\"*\"/><allow eavesdrop=\"true\"/>"
                              "<allow own=\"*\"/></policy></busconfig>\n")
                              .arg(listenAddress.toHtmlEscaped(), services.toHtmlEscaped())
                              .toUtf8());
        m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                                       QStringLiteral("--config-file=") + config});
    }
    ~PrivateBus() {
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    // The address it listens at, once it does; empty when it has not started within 10 s.
    QString address() {
        if (m_address.isEmpty() && QTest::qWaitFor([this] { return m_daemon.canReadLine(); }, 10'000))
            m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        return m_address;
    }

private:
    QTemporaryDir m_folder;
    QProcess m_daemon;
    QString m_address;
};

// Owns the Secret Service's name on a bus while it lives, as a keyring daemon would.
class SecretServiceStandIn {
public:
    explicit SecretServiceStandIn(const QString& address) {
        QDBusConnection bus = QDBusConnection::connectToBus(address, Connection);
        m_owns = bus.isConnected() && bus.registerService(QStringLiteral("org.freedesktop.secrets"));
    }
    ~SecretServiceStandIn() { QDBusConnection::disconnectFromBus(Connection); }
    bool owns() const { return m_owns; }

private:
    static inline const QString Connection = QStringLiteral("secret-service-stand-in");
    bool m_owns = false;
};

// Checks that a read failed with a reason that holds every one of `parts` and not the password.
void verifyFailure(const PasswordRead& read, const QStringList& parts) {
    QVERIFY2(read.outcome == PasswordRead::Outcome::Failure, "not a failure");
    for (const QString& part : parts)
        QVERIFY2(read.reason.contains(part), qPrintable(read.reason));
    QVERIFY2(!read.reason.contains(SecretText), "the reason shows the password");
}

// Runs secret-tool, the desktop's own client of the Secret Service, on the program's entry, with `input` on its
// standard input; whether it succeeded.
bool secretTool(const QStringList& command, const QByteArray& input = {}) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"),
               command + QStringList{QStringLiteral("server"), QStringLiteral("Zabrell"), QStringLiteral("user"),
                                     QStringLiteral("password")});
    tool.write(input);
    tool.closeWriteChannel();
    return tool.waitForFinished(10'000) && tool.exitStatus() == QProcess::NormalExit && tool.exitCode() == 0;
}

} // namespace

class PasswordSourcesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fileChecks_data();
    void fileChecks();
    void firstLine_data();
    void firstLine();
    void fileIsNeverWritten();
    void order_data();
    void order();
    void withoutSessionBus_data();
    void withoutSessionBus();
    void secretServiceFirst();
    void keyringNotStarted();
    void secretServicePresence_data();
    void secretServicePresence();
};

void PasswordSourcesTest::fileChecks_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("otherOwner");
    QTest::addColumn<PasswordFile::Check>("check");
    QTest::addColumn<QString>("refusal"); // a part of the reason, %1 standing for the path; empty when accepted

    const auto own = PasswordFile::Check::OwnerOnly;
    const auto systemd = PasswordFile::Check::SystemdCredential;
    const QString tooOpen = QStringLiteral("Permissions %1 for the password file '%2' are too open");
    QTest::newRow("0600") << "file" << 0600 << false << own << QString();
    QTest::newRow("0400") << "file" << 0400 << false << own << QString();
    for (const int mode : {0640, 0644, 0604, 0660, 0601})
        QTest::addRow("0%o", mode) << "file" << mode << false << own
                                   << tooOpen.arg(QStringLiteral("0%1").arg(mode, 0, 8), QStringLiteral("%1"));
    QTest::newRow("another user's") << "file" << 0600 << true << own
                                    << QStringLiteral("'%1' belongs to nobody (uid 65534), not to");
    QTest::newRow("folder") << "folder" << 0700 << false << own << QStringLiteral("'%1' is a folder");
    QTest::newRow("missing") << "missing" << 0 << false << own << QStringLiteral("'%1' does not exist");
    QTest::newRow("FIFO, which must not hang")
        << "fifo" << 0600 << false << own << QStringLiteral("'%1' is not a regular file");
    QTest::newRow("link to a good file") << "link" << 0600 << false << own << QString();
    QTest::newRow("link to an open file") << "link" << 0644 << false << own << tooOpen.arg(u"0644", u"%1");
    QTest::newRow("link to another user's")
        << "link" << 0600 << true << own << QStringLiteral("'%1' belongs to nobody");
    // systemd may leave a credential to root and let the service's user read it: only its kind is checked.
    QTest::newRow("credential 0644") << "file" << 0644 << false << systemd << QString();
    QTest::newRow("credential of another user") << "file" << 0440 << true << systemd << QString();
    QTest::newRow("credential folder") << "folder" << 0700 << false << systemd << QStringLiteral("'%1' is a folder");
    QTest::newRow("credential FIFO") << "fifo" << 0600 << false << systemd
                                     << QStringLiteral("'%1' is not a regular file");
    QTest::newRow("credential missing") << "missing" << 0 << false << systemd << QStringLiteral("'%1' does not exist");
}

// A file the user names must be theirs and theirs alone, as ssh asks of a private key; systemd's credential only a
// regular file. A link is judged by the file it leads to. Each refusal names the file and says what is wrong.
void PasswordSourcesTest::fileChecks() {
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(bool, otherOwner);
    QFETCH(PasswordFile::Check, check);
    QFETCH(QString, refusal);
    if (otherOwner && !mayChangeOwners())
        return;
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("password"));
    const QString target = kind == u"link" ? scratch.filePath(QStringLiteral("target")) : path;
    if (kind == u"folder")
        QVERIFY(QDir().mkdir(path));
    else if (kind == u"fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), mode), 0);
    else if (kind != u"missing")
        QVERIFY(writeFile(target, Secret + "\n", mode));
    if (kind == u"link")
        QVERIFY(QFile::link(target, path));
    if (otherOwner)
        QCOMPARE(::chown(QFile::encodeName(target).constData(), Nobody, Nobody), 0);

    const PasswordRead read = PasswordFile(path, check).readPassword();

    if (refusal.isEmpty())
        QCOMPARE(read, PasswordRead::entry(SecretText));
    else
        verifyFailure(read, {refusal.arg(path)});
}

void PasswordSourcesTest::firstLine_data() {
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<std::optional<QString>>("password"); // std::nullopt: refused
    QTest::addColumn<QString>("refusal");                 // a part of the reason it is refused

    const QByteArray longest(PasswordFile::MaxLineBytes, 'x');
    const QString tooLong = QStringLiteral("longer than %1 bytes").arg(PasswordFile::MaxLineBytes);
    const QString empty = QStringLiteral("is empty");
    QTest::newRow("no line ending") << QByteArray("pw") << std::optional(QStringLiteral("pw")) << QString();
    QTest::newRow("LF") << QByteArray("pw\n") << std::optional(QStringLiteral("pw")) << QString();
    QTest::newRow("CR LF") << QByteArray("pw\r\n") << std::optional(QStringLiteral("pw")) << QString();
    QTest::newRow("first line only") << QByteArray("pw\r\nsecond\nthird") << std::optional(QStringLiteral("pw"))
                                     << QString();
    QTest::newRow("blanks kept") << QByteArray(" p w \t\n") << std::optional(QStringLiteral(" p w \t")) << QString();
    QTest::newRow("UTF-8") << QByteArray("pässwört 🔑\n") << std::optional(QStringLiteral("pässwört 🔑")) << QString();
    // No account has an empty password: a file without one is a mistake to tell, not a password to send.
    QTest::newRow("empty file") << QByteArray() << std::optional<QString>() << empty;
    QTest::newRow("empty first line") << QByteArray("\nsecond") << std::optional<QString>() << empty;
    QTest::newRow("a line end alone") << QByteArray("\r\n") << std::optional<QString>() << empty;
    QTest::newRow("longest line") << longest + "\n" << std::optional(QString::fromLatin1(longest)) << QString();
    QTest::newRow("longest line, CR LF") << longest + "\r\n"
                                         << std::optional(QString::fromLatin1(longest)) << QString();
    QTest::newRow("longer line") << longest + "x\n" << std::optional<QString>() << tooLong;
    QTest::newRow("longer, no line ending") << longest + longest << std::optional<QString>() << tooLong;
}

// The password is the first line without its line ending; blanks are part of it.
void PasswordSourcesTest::firstLine() {
    QFETCH(QByteArray, contents);
    QFETCH(std::optional<QString>, password);
    QFETCH(QString, refusal);
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("password"));
    QVERIFY(writeFile(path, contents));

    const PasswordRead read = PasswordFile(path).readPassword();

    if (password)
        QCOMPARE(read, PasswordRead::entry(*password));
    else
        verifyFailure(read, {refusal, path});
}

// Writing fails with a reason that names the file, and leaves the file as it was.
void PasswordSourcesTest::fileIsNeverWritten() {
    QTemporaryDir scratch;
    const QString path = scratch.filePath(QStringLiteral("password"));
    QVERIFY(writeFile(path, Secret));
    PasswordFile file(path);

    const PasswordWrite write = file.writePassword(QStringLiteral("new"));

    QVERIFY(!write.succeeded);
    QVERIFY2(write.reason.contains(path) && write.reason.contains(QStringLiteral("never writes")),
             qPrintable(write.reason));
    QCOMPARE(file.readPassword(), PasswordRead::entry(SecretText));
}

void PasswordSourcesTest::order_data() {
    // The sources, blank-separated, each "entry:PASSWORD", "none", "fails" (ends the search) or "passable" (a
    // failure passed over).
    QTest::addColumn<QString>("sourceList");
    QTest::addColumn<int>("giver"); // the source whose password is read, or -1 for a failure
    QTest::addColumn<QStringList>("reasonParts");

    const QStringList threeWays = {QStringLiteral("Secret Service"), QStringLiteral("LoadCredential=password:"),
                                   QStringLiteral("--password-file FILE")};
    QTest::newRow("the first entry") << "entry:one entry:two" << 0 << QStringList();
    QTest::newRow("no entry passes on") << "none entry:two" << 1 << QStringList();
    // Without a desktop, an empty password is none: no account has one.
    QTest::newRow("an empty password passes on") << "entry: entry:two" << 1 << QStringList();
    QTest::newRow("an empty password alone") << "entry:" << -1 << threeWays;
    QTest::newRow("a passable failure passes on") << "passable entry:two" << 1 << QStringList();
    QTest::newRow("a failure ends the search")
        << "none fails entry:two" << -1 << QStringList{QStringLiteral("broken source 1")};
    QTest::newRow("no source") << "" << -1 << threeWays;
    QTest::newRow("no entry anywhere") << "none none" << -1 << threeWays;
    QTest::newRow("a failure passed over is told")
        << "passable none" << -1 << threeWays + QStringList{QStringLiteral("Source 0 could not be read: locked")};
}

// The first source with a password gives it; a source without one passes on, and so does a failure that may be passed
// over, while any other failure is the answer. Without a password anywhere, the answer names the three ways.
void PasswordSourcesTest::order() {
    QFETCH(QString, sourceList);
    QFETCH(int, giver);
    const QStringList sources = sourceList.split(u' ', Qt::SkipEmptyParts);
    QFETCH(QStringList, reasonParts);
    std::vector<PasswordSources::Source> list;
    for (qsizetype i = 0; i < sources.size(); ++i) {
        auto store = std::make_unique<InMemoryCredentialStore>();
        const QString& kind = sources[i];
        if (kind.startsWith(u"entry:"))
            store->writePassword(kind.mid(6));
        else if (kind == u"fails")
            store->setReadFailure(QStringLiteral("broken source %1").arg(i));
        else if (kind == u"passable")
            store->setReadFailure(QStringLiteral("locked"));
        list.push_back({QStringLiteral("source %1").arg(i), std::move(store), kind == u"passable"});
    }
    PasswordSources passwordSources(std::move(list));

    const PasswordRead read = passwordSources.readPassword();

    if (giver >= 0) {
        QCOMPARE(read, PasswordRead::entry(sources[giver].mid(6)));
        QCOMPARE(passwordSources.lastSource(), QStringLiteral("source %1").arg(giver));
    } else {
        verifyFailure(read, reasonParts);
        QCOMPARE(passwordSources.lastSource(), QString());
    }
    QVERIFY(!passwordSources.writePassword(QStringLiteral("new")).succeeded);
}

void PasswordSourcesTest::withoutSessionBus_data() {
    QTest::addColumn<QString>("credential");   // "none" (no CREDENTIALS_DIRECTORY), "absent", "file" or "folder"
    QTest::addColumn<QString>("passwordFile"); // "none", "good" or "open" (mode 0644)
    QTest::addColumn<QString>("expected");     // the password read, or a part of the failure's reason
    QTest::addColumn<QString>("source");       // the start of the source's name; empty for a failure

    const QString systemd = QStringLiteral("the systemd credential '");
    const QString file = QStringLiteral("the password file '");
    QTest::newRow("credential before the file") << "file"
                                                << "good"
                                                << "from systemd" << systemd;
    QTest::newRow("credential alone") << "file"
                                      << "none"
                                      << "from systemd" << systemd;
    QTest::newRow("credentials without the password") << "absent"
                                                      << "good"
                                                      << "from the file" << file;
    QTest::newRow("file alone") << "none"
                                << "good"
                                << "from the file" << file;
    QTest::newRow("credential that cannot be used") << "folder"
                                                    << "good"
                                                    << "is a folder" << QString();
    QTest::newRow("file that is too open") << "none"
                                           << "open"
                                           << "are too open" << QString();
    QTest::newRow("nothing") << "absent"
                             << "none"
                             << "--password-file FILE" << QString();
}

// Without a session bus the Secret Service is passed over at once, and the systemd credential comes before the
// password file; a credential or a file that is there but cannot be used is the answer.
void PasswordSourcesTest::withoutSessionBus() {
    QFETCH(QString, credential);
    QFETCH(QString, passwordFile);
    QFETCH(QString, expected);
    QFETCH(QString, source);
    QTemporaryDir scratch;
    ScopedEnvironment environment;
    leaveNoSessionBus(environment, scratch);
    const QString credentials = scratch.filePath(QStringLiteral("credentials"));
    QVERIFY(QDir().mkdir(credentials));
    if (credential == u"none")
        environment.unset("CREDENTIALS_DIRECTORY");
    else
        environment.set("CREDENTIALS_DIRECTORY", credentials);
    if (credential == u"file")
        QVERIFY(writeFile(credentials + QStringLiteral("/password"), "from systemd\n", 0440));
    if (credential == u"folder")
        QVERIFY(QDir(credentials).mkdir(QStringLiteral("password")));
    std::optional<QString> file;
    if (passwordFile != u"none") {
        file = scratch.filePath(QStringLiteral("my password"));
        QVERIFY(writeFile(*file, "from the file\n", passwordFile == u"open" ? 0644 : 0600));
    }

    QElapsedTimer clock;
    clock.start();
    const std::unique_ptr<PasswordSources> sources = passwordSourceWithoutDesktop(file);
    const PasswordRead read = sources->readPassword();

    QVERIFY2(clock.elapsed() < SecretServiceCheckBound.count(), "waited for a session bus that is not there");
    if (source.isEmpty()) {
        verifyFailure(read, {expected});
    } else {
        QCOMPARE(read, PasswordRead::entry(expected));
        QVERIFY2(sources->lastSource().startsWith(source), qPrintable(sources->lastSource()));
    }
}

// With a Secret Service in the session, its entry comes before the systemd credential and the password file; once
// it holds no entry, the credential is read. The entry is stored as a user without the program's windows would store
// it, with secret-tool; QtKeychain finds only entries of its type "plaintext".
void PasswordSourcesTest::secretServiceFirst() {
    if (!throwAwayKeyringPresent())
        return;
    QTemporaryDir scratch;
    ScopedEnvironment environment;
    environment.set("CREDENTIALS_DIRECTORY", scratch.path());
    QVERIFY(writeFile(scratch.filePath(QStringLiteral("password")), "from systemd\n"));
    const QString file = scratch.filePath(QStringLiteral("my password"));
    QVERIFY(writeFile(file, "from the file\n"));
    QVERIFY(secretTool({QStringLiteral("store"), QStringLiteral("--label=Zabrell"), QStringLiteral("type"),
                        QStringLiteral("plaintext")},
                       "from the keyring"));

    const std::unique_ptr<PasswordSources> withEntry = passwordSourceWithoutDesktop(file);
    QCOMPARE(withEntry->readPassword(), PasswordRead::entry(QStringLiteral("from the keyring")));
    QCOMPARE(withEntry->lastSource(), QStringLiteral("the desktop's credential store"));

    QVERIFY(secretTool({QStringLiteral("clear")}));
    const std::unique_ptr<PasswordSources> withoutEntry = passwordSourceWithoutDesktop(file);
    QCOMPARE(withoutEntry->readPassword(), PasswordRead::entry(QStringLiteral("from systemd")));
}

// A keyring that the session bus could start but that does not run is not started: the password comes from the next
// source, and the bus never runs the keyring's command.
void PasswordSourcesTest::keyringNotStarted() {
    QTemporaryDir scratch;
    ScopedEnvironment environment;
    environment.unset("CREDENTIALS_DIRECTORY");
    environment.set("XDG_RUNTIME_DIR", scratch.path());
    const QString started = scratch.filePath(QStringLiteral("keyring-started"));
    PrivateBus bus(QStringLiteral("unix:path=") + scratch.filePath(QStringLiteral("bus")),
                   QStringLiteral("/usr/bin/touch ") + started);
    const QString address = bus.address();
    QVERIFY2(!address.isEmpty(), "dbus-daemon did not start");
    environment.set("DBUS_SESSION_BUS_ADDRESS", address);
    const QString file = scratch.filePath(QStringLiteral("my password"));
    QVERIFY(writeFile(file, "from the file\n"));

    const std::unique_ptr<PasswordSources> sources = passwordSourceWithoutDesktop(file);
    QCOMPARE(sources->readPassword(), PasswordRead::entry(QStringLiteral("from the file")));
    QVERIFY2(sources->lastSource().startsWith(QStringLiteral("the password file")), qPrintable(sources->lastSource()));
    // Whatever the program asked of the bus has been answered: an activation would have run the command by now, as
    // the bus answers a call that started a service only once the service has ended or taken its name.
    QVERIFY2(!QFile::exists(started), "the bus started the keyring");
}

void PasswordSourcesTest::secretServicePresence_data() {
    // Where the session bus is: "none" (no address, no runtime folder's bus), "missing" (a socket that is not there),
    // "held" (a socket that takes connections and never answers), "bus" (a bus of the test's own at a path),
    // "abstract" (one in the abstract namespace) or "runtime" (one at $XDG_RUNTIME_DIR/bus, with no address given).
    QTest::addColumn<QString>("where");
    QTest::addColumn<QString>("before"); // address entries put before the bus's own
    QTest::addColumn<bool>("owned");
    QTest::addColumn<bool>("activatable");
    QTest::addColumn<bool>("present");

    QTest::newRow("no session bus") << "none" << QString() << false << false << false;
    QTest::newRow("a socket that is not there") << "missing" << QString() << false << false << false;
    QTest::newRow("a bus that never answers") << "held" << QString() << false << false << false;
    QTest::newRow("a bus without it") << "bus" << QString() << false << false << false;
    QTest::newRow("its name owned") << "bus" << QString() << true << false << true;
    // Only a keyring that runs: asking one that could be started would start it.
    QTest::newRow("its name activatable, not owned") << "bus" << QString() << false << true << false;
    QTest::newRow("an abstract socket") << "abstract" << QString() << true << false << true;
    QTest::newRow("the runtime folder's bus") << "runtime" << QString() << true << false << true;
    QTest::newRow("after a dead entry") << "bus"
                                        << "unix:path=/nonexistent/bus;" << true << false << true;
    QTest::newRow("autolaunch passed over") << "bus"
                                            << "autolaunch:;tcp:host=localhost,port=1;" << true << false << true;
}

// The Secret Service is there when the session bus answers and its name has an owner. No bus, a
// socket that is not there and a bus that never answers all mean none, within the bound; address entries that are
// not Unix sockets (an "autolaunch:" that would start a bus) are passed over.
void PasswordSourcesTest::secretServicePresence() {
    QFETCH(QString, where);
    QFETCH(QString, before);
    QFETCH(bool, owned);
    QFETCH(bool, activatable);
    QFETCH(bool, present);
    QTemporaryDir scratch;
    ScopedEnvironment environment;
    environment.unset("DBUS_SESSION_BUS_ADDRESS");
    // A comma and a blank in the runtime folder's name, which a D-Bus address must escape.
    const QString runtimeFolder = scratch.filePath(QStringLiteral("run time,1"));
    QVERIFY(QDir().mkdir(runtimeFolder));
    environment.set("XDG_RUNTIME_DIR", runtimeFolder);

    QLocalServer held;
    std::optional<PrivateBus> bus;
    std::optional<SecretServiceStandIn> standIn;
    if (where == u"missing") {
        environment.set("DBUS_SESSION_BUS_ADDRESS",
                        QStringLiteral("unix:path=") + scratch.filePath(QStringLiteral("no-bus")));
    } else if (where == u"held") {
        QVERIFY(held.listen(scratch.filePath(QStringLiteral("held-bus"))));
        environment.set("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=") + held.fullServerName());
    } else if (where != u"none") {
        const QString listen =
            where == u"abstract"
                ? QStringLiteral("unix:abstract=/tmp/zabrell-test-bus-%1").arg(QCoreApplication::applicationPid())
            : where == u"runtime"
                ? QStringLiteral("unix:path=") +
                      QString(runtimeFolder).replace(u' ', QStringLiteral("%20")).replace(u',', QStringLiteral("%2c")) +
                      QStringLiteral("/bus")
                : QStringLiteral("unix:path=") + scratch.filePath(QStringLiteral("bus"));
        bus.emplace(listen, activatable ? QStringLiteral("/bin/false") : QString());
        const QString address = bus->address();
        QVERIFY2(!address.isEmpty(), "dbus-daemon did not start");
        if (owned) {
            standIn.emplace(address);
            QVERIFY2(standIn->owns(), "the stand-in could not take the Secret Service's name");
        }
        if (where != u"runtime")
            environment.set("DBUS_SESSION_BUS_ADDRESS", before + address);
    }
    const auto bound = where == u"held" ? 500ms : SecretServiceCheckBound;

    QElapsedTimer clock;
    clock.start();
    const bool found = sessionHasSecretService(bound);

    QCOMPARE(found, present);
    QVERIFY2(clock.elapsed() < bound.count() + 2'000, qPrintable(QStringLiteral("took %1 ms").arg(clock.elapsed())));
}

QTEST_GUILESS_MAIN(PasswordSourcesTest)
#include "tst_passwordsources.moc"
