// Reading URL texts and redirection locations into a scheme, a host, a port and a path.
#include "http/HttpTarget.h"

#include <QHostAddress>
#include <algorithm>

namespace {

constexpr QByteArrayView HttpPrefix = "http://";
constexpr QByteArrayView HttpsPrefix = "https://";

// A port written after a host name: digits only, 1 to 65535.
std::optional<quint16> parsePort(QByteArrayView digits) {
    if (digits.isEmpty() || digits.size() > 5)
        return std::nullopt;
    int port = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9')
            return std::nullopt;
        port = port * 10 + (c - '0');
    }
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

// Where the host (and port) after a scheme ends: at the first "/", "?" or "#", whichever comes first.
qsizetype authorityEnd(QByteArrayView text) {
    const auto end = std::find_if(text.begin(), text.end(), [](char c) { return c == '/' || c == '?' || c == '#'; });
    return end - text.begin();
}

// What follows the host as the request sends it: a query straight after the host gets the path "/" before it, and a
// "#fragment" is the client's own and is never sent.
QByteArray requestPath(QByteArrayView rest) {
    const qsizetype hash = rest.indexOf('#');
    const QByteArrayView sent = hash < 0 ? rest : rest.first(hash);
    return sent.startsWith('/') ? sent.toByteArray() : '/' + sent.toByteArray();
}

// A host name holds no colon; an IPv6 address always does.
bool isIpv6Address(const QString& host) {
    return QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol;
}

// Where the host of "host[:port]" or "[address][:port]" ends: an IPv6 address is written in brackets, since its colons
// would read as the port's. -1 when a bracket is left open.
qsizetype hostEnd(QByteArrayView authority) {
    if (authority.startsWith('[')) {
        const qsizetype closing = authority.indexOf(']');
        return closing < 0 ? -1 : closing + 1;
    }
    const qsizetype colon = authority.indexOf(':');
    return colon < 0 ? authority.size() : colon;
}

// The host as the target holds it: a name as written, or the IPv6 address without its brackets. Empty when brackets
// hold anything else, such as an address scoped to one of this machine's interfaces.
std::optional<QString> hostOf(QByteArrayView written) {
    if (!written.startsWith('['))
        return QString::fromUtf8(written);
    const QString address = QString::fromUtf8(written.sliced(1).chopped(1));
    if (!isIpv6Address(address) || !QHostAddress(address).scopeId().isEmpty())
        return std::nullopt;
    return address;
}

// "host[:port]" and what follows it, after the scheme.
std::optional<HttpTarget> parseAuthorityAndPath(HttpScheme scheme, QByteArrayView text) {
    const qsizetype end = authorityEnd(text);
    const QByteArrayView authority = text.first(end);
    const qsizetype hostSize = hostEnd(authority);
    const auto host = hostSize < 0 ? std::nullopt : hostOf(authority.first(hostSize));
    if (!host)
        return std::nullopt;
    HttpTarget target{scheme, *host, defaultPort(scheme), requestPath(text.sliced(end))};
    const QByteArrayView afterHost = authority.sliced(hostSize);
    if (afterHost.isEmpty())
        return target;
    const auto port = afterHost.startsWith(':') ? parsePort(afterHost.sliced(1)) : std::nullopt;
    if (!port)
        return std::nullopt;
    target.port = *port;
    return target;
}

// A location whose bytes would break the request line or add header lines is not followed.
bool fitsRequestLine(QByteArrayView location) {
    return std::all_of(location.begin(), location.end(),
                       [](char c) { return static_cast<unsigned char>(c) > ' ' && c != '\x7f'; });
}

} // namespace

quint16 defaultPort(HttpScheme scheme) {
    return scheme == HttpScheme::Https ? 443 : 80;
}

QByteArray hostHeader(const HttpTarget& target) {
    QByteArray value = isIpv6Address(target.host) ? '[' + target.host.toUtf8() + ']' : target.host.toUtf8();
    if (target.port != defaultPort(target.scheme))
        value += ':' + QByteArray::number(target.port);
    return value;
}

HttpTarget parseUrlText(const QString& urlText) {
    const QByteArray utf8 = urlText.toUtf8();
    QByteArrayView bytes(utf8);
    HttpScheme scheme = HttpScheme::Http;
    if (bytes.startsWith(HttpsPrefix)) {
        scheme = HttpScheme::Https;
        bytes = bytes.sliced(HttpsPrefix.size());
    } else if (bytes.startsWith(HttpPrefix)) {
        bytes = bytes.sliced(HttpPrefix.size());
    }
    // A URL text names no port: all of what comes before the path is the host name.
    const qsizetype end = authorityEnd(bytes);
    return HttpTarget{scheme, QString::fromUtf8(bytes.first(end)), defaultPort(scheme), requestPath(bytes.sliced(end))};
}

std::optional<HttpTarget> redirectTarget(const HttpTarget& current, const QByteArray& location) {
    if (!fitsRequestLine(location))
        return std::nullopt;
    if (location.startsWith('/'))
        return HttpTarget{current.scheme, current.host, current.port, requestPath(location)};
    if (location.startsWith(HttpPrefix))
        return parseAuthorityAndPath(HttpScheme::Http, QByteArrayView(location).sliced(HttpPrefix.size()));
    if (location.startsWith(HttpsPrefix))
        return parseAuthorityAndPath(HttpScheme::Https, QByteArrayView(location).sliced(HttpsPrefix.size()));
    return std::nullopt;
}
