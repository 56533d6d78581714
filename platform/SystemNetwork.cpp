// Reading the machine's interfaces and its default route from the kernel.
#include "platform/SystemNetwork.h"

#include <QFile>
#include <QScopeGuard>
#include <algorithm>
#include <cerrno>
#include <ifaddrs.h>
#include <iterator>
#include <limits>
#include <net/if.h>
#include <net/route.h>
#include <system_error>

namespace {

// An address labelled "eth0:1" belongs to eth0.
QString interfaceName(const char* label) {
    const QString name = QString::fromLocal8Bit(label);
    return name.left(name.indexOf(QLatin1Char(':')));
}

QList<NetworkInterface> readInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        throw std::system_error(errno, std::generic_category(), "getifaddrs");
    const auto release = qScopeGuard([list] { freeifaddrs(list); });
    QList<NetworkInterface> interfaces;
    // Each interface comes first with its link, then once for each address.
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        const QString name = interfaceName(entry->ifa_name);
        auto interface = std::find_if(interfaces.begin(), interfaces.end(),
                                      [&name](const NetworkInterface& known) { return known.name == name; });
        if (interface == interfaces.end()) {
            interfaces.append({name,
                               (entry->ifa_flags & IFF_UP) != 0,
                               (entry->ifa_flags & IFF_RUNNING) != 0,
                               (entry->ifa_flags & IFF_LOOPBACK) != 0,
                               {}});
            interface = std::prev(interfaces.end());
        }
        if (entry->ifa_addr && entry->ifa_addr->sa_family == AF_INET)
            interface->addresses.append(QHostAddress(entry->ifa_addr));
    }
    return interfaces;
}

bool isZero(const QByteArray& hexadecimal) {
    bool ok = false;
    return hexadecimal.toUInt(&ok, 16) == 0 && ok;
}

// Without the routing table the address is chosen as if there were no default route.
QByteArray readRouteTable() {
    QFile table(QStringLiteral("/proc/net/route"));
    return table.open(QIODevice::ReadOnly) ? table.readAll() : QByteArray();
}

} // namespace

NetworkState readSystemNetworkState() {
    return {readInterfaces(), defaultRouteInterface(readRouteTable())};
}

QString defaultRouteInterface(const QByteArray& routeTable) {
    // Columns: Iface Destination Gateway Flags RefCnt Use Metric Mask ..., numbers in hexadecimal but the metric.
    enum Column { Iface = 0, Destination = 1, Flags = 3, Metric = 6, Mask = 7, Columns = 8 };
    QString found;
    qlonglong lowestMetric = std::numeric_limits<qlonglong>::max();
    const QList<QByteArray> lines = routeTable.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // after the heading
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        if (fields.size() < Columns || !isZero(fields[Destination]) || !isZero(fields[Mask]) ||
            (fields[Flags].toUInt(nullptr, 16) & RTF_REJECT) != 0)
            continue;
        const qlonglong metric = fields[Metric].toLongLong();
        if (metric < lowestMetric) {
            lowestMetric = metric;
            found = QString::fromLocal8Bit(fields[Iface]);
        }
    }
    return found;
}
