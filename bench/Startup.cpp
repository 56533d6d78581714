// bench_startup: the program's start-up as app/main.cpp does it, the five windows in their order, with the
// remembered password in memory instead of the desktop's store, quitting once the main window is shown and idle.
//
// Usage: bench_startup [--idle SECONDS]   (the settings file is read from $XDG_CONFIG_HOME/Zabrell/Zabrell.ini)
#include "ShownAndIdle.h"
#include "platform/AddressWatcher.h"
#include "service/ServiceClient.h"
#include "support/InMemoryCredentialStore.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxes.h"
#include "ui/MessageLoop.h"
#include "ui/ProgramWindows.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    const QString title = QStringLiteral("Zabrell");
    setUpApplication(title);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.zabrell.Zabrell.png")));
    MessageBoxes messageBoxes(title);
    MessageLoop messageLoop(messageBoxes);
    try {
        ServiceClient service;
        AddressWatcher addressWatcher;
        InMemoryCredentialStore passwordStore;
        const ProgramWindows windows({service, addressWatcher, passwordStore, messageLoop});
        quitOnceShownAndIdle(&windows.main(), idleRunFrom(QCoreApplication::arguments()));
        messageLoop.run(&windows.main());
    } catch (const std::exception& failure) {
        messageBoxes.showFailure(failure);
    }
    return 0;
}
