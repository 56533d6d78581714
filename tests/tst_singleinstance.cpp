// One running program per user: the real program started twice, killed and started again, and started twice at once;
// and started where no lock can be taken, which it must still do, saying so.
#include "support/ServiceNamespaces.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <grp.h>
#include <memory>
#include <optional>
#include <pwd.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Generous: a loaded machine can take seconds to start a program.
constexpr int SettleMs = 30'000;

// What a start does not share with the desktop's usual one.
struct Unusual {
    QString program = qEnvironmentVariable("ZABRELL_PROGRAM");
    uid_t user = ::geteuid(); // another user's start, as root can make it
    QString runtimeFolder;    // empty: $XDG_RUNTIME_DIR unset
    QString temporaryFolder;  // $TMPDIR, where Qt looks for a runtime folder when $XDG_RUNTIME_DIR cannot serve
};

// The program as the desktop starts it, in folders of the test's own and without a credential store.
class Start {
public:
    explicit Start(const QTemporaryDir& home, std::optional<Unusual> unusual = std::nullopt) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zabrell.instance.info=true"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        const Unusual how = unusual.value_or(Unusual{});
        if (unusual) {
            environment.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            if (!how.runtimeFolder.isEmpty())
                environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), how.runtimeFolder);
            environment.insert(QStringLiteral("TMPDIR"), how.temporaryFolder);
        }
        if (how.user != ::geteuid()) {
            m_process.setChildProcessModifier([user = how.user] {
                if (::setgroups(0, nullptr) != 0 || ::setgid(user) != 0 || ::setuid(user) != 0)
                    ::_exit(126);
            });
        }
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(how.program, QStringList());
        m_process.waitForStarted();
    }
    ~Start() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool running() const { return m_process.state() == QProcess::Running; }
    // Ended by itself with status 0 within the time given.
    bool endsWithZero(int ms) {
        if (m_process.state() != QProcess::NotRunning && !m_process.waitForFinished(ms))
            return false;
        return m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }
    bool says(const char* words) {
        m_output += m_process.readAll();
        return m_output.contains(words);
    }
    const QByteArray& output() const { return m_output; }
    // This start took the lock and listens: it is the running program.
    bool isTheRunningOne() { return says("running; a later start hands over to this one"); }
    bool saysItCameForward() { return says("a later start asked this one to come forward"); }
    bool saysItRunsUnguarded() { return says("running without the one-instance guard"); }
    void kill() {
        m_process.kill();
        m_process.waitForFinished();
    }
    void terminate() { ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM); }

private:
    QProcess m_process;
    QByteArray m_output;
};

// A user other than root: the program's user where root has set up its folders, or the owner of folders set up for
// root.
constexpr uid_t Nobody = 65534;

QString userName(uid_t user) {
    const passwd* entry = ::getpwuid(user);
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

// A folder made for `owner`, who alone may use it.
QString folderOf(const QString& path, uid_t owner) {
    if (!QDir().mkpath(path) || ::chown(QFile::encodeName(path).constData(), owner, owner) != 0 ||
        !QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
        return QStringLiteral("cannot make %1 for uid %2: %3")
            .arg(path)
            .arg(owner)
            .arg(QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

// From now on `folder` is read-only for this process and the programs it starts: they get a mount namespace of their
// own, in which the folder is mounted on itself read-only.
QString makeReadOnly(const QString& folder) {
    const QByteArray path = QFile::encodeName(folder);
    if (const QString failed = enterOwnMountNamespace(); !failed.isEmpty())
        return QStringLiteral("cannot mount %1 read-only: %2").arg(folder, failed);
    if (::mount(path.constData(), path.constData(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount(nullptr, path.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        return QStringLiteral("cannot mount %1 read-only: %2")
            .arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    return {};
}

} // namespace

// Where the runtime folder that a start is given stands.
enum class RuntimeFolder { Unset, OfAnotherUser, ReadOnly };
Q_DECLARE_METATYPE(RuntimeFolder)

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void secondStartHandsOverToTheFirst();
    void killedProgramLeavesAStartThatWorks();
    void twoStartsAtOnceLeaveOne();
    void startsUnguardedWhereNoLockCanBeTaken_data();
    void startsUnguardedWhereNoLockCanBeTaken();

private:
    std::unique_ptr<QTemporaryDir> m_home;
};

void SingleInstanceTest::init() {
    QVERIFY2(QFile::exists(qEnvironmentVariable("ZABRELL_PROGRAM")), "ZABRELL_PROGRAM names no program");
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral("runtime"))));
    QVERIFY(QFile::setPermissions(m_home->filePath(QStringLiteral("runtime")),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// The second start finds the first, brings its window forward and ends with 0, having written nothing.
void SingleInstanceTest::secondStartHandsOverToTheFirst() {
    Start first(*m_home);
    QTRY_VERIFY_WITH_TIMEOUT(first.isTheRunningOne(), SettleMs);
    Start second(*m_home);
    QVERIFY(second.endsWithZero(SettleMs));
    QTRY_VERIFY_WITH_TIMEOUT(first.saysItCameForward(), SettleMs);
    QVERIFY(first.running());
    QVERIFY(!QFile::exists(m_home->filePath(QStringLiteral("config/Zabrell/Zabrell.ini"))));
    first.terminate();
    QVERIFY(first.endsWithZero(SettleMs));
}

// A program killed outright leaves its lock and socket behind; the next start takes them over and is the running one.
void SingleInstanceTest::killedProgramLeavesAStartThatWorks() {
    Start killed(*m_home);
    QTRY_VERIFY_WITH_TIMEOUT(killed.isTheRunningOne(), SettleMs);
    killed.kill();
    Start next(*m_home);
    QTRY_VERIFY_WITH_TIMEOUT(next.isTheRunningOne(), SettleMs);
    Start third(*m_home);
    QVERIFY(third.endsWithZero(SettleMs));
    QTRY_VERIFY_WITH_TIMEOUT(next.saysItCameForward(), SettleMs);
}

void SingleInstanceTest::twoStartsAtOnceLeaveOne() {
    Start one(*m_home);
    Start other(*m_home);
    QElapsedTimer clock;
    clock.start();
    while (one.running() && other.running() && clock.elapsed() < SettleMs)
        QTest::qWait(20);
    QCOMPARE(int(one.running()) + int(other.running()), 1);
    Start &running = one.running() ? one : other, &ended = one.running() ? other : one;
    QVERIFY(ended.endsWithZero(0));
    QVERIFY(running.isTheRunningOne());
    QTRY_VERIFY_WITH_TIMEOUT(running.saysItCameForward(), SettleMs);
}

void SingleInstanceTest::startsUnguardedWhereNoLockCanBeTaken_data() {
    QTest::addColumn<bool>("anotherUser"); // the program runs as uid 65534 rather than root
    QTest::addColumn<RuntimeFolder>("runtimeFolder");
    // Any local user can make /tmp/runtime-<user> first: Qt then gives no runtime folder, and the lock would go to
    // "/", where a user cannot write.
    QTest::newRow("no runtime folder, as a user") << true << RuntimeFolder::Unset;
    // Root could write anywhere; the lock and socket must still not go where Qt gave no folder.
    QTest::newRow("runtime folder of another user, as root") << false << RuntimeFolder::OfAnotherUser;
    // The folder is fine, but the lock file cannot be made in it.
    QTest::newRow("runtime folder read-only") << false << RuntimeFolder::ReadOnly;
}

// A start that cannot take the lock for any reason but another copy holding it runs all the same, says so on standard
// error, and leaves nothing in folders it does not own.
void SingleInstanceTest::startsUnguardedWhereNoLockCanBeTaken() {
    QFETCH(bool, anotherUser);
    QFETCH(RuntimeFolder, runtimeFolder);
    if (::geteuid() != 0) {
        const QString why = QStringLiteral("needs root to set up folders of other users (uid %1)").arg(::geteuid());
        if (qEnvironmentVariableIsSet("CI"))
            QFAIL(qPrintable(QStringLiteral("CI must run this test, but it cannot run: ") + why));
        QSKIP(qPrintable(why));
    }
    Unusual how;
    how.user = anotherUser ? Nobody : 0;
    const uid_t someoneElse = anotherUser ? 0 : Nobody;
    QCOMPARE(::chown(QFile::encodeName(m_home->path()).constData(), how.user, how.user), 0);
    for (const char* folder : {"config", "runtime", "tmp"})
        QCOMPARE(folderOf(m_home->filePath(QString::fromLatin1(folder)), how.user), QString());
    how.temporaryFolder = m_home->filePath(QStringLiteral("tmp"));
    const QString theirs = how.temporaryFolder + QStringLiteral("/runtime-") + userName(how.user);
    QCOMPARE(folderOf(theirs, someoneElse), QString());
    if (runtimeFolder == RuntimeFolder::OfAnotherUser) {
        how.runtimeFolder = m_home->filePath(QStringLiteral("theirs"));
        QCOMPARE(folderOf(how.runtimeFolder, someoneElse), QString());
    }
    std::optional<QByteArray> mounted;
    const auto unmount = qScopeGuard([&] {
        if (mounted)
            ::umount2(mounted->constData(), MNT_DETACH);
    });
    if (runtimeFolder == RuntimeFolder::ReadOnly) {
        how.runtimeFolder = m_home->filePath(QStringLiteral("runtime"));
        const QString failed = makeReadOnly(how.runtimeFolder);
        if (!failed.isEmpty() && qEnvironmentVariableIsSet("CI"))
            QFAIL(qPrintable(QStringLiteral("CI must run this test, but it cannot run: ") + failed));
        if (!failed.isEmpty())
            QSKIP(qPrintable(failed));
        mounted = QFile::encodeName(how.runtimeFolder);
    }
    if (anotherUser) {
        // The build's folders need not be open to that user: the program runs from a copy of the user's own.
        // With its window's module, which it loads from beside itself.
        how.program = m_home->filePath(QStringLiteral("zabrell"));
        const QFileInfo program(qEnvironmentVariable("ZABRELL_PROGRAM"));
        for (const QString& file : {program.fileName(), QStringLiteral("zabrell-desktop.so")}) {
            const QString copy = m_home->filePath(file);
            QVERIFY(QFile::copy(program.dir().filePath(file), copy));
            QCOMPARE(::chown(QFile::encodeName(copy).constData(), how.user, how.user), 0);
        }
    }

    Start start(*m_home, how);
    QTRY_VERIFY_WITH_TIMEOUT(start.saysItRunsUnguarded() || !start.running(), SettleMs);
    QVERIFY2(start.saysItRunsUnguarded(), start.output().constData());
    QVERIFY2(start.running(), start.output().constData());
    QVERIFY(!start.isTheRunningOne());
    QVERIFY(QDir(theirs).isEmpty());
    if (!how.runtimeFolder.isEmpty())
        QVERIFY(QDir(how.runtimeFolder).isEmpty());
    QVERIFY(!QFile::exists(QStringLiteral("/org.zabrell.Zabrell.lock")));
    start.terminate();
    QVERIFY(start.endsWithZero(SettleMs));
}

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
