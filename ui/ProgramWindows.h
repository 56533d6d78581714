// ProgramWindows: the program's five windows, the main window at once and the others on first use, destroyed in the
// reverse order of their creation, and the tray icon where the desktop has a tray, once the main window is on screen.
#pragma once

#include <QString>
#include <functional>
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

// A window made the first time it is asked for: the first frame shows the main window alone, and the others cost
// the start-up nothing until the user opens them.
template <typename Window> class OnFirstUse {
public:
    explicit OnFirstUse(std::function<std::unique_ptr<Window>()> make)
        : m_make(std::move(make)) {}

    Window& operator*() const {
        if (!m_window)
            m_window = m_make();
        return *m_window;
    }
    // Null until it has been asked for.
    Window* made() const { return m_window.get(); }

private:
    std::function<std::unique_ptr<Window>()> m_make;
    mutable std::unique_ptr<Window> m_window;
};

class ProgramWindows {
public:
    // The main window, shown by the caller; the account setup dialog, the registration dialog, the progress window and
    // the About box are made hidden when first asked for. The four are the main window's children, so that they stay
    // above it.
    explicit ProgramWindows(const ProgramParts& parts);
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    MainWindow& main() const { return *m_main; }
    AccountSetupDialog& accountSetup() const;
    RegistrationDialog& registration() const;
    ProgressWindow& progress() const;
    AboutDialog& about() const;

    // The account's e-mail address and offline URL: the setup dialog's, or those it will be made with.
    QString email() const;
    void setEmail(const QString& email);
    QString offlineUrl() const;
    void setOfflineUrl(const QString& offlineUrl);
    // Null where the desktop has no tray, and until the main window's first frame is on screen.
    TrayIcon* tray() const { return m_tray.get(); }

    // Ends the program as closing the main window does when the session ends (logging out, shutting down), the
    // application is told to quit, or one of `signals` arrives.
    void closeOnSessionEnd(TerminationSignals& signals) const;

private:
    // The setup dialog's fields until it is made.
    struct AccountDetails {
        QString email, offlineUrl;
    };

    // Before the main window, which reads the settings into it; the members after the main window are its children,
    // destroyed before it.
    AccountDetails m_accountDetails;
    std::unique_ptr<MainWindow> m_main;
    OnFirstUse<AccountSetupDialog> m_accountSetup;
    OnFirstUse<RegistrationDialog> m_registration;
    OnFirstUse<ProgressWindow> m_progress;
    OnFirstUse<AboutDialog> m_about;
    std::unique_ptr<TrayIcon> m_tray;
    MessageLoop& m_messageLoop;
};
