// Creating the program's windows in their order, wiring what one tells another, and destroying them in reverse.
#include "ui/ProgramWindows.h"

#include "ui/AboutDialog.h"
#include "ui/AccountSetupDialog.h"
#include "ui/FormLook.h"
#include "ui/MainWindow.h"
#include "ui/ProgressWindow.h"
#include "ui/RegistrationDialog.h"

#include <QApplication>

void setUpApplication(const QString& title) {
    QApplication::setApplicationName(title);
    // Desktop shells match the windows to the installed menu entry.
    QApplication::setDesktopFileName(QStringLiteral("org.zabrell.Zabrell"));
    installFormStyle();
}

ProgramWindows::ProgramWindows(const ProgramParts& parts)
    : m_main(std::make_unique<MainWindow>(parts, *this))
    , m_accountSetup(std::make_unique<AccountSetupDialog>(
          parts.service, parts.messageLoop, [this] { return m_main->login(); }, m_main.get()))
    , m_registration(std::make_unique<RegistrationDialog>(parts.service, parts.messageLoop, m_main.get()))
    , m_progress(std::make_unique<ProgressWindow>(m_main.get()))
    , m_about(std::make_unique<AboutDialog>(m_main.get())) {
    // A new account is ready for linking: its name and password in the main window, its address in the setup.
    QObject::connect(m_registration.get(), &RegistrationDialog::accountRegistered, m_main.get(),
                     [this](const Login& login, const QString& email) {
                         m_main->setLogin(login);
                         m_accountSetup->setEmail(email);
                     });
}

ProgramWindows::~ProgramWindows() = default;
