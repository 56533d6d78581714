// Finding the session bus without starting one, and asking it about the Secret Service's name within a bound.
#include "storage/SecretServicePresence.h"

#include "storage/KeychainPart.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QLocalSocket>
#include <QStringList>
#include <optional>
#include <sys/stat.h>

namespace {

// A value escaped as D-Bus addresses want: every byte outside [-0-9A-Za-z_/.\*] as %XX.
QString escapedAddressValue(const QByteArray& value) {
    return QString::fromLatin1(value.toPercentEncoding("/.\\*", "~"));
}

// The session bus's address list: the environment's, or the runtime folder's "bus" socket; nothing without either.
std::optional<QString> sessionBusAddress() {
    const QString fromEnvironment = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString runtimeFolder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtimeFolder.isEmpty())
        return std::nullopt;
    const QByteArray socketPath = QFile::encodeName(runtimeFolder + QStringLiteral("/bus"));
    struct stat status {};
    if (::stat(socketPath.constData(), &status) != 0 || !S_ISSOCK(status.st_mode))
        return std::nullopt;
    return QStringLiteral("unix:path=") + escapedAddressValue(socketPath);
}

// One entry of an address list that names a Unix socket the check can greet.
struct UnixEntry {
    QString address; // the entry as written, for the D-Bus connection
    QString socketName;
    bool abstract = false;
};

// The entry's socket, when it is "unix:" with a path= or abstract= key.
std::optional<UnixEntry> unixEntry(const QString& entry) {
    if (!entry.startsWith(QStringLiteral("unix:")))
        return std::nullopt;
    const QStringList keys = entry.mid(5).split(u',', Qt::SkipEmptyParts);
    for (const QString& key : keys) {
        const QString name = key.section(u'=', 0, 0);
        if (name != u"path" && name != u"abstract")
            continue;
        const QByteArray value = QByteArray::fromPercentEncoding(key.section(u'=', 1).toLatin1());
        return UnixEntry{entry, QFile::decodeName(value), name == u"abstract"};
    }
    return std::nullopt;
}

// Whether something at the socket answers a D-Bus greeting (an authentication request without a mechanism, which a
// bus answers by listing the mechanisms it accepts) before the deadline.
bool answersGreeting(const UnixEntry& entry, const QDeadlineTimer& deadline) {
    QLocalSocket socket;
    if (entry.abstract)
        socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(entry.socketName);
    if (!socket.waitForConnected(int(deadline.remainingTime())))
        return false;
    socket.write(QByteArrayLiteral("\0AUTH\r\n"));
    if (!socket.waitForBytesWritten(int(deadline.remainingTime())))
        return false;
    while (!socket.canReadLine()) {
        if (deadline.hasExpired() || !socket.waitForReadyRead(int(deadline.remainingTime())))
            return false;
    }
    return true;
}

} // namespace

bool sessionHasSecretService(std::chrono::milliseconds bound) {
    const std::optional<QString> address = sessionBusAddress();
    if (!address)
        return false;
    const QDeadlineTimer deadline(bound);
    for (const QString& entry : address->split(u';', Qt::SkipEmptyParts)) {
        const std::optional<UnixEntry> socket = unixEntry(entry);
        if (socket && answersGreeting(*socket, deadline))
            return busHasSecretService(socket->address, deadline);
        if (deadline.hasExpired())
            break;
    }
    return false;
}
