// CredentialStore: where the program keeps the one password it remembers, outside its settings file.
#pragma once

#include <QString>

// What reading the remembered password gave: the entry, no entry, or a failure with its reason.
struct PasswordRead {
    enum class Outcome { Entry, NoEntry, Failure };

    Outcome outcome = Outcome::NoEntry;
    QString password; // the entry's password when the outcome is Entry; an empty password is an entry too
    QString reason;   // why it failed when the outcome is Failure, in words the user is shown

    static PasswordRead entry(const QString& password) { return {Outcome::Entry, password, {}}; }
    static PasswordRead noEntry() { return {}; }
    static PasswordRead failure(const QString& reason) { return {Outcome::Failure, {}, reason}; }

    bool operator==(const PasswordRead&) const = default;
};

// What storing a password gave: success, or a failure with its reason.
struct PasswordWrite {
    bool succeeded = true;
    QString reason; // why it failed, in words the user is shown

    static PasswordWrite success() { return {}; }
    static PasswordWrite failure(const QString& reason) { return {false, reason}; }

    bool operator==(const PasswordWrite&) const = default;
};

class CredentialStore {
public:
    CredentialStore() = default;
    CredentialStore(const CredentialStore&) = delete;
    CredentialStore& operator=(const CredentialStore&) = delete;
    virtual ~CredentialStore() = default;

    // Reads the remembered password, waiting for the store to answer.
    virtual PasswordRead readPassword() = 0;
    // Stores `password` in place of any earlier one; an empty password is stored too, as an entry.
    virtual PasswordWrite writePassword(const QString& password) = 0;
};
