// Creating the program's windows in their order, wiring what one tells another, and destroying them in reverse.
#include "ui/ProgramWindows.h"

#include "session/TerminationSignals.h"
#include "ui/AboutDialog.h"
#include "ui/AccountSetupDialog.h"
#include "ui/FormLook.h"
#include "ui/MainWindow.h"
#include "ui/MessageLoop.h"
#include "ui/Pictures.h"
#include "ui/ProgressWindow.h"
#include "ui/RegistrationDialog.h"
#include "ui/TrayIcon.h"

#include <QApplication>
#include <QSessionManager>

void setUpApplication(const QString& title) {
    QApplication::setApplicationName(title);
    // Desktop shells match the windows to the installed menu entry.
    QApplication::setDesktopFileName(QStringLiteral("org.zabrell.Zabrell"));
    QApplication::setWindowIcon(programPicture()); // for every window
    installFormStyle();
}

ProgramWindows::ProgramWindows(const ProgramParts& parts)
    : m_main(std::make_unique<MainWindow>(parts, *this))
    , m_accountSetup([this, parts] {
        auto dialog = std::make_unique<AccountSetupDialog>(
            parts.service, parts.messageLoop, [this] { return m_main->login(); }, m_main.get());
        dialog->setEmail(m_accountDetails.email);
        dialog->setOfflineUrl(m_accountDetails.offlineUrl);
        return dialog;
    })
    , m_registration([this, parts] {
        auto dialog = std::make_unique<RegistrationDialog>(parts.service, parts.messageLoop, m_main.get());
        // A new account is ready for linking: its name and password in the main window, its address in the setup.
        QObject::connect(dialog.get(), &RegistrationDialog::accountRegistered, m_main.get(),
                         [this](const Login& login, const QString& email) {
                             m_main->setLogin(login);
                             setEmail(email);
                         });
        return dialog;
    })
    , m_progress([this] { return std::make_unique<ProgressWindow>(m_main.get()); })
    , m_about([this] { return std::make_unique<AboutDialog>(m_main.get()); })
    , m_messageLoop(parts.messageLoop) {
    // The main window's first frame does not need the tray, and looking for one asks the session bus and the X server.
    parts.messageLoop.connect(m_main.get(), &MainWindow::cameOnScreen, m_main.get(), [this] {
        if (!m_tray && QSystemTrayIcon::isSystemTrayAvailable()) {
            m_tray = std::make_unique<TrayIcon>(*m_main);
            m_tray->show();
        }
    });
}

ProgramWindows::~ProgramWindows() = default;

AccountSetupDialog& ProgramWindows::accountSetup() const {
    return *m_accountSetup;
}

RegistrationDialog& ProgramWindows::registration() const {
    return *m_registration;
}

ProgressWindow& ProgramWindows::progress() const {
    return *m_progress;
}

AboutDialog& ProgramWindows::about() const {
    return *m_about;
}

QString ProgramWindows::email() const {
    return m_accountSetup.made() ? m_accountSetup.made()->email() : m_accountDetails.email;
}

void ProgramWindows::setEmail(const QString& email) {
    if (m_accountSetup.made())
        m_accountSetup.made()->setEmail(email);
    else
        m_accountDetails.email = email;
}

QString ProgramWindows::offlineUrl() const {
    return m_accountSetup.made() ? m_accountSetup.made()->offlineUrl() : m_accountDetails.offlineUrl;
}

void ProgramWindows::setOfflineUrl(const QString& offlineUrl) {
    if (m_accountSetup.made())
        m_accountSetup.made()->setOfflineUrl(offlineUrl);
    else
        m_accountDetails.offlineUrl = offlineUrl;
}

void ProgramWindows::closeOnSessionEnd(TerminationSignals& signals) const {
    // Nobody may be there to answer a box that waits (at logout, nobody is): it would hold the close for ever.
    const auto closeUnattended = [this] {
        m_messageLoop.endUnattended();
        m_main->close();
    };
    QObject::connect(&signals, &TerminationSignals::received, m_main.get(), closeUnattended);
    // A session that ends asks the program to commit its data; for this program that is closing as the window does.
    // It is not to be restarted with the next session: the autostart entry starts it where the user asked for that.
    QObject::connect(qApp, &QGuiApplication::commitDataRequest, m_main.get(),
                     [closeUnattended](QSessionManager& manager) {
                         manager.setRestartHint(QSessionManager::RestartNever);
                         closeUnattended();
                     });
    // An end that bypasses the window (the application told to quit) still saves and unlinks; after a close, closing
    // again does nothing.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, m_main.get(), &QWidget::close);
}
