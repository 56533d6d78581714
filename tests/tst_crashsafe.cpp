// Crash-safe settings: a save killed at any moment leaves one whole version of the settings file, and a damaged or
// unreadable file loads as defaults without a word and gives way to the next save.
#include "settings/Settings.h"
#include "storage/IniFile.h"
#include "support/Program.h"
#include "ui/MainWindow.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTest>
#include <csignal>
#include <cstdio>

namespace {

// Run with this switch, the test program saves the settings over and over until it is killed.
constexpr char SaveForeverSwitch[] = "--save-forever";

constexpr int KillRounds = 20;
constexpr qint64 KillBudgetMs = 4000;

// Save number `n` as the program's controls hold it: every value that can carry the number does, and every switch
// is on for odd numbers, so that a file mixing two saves shows it.
void showValues(const Program& program, qint64 n) {
    const bool odd = n % 2 != 0;
    program.main.window->setGeometry(
        QRect(QPoint(static_cast<int>(n), static_cast<int>(n)), program.main.window->size()));
    program.main.usernameEdit->setText(QStringLiteral("user%1").arg(n));
    program.main.linkOnStartupCheck->setChecked(odd);
    program.main.unlinkOnCloseCheck->setChecked(odd);
    program.main.rememberPasswordCheck->setChecked(odd);
    (odd ? program.main.ftpServerRadio : program.main.httpServerRadio)->setChecked(true);
    program.setup().emailEdit->setText(QStringLiteral("mail%1@example.org").arg(n));
    program.setup().offlineUrlEdit->setText(QStringLiteral("http://example.org/%1").arg(n));
}

// What the file holds after save number `n`, key by key ("Section/Key").
QMap<QString, QString> savedBy(qint64 n) {
    const QString number = QString::number(n);
    const QString odd = n % 2 != 0 ? QStringLiteral("1") : QStringLiteral("0");
    const QString even = n % 2 != 0 ? QStringLiteral("0") : QStringLiteral("1");
    return {
        {QStringLiteral("Window/Top"), number},
        {QStringLiteral("Window/Left"), number},
        {QStringLiteral("Login/Username"), QStringLiteral("user") + number},
        {QStringLiteral("Login/Password"), QString()},
        {QStringLiteral("Setup/ConnectStartup"), odd},
        {QStringLiteral("Setup/UnlinkClose"), odd},
        {QStringLiteral("Setup/RememberPassword"), odd},
        {QStringLiteral("Setup/HTTPServer"), even},
        {QStringLiteral("Setup/FTPServer"), odd},
        {QStringLiteral("Setup/Email"), QStringLiteral("mail%1@example.org").arg(n)},
        {QStringLiteral("Setup/OfflineURL"), QStringLiteral("http://example.org/") + number},
    };
}

// The file's values of the keys a save writes; a missing key reads as "(missing)".
QMap<QString, QString> fileValues(const QString& path) {
    const IniFile file(path);
    QMap<QString, QString> values = savedBy(0);
    for (auto it = values.begin(); it != values.end(); ++it) {
        const QStringList name = it.key().split(QLatin1Char('/'));
        it.value() = file.readString(name[0], name[1], QStringLiteral("(missing)"));
    }
    return values;
}

// The child: saves through the program's own save, and reports each save that has completed on its output.
int saveForever(const QString& configHome, qint64 first) {
    Program program(configHome);
    std::puts("ready");
    std::fflush(stdout);
    for (qint64 n = first;; ++n) {
        showValues(program, n);
        StoredSettings(*program.store).save(program.windows.main().settingsTable(), settingsFilePath());
        std::printf("%lld\n", static_cast<long long>(n));
        std::fflush(stdout);
    }
}

// What a saver reported before it was killed.
struct KilledSaver {
    QString failure;             // why the round went wrong, if it did
    std::optional<qint64> saved; // the last save it reported complete
};

// Starts a saver whose first save is number `first`, and kills it after a random number of complete saves, at a
// random moment of the next one or just before it.
KilledSaver runAndKill(const QString& configHome, qint64 first) {
    QTemporaryDir runtimeDir; // the saver's own, so that it does not warn that there is none
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeDir.path());
    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(SaveForeverSwitch), configHome, QString::number(first)});

    QRandomGenerator& random = *QRandomGenerator::global();
    const qsizetype linesBeforeKill = 1 + random.bounded(4); // "ready", then a line per complete save
    QByteArray output;
    while (output.count('\n') < linesBeforeKill && child.waitForReadyRead(5000))
        output += child.readAllStandardOutput();
    if (child.state() != QProcess::Running)
        return {QStringLiteral("the saver ended early: ") + QString::fromUtf8(output), std::nullopt};
    // A save takes some milliseconds: writing the new file, syncing it to the disk and putting it in place.
    QTest::qSleep(random.bounded(15));
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    child.waitForFinished(5000);

    output += child.readAllStandardOutput();
    const QList<QByteArray> lines = output.trimmed().split('\n');
    return {{}, lines.size() > 1 ? std::optional(lines.last().toLongLong()) : std::nullopt};
}

QString describe(const QMap<QString, QString>& values) {
    QStringList pairs;
    for (auto it = values.begin(); it != values.end(); ++it)
        pairs << it.key() + QLatin1Char('=') + it.value();
    return pairs.join(QStringLiteral(", "));
}

// Empty when the file is one whole save, none older than the last one reported complete; otherwise what is wrong.
QString wholeVersionProblem(const QString& path, const KilledSaver& killed) {
    if (!QFile::exists(path))
        return killed.saved ? QStringLiteral("no file after save %1").arg(*killed.saved) : QString();
    const QMap<QString, QString> values = fileValues(path);
    const qint64 n = values.value(QStringLiteral("Window/Top")).toLongLong();
    if (values != savedBy(n) || n < killed.saved.value_or(0))
        return QStringLiteral("after save %1: %2")
            .arg(killed.saved ? QString::number(*killed.saved) : QStringLiteral("none"), describe(values));
    return {};
}

// How the settings file is spoilt before the program starts.
enum class Damage { Contents, Folder, SymlinkLoop };

bool spoil(const Program& program, Damage damage, const QByteArray& contents) {
    const QFileInfo file(program.settingsPath());
    switch (damage) {
    case Damage::Contents:
        program.writeSettings(contents);
        return true;
    case Damage::Folder:
        return QDir().mkpath(file.filePath());
    case Damage::SymlinkLoop: // fails to open even for root
        return QDir().mkpath(file.path()) && QFile::link(file.fileName(), file.filePath());
    }
    return false;
}

QString onOff(const QAbstractButton* button) {
    return button->isChecked() ? QStringLiteral("on") : QStringLiteral("off");
}

// What the controls that the settings file fills hold.
QStringList controlValues(const Program& program) {
    return {QString::number(program.main.window->y()), QString::number(program.main.window->x()),
            program.main.usernameEdit->text(),         program.main.passwordEdit->text(),
            onOff(program.main.linkOnStartupCheck),    onOff(program.main.unlinkOnCloseCheck),
            onOff(program.main.rememberPasswordCheck), onOff(program.main.httpServerRadio),
            onOff(program.main.ftpServerRadio),        program.setup().emailEdit->text(),
            program.setup().offlineUrlEdit->text()};
}

QStringList defaultValues() {
    Program program;
    program.start();
    return controlValues(program);
}

} // namespace

class CrashSafeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void killedSaveLeavesOneWholeVersion();
    void damagedFileLoadsDefaults_data();
    void damagedFileLoadsDefaults();
};

// The saver is killed again and again, each time at a random moment; after every kill the file holds every key,
// all from one save, and no save older than the last one reported complete.
void CrashSafeTest::killedSaveLeavesOneWholeVersion() {
    QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    const QString path = settingsFilePath();
    QStringList problems;
    QElapsedTimer clock;
    clock.start();
    int rounds = 0;
    for (; rounds < KillRounds && clock.elapsed() < KillBudgetMs; ++rounds) {
        const KilledSaver killed = runAndKill(configHome.path(), rounds * qint64(10'000) + 1);
        QVERIFY2(killed.failure.isEmpty(), qPrintable(killed.failure));
        const QString problem = wholeVersionProblem(path, killed);
        if (!problem.isEmpty())
            problems << problem;
    }
    QVERIFY2(
        problems.isEmpty(),
        qPrintable(
            QStringLiteral("%1 of %2 kills; the first %3").arg(problems.size()).arg(rounds).arg(problems.value(0))));
}

void CrashSafeTest::damagedFileLoadsDefaults_data() {
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QByteArray>("contents");
    QByteArray garbage(4096, Qt::Uninitialized);
    QRandomGenerator(20240229).fillRange(reinterpret_cast<quint32*>(garbage.data()), garbage.size() / 4);
    const QString text = QStringLiteral("\uFEFF[Login]\r\nUsername=joe\r\n[Setup]\r\nFTPServer=1\r\n");
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);

    QTest::newRow("empty") << Damage::Contents << QByteArray();
    QTest::newRow("cut in the first section name") << Damage::Contents << QByteArray("[Win");
    QTest::newRow("cut in the first key") << Damage::Contents << QByteArray("[Window]\nTo");
    QTest::newRow("NUL bytes, as a crash can leave") << Damage::Contents << QByteArray(4096, '\0');
    QTest::newRow("binary garbage") << Damage::Contents << garbage;
    QTest::newRow("UTF-16") << Damage::Contents << utf16;
    QTest::newRow("symbolic link to itself") << Damage::SymlinkLoop << QByteArray();
    QTest::newRow("folder in its place") << Damage::Folder << QByteArray();
}

// A file the program cannot make sense of, or cannot open, is no reason to bother the user: the controls keep their
// defaults. The next save puts every key in place, and the run after it gets them all back.
void CrashSafeTest::damagedFileLoadsDefaults() {
    QFETCH(Damage, damage);
    QFETCH(QByteArray, contents);
    const QStringList defaults = defaultValues();
    QTemporaryDir configHome;
    const auto store = std::make_shared<InMemoryCredentialStore>();
    QStringList saved;
    {
        Program program(configHome.path(), store);
        QVERIFY(spoil(program, damage, contents));
        program.start();
        QCOMPARE(controlValues(program), defaults);
        QVERIFY(program.messages.isEmpty());

        showValues(program, 7);
        saved = controlValues(program);
        program.main.window->close();
        if (damage == Damage::Folder) {
            // A folder cannot give way to a file; the save says so, and the folder is left as it was.
            QCOMPARE(program.messages.size(), 1);
            QVERIFY(QFileInfo(program.settingsPath()).isDir());
            return;
        }
        QVERIFY(program.messages.isEmpty());
        QCOMPARE(fileValues(program.settingsPath()), savedBy(7));
    }
    Program next(configHome.path(), store);
    next.start();
    QCOMPARE(controlValues(next), saved);
}

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    if (argc == 4 && qstrcmp(argv[1], SaveForeverSwitch) == 0)
        return saveForever(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toLongLong());
    application.setAttribute(Qt::AA_Use96Dpi, true);
    CrashSafeTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_crashsafe.moc"
