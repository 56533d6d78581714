// The service's requests and what each reply code means for each of them.
#include "service/ServiceClient.h"

#include "http/MaskedSecret.h"

#include <QIODevice>
#include <QScopeGuard>
#include <algorithm>
#include <array>
#include <initializer_list>
#include <string_view>
#include <utility>

namespace {

// The first bytes of a reply body, where the service writes its code.
class ReplyCode {
public:
    static constexpr qsizetype Size = 4;

    explicit ReplyCode(QByteArrayView bodyStart) {
        std::copy_n(bodyStart.begin(), std::min(bodyStart.size(), Size), m_bytes.begin());
    }

    // The bytes, read as a text ended by the first zero byte, are exactly the two characters of `code`: "10" and
    // "10", NUL, anything match; "10" and a line feed does not.
    bool is(std::string_view code) const { return m_bytes[0] == code[0] && m_bytes[1] == code[1] && m_bytes[2] == 0; }

private:
    std::array<char, Size> m_bytes{};
};

// Where a request writes the reply body: only the bytes the code is read from are kept, so that no copy of a body (up
// to the client's cap of 64 KiB) is made for its first few bytes to be read.
class ReplyCodeSink : public QIODevice {
public:
    ReplyCodeSink() { open(QIODevice::WriteOnly); }

    ReplyCode code() const { return ReplyCode({m_bytes.data(), m_kept}); }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        const qint64 taken = std::min<qint64>(size, ReplyCode::Size - m_kept);
        std::copy_n(data, taken, m_bytes.begin() + m_kept);
        m_kept += taken;
        return size;
    }

private:
    std::array<char, ReplyCode::Size> m_bytes{};
    qsizetype m_kept = 0;
};

// A failure's text may repeat the request's URL, in a reason phrase or inside another URL's query, where no field
// name tells the password apart: every form of it is masked before anyone is shown the text.
ReplyCode fetch(const ServiceClient::Transport& transport, const QString& url, const QString& password) {
    ReplyCodeSink body;
    try {
        transport(url, body);
    } catch (const HttpError& failure) {
        throw failure.retold(maskedSecret(QString::fromUtf8(failure.what()), password));
    }
    return body.code();
}

// The meaning of the first code that matches, in the order given; `otherwise` when none does.
template <typename Outcome>
Outcome meaningOf(const ReplyCode& code, std::initializer_list<std::pair<std::string_view, Outcome>> meanings,
                  Outcome otherwise) {
    for (const auto& [text, outcome] : meanings) {
        if (code.is(text))
            return outcome;
    }
    return otherwise;
}

} // namespace

ServiceClient::ServiceClient(QObject* parent)
    : ServiceClient([this](const QString& url, QIODevice& body) { m_http.get(url, body); }, parent) {
}

ServiceClient::ServiceClient(Transport transport, QObject* parent)
    : QObject(parent)
    , m_transport([this, transport = std::move(transport)](const QString& url, QIODevice& body) {
        if (m_waiting)
            throw HttpError(QStringLiteral("HTTP component is busy"));
        m_waiting = true;
        Q_EMIT waitingChanged(true);
        const auto idle = qScopeGuard([this] {
            m_waiting = false;
            Q_EMIT waitingChanged(false);
        });
        transport(url, body);
    }) {
}

LinkOutcome ServiceClient::link(const Login& login, ServerType serverType) {
    const ReplyCode code = fetch(m_transport, linkUrl(login.user, login.password, serverType), login.password);
    using enum LinkOutcome;
    return meaningOf(code, {{"10", Linked}, {"20", UnknownUser}, {"21", WrongPassword}}, Refused);
}

UnlinkOutcome ServiceClient::unlink(const Login& login) {
    const ReplyCode code = fetch(m_transport, unlinkUrl(login.user, login.password), login.password);
    using enum UnlinkOutcome;
    return meaningOf(code, {{"10", Unlinked}, {"20", UnknownUser}, {"21", WrongPassword}}, Refused);
}

AccountUpdateOutcome ServiceClient::updateAccount(const Login& login, const QString& email, const QString& offlineUrl) {
    const ReplyCode code =
        fetch(m_transport, accountUpdateUrl(login.user, login.password, email, offlineUrl), login.password);
    using enum AccountUpdateOutcome;
    return meaningOf(code, {{"10", Updated}, {"20", InvalidUser}, {"21", InvalidPassword}}, Refused);
}

RegistrationOutcome ServiceClient::registerAccount(const Login& login, const QString& email) {
    const ReplyCode code = fetch(m_transport, registrationUrl(login.user, login.password, email), login.password);
    using enum RegistrationOutcome;
    return meaningOf(code,
                     {{"10", Registered},
                      {"20", UserNameNotAlphanumeric},
                      {"21", UserNameTaken},
                      {"22", NoUserName},
                      {"23", NoPassword}},
                     Refused);
}
