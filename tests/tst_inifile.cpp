// IniFile against real files: values and numbers read, values written back, and the lines a write leaves alone.
#include "storage/IniFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <dlfcn.h>
#include <functional>
#include <limits>
#include <memory>
#include <unistd.h>

namespace {

// No line of Sample holds this text, so a test that gets it back knows the fallback was used and
// not something from the file.
const QString Default = QStringLiteral("(default)");
// None of the number rows parses to 4242, so getting it back means that the text was rejected.
const int DefaultNumber = 4242;
const QString S = QStringLiteral("S");
const QString K = QStringLiteral("k");

// A file with the kinds of line a user or an older version may leave in it.
const QByteArray Sample = "\xEF\xBB\xBF[First]\r\n"
                          "A=1\r\n"
                          "; Zabrell settings\r\n"
                          "\r\n"
                          "[Window]\n"
                          "Left = 10\n"
                          "  ; Top=0 in a comment\n"
                          "Top=20\r\n"
                          "\n"
                          "[Plugins]\n"
                          "Unknown=kept = as is\n"
                          "no equals sign here\n"
                          "  Spaced Key  =  spaced value  \n"
                          "Empty=\n"
                          "Quoted = \"  x  \"\n"
                          "Half=\"x\n"
                          "\n"
                          "[window]\n"
                          "Left=99\n"
                          "Right=5\n"
                          "\n"
                          "  [ Last ]  ; note\n"
                          "Final=yes";

// The letter takes one byte in UTF-8, so the count is also the length in bytes, which is what the
// cut at 2047 is measured in.
QString as(int count) {
    return QString(count, QLatin1Char('a'));
}

// The message of the IniFileError that `write` throws, or "no failure".
template <typename Write> QString failureOf(Write&& write) {
    // Only IniFileError is turned into text; another exception passes through and fails the test.
    // A write that succeeds gives "no failure", so a comparison with the expected message shows
    // what happened.
    try {
        write();
    } catch (const IniFileError& e) {
        return QString::fromUtf8(e.what());
    }
    return QStringLiteral("no failure");
}

} // namespace

// Every fsync of this process goes through here first: the test sees what was synced and when.
namespace {
// Empty except while a test is listening; the fsync below then skips the call. It receives the
// path behind the descriptor, before the real sync has run.
std::function<void(const QString& path)> fsyncSeen;
}

// C linkage gives this function the very name the C library uses, and a definition in the program
// is found before the library's, so calls made inside libraries can land here too.
extern "C" int fsync(int descriptor) {
    if (fsyncSeen) {
        // On Linux this entry is a symbolic link to whatever the descriptor has open, a folder as
        // well as a file, which turns the bare number into a path a test can compare.
        const QString link = QStringLiteral("/proc/self/fd/%1").arg(descriptor);
        fsyncSeen(QFileInfo(link).symLinkTarget());
    }
    // RTLD_NEXT looks for the next fsync after this one; calling fsync by name would come back
    // here without end. The static keeps the result, so the lookup is done once.
    static const auto realFsync = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
    return realFsync(descriptor);
}

// Qt Test runs the private slots as tests and pairs a test with the slot of the same name ending
// in _data, which fills its table. The test then runs once per row, with init() before each run,
// so rows share no files. QFETCH finds a column by its name and type, which must match those given
// to addColumn.
class IniFileTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void readString_data();
    void readString();
    void unreadableFileGivesDefault_data();
    void unreadableFileGivesDefault();
    void readInteger_data();
    void readInteger();
    void readBool_data();
    void readBool();
    void longValuesAreCut_data();
    void longValuesAreCut();
    void valuesRoundTrip_data();
    void valuesRoundTrip();
    void writeKeepsOtherLines_data();
    void writeKeepsOtherLines();
    void fileBuiltFromNothing();
    void readsAndWritesTheFileAfresh();
    void writeReplacesTheFileWhole();
    void heldWritesReachTheFileTogether();
    void writeSyncsTheFolderAfterTheFile();
    void failedWrite_data();
    void failedWrite();

private:
    // Builds a path inside the current temporary folder without creating or checking anything, so
    // it also serves for names that must not exist. It needs the m_dir that init() sets.
    QString path(const QString& name = QStringLiteral("Zabrell.ini")) const { return m_dir->filePath(name); }
    // Opening for writing alone empties an existing file first, and without the Text flag the
    // bytes go out unchanged, which keeps the mix of CR LF and LF in Sample. The file is closed
    // when the helper returns, so the IniFile made next sees all of it. A failed check marks the
    // test as failed but leaves just this helper.
    void putFile(const QByteArray& contents) const {
        QFile file(path());
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(contents), contents.size());
    }
    QByteArray fileContents() const {
        QFile file(path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(unreadable)");
    }

    // Owns the folder of the current run; destroying it deletes the folder with its contents.
    std::unique_ptr<QTemporaryDir> m_dir;
};

void IniFileTest::init() {
    // The new folder is made before the old one is released, and that release deletes what the
    // previous run left.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void IniFileTest::readString_data() {
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");
    // The mark must not become part of the first header, or [First] would not be found; the CR
    // must not end up in the value, or it would be "1\r".
    QTest::newRow("after a byte order mark, CR LF") << "First"
                                                    << "A"
                                                    << "1";
    QTest::newRow("names in another case") << "WINDOW"
                                           << "left"
                                           << "10";
    QTest::newRow("CR LF line among LF lines") << "Window"
                                               << "Top"
                                               << "20";
    // The line in Sample is "  ; Top=0 in a comment". Splitting it at the equals sign without
    // looking for the semicolon would yield a key "; Top".
    QTest::newRow("comment is not a key") << "Window"
                                          << "; Top" << Default;
    // The first equals sign ends the name; the later one belongs to the value.
    QTest::newRow("value holding =") << "Plugins"
                                     << "Unknown"
                                     << "kept = as is";
    QTest::newRow("line without =") << "Plugins"
                                    << "no equals sign here" << Default;
    QTest::newRow("blanks around name and value") << "Plugins"
                                                  << "spaced key"
                                                  << "spaced value";
    // A key that is present with nothing after the equals sign counts as found, so the default
    // must not replace it.
    QTest::newRow("empty value is not the default") << "Plugins"
                                                    << "Empty"
                                                    << "";
    // Blanks outside the quotes go, then the one enclosing pair goes, and the two blanks on either
    // side of the x stay.
    QTest::newRow("quotes off, blanks inside kept") << "Plugins"
                                                    << "Quoted"
                                                    << "  x  ";
    // Quotes are removed as a pair; a single one at the start is part of the value.
    QTest::newRow("lone quote kept") << "Plugins"
                                     << "Half"
                                     << "\"x";
    QTest::newRow("key of another section") << "Window"
                                            << "Unknown" << Default;
    QTest::newRow("missing key") << "Window"
                                 << "Width" << Default;
    QTest::newRow("missing section") << "Nowhere"
                                     << "Left" << Default;
    // [Window] and [window] are the same name when case is ignored, and Right stands in the second
    // of them. Reading stops at the first section that matches, so the key is missing.
    QTest::newRow("repeated section is not read") << "Window"
                                                  << "Right" << Default;
    // The header is "  [ Last ]  ; note": the blanks inside the brackets and the comment behind
    // them are not part of the name. The value is the last thing in Sample, with no line end to
    // close it.
    QTest::newRow("header with blanks and comment, no final line end") << "last"
                                                                       << "FINAL"
                                                                       << "yes";
}

void IniFileTest::readString() {
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);
    putFile(Sample);
    QCOMPARE(IniFile(path()).readString(section, key, Default), expected);
}

void IniFileTest::unreadableFileGivesDefault_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("isFolder");
    QTest::newRow("missing file") << "Zabrell.ini" << false;
    QTest::newRow("missing folder") << "none/Zabrell.ini" << false;
    QTest::newRow("path is a folder") << "Zabrell.ini" << true;
}

void IniFileTest::unreadableFileGivesDefault() {
    QFETCH(QString, name);
    QFETCH(bool, isFolder);
    // Making "." below path() creates a folder at that very path, so the name exists but cannot be
    // read as a file.
    if (isFolder)
        QVERIFY(QDir(path()).mkpath(QStringLiteral(".")));
    const IniFile ini(path(name));
    QCOMPARE(ini.readString(S, K, Default), Default);
    QCOMPARE(ini.readInteger(S, K, DefaultNumber), DefaultNumber);
    // False both for a path that does not exist and for a folder, so one check covers all three
    // rows.
    QCOMPARE(QFileInfo(path(name)).isFile(), false); // reading creates nothing
}

void IniFileTest::readInteger_data() {
    QTest::addColumn<QByteArray>("value"); // as the file holds it
    QTest::addColumn<int>("expected");
    const int min = std::numeric_limits<int>::min();
    const int max = std::numeric_limits<int>::max();
    QTest::newRow("decimal") << QByteArray("123") << 123;
    QTest::newRow("plus") << QByteArray("+12") << 12;
    QTest::newRow("minus zero") << QByteArray("-0") << 0;
    QTest::newRow("leading zeros") << QByteArray("007") << 7;
    // The quotes carry the blanks through the reading of the value, so it is the number parser
    // that has to skip them. Blanks after the number are refused, as "12 " shows further down.
    QTest::newRow("blanks before, in quotes") << QByteArray("\"  -5\"") << -5;
    QTest::newRow("$") << QByteArray("$40") << 64;
    QTest::newRow("0x") << QByteArray("0x40") << 64;
    QTest::newRow("0X") << QByteArray("0X4a") << 74;
    QTest::newRow("x") << QByteArray("xFf") << 255;
    QTest::newRow("X") << QByteArray("X10") << 16;
    QTest::newRow("largest") << QByteArray("2147483647") << max;
    QTest::newRow("smallest") << QByteArray("-2147483648") << min;
    // Hex is taken as a 32-bit pattern: 80000000 is 2147483648, one above the largest int, and
    // becomes the smallest int. The same amount written in decimal is out of range and gives the
    // default.
    QTest::newRow("hex, top bit set") << QByteArray("$80000000") << min;
    QTest::newRow("hex, all bits") << QByteArray("0xFFFFFFFF") << -1;
    // Nine digits, but the value is 64: the limit applies to the value and not to the number of
    // digits.
    QTest::newRow("hex, zeros beyond 8 digits") << QByteArray("0x000000040") << 64;
    QTest::newRow("above largest") << QByteArray("2147483648") << DefaultNumber;
    QTest::newRow("below smallest") << QByteArray("-2147483649") << DefaultNumber;
    // This is 2 to the power 32, which needs a 33rd bit; dropping that bit would give 0 instead of
    // the default.
    QTest::newRow("hex above 32 bits") << QByteArray("$100000000") << DefaultNumber;
    QTest::newRow("far too long") << QByteArray("99999999999999999999999") << DefaultNumber;
    // Here an empty value does give the default, unlike in readString, because it holds no number.
    QTest::newRow("empty") << QByteArray() << DefaultNumber;
    QTest::newRow("letters") << QByteArray("abc") << DefaultNumber;
    QTest::newRow("letters after the number") << QByteArray("12abc") << DefaultNumber;
    QTest::newRow("blank after the number") << QByteArray("\"12 \"") << DefaultNumber;
    QTest::newRow("two numbers") << QByteArray("1 2") << DefaultNumber;
    QTest::newRow("sign alone") << QByteArray("-") << DefaultNumber;
    QTest::newRow("two signs") << QByteArray("--1") << DefaultNumber;
    QTest::newRow("prefix alone") << QByteArray("0x") << DefaultNumber;
    QTest::newRow("not a hex digit") << QByteArray("$1g") << DefaultNumber;
    // A sign goes with decimal digits alone; in hex, negative numbers are written by their bit
    // pattern.
    QTest::newRow("sign before hex") << QByteArray("-$10") << DefaultNumber;
    QTest::newRow("decimal point") << QByteArray("1.5") << DefaultNumber;
    // Unicode classes this character as a digit, so a parser asking for any digit would accept it.
    // Only 0 to 9 count.
    QTest::newRow("digits of another script") << QByteArray("\xD9\xA3") << DefaultNumber; // ARABIC-INDIC THREE
}

void IniFileTest::readInteger() {
    QFETCH(QByteArray, value);
    QFETCH(int, expected);
    putFile("[S]\nk=" + value + "\n");
    QCOMPARE(IniFile(path()).readInteger(S, K, DefaultNumber), expected);
}

// The value is read as a number and anything but 0 is true. Words are not numbers, so "true" and
// "yes" give the default; "true" is tried with both defaults to show that the word itself has no
// effect.
void IniFileTest::readBool_data() {
    QTest::addColumn<QByteArray>("line"); // the section's only line, if any
    QTest::addColumn<bool>("defaultValue");
    QTest::addColumn<bool>("expected");
    QTest::newRow("1") << QByteArray("k=1") << false << true;
    QTest::newRow("2") << QByteArray("k=2") << false << true;
    QTest::newRow("-1") << QByteArray("k=-1") << false << true;
    QTest::newRow("hex") << QByteArray("k=$10") << false << true;
    QTest::newRow("0") << QByteArray("k=0") << true << false;
    QTest::newRow("true, default false") << QByteArray("k=true") << false << false;
    QTest::newRow("true, default true") << QByteArray("k=true") << true << true;
    QTest::newRow("yes") << QByteArray("k=yes") << false << false;
    QTest::newRow("empty, default true") << QByteArray("k=") << true << true;
    QTest::newRow("empty, default false") << QByteArray("k=") << false << false;
    QTest::newRow("missing, default true") << QByteArray() << true << true;
    QTest::newRow("missing, default false") << QByteArray() << false << false;
}

void IniFileTest::readBool() {
    QFETCH(QByteArray, line);
    QFETCH(bool, defaultValue);
    QFETCH(bool, expected);
    // With an empty line the section exists but has no key, which is the missing case.
    putFile("[S]\n" + line + "\n");
    QCOMPARE(IniFile(path()).readBool(S, K, defaultValue), expected);
}

// Reading gives at most 2047 bytes of UTF-8 and never part of a character: one that would cross
// the limit is left out whole.
void IniFileTest::longValuesAreCut_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");
    const QString twoBytes = QStringLiteral("\u00E9");
    const QString threeBytes = QStringLiteral("\u20AC");
    const QString fourBytes = QStringLiteral("\U0001F600");
    QTest::newRow("3000 bytes") << as(3000) << as(2047);
    QTest::newRow("2047 bytes") << as(2047) << as(2047);
    // 2046 + 2 = 2048 bytes, one too many, so the character goes and 2046 bytes remain.
    QTest::newRow("2-byte character across the cut") << as(2046) + twoBytes + as(10) << as(2046);
    QTest::newRow("3-byte character across the cut") << as(2045) + threeBytes + as(10) << as(2045);
    // 2044 + 3 = 2047 bytes, exactly the limit, so the character stays.
    QTest::newRow("3-byte character ending at the cut") << as(2044) + threeBytes + as(10) << as(2044) + threeBytes;
    QTest::newRow("4-byte character across the cut") << as(2044) + fourBytes + as(10) << as(2044);
    // The blanks at both ends make the writer add quotes. The value itself is 1 + 2046 + 1 = 2048
    // bytes, so the cut takes just the last blank; if the opening quote counted, an "a" would be
    // lost as well.
    QTest::newRow("quotes do not count") << QLatin1Char(' ') + as(2046) + QLatin1Char(' ')
                                         << QLatin1Char(' ') + as(2046);
}

void IniFileTest::longValuesAreCut() {
    QFETCH(QString, value);
    QFETCH(QString, expected);
    IniFile ini(path());
    ini.writeString(S, K, value);
    QVERIFY(fileContents().contains(value.toUtf8())); // the whole value is written; only reading cuts it
    QCOMPARE(ini.readString(S, K, Default), expected);
}

void IniFileTest::valuesRoundTrip_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("expected");
    // For values that must come back exactly as they were written.
    const auto same = [](const char* name, const QString& value) { QTest::newRow(name) << value << value; };
    same("equals signs", QStringLiteral("a=b==c"));
    // Reading takes off one enclosing pair, so the writer has to put another pair around this
    // value or its own quotes would be lost.
    same("in quotes", QStringLiteral("\"quoted\""));
    same("quote at start", QStringLiteral("\"x"));
    same("quote at end", QStringLiteral("x\""));
    same("a quote", QStringLiteral("\""));
    same("two quotes", QStringLiteral("\"\""));
    same("quotes and blanks inside", QStringLiteral("a \"b\" c"));
    same("leading blanks", QStringLiteral("  lead"));
    same("trailing tab", QStringLiteral("trail\t"));
    same("a blank", QStringLiteral(" "));
    // A null string is written as an empty value and compares equal to the empty string that is
    // read back.
    same("empty", QString());
    same("like a comment", QStringLiteral("; not a comment"));
    same("like a section", QStringLiteral("[Other]"));
    same("UTF-8", QStringLiteral("Z\u00FCrich \u2013 \u6771\u4EAC"));
    // A value has one line in the file. A line break left in it would turn its rest into a line of
    // its own, which could read as another key or a header.
    QTest::newRow("line breaks dropped") << QStringLiteral("one\r\ntwo\rthree\nfour")
                                         << QStringLiteral("onetwothreefour");
    QTest::newRow("line breaks around blanks") << QStringLiteral("\r\n x \n") << QStringLiteral(" x ");
    QTest::newRow("only line breaks") << QStringLiteral("\r\n") << QString();
}

void IniFileTest::valuesRoundTrip() {
    QFETCH(QString, written);
    QFETCH(QString, expected);
    IniFile ini(path());
    // The first write creates the line, so the next one has to replace it. The key "after" then
    // shows that the value has not swallowed or broken what follows it.
    ini.writeString(S, K, QStringLiteral("old"));
    ini.writeString(S, K, written);
    ini.writeString(S, QStringLiteral("after"), QStringLiteral("x"));
    QCOMPARE(ini.readString(S, K, Default), expected);
    QCOMPARE(ini.readString(S, QStringLiteral("after"), Default), QStringLiteral("x"));
    QCOMPARE(fileContents().count('\n'), 3); // "[S]", the value, "after"
}

void IniFileTest::writeKeepsOtherLines_data() {
    QTest::addColumn<QByteArray>("original");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("expected");
    // Works on a copy of Sample and replaces each occurrence of `before`, so that text must stand
    // in Sample exactly once, line end included, for the row to describe a single change.
    const auto edited = [](const char* before, const char* after) { return QByteArray(Sample).replace(before, after); };
    // The names given differ in case from those in the file. The file's "Left" stays, the blanks
    // around the equals sign go, and Left=99 in the later [window] is untouched.
    QTest::newRow("value replaced, key spelt as in the file") << Sample << "window"
                                                              << "LEFT"
                                                              << "5" << edited("Left = 10\n", "Left=5\n");
    // A written line ends in LF even where the old one had CR LF; the other lines keep their own
    // ends.
    QTest::newRow("CR LF line replaced") << Sample << "Window"
                                         << "Top"
                                         << "30" << edited("Top=20\r\n", "Top=30\n");
    // The new line goes before the blank line that separates the sections, not after it.
    QTest::newRow("key added after the section's last line") << Sample << "Window"
                                                             << "Width"
                                                             << "640" << edited("Top=20\r\n", "Top=20\r\nWidth=640\n");
    // Right=5 in the second [window] is left alone. Reading looks in the first section, so
    // changing the second would write a value that could not be read back.
    QTest::newRow("key added to the first of repeated sections") << Sample << "Window"
                                                                 << "Right"
                                                                 << "6" << edited("Top=20\r\n", "Top=20\r\nRight=6\n");
    QTest::newRow("key added after an unknown line") << Sample << "Plugins"
                                                     << "New"
                                                     << "1" << edited("Half=\"x\n", "Half=\"x\nNew=1\n");
    // Final=yes has no line end, so one is added first; otherwise the new key would become part of
    // its value.
    QTest::newRow("key added to the last section, no final line end") << Sample << "Last"
                                                                      << "More"
                                                                      << "2" << Sample + "\nMore=2\n";
    // The first line break ends Final=yes and the second makes the blank line before the new
    // header.
    QTest::newRow("section added") << Sample << "New"
                                   << "Key"
                                   << "v" << Sample + "\n\n[New]\nKey=v\n";
    // The file already ends in a blank line, which serves as the separator, so no second one is
    // added.
    QTest::newRow("section added after a blank line") << QByteArray("[A]\r\nx=1\r\n\r\n") << "B"
                                                      << "y"
                                                      << "2" << QByteArray("[A]\r\nx=1\r\n\r\n[B]\ny=2\n");
}

void IniFileTest::writeKeepsOtherLines() {
    QFETCH(QByteArray, original);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(QByteArray, expected);
    putFile(original);
    IniFile(path()).writeString(section, key, value);
    // Comparing all the bytes also covers the byte order mark, the comments and the lines that are
    // not settings.
    QCOMPARE(fileContents(), expected);
}

void IniFileTest::fileBuiltFromNothing() {
    // Neither folder exists yet; the first write has to make both.
    IniFile ini(m_dir->filePath(QStringLiteral("new/folder/Zabrell.ini")));
    ini.writeString(QStringLiteral("Main"), QStringLiteral("Name"), QStringLiteral("Joe"));
    ini.writeInteger(QStringLiteral("Main"), QStringLiteral("Count"), -12);
    ini.writeBool(QStringLiteral("Options"), QStringLiteral("Sound"), true);
    // "main" finds [Main], so Flag goes to the end of that section although [Options] already
    // follows it.
    ini.writeBool(QStringLiteral("main"), QStringLiteral("Flag"), false);
    ini.writeInteger(QStringLiteral("Options"), QStringLiteral("Max"), std::numeric_limits<int>::max());
    // "name" replaces the first line where it stands and keeps the spelling "Name"; the blanks at
    // the ends bring in the quotes.
    ini.writeString(QStringLiteral("Main"), QStringLiteral("name"), QStringLiteral(" Joe "));
    QFile file(ini.fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("[Main]\n"
                                        "Name=\" Joe \"\n"
                                        "Count=-12\n"
                                        "Flag=0\n"
                                        "\n"
                                        "[Options]\n"
                                        "Sound=1\n"
                                        "Max=2147483647\n"));
}

void IniFileTest::readsAndWritesTheFileAfresh() {
    IniFile ini(path());
    putFile("[S]\nk=1\n");
    QCOMPARE(ini.readInteger(S, K, 0), 1);
    // The file changes behind the object's back. Contents kept from the first read would give 1
    // below, and a write based on them would lose other=x.
    putFile("[S]\nk=2\nother=x\n");
    QCOMPARE(ini.readInteger(S, K, 0), 2);
    ini.writeString(S, QStringLiteral("new"), QStringLiteral("y"));
    QCOMPARE(fileContents(), QByteArray("[S]\nk=2\nother=x\nnew=y\n"));
}

// A file rewritten in place would show the change through a second link to it, and be half written after a crash.
void IniFileTest::writeReplacesTheFileWhole() {
    putFile("[S]\nk=1\n");
    const QString otherLink = path(QStringLiteral("link.ini"));
    // A hard link is a second name for the same file. Once a new file takes over the first name,
    // this one still leads to the old text.
    QCOMPARE(::link(QFile::encodeName(path()).constData(), QFile::encodeName(otherLink).constData()), 0);
    IniFile(path()).writeInteger(S, K, 2);
    QCOMPARE(fileContents(), QByteArray("[S]\nk=2\n"));
    QFile old(otherLink);
    QVERIFY(old.open(QIODevice::ReadOnly));
    QCOMPARE(old.readAll(), QByteArray("[S]\nk=1\n"));
    // A temporary file left behind would appear as a third entry; Hidden includes names that start
    // with a dot. The list is sorted without regard to case, so "link.ini" comes first.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("link.ini"), QStringLiteral("Zabrell.ini")}));
}

// Between beginUpdate() and updateFile() the file keeps its old text; then it holds every write at once.
void IniFileTest::heldWritesReachTheFileTogether() {
    putFile("[S]\nk=1\n");
    IniFile file(path());
    file.beginUpdate();
    // One held write changes a line and the next adds a section, so the result below shows that
    // the second builds on the first.
    file.writeInteger(S, K, 2);
    file.writeString(QStringLiteral("T"), QStringLiteral("name"), QStringLiteral("x"));
    QCOMPARE(fileContents(), QByteArray("[S]\nk=1\n"));
    file.updateFile();
    QCOMPARE(fileContents(), QByteArray("[S]\nk=2\n\n[T]\nname=x\n"));
    file.writeInteger(S, K, 3); // no longer held
    QCOMPARE(fileContents(), QByteArray("[S]\nk=3\n\n[T]\nname=x\n"));
}

// A save reaches the disk whole: the new file, then the folder entry that gives it its name, so that a power cut
// cannot bring the old file back.
void IniFileTest::writeSyncsTheFolderAfterTheFile() {
    putFile("[Login]\nUsername=old\n");
    QStringList folderSyncsWithNewFile;
    fsyncSeen = [&](const QString& synced) {
        // The system reports the resolved path, so the folder's path is resolved too before they
        // are compared. Finding the new text under the final name at this moment proves that the
        // new file was in place before its folder was synced; a folder sync that came earlier
        // would not be counted.
        if (synced == QFileInfo(m_dir->path()).canonicalFilePath() && fileContents().contains("Username=new"))
            folderSyncsWithNewFile << synced;
    };
    IniFile(path()).writeString(QStringLiteral("Login"), QStringLiteral("Username"), QStringLiteral("new"));
    // The hook refers to local variables, so it is removed before the check, which leaves the
    // function when it fails.
    fsyncSeen = nullptr;
    QCOMPARE(folderSyncsWithNewFile.size(), 1);
}

void IniFileTest::failedWrite_data() {
    QTest::addColumn<QString>("name");
    QTest::newRow("path is a folder") << "Zabrell.ini";
    QTest::newRow("folder cannot be made: a file is in the way") << "blocker/Zabrell.ini";
}

void IniFileTest::failedWrite() {
    QFETCH(QString, name);
    // Both obstacles are set up for both rows: a folder where the settings file should be, and a
    // plain file named as the folder that "blocker/Zabrell.ini" needs.
    QVERIFY(QDir(m_dir->path()).mkpath(QStringLiteral("Zabrell.ini")));
    QFile blocker(path(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Taken after the obstacles are in place, so a later difference comes from the write.
    const QStringList before = QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

    IniFile ini(path(name));
    QCOMPARE(failureOf([&] { ini.writeString(S, K, QStringLiteral("v")); }),
             QStringLiteral("Unable to write to ") + path(name));
    // A failed write must leave no temporary file and no new folder behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), before);
    // The file in the way is still empty, so it was neither replaced nor written to.
    QCOMPARE(QFileInfo(blocker).size(), 0);
}

// Runs the tests with a core application and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(IniFileTest)
#include "tst_inifile.moc"
