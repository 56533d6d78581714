// Reading the program's arguments.
#include "app/CommandLine.h"

#include <QHash>

namespace {

// Turns the program's arguments into one CommandLine value and holds the text that describes them.
// parse() walks the list once, looking up mode options in the table behind modes(), and checks the
// combinations only after the loop, so the order of options doesn't matter. The first problem
// found ends the parse through usageError(), so a caller has to look at the mode before using any
// other field.
const QHash<QString, CommandLine::Mode>& modes() {
    static const QHash<QString, CommandLine::Mode> byOption{
        {QStringLiteral("--service"), CommandLine::Mode::Service},
        {QStringLiteral("--link"), CommandLine::Mode::Link},
        {QStringLiteral("--unlink"), CommandLine::Mode::Unlink},
        {QStringLiteral("--status"), CommandLine::Mode::Status},
        {QStringLiteral("--help"), CommandLine::Mode::Help},
        {QStringLiteral("--version"), CommandLine::Mode::Version},
    };
    return byOption;
}

// Starts from a fresh CommandLine, so a password file or other arguments read before the problem
// are not passed on.
CommandLine usageError(const QString& problem) {
    CommandLine line;
    line.mode = CommandLine::Mode::UsageError;
    line.problem = problem;
    return line;
}

} // namespace

CommandLine CommandLine::parse(const QStringList& arguments) {
    CommandLine line;
    // Kept apart from line.mode, whose default Window can't show whether an option chose it; its
    // text also names the earlier option in the message.
    std::optional<QString> modeOption;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        QString fileValue;
        if (argument == QLatin1String("--password-file")) {
            // Steps onto the value, so whatever follows is taken as the file's name, even
            // "--link". As the last argument, the option moves i to size() and must return before
            // arguments[i] is read.
            if (++i == arguments.size())
                return usageError(QStringLiteral("--password-file needs the name of a file"));
            fileValue = arguments[i];
        } else if (argument.startsWith(QLatin1String("--password-file="))) {
            // Cuts at the first '=' only: "--password-file=/a=b" gives "/a=b".
            fileValue = argument.mid(argument.indexOf(QLatin1Char('=')) + 1);
        } else if (modes().contains(argument)) {
            // The same option twice is refused too, as "--link and --link cannot go together".
            if (modeOption)
                return usageError(QStringLiteral("%1 and %2 cannot go together").arg(*modeOption, argument));
            modeOption = argument;
            line.mode = modes().value(argument);
            continue;
        } else if (argument.startsWith(QLatin1String("--"))) {
            return usageError(QStringLiteral("unknown option: %1").arg(argument));
        } else {
            // Qt's own options of the window ("-platform wayland") and their values; nothing else takes any.
            line.otherArguments << argument;
            continue;
        }
        // Catches "--password-file=" and an empty separate argument alike.
        if (fileValue.isEmpty())
            return usageError(QStringLiteral("--password-file needs the name of a file"));
        // Given more than once, the last file wins.
        line.passwordFile = fileValue;
    }
    // Only what sends a request without a desktop needs a password from a file.
    const bool takesPassword = line.mode == Mode::Service || line.mode == Mode::Link || line.mode == Mode::Unlink;
    if (line.passwordFile && !takesPassword)
        return usageError(QStringLiteral("--password-file goes only with --service, --link or --unlink"));
    // With "--status foo", foo was collected in the loop and is refused here; only the window mode
    // lets such arguments through.
    if (line.mode != Mode::Window && !line.otherArguments.isEmpty())
        return usageError(QStringLiteral("unknown argument: %1").arg(line.otherArguments.first()));
    return line;
}

// A new mode needs its entry in modes() as well as its line here, or parse() answers it as an
// unknown option.
QString CommandLine::usage() {
    return QStringLiteral(
        "Usage: zabrell [OPTION]\n"
        "Keeps a home web or FTP server at one public link while the machine's address changes.\n"
        "\n"
        "Without an option, shows the program's window.\n"
        "  --service               keep the server linked without a desktop, until SIGTERM or SIGINT\n"
        "  --link                  link the server, and print the outcome\n"
        "  --unlink                unlink the server, and print the outcome\n"
        "  --status                print whether the server is linked, and the local and public addresses\n"
        "  --password-file FILE    with --service, --link or --unlink: the account's password, in a file that\n"
        "                          only its owner may read (where no Secret Service or systemd credential has it)\n"
        "  --help                  print this help\n"
        "  --version               print the version\n"
        "\n"
        "A command goes to the Zabrell that runs for this user, if one does, and otherwise sends its request itself.\n"
        "Exit status: 0 done; 1 refused by the service; 2 the request failed; 64 a usage error.\n"
        "The settings are those of the window, in $XDG_CONFIG_HOME/Zabrell/Zabrell.ini (~/.config by default).\n");
}
