// The stalled Secret Service: a dbus-daemon of the test's own, and the name's owner on a connection of this process.
#include "support/StalledSecretService.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QFile>
#include <QTimer>
#include <csignal>
#include <sys/prctl.h>

namespace {

const QString SecretServiceName = QStringLiteral("org.freedesktop.secrets");
// Every object of the Secret Service lives under this path: the service, its collections, items and sessions.
const QString SecretServicePath = QStringLiteral("/org/freedesktop/secrets");

} // namespace

// Takes every call to the Secret Service's objects and keeps it unanswered, or answers it late with an error.
class StalledSecretService::Owner : public QDBusVirtualObject {
public:
    Owner(std::optional<std::chrono::milliseconds> timesOutAfter, std::shared_ptr<std::atomic<int>> calls)
        : m_timesOutAfter(timesOutAfter)
        , m_calls(std::move(calls)) {}

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        ++*m_calls;
        if (m_timesOutAfter) {
            QTimer::singleShot(*m_timesOutAfter, this, [message, connection] {
                connection.send(message.createErrorReply(QDBusError::NoReply,
                                                         QStringLiteral("the stalled Secret Service did not answer")));
            });
        }
        return true; // taken: nothing answers it now
    }
    QString introspect(const QString&) const override { return {}; }

private:
    std::optional<std::chrono::milliseconds> m_timesOutAfter;
    std::shared_ptr<std::atomic<int>> m_calls;
};

StalledSecretService::StalledSecretService(std::optional<std::chrono::milliseconds> timesOutAfter)
    : m_connectionName(QStringLiteral("zabrell-stalled-secret-service-%1").arg(quintptr(this))) {
    const QString config = m_folder.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                                  "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                  "<busconfig><type>session</type><listen>unix:path=%1</listen>"
                                  "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                  "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                  "</busconfig>\n")
                       .arg(m_folder.filePath(QStringLiteral("bus")).toHtmlEscaped())
                       .toUtf8()) < 0)
        return;
    file.close();
    // A test that crashes takes its bus with it.
    m_daemon.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--nofork"), QStringLiteral("--print-address"),
                                                   QStringLiteral("--config-file=") + config});
    // The daemon prints its address once it listens.
    while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(10'000)) {
    }
    if (!m_daemon.canReadLine())
        return;
    const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    m_owner = std::make_unique<Owner>(timesOutAfter, m_calls);
    QDBusConnection bus = QDBusConnection::connectToBus(address, m_connectionName);
    if (bus.isConnected() && bus.registerVirtualObject(SecretServicePath, m_owner.get(), QDBusConnection::SubPath) &&
        bus.registerService(SecretServiceName))
        m_address = address;
}

StalledSecretService::~StalledSecretService() {
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_daemon.kill();
    m_daemon.waitForFinished();
}
