// The main window and the link controller: linking, unlinking, re-linking when the machine is back online,
// linking at start-up and unlinking at close. The link state lives in the enabled flags of the two buttons.
#include "Unit1.h"

#include "Forms.h"
#include "KeychainCredentialStore.h"
#include "ServiceRequests.h"
#include "TApplication.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "Unit5.h"

#include <QCloseEvent>
#include <QLayout>
#include <QScopeGuard>

TForm1* Form1 = nullptr;

namespace {

// What the user is told when the service refuses a link or an unlink.
struct Refusal {
    std::string_view code;
    QString statusText;
    QString message;
    QString caption;
};

const std::array<Refusal, 2> Refusals{{
    {"20", QStringLiteral("Username not found"), QStringLiteral("The username you entered could not be found."),
     QStringLiteral("Username not found")},
    {"21", QStringLiteral("Password Incorrect"), QStringLiteral("The password you entered is incorrect."),
     QStringLiteral("Incorrect Password")},
}};
const Refusal LinkFailed{{},
                         QStringLiteral("Link Failed"),
                         QStringLiteral("Link failed. please try again later."),
                         QStringLiteral("Link Failed")};
const Refusal UnlinkFailed{{},
                           QStringLiteral("Unlink Failed"),
                           QStringLiteral("Unlink failed. please try again."),
                           QStringLiteral("Unlink Failed")};

} // namespace

TForm1::TForm1(QWidget* parent)
    : QMainWindow(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , Http(new THttpCli(this))
    , IPWatch(new TWinshoeIPWatch(this))
    , PasswordStore(std::make_shared<KeychainCredentialStore>()) {
    setFont(defaultFormFont()); // before the controls exist, so that each is laid out once, in the form's font
    setupUi(this);
    Label2->setText(productWebPage());
    sizeLabelsToText(this);
    QPalette linkPalette = LinkText->palette();
    linkPalette.setColor(QPalette::Base, linkPalette.color(QPalette::Window));
    LinkText->setPalette(linkPalette);

    // Client area: 174 pixels of controls over a status bar of 19, under the menu bar; the size cannot change.
    centralWidget()->setFixedSize(446, 174);
    StatusBar->setFixedHeight(19);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(278, 262);

    IPWatch->setWatchInterval(1000);
    IPWatch->setEnabled(true);
    connectEvents();
}

void TForm1::connectEvents() {
    onEvent(ConnectBtn, &QPushButton::clicked, this, &TForm1::ConnectBtnClick);
    onEvent(DisconnectBtn, &QPushButton::clicked, this, &TForm1::DisconnectBtnClick);
    onEvent(Exit1, &QAction::triggered, this, &TForm1::Exit1Click);
    onEvent(Setup, &QAction::triggered, this, &TForm1::SetupClick);
    onEvent(Register1, &QAction::triggered, this, &TForm1::Register1Click);
    onEvent(HowTo1, &QAction::triggered, this, &TForm1::HowTo1Click);
    onEvent(About1, &QAction::triggered, this, &TForm1::About1Click);
    // The watcher discards what a re-link throws; the handler still counts as running until it returns.
    IPWatch->OnStatusChanged = [this](TWinshoeIPWatch* sender) {
        Application.Nested([&] { IPWatchStatusChanged(sender); });
    };
}

void TForm1::FetchReplyCode() {
    ::FetchReplyCode(*Http, ReplyCode);
}

void TForm1::LoadSettings() {
    ::LoadSettings(settingsTable(), settingsFilePath(), *PasswordStore);
}

void TForm1::SaveSettings() {
    ::SaveSettings(settingsTable(), settingsFilePath(), *PasswordStore);
}

// The keys of the settings file in the order in which they are loaded and saved, each with the control it lives in.
std::vector<Setting> TForm1::settingsTable() {
    const auto text = [](QLineEdit* box) {
        return Binding<QString>{[box] { return box->text(); }, [box](const QString& value) { box->setText(value); }};
    };
    const auto check = [](QAbstractButton* button) {
        return Binding<bool>{[button] { return button->isChecked(); }, [button](bool on) { button->setChecked(on); }};
    };
    // Setting one server button on turns the other off; setting one off leaves the other as it is.
    const auto radio = [](QRadioButton* button) {
        return Binding<bool>{[button] { return button->isChecked(); },
                             [button](bool on) {
                                 button->setAutoExclusive(on);
                                 button->setChecked(on);
                                 button->setAutoExclusive(true);
                             }};
    };
    const QString window = QStringLiteral("Window"), login = QStringLiteral("Login"), setup = QStringLiteral("Setup");
    return {
        {window, QStringLiteral("Top"), Binding<int>{[this] { return y(); }, [this](int top) { move(x(), top); }}},
        {window, QStringLiteral("Left"), Binding<int>{[this] { return x(); }, [this](int left) { move(left, y()); }}},
        {login, QStringLiteral("Username"), text(Username)},
        {login, QStringLiteral("Password"),
         PasswordBinding{text(Password), [this] { return RememberPassword->isChecked(); }}},
        {setup, QStringLiteral("ConnectStartup"), check(ConnectCheckBox)},
        {setup, QStringLiteral("UnlinkClose"), check(UnlinkCheckBox)},
        {setup, QStringLiteral("RememberPassword"), check(RememberPassword)},
        {setup, QStringLiteral("HTTPServer"), radio(HTTPServerBtn)},
        {setup, QStringLiteral("FTPServer"), radio(FTPServerBtn)},
        {setup, QStringLiteral("Email"), text(SetupForm->Email)},
        {setup, QStringLiteral("OfflineURL"), text(SetupForm->OfflineURL)},
    };
}

void TForm1::ConnectBtnClick(QObject*) {
    setStatusText(QStringLiteral("Connecting to Zabrell Server"));
    setBusy();
    const auto hideProgress = qScopeGuard([] { StatusForm->hide(); });
    auto unlinkedOnFailure = qScopeGuard([this] { ConnectBtn->setEnabled(true); });
    const ServerType serverType = HTTPServerBtn->isChecked() ? ServerType::Http : ServerType::Ftp;
    Http->setURL(linkUrl(Username->text(), Password->text(), serverType));
    FetchReplyCode();
    unlinkedOnFailure.dismiss();

    if (ReplyCode.is("10")) {
        setStatusText(QStringLiteral("IP Address Linked Successfully"));
        setWindowTitle(QStringLiteral("Zabrell (Linked)"));
        LinkText->setText(QStringLiteral("Your Link: ") + publicLink(Username->text()));
        DisconnectBtn->setEnabled(true);
        return;
    }
    const Refusal& refusal = outcomeOf<Refusal>(ReplyCode, Refusals, LinkFailed);
    setStatusText(refusal.statusText);
    ConnectBtn->setEnabled(true);
    Application.MessageBox(refusal.message, refusal.caption);
}

void TForm1::DisconnectBtnClick(QObject*) {
    setStatusText(QStringLiteral("Unlinking From Zabrell Server"));
    setBusy();
    // A refused or failed unlink leaves the server linked, once the user has read why.
    auto stillLinked = qScopeGuard([this] { DisconnectBtn->setEnabled(true); });
    Http->setURL(unlinkUrl(Username->text(), Password->text()));
    FetchReplyCode();

    if (ReplyCode.is("10")) {
        stillLinked.dismiss();
        setStatusText(QStringLiteral("IP Unlinked Successfully"));
        setWindowTitle(QStringLiteral("Zabrell (Unlinked)"));
        ConnectBtn->setEnabled(true);
        return;
    }
    const Refusal& refusal = outcomeOf<Refusal>(ReplyCode, Refusals, UnlinkFailed);
    setStatusText(refusal.statusText);
    Application.MessageBox(refusal.message, refusal.caption);
}

void TForm1::IPWatchStatusChanged(QObject*) {
    showAddress();
    if (IPWatch->IsOnline() && isLinked())
        ConnectBtnClick(IPWatch);
}

void TForm1::FormShow(QObject*) {
    IPWatch->setWatchInterval(2000);
    LoadSettings();
    ConnectBtn->setEnabled(true);
    DisconnectBtn->setEnabled(false);
    showAddress();
    if (ConnectCheckBox->isChecked())
        linkAtStartup();
}

void TForm1::FormClose(QObject*) {
    IPWatch->setEnabled(false);
    const QString typedPassword = Password->text(); // saving may empty the box; the unlink sends what was typed
    SaveSettings();
    if (DisconnectBtn->isEnabled() && UnlinkCheckBox->isChecked())
        unlinkAtClose(typedPassword);
}

void TForm1::Exit1Click(QObject*) {
    close();
}

void TForm1::SetupClick(QObject*) {
    SetupForm->exec();
}

void TForm1::Register1Click(QObject*) {
    RegisterForm->exec();
}

void TForm1::About1Click(QObject*) {
    AboutForm->exec();
}

void TForm1::HowTo1Click(QObject*) {
    Application.MessageBox(QStringLiteral("You can find help for this software by visting\nour website at ") +
                               productWebPage(),
                           QStringLiteral("Online Help"));
}

void TForm1::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Runs before the window comes on screen, once: minimising and restoring do not show it anew.
    if (!std::exchange(m_shown, true))
        Application.Dispatch([this] { FormShow(this); });
}

void TForm1::closeEvent(QCloseEvent* event) {
    if (!Application.Dispatch([this] { FormClose(this); })) {
        event->ignore();
        return;
    }
    event->accept();
    Application.Terminate();
}

void TForm1::setStatusText(const QString& text) {
    StatusBar->showMessage(text);
}

void TForm1::setBusy() {
    ConnectBtn->setEnabled(false);
    DisconnectBtn->setEnabled(false);
}

bool TForm1::isLinked() const {
    return !ConnectBtn->isEnabled() && DisconnectBtn->isEnabled();
}

void TForm1::showAddress() {
    setLabelText(IPLabel, IPWatch->IsOnline() ? IPWatch->CurrentIP() : QStringLiteral("[Offline]"));
}

void TForm1::linkAtStartup() {
    StatusForm->showProgress(QStringLiteral("Linking"), QStringLiteral("Linking to Zabrell server, please wait . . ."));
    ConnectBtnClick(this);
}

// The reply is not looked at: the program is closing whatever the service says. A failed request is shown and
// the close goes on.
void TForm1::unlinkAtClose(const QString& password) {
    StatusForm->showProgress(QStringLiteral("Unlinking"),
                             QStringLiteral("Unlinking from Zabrell server, please wait . . ."));
    Http->setURL(unlinkAtCloseUrl(Username->text(), password));
    try {
        FetchReplyCode();
    } catch (const std::exception& failure) {
        Application.ShowException(failure);
    }
}
