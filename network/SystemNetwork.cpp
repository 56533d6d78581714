// Reading the machine's interfaces and its default route from the kernel.
#include "network/SystemNetwork.h"

#include <QScopeGuard>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <ifaddrs.h>
#include <limits>
#include <net/if.h>
#include <net/route.h>
#include <system_error>
#include <unistd.h>

namespace {

// An address labelled "eth0:1" belongs to eth0.
QString interfaceName(const char* label) {
    const QString name = QString::fromLocal8Bit(label);
    return name.left(name.indexOf(QLatin1Char(':')));
}

// Only the interfaces that have an IPv4 address matter; they come in the kernel's order of interfaces.
QList<NetworkInterface> readInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        throw std::system_error(errno, std::generic_category(), "getifaddrs");
    const auto release = qScopeGuard([list] { freeifaddrs(list); });
    QList<NetworkInterface> interfaces;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const QString name = interfaceName(entry->ifa_name);
        if (interfaces.isEmpty() || interfaces.last().name != name)
            interfaces.append({name,
                               (entry->ifa_flags & IFF_UP) != 0,
                               (entry->ifa_flags & IFF_RUNNING) != 0,
                               (entry->ifa_flags & IFF_LOOPBACK) != 0,
                               {}});
        interfaces.last().addresses.append(QHostAddress(entry->ifa_addr));
    }
    return interfaces;
}

// Without the routing table the address is chosen as if there were no default route.
QByteArray readRouteTable() {
    const int table = open("/proc/net/route", O_RDONLY | O_CLOEXEC);
    if (table < 0)
        return {};
    QByteArray text;
    char buffer[4096];
    for (;;) {
        const ssize_t read = ::read(table, buffer, sizeof buffer);
        if (read > 0)
            text.append(buffer, read);
        else if (read == 0 || errno != EINTR)
            break;
    }
    close(table);
    return text;
}

} // namespace

NetworkState readSystemNetworkState() {
    return {readInterfaces(), defaultRouteInterface(readRouteTable())};
}

QString defaultRouteInterface(const QByteArray& routeTable) {
    QString found;
    long lowestMetric = std::numeric_limits<long>::max();
    const QList<QByteArray> lines = routeTable.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // after the heading
        // Iface Destination Gateway Flags RefCnt Use Metric Mask ..., in hexadecimal but for the counts and metric.
        char name[IF_NAMESIZE + 1] = {};
        unsigned destination = 0, flags = 0, mask = 0;
        long metric = 0;
        if (std::sscanf(lines[i].constData(), "%16s %x %*x %x %*d %*d %ld %x", name, &destination, &flags, &metric,
                        &mask) != 5 ||
            destination != 0 || mask != 0 || (flags & RTF_REJECT) != 0)
            continue;
        if (metric < lowestMetric) {
            lowestMetric = metric;
            found = QString::fromLocal8Bit(name);
        }
    }
    return found;
}
