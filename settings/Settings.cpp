// Loading and saving the settings table through the settings file and the credential store.
#include "Settings.h"

#include "CredentialStore.h"
#include "TApplication.h"
#include "TIniFile.h"

#include <QStandardPaths>

namespace {

template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

// The box shows the remembered password when the store has an entry for the program, even an empty one; otherwise
// the clear-text value that settings files of earlier releases hold, which moves to the store at the next save.
void loadPassword(const TIniFile& file, const Setting& setting, const PasswordBinding& password,
                  CredentialStore& store) {
    const PasswordRead remembered = store.readPassword();
    if (remembered.outcome == PasswordRead::Outcome::Entry)
        password.box.set(remembered.password);
    else
        password.box.set(file.ReadString(setting.section, setting.key, password.box.get()));
}

// The file never holds the password: it goes to the store, empty unless the user asked to remember it.
void savePassword(TIniFile& file, const Setting& setting, const PasswordBinding& password, CredentialStore& store) {
    if (!password.remember())
        password.box.set(QString());
    const PasswordWrite stored = store.writePassword(password.box.get());
    if (!stored.succeeded && password.remember())
        Application.MessageBox(QStringLiteral("Your password could not be remembered: %1\n"
                                              "You will need to type it again at the next start.")
                                   .arg(stored.reason),
                               QStringLiteral("Remember Password"));
    file.WriteString(setting.section, setting.key, QString());
}

} // namespace

QString settingsFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/Zabrell/Zabrell.ini");
}

void LoadSettings(const std::vector<Setting>& table, const QString& path, CredentialStore& store) {
    const TIniFile file(path);
    for (const Setting& setting : table) {
        std::visit(
            Overloaded{
                [&](const Binding<int>& b) { b.set(file.ReadInteger(setting.section, setting.key, b.get())); },
                [&](const Binding<bool>& b) { b.set(file.ReadBool(setting.section, setting.key, b.get())); },
                [&](const Binding<QString>& b) { b.set(file.ReadString(setting.section, setting.key, b.get())); },
                [&](const PasswordBinding& b) { loadPassword(file, setting, b, store); },
            },
            setting.binding);
    }
}

void SaveSettings(const std::vector<Setting>& table, const QString& path, CredentialStore& store) {
    TIniFile file(path);
    // The file gets all the keys of this save in one replacement, or none: a crash never leaves two saves mixed.
    file.BeginUpdate();
    for (const Setting& setting : table) {
        std::visit(Overloaded{
                       [&](const Binding<int>& b) { file.WriteInteger(setting.section, setting.key, b.get()); },
                       [&](const Binding<bool>& b) { file.WriteBool(setting.section, setting.key, b.get()); },
                       [&](const Binding<QString>& b) { file.WriteString(setting.section, setting.key, b.get()); },
                       [&](const PasswordBinding& b) { savePassword(file, setting, b, store); },
                   },
                   setting.binding);
    }
    file.UpdateFile();
}
