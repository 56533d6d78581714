// bench_startup: the program's start-up as app/main.cpp does it, the five windows in their order, with the
// remembered password in memory instead of the desktop's store, quitting once the main window is shown and idle.
//
// Usage: bench_startup [--idle SECONDS]   (the settings file is read from $XDG_CONFIG_HOME/Zabrell/Zabrell.ini)
#include "InMemoryCredentialStore.h"
#include "Lifecycle.h"
#include "ShownAndIdle.h"
#include "TApplication.h"
#include "Unit1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    SetUpApplication();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.zabrell.Zabrell.png")));
    try {
        CreateForms();
        Form1->PasswordStore = std::make_shared<InMemoryCredentialStore>();
        quitOnceShownAndIdle(Form1, idleRunFrom(QCoreApplication::arguments()));
        Application.Run(Form1);
    } catch (const std::exception& failure) {
        Application.ShowException(failure);
    }
    DestroyForms();
    return 0;
}
