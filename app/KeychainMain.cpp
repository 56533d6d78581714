// The desktop's credential store and the session bus's word on it, a part of the program of their own, opened by the
// window or the service when first needed (storage/KeychainPart.h): QtKeychain and Qt D-Bus come with it.
#include "storage/KeychainCredentialStore.h"
#include "storage/KeychainPartEntries.h"
#include "storage/SecretServiceBus.h"

CredentialStore* zabrellNewKeychainStore(long long guardMilliseconds) {
    auto* const store = new KeychainCredentialStore;
    store->setGuardTimeout(std::chrono::milliseconds(guardMilliseconds));
    return store;
}

bool zabrellBusHasSecretService(const QString& address, long long remainingMilliseconds) {
    return secretServiceNameHasOwner(address, QDeadlineTimer(remainingMilliseconds));
}
