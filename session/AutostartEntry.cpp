// Writing and removing the autostart entry, and quoting a program's path for its "Exec" key.
#include "session/AutostartEntry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <algorithm>
#include <stdexcept>

namespace {

[[noreturn]] void failOn(const QString& path) {
    throw std::runtime_error(QStringLiteral("Unable to write to %1").arg(path).toStdString());
}

// A value of a desktop entry: backslashes, tabs and line breaks cannot stand as they are.
QString entryValue(QString text) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\t'), QStringLiteral("\\t"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return text;
}

// A control character that a desktop entry can neither hold nor write as an escape.
bool unwritable(QChar c) {
    return (c < QLatin1Char(' ') && c != QLatin1Char('\t') && c != QLatin1Char('\n') && c != QLatin1Char('\r')) ||
           c == QChar(0x7f);
}

// One word of the "Exec" key. A word with characters the key reserves goes in double quotes, with '"', '`', '$' and
// '\' escaped inside them; a '%' would start a field code and is doubled.
QString execWord(const QString& word) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString value = word;
    value.replace(QLatin1Char('%'), QStringLiteral("%%"));
    if (std::none_of(value.begin(), value.end(), [](QChar c) { return reserved.contains(c); }))
        return value;
    QString quoted;
    for (const QChar c : value) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

} // namespace

QString AutostartEntry::path() const {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/") +
           m_program.fileName;
}

bool AutostartEntry::exists() const {
    return QFileInfo::exists(path());
}

void AutostartEntry::create() const {
    const QString file = path();
    if (!QDir().mkpath(QFileInfo(file).path()))
        failOn(file);
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=%1\n"
                                        "Comment=%2\n"
                                        "Icon=%3\n"
                                        "Exec=%4\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(entryValue(m_program.name), entryValue(m_program.comment), entryValue(m_program.icon),
                                  entryValue(execValue(m_program.command)));
    QSaveFile entry(file);
    const QByteArray bytes = text.toUtf8();
    if (!entry.open(QIODevice::WriteOnly) || entry.write(bytes) != bytes.size() || !entry.commit())
        failOn(file);
}

void AutostartEntry::remove() const {
    const QString file = path();
    if (QFileInfo::exists(file) && !QFile::remove(file))
        failOn(file);
}

// GLib looks for the program that an "Exec" key names before it turns "%%" back into "%", and so finds none at a path
// that holds a "%": such a program is started by the shell, which GLib finds, from the shell's first argument.
QString AutostartEntry::execValue(const QString& command) {
    if (std::any_of(command.begin(), command.end(), unwritable))
        throw std::runtime_error("Unable to start at login: the program's path holds a control character");
    if (!command.contains(QLatin1Char('%')))
        return execWord(command);
    return QStringLiteral("/bin/sh -c ") + execWord(QStringLiteral("exec \"$0\"")) + QLatin1Char(' ') +
           execWord(command);
}
