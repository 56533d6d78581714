// SystemdNotifier: what the program without a desktop tells the service manager that started it (a unit of
// Type=notify): that it is ready, its status line for `systemctl status`, that it is stopping, and, while the unit asks
// for a watchdog, that its event loop still turns. Each notice is one datagram to the socket that $NOTIFY_SOCKET names,
// as systemd's notify protocol has it; started by anything else, the program sends nothing.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>

class SystemdNotifier : public QObject {
    Q_OBJECT
public:
    // Reads $NOTIFY_SOCKET, $WATCHDOG_USEC and $WATCHDOG_PID. The watchdog's pings start at once, from the thread's
    // event loop, twice in each interval that systemd allows, so that one late turn of the loop is not yet a hang.
    explicit SystemdNotifier(QObject* parent = nullptr);
    ~SystemdNotifier() override;
    SystemdNotifier(const SystemdNotifier&) = delete;
    SystemdNotifier& operator=(const SystemdNotifier&) = delete;

    // Whether a service manager listens: $NOTIFY_SOCKET names a socket this program can address.
    bool isListened() const { return m_socket >= 0; }
    // The watchdog's interval that the unit asks for (WatchdogSec=), or zero without one.
    std::chrono::microseconds watchdogInterval() const { return m_watchdogInterval; }

    // The start is over: systemd counts the service as running, and starts its watchdog.
    void ready(const QString& status);
    // The status line, sent only when it changed; a line break would end it, so each becomes a blank.
    void setStatus(const QString& status);
    // The end has begun.
    void stopping(const QString& status);

private:
    void send(const QByteArray& notice);
    QByteArray statusNotice(const QString& status);

    int m_socket = -1;
    QByteArray m_address; // a sockaddr_un, as long as it must be
    std::chrono::microseconds m_watchdogInterval{0};
    QTimer m_watchdog;
    QString m_status;
    bool m_statusSent = false;
};
