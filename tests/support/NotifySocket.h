// NotifySocket: a stand-in for systemd's notify socket, which takes the service's notices (ready, its status line, the
// watchdog's pings) with the sender's credentials.
#pragma once

#include <QFile>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <cstddef>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

// A stand-in for systemd's notify socket: a datagram socket at a path, or at a name in the abstract namespace, that
// takes the program's notices with the sender's credentials, as systemd takes them to know who sent each.
class NotifySocket {
public:
    struct Notice {
        qint64 pid = 0;
        QMap<QString, QString> fields; // "READY" → "1", "STATUS" → the line…
    };

    // `name` as $NOTIFY_SOCKET gives it: a path, or "@" and a name in the abstract namespace.
    explicit NotifySocket(const QString& name)
        : m_name(name) {
        m_socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        const int on = 1;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        QByteArray path = QFile::encodeName(name);
        if (path.startsWith('@'))
            path[0] = '\0';
        std::copy(path.cbegin(), path.cend(), address.sun_path);
        m_bound = m_socket >= 0 && ::setsockopt(m_socket, SOL_SOCKET, SO_PASSCRED, &on, sizeof on) == 0 &&
                  ::bind(m_socket, reinterpret_cast<const sockaddr*>(&address),
                         static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size())) == 0;
    }
    ~NotifySocket() {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    NotifySocket(const NotifySocket&) = delete;
    NotifySocket& operator=(const NotifySocket&) = delete;

    bool isBound() const { return m_bound; }
    const QString& name() const { return m_name; }

    // Every notice so far, in order.
    const QList<Notice>& notices() {
        char data[4096];
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(ucred))];
        for (;;) {
            iovec part{data, sizeof data};
            msghdr message{};
            message.msg_iov = &part;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t size = ::recvmsg(m_socket, &message, 0);
            if (size < 0)
                break;
            Notice notice;
            for (cmsghdr* header = CMSG_FIRSTHDR(&message); header; header = CMSG_NXTHDR(&message, header)) {
                if (header->cmsg_level == SOL_SOCKET && header->cmsg_type == SCM_CREDENTIALS)
                    notice.pid = reinterpret_cast<const ucred*>(CMSG_DATA(header))->pid;
            }
            for (const QString& line : QString::fromUtf8(data, size).split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                notice.fields.insert(line.section(QLatin1Char('='), 0, 0), line.section(QLatin1Char('='), 1));
            m_notices << notice;
        }
        return m_notices;
    }
    // The values of `field` in the notices so far, in order.
    QStringList values(const QString& field) {
        QStringList found;
        for (const Notice& notice : notices()) {
            if (notice.fields.contains(field))
                found << notice.fields.value(field);
        }
        return found;
    }
    bool received(const QString& field, const QString& value) { return values(field).contains(value); }
    // The last status line so far.
    QString status() { return values(QStringLiteral("STATUS")).value(values(QStringLiteral("STATUS")).size() - 1); }

private:
    QString m_name;
    int m_socket = -1;
    bool m_bound = false;
    QList<Notice> m_notices;
};
