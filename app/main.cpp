// The program's entry point: the window, the service without a desktop, or one command for a script. The window's
// code, and with it every graphical library, is loaded only for the window.
#include "app/CommandLine.h"
#include "app/Commands.h"
#include "app/ServiceMode.h"
#include "service/LinkCommands.h"
#include "storage/PasswordSources.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdio>
#include <dlfcn.h>
#include <filesystem>

namespace {

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// The window's module: beside the program in a build tree, under the library folder once installed.
int showWindow(int& argc, char* argv[]) {
    std::error_code unknown;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path();
    const char* module = "zabrell-desktop.so";
    for (const std::filesystem::path& path : {folder / module, folder / ZABRELL_DESKTOP_FROM_BINDIR / module}) {
        if (!std::filesystem::exists(path))
            continue;
        void* loaded = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!loaded)
            break;
        using Entry = int (*)(int&, char**);
        if (const auto entry = reinterpret_cast<Entry>(dlsym(loaded, "zabrellDesktopMain")))
            return entry(argc, argv);
        break;
    }
    const char* why = dlerror();
    print(stderr,
          QStringLiteral("zabrell: cannot load its window (%1)\n")
              .arg(why ? QString::fromLocal8Bit(why) : QStringLiteral("%1 not found").arg(QLatin1String(module))));
    return 1;
}

} // namespace

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = CommandLine::parse(arguments);
    switch (line.mode) {
    case CommandLine::Mode::Window:
        return showWindow(argc, argv);
    case CommandLine::Mode::Help:
        print(stdout, CommandLine::usage());
        return 0;
    case CommandLine::Mode::Version:
        print(stdout, QStringLiteral("zabrell %1\n").arg(QLatin1String(ZABRELL_VERSION)));
        return 0;
    case CommandLine::Mode::UsageError:
        print(stderr, QStringLiteral("zabrell: %1\nTry 'zabrell --help'.\n").arg(line.problem));
        return static_cast<int>(CommandStatus::UsageError);
    case CommandLine::Mode::Service: {
        QCoreApplication application(argc, argv);
        return runService(line);
    }
    case CommandLine::Mode::Link:
    case CommandLine::Mode::Unlink:
    case CommandLine::Mode::Status:
        break;
    }
    QCoreApplication application(argc, argv);
    std::unique_ptr<CredentialStore> passwordStore;
    const CommandResult result = runCommand(line, [&]() -> CredentialStore& {
        passwordStore = passwordSourceWithoutDesktop(line.passwordFile, PasswordWaitWithoutDesktop);
        return *passwordStore;
    });
    print(stdout, result.line + QLatin1Char('\n'));
    return result.status;
}
