// The account setup dialog, the registration dialog, the About box and the online help.
#include "Program.h"
#include "ServiceDomain.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit5.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>
#include <functional>

namespace {

const FakeReply NotFound = FakeService::reply("10", "HTTP/1.0 404 Not Found");

// A reply from the service, or a request that fails (no reply code).
struct Case {
    FakeReply reply;
    const char* text;
    const char* caption;
};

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
    QTimer::singleShot(0, [&] {
        opened = QApplication::activeModalWidget();
        if (opened)
            inside(opened);
    });
    command->trigger();
    return opened;
}

} // namespace

class DialogsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void accountUpdate_data();
    void accountUpdate();
    void setupClosesKeepingTexts();
    void closeWaitsForTheUpdate();
    void relinkDuringUpdateIsRefused();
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
    std::unique_ptr<Program> m_program;
};

void DialogsTest::init() {
    m_program = std::make_unique<Program>();
    m_program->start();
}

void DialogsTest::cleanup() {
    m_program.reset();
}

void DialogsTest::accountUpdate_data() {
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
    Form1->Username->setText(QStringLiteral("joe"));
    Form1->Password->setText(QStringLiteral("pw"));
    SetupForm->Email->setText(QStringLiteral("joe@example.org"));
    SetupForm->OfflineURL->setText(QStringLiteral("http://example.org/off?a=1&b=2"));
    SetupForm->show();
    m_program->service.setReplies({reply});
    bool busyWhileMessageShows = false;
    m_program->whileMessageShows = [&](const auto&) {
        busyWhileMessageShows =
            !SetupForm->UpdateAccountBtn->isEnabled() && SetupForm->cursor().shape() == Qt::WaitCursor;
    };

    SetupForm->UpdateAccountBtn->click();

    QCOMPARE(m_program->service.requestLines(),
             QList<QByteArray>{"GET /cgi-bin/zabrell/update.cgi?user=joe&password=pw&email=joe%40example.org"
                               "&URL=http%3A%2F%2Fexample.org%2Foff%3Fa%3D1%26b%3D2 HTTP/1.0"});
    QCOMPARE(m_program->messages.size(), 1);
    QCOMPARE(m_program->messages.first().text, text);
    QCOMPARE(m_program->messages.first().caption, caption);
    QCOMPARE(busyWhileMessageShows, caption != QStringLiteral("Zabrell"));
    QVERIFY(SetupForm->UpdateAccountBtn->isEnabled());
    QCOMPARE(SetupForm->cursor().shape(), Qt::ArrowCursor);
    QVERIFY(SetupForm->isVisible());
    QVERIFY(m_program->unlinked());
}

void DialogsTest::setupClosesKeepingTexts() {
    for (const bool byOk : {true, false}) {
        SetupForm->show();
        SetupForm->Email->setText(QStringLiteral("new@example.org"));
        if (byOk)
            SetupForm->OkBtn->click();
        else
            SetupForm->close();
        QVERIFY(!SetupForm->isVisible());
        QCOMPARE(SetupForm->Email->text(), QStringLiteral("new@example.org"));
    }
    QVERIFY(m_program->service.requests().isEmpty());
}

// A close asked for while the update waits takes effect once its message has been read.
void DialogsTest::closeWaitsForTheUpdate() {
    SetupForm->show();
    connect(&m_program->service, &FakeService::requestReceived, this, [] { SetupForm->close(); });
    bool visibleWhileMessageShows = false;
    m_program->whileMessageShows = [&](const auto&) { visibleWhileMessageShows = SetupForm->isVisible(); };
    SetupForm->UpdateAccountBtn->click();
    QVERIFY(visibleWhileMessageShows);
    QVERIFY(!SetupForm->isVisible());
}

// A re-link that the watcher starts while the dialog's request waits meets the busy client and fails silently;
// the dialog's own reply is the one examined.
void DialogsTest::relinkDuringUpdateIsRefused() {
    m_program.reset();
    m_program = std::make_unique<Program>();
    m_program->startLinked();
    m_program->service.setReplies({FakeService::reply("21")});
    connect(&m_program->service, &FakeService::requestReceived, this, [this] {
        m_program->setAddresses({QHostAddress(QStringLiteral("192.0.2.7"))});
        m_program->poll();
    });
    SetupForm->show();
    SetupForm->UpdateAccountBtn->click();
    QCOMPARE(m_program->service.requests().size(), 2);
    QCOMPARE(m_program->messages.size(), 1);
    QCOMPARE(m_program->messages.first().caption, QStringLiteral("Invalid Password"));
    QVERIFY(m_program->unlinked());
}

void DialogsTest::registration_data() {
    const char* failed = "Registration Failed";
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
    Form1->Username->setText(QStringLiteral("old"));
    RegisterForm->show();
    RegisterForm->Username->setText(QStringLiteral("new user"));
    RegisterForm->Password->setText(QStringLiteral("p&w"));
    RegisterForm->Email->setText(QStringLiteral("new@example.org"));
    m_program->service.setReplies({reply});
    bool restoredWhileMessageShows = false;
    m_program->whileMessageShows = [&](const auto&) {
        restoredWhileMessageShows =
            RegisterForm->RegisterBtn->isEnabled() && RegisterForm->cursor().shape() == Qt::ArrowCursor;
    };

    RegisterForm->RegisterBtn->click();

    QCOMPARE(m_program->service.requestLines(),
             QList<QByteArray>{"GET /cgi-bin/zabrell/register.cgi?user=new%20user&password=p%26w"
                               "&email=new%40example.org HTTP/1.0"});
    QCOMPARE(m_program->messages.size(), 1);
    QCOMPARE(m_program->messages.first().text, text);
    QCOMPARE(m_program->messages.first().caption, caption);
    QVERIFY(restoredWhileMessageShows);
    const bool registered = caption == QStringLiteral("Account Registered");
    QCOMPARE(RegisterForm->RegisterBtn->isEnabled(), !registered);
    QCOMPARE(Form1->Username->text(), registered ? QStringLiteral("new user") : QStringLiteral("old"));
    QVERIFY(RegisterForm->isVisible());
}

void DialogsTest::successfulRegistrationFillsTheProgram() {
    RegisterForm->show();
    RegisterForm->Username->setText(QStringLiteral("newuser"));
    RegisterForm->Password->setText(QStringLiteral("pw"));
    RegisterForm->Email->setText(QStringLiteral("new@example.org"));
    RegisterForm->RegisterBtn->click();
    QCOMPARE(Form1->Username->text(), QStringLiteral("newuser"));
    QCOMPARE(Form1->Password->text(), QStringLiteral("pw"));
    QCOMPARE(SetupForm->Email->text(), QStringLiteral("new@example.org"));

    RegisterForm->CloseBtn->click();
    QVERIFY(!RegisterForm->isVisible());
    RegisterForm->show();
    QVERIFY(!RegisterForm->RegisterBtn->isEnabled());
    QCOMPARE(RegisterForm->Username->text(), QStringLiteral("newuser"));
    QCOMPARE(RegisterForm->Email->text(), QStringLiteral("new@example.org"));
}

void DialogsTest::menuOpensEachDialogModally_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("dialog");
    QTest::newRow("Setup") << "Setup"
                           << "TSetupForm";
    QTest::newRow("Register") << "Register1"
                              << "TRegisterForm";
    QTest::newRow("About") << "About1"
                           << "TAboutForm";
}

void DialogsTest::menuOpensEachDialogModally() {
    QFETCH(QString, command);
    QFETCH(QString, dialog);
    bool closeBoxClosed = false;
    QWidget* opened = modalOpenedBy(Form1->findChild<QAction*>(command), [&](QWidget* modal) {
        modal->close();
        closeBoxClosed = !modal->isVisible();
        if (modal == AboutForm)
            AboutForm->Button1->click();
    });
    QVERIFY(opened);
    QCOMPARE(opened->objectName(), dialog);
    // The About box has no close box: only its button closes it.
    QCOMPARE(closeBoxClosed, opened != AboutForm);
    QVERIFY(!opened->isVisible());
}

// The About box's texts, and nothing but its button closes it: neither Escape nor a close request.
void DialogsTest::aboutBox() {
    AboutForm->show();
    QCOMPARE(AboutForm->windowTitle(), QStringLiteral("About..."));
    QCOMPARE(AboutForm->Label4->text(), QStringLiteral("like.  For updates please visit our web-site at www.") +
                                            ServiceDomain + QStringLiteral("/zabrell/"));
    QTest::keyClick(AboutForm, Qt::Key_Escape);
    AboutForm->close();
    QVERIFY(AboutForm->isVisible());
    AboutForm->Button1->click();
    QVERIFY(!AboutForm->isVisible());
    QCOMPARE(AboutForm->result(), int(QDialog::Accepted));
}

void DialogsTest::onlineHelp() {
    Form1->HowTo1->trigger();
    QCOMPARE(m_program->messages.size(), 1);
    QCOMPARE(m_program->messages.first().caption, QStringLiteral("Online Help"));
    QCOMPARE(m_program->messages.first().text,
             QStringLiteral("You can find help for this software by visting\nour website at www.") + ServiceDomain +
                 QStringLiteral("/zabrell/"));
    QCOMPARE(m_program->messages.first().icon, QMessageBox::NoIcon);
}

void DialogsTest::labelsFitTheirTextOnceShown_data() {
    QTest::addColumn<QString>("dialog");
    QTest::newRow("Setup") << "TSetupForm";
    QTest::newRow("Register") << "TRegisterForm";
    QTest::newRow("Progress") << "TStatusForm";
    QTest::newRow("About") << "TAboutForm";
}

// A dialog sizes its labels when first shown, in their own fonts (the About box's title, the progress window's
// line); every label then shows its whole text, as plain text.
void DialogsTest::labelsFitTheirTextOnceShown() {
    QFETCH(QString, dialog);
    auto* window = Form1->findChild<QDialog*>(dialog);
    QVERIFY(window);
    window->show();
    for (const QLabel* label : window->findChildren<QLabel*>()) {
        QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(label->size(), label->sizeHint());
    }
    window->hide();
}

QTEST_MAIN(DialogsTest)
#include "tst_dialogs.moc"
