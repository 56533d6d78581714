// KeychainCredentialStore: the remembered password in the desktop's credential store, reached through QtKeychain.
#pragma once

#include "storage/CredentialStore.h"

#include <chrono>

// The entry is the key "password" of the service "Zabrell" (for instance `secret-tool search server Zabrell`).
// Each call waits for the store in a nested event loop, so the program stays live, but never longer than the guard
// time: the store may wait for ever for the user to unlock it. Never falls back to storing the password as plain text.
//
// The guard time bounds the store, not each call: the waits that bring no answer (the guard ran out, or the call
// failed, as one that timed out on the bus does) share it until the store answers again, which gives it back whole.
// Once it is spent, reads and writes fail at once with the reason, so that a store that does not answer at the start
// does not hold the close for as long again.
class KeychainCredentialStore : public CredentialStore {
public:
    static constexpr std::chrono::milliseconds DefaultGuardTimeout{60'000};

    PasswordRead readPassword() override;
    PasswordWrite writePassword(const QString& password) override;

    // How long reads and writes may wait for a store that does not answer before they fail; the whole of it from now.
    void setGuardTimeout(std::chrono::milliseconds timeout) { m_guardTimeout = m_guardLeft = timeout; }

private:
    void spent(std::chrono::milliseconds waited, bool answered, bool gaveUp);

    std::chrono::milliseconds m_guardTimeout = DefaultGuardTimeout;
    std::chrono::milliseconds m_guardLeft = DefaultGuardTimeout; // what the waits without an answer have left of it
};
