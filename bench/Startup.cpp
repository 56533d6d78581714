// bench_startup: the program's start-up as app/main.cpp does it, the five windows in their order, with the
// remembered password in memory instead of the desktop's store, quitting once the main window is shown and idle.
//
// Usage: bench_startup [--idle SECONDS]   (the settings file is read from $XDG_CONFIG_HOME/Zabrell/Zabrell.ini)
#include "Forms.h"
#include "InMemoryCredentialStore.h"
#include "ShownAndIdle.h"
#include "TApplication.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "Unit5.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Application.Title = QStringLiteral("Zabrell");
    QApplication::setApplicationName(Application.Title);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.zabrell.Zabrell.png")));
    QApplication::setDesktopFileName(QStringLiteral("org.zabrell.Zabrell"));
    installFormStyle();
    try {
        Form1 = new TForm1;
        SetupForm = new TSetupForm(Form1);
        RegisterForm = new TRegisterForm(Form1);
        StatusForm = new TStatusForm(Form1);
        AboutForm = new TAboutForm(Form1);
        Form1->PasswordStore = std::make_shared<InMemoryCredentialStore>();
        quitOnceShownAndIdle(Form1, idleRunFrom(QCoreApplication::arguments()));
        Application.Run(Form1);
    } catch (const std::exception& failure) {
        Application.ShowException(failure);
    }
    delete AboutForm;
    delete StatusForm;
    delete RegisterForm;
    delete SetupForm;
    delete Form1;
    return 0;
}
