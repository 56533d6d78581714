// PasswordSources: where the program takes the account's password from when it runs without a desktop.
#pragma once

#include "storage/CredentialStore.h"
#include "storage/KeychainPart.h"

#include <QString>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

// Asks its sources in their order and gives the first password one of them has. A source without an entry, or with
// an empty one, passes the question on, and so does a failure of a source whose failures are passable (a Secret Service
// that stays locked on a machine nobody logs into); such a failure's reason is told only when no later source has a
// password. Any other failure ends the search with its reason: a password file that was named but cannot be used is a
// mistake to show, not to go past. When no source has a password, the failure names the three ways of giving one. It
// never stores a password, and no reason it gives holds one.
class PasswordSources : public CredentialStore {
public:
    struct Source {
        QString name; // what it is, in the words of a sentence: "the password file '/home/me/password'"
        std::unique_ptr<CredentialStore> store;
        bool failurePassable = false;
    };

    explicit PasswordSources(std::vector<Source> sources);

    PasswordRead readPassword() override;
    // Always fails: without a desktop the password is the user's to put in place, by one of the three ways.
    PasswordWrite writePassword(const QString& password) override;

    // The name of the source that gave the last read's password; empty when the last read gave none.
    const QString& lastSource() const { return m_lastSource; }

private:
    std::vector<Source> m_sources;
    QString m_lastSource;
};

// How long the check for a Secret Service in the session may take.
inline constexpr std::chrono::milliseconds SecretServiceCheckBound{5'000};

// The password's sources for a program without a desktop, in this order:
//  1. the desktop's credential store (KeychainCredentialStore, the entry the windows remember) when the session has a
//     Secret Service that runs (sessionHasSecretService(), asked now, at this call); its failures are passable, and
//     each read waits for it at most `secretServiceGuard`;
//  2. the systemd credential "password", the file $CREDENTIALS_DIRECTORY/password that LoadCredential= gives a
//     service, when CREDENTIALS_DIRECTORY is set and the file is there (PasswordFile::Check::SystemdCredential);
//  3. the file `passwordFile` (the program's --password-file FILE), when given (PasswordFile::Check::OwnerOnly).
// There is no source on the command line or in the environment, so a password never shows in `ps` or /proc.
std::unique_ptr<PasswordSources> passwordSourceWithoutDesktop(
    const std::optional<QString>& passwordFile,
    std::chrono::milliseconds secretServiceGuard = KeychainCredentialStore::DefaultGuardTimeout);
