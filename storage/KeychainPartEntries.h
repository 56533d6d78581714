// The entry points of the credential store's part (zabrell-keychain.so), as the part defines them and the program
// opening it calls them.
#pragma once

#include <QtGlobal>

class CredentialStore;
class QString;

extern "C" {
// A KeychainCredentialStore whose reads and writes wait at most `guardMilliseconds` in all; the caller owns it.
Q_DECL_EXPORT CredentialStore* zabrellNewKeychainStore(long long guardMilliseconds);
// Whether the Secret Service's name has an owner on the bus at `address`, asked within `remainingMilliseconds`.
Q_DECL_EXPORT bool zabrellBusHasSecretService(const QString& address, long long remainingMilliseconds);
}
