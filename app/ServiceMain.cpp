// The program without a desktop, loaded by the entry point for --service and for the commands of scripts: Qt Core
// and Network, and no graphical library.
#include "app/CommandLine.h"
#include "app/Commands.h"
#include "app/ServiceMode.h"
#include "service/LinkCommands.h"
#include "storage/PasswordSources.h"

#include <QCoreApplication>
#include <cstdio>

static_assert(CommandLine::UsageErrorStatus == static_cast<int>(CommandStatus::UsageError),
              "the entry point answers a usage error as the commands do");

extern "C" Q_DECL_EXPORT int zabrellServiceMain(int& argc, char* argv[]) {
    QCoreApplication application(argc, argv);
    const CommandLine line = CommandLine::parse(QCoreApplication::arguments().mid(1));
    if (line.mode == CommandLine::Mode::Service)
        return runService(line);
    std::unique_ptr<CredentialStore> passwordStore;
    const CommandResult result = runCommand(line, [&]() -> CredentialStore& {
        passwordStore = passwordSourceWithoutDesktop(line.passwordFile, PasswordWaitWithoutDesktop);
        return *passwordStore;
    });
    std::fputs((result.line + QLatin1Char('\n')).toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
    return result.status;
}
