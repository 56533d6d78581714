// The credential stores: round trips in memory and on a real gnome-keyring, and the keyring store's failures: a bus
// that is not there or never answers, and a Secret Service that does not answer, at the store and at the window's
// close.
#include "loading/LazyLibrary.h"
#include "storage/KeychainCredentialStore.h"
#include "storage/KeychainPart.h"
#include "support/InMemoryCredentialStore.h"
#include "support/Program.h"
#include "support/StalledSecretService.h"
#include "support/ThrowAwayKeyring.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <memory>
#include <numeric>
#include <optional>

// "<outcome>\t<password or reason>": how a result shows in a failed comparison and in a probe's answer.
QString describe(const PasswordRead& read) {
    switch (read.outcome) {
    case PasswordRead::Outcome::Entry:
        return QStringLiteral("entry\t") + read.password;
    case PasswordRead::Outcome::NoEntry:
        return QStringLiteral("no entry\t");
    case PasswordRead::Outcome::Failure:
        break;
    }
    return QStringLiteral("failure\t") + read.reason;
}

QString describe(const PasswordWrite& write) {
    return write.succeeded ? QStringLiteral("success\t") : QStringLiteral("failure\t") + write.reason;
}

char* toString(const PasswordRead& read) {
    return QTest::toString(describe(read));
}
char* toString(const PasswordWrite& write) {
    return QTest::toString(describe(write));
}

namespace {

// As the first argument, makes the test program a probe: it runs the store operations its other arguments name.
const char ProbeOption[] = "--probe";
// As the first argument, makes the test program a probe of the program's windows on the keyring (see runWindowProbe).
const char WindowProbeOption[] = "--probe-window";
const QString ProbePassword = QStringLiteral("written by the probe");
const char NoAnswer[] = "the probe gave no answer: it hung or crashed";

const QStringList EntryAttributes = {QStringLiteral("server"), QStringLiteral("Zabrell"), QStringLiteral("user"),
                                     QStringLiteral("password")};

// Runs secret-tool, the desktop's own client of the secret service, to see the entry from outside the program.
// Its standard output, or std::nullopt when it failed (as `lookup` does when there is no entry).
std::optional<QByteArray> secretTool(const QString& command) {
    QProcess tool;
    tool.start(QStringLiteral("secret-tool"), QStringList{command} + EntryAttributes);
    if (!tool.waitForFinished(10'000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return tool.readAllStandardOutput();
}

// The socket of this process's session bus, when its address is a plain unix:path one.
std::optional<QString> sessionBusPath() {
    static const QRegularExpression pathAddress(QStringLiteral("unix:path=([^,;]+)"));
    const QRegularExpressionMatch match = pathAddress.match(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS"));
    return match.hasMatch() ? std::optional(match.captured(1)) : std::nullopt;
}

// The probe's side: runs each step, "read" or "write", after a new guard time when it is "read:<guard ms>" or
// "write:<guard ms>", and answers each with one line: the milliseconds it took, a tab, and the description of its
// result.
int runProbe(const QStringList& steps) {
    KeychainCredentialStore store;
    QTextStream out(stdout);
    for (const QString& step : steps) {
        const QStringList parts = step.split(u':');
        if (parts.size() > 1)
            store.setGuardTimeout(std::chrono::milliseconds(parts.value(1).toInt()));
        QElapsedTimer clock;
        clock.start();
        const QString result =
            parts.value(0) == u"read" ? describe(store.readPassword()) : describe(store.writePassword(ProbePassword));
        out << clock.elapsed() << '\t' << result << Qt::endl;
    }
    return 0;
}

// The window probe's side: the program's windows with the remembered password in the keyring, whose store waits
// `guard` at most. While the password is read at the start, the user types one, to be remembered, and chooses File >
// Exit. Answers with one line: the milliseconds from Exit to the first box, a tab, its caption and text; or the reason
// the scene could not be played.
int runWindowProbe(std::chrono::milliseconds guard) {
    KeychainCredentialStore store;
    store.setGuardTimeout(guard);
    Program program({}, nullptr, &store);
    program.writeSettings("[Login]\nUsername=joe\n[Setup]\nRememberPassword=1\n");
    QTextStream out(stdout);
    QElapsedTimer sinceExit;
    QString answer = QStringLiteral("-1\tno box came");
    program.whileMessageShows = [&](const MessageBoxes::Message& message) {
        if (answer.startsWith(u'-'))
            answer = QStringLiteral("%1\t%2: %3")
                         .arg(sinceExit.elapsed())
                         .arg(message.caption, QString(message.text).replace(u'\n', u' '));
    };
    // The read starts once the first frame is on screen; a quarter of the guard time later it still waits.
    QTimer::singleShot(guard / 4, &program.service, [&] {
        if (!program.busy()) {
            answer = QStringLiteral("-1\tthe password was not being read at Exit");
            return;
        }
        program.main.passwordEdit->setText(QStringLiteral("typed"));
        sinceExit.start();
        program.main.exitAction->trigger();
    });
    program.main.window->show();
    if (!QTest::qWaitFor([&] { return program.messageLoop.hasQuit(); }, 20'000) && answer.startsWith(u'-'))
        answer = QStringLiteral("-1\tthe program did not end");
    out << answer << Qt::endl;
    return 0;
}

// Whether a described result is a failure that gives a reason.
bool isFailureWithReason(const QString& result) {
    const QStringList fields = result.split(u'\t');
    return fields.value(0) == u"failure" && !fields.value(1).isEmpty();
}

// What one probe step gave.
struct ProbeAnswer {
    qint64 milliseconds = 0;
    QString result; // as describe() puts it
};

// The test program run again as a probe, in a process whose session bus is at `busAddress`: a process keeps to
// the session bus it first reached, so every bus under test needs a fresh process.
class Probe {
public:
    // Runs `steps` as a probe of the store, or with `option` a probe of another kind.
    Probe(const QString& busAddress, const QStringList& steps, const char* option = ProbeOption) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        // On a recognised desktop, QtKeychain would look for KWallet first; the secret service is under test.
        for (const char* name : {"XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
                                 "KDE_FULL_SESSION", "KDE_SESSION_VERSION"})
            environment.remove(QString::fromLatin1(name));
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), QStringList{QString::fromLatin1(option)} + steps);
    }
    ~Probe() {
        m_process.kill();
        m_process.waitForFinished();
    }

    // The next step's answer, or std::nullopt when none came within 20 s. Meanwhile events are dispatched, so
    // that stand-in buses of this process can take connections.
    std::optional<ProbeAnswer> next() {
        if (!QTest::qWaitFor([this] { return m_process.canReadLine(); }, 20'000))
            return std::nullopt;
        const QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
        return ProbeAnswer{line.section(u'\t', 0, 0).toLongLong(), line.section(u'\t', 1)};
    }

    // Whether the probe ended by itself, without crashing, within 20 s.
    bool endedCleanly() {
        return QTest::qWaitFor([this] { return m_process.state() == QProcess::NotRunning; }, 20'000) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

private:
    QProcess m_process;
};

// Stand-in session buses with no secret service behind them: a socket that is not there, and a bus that takes
// connections but holds them unanswered, so that a wait on it ends only at the guard, as for an unlock prompt
// nobody answers. The held connections can be released to a real bus, as if the keyring were unlocked at last.
class StandInBuses {
public:
    StandInBuses() {
        QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this] { hold(); });
        m_server.listen(m_folder.filePath(QStringLiteral("held-bus")));
    }

    QString missing() const { return QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("no-bus")); }
    QString held() const { return QStringLiteral("unix:path=") + m_server.fullServerName(); }

    // Passes the held connections on to the bus at `socketPath`; false when there were none or it is unreachable.
    bool release(const QString& socketPath) {
        for (QLocalSocket* client : std::as_const(m_held)) {
            auto* bus = new QLocalSocket(client);
            bus->connectToServer(socketPath);
            if (!bus->waitForConnected(5'000))
                return false;
            pipe(*client, *bus);
            pipe(*bus, *client);
        }
        return !m_held.isEmpty();
    }

private:
    void hold() {
        while (QLocalSocket* client = m_server.nextPendingConnection())
            m_held.append(client);
    }
    // Sends on what `from` has received so far and all it receives later.
    static void pipe(QLocalSocket& from, QLocalSocket& to) {
        to.write(from.readAll());
        QObject::connect(&from, &QLocalSocket::readyRead, &to, [&from, &to] { to.write(from.readAll()); });
    }

    QTemporaryDir m_folder;
    QLocalServer m_server;
    QList<QLocalSocket*> m_held; // owned by m_server
};

} // namespace

class CredentialStoreTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrips_data();
    void roundTrips();
    void partThatIsNotThereFails();
    void inMemoryStoreFailsOnRequest();
    void failsWithoutSecretService_data();
    void failsWithoutSecretService();
    void jobGivenUpOnFinishesLater();
    void unansweredWaitsShareTheGuardTime_data();
    void unansweredWaitsShareTheGuardTime();
    void closeWhileTheKeyringDoesNotAnswer_data();
    void closeWhileTheKeyringDoesNotAnswer();
};

void CredentialStoreTest::roundTrips_data() {
    QTest::addColumn<QString>("store");
    QTest::addColumn<QStringList>("writes");
    const QString empty = QStringLiteral("");
    const QString secret = QStringLiteral("s3cret");
    // The keyring through the store itself, and through its part opened on first use, as the program reaches it.
    for (const char* store : {"memory", "keyring", "keyring's part"}) {
        const QString kind = QString::fromLatin1(store);
        QTest::addRow("%s: nothing written", store) << kind << QStringList{};
        QTest::addRow("%s: password", store) << kind << QStringList{secret};
        QTest::addRow("%s: empty password is an entry", store) << kind << QStringList{empty};
        QTest::addRow("%s: empty replaces password", store) << kind << QStringList{secret, empty};
        QTest::addRow("%s: password replaces empty", store) << kind << QStringList{empty, secret};
        QTest::addRow("%s: non-ASCII", store) << kind << QStringList{QStringLiteral("pässwört ✓ 密码 🔑")};
    }
}

// Every store reads back the last password written, an empty one too, and only "no entry" when none was written.
// On the keyring, secret-tool sees the same entry under the service "Zabrell" and the key "password".
void CredentialStoreTest::roundTrips() {
    QFETCH(QString, store);
    QFETCH(QStringList, writes);
    const bool onKeyring = store != u"memory";
    std::unique_ptr<CredentialStore> credentials;
    if (onKeyring) {
        if (!throwAwayKeyringPresent())
            return;
        secretTool(QStringLiteral("clear")); // fails when there is nothing to clear
        QVERIFY2(!secretTool(QStringLiteral("lookup")), "the entry of an earlier case is still there");
    }
    if (store == u"keyring")
        credentials = std::make_unique<KeychainCredentialStore>();
    else if (onKeyring)
        credentials = std::make_unique<KeychainOnFirstUse>();
    else
        credentials = std::make_unique<InMemoryCredentialStore>();

    for (const QString& password : writes)
        QCOMPARE(credentials->writePassword(password), PasswordWrite::success());

    QCOMPARE(credentials->readPassword(),
             writes.isEmpty() ? PasswordRead::noEntry() : PasswordRead::entry(writes.last()));
    if (onKeyring) {
        const std::optional<QByteArray> seen = secretTool(QStringLiteral("lookup"));
        QCOMPARE(seen.has_value(), !writes.isEmpty());
        if (seen)
            QCOMPARE(*seen, writes.last().toUtf8());
    }
}

// A part that cannot be opened (an installation with a file missing) fails every read and write with a reason that
// names it, and never crashes.
void CredentialStoreTest::partThatIsNotThereFails() {
    QTemporaryDir folder;
    const LazyLibrary missing(folder.filePath(QStringLiteral("zabrell-keychain.so")).toStdString());
    KeychainOnFirstUse store(std::chrono::seconds(5), missing);
    for (int time = 0; time < 2; ++time) {
        const PasswordRead read = store.readPassword();
        QCOMPARE(read.outcome, PasswordRead::Outcome::Failure);
        QVERIFY2(read.reason.contains(u"zabrell-keychain.so"), qPrintable(read.reason));
        const PasswordWrite write = store.writePassword(QStringLiteral("kept nowhere"));
        QVERIFY(!write.succeeded);
        QCOMPARE(write.reason, read.reason);
    }
}

// Other tests rely on the in-memory store failing as told, and on a failed write leaving the entry as it was.
void CredentialStoreTest::inMemoryStoreFailsOnRequest() {
    InMemoryCredentialStore store;
    QCOMPARE(store.writePassword(QStringLiteral("kept")), PasswordWrite::success());
    store.setReadFailure(QStringLiteral("locked"));
    store.setWriteFailure(QStringLiteral("full"));

    QCOMPARE(store.readPassword(), PasswordRead::failure(QStringLiteral("locked")));
    QCOMPARE(store.writePassword(QStringLiteral("lost")), PasswordWrite::failure(QStringLiteral("full")));

    store.setReadFailure(std::nullopt);
    QCOMPARE(store.readPassword(), PasswordRead::entry(QStringLiteral("kept")));
}

void CredentialStoreTest::failsWithoutSecretService_data() {
    QTest::addColumn<bool>("heldBus");
    QTest::addColumn<QString>("operation");
    for (const QString& operation : {QStringLiteral("read"), QStringLiteral("write")}) {
        QTest::addRow("no bus: %s", qPrintable(operation)) << false << operation;
        QTest::addRow("bus never answers: %s", qPrintable(operation)) << true << operation;
    }
}

// Without a reachable secret service, reads and writes fail with a reason: at once when there is no bus, at the
// guard time when the bus never answers; they never hang.
void CredentialStoreTest::failsWithoutSecretService() {
    QFETCH(bool, heldBus);
    QFETCH(QString, operation);
    const qint64 guard = heldBus ? 500 : 15'000;
    StandInBuses buses;

    Probe probe(heldBus ? buses.held() : buses.missing(), {QStringLiteral("%1:%2").arg(operation).arg(guard)});
    const std::optional<ProbeAnswer> answer = probe.next();

    QVERIFY2(answer, NoAnswer);
    QVERIFY2(isFailureWithReason(answer->result), qPrintable(answer->result));
    if (heldBus)
        QVERIFY2(answer->milliseconds >= guard, "the wait ended before the guard time, so not by the guard");
    else
        QVERIFY2(answer->milliseconds < guard, "the missing bus was not noticed before the guard time");
    QVERIFY(probe.endedCleanly());
}

// A write given up on at the guard time still finishes when the keyring answers at last. The read after it waits
// behind it (QtKeychain runs one job at a time) and gets its own answer, not the late one of the write.
void CredentialStoreTest::jobGivenUpOnFinishesLater() {
    if (!throwAwayKeyringPresent())
        return;
    const std::optional<QString> keyringBus = sessionBusPath();
    QVERIFY2(keyringBus, "the session bus has no unix:path address");
    StandInBuses buses;
    Probe probe(buses.held(), {QStringLiteral("write:300"), QStringLiteral("read:15000")});
    const std::optional<ProbeAnswer> givenUp = probe.next();
    QVERIFY2(givenUp, NoAnswer);
    QVERIFY2(isFailureWithReason(givenUp->result), qPrintable(givenUp->result));

    QVERIFY2(buses.release(*keyringBus), "the probe's connection could not be passed on to the keyring's bus");
    const std::optional<ProbeAnswer> next = probe.next();

    QVERIFY2(next, NoAnswer);
    QCOMPARE(next->result, describe(PasswordRead::entry(ProbePassword)));
    QVERIFY(probe.endedCleanly());
}

// A Secret Service that does not answer (it hangs, or an unlock prompt waits for nobody) makes a run wait for it at
// most the guard time in all: the waits that bring no answer share it, each failing with a reason, and once it is
// spent the store's reads and writes fail at once. Calls that time out on the bus before the guard time (libsecret
// gives each 25 s) bring an error, not an answer, and spend it as well. The store here is the program's, on
// QtKeychain and libsecret.
void CredentialStoreTest::unansweredWaitsShareTheGuardTime_data() {
    QTest::addColumn<int>("timesOutAfter"); // ms after which each call fails as timed out; 0: none is ever answered
    QTest::addColumn<int>("guard");
    QTest::addColumn<QStringList>("operations");
    const QStringList readWriteRead = {QStringLiteral("read"), QStringLiteral("write"), QStringLiteral("read")};
    QTest::newRow("no answer") << 0 << 1500 << readWriteRead;
    QTest::newRow("calls that time out") << 1000 << 2500 << readWriteRead;
    QTest::newRow("calls that time out, a write first")
        << 1000 << 2500 << QStringList{QStringLiteral("write"), QStringLiteral("read"), QStringLiteral("write")};
}

void CredentialStoreTest::unansweredWaitsShareTheGuardTime() {
    QFETCH(int, timesOutAfter);
    QFETCH(int, guard);
    QFETCH(QStringList, operations);
    constexpr qint64 slack = 500; // for a machine busy with other work
    StalledSecretService keyring(timesOutAfter > 0 ? std::optional(std::chrono::milliseconds(timesOutAfter))
                                                   : std::nullopt);
    QVERIFY2(!keyring.address().isEmpty(), "the stalled Secret Service did not start");
    QStringList steps = operations;
    steps.first() += QStringLiteral(":%1").arg(guard);

    Probe probe(keyring.address(), steps);
    QList<qint64> took;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const std::optional<ProbeAnswer> answer = probe.next();
        QVERIFY2(answer, NoAnswer);
        QVERIFY2(isFailureWithReason(answer->result), qPrintable(answer->result));
        took << answer->milliseconds;
    }

    const auto times = [&] {
        QStringList list;
        for (const qint64 ms : took)
            list << QString::number(ms);
        return QStringLiteral("ms: ") + list.join(u' ');
    };
    QVERIFY2(keyring.calls() > 0, "the Secret Service was never asked");
    if (timesOutAfter > 0)
        QVERIFY2(took.first() < guard,
                 qPrintable(times() + QStringLiteral(": the first wait was not ended by the bus")));
    else
        QVERIFY2(took.first() >= guard,
                 qPrintable(times() + QStringLiteral(": the first wait ended before the guard")));
    QVERIFY2(std::accumulate(took.begin(), took.end(), qint64(0)) <= guard + slack,
             qPrintable(times() + QStringLiteral(": the waits took longer than the guard time")));
    QVERIFY2(took.last() < slack, qPrintable(times() + QStringLiteral(": waited again once the guard time was spent")));
    QVERIFY(probe.endedCleanly());
}

// File > Exit while the keyring keeps the start's read of the password waiting: the close waits for that read, then
// stores the password typed meanwhile, and the box that says it could not be remembered comes within the guard time
// of Exit, the read and the store together.
void CredentialStoreTest::closeWhileTheKeyringDoesNotAnswer_data() {
    QTest::addColumn<int>("timesOutAfter"); // as above
    QTest::addColumn<int>("guard");
    QTest::newRow("no answer") << 0 << 2000;
    QTest::newRow("calls that time out") << 1000 << 2500;
}

void CredentialStoreTest::closeWhileTheKeyringDoesNotAnswer() {
    QFETCH(int, timesOutAfter);
    QFETCH(int, guard);
    StalledSecretService keyring(timesOutAfter > 0 ? std::optional(std::chrono::milliseconds(timesOutAfter))
                                                   : std::nullopt);
    QVERIFY2(!keyring.address().isEmpty(), "the stalled Secret Service did not start");

    Probe probe(keyring.address(), {QString::number(guard)}, WindowProbeOption);
    const std::optional<ProbeAnswer> answer = probe.next();

    QVERIFY2(answer, NoAnswer);
    QVERIFY2(answer->milliseconds >= 0, qPrintable(answer->result));
    QVERIFY2(answer->result.startsWith(QStringLiteral("Remember Password: Your password could not be remembered: ")),
             qPrintable(answer->result));
    QVERIFY2(answer->milliseconds <= guard,
             qPrintable(QStringLiteral("the box came %1 ms after Exit").arg(answer->milliseconds)));
    QVERIFY(probe.endedCleanly());
}

int main(int argc, char* argv[]) {
    // Widgets, for the window probe; the tests run them off screen.
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], ProbeOption) == 0)
        return runProbe(app.arguments().mid(2));
    if (argc > 2 && qstrcmp(argv[1], WindowProbeOption) == 0)
        return runWindowProbe(std::chrono::milliseconds(app.arguments().at(2).toInt()));
    CredentialStoreTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_credentialstore.moc"
