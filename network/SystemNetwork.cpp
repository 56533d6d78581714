// Reading the machine's interfaces and its default route from the kernel.
#include "network/SystemNetwork.h"

#include <QScopeGuard>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <optional>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace {

// An address labelled "eth0:1" belongs to eth0.
std::string_view interfaceName(const char* label) {
    const std::string_view name(label);
    return name.substr(0, name.find(':'));
}

// Only the interfaces that have an IPv4 address matter; they come in the kernel's order of interfaces. Read every
// two seconds: the text of a name is made once per interface, not per address, and read as UTF-8 here and in the
// routing table alike, so that the two compare.
QList<NetworkInterface> readInterfaces() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        throw std::system_error(errno, std::generic_category(), "getifaddrs");
    const auto release = qScopeGuard([list] { freeifaddrs(list); });
    QList<NetworkInterface> interfaces;
    std::string_view lastName;
    for (const ifaddrs* entry = list; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET)
            continue;
        const std::string_view name = interfaceName(entry->ifa_name);
        if (interfaces.isEmpty() || name != lastName) {
            interfaces.append({QString::fromUtf8(name.data(), qsizetype(name.size())),
                               (entry->ifa_flags & IFF_UP) != 0,
                               (entry->ifa_flags & IFF_RUNNING) != 0,
                               (entry->ifa_flags & IFF_LOOPBACK) != 0,
                               {}});
            lastName = name;
        }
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

// One row of /proc/net/route: Iface Destination Gateway Flags RefCnt Use Metric Mask ..., the addresses and flags in
// hexadecimal, the counts and the metric in decimal.
struct Route {
    std::string_view interface;
    unsigned long destination = 0;
    unsigned long gateway = 0; // as the kernel holds it, in network byte order
    unsigned long flags = 0;
    unsigned long metric = 0;
    unsigned long mask = 0;
};

std::string_view nextLine(std::string_view& text) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view nextField(std::string_view& line) {
    const auto start = std::find_if_not(line.begin(), line.end(), isBlank);
    const auto end = std::find_if(start, line.end(), isBlank);
    const std::string_view field(start, end);
    line = std::string_view(end, line.end());
    return field;
}

// Read by hand rather than with sscanf: the table is read at every look of the address watcher.
bool parseNumber(std::string_view field, unsigned long& number, int base) {
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number, base);
    return error == std::errc() && end == field.data() + field.size();
}

std::optional<Route> parseRoute(std::string_view line) {
    Route route;
    unsigned long skipped = 0;
    route.interface = nextField(line);
    if (route.interface.empty() || !parseNumber(nextField(line), route.destination, 16) ||
        !parseNumber(nextField(line), route.gateway, 16) || !parseNumber(nextField(line), route.flags, 16) ||
        !parseNumber(nextField(line), skipped, 10) || !parseNumber(nextField(line), skipped, 10) ||
        !parseNumber(nextField(line), route.metric, 10) || !parseNumber(nextField(line), route.mask, 16))
        return std::nullopt;
    return route;
}

// The IPv4 default route with the lowest metric; none when the table has none.
std::optional<Route> defaultRoute(const QByteArray& routeTable) {
    std::optional<Route> found;
    std::string_view rest(routeTable.constData(), size_t(routeTable.size()));
    nextLine(rest); // the heading
    while (!rest.empty()) {
        const std::optional<Route> route = parseRoute(nextLine(rest));
        if (!route || route->destination != 0 || route->mask != 0 || (route->flags & RTF_REJECT) != 0)
            continue;
        if (!found || route->metric < found->metric)
            found = route;
    }
    return found;
}

} // namespace

NetworkState readSystemNetworkState() {
    return {readInterfaces(), defaultRouteInterface(readRouteTable())};
}

QString defaultRouteInterface(const QByteArray& routeTable) {
    const std::optional<Route> route = defaultRoute(routeTable);
    return route ? QString::fromUtf8(route->interface.data(), qsizetype(route->interface.size())) : QString();
}

QHostAddress defaultRouteGateway(const QByteArray& routeTable) {
    const std::optional<Route> route = defaultRoute(routeTable);
    if (!route || (route->flags & RTF_GATEWAY) == 0)
        return {};
    return QHostAddress(qFromBigEndian(quint32(route->gateway)));
}

QHostAddress readDefaultGateway() {
    return defaultRouteGateway(readRouteTable());
}
