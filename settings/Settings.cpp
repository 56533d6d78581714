// Loading and saving the settings table through the settings file and the credential store.
#include "settings/Settings.h"

#include "storage/CredentialStore.h"
#include "storage/IniFile.h"

#include <QStandardPaths>

namespace {

template <typename... Handlers> struct Overloaded : Handlers... { using Handlers::operator()...; };

} // namespace

std::vector<Setting> settingsTable(SettingPlaces places) {
    const QString window = QStringLiteral("Window"), login = QStringLiteral("Login"), options = QStringLiteral("Setup");
    return {
        {window, QStringLiteral("Top"), std::move(places.top)},
        {window, QStringLiteral("Left"), std::move(places.left)},
        {login, QStringLiteral("Username"), std::move(places.username)},
        {login, QStringLiteral("Password"), std::move(places.password)},
        {options, QStringLiteral("ConnectStartup"), std::move(places.linkOnStartup)},
        {options, QStringLiteral("UnlinkClose"), std::move(places.unlinkOnClose)},
        {options, QStringLiteral("RememberPassword"), std::move(places.rememberPassword)},
        {options, QStringLiteral("HTTPServer"), std::move(places.httpServer)},
        {options, QStringLiteral("FTPServer"), std::move(places.ftpServer)},
        {options, QStringLiteral("Email"), std::move(places.email)},
        {options, QStringLiteral("OfflineURL"), std::move(places.offlineUrl)},
        {options, QStringLiteral("ForwardPort"), std::move(places.forwardPort)},
        {options, QStringLiteral("LinkOver"), std::move(places.linkOver)},
    };
}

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

// The box shows the remembered password when the store has an entry for the program, even an empty one; otherwise
// the clear-text value that settings files of earlier releases hold, which moves to the store at the next save. The
// file is read for it only then: the rest of it was read before the window showed. The store may take its time (an
// unlock prompt): a password typed meanwhile stands, and is saved as typed.
LoadResult StoredSettings::loadPassword(const std::vector<Setting>& table, const QString& path) {
    LoadResult result;
    for (const Setting& setting : table) {
        const auto* password = std::get_if<PasswordBinding>(&setting.binding);
        if (!password)
            continue;
        const QString before = password->box.get();
        const PasswordRead read = m_passwordStore.readPassword();
        m_filledWithoutStore.reset();
        m_clearTextInFile.reset();
        if (read.outcome == PasswordRead::Outcome::Failure)
            result.passwordNotRead = read.reason;
        if (password->box.get() != before)
            continue;
        if (read.outcome == PasswordRead::Outcome::Entry) {
            password->box.set(read.password);
            continue;
        }
        const std::optional<QString> clearText = IniFile(path).value(setting.section, setting.key);
        password->box.set(clearText.value_or(before));
        if (clearText && !clearText->isEmpty())
            m_clearTextInFile = clearText;
        if (read.outcome == PasswordRead::Outcome::Failure)
            m_filledWithoutStore = password->box.get();
    }
    return result;
}

SaveResult StoredSettings::save(const std::vector<Setting>& table, const QString& path) {
    IniFile file(path);
    // The file gets all the keys of this save in one replacement, or none: a crash never leaves two saves mixed.
    file.beginUpdate();
    const Setting* passwordSetting = nullptr;
    for (const Setting& setting : table) {
        std::visit(Overloaded{
                       [&](const Binding<int>& b) { file.writeInteger(setting.section, setting.key, b.get()); },
                       [&](const Binding<bool>& b) { file.writeBool(setting.section, setting.key, b.get()); },
                       [&](const Binding<QString>& b) { file.writeString(setting.section, setting.key, b.get()); },
                       [&](const PasswordBinding&) {
                           // Never a password of this program's: only an earlier release's, until the store has it.
                           file.writeString(setting.section, setting.key, m_clearTextInFile.value_or(QString()));
                           passwordSetting = &setting;
                       },
                   },
                   setting.binding);
    }
    file.updateFile();
    // Only now that the file is written: a save that fails changes neither the store nor the password box.
    if (!passwordSetting)
        return {};
    const StoreResult stored = storePassword(std::get<PasswordBinding>(passwordSetting->binding));
    if (stored.written && m_clearTextInFile) {
        IniFile again(path);
        again.beginUpdate();
        again.writeString(passwordSetting->section, passwordSetting->key, QString());
        again.updateFile();
        m_clearTextInFile.reset();
    }
    return stored.result;
}

// The password goes to the store, empty unless the user asked to remember it. The box is emptied too when it is not
// to be remembered. A password the store could not give at the load is left in the store unless the user has typed
// another: the box holds only what the file had, maybe nothing, maybe an old clear text.
StoredSettings::StoreResult StoredSettings::storePassword(const PasswordBinding& password) {
    const bool remember = password.remember();
    const bool unseenAndUnchanged = m_filledWithoutStore == password.box.get();
    StoreResult stored;
    if (!unseenAndUnchanged) {
        const PasswordWrite write = m_passwordStore.writePassword(remember ? password.box.get() : QString());
        stored.written = write.succeeded;
        if (!write.succeeded && remember)
            stored.result.passwordNotRemembered = write.reason;
    }
    if (!remember)
        password.box.set(QString());
    return stored;
}
