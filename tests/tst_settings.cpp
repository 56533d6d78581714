// The settings between runs: the file a first close creates, values coming back, the server buttons, the
// remembered password in the credential store, and a save that cannot be written.
#include "network/AddressWatcher.h"
#include "support/Program.h"

#include <QDir>
#include <QTest>

namespace {

const QByteArray FirstStartFile = "[Window]\n"
                                  "Top=262\n"
                                  "Left=278\n"
                                  "\n"
                                  "[Login]\n"
                                  "Username=\n"
                                  "Password=\n"
                                  "\n"
                                  "[Setup]\n"
                                  "ConnectStartup=0\n"
                                  "UnlinkClose=0\n"
                                  "RememberPassword=0\n"
                                  "HTTPServer=1\n"
                                  "FTPServer=0\n"
                                  "Email=\n"
                                  "OfflineURL=\n"
                                  "ForwardPort=0\n"
                                  "LinkOver=auto\n";

} // namespace

class SettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstStartCreatesTheWholeFile();
    void everythingComesBack();
    void accountDetailsKeptWhileTheSetupIsNeverOpened();
    void serverButtons_data();
    void serverButtons();
    void linkOver_data();
    void linkOver();
    void rememberedPassword_data();
    void rememberedPassword();
    void storeThatCannotRememberIsReported();
    void unreadableStoreKeepsItsPassword_data();
    void unreadableStoreKeepsItsPassword();
    void passwordTypedWhileTheStoreIsSlow_data();
    void passwordTypedWhileTheStoreIsSlow();
    void passwordComesOnceOnScreen_data();
    void passwordComesOnceOnScreen();
    void failedSaveKeepsTheProgramOpen();
};

void SettingsTest::firstStartCreatesTheWholeFile() {
    Program program;
    program.start();
    QCOMPARE(program.main.window->geometry().topLeft(), QPoint(278, 262));
    QVERIFY(program.main.usernameEdit->text().isEmpty());
    QVERIFY(program.main.httpServerRadio->isChecked());
    QVERIFY(program.messages.isEmpty());
    program.main.window->close();
    QCOMPARE(program.settingsText(), FirstStartFile);
    QCOMPARE(program.store->entry(), std::optional<QString>(QString()));
}

void SettingsTest::everythingComesBack() {
    QTemporaryDir configHome;
    auto store = std::make_shared<InMemoryCredentialStore>();
    {
        Program first(configHome.path(), store);
        first.start();
        first.main.usernameEdit->setText(QStringLiteral("joe b"));
        first.main.passwordEdit->setText(QStringLiteral("p=w \"q\""));
        first.main.rememberPasswordCheck->setChecked(true);
        first.main.unlinkOnCloseCheck->setChecked(true);
        first.main.ftpServerRadio->setChecked(true);
        first.main.forwardPortAction->setChecked(true);
        first.main.linkOverIpv6Action->trigger();
        first.setup().emailEdit->setText(QStringLiteral("joe@example.org"));
        first.setup().offlineUrlEdit->setText(QStringLiteral("http://example.org/off?a=1&b=2"));
        // The place is the client area's.
        first.main.window->setGeometry(QRect(QPoint(40, 57), first.main.window->size()));
        first.main.window->close();
        QVERIFY(!first.settingsText().contains("p=w"));
        QVERIFY(first.settingsText().contains("Top=57\nLeft=40\n"));
        QVERIFY(first.settingsText().contains("\nForwardPort=1\nLinkOver=ipv6\n"));
    }
    Program second(configHome.path(), store);
    second.main.window->show(); // loads the settings as it shows, before any event could move the window
    QCOMPARE(second.main.window->geometry().topLeft(), QPoint(40, 57));
    second.start();
    QCOMPARE(second.main.usernameEdit->text(), QStringLiteral("joe b"));
    QCOMPARE(second.main.passwordEdit->text(), QStringLiteral("p=w \"q\""));
    QVERIFY(second.main.rememberPasswordCheck->isChecked());
    QVERIFY(second.main.unlinkOnCloseCheck->isChecked());
    QVERIFY(!second.main.linkOnStartupCheck->isChecked());
    QVERIFY(second.main.ftpServerRadio->isChecked());
    QVERIFY(!second.main.httpServerRadio->isChecked());
    QVERIFY(second.main.forwardPortAction->isChecked());
    QVERIFY(second.main.linkOverIpv6Action->isChecked());
    QVERIFY(!second.main.linkOverAutomaticAction->isChecked());
    QCOMPARE(second.setup().emailEdit->text(), QStringLiteral("joe@example.org"));
    QCOMPARE(second.setup().offlineUrlEdit->text(), QStringLiteral("http://example.org/off?a=1&b=2"));
}

// The setup dialog is made when first opened; until then its fields live beside it, and a run that never opens it
// writes them back as they were read.
void SettingsTest::accountDetailsKeptWhileTheSetupIsNeverOpened() {
    Program program;
    program.writeSettings("[Setup]\nEmail=joe@example.org\nOfflineURL=http://example.org/off\n");
    program.start();
    program.main.window->close();
    QVERIFY(program.main.window->findChildren<QDialog*>().isEmpty());
    QVERIFY(program.settingsText().contains("Email=joe@example.org\nOfflineURL=http://example.org/off\n"));
}

void SettingsTest::serverButtons_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<bool>("http");
    QTest::addColumn<bool>("ftp");
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("HTTP") << QByteArray("HTTPServer=1\nFTPServer=0\n") << true << false
                          << QByteArray("HTTPServer=1\nFTPServer=0\n");
    QTest::newRow("nothing stored") << QByteArray() << true << false << QByteArray("HTTPServer=1\nFTPServer=0\n");
    QTest::newRow("both on") << QByteArray("HTTPServer=1\nFTPServer=1\n") << false << true
                             << QByteArray("HTTPServer=0\nFTPServer=1\n");
    QTest::newRow("FTP") << QByteArray("HTTPServer=0\nFTPServer=1\n") << false << true
                         << QByteArray("HTTPServer=0\nFTPServer=1\n");
    QTest::newRow("both off") << QByteArray("HTTPServer=0\nFTPServer=0\n") << false << false
                              << QByteArray("HTTPServer=0\nFTPServer=0\n");
    QTest::newRow("HTTP off, FTP missing")
        << QByteArray("HTTPServer=0\n") << false << false << QByteArray("HTTPServer=0\nFTPServer=0\n");
}

void SettingsTest::serverButtons() {
    QFETCH(QByteArray, stored);
    QFETCH(bool, http);
    QFETCH(bool, ftp);
    QFETCH(QByteArray, saved);
    Program program;
    program.writeSettings("[Setup]\n" + stored);
    program.start();
    QCOMPARE(program.main.httpServerRadio->isChecked(), http);
    QCOMPARE(program.main.ftpServerRadio->isChecked(), ftp);
    program.main.window->close();
    for (const QByteArray& line : saved.split('\n'))
        QVERIFY2(program.settingsText().contains("\n" + line), line.constData());
}

// The family the server is linked over: what the file says, in any case; anything else is Automatic, written back as
// such. The address watcher follows the menu.
void SettingsTest::linkOver_data() {
    QTest::addColumn<QByteArray>("stored");
    QTest::addColumn<QString>("checked"); // the entry of File > Link Over
    QTest::addColumn<QByteArray>("saved");
    QTest::newRow("nothing stored") << QByteArray() << "linkOverAutomaticAction" << QByteArray("auto");
    QTest::newRow("auto") << QByteArray("LinkOver=auto\n") << "linkOverAutomaticAction" << QByteArray("auto");
    QTest::newRow("ipv4") << QByteArray("LinkOver=ipv4\n") << "linkOverIpv4Action" << QByteArray("ipv4");
    QTest::newRow("IPv6") << QByteArray("LinkOver=IPv6\n") << "linkOverIpv6Action" << QByteArray("ipv6");
    QTest::newRow("unknown") << QByteArray("LinkOver=ipv7\n") << "linkOverAutomaticAction" << QByteArray("auto");
}

void SettingsTest::linkOver() {
    QFETCH(QByteArray, stored);
    QFETCH(QString, checked);
    QFETCH(QByteArray, saved);
    Program program;
    program.writeSettings("[Setup]\n" + stored);
    program.start();
    const QList<QAction*> entries{program.main.linkOverAutomaticAction, program.main.linkOverIpv4Action,
                                  program.main.linkOverIpv6Action};
    for (QAction* entry : entries)
        QCOMPARE(entry->isChecked(), entry->objectName() == checked);
    const LinkOver choices[] = {LinkOver::Automatic, LinkOver::Ipv4, LinkOver::Ipv6};
    QCOMPARE(program.addressWatcher.linkOver(),
             choices[entries.indexOf(program.main.window->findChild<QAction*>(checked))]);
    program.main.window->close();
    QVERIFY2(program.settingsText().contains("\nLinkOver=" + saved + "\n"), program.settingsText().constData());
}

void SettingsTest::rememberedPassword_data() {
    QTest::addColumn<std::optional<QString>>("storeEntry");    // before the start
    QTest::addColumn<QByteArray>("filePassword");              // the file's Login/Password before the start
    QTest::addColumn<QString>("loaded");                       // the box after the start
    QTest::addColumn<bool>("remember");                        // the check box at close
    QTest::addColumn<std::optional<QString>>("storedAtClose"); // the store's entry after the close
    using Entry = std::optional<QString>;
    const QString pw = QStringLiteral("s3cret");
    QTest::newRow("remembered") << Entry(pw) << QByteArray() << pw << true << Entry(pw);
    QTest::newRow("not to be remembered any more") << Entry(pw) << QByteArray() << pw << false << Entry(QString());
    QTest::newRow("empty entry wins over the file")
        << Entry(QString()) << QByteArray("old") << QString() << true << Entry(QString());
    QTest::newRow("earlier release, moves to the store")
        << Entry() << QByteArray("old") << "old" << true << Entry(QStringLiteral("old"));
    QTest::newRow("earlier release, not remembered")
        << Entry() << QByteArray("old") << "old" << false << Entry(QString());
}

void SettingsTest::rememberedPassword() {
    QFETCH(std::optional<QString>, storeEntry);
    QFETCH(QByteArray, filePassword);
    QFETCH(QString, loaded);
    QFETCH(bool, remember);
    QFETCH(std::optional<QString>, storedAtClose);
    Program program;
    if (storeEntry)
        program.store->writePassword(*storeEntry);
    program.writeSettings("[Login]\nUsername=joe\nPassword=" + filePassword + "\n");
    program.start();
    QCOMPARE(program.main.passwordEdit->text(), loaded);

    program.main.rememberPasswordCheck->setChecked(remember);
    program.main.window->close();
    QCOMPARE(program.store->entry(), storedAtClose);
    QVERIFY(program.settingsText().contains("\nPassword=\n"));
    QCOMPARE(program.main.passwordEdit->text(), remember ? loaded : QString());
    QVERIFY(program.messages.isEmpty());
}

// A store that cannot be reached: the box is filled from the file alone, the password never goes to the file, and
// the user is told when the password was to be remembered; the close goes on.
void SettingsTest::storeThatCannotRememberIsReported() {
    Program program;
    program.store->setReadFailure(QStringLiteral("no secret service"));
    program.store->setWriteFailure(QStringLiteral("no secret service"));
    program.start();
    QVERIFY(program.main.passwordEdit->text().isEmpty());
    program.main.passwordEdit->setText(QStringLiteral("s3cret"));
    program.main.rememberPasswordCheck->setChecked(true);
    program.main.window->close();
    QVERIFY(program.messageLoop.hasQuit());
    QCOMPARE(program.messages.size(), 1);
    QCOMPARE(program.messages.first().caption, QStringLiteral("Remember Password"));
    QVERIFY(program.messages.first().text.contains(QStringLiteral("no secret service")));
    QVERIFY(!program.settingsText().contains("s3cret"));
    QVERIFY(program.settingsText().contains("RememberPassword=1"));
}

// A store that could not be read at the start (a locked keyring, an unlock prompt that outlasted the wait) keeps its
// password at the close unless the user typed another: the box held only what the file had. An earlier release's
// clear text stays in the file until the store has taken it, so that it is never in neither place.
void SettingsTest::unreadableStoreKeepsItsPassword_data() {
    QTest::addColumn<QByteArray>("filePassword");
    QTest::addColumn<QString>("typed"); // what the user types into the box; empty: the box is left alone
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QByteArray>("fileAtClose"); // the file's Login/Password after the close
    QTest::newRow("nothing in the file") << QByteArray() << QString() << "real" << QByteArray();
    QTest::newRow("an earlier release's clear text") << QByteArray("old") << QString() << "real" << QByteArray("old");
    QTest::newRow("a password typed") << QByteArray() << "new"
                                      << "new" << QByteArray();
    QTest::newRow("a password typed over the clear text") << QByteArray("old") << "new"
                                                          << "new" << QByteArray();
}

void SettingsTest::unreadableStoreKeepsItsPassword() {
    QFETCH(QByteArray, filePassword);
    QFETCH(QString, typed);
    QFETCH(QString, stored);
    QFETCH(QByteArray, fileAtClose);
    Program program;
    program.store->writePassword(QStringLiteral("real"));
    program.store->setReadFailure(QStringLiteral("the keyring is locked"));
    program.writeSettings("[Login]\nPassword=" + filePassword + "\n[Setup]\nRememberPassword=1\n");
    program.start();
    QCOMPARE(program.statusText(), QStringLiteral("The remembered password could not be read: the keyring is locked"));
    program.store->setReadFailure(std::nullopt); // unlocked by the time the program closes
    if (!typed.isEmpty())
        program.main.passwordEdit->setText(typed);
    program.main.window->close();
    QVERIFY(program.messageLoop.hasQuit());
    QCOMPARE(program.store->entry(), std::optional<QString>(stored));
    QVERIFY(program.settingsText().contains("\nPassword=" + fileAtClose + "\n"));
    QVERIFY(!program.settingsText().contains("new"));
}

// The store may answer late (an unlock prompt nobody answers, a keyring that does not answer before the guard time).
// Meanwhile the user types a login and a password, asks for it to be remembered and closes: what they typed stands
// whatever the store answers at last, is what the close saves, and a store that cannot take it is said so.
void SettingsTest::passwordTypedWhileTheStoreIsSlow_data() {
    QTest::addColumn<QByteArray>("filePassword"); // the file's Login/Password line, if any
    QTest::addColumn<std::optional<QString>>("readFailure");
    QTest::addColumn<std::optional<QString>>("writeFailure");
    QTest::addColumn<std::optional<QString>>("storedAtClose");
    using Reason = std::optional<QString>;
    const Reason late = QStringLiteral("The credential store did not answer in time");
    QTest::newRow("no answer, cannot store") << QByteArray() << late << late << Reason();
    QTest::newRow("no answer after an earlier run, cannot store")
        << QByteArray("Password=\n") << late << late << Reason();
    QTest::newRow("no answer, stored at close") << QByteArray("Password=\n") << late << Reason() << Reason(u"typed"_qs);
    QTest::newRow("its own password, late") << QByteArray() << Reason() << Reason() << Reason(u"typed"_qs);
}

void SettingsTest::passwordTypedWhileTheStoreIsSlow() {
    QFETCH(QByteArray, filePassword);
    QFETCH(std::optional<QString>, readFailure);
    QFETCH(std::optional<QString>, writeFailure);
    QFETCH(std::optional<QString>, storedAtClose);
    Program program;
    program.store->writePassword(QStringLiteral("remembered"));
    program.store->setReadFailure(readFailure);
    program.store->setWriteFailure(writeFailure);
    program.writeSettings("[Login]\n" + filePassword);
    program.store->setWhileReading([&] {
        program.main.usernameEdit->setText(QStringLiteral("joe"));
        program.main.passwordEdit->setText(QStringLiteral("typed"));
        program.main.rememberPasswordCheck->setChecked(true);
        program.main.window->close();
    });
    program.main.window->show();
    QTRY_VERIFY(program.messageLoop.hasQuit());
    QCOMPARE(program.main.passwordEdit->text(), QStringLiteral("typed"));
    if (storedAtClose)
        QCOMPARE(program.store->entry(), storedAtClose);
    QCOMPARE(program.messages.size(), writeFailure ? 1 : 0);
    if (writeFailure)
        QCOMPARE(program.messages.first().caption, QStringLiteral("Remember Password"));
    QVERIFY(!program.settingsText().contains("typed"));
}

// Unless it links at start-up, the program reads the remembered password once its first frame is on screen; until
// then the link commands wait, and a close (a signal at start, say) leaves the store's password as it is.
void SettingsTest::passwordComesOnceOnScreen_data() {
    QTest::addColumn<bool>("closeAtOnce");
    QTest::newRow("left running") << false;
    QTest::newRow("closed before its first frame") << true;
}

void SettingsTest::passwordComesOnceOnScreen() {
    QFETCH(bool, closeAtOnce);
    Program program;
    program.store->writePassword(QStringLiteral("real"));
    program.writeSettings("[Login]\nUsername=joe\n[Setup]\nRememberPassword=1\n");
    program.main.window->show();
    QCOMPARE(program.main.usernameEdit->text(), QStringLiteral("joe"));
    QVERIFY(program.main.passwordEdit->text().isEmpty());
    QVERIFY(program.busy());
    if (closeAtOnce) {
        program.main.window->close();
        QVERIFY(program.messageLoop.hasQuit());
        QCOMPARE(program.store->entry(), std::optional<QString>(QStringLiteral("real")));
        return;
    }
    QTRY_COMPARE(program.main.passwordEdit->text(), QStringLiteral("real"));
    QVERIFY(program.unlinked());
}

// A settings file that cannot be written stops the close: the failure is shown, the unlink at close does not run,
// and the program stays open as it was, the typed password included although it is not to be remembered; the next
// close tries the whole save again.
void SettingsTest::failedSaveKeepsTheProgramOpen() {
    Program program;
    program.main.usernameEdit->setText(QStringLiteral("joe"));
    program.main.passwordEdit->setText(QStringLiteral("typed pw"));
    program.startLinked();
    program.main.unlinkOnCloseCheck->setChecked(true);
    QVERIFY(QDir().mkpath(program.settingsPath())); // a folder where the file should be
    const qsizetype requestsBefore = program.service.requests().size();

    program.main.window->close();
    QVERIFY(!program.messageLoop.hasQuit());
    QVERIFY(program.main.window->isVisible());
    QCOMPARE(program.service.requests().size(), requestsBefore);
    QCOMPARE(program.messages.size(), 1);
    QCOMPARE(program.messages.first().caption, QStringLiteral("Zabrell"));
    QCOMPARE(program.messages.first().text, QStringLiteral("Unable to write to %1.").arg(program.settingsPath()));
    QCOMPARE(program.main.passwordEdit->text(), QStringLiteral("typed pw"));
    QCOMPARE(program.store->entry(), std::nullopt);
    // The watcher runs on: the machine going and coming back re-links, with the password as typed.
    QVERIFY(program.addressWatcher.isEnabled());
    program.setNetwork(lanWith({"192.0.2.7"}));
    program.look();
    QCOMPARE(program.service.requests().size(), requestsBefore + 1);
    QVERIFY(program.service.requestLines().last().contains("/post.cgi?user=joe&password=typed%20pw&"));
    QVERIFY(program.linked());

    QVERIFY(QDir(program.settingsPath()).removeRecursively());
    program.main.window->close();
    QVERIFY(program.messageLoop.hasQuit());
    QCOMPARE(program.service.requests().size(), requestsBefore + 2);
    QVERIFY(program.service.requestLines().last().contains("/unpost.cgi?user=joe&password=typed%20pw "));
    QVERIFY(program.settingsText().contains("[Setup]"));
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
