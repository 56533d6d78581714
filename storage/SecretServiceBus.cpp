// NameHasOwner on a short-lived connection of its own.
#include "storage/SecretServiceBus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace {

const QString SecretServiceName = QStringLiteral("org.freedesktop.secrets");
// The name of the short-lived connection the check makes; a fixed one, as the check disconnects it before returning.
const QString ConnectionName = QStringLiteral("zabrell-secret-service-check");

} // namespace

bool secretServiceNameHasOwner(const QString& address, const QDeadlineTimer& deadline) {
    bool present = false;
    {
        QDBusConnection bus = QDBusConnection::connectToBus(address, ConnectionName);
        if (QDBusConnectionInterface* interface = bus.isConnected() ? bus.interface() : nullptr) {
            interface->setTimeout(int(qMax<qint64>(1, deadline.remainingTime())));
            // NameHasOwner, which never activates the name.
            const QDBusReply<bool> owned = interface->isServiceRegistered(SecretServiceName);
            present = owned.isValid() && owned.value();
        }
    }
    QDBusConnection::disconnectFromBus(ConnectionName);
    return present;
}
