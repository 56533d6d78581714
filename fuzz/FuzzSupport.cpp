// The checks, reply outcomes, setting names and scratch file that the fuzz targets share.
#include "FuzzSupport.h"

#include <QFile>
#include <algorithm>
#include <cstdio>
#include <cstdlib>

void require(bool holds, const char* what) {
    if (holds)
        return;
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

bool fitsRequestLine(QByteArrayView bytes) {
    return std::none_of(bytes.begin(), bytes.end(), [](char c) {
        // Where char is signed, a byte such as 0xC3 would be negative and count as below the
        // space; as unsigned it is 195 and passes, so UTF-8 bytes fit.
        const auto byte = static_cast<unsigned char>(c);
        return byte <= ' ' || byte == 0x7f;
    });
}

// The values stand in the order of ReplyOutcome's fields, which this initialization fills by
// position.
ReplyOutcome outcomeOf(const HttpReplyReader& reader) {
    return {reader.error(),    reader.status(), reader.reason(), reader.headerComplete(),
            reader.location(), reader.body(),   reader.decided()};
}

// A new reader for each call, so nothing from an earlier reply can affect the outcome.
ReplyOutcome outcomeOf(QByteArrayView bytes) {
    HttpReplyReader reader;
    reader.feed(bytes);
    return outcomeOf(reader);
}

const std::vector<SettingName>& programSettingNames() {
    // Built on the first call and kept, so the returned reference stays valid between inputs.
    static const std::vector<SettingName> names = [] {
        std::vector<SettingName> all;
        const auto add = [&all](const char* section, std::initializer_list<const char*> keys) {
            for (const char* key : keys)
                all.push_back({QString::fromLatin1(section), QString::fromLatin1(key)});
        };
        add("Window", {"Top", "Left"});
        add("Login", {"Username", "Password"});
        add("Setup",
            {"ConnectStartup", "UnlinkClose", "RememberPassword", "HTTPServer", "FTPServer", "Email", "OfflineURL"});
        return all;
    }();
    return names;
}

// UTF-8 never decodes to a lone surrogate, so no value that a file holds can equal this default.
std::optional<QString> readSetting(const IniFile& file, const SettingName& name) {
    const QString missing(QChar(0xD800));
    QString value = file.readString(name.section, name.key, missing);
    // An empty value differs from the lone surrogate, so it is returned as a value and not as a
    // missing key.
    if (value == missing)
        return std::nullopt;
    return value;
}

ScratchIniFile::ScratchIniFile() {
    require(m_dir.isValid(), "a scratch folder can be made");
}

void ScratchIniFile::put(const QByteArray& contents) const {
    QFile file(path());
    // Truncating keeps the tail of a longer earlier input out of this one. The file closes on
    // return, which flushes the bytes before anyone reads the path.
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(contents) == contents.size(),
            "the scratch file can be written");
}

QByteArray ScratchIniFile::contents() const {
    QFile file(path());
    require(file.open(QIODevice::ReadOnly), "the scratch file can be read");
    return file.readAll();
}
