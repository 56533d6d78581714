// KeychainPart: the desktop's credential store and the session bus's word on it, in a part of the program of their own
// (zabrell-keychain.so), opened when first needed.
#pragma once

#include "storage/CredentialStore.h"
#include "storage/KeychainCredentialStore.h"

#include <QDeadlineTimer>
#include <QString>
#include <chrono>
#include <memory>

class LazyLibrary;

// QtKeychain brings Qt D-Bus along, and its first call libsecret, GLib's GIO and a key exchange: the window's first
// frame needs none of them, and a service that takes its password from a file never does. The part lies beside the
// part of the program that runs this code (or the test that does).
const LazyLibrary& keychainPart();

// KeychainCredentialStore, made in the part when first read or written, with the whole guard time from then. When the
// part cannot be opened, reads and writes fail with the reason.
class KeychainOnFirstUse : public CredentialStore {
public:
    explicit KeychainOnFirstUse(std::chrono::milliseconds guardTimeout = KeychainCredentialStore::DefaultGuardTimeout,
                                const LazyLibrary& part = keychainPart());
    ~KeychainOnFirstUse() override;

    PasswordRead readPassword() override;
    PasswordWrite writePassword(const QString& password) override;

private:
    CredentialStore* store(); // none when the part cannot be opened
    QString problem() const;

    const LazyLibrary& m_part;
    const std::chrono::milliseconds m_guardTimeout;
    std::unique_ptr<CredentialStore> m_store;
};

// Whether the Secret Service's name has an owner on the bus at `address`, asked through the part before `deadline`;
// not when the part cannot be opened.
bool busHasSecretService(const QString& address, const QDeadlineTimer& deadline);
