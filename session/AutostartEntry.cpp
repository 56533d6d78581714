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

// A value of a desktop entry: backslashes and line breaks cannot stand as they are.
QString entryValue(QString text) {
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\\n"));
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return text;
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

// A program path with characters the "Exec" key reserves goes in double quotes, with '"', '`', '$' and '\' escaped
// inside them; a '%' would start a field code and is doubled.
QString AutostartEntry::execValue(const QString& command) {
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString value = command;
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
