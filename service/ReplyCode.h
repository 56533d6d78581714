// ReplyCode: the first bytes of the latest reply body, and FetchReplyCode, which performs a request to fill it.
#pragma once

#include <QByteArrayView>
#include <array>
#include <span>
#include <string_view>

class THttpCli;

class ReplyCodeBuffer {
public:
    static constexpr qsizetype Size = 4;

    // The latest reply alone decides: what an earlier reply left is cleared first.
    void take(QByteArrayView body);

    // The bytes, read as a text ended by the first zero byte, are exactly the two characters of `code`.
    bool is(std::string_view code) const;

private:
    std::array<char, Size> m_bytes{};
};

// Performs the request of `http`'s URL and copies the first bytes of the reply body into `replyCode`.
// When the request fails, its EHttpException passes out and `replyCode` keeps what it held.
void FetchReplyCode(THttpCli& http, ReplyCodeBuffer& replyCode);

// The first of `outcomes` (each with a two-character `code`) that the reply matches, in their order; else `otherwise`.
template <typename Outcome>
const Outcome& outcomeOf(const ReplyCodeBuffer& replyCode, std::span<const Outcome> outcomes, const Outcome& otherwise) {
    for (const Outcome& outcome : outcomes) {
        if (replyCode.is(outcome.code))
            return outcome;
    }
    return otherwise;
}
