// Reading URL texts and redirection locations into a host, a port and a path.
#include "platform/HttpTarget.h"

#include <algorithm>

namespace {

constexpr QByteArrayView HttpScheme = "http://";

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

// "host[:port]/path" without the scheme.
std::optional<HttpTarget> parseAuthorityAndPath(QByteArrayView text) {
    const qsizetype slash = text.indexOf('/');
    const QByteArrayView authority = slash < 0 ? text : text.first(slash);
    HttpTarget target;
    target.path = slash < 0 ? QByteArray("/") : text.sliced(slash).toByteArray();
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

HttpTarget parseUrlText(const QString& urlText) {
    QByteArray bytes = urlText.toUtf8();
    if (bytes.startsWith(HttpScheme))
        bytes.remove(0, HttpScheme.size());
    // A URL text names no port: everything up to the first "/" is the host name.
    const qsizetype slash = bytes.indexOf('/');
    return HttpTarget{QString::fromUtf8(slash < 0 ? bytes : bytes.first(slash)), 80,
                      slash < 0 ? QByteArray("/") : bytes.sliced(slash)};
}

std::optional<HttpTarget> redirectTarget(const HttpTarget& current, const QByteArray& location) {
    if (!fitsRequestLine(location))
        return std::nullopt;
    if (location.startsWith('/'))
        return HttpTarget{current.host, current.port, location};
    if (location.startsWith(HttpScheme))
        return parseAuthorityAndPath(QByteArrayView(location).sliced(HttpScheme.size()));
    return std::nullopt;
}
