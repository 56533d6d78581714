// One running program per user: the real program started twice, killed and started again, and started twice at once.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <memory>

namespace {

// Generous: a loaded machine can take seconds to start a program.
constexpr int SettleMs = 30'000;

// The program as the desktop starts it, in folders of the test's own and without a credential store.
class Start {
public:
    Start(const QTemporaryDir& home) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), home.path());
        environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        environment.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("zabrell.instance.info=true"));
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + home.filePath(QStringLiteral("no-bus")));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.start(qEnvironmentVariable("ZABRELL_PROGRAM"), QStringList());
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
    // This start took the lock and listens: it is the running program.
    bool isTheRunningOne() { return says("running; a later start hands over to this one"); }
    bool saysItCameForward() { return says("a later start asked this one to come forward"); }
    void kill() {
        m_process.kill();
        m_process.waitForFinished();
    }
    void terminate() { ::kill(static_cast<pid_t>(m_process.processId()), SIGTERM); }

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace

class SingleInstanceTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void secondStartHandsOverToTheFirst();
    void killedProgramLeavesAStartThatWorks();
    void twoStartsAtOnceLeaveOne();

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

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_singleinstance.moc"
