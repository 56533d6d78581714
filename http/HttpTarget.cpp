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

// "host[:port]/path" after the scheme.
std::optional<HttpTarget> parseAuthorityAndPath(HttpScheme scheme, QByteArrayView text) {
    const qsizetype slash = text.indexOf('/');
    const QByteArrayView authority = slash < 0 ? text : text.first(slash);
    HttpTarget target{scheme, {}, defaultPort(scheme), slash < 0 ? QByteArray("/") : text.sliced(slash).toByteArray()};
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
    // A URL text names no port: everything up to the first "/" is the host name.
    const qsizetype slash = bytes.indexOf('/');
    return HttpTarget{scheme, QString::fromUtf8(slash < 0 ? bytes : bytes.first(slash)), defaultPort(scheme),
                      slash < 0 ? QByteArray("/") : bytes.sliced(slash).toByteArray()};
}

std::optional<HttpTarget> redirectTarget(const HttpTarget& current, const QByteArray& location) {
    if (!fitsRequestLine(location))
        return std::nullopt;
    if (location.startsWith('/'))
        return HttpTarget{current.scheme, current.host, current.port, location};
    if (location.startsWith(HttpPrefix))
        return parseAuthorityAndPath(HttpScheme::Http, QByteArrayView(location).sliced(HttpPrefix.size()));
    if (location.startsWith(HttpsPrefix))
        return parseAuthorityAndPath(HttpScheme::Https, QByteArrayView(location).sliced(HttpsPrefix.size()));
    return std::nullopt;
}
