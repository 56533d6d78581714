// The main window: the link controller's state and outcomes on screen, the commands that drive it, the link at
// start-up and unlink at close, and the settings loaded at the first showing and saved at the close.
#include "ui/MainWindow.h"

#include "network/AddressWatcher.h"
#include "service/LinkFamily.h"
#include "service/RefusalText.h"
#include "service/ServiceUrls.h"
#include "ui/AboutDialog.h"
#include "ui/AccountSetupDialog.h"
#include "ui/FormLook.h"
#include "ui/MessageLoop.h"
#include "ui/ProgressWindow.h"
#include "ui/RegistrationDialog.h"
#include "ui/WindowPlace.h"
#include "ui_MainWindow.h"

#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLayout>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTime>
#include <QTimer>
#include <array>

namespace {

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

// File > Link Over's entries, each with the choice it stands for.
std::array<std::pair<QAction*, LinkOver>, 3> linkOverEntries(const Ui::MainWindow& ui) {
    return {{{ui.linkOverAutomaticAction, LinkOver::Automatic},
             {ui.linkOverIpv4Action, LinkOver::Ipv4},
             {ui.linkOverIpv6Action, LinkOver::Ipv6}}};
}

} // namespace

MainWindow::MainWindow(const ProgramParts& parts, ProgramWindows& windows)
    : QMainWindow(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                               Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::MainWindow>())
    , m_service(parts.service)
    , m_addressWatcher(parts.addressWatcher)
    , m_routerWatcher(parts.routerWatcher)
    , m_settings(parts.passwordStore)
    , m_messageLoop(parts.messageLoop)
    , m_windows(windows)
    , m_autostart(autostartProgram())
    , m_linkAction(new QAction(QStringLiteral("Link Server"), this))
    , m_unlinkAction(new QAction(QStringLiteral("Unlink Server"), this))
    , m_link(
          parts.service, *this,
          [this] {
              return std::pair{login(), serverType()};
          },
          [this](const std::function<void()>& work) { runLinkWork(work); })
    , m_forwarding(m_portForwarding, m_pinhole, m_link, parts.addressWatcher, parts.routerWatcher)
    , m_commands(m_link, parts.service, parts.addressWatcher, parts.routerWatcher,
                 [this](const std::function<void()>& work) { runLinkWork(work); })
    , m_closeWait(parts.service, LinkController::CloseBound) {
    m_portForwarding.setDescription(QStringLiteral("Zabrell"));
    m_portForwarding.follow(m_routerWatcher);
    m_commands.setForwarding(&m_forwarding);
    makeControlsInFormFont(this, [this] { ui->setupUi(this); });
    auto* linkOverGroup = new QActionGroup(this);
    for (const auto& [action, choice] : linkOverEntries(*ui))
        linkOverGroup->addAction(action);
    m_addressWatcher.setLinkOver(LinkOver::Automatic); // as the menu shows it until the settings say otherwise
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
    windowLeft(this).set(278);
    windowTop(this).set(262);

    m_linkAction->setObjectName(QStringLiteral("linkAction"));
    m_unlinkAction->setObjectName(QStringLiteral("unlinkAction"));
    m_unlinkAction->setEnabled(false);

    m_addressWatcher.setInterval(1000);
    m_addressWatcher.setEnabled(true);
    connectEvents();
}

MainWindow::~MainWindow() = default;

void MainWindow::connectEvents() {
    m_messageLoop.connect(ui->linkButton, &QPushButton::clicked, this,
                          [this] { runLinkWork([this] { m_link.link(); }); });
    m_messageLoop.connect(ui->unlinkButton, &QPushButton::clicked, this,
                          [this] { runLinkWork([this] { m_link.unlink(); }); });
    // Not a handler of its own: a close is held only while a handler below it waits for a request.
    connect(ui->exitAction, &QAction::triggered, this, &QWidget::close);
    m_messageLoop.connect(ui->setupAction, &QAction::triggered, this, [this] { showAccountSetup(); });
    m_messageLoop.connect(ui->registerAction, &QAction::triggered, this, [this] { showRegistration(); });
    m_messageLoop.connect(ui->howToAction, &QAction::triggered, this, [this] { showHowTo(); });
    m_messageLoop.connect(ui->aboutAction, &QAction::triggered, this, [this] { showAbout(); });
    // The address is shown before a linked server is linked again at it.
    connect(&m_addressWatcher, &AddressWatcher::statusChanged, this, &MainWindow::showAddress);
    m_link.follow(m_addressWatcher, m_routerWatcher);
    connect(&m_routerWatcher, &RouterWatcher::statusChanged, this, &MainWindow::showReach);
    connect(&m_forwarding, &ServerForwarding::changed, this, &MainWindow::showReach);
    // Checked by the settings' load too, before anything is linked.
    connect(ui->forwardPortAction, &QAction::toggled, this, [this](bool on) { m_forwarding.setOn(on); });
    // A switch while linked links again over the other family, as a new address does.
    for (const auto& [action, choice] : linkOverEntries(*ui))
        connect(action, &QAction::toggled, this, [this, choice = choice](bool on) {
            if (on)
                m_addressWatcher.setLinkOver(choice);
        });
    connect(&m_link, &LinkController::stateChanged, this, &MainWindow::showLinkState);
    connect(&m_service, &ServiceClient::waitingChanged, this, &MainWindow::onRequestWaitingChanged);
    connect(m_linkAction, &QAction::triggered, ui->linkButton, &QAbstractButton::click);
    connect(m_unlinkAction, &QAction::triggered, ui->unlinkButton, &QAbstractButton::click);
    connect(ui->usernameEdit, &QLineEdit::textChanged, this, &MainWindow::statusChanged);
    m_messageLoop.connect(this, &MainWindow::cameOnScreen, this, [this] {
        keepOnScreen(this);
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
    return {m_link.state(),
            m_addressWatcher.isOnline(),
            m_addressWatcher.address() + familyWords(m_addressWatcher),
            ui->usernameEdit->text(),
            m_keptLinkFailure,
            seenAddressText(m_addressWatcher, m_routerWatcher),
            m_forwarding.text()};
}

QAction* MainWindow::exitAction() const {
    return ui->exitAction;
}

void MainWindow::answerCommand(const QByteArray& command, const LinkCommands::Answer& answer) {
    m_commands.handle(command, answer);
}

void MainWindow::comeForward() {
    show();
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    raise();
    activateWindow();
}

// Every entry of the link controller's work holds a close while it may wait for a request, as a button's does.
void MainWindow::runLinkWork(const std::function<void()>& work) {
    m_messageLoop.handle([&] {
        const MessageLoop::RequestHandling handling(m_messageLoop);
        work();
    });
}

// The buttons and the tray's commands are the link state; until the remembered password is in, neither link
// command can run.
void MainWindow::showLinkState() {
    const bool ready = !m_passwordPending;
    ui->linkButton->setEnabled(ready && m_link.state() == LinkState::Unlinked);
    ui->unlinkButton->setEnabled(ready && m_link.countsAsLinked());
    m_linkAction->setEnabled(ui->linkButton->isEnabled());
    m_unlinkAction->setEnabled(ui->unlinkButton->isEnabled());
    m_commands.setHeld(m_passwordPending);
    Q_EMIT statusChanged();
}

void MainWindow::requestStarted(LinkAction action) {
    setStatusText(action == LinkAction::Link ? QStringLiteral("Connecting to Zabrell Server")
                                             : QStringLiteral("Unlinking From Zabrell Server"));
}

void MainWindow::linked() {
    setStatusText(QStringLiteral("IP Address Linked Successfully"));
    setWindowTitle(QStringLiteral("Zabrell (Linked)"));
    ui->publicLinkEdit->setText(QStringLiteral("Your Link: ") + publicLink(ui->usernameEdit->text()));
}

void MainWindow::unlinked() {
    setStatusText(QStringLiteral("IP Unlinked Successfully"));
    setWindowTitle(QStringLiteral("Zabrell (Unlinked)"));
}

void MainWindow::refused(LinkAction action, Refusal refusal) {
    setStatusText(refusalText(action, refusal).statusText);
}

void MainWindow::tellRefusal(LinkAction action, Refusal refusal) {
    const RefusalText& text = refusalText(action, refusal);
    m_messageLoop.messageBoxes().inform(text.message, text.caption);
}

// No box: the program tries again by itself, and says when.
void MainWindow::keepingLink(const QString& failure, std::chrono::milliseconds retryIn) {
    const QString retryAt = QTime::currentTime().addMSecs(static_cast<int>(retryIn.count())).toString(Qt::ISODate);
    m_keptLinkFailure = QStringLiteral("Link failed: %1; trying again at %2").arg(failure, retryAt);
    setStatusText(m_keptLinkFailure);
}

void MainWindow::linkAbandoned(const std::exception& failure) {
    m_messageLoop.messageBoxes().showFailure(failure);
}

// While a request waits, the commands that would open a window waiting for the user are off: the request's wait could
// not end before that window closed.
void MainWindow::onRequestWaitingChanged(bool waiting) {
    for (QAction* command : {ui->setupAction, ui->registerAction, ui->howToAction, ui->aboutAction})
        command->setEnabled(!waiting);
}

// The progress window shows until the link has ended, its box included; a link that the network failed is kept.
void MainWindow::linkAtStartup() {
    const MessageLoop::RequestHandling handling(m_messageLoop);
    m_windows.progress().showProgress(QStringLiteral("Linking"),
                                      QStringLiteral("Linking to Zabrell server, please wait . . ."));
    const auto hideProgress = qScopeGuard([this] { m_windows.progress().hide(); });
    m_link.linkAtStartup();
}

// The reply is not looked at: the program is closing whatever the service says. A failed request is shown and
// the close goes on.
void MainWindow::unlinkAtClose(const Login& typed) {
    const MessageLoop::RequestHandling handling(m_messageLoop);
    m_windows.progress().showProgress(QStringLiteral("Unlinking"),
                                      QStringLiteral("Unlinking from Zabrell server, please wait . . ."));
    try {
        m_link.unlinkAtClose(typed);
    } catch (const std::exception& failure) {
        m_messageLoop.messageBoxes().showFailure(failure);
    }
}

void MainWindow::onFirstShow() {
    m_addressWatcher.setInterval(2000);
    m_settings.loadFile(settingsTable(), settingsFilePath());
    layout()->activate(); // the window's size, for its place on the screen
    keepOnScreen(this);
    showAddress();
    // Until the password is in, the link commands wait for it, those of scripts too.
    m_passwordPending = true;
    showLinkState();
    if (ui->linkOnStartupCheck->isChecked()) {
        // The link at start-up needs the password, and waits before the main window comes on screen. A close that
        // comes meanwhile (the store may wait for an unlock prompt) waits for the link, as one during a request does.
        const MessageLoop::RequestHandling handling(m_messageLoop);
        loadPassword();
        linkAtStartup();
        return;
    }
    // The first frame does not need the password, and reaching the credential store costs more than all of the
    // window's own start-up (loading its libraries, a key exchange, maybe an unlock prompt): it comes once the
    // window is on screen.
    m_passwordDue = true;
}

// Holds a close while the store is read, as a request does: a save before the password is in would not know it.
void MainWindow::loadPasswordOnScreen() {
    const MessageLoop::RequestHandling handling(m_messageLoop);
    loadPassword();
}

void MainWindow::loadPassword() {
    const auto linkable = qScopeGuard([this] {
        m_passwordPending = false;
        showLinkState();
    });
    const LoadResult loaded = m_settings.loadPassword(settingsTable(), settingsFilePath());
    if (loaded.passwordNotRead)
        setStatusText(QStringLiteral("The remembered password could not be read: ") + *loaded.passwordNotRead);
}

void MainWindow::onClose() {
    m_addressWatcher.setEnabled(false);
    m_link.setEnabled(false);
    // A close that the settings file refuses leaves the program as it was, watching on.
    auto watchingOnIfRefused = qScopeGuard([this] {
        m_addressWatcher.setEnabled(true);
        m_link.setEnabled(true);
    });
    const Login typed = login(); // saving may empty the password box; the unlink sends what was typed
    const SaveResult saved = m_settings.save(settingsTable(), settingsFilePath());
    watchingOnIfRefused.dismiss();
    // Nothing is left open on the router once the program has gone, whether or not the close unlinks: the removal
    // goes out now, beside the unlink, and the close waits for it a bounded time.
    const QDeadlineTimer forwardingRemoved(ServerForwarding::EndBound);
    m_forwarding.end();
    const auto awaitRemoval = qScopeGuard([this, &forwardingRemoved] { m_forwarding.waitForEnd(forwardingRemoved); });
    if (saved.passwordNotRemembered)
        m_messageLoop.messageBoxes().inform(QStringLiteral("Your password could not be remembered: %1\n"
                                                           "You will need to type it again at the next start.")
                                                .arg(*saved.passwordNotRemembered),
                                            QStringLiteral("Remember Password"));
    if (m_link.countsAsLinked() && ui->unlinkOnCloseCheck->isChecked())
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
    return ::settingsTable({
        .top = windowTop(this),
        .left = windowLeft(this),
        .username = text(ui->usernameEdit),
        .password = {text(ui->passwordEdit), [this] { return ui->rememberPasswordCheck->isChecked(); }},
        .linkOnStartup = check(ui->linkOnStartupCheck),
        .unlinkOnClose = check(ui->unlinkOnCloseCheck),
        .rememberPassword = check(ui->rememberPasswordCheck),
        .httpServer = radio(ui->httpServerRadio),
        .ftpServer = radio(ui->ftpServerRadio),
        .email = {[this] { return m_windows.email(); }, [this](const QString& v) { m_windows.setEmail(v); }},
        .offlineUrl = {[this] { return m_windows.offlineUrl(); },
                       [this](const QString& v) { m_windows.setOfflineUrl(v); }},
        .forwardPort = {[this] { return ui->forwardPortAction->isChecked(); },
                        [this](bool on) { ui->forwardPortAction->setChecked(on); }},
        .linkOver = {[this] {
                         for (const auto& [action, choice] : linkOverEntries(*ui))
                             if (action->isChecked())
                                 return linkOverText(choice);
                         return linkOverText(LinkOver::Automatic);
                     },
                     [this](const QString& text) {
                         for (const auto& [action, choice] : linkOverEntries(*ui))
                             action->setChecked(choice == linkOverFromText(text));
                     }},
    });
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

bool MainWindow::event(QEvent* event) {
    // The commands have no status tips, and the empty one a menu passes on as the pointer goes over it would wipe the
    // status text, which tells the last outcome until the next request.
    if (event->type() == QEvent::StatusTip)
        return true;
    return QMainWindow::event(event);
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
    m_closeWait.begin();
    Q_EMIT closingChanged(true);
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
        m_closeWait.cancel();
        Q_EMIT closingChanged(false);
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

// A lasting line, not a box: it says what holds while it holds, and nothing at each re-link.
void MainWindow::showReach() {
    QString line;
    // Over IPv6 the router's own address does not matter: what its IPv6 firewall does, does.
    const bool noPublicAddress = m_routerWatcher.status() == RouterWatcher::Status::NoPublicAddress &&
                                 m_addressWatcher.family() == AddressFamily::Ipv4;
    if (noPublicAddress)
        line = QStringLiteral("No public address of the router's own: visitors cannot reach this server over IPv4");
    else if (const QString forwarding = m_forwarding.text(); !forwarding.isEmpty())
        line = forwarding.at(0).toUpper() + forwarding.mid(1);
    ui->reachLabel->setText(line);
    // The whole of it, should a router's long error text not fit two lines.
    ui->reachLabel->setToolTip(noPublicAddress ? QStringLiteral("No public address: ") + noPublicAddressReason()
                                               : line);
    ui->reachLabel->setVisible(!line.isEmpty());
    Q_EMIT statusChanged();
}

void MainWindow::showAddress() {
    setLabelText(ui->localIpValue,
                 m_addressWatcher.isOnline() ? m_addressWatcher.address() : QStringLiteral("[Offline]"));
    Q_EMIT statusChanged();
}
