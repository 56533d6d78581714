// Loading and saving the settings table through the settings file and the credential store.
#include "settings/Settings.h"

#include "platform/CredentialStore.h"
#include "platform/IniFile.h"

#include <QStandardPaths>

namespace {

template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

// The box shows the remembered password when the store has an entry for the program, even an empty one; otherwise
// the clear-text value that settings files of earlier releases hold, which moves to the store at the next save.
void loadPassword(const IniFile& file, const Setting& setting, const PasswordBinding& password,
                  CredentialStore& store) {
    const PasswordRead remembered = store.readPassword();
    if (remembered.outcome == PasswordRead::Outcome::Entry)
        password.box.set(remembered.password);
    else
        password.box.set(file.readString(setting.section, setting.key, password.box.get()));
}

// The file never holds the password: it goes to the store, empty unless the user asked to remember it. The box is
// emptied too when it is not to be remembered, once the file is safely written.
SaveResult storePassword(const PasswordBinding& password, CredentialStore& store) {
    const bool remember = password.remember();
    const PasswordWrite stored = store.writePassword(remember ? password.box.get() : QString());
    if (!remember)
        password.box.set(QString());
    if (!stored.succeeded && remember)
        return SaveResult{stored.reason};
    return {};
}

} // namespace

QString settingsFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Zabrell/Zabrell.ini");
}

void loadSettings(const std::vector<Setting>& table, const QString& path, CredentialStore& store) {
    const IniFile file(path);
    for (const Setting& setting : table) {
        std::visit(
            Overloaded{
                [&](const Binding<int>& b) { b.set(file.readInteger(setting.section, setting.key, b.get())); },
                [&](const Binding<bool>& b) { b.set(file.readBool(setting.section, setting.key, b.get())); },
                [&](const Binding<QString>& b) { b.set(file.readString(setting.section, setting.key, b.get())); },
                [&](const PasswordBinding& b) { loadPassword(file, setting, b, store); },
            },
            setting.binding);
    }
}

SaveResult saveSettings(const std::vector<Setting>& table, const QString& path, CredentialStore& store) {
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
    return password ? storePassword(*password, store) : SaveResult{};
}
