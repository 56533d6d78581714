// The INI file: its lines parsed, a key found among them, values read, and values written back around the other lines.
#include "storage/IniFile.h"

#include <QByteArrayList>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>
#include <climits>
#include <fcntl.h>
#include <optional>
#include <unistd.h>

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

QByteArray trimBlanks(const QByteArray& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// A line break inside a name or a value would split its line in two.
QString withoutLineBreaks(QString text) {
    text.remove(QLatin1Char('\r'));
    text.remove(QLatin1Char('\n'));
    return text;
}

// A section or key name as the program gives it, in the form the file holds it.
QByteArray nameBytes(const QString& name) {
    return trimBlanks(withoutLineBreaks(name).toUtf8());
}

// QString::fromUtf8 drops a byte order mark at the start of the text; in a name or a value it is a character like any
// other, and a value that began with one would otherwise read back shorter than written.
QString textOf(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

bool sameName(const QByteArray& a, const QByteArray& b) {
    return textOf(a).compare(textOf(b), Qt::CaseInsensitive) == 0;
}

// --- Lines ---

// The file's lines, each with its own line end, so that joining them gives back the file byte for byte.
QByteArrayList splitLines(const QByteArray& contents) {
    QByteArrayList lines;
    for (qsizetype start = 0; start < contents.size();) {
        const qsizetype end = contents.indexOf('\n', start);
        const qsizetype next = end < 0 ? contents.size() : end + 1;
        lines.append(contents.mid(start, next - start));
        start = next;
    }
    return lines;
}

QByteArray withoutLineEnd(QByteArray line) {
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    return line;
}

// Editors on some systems start a UTF-8 file with a byte order mark; it is not part of the first line's text.
QByteArray withoutByteOrderMark(const QByteArray& line) {
    return line.startsWith("\xEF\xBB\xBF") ? line.mid(3) : line;
}

// A line added after this one must start on a line of its own.
void ensureLineEnd(QByteArray& line) {
    if (!line.endsWith('\n'))
        line.append('\n');
}

struct IniLine {
    enum Kind { Other, Blank, Section, Key };
    Kind kind = Other;
    QByteArray name;
    QByteArray value; // as the file holds it, quotes included
};

// A line is split at its first "="; comment lines begin with ";" or "#".
IniLine parseLine(const QByteArray& line) {
    const QByteArray text = trimBlanks(withoutLineEnd(line));
    if (text.isEmpty())
        return {IniLine::Blank, {}, {}};
    if (text.startsWith('[')) {
        const qsizetype close = text.indexOf(']');
        return {IniLine::Section, trimBlanks(text.mid(1, close < 0 ? -1 : close - 1)), {}};
    }
    const qsizetype equals = text.indexOf('=');
    if (equals < 0 || text.startsWith(';') || text.startsWith('#'))
        return {};
    return {IniLine::Key, trimBlanks(text.left(equals)), trimBlanks(text.mid(equals + 1))};
}

// Where a key stands among the lines. Only the first block of the section counts.
struct KeyPlace {
    std::optional<qsizetype> keyLine;
    std::optional<qsizetype> sectionEnd; // just after the section's last line that is not blank
};

KeyPlace locate(const QByteArrayList& lines, const QByteArray& section, const QByteArray& key) {
    KeyPlace place;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const IniLine line = parseLine(i == 0 ? withoutByteOrderMark(lines[i]) : lines[i]);
        if (line.kind == IniLine::Section) {
            if (place.sectionEnd)
                break;
            if (sameName(line.name, section))
                place.sectionEnd = i + 1;
        } else if (place.sectionEnd) {
            if (line.kind == IniLine::Key && sameName(line.name, key)) {
                place.keyLine = i;
                break;
            }
            if (line.kind != IniLine::Blank)
                place.sectionEnd = i + 1;
        }
    }
    return place;
}

// --- Values ---

QByteArray unquoted(const QByteArray& value) {
    if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
        return value.mid(1, value.size() - 2);
    return value;
}

// Quotes keep blanks at either end, and quotes that belong to the value, from being taken off when it is read.
QByteArray encoded(const QString& value) {
    const QByteArray bytes = withoutLineBreaks(value).toUtf8();
    if (bytes.isEmpty())
        return bytes;
    const bool needsQuotes =
        isBlank(bytes.front()) || isBlank(bytes.back()) || bytes.front() == '"' || bytes.back() == '"';
    return needsQuotes ? '"' + bytes + '"' : bytes;
}

bool isUtf8Continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// The first `limit` bytes of UTF-8 text, less the bytes of a character that the cut would split.
QByteArray utf8Prefix(const QByteArray& text, qsizetype limit) {
    if (text.size() <= limit)
        return text;
    qsizetype cut = limit;
    // A character takes at most four bytes, so at most three of its bytes come before the cut.
    for (int i = 0; i < 3 && cut > 0 && isUtf8Continuation(text[cut]); ++i)
        --cut;
    return text.left(cut);
}

QByteArray keyLine(const QByteArray& key, const QByteArray& value) {
    return key + '=' + value + '\n';
}

void appendSection(QByteArrayList& lines, const QByteArray& section, const QByteArray& firstLine) {
    if (!lines.isEmpty()) {
        ensureLineEnd(lines.last());
        if (parseLine(lines.last()).kind != IniLine::Blank)
            lines.append("\n"); // a blank line sets the new section apart
    }
    lines << '[' + section + "]\n" << firstLine;
}

// Replaces the key's line, keeping the key as the file spells it, or adds the key (and its section) at the end.
void setValue(QByteArrayList& lines, const QByteArray& section, const QByteArray& key, const QByteArray& value) {
    const KeyPlace place = locate(lines, section, key);
    if (place.keyLine) {
        QByteArray& line = lines[*place.keyLine];
        line = keyLine(parseLine(line).name, value);
    } else if (place.sectionEnd) {
        ensureLineEnd(lines[*place.sectionEnd - 1]);
        lines.insert(*place.sectionEnd, keyLine(key, value));
    } else {
        appendSection(lines, section, keyLine(key, value));
    }
}

// --- Numbers ---

int digitValue(char c, int base) {
    int digit = base;
    if (c >= '0' && c <= '9')
        digit = c - '0';
    else if (c >= 'a' && c <= 'f')
        digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
        digit = c - 'A' + 10;
    return digit < base ? digit : -1;
}

// The number the digits spell, or nothing when there are none, one is not a digit, or the number exceeds `limit`.
std::optional<quint64> digitsValue(const QByteArray& digits, int base, quint64 limit) {
    if (digits.isEmpty())
        return std::nullopt;
    quint64 value = 0;
    for (const char c : digits) {
        const int digit = digitValue(c, base);
        if (digit < 0)
            return std::nullopt;
        value = value * base + digit;
        if (value > limit)
            return std::nullopt;
    }
    return value;
}

// Hexadecimal is taken as the 32 bits of the number, so "$FFFFFFFF" reads as -1.
std::optional<int> parseHex(const QByteArray& digits) {
    const auto bits = digitsValue(digits, 16, 0xFFFFFFFFu);
    if (!bits)
        return std::nullopt;
    return static_cast<int>(static_cast<quint32>(*bits));
}

std::optional<int> parseDecimal(QByteArray text) {
    const bool negative = text.startsWith('-');
    if (negative || text.startsWith('+'))
        text.remove(0, 1);
    const quint64 limit = negative ? quint64(INT_MAX) + 1 : quint64(INT_MAX);
    const auto magnitude = digitsValue(text, 10, limit);
    if (!magnitude)
        return std::nullopt;
    return static_cast<int>(negative ? -static_cast<qint64>(*magnitude) : static_cast<qint64>(*magnitude));
}

// A sign is taken before decimal digits only: "-$10" is not a number.
std::optional<int> parseInteger(const QByteArray& value) {
    qsizetype start = 0;
    while (start < value.size() && isBlank(value[start]))
        ++start;
    const QByteArray text = value.mid(start);
    const QByteArray lowerText = text.toLower();
    for (const char* prefix : {"$", "0x", "x"}) {
        if (lowerText.startsWith(prefix))
            return parseHex(text.mid(qstrlen(prefix)));
    }
    return parseDecimal(text);
}

// --- The file ---

bool syncFolder(const QString& folder) {
    const int descriptor = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    const bool synced = ::fsync(descriptor) == 0;
    ::close(descriptor);
    return synced;
}

std::optional<QByteArray> readContents(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// The key's value, cut to the longest value a read gives, or nothing when it cannot be found.
std::optional<QByteArray> readValue(const QString& fileName, const QString& section, const QString& key) {
    const std::optional<QByteArray> contents = readContents(fileName);
    if (!contents)
        return std::nullopt;
    const QByteArrayList lines = splitLines(*contents);
    const KeyPlace place = locate(lines, nameBytes(section), nameBytes(key));
    if (!place.keyLine)
        return std::nullopt;
    return utf8Prefix(unquoted(parseLine(lines[*place.keyLine]).value), IniFile::MaxValueBytes);
}

} // namespace

QString IniFile::readString(const QString& section, const QString& key, const QString& defaultValue) const {
    return value(section, key).value_or(defaultValue);
}

std::optional<QString> IniFile::value(const QString& section, const QString& key) const {
    const std::optional<QByteArray> bytes = readValue(m_fileName, section, key);
    return bytes ? std::optional<QString>(textOf(*bytes)) : std::nullopt;
}

int IniFile::readInteger(const QString& section, const QString& key, int defaultValue) const {
    return parseInteger(readValue(m_fileName, section, key).value_or(QByteArray())).value_or(defaultValue);
}

bool IniFile::readBool(const QString& section, const QString& key, bool defaultValue) const {
    return readInteger(section, key, defaultValue ? 1 : 0) != 0;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    if (m_heldLines) {
        setValue(*m_heldLines, nameBytes(section), nameBytes(key), encoded(value));
        return;
    }
    QByteArrayList lines = splitLines(contentsToUpdate());
    setValue(lines, nameBytes(section), nameBytes(key), encoded(value));
    save(lines.join());
}

void IniFile::beginUpdate() {
    m_heldLines = splitLines(contentsToUpdate());
}

void IniFile::updateFile() {
    if (m_heldLines)
        save(std::exchange(m_heldLines, std::nullopt)->join());
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeInteger(section, key, value ? 1 : 0);
}

QByteArray IniFile::contentsToUpdate() const {
    if (!QFileInfo::exists(m_fileName))
        return {};
    // A file that is there but cannot be read must not be replaced by one that holds only the new value.
    const std::optional<QByteArray> contents = readContents(m_fileName);
    if (!contents)
        failToWrite();
    return *contents;
}

// The new contents go to a temporary file that then takes the file's place, so a crash leaves one whole file.
void IniFile::save(const QByteArray& contents) const {
    if (!QDir().mkpath(QFileInfo(m_fileName).absolutePath()))
        failToWrite();
    QSaveFile file(m_fileName);
    if (!file.open(QIODevice::WriteOnly) || file.write(contents) != contents.size() || !file.commit())
        failToWrite();
    // The file's new name is an entry of its folder, which reaches the disk only when the folder is synced: until
    // then a power cut could bring the old file back.
    if (!syncFolder(QFileInfo(m_fileName).absolutePath()))
        failToWrite();
}

void IniFile::failToWrite() const {
    throw IniFileError(QStringLiteral("Unable to write to %1").arg(m_fileName));
}
