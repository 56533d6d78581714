// The program's windows under test.
#include "support/Program.h"

#include "network/SystemNetwork.h"
#include "settings/Settings.h"
#include "ui/AboutDialog.h"
#include "ui/AccountSetupDialog.h"
#include "ui/MainWindow.h"
#include "ui/ProgressWindow.h"
#include "ui/RegistrationDialog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

// start() and answer() both wait at most this long, and passing it ends the test process through
// qFatal.
constexpr int StartLimit = 10'000; // ms; the store under test answers at once

// The control of that name, which the window must have.
template <typename Control> Control* find(QObject* window, const char* name) {
    // findChild searches the whole tree below the window, so a control may sit at any depth, but
    // both its type and its object name must match.
    auto* control = window->findChild<Control*>(QString::fromLatin1(name));
    // qFatal ends the process, so find() never returns null and the control structs hold only
    // usable pointers.
    if (!control)
        qFatal("the window %s has no %s", qPrintable(window->objectName()), name);
    return control;
}

} // namespace

// `window` is declared first in the struct and so is set before the others, whose find() calls
// read it. Each control is looked up once, here, under the same name as its member, so a control
// renamed in the window stops the tests at construction.
MainWindowControls::MainWindowControls(QMainWindow* mainWindow)
    : window(mainWindow)
    , linkButton(find<QPushButton>(window, "linkButton"))
    , unlinkButton(find<QPushButton>(window, "unlinkButton"))
    , usernameEdit(find<QLineEdit>(window, "usernameEdit"))
    , passwordEdit(find<QLineEdit>(window, "passwordEdit"))
    , publicLinkEdit(find<QLineEdit>(window, "publicLinkEdit"))
    , rememberPasswordCheck(find<QCheckBox>(window, "rememberPasswordCheck"))
    , linkOnStartupCheck(find<QCheckBox>(window, "linkOnStartupCheck"))
    , unlinkOnCloseCheck(find<QCheckBox>(window, "unlinkOnCloseCheck"))
    , httpServerRadio(find<QRadioButton>(window, "httpServerRadio"))
    , ftpServerRadio(find<QRadioButton>(window, "ftpServerRadio"))
    , localIpLabel(find<QLabel>(window, "localIpLabel"))
    , localIpValue(find<QLabel>(window, "localIpValue"))
    , reachLabel(find<QLabel>(window, "reachLabel"))
    , statusBar(find<QStatusBar>(window, "statusBar"))
    , exitAction(find<QAction>(window, "exitAction"))
    , setupAction(find<QAction>(window, "setupAction"))
    , registerAction(find<QAction>(window, "registerAction"))
    , howToAction(find<QAction>(window, "howToAction"))
    , aboutAction(find<QAction>(window, "aboutAction"))
    , startAtLoginAction(find<QAction>(window, "startAtLoginAction"))
    , forwardPortAction(find<QAction>(window, "forwardPortAction"))
    , linkOverAutomaticAction(find<QAction>(window, "linkOverAutomaticAction"))
    , linkOverIpv4Action(find<QAction>(window, "linkOverIpv4Action"))
    , linkOverIpv6Action(find<QAction>(window, "linkOverIpv6Action")) {
}

AccountSetupControls::AccountSetupControls(QDialog* dialog)
    : window(dialog)
    , emailEdit(find<QLineEdit>(window, "emailEdit"))
    , offlineUrlEdit(find<QLineEdit>(window, "offlineUrlEdit"))
    , updateAccountButton(find<QPushButton>(window, "updateAccountButton"))
    , okButton(find<QPushButton>(window, "okButton")) {
}

RegistrationControls::RegistrationControls(QDialog* dialog)
    : window(dialog)
    , usernameEdit(find<QLineEdit>(window, "usernameEdit"))
    , passwordEdit(find<QLineEdit>(window, "passwordEdit"))
    , emailEdit(find<QLineEdit>(window, "emailEdit"))
    , registerButton(find<QPushButton>(window, "registerButton"))
    , closeButton(find<QPushButton>(window, "closeButton")) {
}

ProgressControls::ProgressControls(QDialog* dialog)
    : window(dialog)
    , messageLabel(find<QLabel>(window, "messageLabel")) {
}

AboutControls::AboutControls(QDialog* dialog)
    : window(dialog)
    , titleLabel(find<QLabel>(window, "titleLabel"))
    , textLine1Label(find<QLabel>(window, "textLine1Label"))
    , textLine2Label(find<QLabel>(window, "textLine2Label"))
    , okButton(find<QPushButton>(window, "okButton")) {
}

// Runs ahead of the constructors of the parts and windows only because m_applicationSetUp is
// declared above them in the class; moving that member down would build them before the
// application is set up.
Program::ApplicationSetUp::ApplicationSetUp() {
    setUpApplication(QStringLiteral("Zabrell"));
}

// The parameter `store` hides the member of the same name and may have been moved from by the time
// `windows` is initialised, hence `this->store` there. `passwordStore` is only borrowed: Program
// never deletes it.
Program::Program(const QString& configHome, std::shared_ptr<InMemoryCredentialStore> store,
                 CredentialStore* passwordStore)
    : store(store ? std::move(store) : std::make_shared<InMemoryCredentialStore>())
    , windows(ProgramParts{serviceClient, addressWatcher, routerWatcher, passwordStore ? *passwordStore : *this->store,
                           messageLoop})
    , main(&windows.main()) {
    // The temporary folder is held as a member so that it lasts beyond the constructor;
    // QTemporaryDir removes it when it is destroyed. The variable set below belongs to the whole
    // process, so it outlives this Program until something sets it again.
    if (configHome.isEmpty())
        m_ownConfigHome = std::make_unique<QTemporaryDir>();
    // The windows read the settings file when first shown, not before.
    qputenv("XDG_CONFIG_HOME", (m_ownConfigHome ? m_ownConfigHome->path() : configHome).toLocal8Bit());
    // The message is recorded before the hook runs, so whileMessageShows already finds it last in
    // `messages`. The hook is optional, and calling an empty std::function would throw.
    messageBoxes.setRecorder([this](const MessageBoxes::Message& message) {
        messages << message;
        if (whileMessageShows)
            whileMessageShows(message);
    });
    service.attach(serviceClient.http());
    // The lambda reads m_network at each call instead of keeping a copy, so setNetwork() needs
    // only an assignment to change what the watcher is given next.
    addressWatcher.setNetworkSource([this] { return m_network; });
    addressWatcher.setIpv6Source([] { return Ipv6Network(); }); // a scripted network has no IPv6 of the machine's
    routerWatcher.follow(addressWatcher);
}

// The first call fills the optional and later calls return the same object, so a reference taken
// once stays good for as long as this Program lives. The optional is mutable because filling it
// happens in a const method; the three accessors below work alike.
const AccountSetupControls& Program::setup() const {
    return m_setup ? *m_setup : m_setup.emplace(&windows.accountSetup());
}

const RegistrationControls& Program::registration() const {
    return m_registration ? *m_registration : m_registration.emplace(&windows.registration());
}

const ProgressControls& Program::progress() const {
    return m_progress ? *m_progress : m_progress.emplace(&windows.progress());
}

const AboutControls& Program::about() const {
    return m_about ? *m_about : m_about.emplace(&windows.about());
}

Program::~Program() = default;

QString Program::settingsPath() const {
    return settingsFilePath();
}

// An absent file, an unreadable one and an empty one all give the same empty result.
QByteArray Program::settingsText() const {
    QFile file(settingsPath());
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces the whole file, creating its folder first because opening a file for writing does not
// create missing folders.
void Program::writeSettings(const QByteArray& text) const {
    QDir().mkpath(QFileInfo(settingsPath()).path());
    QFile file(settingsPath());
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        qFatal("cannot write the settings file");
}

// qWaitFor runs the event loop, which the work begun by show() needs to get on. A quit also ends
// the wait, since a program that quits during its start may never leave the busy state.
void Program::start() {
    main.window->show();
    // Unless it links at start-up, the program reads the remembered password once its first frame is on screen; the
    // link commands wait for it.
    if (!QTest::qWaitFor([this] { return !busy() || messageLoop.hasQuit(); }, StartLimit))
        qFatal("the program did not finish its start within the limit");
}

void Program::look() {
    addressWatcher.look();
}

// Replaces both scripted sources, so later calls of setNetwork() no longer affect what the watcher
// reads.
void Program::useSystemNetwork() {
    addressWatcher.setNetworkSource(readSystemNetworkState);
    addressWatcher.setIpv6Source(readSystemIpv6Network);
}

// The order matters: start() waits until the buttons are settled, as click() does nothing on a
// disabled button, and the reply must be in place before the click asks for it. linked() is
// checked without waiting, so the link has to be complete when click() returns.
void Program::startLinked() {
    start();
    service.setReplies({FakeService::reply("10")});
    main.linkButton->click();
    if (!linked())
        qFatal("the link with reply 10 did not leave the program linked");
}

// The answer may come during the call or later from the event loop. An empty `line` means that
// none has come yet, so an answer must have some text to end the wait.
QByteArray Program::answer(const QByteArray& command) {
    QByteArray line;
    windows.main().answerCommand(command, [&line](const QByteArray& answer) { line = answer; });
    if (!QTest::qWaitFor([&line] { return !line.isEmpty(); }, StartLimit))
        qFatal("the program did not answer the command %s", command.constData());
    return line;
}

// The state is read from the two buttons alone: only Unlink enabled is linked, only Link enabled
// is unlinked, and neither enabled is busy. With both enabled, all three methods return false.
bool Program::linked() const {
    return !main.linkButton->isEnabled() && main.unlinkButton->isEnabled();
}

bool Program::unlinked() const {
    return main.linkButton->isEnabled() && !main.unlinkButton->isEnabled();
}

bool Program::busy() const {
    return !main.linkButton->isEnabled() && !main.unlinkButton->isEnabled();
}

QString Program::statusText() const {
    return main.statusBar->currentMessage();
}
