// The single-instance lock and the local socket through which a later start hands over to the running program.
#include "session/SingleInstance.h"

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
        if (askRunningToComeForward(std::chrono::milliseconds(deadline.remainingTime())))
            return false;
        // The holder may be starting at this very moment, or may have just been killed: try both ways again.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

bool SingleInstance::askRunningToComeForward(std::chrono::milliseconds timeout) const {
    const QDeadlineTimer deadline(timeout);
    const auto remainingMs = [&] { return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)); };
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(remainingMs()))
        return false;
    socket.write(ComeForward);
    if (!socket.waitForBytesWritten(remainingMs()))
        return false;
    // The running program has heard it once it answers; one that does not answer in time has heard it all the same.
    while (socket.bytesAvailable() < Done.size() && !deadline.hasExpired() && socket.waitForReadyRead(remainingMs())) {
    }
    return true;
}

bool SingleInstance::listen() {
    // Holding the lock, this start owns the name: a socket file left there belongs to a program that is gone.
    QLocalServer::removeServer(m_socketPath);
    m_server.setSocketOptions(QLocalServer::UserAccessOption);
    if (m_server.listen(m_socketPath))
        qCInfo(lcInstance) << "running; a later start hands over to this one";
    else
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
