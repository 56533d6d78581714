// The kernel's routing notices on a netlink socket, read as they come on the user-interface thread.
#include "network/NetworkChangeNotices.h"

#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Links (up, down, carrier), IPv4 addresses and IPv4 routes: what the choice of the machine's address depends on.
constexpr unsigned Groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;

// A non-blocking socket subscribed to the groups, or -1 with errno set.
int openSubscribedSocket() {
    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return -1;
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = Groups;
    if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

} // namespace

NetworkChangeNotices::NetworkChangeNotices(QObject* parent)
    : QObject(parent)
    , m_socket(openSubscribedSocket()) {
    if (m_socket < 0) {
        qWarning("Network changes are noticed only on the timer: %s", std::strerror(errno));
        return;
    }
    m_notifier = std::make_unique<QSocketNotifier>(m_socket, QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &NetworkChangeNotices::readAll);
}

NetworkChangeNotices::~NetworkChangeNotices() {
    m_notifier.reset();
    if (m_socket >= 0)
        close(m_socket);
}

void NetworkChangeNotices::setEnabled(bool enabled) {
    if (m_notifier)
        m_notifier->setEnabled(enabled);
}

// What the notices say does not matter: any of them means "look again". Reading them all now makes a burst one
// arrival. A socket that overflowed (ENOBUFS) lost notices, which is one more reason to look.
void NetworkChangeNotices::readAll() {
    char buffer[8192];
    while (recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT) >= 0 || errno == EINTR || errno == ENOBUFS)
        ; // until the socket is empty
    Q_EMIT arrived();
}
