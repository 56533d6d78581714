// The single-instance lock and the local socket through which a later start hands over to the running program.
#include "session/SingleInstance.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QStandardPaths>
#include <QThread>
#include <pwd.h>
#include <unistd.h>

// Quiet unless asked for (QT_LOGGING_RULES="zabrell.instance.info=true").
Q_LOGGING_CATEGORY(lcInstance, "zabrell.instance", QtWarningMsg)

namespace {

const QByteArray ComeForward = "come forward\n";
const QByteArray Done = "done\n";
// The running program's answer while it closes: it will not come forward, and ends soon.
const QByteArray Closing = "closing\n";
// How long a start waits for a program that closes to end: the close's bound on the service, and the keyring's on
// storing the password.
constexpr std::chrono::seconds ClosingPatience{90};

// Why `folder` cannot hold the lock and the socket, or empty when it can. It must be a folder of this user's that
// nobody else may write to: another user could otherwise hold the lock, or listen in the running program's place and
// tell every start to end. Qt gives no folder at all when $XDG_RUNTIME_DIR is unset and its stand-in in the
// temporary folder belongs to someone else.
QString problemWith(const QString& folder) {
    if (folder.isEmpty())
        return QStringLiteral("there is no runtime folder of this user's own");
    const QFileInfo info(folder);
    if (!info.isDir())
        return QStringLiteral("the runtime folder %1 is not a folder").arg(folder);
    if (info.ownerId() != ::geteuid())
        return QStringLiteral("the runtime folder %1 belongs to another user").arg(folder);
    if (info.permissions() & (QFile::WriteGroup | QFile::WriteOther))
        return QStringLiteral("other users may write to the runtime folder %1").arg(folder);
    return {};
}

// The user's runtime folder. Where XDG_RUNTIME_DIR is not set (cron, su, sudo), the folder the user's session has
// while the user is logged in or lingering, so that a command run from there finds the program the session runs; else
// a folder of the user's own in the temporary folder, as Qt's stand-in is, without Qt's warning on every start.
QString runtimeFolder() {
    if (!qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString session = QStringLiteral("/run/user/%1").arg(::geteuid());
    if (QFileInfo(session).isDir())
        return session;
    const passwd* user = ::getpwuid(::geteuid());
    if (!user)
        return {};
    const QString standIn = QDir::temp().filePath(QStringLiteral("runtime-") + QString::fromLocal8Bit(user->pw_name));
    // Made for the user alone; one that is there already is checked as any folder is.
    if (QDir().mkdir(standIn))
        QFile::setPermissions(standIn, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return standIn;
}

} // namespace

SingleInstance::SingleInstance(const QString& name, QObject* parent)
    : QObject(parent)
    , m_folder(runtimeFolder())
    , m_folderProblem(problemWith(m_folder))
    , m_socketPath(m_folder + QLatin1Char('/') + name + QStringLiteral(".socket"))
    , m_lockPath(m_folder + QLatin1Char('/') + name + QStringLiteral(".lock"))
    , m_lock(m_lockPath) {
    // The lock is stale only when the program that took it is gone, however long ago it was taken.
    m_lock.setStaleLockTime(std::chrono::milliseconds::zero());
    connect(&m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = m_server.nextPendingConnection())
            answer(socket);
    });
}

bool SingleInstance::claim(std::chrono::milliseconds patience) {
    if (!m_folderProblem.isEmpty())
        return runUnguarded(m_folderProblem);
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (m_lock.tryLock(0))
            return listen();
        // Only a lock that another program holds means that another copy runs.
        if (m_lock.error() != QLockFile::LockFailedError) {
            const bool refused = m_lock.error() == QLockFile::PermissionError;
            return runUnguarded(
                QStringLiteral("cannot create %1 (%2)")
                    .arg(m_lockPath, refused ? QStringLiteral("permission denied") : QStringLiteral("unknown error")));
        }
        switch (askRunningToComeForward(std::chrono::milliseconds(deadline.remainingTime()))) {
        case Handover::CameForward:
            return false;
        case Handover::Closing:
            return claimAfterClose();
        case Handover::Unanswered:
            break;
        }
        // The holder may be starting at this very moment, or may have just been killed: try both ways again.
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
}

SingleInstance::Handover SingleInstance::askRunningToComeForward(std::chrono::milliseconds timeout) const {
    const QDeadlineTimer deadline(timeout);
    const auto remainingMs = [&] { return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)); };
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(remainingMs()))
        return Handover::Unanswered;
    socket.write(ComeForward);
    if (!socket.waitForBytesWritten(remainingMs()))
        return Handover::Unanswered;
    // The running program has heard it once it answers; one that does not answer in time has heard it all the same.
    while (!socket.canReadLine() && !deadline.hasExpired() && socket.waitForReadyRead(remainingMs())) {
    }
    return socket.canReadLine() && socket.readLine() == Closing ? Handover::Closing : Handover::CameForward;
}

// The running program is closing: this start waits for it to end, and runs in its place. Should it not end in time,
// it runs on, and this start ends.
bool SingleInstance::claimAfterClose() {
    qCInfo(lcInstance) << "the running program is closing; waiting for it to end";
    const QDeadlineTimer deadline(ClosingPatience);
    while (!deadline.hasExpired()) {
        if (m_lock.tryLock(0))
            return listen();
        QThread::msleep(100);
    }
    return false;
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

// Better a second copy than none: the user is told why a later start will not find this one.
bool SingleInstance::runUnguarded(const QString& reason) {
    qCWarning(lcInstance).noquote() << "running without the one-instance guard (a later start will not find this one):"
                                    << reason;
    return true;
}

SingleInstance::Reply SingleInstance::ask(const QByteArray& command, std::chrono::milliseconds timeout) const {
    if (!m_folderProblem.isEmpty())
        return {};
    return askAt(m_socketPath, command, timeout);
}

SingleInstance::Reply SingleInstance::askIn(const QString& folder, const QString& name, const QByteArray& command,
                                            std::chrono::milliseconds timeout) {
    return askAt(folder + QLatin1Char('/') + name + QStringLiteral(".socket"), command, timeout);
}

SingleInstance::Reply SingleInstance::askAt(const QString& socketPath, const QByteArray& command,
                                            std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout);
    const auto remainingMs = [&] { return static_cast<int>(std::max<qint64>(deadline.remainingTime(), 1)); };
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(remainingMs()))
        return {};
    socket.write(command + '\n');
    while (!socket.canReadLine() && !deadline.hasExpired() && socket.state() == QLocalSocket::ConnectedState)
        socket.waitForReadyRead(remainingMs());
    return {true, socket.canReadLine() ? socket.readLine().chopped(1) : QByteArray()};
}

void SingleInstance::answer(QLocalSocket* socket) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
        if (!socket->canReadLine())
            return;
        disconnect(socket, &QLocalSocket::readyRead, this, nullptr); // one line a connection
        const QByteArray line = socket->readLine();
        if (line == ComeForward) {
            qCInfo(lcInstance) << "a later start asked this one to come forward";
            if (m_closing) {
                socket->write(Closing);
            } else {
                Q_EMIT activationRequested();
                socket->write(Done);
            }
            socket->disconnectFromServer();
            return;
        }
        if (!m_commandHandler || !line.endsWith('\n'))
            return socket->abort();
        // The asking start may have given up by the time the answer comes.
        m_commandHandler(line.chopped(1), [socket = QPointer<QLocalSocket>(socket)](const QByteArray& answer) {
            if (!socket)
                return;
            socket->write(answer + '\n');
            // Now, not from the event loop: the program may end before it runs again (a service that cannot start).
            socket->flush();
            socket->disconnectFromServer();
        });
    });
}
