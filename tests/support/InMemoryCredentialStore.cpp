// The in-memory credential store: one optional entry and the failures a test has asked for.
#include "support/InMemoryCredentialStore.h"

PasswordRead InMemoryCredentialStore::readPassword() {
    if (m_whileReading)
        std::exchange(m_whileReading, {})();
    if (m_readFailure)
        return PasswordRead::failure(*m_readFailure);
    return m_entry ? PasswordRead::entry(*m_entry) : PasswordRead::noEntry();
}

PasswordWrite InMemoryCredentialStore::writePassword(const QString& password) {
    if (m_writeFailure)
        return PasswordWrite::failure(*m_writeFailure);
    m_entry = password;
    return PasswordWrite::success();
}
