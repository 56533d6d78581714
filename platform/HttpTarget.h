// Where an HTTP request goes: reading the URL text of a request and the "Location" of a redirection.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

struct HttpTarget {
    QString host;
    quint16 port = 80;
    QByteArray path; // from the first "/", query included, sent as it stands
};

// "http://host/path" or "host/path": the scheme is HTTP either way, the port 80.
HttpTarget parseUrlText(const QString& urlText);

// The target a "Location" value leads to from `current`: "/path" on the same host, or "http://host[:port]/path".
// Empty when the value has any other form, or bytes that could not go into a request line.
std::optional<HttpTarget> redirectTarget(const HttpTarget& current, const QByteArray& location);
