// AutostartEntry: the desktop entry in the user's autostart folder that starts a program when the user logs in.
#pragma once

#include <QString>

class AutostartEntry {
public:
    struct Program {
        QString fileName; // "org.zabrell.Zabrell.desktop"
        QString name;     // what the desktop's session settings list it as
        QString comment;
        QString icon;
        QString command; // the program to run: a command name on the PATH, or an executable's full path
    };

    explicit AutostartEntry(Program program)
        : m_program(std::move(program)) {}

    // $XDG_CONFIG_HOME/autostart/<file name>, by default under ~/.config.
    QString path() const;
    bool exists() const;
    // Writes the entry, replacing one that is there. Throws std::runtime_error when it cannot be written, or cannot
    // start the command.
    void create() const;
    // Removes the entry, if there is one. Throws std::runtime_error when it stays.
    void remove() const;

    // The value of an entry's "Exec" key that runs `command` without arguments, quoted as desktop entries require.
    // Throws std::runtime_error when no entry can hold it: a control character other than a tab or a line break.
    static QString execValue(const QString& command);

private:
    Program m_program;
};
