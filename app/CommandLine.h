// CommandLine: what the program was asked to do: show its window, run as a service without a desktop, or carry out
// one command for a script.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

struct CommandLine {
    enum class Mode { Window, Service, Link, Unlink, Status, Help, Version, UsageError };
    // The exit status of a usage error, as sysexits.h has it.
    static constexpr int UsageErrorStatus = 64;

    Mode mode = Mode::Window;
    // The file that holds the account's password, for a service or a command without a desktop.
    std::optional<QString> passwordFile;
    // Arguments that are not the program's own: Qt's options for the window.
    QStringList otherArguments;
    // Why the arguments cannot be read, for a usage error.
    QString problem;

    // The arguments after the program's name.
    static CommandLine parse(const QStringList& arguments);
    // What --help prints.
    static QString usage();
};
