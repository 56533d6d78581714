// The password's hygiene: however the program closes, over HTTP or HTTPS, no file it wrote holds the password in any
// form, nothing it logs or shows holds it, and it goes on the wire only to the service, percent-encoded.
#include "support/Program.h"
#include "support/TestCertificates.h"

#include <QDirIterator>
#include <QTest>
#include <QUrl>

namespace {

// Non-ASCII letters, a blank and characters that a URL encodes, so that every encoding of it differs.
const QString Password = QStringLiteral("p\u00E4 ss&w\u00F6rd/1");

// The forms in which the password could end up in a file: as the program holds it, in each common encoding, and
// as a URL carries it ("+" for the blank in a form, lower-case hex digits; its letters are all lower case).
QList<QByteArray> passwordBytes() {
    const QByteArray percent = QUrl::toPercentEncoding(Password);
    const QByteArray utf16(reinterpret_cast<const char*>(Password.utf16()), Password.size() * 2);
    return {Password.toUtf8(), Password.toLatin1(), utf16,
            percent,           percent.toLower(),   QByteArray(percent).replace("%20", "+")};
}

// The unlink request's path as the program sends it, the password in its query; a service may repeat it in a
// "Location".
QByteArray unlinkPath() {
    return "/cgi-bin/zabrell/unpost.cgi?user=joe&password=" + QUrl::toPercentEncoding(Password);
}

// The forms in which the password could appear in a text the program prints or shows.
QStringList passwordTexts() {
    const QString percent = QString::fromLatin1(QUrl::toPercentEncoding(Password));
    return {Password, percent, percent.toLower()};
}

// One throw-away folder holds every place the program could write to: its configuration, cache, data, state and
// runtime folders, the temporary folder, the home folder and the working folder.
QTemporaryDir& sandbox() {
    static QTemporaryDir folder;
    return folder;
}

QString sandboxPath(const QString& name) {
    return sandbox().path() + QLatin1Char('/') + name;
}

// Where the password was found among the files under the sandbox, one line per file and form.
QStringList filesHoldingPassword() {
    QStringList found;
    QDirIterator files(sandbox().path(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        const QByteArray contents = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        for (const QByteArray& form : passwordBytes()) {
            if (contents.contains(form))
                found << file.fileName() + QStringLiteral(": ") + QString::fromLatin1(form.toPercentEncoding());
        }
    }
    return found;
}

QStringList textsHoldingPassword(const QStringList& texts) {
    QStringList found;
    for (const QString& text : texts) {
        for (const QString& form : passwordTexts()) {
            if (text.contains(form))
                found << text;
        }
    }
    return found;
}

// Everything logged while a test runs, passed on to the test's own output as well.
QStringList logged;
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    logged << message;
    previousHandler(type, context, message);
}

} // namespace

class SecretsTest : public QObject {
    Q_OBJECT
public:
    // Before the application exists, so that nothing it sets up lands outside the sandbox either.
    static void initMain();

private Q_SLOTS:
    void init();
    void cleanup();
    void closing_data();
    void closing();
};

void SecretsTest::initMain() {
    const std::initializer_list<std::pair<const char*, QString>> places = {
        {"XDG_CONFIG_HOME", QStringLiteral("config")},
        {"XDG_CACHE_HOME", QStringLiteral("cache")},
        {"XDG_DATA_HOME", QStringLiteral("data")},
        {"XDG_STATE_HOME", QStringLiteral("state")},
        {"XDG_RUNTIME_DIR", QStringLiteral("run")},
        {"TMPDIR", QStringLiteral("tmp")},
        {"HOME", QStringLiteral("home")},
    };
    for (const auto& [variable, name] : places) {
        QDir().mkpath(sandboxPath(name));
        qputenv(variable, sandboxPath(name).toLocal8Bit());
    }
    QFile::setPermissions(sandboxPath(QStringLiteral("run")),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QDir().mkpath(sandboxPath(QStringLiteral("work")));
    QDir::setCurrent(sandboxPath(QStringLiteral("work")));
}

void SecretsTest::init() {
    logged.clear();
    previousHandler = qInstallMessageHandler(recordMessage);
}

void SecretsTest::cleanup() {
    qInstallMessageHandler(previousHandler);
}

void SecretsTest::closing_data() {
    QTest::addColumn<bool>("remember");
    QTest::addColumn<bool>("unlinkAtClose"); // linked, with the option on
    QTest::addColumn<FakeReply>("unlinkReply");
    QTest::addColumn<bool>("storeFails");
    QTest::addColumn<bool>("inOldFile"); // a settings file of an earlier release holds the password in clear
    QTest::addColumn<QList<FakeReply>>("tlsReplies"); // of the service's port 443; none when the unlink stays on http
    const FakeReply unlinked = FakeService::reply("10");
    const FakeReply notFound = FakeService::reply("", "HTTP/1.0 404 Not Found");
    const QByteArray host = FakeService::webHost().toUtf8();
    const FakeReply toHttps = FakeService::redirection("https://" + host + unlinkPath());
    using Replies = QList<FakeReply>;
    QTest::newRow("not remembered") << false << false << unlinked << false << false << Replies{};
    QTest::newRow("remembered") << true << false << unlinked << false << false << Replies{};
    QTest::newRow("unlink at close, not remembered") << false << true << unlinked << false << false << Replies{};
    QTest::newRow("unlink at close, remembered") << true << true << unlinked << false << false << Replies{};
    QTest::newRow("unlink at close fails") << true << true << notFound << false << false << Replies{};
    QTest::newRow("store cannot write, remembered") << true << false << unlinked << true << false << Replies{};
    QTest::newRow("store cannot write, not remembered") << false << false << unlinked << true << false << Replies{};
    QTest::newRow("store cannot write, unlink at close") << true << true << unlinked << true << false << Replies{};
    QTest::newRow("old file, taken over") << true << false << unlinked << false << true << Replies{};
    QTest::newRow("old file, not remembered") << false << false << unlinked << false << true << Replies{};
    QTest::newRow("old file, store cannot write") << true << false << unlinked << true << true << Replies{};

    // The service sends the unlink on to https, or somewhere the client cannot follow, repeating the password.
    QTest::newRow("unlink at close over HTTPS") << true << true << toHttps << false << false << Replies{unlinked};
    QTest::newRow("unlink at close over HTTPS fails") << true << true << toHttps << false << false << Replies{notFound};
    QTest::newRow("unlink at close over HTTPS, sent back to http")
        << true << true << toHttps << false << false
        << Replies{FakeService::redirection("http://" + host + unlinkPath())};
    QTest::newRow("unlink at close, sent where it cannot follow")
        << true << true << FakeService::redirection("ftp://" + host + unlinkPath()) << false << false << Replies{};
}

void SecretsTest::closing() {
    QFETCH(bool, remember);
    QFETCH(bool, unlinkAtClose);
    QFETCH(FakeReply, unlinkReply);
    QFETCH(bool, storeFails);
    QFETCH(bool, inOldFile);
    QFETCH(QList<FakeReply>, tlsReplies);
    QTemporaryDir configHome(sandboxPath(QStringLiteral("config/run-XXXXXX")));
    Program program(configHome.path());
    FakeService tls(TestCertificates::instance().identity(TestCertificates::Kind::Good));
    if (!tlsReplies.isEmpty())
        tls.setReplies(tlsReplies);
    program.service.attachWith(program.serviceClient.http(), tls);
    if (inOldFile)
        program.writeSettings("[Login]\nUsername=joe\nPassword=" + Password.toUtf8() + "\n");
    if (storeFails)
        program.store->setWriteFailure(QStringLiteral("the keyring is locked"));
    program.main.usernameEdit->setText(QStringLiteral("joe"));
    program.main.passwordEdit->setText(Password);
    if (unlinkAtClose)
        program.startLinked();
    else
        program.start();
    QCOMPARE(program.main.passwordEdit->text(), Password);
    program.main.rememberPasswordCheck->setChecked(remember);
    program.main.unlinkOnCloseCheck->setChecked(unlinkAtClose);
    program.service.setReplies({unlinkReply});
    const qsizetype requestsBefore = program.service.requests().size();
    // Only an old file holds it before the close; that the search finds it there shows that it looks everywhere.
    QCOMPARE(filesHoldingPassword().isEmpty(), !inOldFile);

    program.main.window->close();
    QVERIFY(program.messageLoop.hasQuit());

    // No file holds the password after the close; only an earlier release's clear text that the store could not take
    // stays where it was, rather than be in neither place.
    QStringList files = filesHoldingPassword();
    if (inOldFile && storeFails) {
        QCOMPARE(files.size(), 1);
        QVERIFY2(files.takeFirst().startsWith(program.settingsPath() + QStringLiteral(": ")), "not the settings file");
    }
    QVERIFY2(files.isEmpty(), qPrintable(files.join(QLatin1Char('\n'))));
    QStringList shown;
    for (const MessageBoxes::Message& message : program.messages)
        shown << message.caption + QLatin1Char('\n') + message.text;
    QCOMPARE(textsHoldingPassword(shown), QStringList());
    QCOMPARE(textsHoldingPassword(logged), QStringList());

    // Every request went to the service's host, and carried the password percent-encoded only.
    const QByteArray host = "\r\nHost: " + FakeService::webHost().toUtf8() + "\r\n";
    for (const QByteArray& request : program.service.requests() + tls.requests()) {
        QVERIFY2(request.contains(host), request.constData());
        QVERIFY2(!request.contains(Password.toUtf8()) && !request.contains(Password.toLatin1()), request.constData());
    }
    QCOMPARE(program.service.requests().size(), requestsBefore + (unlinkAtClose ? 1 : 0));
    QCOMPARE(tls.requests().size(), tlsReplies.isEmpty() ? 0 : 1);
    if (unlinkAtClose)
        QVERIFY(program.service.requests().last().contains(" " + unlinkPath() + " "));
    if (!tlsReplies.isEmpty())
        QVERIFY(tls.requests().last().startsWith("GET " + unlinkPath() + " "));
}

QTEST_MAIN(SecretsTest)
#include "tst_secrets.moc"
