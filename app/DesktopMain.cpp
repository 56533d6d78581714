// The program with its windows, loaded only when it shows them, so that the service mode and the commands never load a
// graphical library: one running program per user, the parts the windows stand on, the five windows in their order,
// a clean end however it comes, and the message loop.
#include "app/ProgramName.h"
#include "network/AddressWatcher.h"
#include "network/RouterWatcher.h"
#include "service/ServiceClient.h"
#include "session/SingleInstance.h"
#include "session/TerminationSignals.h"
#include "storage/KeychainPart.h"
#include "ui/MainWindow.h"
#include "ui/MessageBoxes.h"
#include "ui/MessageLoop.h"
#include "ui/ProgramWindows.h"

#include <QApplication>

extern "C" Q_DECL_EXPORT int zabrellDesktopMain(int& argc, char* argv[]) {
    QApplication app(argc, argv);
    const QString title = QStringLiteral("Zabrell");
    // A second start hands over to the running program before it reads a setting or sends a request.
    SingleInstance instance(InstanceName);
    if (!instance.claim())
        return 0;
    setUpApplication(title);
    MessageBoxes messageBoxes(title);
    MessageLoop messageLoop(messageBoxes);
    try {
        TerminationSignals terminationSignals;
        ServiceClient service;
        AddressWatcher addressWatcher;
        RouterWatcher routerWatcher;
        routerWatcher.follow(addressWatcher);
        KeychainOnFirstUse passwordStore;
        const ProgramWindows windows({service, addressWatcher, routerWatcher, passwordStore, messageLoop});
        // Nothing of the router may come before the window's first frame.
        QObject::connect(&windows.main(), &MainWindow::cameOnScreen, &routerWatcher, &RouterWatcher::start);
        windows.closeOnSessionEnd(terminationSignals);
        QObject::connect(&instance, &SingleInstance::activationRequested, &windows.main(), &MainWindow::comeForward);
        QObject::connect(&windows.main(), &MainWindow::closingChanged, &instance, &SingleInstance::setClosing);
        instance.setCommandHandler([&windows](const QByteArray& command, const SingleInstance::Answer& answer) {
            windows.main().answerCommand(command, answer);
        });
        messageLoop.run(&windows.main());
    } catch (const std::exception& failure) {
        messageBoxes.showFailure(failure);
    }
    return 0;
}
