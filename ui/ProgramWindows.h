// ProgramWindows: the program's five windows, created in their order and destroyed in the reverse order, and the tray
// icon where the desktop has a tray, once the main window is on screen.
#pragma once

#include <QString>
#include <memory>

class AboutDialog;
class AccountSetupDialog;
class AddressWatcher;
class RouterWatcher;
class CredentialStore;
class MainWindow;
class MessageLoop;
class ProgressWindow;
class RegistrationDialog;
class ServiceClient;
class TerminationSignals;
class TrayIcon;

// What the windows stand on; each outlives the windows.
struct ProgramParts {
    ServiceClient& service;
    AddressWatcher& addressWatcher;
    RouterWatcher& routerWatcher;
    CredentialStore& passwordStore;
    MessageLoop& messageLoop;
};

// The application's name, the desktop entry its windows belong to, and the windows' style.
void setUpApplication(const QString& title);

class ProgramWindows {
public:
    // The main window first, then the account setup dialog, the registration dialog, the progress window and the
    // About box, each hidden until shown. The four others are the main window's children, so that they stay above it.
    explicit ProgramWindows(const ProgramParts& parts);
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    MainWindow& main() const { return *m_main; }
    AccountSetupDialog& accountSetup() const { return *m_accountSetup; }
    RegistrationDialog& registration() const { return *m_registration; }
    ProgressWindow& progress() const { return *m_progress; }
    AboutDialog& about() const { return *m_about; }
    // Null where the desktop has no tray, and until the main window's first frame is on screen.
    TrayIcon* tray() const { return m_tray.get(); }

    // Ends the program as closing the main window does when the session ends (logging out, shutting down), the
    // application is told to quit, or one of `signals` arrives.
    void closeOnSessionEnd(TerminationSignals& signals) const;

private:
    // Members are destroyed in the reverse order of their declaration: the reverse order of creation.
    std::unique_ptr<MainWindow> m_main;
    std::unique_ptr<AccountSetupDialog> m_accountSetup;
    std::unique_ptr<RegistrationDialog> m_registration;
    std::unique_ptr<ProgressWindow> m_progress;
    std::unique_ptr<AboutDialog> m_about;
    std::unique_ptr<TrayIcon> m_tray;
    MessageLoop& m_messageLoop;
};
