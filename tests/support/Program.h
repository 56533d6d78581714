// Program: the program's parts and its five windows created as main() creates them, with the service on a loopback
// port, the address watcher on a scripted network, the password in memory and message boxes recorded instead of shown.
// Tests reach the windows' controls by their object names, as a user's tools would.
#pragma once

#include "network/AddressWatcher.h"
#include "network/RouterWatcher.h"
#include "service/ServiceClient.h"
#include "support/FakeService.h"
#include "support/InMemoryCredentialStore.h"
#include "support/ScriptedNetwork.h"
#include "ui/MessageBoxes.h"
#include "ui/MessageLoop.h"
#include "ui/ProgramWindows.h"

#include <QAction>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

struct MainWindowControls {
    explicit MainWindowControls(QMainWindow* mainWindow);
    QMainWindow* window;
    QPushButton *linkButton, *unlinkButton;
    QLineEdit *usernameEdit, *passwordEdit, *publicLinkEdit;
    QCheckBox *rememberPasswordCheck, *linkOnStartupCheck, *unlinkOnCloseCheck;
    QRadioButton *httpServerRadio, *ftpServerRadio;
    QLabel *localIpLabel, *localIpValue;
    QLabel* reachLabel; // what comes of the router: no public address, the forwarding of the server's port
    QStatusBar* statusBar;
    QAction *exitAction, *setupAction, *registerAction, *howToAction, *aboutAction;
    QAction *startAtLoginAction, *forwardPortAction;
    QAction *linkOverAutomaticAction, *linkOverIpv4Action, *linkOverIpv6Action; // File > Link Over
};

struct AccountSetupControls {
    explicit AccountSetupControls(QDialog* dialog);
    QDialog* window;
    QLineEdit *emailEdit, *offlineUrlEdit;
    QPushButton *updateAccountButton, *okButton;
};

struct RegistrationControls {
    explicit RegistrationControls(QDialog* dialog);
    QDialog* window;
    QLineEdit *usernameEdit, *passwordEdit, *emailEdit;
    QPushButton *registerButton, *closeButton;
};

struct ProgressControls {
    explicit ProgressControls(QDialog* dialog);
    QDialog* window;
    QLabel* messageLabel;
};

struct AboutControls {
    explicit AboutControls(QDialog* dialog);
    QDialog* window;
    QLabel *titleLabel, *textLine1Label, *textLine2Label;
    QPushButton* okButton;
};

class Program {
public:
    // The settings file lives under `configHome` (a folder of its own when empty); the remembered password in
    // `store` (a new empty one when null). Two programs given the same ones are two runs on one desktop. With
    // `passwordStore` (a keyring's store, say), the remembered password is there instead, and `store` goes unused.
    explicit Program(const QString& configHome = {}, std::shared_ptr<InMemoryCredentialStore> store = nullptr,
                     CredentialStore* passwordStore = nullptr);
    ~Program();
    Program(const Program&) = delete;
    Program& operator=(const Program&) = delete;

private:
    // The application as main() sets it up, before any window exists.
    struct ApplicationSetUp {
        ApplicationSetUp();
    } m_applicationSetUp;

public:
    FakeService service;
    std::shared_ptr<InMemoryCredentialStore> store;
    // Every message box the program showed, in order.
    QList<MessageBoxes::Message> messages;
    // Runs while a message box is showing, before it is answered.
    std::function<void(const MessageBoxes::Message&)> whileMessageShows;

    // The parts, as main() makes them.
    MessageBoxes messageBoxes{QStringLiteral("Zabrell")};
    MessageLoop messageLoop{messageBoxes};
    ServiceClient serviceClient;
    AddressWatcher addressWatcher;
    // Follows the watcher's address, but asks no router until a test starts it.
    RouterWatcher routerWatcher;
    const ProgramWindows windows;
    const MainWindowControls main;
    // The other windows' controls; asking for them makes the window, as the program makes it on first use.
    const AccountSetupControls& setup() const;
    const RegistrationControls& registration() const;
    const ProgressControls& progress() const;
    const AboutControls& about() const;

    // Shows the main window, which runs its show handler.
    void start();
    // The machine's network from now on, as the watcher's next look finds it; no interface at first.
    void setNetwork(const NetworkState& network) { m_network = network; }
    // One look of the watcher, run as its timer or a kernel notice would run it.
    void look();
    // From now on the watcher reads the kernel's interfaces and routes, as the program does (in a NetworkLab).
    void useSystemNetwork();
    // Starts and links with the reply "10".
    void startLinked();
    // The running program's answer to a command of a script ("status", say), once it has come.
    QByteArray answer(const QByteArray& command);

    bool linked() const;
    bool unlinked() const;
    bool busy() const;
    QString statusText() const;

    // The settings file's path, and its whole text ("" when there is none).
    QString settingsPath() const;
    QByteArray settingsText() const;
    void writeSettings(const QByteArray& text) const;

private:
    mutable std::optional<AccountSetupControls> m_setup;
    mutable std::optional<RegistrationControls> m_registration;
    mutable std::optional<ProgressControls> m_progress;
    mutable std::optional<AboutControls> m_about;
    std::unique_ptr<QTemporaryDir> m_ownConfigHome; // only when no folder was given
    NetworkState m_network;
};
