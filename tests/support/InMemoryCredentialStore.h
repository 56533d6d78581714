// InMemoryCredentialStore: a credential store held in memory, for tests; it can be told to fail.
#pragma once

#include "storage/CredentialStore.h"

#include <functional>
#include <optional>
#include <utility>

class InMemoryCredentialStore : public CredentialStore {
public:
    PasswordRead readPassword() override;
    PasswordWrite writePassword(const QString& password) override;

    // While a reason is set, every read (or write) fails with it and changes nothing; std::nullopt ends that.
    void setReadFailure(std::optional<QString> reason) { m_readFailure = std::move(reason); }
    void setWriteFailure(std::optional<QString> reason) { m_writeFailure = std::move(reason); }
    // Runs while a read waits for the store, before it answers: what the user does meanwhile, as a slow store (an
    // unlock prompt) lets them.
    void setWhileReading(std::function<void()> action) { m_whileReading = std::move(action); }

    // The stored password, seen past any read failure; std::nullopt when there is no entry.
    const std::optional<QString>& entry() const { return m_entry; }

private:
    std::optional<QString> m_entry;
    std::optional<QString> m_readFailure;
    std::optional<QString> m_writeFailure;
    std::function<void()> m_whileReading;
};
