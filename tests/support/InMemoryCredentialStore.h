// InMemoryCredentialStore: a credential store held in memory, for tests; it can be told to fail.
#pragma once

#include "storage/CredentialStore.h"

#include <optional>
#include <utility>

class InMemoryCredentialStore : public CredentialStore {
public:
    PasswordRead readPassword() override;
    PasswordWrite writePassword(const QString& password) override;

    // While a reason is set, every read (or write) fails with it and changes nothing; std::nullopt ends that.
    void setReadFailure(std::optional<QString> reason) { m_readFailure = std::move(reason); }
    void setWriteFailure(std::optional<QString> reason) { m_writeFailure = std::move(reason); }

    // The stored password, seen past any read failure; std::nullopt when there is no entry.
    const std::optional<QString>& entry() const { return m_entry; }

private:
    std::optional<QString> m_entry;
    std::optional<QString> m_readFailure;
    std::optional<QString> m_writeFailure;
};
