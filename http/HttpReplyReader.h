// Reads an HTTP/1.x reply as its bytes arrive: the status line, "Location", and the body after the empty line.
#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

class HttpReplyReader {
public:
    // A reply is read for a handful of bytes; a server that sends more cannot make the client hold it.
    static constexpr qsizetype MaxHeaderBytes = 64 * 1024;
    static constexpr qsizetype MaxBodyBytes = 64 * 1024;

    // Takes the next bytes of the reply, in the order received; none once the reply is decided.
    void feed(QByteArrayView bytes);

    // The reply is not well formed; the text says why. Nothing more is read once it is set.
    const QString& error() const { return m_error; }
    // The status of the latest status line, if one has been read.
    std::optional<int> status() const { return m_status; }
    // The reason phrase of the latest status line.
    const QString& reason() const { return m_reason; }
    bool headerComplete() const { return m_headerComplete; }
    // The value of the latest non-empty "Location" line, without the blanks around it.
    const std::optional<QByteArray>& location() const { return m_location; }
    // The first MaxBodyBytes bytes of the body; the rest is counted and dropped.
    const QByteArray& body() const { return m_body; }

    // Nothing that still arrives can change the outcome: a failed status, a redirection, or a malformed reply. From
    // then on the reader takes no more bytes, so a later status line cannot undo a failed one.
    bool decided() const;

private:
    void takeHeaderLine(QByteArrayView line);
    void takeStatusLine(QByteArrayView line);
    void takeBody(QByteArrayView bytes);

    QByteArray m_pendingLine;
    qsizetype m_headerBytes = 0;
    bool m_headerComplete = false;
    std::optional<int> m_status;
    QString m_reason;
    std::optional<QByteArray> m_location;
    QByteArray m_body;
    QString m_error;
};
