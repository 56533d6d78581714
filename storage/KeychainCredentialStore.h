// KeychainCredentialStore: the remembered password in the desktop's credential store, reached through QtKeychain.
#pragma once

#include "storage/CredentialStore.h"

#include <chrono>

// The entry is the key "password" of the service "Zabrell" (for instance `secret-tool search server Zabrell`).
// Each call waits for the store in a nested event loop, so the program stays live, but never longer than the guard
// time: the store may wait for ever for the user to unlock it. Never falls back to storing the password as plain text.
class KeychainCredentialStore : public CredentialStore {
public:
    static constexpr std::chrono::milliseconds DefaultGuardTimeout{60'000};

    PasswordRead readPassword() override;
    PasswordWrite writePassword(const QString& password) override;

    // How long a read or write waits for the store before it fails.
    void setGuardTimeout(std::chrono::milliseconds timeout) { m_guardTimeout = timeout; }

private:
    std::chrono::milliseconds m_guardTimeout = DefaultGuardTimeout;
};
