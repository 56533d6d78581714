// Reading the machine's interfaces, addresses and default routes from the kernel.
#include "network/SystemNetwork.h"

#include <QScopeGuard>
#include <QtEndian>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <ifaddrs.h>
#include <iterator>
#include <net/if.h>
#include <net/route.h>
#include <optional>
#include <string_view>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

namespace {

// An address labelled "eth0:1" belongs to eth0.
std::string_view interfaceName(const char* label) {
    const std::string_view name(label);
    return name.substr(0, name.find(':'));
}

QString fromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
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
            interfaces.append({fromUtf8(name),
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

// Without a routing table the address is chosen as if there were no default route; without the IPv6 addresses (IPv6
// turned off), as if there were none.
QByteArray readTable(const char* path) {
    const int table = open(path, O_RDONLY | O_CLOEXEC);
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

// A row of /proc/net/route that is a default route leading somewhere.
std::optional<Route> parseDefaultRoute(std::string_view line) {
    std::optional<Route> route = parseRoute(line);
    if (!route || route->destination != 0 || route->mask != 0 || (route->flags & RTF_REJECT) != 0)
        return std::nullopt;
    return route;
}

// One IPv6 default route of /proc/net/ipv6_route: what the address watcher needs of it.
struct Ipv6Route {
    std::string_view interface;
    unsigned long metric = 0;
};

// An address as the kernel's IPv6 tables show it: 32 hexadecimal digits, no colons.
bool parseIpv6(std::string_view field, Q_IPV6ADDR& address) {
    if (field.size() != sizeof address.c * 2)
        return false;
    for (size_t i = 0; i < sizeof address.c; ++i) {
        unsigned long byte = 0;
        if (!parseNumber(field.substr(i * 2, 2), byte, 16))
            return false;
        address.c[i] = quint8(byte);
    }
    return true;
}

// A row of /proc/net/ipv6_route that is a default route leading somewhere: destination, its prefix length, source, its
// prefix length, next hop, metric, reference count, use, flags, interface; all but the interface in hexadecimal.
std::optional<Ipv6Route> parseIpv6DefaultRoute(std::string_view line) {
    Q_IPV6ADDR destination, skippedAddress;
    unsigned long prefixLength = 0, flags = 0, skipped = 0;
    if (!parseIpv6(nextField(line), destination) || !parseNumber(nextField(line), prefixLength, 16) ||
        prefixLength != 0 ||
        std::any_of(std::begin(destination.c), std::end(destination.c), [](quint8 b) { return b; }))
        return std::nullopt; // the other routes need no more reading
    Ipv6Route route;
    if (!parseIpv6(nextField(line), skippedAddress) || !parseNumber(nextField(line), skipped, 16) ||
        !parseIpv6(nextField(line), skippedAddress) || !parseNumber(nextField(line), route.metric, 16) ||
        !parseNumber(nextField(line), skipped, 16) || !parseNumber(nextField(line), skipped, 16) ||
        !parseNumber(nextField(line), flags, 16) || (flags & RTF_REJECT) != 0)
        return std::nullopt;
    route.interface = nextField(line);
    if (route.interface.empty())
        return std::nullopt;
    return route;
}

// The default route with the lowest metric in a table of one row a line after `headingLines`; none when it has none.
template <typename Row>
std::optional<Row> lowestMetricRoute(const QByteArray& table, int headingLines,
                                     std::optional<Row> (*parseDefault)(std::string_view)) {
    std::optional<Row> found;
    std::string_view rest(table.constData(), size_t(table.size()));
    for (int line = 0; line < headingLines; ++line)
        nextLine(rest);
    while (!rest.empty()) {
        const std::optional<Row> route = parseDefault(nextLine(rest));
        if (route && (!found || route->metric < found->metric))
            found = route;
    }
    return found;
}

std::optional<Route> defaultRoute(const QByteArray& routeTable) {
    return lowestMetricRoute(routeTable, 1, parseDefaultRoute);
}

// Whether the interface is up, running and not a loopback one; asked of the kernel for this one interface, which costs
// less than listing them all again. An interface gone since the route was read is not connected.
bool isConnected(const QString& interface) {
    const QByteArray name = interface.toUtf8();
    ifreq request{};
    if (size_t(name.size()) >= sizeof request.ifr_name)
        return false;
    std::memcpy(request.ifr_name, name.constData(), size_t(name.size()));
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        throw std::system_error(errno, std::generic_category(), "socket");
    const int asked = ioctl(probe, SIOCGIFFLAGS, &request);
    close(probe);
    const int flags = request.ifr_flags;
    return asked == 0 && (flags & IFF_UP) != 0 && (flags & IFF_RUNNING) != 0 && (flags & IFF_LOOPBACK) == 0;
}

// One row of /proc/net/if_inet6: address, interface index, prefix length, scope, flags, interface; all but the
// interface in hexadecimal.
std::optional<Ipv6Address> parseIpv6Address(std::string_view line) {
    Q_IPV6ADDR address;
    unsigned long flags = 0, skipped = 0;
    if (!parseIpv6(nextField(line), address) || !parseNumber(nextField(line), skipped, 16) ||
        !parseNumber(nextField(line), skipped, 16) || !parseNumber(nextField(line), skipped, 16) ||
        !parseNumber(nextField(line), flags, 16))
        return std::nullopt;
    const std::string_view interface = nextField(line);
    if (interface.empty())
        return std::nullopt;
    return Ipv6Address{QHostAddress(address), fromUtf8(interface), unsigned(flags)};
}

} // namespace

NetworkState readSystemNetworkState() {
    return {readInterfaces(), defaultRouteInterface(readTable("/proc/net/route"))};
}

QString defaultRouteInterface(const QByteArray& routeTable) {
    const std::optional<Route> route = defaultRoute(routeTable);
    return route ? fromUtf8(route->interface) : QString();
}

QHostAddress defaultRouteGateway(const QByteArray& routeTable) {
    const std::optional<Route> route = defaultRoute(routeTable);
    if (!route || (route->flags & RTF_GATEWAY) == 0)
        return {};
    return QHostAddress(qFromBigEndian(quint32(route->gateway)));
}

QHostAddress readDefaultGateway() {
    return defaultRouteGateway(readTable("/proc/net/route"));
}

QNetworkInterface interfaceHolding(const QHostAddress& address) {
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& interface : interfaces) {
        const QList<QNetworkAddressEntry> entries = interface.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            if (entry.ip().isEqual(address))
                return interface;
        }
    }
    return {};
}

Ipv6Network readSystemIpv6Network() {
    Ipv6Network network;
    network.defaultRouteInterface = ipv6DefaultRouteInterface(readTable("/proc/net/ipv6_route"));
    if (network.defaultRouteInterface.isEmpty())
        return network;
    network.connected = isConnected(network.defaultRouteInterface);
    network.addresses = ipv6Addresses(readTable("/proc/net/if_inet6"));
    return network;
}

QString ipv6DefaultRouteInterface(const QByteArray& routeTable) {
    const std::optional<Ipv6Route> route = lowestMetricRoute(routeTable, 0, parseIpv6DefaultRoute);
    return route ? fromUtf8(route->interface) : QString();
}

QList<Ipv6Address> ipv6Addresses(const QByteArray& addressTable) {
    QList<Ipv6Address> addresses;
    std::string_view rest(addressTable.constData(), size_t(addressTable.size()));
    while (!rest.empty()) {
        if (std::optional<Ipv6Address> address = parseIpv6Address(nextLine(rest)))
            addresses.append(std::move(*address));
    }
    return addresses;
}
