// The notices to systemd: datagrams on a Unix socket, written here rather than through libsystemd, which the program
// would link for these few lines alone.
#include "session/SystemdNotifier.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The socket's address as $NOTIFY_SOCKET names it: a path, or a name in the abstract namespace written with a leading
// "@"; empty when it names neither or does not fit.
QByteArray notifyAddress(const QByteArray& name) {
    if (name.size() < 2 || (name.front() != '/' && name.front() != '@'))
        return {};
    QByteArray path = name;
    if (path.front() == '@')
        path.front() = '\0';
    else
        path.append('\0');
    sockaddr_un address{};
    if (static_cast<std::size_t>(path.size()) > sizeof address.sun_path)
        return {};
    address.sun_family = AF_UNIX;
    std::copy(path.cbegin(), path.cend(), address.sun_path);
    // An abstract name is exactly as long as it is: no terminating byte counts.
    return QByteArray(reinterpret_cast<const char*>(&address), offsetof(sockaddr_un, sun_path) + path.size());
}

// WatchdogSec= as systemd hands it over, when it is meant for this process.
std::chrono::microseconds watchdogInterval() {
    bool isNumber = false;
    const qulonglong interval = qEnvironmentVariable("WATCHDOG_USEC").toULongLong(&isNumber);
    if (!isNumber || interval == 0)
        return std::chrono::microseconds(0);
    if (qEnvironmentVariableIsSet("WATCHDOG_PID") &&
        qEnvironmentVariable("WATCHDOG_PID") != QString::number(::getpid()))
        return std::chrono::microseconds(0);
    return std::chrono::microseconds(interval);
}

} // namespace

SystemdNotifier::SystemdNotifier(QObject* parent)
    : QObject(parent)
    , m_address(notifyAddress(qgetenv("NOTIFY_SOCKET"))) {
    if (m_address.isEmpty())
        return;
    m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_socket < 0)
        return;
    m_watchdogInterval = ::watchdogInterval();
    if (m_watchdogInterval.count() == 0)
        return;
    const auto half = std::chrono::duration_cast<std::chrono::milliseconds>(m_watchdogInterval / 2);
    m_watchdog.setInterval(std::max(half, std::chrono::milliseconds(1)));
    connect(&m_watchdog, &QTimer::timeout, this, [this] { send(QByteArrayLiteral("WATCHDOG=1")); });
    m_watchdog.start();
}

SystemdNotifier::~SystemdNotifier() {
    if (m_socket >= 0)
        ::close(m_socket);
}

void SystemdNotifier::ready(const QString& status) {
    send(QByteArrayLiteral("READY=1\n") + statusNotice(status));
}

void SystemdNotifier::setStatus(const QString& status) {
    if (m_statusSent && status == m_status)
        return;
    send(statusNotice(status));
}

void SystemdNotifier::stopping(const QString& status) {
    send(QByteArrayLiteral("STOPPING=1\n") + statusNotice(status));
}

QByteArray SystemdNotifier::statusNotice(const QString& status) {
    m_status = status;
    m_statusSent = true;
    QString line = status;
    line.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
    return QByteArrayLiteral("STATUS=") + line.toUtf8();
}

// A notice that cannot be sent is lost: the service runs the same without its manager's attention.
void SystemdNotifier::send(const QByteArray& notice) {
    if (m_socket < 0)
        return;
    const auto* address = reinterpret_cast<const sockaddr*>(m_address.constData());
    while (::sendto(m_socket, notice.constData(), static_cast<std::size_t>(notice.size()), MSG_NOSIGNAL, address,
                    static_cast<socklen_t>(m_address.size())) < 0 &&
           errno == EINTR) {
    }
}
