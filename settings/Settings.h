// The settings kept between runs: where the file lives, and one table of keys that drives both the load and the save.
#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

class CredentialStore;

// "Zabrell.ini" in the user's configuration folder: one fixed place, the same for the load and the save.
QString settingsFilePath();

// How a key's value reaches the place where the program keeps it while it runs.
template <typename T> struct Binding {
    std::function<T()> get;
    std::function<void(const T&)> set;
};

// The password box: filled from the credential store, and stored there, never in the file.
struct PasswordBinding {
    Binding<QString> box;
    std::function<bool()> remember; // whether the user asked for the password to be remembered
};

struct Setting {
    QString section;
    QString key;
    std::variant<Binding<int>, Binding<bool>, Binding<QString>, PasswordBinding> binding;
};

// Where each setting lives while the program runs: a window's controls, or a service's values.
struct SettingPlaces {
    Binding<int> top, left; // the main window's edges
    Binding<QString> username;
    PasswordBinding password;
    Binding<bool> linkOnStartup, unlinkOnClose, rememberPassword, httpServer, ftpServer;
    Binding<QString> email, offlineUrl;
    Binding<bool> forwardPort; // the router forwards the server's port while linked
    Binding<QString> linkOver; // the address family the server is linked over: "auto", "ipv4" or "ipv6"
};

// The keys of the settings file in the order in which they are loaded and saved, each with its place.
std::vector<Setting> settingsTable(SettingPlaces places);

// A setting kept in a variable.
template <typename T> Binding<T> boundTo(T& value) {
    return {[&value] { return value; }, [&value](const T& v) { value = v; }};
}

// What a load could not do: the reason the remembered password could not be read, if it could not.
struct LoadResult {
    std::optional<QString> passwordNotRead;
};

// What a completed save could not do: the reason the password could not be remembered, if it could not.
struct SaveResult {
    std::optional<QString> passwordNotRemembered;
};

// The settings kept between runs, in the settings file and the credential store. It remembers from the load to the
// save whether the remembered password could be read: a save must not replace a password it never saw.
class StoredSettings {
public:
    explicit StoredSettings(CredentialStore& passwordStore)
        : m_passwordStore(passwordStore) {}

    // Reads every key but the password in the order of the table; a missing or unreadable value leaves the place as
    // it is. The file alone: quick enough to come before the first frame.
    void loadFile(const std::vector<Setting>& table, const QString& path);
    // Fills the password box from the credential store, which may take a while (its libraries, a key exchange, an
    // unlock prompt), or from an earlier release's clear text in the file; a password typed meanwhile stays.
    LoadResult loadPassword(const std::vector<Setting>& table, const QString& path);
    // Writes every key in the order of the table, all in one replacement of the file, then the password to the
    // store (and, once the store has it, the file's copy of an earlier release's clear text goes). Throws IniFileError
    // when the file cannot be written; then the file holds none of this save, and neither the store nor any place has
    // been changed.
    SaveResult save(const std::vector<Setting>& table, const QString& path);

private:
    struct StoreResult {
        SaveResult result;
        bool written = false; // the store took the password (or its emptying)
    };
    StoreResult storePassword(const PasswordBinding& password);

    CredentialStore& m_passwordStore;
    // What the password box was filled with when the store could not be read, or not yet: while the box still holds
    // it, the store keeps the password it has.
    std::optional<QString> m_filledWithoutStore = QString();
    // An earlier release's clear-text password, read from the file because the store had none to give: it stays in
    // the file until the store has taken a password, so that it is never in neither place.
    std::optional<QString> m_clearTextInFile;
};
