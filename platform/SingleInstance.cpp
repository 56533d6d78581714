// The single-instance lock and the local socket through which a later start hands over to the running program.
#include "platform/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QStandardPaths>
#include <QThread>

// Quiet unless asked for (QT_LOGGING_RULES="zabrell.instance.info=true").
Q_LOGGING_CATEGORY(lcInstance, "zabrell.instance", QtWarningMsg)

namespace {

const QByteArray ComeForward = "come forward\n";
const QByteArray Done = "done\n";

// The user's own runtime folder ($XDG_RUNTIME_DIR), readable by the user alone.
QString runtimeFolder() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    QDir().mkpath(folder);
    return folder;
}

} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent)
    , m_socketPath(runtimeFolder() + QLatin1Char('/') + name + QStringLiteral(".socket"))
    , m_lock(runtimeFolder() + QLatin1Char('/') + name + QStringLiteral(".lock")) {
    // The lock is stale only when the program that took it is gone, however long ago it was taken.
    m_lock.setStaleLockTime(std::chrono::milliseconds::zero());
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection())
            answer(socket);
    });
}

bool SingleInstance::claim(std::chrono::milliseconds patience) {
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (m_lock.tryLock(0))
            return listen();
        if (askRunningToComeForward(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 0))))
            return false;
        // The holder may be starting at this very moment, or may have just been killed: try both ways again.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

bool SingleInstance::askRunningToComeForward(std::chrono::milliseconds timeout) const {
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    const int waitMs = static_cast<int>(std::max<qint64>(timeout.count(), 1));
    if (!socket.waitForConnected(waitMs))
        return false;
    socket.write(ComeForward);
    if (!socket.waitForBytesWritten(waitMs))
        return false;
    // The running program has heard it once it answers; one that never answers has heard it all the same.
    while (socket.bytesAvailable() < Done.size() && socket.waitForReadyRead(waitMs)) {
    }
    return true;
}

bool SingleInstance::listen() {
    // Holding the lock, this start owns the name: a socket file left there belongs to a program that is gone.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server.listen(m_socketPath))
        qCWarning(lcInstance) << "cannot listen for later starts:" << m_server.errorString();
    return true;
}

void SingleInstance::answer(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine())
            return;
        if (socket->readLine() != ComeForward)
            return socket->abort();
        qCInfo(lcInstance) << "a later start asked this one to come forward";
        Q_EMIT activationRequested();
        socket->write(Done);
        socket->disconnectFromServer();
    });
}
