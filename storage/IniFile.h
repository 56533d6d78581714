// IniFile: the program's settings in a UTF-8 INI file, read and written afresh on every call.
#pragma once

#include <QByteArrayList>
#include <QString>
#include <optional>
#include <stdexcept>
#include <utility>

// A write that could not be completed; the file keeps its previous contents.
class IniFileError : public std::runtime_error {
public:
    explicit IniFileError(const QString& message)
        : std::runtime_error(message.toStdString()) {}
};

// Values live in "[Section]" blocks as "Key=Value" lines. Names match without regard to case; blanks around names
// and values do not count, and one pair of double quotes around a value is removed when it is read. Only the first
// block of a given section name is read and written; every line a write does not change is kept byte for byte.
class IniFile {
public:
    // Values longer than this many bytes (UTF-8) are cut short, at a character boundary, when read.
    static constexpr qsizetype MaxValueBytes = 2047;

    explicit IniFile(QString fileName)
        : m_fileName(std::move(fileName)) {}

    const QString& fileName() const { return m_fileName; }

    // The value, or `defaultValue` when the file, the section or the key is missing or the file cannot be read.
    QString readString(const QString& section, const QString& key, const QString& defaultValue) const;
    // The value, or nothing when the file, the section or the key is missing or the file cannot be read.
    std::optional<QString> value(const QString& section, const QString& key) const;
    // The value as a signed 32-bit decimal number, or hexadecimal after "$", "0x" or "x"; otherwise `defaultValue`.
    int readInteger(const QString& section, const QString& key, int defaultValue) const;
    // True when the value reads as a non-zero integer.
    bool readBool(const QString& section, const QString& key, bool defaultValue) const;

    // Sets the value in place, or adds the key (and its section) when missing; the file is replaced atomically.
    // CR and LF are dropped from the value. Throws IniFileError when the file cannot be written.
    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);

    // From here on, writes are held in memory until updateFile() puts them all in the file in one replacement, so that
    // the file always holds either none or all of them. Throws IniFileError when an existing file cannot be read.
    void beginUpdate();
    void updateFile();

private:
    QByteArray contentsToUpdate() const;
    void save(const QByteArray& contents) const;
    [[noreturn]] void failToWrite() const;

    QString m_fileName;
    std::optional<QByteArrayList> m_heldLines; // the file's lines with the writes since beginUpdate()
};
