// Reading and matching the service's reply codes.
#include "ReplyCode.h"

#include "THttpCli.h"

#include <QBuffer>
#include <algorithm>

void ReplyCodeBuffer::take(QByteArrayView body) {
    m_bytes.fill(0);
    std::copy_n(body.begin(), std::min(body.size(), Size), m_bytes.begin());
}

bool ReplyCodeBuffer::is(std::string_view code) const {
    Q_ASSERT(code.size() == 2);
    return m_bytes[0] == code[0] && m_bytes[1] == code[1] && m_bytes[2] == 0;
}

void FetchReplyCode(THttpCli& http, ReplyCodeBuffer& replyCode) {
    QBuffer receiveStream;
    receiveStream.open(QIODevice::ReadWrite);
    http.Get(receiveStream);
    receiveStream.seek(0);
    replyCode.take(receiveStream.read(ReplyCodeBuffer::Size));
}
