// Reading HTTP/1.x replies byte by byte as they arrive.
#include "http/HttpReplyReader.h"

namespace {

const QString InvalidHeader = QStringLiteral("Invalid reply header");

bool isStatusLine(QByteArrayView line) {
    return line.startsWith("HTTP/1.0") || line.startsWith("HTTP/1.1");
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// A header value without the blanks around it: "Location: /x " leads to "/x".
QByteArrayView trimBlanks(QByteArrayView text) {
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    while (!text.isEmpty() && isBlank(text.back()))
        text.chop(1);
    return text;
}

} // namespace

// Bytes after the decision are not taken: HttpClient stops reading there, so what it gets must not depend on how much
// more had arrived with the deciding bytes.
void HttpReplyReader::feed(QByteArrayView bytes) {
    while (!bytes.isEmpty() && !m_headerComplete && !decided()) {
        const qsizetype lineFeed = bytes.indexOf('\n');
        const QByteArrayView piece = lineFeed < 0 ? bytes : bytes.first(lineFeed);
        m_headerBytes += lineFeed < 0 ? piece.size() : piece.size() + 1;
        if (m_headerBytes > MaxHeaderBytes) {
            m_error = InvalidHeader;
            return;
        }
        m_pendingLine += piece;
        bytes = lineFeed < 0 ? QByteArrayView() : bytes.sliced(lineFeed + 1);
        if (lineFeed < 0)
            return;
        if (m_pendingLine.endsWith('\r'))
            m_pendingLine.chop(1);
        const QByteArray line = std::exchange(m_pendingLine, {});
        if (line.isEmpty())
            m_headerComplete = true;
        else
            takeHeaderLine(line);
    }
    if (m_headerComplete && !decided())
        takeBody(bytes);
}

bool HttpReplyReader::decided() const {
    if (!m_error.isEmpty())
        return true;
    if (m_status && *m_status >= 400)
        return true;
    return m_headerComplete && m_location.has_value();
}

void HttpReplyReader::takeHeaderLine(QByteArrayView line) {
    if (isStatusLine(line)) {
        takeStatusLine(line);
        return;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon < 0)
        return;
    if (line.first(colon).compare("Location", Qt::CaseInsensitive) != 0)
        return;
    const QByteArrayView value = trimBlanks(line.sliced(colon + 1));
    if (!value.isEmpty())
        m_location = value.toByteArray();
}

// "HTTP/1.x NNN Reason": the status stands in characters 10 to 12, the reason from character 14 on.
void HttpReplyReader::takeStatusLine(QByteArrayView line) {
    constexpr qsizetype StatusAt = 9;
    constexpr qsizetype ReasonAt = 13;
    if (line.size() < StatusAt + 3) {
        m_error = InvalidHeader;
        return;
    }
    int status = 0;
    for (const char c : line.sliced(StatusAt, 3)) {
        if (c < '0' || c > '9') {
            m_error = InvalidHeader;
            return;
        }
        status = status * 10 + (c - '0');
    }
    m_status = status;
    m_reason = line.size() > ReasonAt ? QString::fromUtf8(line.sliced(ReasonAt)) : QString();
}

void HttpReplyReader::takeBody(QByteArrayView bytes) {
    const qsizetype room = MaxBodyBytes - m_body.size();
    m_body += bytes.first(std::min(room, bytes.size()));
}
