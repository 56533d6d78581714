// Reading URL texts and redirection locations into a scheme, a host, a port and a path.
#include "http/HttpTarget.h"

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

// "host[:port]" and what follows it, after the scheme.
std::optional<HttpTarget> parseAuthorityAndPath(HttpScheme scheme, QByteArrayView text) {
    const qsizetype end = authorityEnd(text);
    const QByteArrayView authority = text.first(end);
    HttpTarget target{scheme, {}, defaultPort(scheme), requestPath(text.sliced(end))};
    const qsizetype colon = authority.indexOf(':');
    if (colon < 0) {
        target.host = QString::fromUtf8(authority);
        return target;
    }
    const auto port = parsePort(authority.sliced(colon + 1));
    if (!port)
        return std::nullopt;
    target.host = QString::fromUtf8(authority.first(colon));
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
    QByteArray value = target.host.toUtf8();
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
