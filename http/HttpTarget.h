// Where an HTTP request goes: reading the URL text of a request and the "Location" of a redirection.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

enum class HttpScheme { Http, Https };

struct HttpTarget {
    HttpScheme scheme = HttpScheme::Http;
    QString host; // a name, or an IPv6 address without brackets
    quint16 port = 80;
    QByteArray path; // from the first "/", query included, sent as it stands; never a "#fragment"
};

// The port a URL means when it names none: 80 for http, 443 for https.
quint16 defaultPort(HttpScheme scheme);

// The value of the "Host" header line: the host name (an IPv6 address in brackets), and ":port" when the port is not
// the scheme's default.
QByteArray hostHeader(const HttpTarget& target);

// "https://host/path" goes over TLS to port 443; "http://host/path" and "host/path" over HTTP to port 80. The host
// ends at the first "/", "?" or "#": "host?query" asks for "/?query".
HttpTarget parseUrlText(const QString& urlText);

// The target a "Location" value leads to from `current`: "/path" on the same host, port and scheme, or
// "http://host[:port]/path" or "https://host[:port]/path", where the path may also start at "?" or "#" (then it is
// "/" and the query), and the host may be an IPv6 address in brackets ("http://[2001:db8::1]:8080/path"), which the
// target holds without them. Empty when the value has any other form, or bytes that could not go into a request line.
std::optional<HttpTarget> redirectTarget(const HttpTarget& current, const QByteArray& location);
