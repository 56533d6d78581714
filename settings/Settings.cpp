// Loading and saving the settings table through the settings file and the credential store.
#include "settings/Settings.h"

#include "storage/CredentialStore.h"
#include "storage/IniFile.h"

#include <QStandardPaths>

namespace {

template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

// The box shows the remembered password when the store has an entry for the program, even an empty one; otherwise
// the clear-text value that settings files of earlier releases hold, which moves to the store at the next save. The
// file is read for it only then: the rest of it was read before the window showed.
PasswordRead fillPasswordBox(const QString& path, const Setting& setting, const PasswordBinding& password,
                             CredentialStore& store) {
    const PasswordRead remembered = store.readPassword();
    if (remembered.outcome == PasswordRead::Outcome::Entry)
        password.box.set(remembered.password);
    else
        password.box.set(IniFile(path).readString(setting.section, setting.key, password.box.get()));
    return remembered;
}

} // namespace

QString settingsFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Zabrell/Zabrell.ini");
}

void StoredSettings::loadFile(const std::vector<Setting>& table, const QString& path) {
    const IniFile file(path);
    for (const Setting& setting : table) {
        std::visit(
            Overloaded{
                [&](const Binding<int>& b) { b.set(file.readInteger(setting.section, setting.key, b.get())); },
                [&](const Binding<bool>& b) { b.set(file.readBool(setting.section, setting.key, b.get())); },
                [&](const Binding<QString>& b) { b.set(file.readString(setting.section, setting.key, b.get())); },
                [](const PasswordBinding&) {},
            },
            setting.binding);
    }
}

LoadResult StoredSettings::loadPassword(const std::vector<Setting>& table, const QString& path) {
    LoadResult result;
    for (const Setting& setting : table) {
        const auto* password = std::get_if<PasswordBinding>(&setting.binding);
        if (!password)
            continue;
        const PasswordRead read = fillPasswordBox(path, setting, *password, m_passwordStore);
        m_filledWithoutStore.reset();
        if (read.outcome == PasswordRead::Outcome::Failure) {
            m_filledWithoutStore = password->box.get();
            result.passwordNotRead = read.reason;
        }
    }
    return result;
}

SaveResult StoredSettings::save(const std::vector<Setting>& table, const QString& path) {
    IniFile file(path);
    // The file gets all the keys of this save in one replacement, or none: a crash never leaves two saves mixed.
    file.beginUpdate();
    std::optional<PasswordBinding> password;
    for (const Setting& setting : table) {
        std::visit(Overloaded{
                       [&](const Binding<int>& b) { file.writeInteger(setting.section, setting.key, b.get()); },
                       [&](const Binding<bool>& b) { file.writeBool(setting.section, setting.key, b.get()); },
                       [&](const Binding<QString>& b) { file.writeString(setting.section, setting.key, b.get()); },
                       [&](const PasswordBinding& b) {
                           file.writeString(setting.section, setting.key, QString());
                           password = b;
                       },
                   },
                   setting.binding);
    }
    file.updateFile();
    // Only now that the file is written: a save that fails changes neither the store nor the password box.
    return password ? storePassword(*password) : SaveResult{};
}

// The file never holds the password: it goes to the store, empty unless the user asked to remember it. The box is
// emptied too when it is not to be remembered. A password the store could not give at the load is left in the store
// unless the user has typed another: the box holds only what the file had, maybe nothing, maybe an old clear text.
SaveResult StoredSettings::storePassword(const PasswordBinding& password) {
    const bool remember = password.remember();
    const bool unseenAndUnchanged = m_filledWithoutStore == password.box.get();
    PasswordWrite stored = PasswordWrite::success();
    if (!unseenAndUnchanged)
        stored = m_passwordStore.writePassword(remember ? password.box.get() : QString());
    if (!remember)
        password.box.set(QString());
    if (!stored.succeeded && remember)
        return SaveResult{stored.reason};
    return {};
}
