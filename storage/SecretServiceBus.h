// SecretServiceBus: the session bus's word on the Secret Service, asked over Qt D-Bus (in the credential store's part).
#pragma once

#include <QDeadlineTimer>
#include <QString>

// Whether the Secret Service's name has an owner on the bus at `address`, asked within the deadline. A name that could
// only be activated does not count: the credential store's first call would start a keyring daemon for a session that
// runs none (on a server, one for each start of the service).
bool secretServiceNameHasOwner(const QString& address, const QDeadlineTimer& deadline);
