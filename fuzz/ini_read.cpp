// Fuzzing the INI reader on arbitrary file contents, for the names the program reads.
#include "FuzzSupport.h"

#include <cstddef>
#include <cstdint>

namespace {

ScratchIniFile* scratch = nullptr;

// The same name with its ASCII letters in the other case and blanks around it.
QString otherSpelling(const QString& name) {
    QString spelled;
    for (const QChar c : name)
        spelled += c.isLower() ? c.toUpper() : c.toLower();
    return QStringLiteral(" \t") + spelled + QStringLiteral(" ");
}

// A sign and decimal digits and nothing else: the one form of number whose value QString can tell independently.
bool isPlainDecimal(const QString& text) {
    const qsizetype start = text.startsWith(QLatin1Char('-')) || text.startsWith(QLatin1Char('+')) ? 1 : 0;
    if (start == text.size())
        return false;
    for (qsizetype i = start; i < text.size(); ++i) {
        if (text[i] < QLatin1Char('0') || text[i] > QLatin1Char('9'))
            return false;
    }
    return true;
}

void checkInteger(const IniFile& file, const SettingName& name, const std::optional<QString>& value) {
    constexpr int Default = 0x5eed;
    const int read = file.readInteger(name.section, name.key, Default);
    require(value || read == Default, "a missing key reads as the default integer");
    if (!value || !isPlainDecimal(*value))
        return;
    bool inRange = false;
    const int number = value->toInt(&inRange);
    require(read == (inRange ? number : Default),
            "a decimal value reads as its number, or as the default past 32 bits");
}

void checkSetting(const IniFile& file, const SettingName& name) {
    const std::optional<QString> value = readSetting(file, name);
    require(!value || value->size() <= IniFile::MaxValueBytes, "a value is cut to MaxValueBytes");
    require(readSetting(file, {otherSpelling(name.section), otherSpelling(name.key)}) == value,
            "names match without regard to case or blanks around them");
    checkInteger(file, name, value);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static ScratchIniFile file;
    scratch = &file;
    return 0;
}

// The input is the whole file.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray contents(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    scratch->put(contents);
    const IniFile file(scratch->path());
    for (const SettingName& name : programSettingNames())
        checkSetting(file, name);
    require(scratch->contents() == contents, "reading leaves the file as it was");
    return 0;
}
