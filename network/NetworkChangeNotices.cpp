// The kernel's routing notices on a netlink socket, read as they come on the user-interface thread, and sorted: those
// that cannot change the machine's address ask for no look.
#include "network/NetworkChangeNotices.h"

#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Links (up, down, carrier), IPv4 addresses and IPv4 routes: what the choice of the machine's IPv4 address depends on.
// The IPv6 groups are joined later, when the address may be an IPv6 one.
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

// A temporary IPv6 address (a new one comes every day) never stands for the machine, and of the IPv6 routes only a
// default one matters: the local route that comes and goes with each address says nothing new. IPv6 counts only while
// listened to: notices queued before the groups were left may still come.
bool counts(const nlmsghdr& message, bool ipv6) {
    switch (message.nlmsg_type) {
    case RTM_NEWADDR:
    case RTM_DELADDR: {
        if (message.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg)))
            return true;
        const auto* address = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
        // IFA_F_TEMPORARY is in the low byte, which ifa_flags holds; the IFA_FLAGS attribute adds only higher ones.
        return address->ifa_family != AF_INET6 || (ipv6 && (address->ifa_flags & IFA_F_TEMPORARY) == 0);
    }
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
        if (message.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg)))
            return true;
        const auto* route = static_cast<const rtmsg*>(NLMSG_DATA(&message));
        return route->rtm_family != AF_INET6 || (ipv6 && route->rtm_dst_len == 0);
    }
    default:
        return true;
    }
}

// Whether one of the notices in a datagram counts. Walked as NLMSG_OK and NLMSG_NEXT walk it, without their mix of
// signed and unsigned lengths.
bool anyCounts(const char* datagram, size_t size, bool ipv6) {
    for (size_t offset = 0; offset + sizeof(nlmsghdr) <= size;) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(datagram + offset);
        if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size - offset)
            break;
        if (counts(*message, ipv6))
            return true;
        offset += NLMSG_ALIGN(message->nlmsg_len);
    }
    return false;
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

void NetworkChangeNotices::setIpv6(bool listen) {
    if (listen == m_ipv6 || m_socket < 0)
        return;
    m_ipv6 = listen; // also when the kernel refuses: the timer still looks, and the log says it once
    const int option = listen ? NETLINK_ADD_MEMBERSHIP : NETLINK_DROP_MEMBERSHIP;
    for (const int group : {RTNLGRP_IPV6_IFADDR, RTNLGRP_IPV6_ROUTE}) {
        if (setsockopt(m_socket, SOL_NETLINK, option, &group, sizeof group) != 0) {
            qWarning("IPv6 changes are noticed only on the timer: %s", std::strerror(errno));
            return;
        }
    }
}

// Any notice that counts means "look again", whatever else it says. Reading them all now makes a burst one arrival. A
// socket that overflowed (ENOBUFS) lost notices, which is one more reason to look.
void NetworkChangeNotices::readAll() {
    alignas(nlmsghdr) char buffer[8192];
    bool counted = false;
    for (;;) {
        const ssize_t size = recv(m_socket, buffer, sizeof buffer, MSG_DONTWAIT);
        if (size >= 0)
            counted = counted || anyCounts(buffer, size_t(size), m_ipv6);
        else if (errno == ENOBUFS)
            counted = true;
        else if (errno != EINTR)
            break; // the socket is empty
    }
    if (counted)
        Q_EMIT arrived();
}
