// The program's entry point: the application set up, the parts the windows stand on, the five windows in their
// order, and the message loop.
#include "platform/AddressWatcher.h"
#include "platform/KeychainCredentialStore.h"
#include "service/ServiceClient.h"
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
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.zabrell.Zabrell.png"))); // for every window
    MessageBoxes messageBoxes(title);
    MessageLoop messageLoop(messageBoxes);
    try {
        ServiceClient service;
        AddressWatcher addressWatcher;
        KeychainCredentialStore passwordStore;
        const ProgramWindows windows({service, addressWatcher, passwordStore, messageLoop});
        messageLoop.run(&windows.main());
    } catch (const std::exception& failure) {
        messageBoxes.showFailure(failure);
    }
    return 0;
}
