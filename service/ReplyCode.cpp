// Reading and matching the service's reply codes.
#include "ReplyCode.h"

#include "THttpCli.h"

#include <QIODevice>
#include <algorithm>

namespace {

// Where a request writes the reply body: only the bytes the reply code is read from are kept, so that no copy of a
// body (up to the client's cap of 64 KiB) is made for its first few bytes to be read.
class ReplyCodeSink : public QIODevice {
public:
    ReplyCodeSink() { open(QIODevice::WriteOnly); }

    QByteArrayView kept() const { return {m_bytes.data(), m_kept}; }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        const qint64 taken = std::min<qint64>(size, ReplyCodeBuffer::Size - m_kept);
        std::copy_n(data, taken, m_bytes.begin() + m_kept);
        m_kept += taken;
        return size;
    }

private:
    std::array<char, ReplyCodeBuffer::Size> m_bytes{};
    qsizetype m_kept = 0;
};

} // namespace

void ReplyCodeBuffer::take(QByteArrayView body) {
    m_bytes.fill(0);
    std::copy_n(body.begin(), std::min(body.size(), Size), m_bytes.begin());
}

bool ReplyCodeBuffer::is(std::string_view code) const {
    Q_ASSERT(code.size() == 2);
    return m_bytes[0] == code[0] && m_bytes[1] == code[1] && m_bytes[2] == 0;
}

void FetchReplyCode(THttpCli& http, ReplyCodeBuffer& replyCode) {
    ReplyCodeSink body;
    http.Get(body);
    replyCode.take(body.kept());
}
