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

// What a completed save could not do: the reason the password could not be remembered, if it could not.
struct SaveResult {
    std::optional<QString> passwordNotRemembered;
};

// Reads every key in the order of the table; a missing or unreadable value leaves the place as it is.
void loadSettings(const std::vector<Setting>& table, const QString& path, CredentialStore& store);
// Writes every key in the order of the table, all in one replacement of the file, then the password to the store.
// Throws IniFileError when the file cannot be written; then the file holds none of this save, and neither the store
// nor any place has been changed.
SaveResult saveSettings(const std::vector<Setting>& table, const QString& path, CredentialStore& store);
