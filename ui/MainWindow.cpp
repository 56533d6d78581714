// The main window and the link controller: linking, unlinking, re-linking when the machine is back online or has
// another address, linking at start-up and unlinking at close. The link state lives in the enabled flags of the two
// buttons.
#include "ui/MainWindow.h"

#include "network/AddressWatcher.h"
#include "service/ServiceUrls.h"
#include "ui/AboutDialog.h"
#include "ui/AccountSetupDialog.h"
#include "ui/FormLook.h"
#include "ui/MessageLoop.h"
#include "ui/ProgressWindow.h"
#include "ui/RegistrationDialog.h"
#include "ui/WindowPlace.h"
#include "ui_MainWindow.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLayout>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTimer>

namespace {

// What the user is told when the service refuses a link or an unlink.
struct Refusal {
    QString statusText;
    QString message;
    QString caption;
};

const Refusal UnknownUser{QStringLiteral("Username not found"),
                          QStringLiteral("The username you entered could not be found."),
                          QStringLiteral("Username not found")};
const Refusal WrongPassword{QStringLiteral("Password Incorrect"),
                            QStringLiteral("The password you entered is incorrect."),
                            QStringLiteral("Incorrect Password")};
const Refusal LinkFailed{QStringLiteral("Link Failed"), QStringLiteral("Link failed. please try again later."),
                         QStringLiteral("Link Failed")};
const Refusal UnlinkFailed{QStringLiteral("Unlink Failed"), QStringLiteral("Unlink failed. please try again."),
                           QStringLiteral("Unlink Failed")};

// A link and an unlink are refused for the same reasons; only the last resort reads differently.
template <typename Outcome> const Refusal& refusalFor(Outcome outcome, const Refusal& otherwise) {
    if (outcome == Outcome::UnknownUser)
        return UnknownUser;
    if (outcome == Outcome::WrongPassword)
        return WrongPassword;
    return otherwise;
}

// The command a login should run to start this program: the installed command when this is the installed program,
// otherwise this executable wherever it is.
QString commandToStart() {
    const QString running = QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
    const QString installed = QStandardPaths::findExecutable(QStringLiteral("zabrell"));
    if (!installed.isEmpty() && QFileInfo(installed).canonicalFilePath() == running)
        return QStringLiteral("zabrell");
    return running;
}

AutostartEntry::Program autostartProgram() {
    return {QStringLiteral("org.zabrell.Zabrell.desktop"), QStringLiteral("Zabrell"),
            QStringLiteral("Keep your home web or FTP server at one public link while your address changes"),
            QStringLiteral("org.zabrell.Zabrell"), commandToStart()};
}

} // namespace

MainWindow::MainWindow(const ProgramParts& parts, const ProgramWindows& windows)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::MainWindow>())
    , m_service(parts.service)
    , m_addressWatcher(parts.addressWatcher)
    , m_settings(parts.passwordStore)
    , m_messageLoop(parts.messageLoop)
    , m_windows(windows)
    , m_autostart(autostartProgram())
    , m_linkAction(new QAction(QStringLiteral("Link Server"), this))
    , m_unlinkAction(new QAction(QStringLiteral("Unlink Server"), this)) {
    setFont(defaultFormFont()); // before the controls exist, so that each is laid out once, in the form's font
    ui->setupUi(this);
    ui->webPageLabel->setText(productWebPage());
    sizeLabelsToText(this);
    QPalette linkPalette = ui->publicLinkEdit->palette();
    linkPalette.setColor(QPalette::Base, linkPalette.color(QPalette::Window));
    ui->publicLinkEdit->setPalette(linkPalette);

    // Client area: 174 pixels of controls over a status bar of 19, under the menu bar; the size cannot change, but
    // for captions wider than the form was laid out for.
    centralWidget()->setFixedSize(446, 174);
    fitControlsToCaptions(centralWidget());
    ui->statusBar->setFixedHeight(19);
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    move(278, 262);

    m_linkAction->setObjectName(QStringLiteral("linkAction"));
    m_unlinkAction->setObjectName(QStringLiteral("unlinkAction"));
    m_unlinkAction->setEnabled(false);
    // The buttons are the link state; watching their enabled flags follows every change of it.
    ui->linkButton->installEventFilter(this);
    ui->unlinkButton->installEventFilter(this);

    m_addressWatcher.setInterval(1000);
    m_addressWatcher.setEnabled(true);
    connectEvents();
}

MainWindow::~MainWindow() = default;

void MainWindow::connectEvents() {
    m_messageLoop.connect(ui->linkButton, &QPushButton::clicked, this, [this] { link(); });
    m_messageLoop.connect(ui->unlinkButton, &QPushButton::clicked, this, [this] { unlink(); });
    // Not a handler of its own: a close is held only while a handler below it waits for a request.
    connect(ui->exitAction, &QAction::triggered, this, &QWidget::close);
    m_messageLoop.connect(ui->setupAction, &QAction::triggered, this, [this] { showAccountSetup(); });
    m_messageLoop.connect(ui->registerAction, &QAction::triggered, this, [this] { showRegistration(); });
    m_messageLoop.connect(ui->howToAction, &QAction::triggered, this, [this] { showHowTo(); });
    m_messageLoop.connect(ui->aboutAction, &QAction::triggered, this, [this] { showAbout(); });
    // A re-link that fails is dropped without a word: the machine has only just come back or changed its address.
    connect(&m_addressWatcher, &AddressWatcher::statusChanged, this,
            [this] { m_messageLoop.handleQuietly([this] { onOnlineChanged(); }); });
    connect(&m_service, &ServiceClient::waitingChanged, this, &MainWindow::onRequestWaitingChanged);
    connect(m_linkAction, &QAction::triggered, ui->linkButton, &QAbstractButton::click);
    connect(m_unlinkAction, &QAction::triggered, ui->unlinkButton, &QAbstractButton::click);
    connect(ui->usernameEdit, &QLineEdit::textChanged, this, &MainWindow::statusChanged);
    m_messageLoop.connect(this, &MainWindow::cameOnScreen, this, [this] {
        if (std::exchange(m_passwordDue, false))
            loadPasswordOnScreen();
    });
    m_messageLoop.connect(ui->startAtLoginAction, &QAction::triggered, this,
                          [this] { startAtLogin(ui->startAtLoginAction->isChecked()); });
    // The entry can come and go outside the program: the menu shows what is there when it opens.
    connect(ui->fileMenu, &QMenu::aboutToShow, this,
            [this] { ui->startAtLoginAction->setChecked(m_autostart.exists()); });
}

Login MainWindow::login() const {
    return {ui->usernameEdit->text(), ui->passwordEdit->text()};
}

void MainWindow::setLogin(const Login& login) {
    ui->usernameEdit->setText(login.user);
    ui->passwordEdit->setText(login.password);
}

MainWindow::Status MainWindow::status() const {
    const LinkState state = isLinked()                    ? LinkState::Linked
                            : ui->linkButton->isEnabled() ? LinkState::Unlinked
                                                          : LinkState::Busy;
    return {state, m_addressWatcher.isOnline(), m_addressWatcher.address(), ui->usernameEdit->text()};
}

QAction* MainWindow::exitAction() const {
    return ui->exitAction;
}

void MainWindow::comeForward() {
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::EnabledChange && (watched == ui->linkButton || watched == ui->unlinkButton)) {
        m_linkAction->setEnabled(ui->linkButton->isEnabled());
        m_unlinkAction->setEnabled(ui->unlinkButton->isEnabled());
        Q_EMIT statusChanged();
    }
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::link() {
    const MessageLoop::RequestHandling handling(m_messageLoop);
    setStatusText(QStringLiteral("Connecting to Zabrell Server"));
    setBusy();
    const auto hideProgress = qScopeGuard([this] { m_windows.progress().hide(); });
    auto unlinkedOnFailure = qScopeGuard([this] { ui->linkButton->setEnabled(true); });
    const LinkOutcome outcome = m_service.link(login(), serverType());
    unlinkedOnFailure.dismiss();

    if (outcome == LinkOutcome::Linked) {
        setStatusText(QStringLiteral("IP Address Linked Successfully"));
        setWindowTitle(QStringLiteral("Zabrell (Linked)"));
        ui->publicLinkEdit->setText(QStringLiteral("Your Link: ") + publicLink(ui->usernameEdit->text()));
        ui->unlinkButton->setEnabled(true);
        return;
    }
    const Refusal& refusal = refusalFor(outcome, LinkFailed);
    setStatusText(refusal.statusText);
    ui->linkButton->setEnabled(true);
    m_messageLoop.messageBoxes().inform(refusal.message, refusal.caption);
}

void MainWindow::unlink() {
    const MessageLoop::RequestHandling handling(m_messageLoop);
    setStatusText(QStringLiteral("Unlinking From Zabrell Server"));
    setBusy();
    // A refused or failed unlink leaves the server linked, once the user has read why.
    auto stillLinked = qScopeGuard([this] { ui->unlinkButton->setEnabled(true); });
    const UnlinkOutcome outcome = m_service.unlink(login());

    if (outcome == UnlinkOutcome::Unlinked) {
        stillLinked.dismiss();
        setStatusText(QStringLiteral("IP Unlinked Successfully"));
        setWindowTitle(QStringLiteral("Zabrell (Unlinked)"));
        ui->linkButton->setEnabled(true);
        return;
    }
    const Refusal& refusal = refusalFor(outcome, UnlinkFailed);
    setStatusText(refusal.statusText);
    m_messageLoop.messageBoxes().inform(refusal.message, refusal.caption);
}

// The machine went online or offline or has another address: shown, and while Linked and online, linked again.
void MainWindow::onOnlineChanged() {
    showAddress();
    if (!m_addressWatcher.isOnline() || !isLinked())
        return;
    // The client serves one request at a time; the re-link waits for the one under way rather than being refused.
    if (m_service.isWaiting())
        m_relinkDue = true;
    else
        link();
}

// While a request waits, the commands that would open a window waiting for the user are off: the request's wait could
// not end before that window closed.
void MainWindow::onRequestWaitingChanged(bool waiting) {
    for (QAction* command : {ui->setupAction, ui->registerAction, ui->howToAction, ui->aboutAction})
        command->setEnabled(!waiting);
    // Not from inside the request that has just ended: from the event loop, once it has returned.
    if (!waiting && m_relinkDue)
        QTimer::singleShot(0, this, [this] { m_messageLoop.handleQuietly([this] { relinkIfStillDue(); }); });
}

void MainWindow::relinkIfStillDue() {
    if (!std::exchange(m_relinkDue, false))
        return;
    if (m_service.isWaiting()) {
        m_relinkDue = true; // another request began meanwhile; its end brings this back
        return;
    }
    if (m_addressWatcher.isOnline() && isLinked())
        link();
}

void MainWindow::linkAtStartup() {
    m_windows.progress().showProgress(QStringLiteral("Linking"),
                                      QStringLiteral("Linking to Zabrell server, please wait . . ."));
    link();
}

// The reply is not looked at: the program is closing whatever the service says. A failed request is shown and
// the close goes on.
void MainWindow::unlinkAtClose(const Login& typed) {
    const MessageLoop::RequestHandling handling(m_messageLoop);
    m_windows.progress().showProgress(QStringLiteral("Unlinking"),
                                      QStringLiteral("Unlinking from Zabrell server, please wait . . ."));
    try {
        m_service.unlink(typed);
    } catch (const std::exception& failure) {
        m_messageLoop.messageBoxes().showFailure(failure);
    }
}

void MainWindow::onFirstShow() {
    m_addressWatcher.setInterval(2000);
    m_settings.loadFile(settingsTable(), settingsFilePath());
    showAddress();
    if (ui->linkOnStartupCheck->isChecked()) {
        // The link at start-up needs the password, and waits before the main window comes on screen.
        loadPassword();
        linkAtStartup();
        return;
    }
    // The first frame does not need the password, and reaching the credential store costs more than all of the
    // window's own start-up (loading its libraries, a key exchange, maybe an unlock prompt): it comes once the
    // window is on screen. Until then the link commands wait for it.
    setBusy();
    m_passwordDue = true;
}

// Holds a close while the store is read, as a request does: a save before the password is in would not know it.
void MainWindow::loadPasswordOnScreen() {
    const MessageLoop::RequestHandling handling(m_messageLoop);
    loadPassword();
}

void MainWindow::loadPassword() {
    const auto linkable = qScopeGuard([this] {
        ui->linkButton->setEnabled(true);
        ui->unlinkButton->setEnabled(false);
    });
    const LoadResult loaded = m_settings.loadPassword(settingsTable(), settingsFilePath());
    if (loaded.passwordNotRead)
        setStatusText(QStringLiteral("The remembered password could not be read: ") + *loaded.passwordNotRead);
}

void MainWindow::onClose() {
    m_addressWatcher.setEnabled(false);
    // A close that the settings file refuses leaves the program as it was, watching on.
    auto watchingOnIfRefused = qScopeGuard([this] { m_addressWatcher.setEnabled(true); });
    const Login typed = login(); // saving may empty the password box; the unlink sends what was typed
    const SaveResult saved = m_settings.save(settingsTable(), settingsFilePath());
    watchingOnIfRefused.dismiss();
    if (saved.passwordNotRemembered)
        m_messageLoop.messageBoxes().inform(QStringLiteral("Your password could not be remembered: %1\n"
                                                           "You will need to type it again at the next start.")
                                                .arg(*saved.passwordNotRemembered),
                                            QStringLiteral("Remember Password"));
    if (ui->unlinkButton->isEnabled() && ui->unlinkOnCloseCheck->isChecked())
        unlinkAtClose(typed);
}

std::vector<Setting> MainWindow::settingsTable() {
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
    AccountSetupDialog& setup = m_windows.accountSetup();
    const QString window = QStringLiteral("Window"), login = QStringLiteral("Login"), options = QStringLiteral("Setup");
    return {
        {window, QStringLiteral("Top"), windowTop(this)},
        {window, QStringLiteral("Left"), windowLeft(this)},
        {login, QStringLiteral("Username"), text(ui->usernameEdit)},
        {login, QStringLiteral("Password"),
         PasswordBinding{text(ui->passwordEdit), [this] { return ui->rememberPasswordCheck->isChecked(); }}},
        {options, QStringLiteral("ConnectStartup"), check(ui->linkOnStartupCheck)},
        {options, QStringLiteral("UnlinkClose"), check(ui->unlinkOnCloseCheck)},
        {options, QStringLiteral("RememberPassword"), check(ui->rememberPasswordCheck)},
        {options, QStringLiteral("HTTPServer"), radio(ui->httpServerRadio)},
        {options, QStringLiteral("FTPServer"), radio(ui->ftpServerRadio)},
        {options, QStringLiteral("Email"),
         Binding<QString>{[&setup] { return setup.email(); }, [&setup](const QString& v) { setup.setEmail(v); }}},
        {options, QStringLiteral("OfflineURL"),
         Binding<QString>{[&setup] { return setup.offlineUrl(); },
                          [&setup](const QString& v) { setup.setOfflineUrl(v); }}},
    };
}

void MainWindow::showAccountSetup() {
    m_windows.accountSetup().exec();
}

void MainWindow::showRegistration() {
    m_windows.registration().exec();
}

void MainWindow::showHowTo() {
    m_messageLoop.messageBoxes().inform(
        QStringLiteral("You can find help for this software by visting\nour website at ") + productWebPage(),
        QStringLiteral("Online Help"));
}

void MainWindow::showAbout() {
    m_windows.about().exec();
}

// Whether the program starts at login lives in the autostart entry alone, not in the settings file.
void MainWindow::startAtLogin(bool start) {
    const auto showWhatIsThere = qScopeGuard([this] { ui->startAtLoginAction->setChecked(m_autostart.exists()); });
    if (start)
        m_autostart.create();
    else
        m_autostart.remove();
}

void MainWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // Runs before the window comes on screen, once: minimising and restoring do not show it anew.
    if (!std::exchange(m_shown, true))
        m_messageLoop.handle([this] { onFirstShow(); });
}

void MainWindow::paintEvent(QPaintEvent* event) {
    QMainWindow::paintEvent(event);
    // Once the first frame is done and on its way to the screen.
    if (!std::exchange(m_painted, true))
        QTimer::singleShot(0, this, [this] { Q_EMIT cameOnScreen(); });
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (m_messageLoop.hasQuit()) { // closed already; the program ends once its handlers have
        event->accept();
        return;
    }
    // A close asked for while a request waits, or while its outcome shows, runs once that handler has finished, with
    // the state as it then is: a link that completes meanwhile is unlinked at close when the user asked for that.
    if (m_messageLoop.isHandlingRequest()) {
        event->ignore();
        if (!std::exchange(m_closeHeld, true))
            m_messageLoop.afterRequests([this] {
                m_closeHeld = false;
                close();
            });
        return;
    }
    if (!m_messageLoop.handle([this] { onClose(); })) {
        event->ignore();
        return;
    }
    event->accept();
    m_messageLoop.quit();
}

// "http" with HTTP Server chosen; "ftp" otherwise, also when neither button is.
ServerType MainWindow::serverType() const {
    return ui->httpServerRadio->isChecked() ? ServerType::Http : ServerType::Ftp;
}

void MainWindow::setStatusText(const QString& text) {
    ui->statusBar->showMessage(text);
}

void MainWindow::setBusy() {
    ui->linkButton->setEnabled(false);
    ui->unlinkButton->setEnabled(false);
}

bool MainWindow::isLinked() const {
    return !ui->linkButton->isEnabled() && ui->unlinkButton->isEnabled();
}

void MainWindow::showAddress() {
    setLabelText(ui->localIpValue,
                 m_addressWatcher.isOnline() ? m_addressWatcher.address() : QStringLiteral("[Offline]"));
    Q_EMIT statusChanged();
}
