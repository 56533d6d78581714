// The program's entry point: it reads the arguments and loads the part that does what they ask, the window or the
// service without a desktop and the commands for scripts, so that each mode loads only the libraries it uses: no
// graphical library without a desktop, and no second copy of the program's code with the window.
#include "app/CommandLine.h"

#include <QString>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>

namespace {

// sysexits.h's EX_UNAVAILABLE: what the window needs is not there (a display, or its part).
constexpr int NoDisplayStatus = 69;

void print(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

// A part of the program: beside the program in a build tree, under the library folder once installed. A part that is
// not there is told with `missing`, and ends the program with `missingStatus`.
int runPart(const char* module, const char* entryName, int& argc, char* argv[], const QString& missing,
            int missingStatus) {
    std::error_code unknown;
    const std::filesystem::path folder = std::filesystem::read_symlink("/proc/self/exe", unknown).parent_path();
    const std::filesystem::path places[] = {folder / module, folder / ZABRELL_PARTS_FROM_BINDIR / module};
    if (std::none_of(std::begin(places), std::end(places),
                     [](const std::filesystem::path& path) { return std::filesystem::exists(path); })) {
        print(stderr, missing);
        return missingStatus;
    }
    for (const std::filesystem::path& path : places) {
        if (!std::filesystem::exists(path))
            continue;
        // Functions are bound when first called, as in a program linked with its libraries.
        void* loaded = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!loaded)
            break;
        using Entry = int (*)(int&, char**);
        if (const auto entry = reinterpret_cast<Entry>(dlsym(loaded, entryName)))
            return entry(argc, argv);
        break;
    }
    const char* why = dlerror();
    print(stderr, QStringLiteral("zabrell: cannot load %1 (%2)\n")
                      .arg(QLatin1String(module), why ? QString::fromLocal8Bit(why) : QStringLiteral("not found")));
    return 1;
}

// Whether the window has a display to go on: an X server or a Wayland compositor named in the environment, or a
// platform the user chose (Qt's -platform, or QT_QPA_PLATFORM). Qt itself would end the program with an abort and a
// core dump on a server over SSH, the first place a user there tries it.
bool hasDisplay(const CommandLine& line) {
    for (const char* variable : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        if (const char* value = std::getenv(variable); value && *value)
            return true;
    }
    return line.otherArguments.contains(QStringLiteral("-platform"));
}

} // namespace

int main(int argc, char* argv[]) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const CommandLine line = CommandLine::parse(arguments);
    switch (line.mode) {
    case CommandLine::Mode::Window:
        if (!hasDisplay(line)) {
            print(stderr,
                  QStringLiteral("zabrell: no display to show the window on (neither DISPLAY nor WAYLAND_DISPLAY "
                                 "is set); zabrell --service and the commands --link, --unlink and --status "
                                 "work without one (zabrell --help)\n"));
            return NoDisplayStatus;
        }
        // A server's package has no window; the desktop's package adds it.
        return runPart("zabrell-desktop.so", "zabrellDesktopMain", argc, argv,
                       QStringLiteral("zabrell: the window is not installed (the package %1 has it); zabrell --service "
                                      "and the commands --link, --unlink and --status work without it\n")
                           .arg(QLatin1String(ZABRELL_DESKTOP_PACKAGE)),
                       NoDisplayStatus);
    case CommandLine::Mode::Help:
        print(stdout, CommandLine::usage());
        return 0;
    case CommandLine::Mode::Version:
        print(stdout, QStringLiteral("zabrell %1\n").arg(QLatin1String(ZABRELL_VERSION)));
        return 0;
    case CommandLine::Mode::UsageError:
        print(stderr, QStringLiteral("zabrell: %1\nTry 'zabrell --help'.\n").arg(line.problem));
        return CommandLine::UsageErrorStatus;
    case CommandLine::Mode::Service:
    case CommandLine::Mode::Link:
    case CommandLine::Mode::Unlink:
    case CommandLine::Mode::Status:
        break;
    }
    return runPart("zabrell-service.so", "zabrellServiceMain", argc, argv,
                   QStringLiteral("zabrell: cannot load zabrell-service.so (not found)\n"), 1);
}
