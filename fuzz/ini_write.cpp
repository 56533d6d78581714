// Fuzzing the INI writer on arbitrary file contents: the value reads back as written and every other line is kept.
#include "FuzzSupport.h"

#include <QStringDecoder>
#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

ScratchIniFile* scratch = nullptr;

// The input is one control byte, the value, a NUL byte and the file as it was. The control byte's low four bits
// choose one of the program's settings; its bit 4 writes an integer made of the value's first four bytes instead.
struct Write {
    SettingName name;
    bool integer = false;
    QByteArray value;
    QByteArray fileBefore;
};

Write writeOf(const QByteArray& input) {
    const auto control = static_cast<unsigned char>(input.front());
    const auto& names = programSettingNames();
    const qsizetype end = input.indexOf('\0', 1);
    return {names[(control & 0x0f) % names.size()], (control & 0x10) != 0, input.mid(1, end < 0 ? -1 : end - 1),
            end < 0 ? QByteArray() : input.mid(end + 1)};
}

int integerOf(const QByteArray& bytes) {
    quint32 number = 0;
    for (qsizetype i = 0; i < std::min<qsizetype>(bytes.size(), 4); ++i)
        number = number << 8 | static_cast<unsigned char>(bytes[i]);
    return static_cast<int>(number);
}

// Any text a user could type, U+FEFF at its start included (which QString::fromUtf8 would drop).
QString valueText(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::ConvertInitialBom | QStringDecoder::Flag::Stateless);
    return decoder.decode(bytes);
}

void writeInteger(IniFile& file, const SettingName& name, int number) {
    file.writeInteger(name.section, name.key, number);
    require(file.readInteger(name.section, name.key, ~number) == number, "an integer reads back as written");
}

// The writer drops CR and LF on purpose; what is left reads back whole, or cut at a character boundary past
// MaxValueBytes.
void writeString(IniFile& file, const SettingName& name, const QString& value) {
    file.writeString(name.section, name.key, value);
    QString expected = value;
    expected.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    const std::optional<QString> read = readSetting(file, name);
    require(read.has_value(), "a written key is there");
    const QByteArray expectedBytes = expected.toUtf8();
    if (expectedBytes.size() <= IniFile::MaxValueBytes) {
        require(*read == expected, "a value reads back as written");
        return;
    }
    const QByteArray readBytes = read->toUtf8();
    require(expectedBytes.startsWith(readBytes) && readBytes.size() > IniFile::MaxValueBytes - 4,
            "a long value reads back cut at a character boundary");
}

// The file's lines, each with its line end.
QList<QByteArray> linesOf(const QByteArray& contents) {
    QList<QByteArray> lines = contents.split('\n');
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        lines[i] += '\n';
    if (lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A last line without a line end gains one when a line is added after it.
bool keptLine(const QByteArray& before, const QByteArray& after) {
    return after == before || (!before.endsWith('\n') && after == before + '\n');
}

// The write replaces the key's own line where there was one, or else adds one to three lines (a blank line, the
// section, the key) in one place; the lines before and after that place stay as they were.
void requireOtherLinesKept(const QByteArray& fileBefore, const QByteArray& fileAfter, bool keyWasThere) {
    const QList<QByteArray> before = linesOf(fileBefore);
    const QList<QByteArray> after = linesOf(fileAfter);
    const qsizetype common = std::min(before.size(), after.size());
    qsizetype head = 0;
    while (head < common && keptLine(before[head], after[head]))
        ++head;
    qsizetype tail = 0;
    while (head + tail < common && keptLine(before[before.size() - 1 - tail], after[after.size() - 1 - tail]))
        ++tail;
    const qsizetype removed = before.size() - head - tail;
    const qsizetype added = after.size() - head - tail;
    if (keyWasThere)
        require(removed <= 1 && added == removed, "only the key's own line changes");
    else
        require(removed == 0 && added >= 1 && added <= 3, "a new key adds its lines in one place");
}

// What the file holds for every setting but `name`.
QList<std::optional<QString>> otherSettings(const IniFile& file, const SettingName& name) {
    QList<std::optional<QString>> values;
    for (const SettingName& other : programSettingNames()) {
        if (other.section != name.section || other.key != name.key)
            values << readSetting(file, other);
    }
    return values;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ScratchIniFile file;
    scratch = &file;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const Write write = writeOf(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    scratch->put(write.fileBefore);
    IniFile file(scratch->path());
    const bool keyWasThere = readSetting(file, write.name).has_value();
    const auto othersBefore = otherSettings(file, write.name);
    if (write.integer)
        writeInteger(file, write.name, integerOf(write.value));
    else
        writeString(file, write.name, valueText(write.value));
    requireOtherLinesKept(write.fileBefore, scratch->contents(), keyWasThere);
    require(otherSettings(file, write.name) == othersBefore, "the other settings keep their values");
    return 0;
}
