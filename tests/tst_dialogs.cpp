// The account setup dialog, the registration dialog, the About box and the online help.
#include "service/ServiceDomain.h"
#include "support/Program.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

// Drives the program's dialogs through its real widgets and compares what they send, show and
// change with a scripted service. Each test gets its own Program, sets texts in its windows,
// scripts the service's replies, clicks a button or triggers a menu command, then reads the
// recorded requests and messages. Replies must be scripted before the click, because the request
// and its message are over when click() returns. What holds only while a message shows or a
// request waits is sampled from a callback into a local flag and checked afterwards.
const FakeReply NotFound = FakeService::reply("10", "HTTP/1.0 404 Not Found");

// A reply from the service, or a request that fails (no reply code).
struct Case {
    FakeReply reply;
    const char* text;
    const char* caption;
};

// Both reply tables share these three columns, and their tests fetch them by these names and
// types. A row's values must be streamed in the order in which the columns were added.
void addReplyRows(const QList<std::pair<const char*, Case>>& rows) {
    QTest::addColumn<FakeReply>("reply");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    for (const auto& [name, row] : rows)
        QTest::newRow(name) << row.reply << QString::fromUtf8(row.text) << QString::fromUtf8(row.caption);
}

// The modal window that `command` opens; `inside` runs in its modal loop and must close it.
QWidget* modalOpenedBy(QAction* command, const std::function<void(QWidget*)>& inside) {
    QWidget* opened = nullptr;
    // The timer has to be queued before trigger(), which comes back only when the modal loop has
    // ended. The zero timeout fires inside that loop, at a moment when the new window is already
    // the active modal one.
    QTimer::singleShot(0, [&] {
        opened = QApplication::activeModalWidget();
        if (opened)
            inside(opened);
    });
    command->trigger();
    // Null when no modal window was active as the timer fired, so a caller checks the result
    // before using it.
    return opened;
}

} // namespace

// Qt Test runs each private slot as a test and takes its rows from the slot of the same name
// ending in _data. init() and cleanup() run around every row, not just around every test, so no
// row sees texts, messages or requests left by another.
class DialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void accountUpdate_data();
    void accountUpdate();
    void setupClosesKeepingTexts();
    void closeWaitsForTheUpdate();
    void relinkWaitsForADialogsRequest_data();
    void relinkWaitsForADialogsRequest();
    void commandsWaitWhileARequestWaits();
    void registration_data();
    void registration();
    void successfulRegistrationFillsTheProgram();
    void menuOpensEachDialogModally_data();
    void menuOpensEachDialogModally();
    void aboutBox();
    void onlineHelp();
    void labelsFitTheirTextOnceShown_data();
    void labelsFitTheirTextOnceShown();

private:
    // Set by init() and emptied by cleanup(). A test that needs another starting state replaces
    // it, as relinkWaitsForADialogsRequest() does.
    std::unique_ptr<Program> m_program;
};

void DialogsTest::init() {
    m_program = std::make_unique<Program>();
    m_program->start();
}

void DialogsTest::cleanup() {
    // Destroys the program after each row, also when a check in the test has failed and returned
    // early.
    m_program.reset();
}

void DialogsTest::accountUpdate_data() {
    // The replies "22", "23" and a body that is no known code share one text. The HTML page
    // contains "10" but does not start with it, so it must not pass for a success. NotFound
    // carries "10" as its body too, yet its status line makes the request fail, and the text is
    // then the reason phrase with a full stop.
    addReplyRows({
        {"10", {FakeService::reply("10"), "Your Account Was Updated Successfully", "Account Updated"}},
        {"20",
         {FakeService::reply("20"), "Invalid Username.\nPlease Correct the Username located on the Main Window",
          "Account Update Failed"}},
        {"21",
         {FakeService::reply("21"), "Invalid Password.\nPlease Correct the Password on the Main Window",
          "Invalid Password"}},
        {"22", {FakeService::reply("22"), "Sorry, Unable to Update Account Information", "Account Update Failed"}},
        {"23", {FakeService::reply("23"), "Sorry, Unable to Update Account Information", "Account Update Failed"}},
        {"HTML page",
         {FakeService::reply("<html><body>10</body></html>"), "Sorry, Unable to Update Account Information",
          "Account Update Failed"}},
        {"request fails", {NotFound, "Not Found.", "Zabrell"}},
    });
}

// The button stays disabled and the hourglass shows while the message is read; a failure restores both first.
void DialogsTest::accountUpdate() {
    QFETCH(FakeReply, reply);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    // The request takes the user name and password from the main window and only the email and the
    // URL from the setup dialog, so both windows have to be filled.
    m_program->main.usernameEdit->setText(QStringLiteral("joe"));
    m_program->main.passwordEdit->setText(QStringLiteral("pw"));
    m_program->setup().emailEdit->setText(QStringLiteral("joe@example.org"));
    m_program->setup().offlineUrlEdit->setText(QStringLiteral("http://example.org/off?a=1&b=2"));
    m_program->setup().window->show();
    m_program->service.setReplies({reply});
    bool busyWhileMessageShows = false;
    // Runs while the message shows, the only moment at which the disabled button and the wait
    // cursor can be seen: both are back to normal by the time click() returns.
    m_program->whileMessageShows = [&](const auto&) {
        busyWhileMessageShows = !m_program->setup().updateAccountButton->isEnabled() &&
                                m_program->setup().window->cursor().shape() == Qt::WaitCursor;
    };

    m_program->setup().updateAccountButton->click();

    // Each value is percent-encoded by itself. The URL's own "&b=2" has to arrive as "%26b%3D2",
    // or the service would read b as a further parameter of the update.
    QCOMPARE(m_program->service.requestLines(),
             QList<QByteArray>{"GET /cgi-bin/zabrell/update.cgi?user=joe&password=pw&email=joe%40example.org"
                               "&URL=http%3A%2F%2Fexample.org%2Foff%3Fa%3D1%26b%3D2 HTTP/1.0"});
    QCOMPARE(m_program->messages.size(), 1);
    QCOMPARE(m_program->messages.first().text, text);
    QCOMPARE(m_program->messages.first().caption, caption);
    // The caption "Zabrell" occurs only in the row whose request fails. So the flag must be true
    // for each reply that carries a code or a page, and false for NotFound, where button and
    // cursor are restored before the message.
    QCOMPARE(busyWhileMessageShows, caption != QStringLiteral("Zabrell"));
    QVERIFY(m_program->setup().updateAccountButton->isEnabled());
    QCOMPARE(m_program->setup().window->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(m_program->setup().window->isVisible());
    // A successful update changes the account only and must not count as a link.
    QVERIFY(m_program->unlinked());
}

void DialogsTest::setupClosesKeepingTexts() {
    // Both ways of closing must behave alike: the OK button and the window's own close. Every pass
    // shows the window again, as the pass before has hidden it.
    for (const bool byOk : {true, false}) {
        m_program->setup().window->show();
        m_program->setup().emailEdit->setText(QStringLiteral("new@example.org"));
        if (byOk)
            m_program->setup().okButton->click();
        else
            m_program->setup().window->close();
        QVERIFY(!m_program->setup().window->isVisible());
        QCOMPARE(m_program->setup().emailEdit->text(), QStringLiteral("new@example.org"));
    }
    // Closing by either way sends nothing; only the update button does.
    QVERIFY(m_program->service.requests().isEmpty());
}

// A close asked for while the update waits takes effect once its message has been read.
void DialogsTest::closeWaitsForTheUpdate() {
    m_program->setup().window->show();
    // The signal comes while click() below is still waiting for the reply, so the close request
    // arrives in the middle of the update.
    connect(&m_program->service, &FakeService::requestReceived, this, [this] { m_program->setup().window->close(); });
    bool visibleWhileMessageShows = false;
    m_program->whileMessageShows = [&](const auto&) {
        visibleWhileMessageShows = m_program->setup().window->isVisible();
    };
    m_program->setup().updateAccountButton->click();
    // The dialog must still be there behind its message; the postponed close takes effect after
    // that, but before click() returns.
    QVERIFY(visibleWhileMessageShows);
    QVERIFY(!m_program->setup().window->isVisible());
}

// A re-link that the watcher starts while a dialog's request waits is not refused: it is sent once that request has
// ended, and meanwhile the dialog's own reply is the one examined.
void DialogsTest::relinkWaitsForADialogsRequest_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("caption"); // of the dialog's message for the reply "21"
    // The same reply "21" means a wrong password to the update and a taken user name to the
    // registration. The caption therefore tells whose handling examined the reply.
    QTest::newRow("account update") << "setup"
                                    << "Invalid Password";
    QTest::newRow("registration") << "registration"
                                  << "Registration Failed";
}

void DialogsTest::relinkWaitsForADialogsRequest() {
    QFETCH(QString, dialog);
    QFETCH(QString, caption);
    // init() has started an unlinked program, while this test needs a linked one. The old one is
    // destroyed first, so that two programs never exist side by side.
    m_program.reset();
    m_program = std::make_unique<Program>();
    m_program->startLinked();
    // Replies go by the number of the request, counted from 0 and including the link that
    // startLinked() has made. The first "10" stands for that link, "21" answers the dialog's
    // request and the last "10" the re-link.
    m_program->service.setReplies({FakeService::reply("10"), FakeService::reply("21"), FakeService::reply("10")});
    connect(&m_program->service, &FakeService::requestReceived, this, [this](int index) {
        // Only the dialog's request, number 1, changes the network. Without this test the re-link,
        // number 2, would run the same steps again.
        if (index != 1)
            return;
        // The new address must be in place before look() makes the watcher compare, or it would
        // find no change and start no re-link.
        m_program->setNetwork(lanWith({"192.0.2.7"}));
        m_program->look();
    });
    QPushButton* request = dialog == QStringLiteral("setup") ? m_program->setup().updateAccountButton
                                                             : m_program->registration().registerButton;
    request->window()->show();
    request->click();
    // Checked directly after the click: one message, and it is the dialog's own, so the waiting
    // re-link has neither taken the reply nor added a complaint.
    QCOMPARE(m_program->messages.size(), 1);
    QCOMPARE(m_program->messages.first().caption, caption);
    // The re-link is sent only after the dialog's request has ended, so the test has to let the
    // event loop run until the third request appears.
    QTRY_COMPARE(m_program->service.requests().size(), 3);
    QVERIFY(m_program->service.requestLines().at(2).contains("/post.cgi?"));
    QTRY_VERIFY(m_program->linked());
    QCOMPARE(m_program->main.localIpValue->text(), QStringLiteral("192.0.2.7"));
}

// While any request waits, nothing can open a window that waits for the user, nor start a second request: the
// menu's commands are off, and so is a dialog's request button, until the request has ended.
void DialogsTest::commandsWaitWhileARequestWaits() {
    // The commands that open a window or a message; each must be off while the link's request
    // waits and on again afterwards.
    QList<QAction*> commands{m_program->main.setupAction, m_program->main.registerAction, m_program->main.howToAction,
                             m_program->main.aboutAction};
    // Shown without its menu command and so not modally, which leaves the main window's link
    // button usable while the registration button can be watched.
    m_program->registration().window->show();
    QStringList enabledWhileWaiting;
    bool aboutOpened = false;
    connect(&m_program->service, &FakeService::requestReceived, this, [&] {
        for (QAction* command : commands) {
            if (command->isEnabled())
                enabledWhileWaiting << command->objectName();
        }
        if (m_program->registration().registerButton->isEnabled())
            enabledWhileWaiting << m_program->registration().registerButton->objectName();
        // Were the About box to open now, the link could not end before the box was closed.
        QTimer::singleShot(2000, m_program->about().window, [&] {
            // Should the box have opened after all, pressing its button ends its modal loop, and
            // the test fails at the check below instead of hanging. The window is the timer's
            // context, so the call is dropped if the window is destroyed before the two seconds
            // are over.
            aboutOpened = m_program->about().window->isVisible();
            m_program->about().okButton->click();
        });
        // A disabled action ignores trigger(), so this returns at once when the commands are off
        // as they should be.
        m_program->main.aboutAction->trigger();
    });
    m_program->main.linkButton->click();
    // Names are collected rather than compared one by one inside the callback, so that a failure
    // prints which commands were still enabled.
    QCOMPARE(enabledWhileWaiting, QStringList());
    QVERIFY(!aboutOpened);
    QVERIFY(m_program->linked());
    for (QAction* command : commands)
        QVERIFY(command->isEnabled());
    QVERIFY(m_program->registration().registerButton->isEnabled());
}

void DialogsTest::registration_data() {
    const char* failed = "Registration Failed";
    // Here "20" to "23" each have a text of their own, unlike in the account update. Any other
    // body, such as "11" or a page with "10" inside it, falls back to the general text.
    addReplyRows({
        {"10",
         {FakeService::reply("10"),
          "Your Account Has Been Created Successfully\nYou should receive a confirmation email shortly.",
          "Account Registered"}},
        {"20", {FakeService::reply("20"), "Username may only contain alphanumeric characters.", failed}},
        {"21",
         {FakeService::reply("21"), "The username you choose is taken.\nPlease select a different username.", failed}},
        {"22", {FakeService::reply("22"), "You must choose a username.", failed}},
        {"23", {FakeService::reply("23"), "You must select a password for your account.", failed}},
        {"11", {FakeService::reply("11"), "Registration Failed, Please Try Again.", failed}},
        {"HTML page", {FakeService::reply("<html>10</html>"), "Registration Failed, Please Try Again.", failed}},
        {"request fails", {NotFound, "Not Found.", "Zabrell"}},
    });
}

// The button and the cursor are back before any message; only a success changes the other windows.
void DialogsTest::registration() {
    QFETCH(FakeReply, reply);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    // A value that differs from the one registered below, so that the check at the end can tell
    // whether the main window was changed.
    m_program->main.usernameEdit->setText(QStringLiteral("old"));
    m_program->registration().window->show();
    m_program->registration().usernameEdit->setText(QStringLiteral("new user"));
    m_program->registration().passwordEdit->setText(QStringLiteral("p&w"));
    m_program->registration().emailEdit->setText(QStringLiteral("new@example.org"));
    m_program->service.setReplies({reply});
    bool restoredWhileMessageShows = false;
    m_program->whileMessageShows = [&](const auto&) {
        // The reverse of the account update: button and cursor are already back when the message
        // shows, whatever the reply was.
        restoredWhileMessageShows = m_program->registration().registerButton->isEnabled() &&
                                    m_program->registration().window->cursor().shape() == Qt::ArrowCursor;
    };

    m_program->registration().registerButton->click();

    // The space in the name must be sent as "%20" and the "&" in the password as "%26", which
    // would otherwise end the password after "p".
    QCOMPARE(m_program->service.requestLines(),
             QList<QByteArray>{"GET /cgi-bin/zabrell/register.cgi?user=new%20user&password=p%26w"
                               "&email=new%40example.org HTTP/1.0"});
    QCOMPARE(m_program->messages.size(), 1);
    QCOMPARE(m_program->messages.first().text, text);
    QCOMPARE(m_program->messages.first().caption, caption);
    QVERIFY(restoredWhileMessageShows);
    const bool registered = caption == QStringLiteral("Account Registered");
    // After a success the button goes off again, but only once the message has been read, since
    // the flag above found it enabled until then.
    QCOMPARE(m_program->registration().registerButton->isEnabled(), !registered);
    QCOMPARE(m_program->main.usernameEdit->text(), registered ? QStringLiteral("new user") : QStringLiteral("old"));
    QVERIFY(m_program->registration().window->isVisible());
}

void DialogsTest::successfulRegistrationFillsTheProgram() {
    // No reply is scripted, so the service's default one answers, and the checks below hold only
    // because it reports success.
    m_program->registration().window->show();
    m_program->registration().usernameEdit->setText(QStringLiteral("newuser"));
    m_program->registration().passwordEdit->setText(QStringLiteral("pw"));
    m_program->registration().emailEdit->setText(QStringLiteral("new@example.org"));
    m_program->registration().registerButton->click();
    // The name and password go to the main window and the email to the setup dialog, the places
    // from which an account update takes them.
    QCOMPARE(m_program->main.usernameEdit->text(), QStringLiteral("newuser"));
    QCOMPARE(m_program->main.passwordEdit->text(), QStringLiteral("pw"));
    QCOMPARE(m_program->setup().emailEdit->text(), QStringLiteral("new@example.org"));

    // Closing only hides the dialog: shown again, it keeps its texts, and its button stays off so
    // that the same account is not registered twice.
    m_program->registration().closeButton->click();
    QVERIFY(!m_program->registration().window->isVisible());
    m_program->registration().window->show();
    QVERIFY(!m_program->registration().registerButton->isEnabled());
    QCOMPARE(m_program->registration().usernameEdit->text(), QStringLiteral("newuser"));
    QCOMPARE(m_program->registration().emailEdit->text(), QStringLiteral("new@example.org"));
}

void DialogsTest::menuOpensEachDialogModally_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("Setup") << "setupAction"
                           << "AccountSetupDialog";
    QTest::newRow("Register") << "registerAction"
                              << "RegistrationDialog";
    QTest::newRow("About") << "aboutAction"
                           << "AboutDialog";
}

void DialogsTest::menuOpensEachDialogModally() {
    QFETCH(QString, command);
    QFETCH(QString, dialog);
    bool closeBoxClosed = false;
    // The action is looked up by object name, which is what the table holds. The lambda runs
    // inside the window's modal loop.
    QWidget* opened = modalOpenedBy(m_program->main.window->findChild<QAction*>(command), [&](QWidget* modal) {
        modal->close();
        // Noted before the button is pressed, because afterwards the About box would be closed as
        // well and the difference lost.
        closeBoxClosed = !modal->isVisible();
        // The About box ignores close(), so without this click its modal loop would go on and
        // trigger() would never return.
        if (modal == m_program->about().window)
            m_program->about().okButton->click();
    });
    QVERIFY(opened);
    QCOMPARE(opened->objectName(), dialog);
    // The About box has no close box: only its button closes it.
    QCOMPARE(closeBoxClosed, opened != m_program->about().window);
    QVERIFY(!opened->isVisible());
}

// The About box's texts, and nothing but its button closes it: neither Escape nor a close request.
void DialogsTest::aboutBox() {
    m_program->about().window->show();
    QCOMPARE(m_program->about().window->windowTitle(), QStringLiteral("About..."));
    QCOMPARE(m_program->about().textLine2Label->text(),
             QStringLiteral("like.  For updates please visit our web-site at www.") + ServiceDomain +
                 QStringLiteral("/zabrell/"));
    // By default QDialog treats Escape as a rejection and hides itself, so this box has to
    // override that as well as the close request.
    QTest::keyClick(m_program->about().window, Qt::Key_Escape);
    m_program->about().window->close();
    QVERIFY(m_program->about().window->isVisible());
    m_program->about().okButton->click();
    QVERIFY(!m_program->about().window->isVisible());
    // The result shows that the box was closed by accepting it, not by a rejection that got
    // through late.
    QCOMPARE(m_program->about().window->result(), int(QDialog::Accepted));
}

void DialogsTest::onlineHelp() {
    m_program->main.howToAction->trigger();
    QCOMPARE(m_program->messages.size(), 1);
    QCOMPARE(m_program->messages.first().caption, QStringLiteral("Online Help"));
    QCOMPARE(m_program->messages.first().text,
             QStringLiteral("You can find help for this software by visting\nour website at www.") + ServiceDomain +
                 QStringLiteral("/zabrell/"));
    // A plain message without a symbol, so it is compared too: text and caption alone would not
    // notice an added icon.
    QCOMPARE(m_program->messages.first().icon, QMessageBox::NoIcon);
}

void DialogsTest::labelsFitTheirTextOnceShown_data() {
    QTest::addColumn<QString>("dialog");
    QTest::newRow("Setup") << "AccountSetupDialog";
    QTest::newRow("Register") << "RegistrationDialog";
    QTest::newRow("Progress") << "ProgressWindow";
    QTest::newRow("About") << "AboutDialog";
}

// A dialog sizes its labels when first shown, in their own fonts (the About box's title, the progress window's
// line); every label then shows its whole text, as plain text.
void DialogsTest::labelsFitTheirTextOnceShown() {
    QFETCH(QString, dialog);
    // Maps the table's names to the windows. The progress window is included although no menu test
    // opens it.
    const QHash<QString, QDialog*> windows = {{QStringLiteral("AccountSetupDialog"), m_program->setup().window},
                                              {QStringLiteral("RegistrationDialog"), m_program->registration().window},
                                              {QStringLiteral("ProgressWindow"), m_program->progress().window},
                                              {QStringLiteral("AboutDialog"), m_program->about().window}};
    QDialog* window = windows.value(dialog);
    // Guards the table itself: the window's own object name must agree with the key under which it
    // was found.
    QCOMPARE(window->objectName(), dialog);
    window->show();
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        // With automatic format detection a text that looks like markup would be rendered as such
        // and not shown literally.
        QCOMPARE(label->textFormat(), Qt::PlainText);
        // A label smaller than its hint would cut its text off, and a larger one would mean that
        // it was not sized to its text.
        QCOMPARE(label->size(), label->sizeHint());
    }
    window->hide();
}

// Creates the QApplication that widgets need. The moc output is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
