// What the fuzz targets share: failing a check, the bytes a request line cannot hold, replies, and a scratch INI file.
#pragma once

#include "http/HttpReplyReader.h"
#include "storage/IniFile.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>
#include <optional>
#include <vector>

// Ends the run with `what` when `holds` is false; libFuzzer then keeps the input that did it.
void require(bool holds, const char* what);

// CR, LF, space and the other control bytes end a request line's field or the line itself.
bool fitsRequestLine(QByteArrayView bytes);

// Everything a reply reader tells about a reply.
struct ReplyOutcome {
    QString error;
    std::optional<int> status;
    QString reason;
    bool headerComplete = false;
    std::optional<QByteArray> location;
    QByteArray body;
    bool decided = false;

    friend bool operator==(const ReplyOutcome&, const ReplyOutcome&) = default;
};

ReplyOutcome outcomeOf(const HttpReplyReader& reader);
// The reply read from `bytes` fed in one piece.
ReplyOutcome outcomeOf(QByteArrayView bytes);

// A section and key the program keeps in its settings file.
struct SettingName {
    QString section;
    QString key;
};

// The names the program's settings table uses, so that the fuzzer meets the lines the program reads.
const std::vector<SettingName>& programSettingNames();

// The value the file holds for the name, or nothing when the file has no such key.
std::optional<QString> readSetting(const IniFile& file, const SettingName& name);

// One INI file in a folder of its own that lasts as long as the process.
class ScratchIniFile {
public:
    ScratchIniFile();
    QString path() const { return m_dir.filePath(QStringLiteral("Zabrell.ini")); }
    void put(const QByteArray& contents) const;
    QByteArray contents() const;

private:
    QTemporaryDir m_dir;
};
