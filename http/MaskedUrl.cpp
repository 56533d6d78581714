// Masking the passwords of a URL before it is shown.
#include "http/MaskedUrl.h"

#include <QByteArray>
#include <optional>

namespace {

const QByteArray Mask = "***";
// Where the query starts ("?"), or a fragment that a server could fill with query fields just as well ("#").
constexpr QByteArrayView QueryStarts = "?#";
// What separates query fields: CGI scripts take ";" as well as "&".
constexpr QByteArrayView FieldSeparators = "&;#";

qsizetype indexOfAny(QByteArrayView text, QByteArrayView characters, qsizetype from = 0) {
    for (qsizetype i = from; i < text.size(); ++i) {
        if (characters.contains(text[i]))
            return i;
    }
    return -1;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A field name as a form decodes it ("+" is a blank, "%XX" a byte); empty when a "%" starts no escape.
std::optional<QByteArray> decodedName(QByteArrayView name) {
    QByteArray decoded;
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i] == '+') {
            decoded += ' ';
        } else if (name[i] != '%') {
            decoded += name[i];
        } else {
            const int high = i + 2 < name.size() ? hexValue(name[i + 1]) : -1;
            const int low = high < 0 ? -1 : hexValue(name[i + 2]);
            if (low < 0)
                return std::nullopt;
            decoded += static_cast<char>(high * 16 + low);
            i += 2;
        }
    }
    return decoded;
}

// "scheme://user:secret@host..." becomes "scheme://user:***@host...".
QByteArray withMaskedUserInfo(QByteArrayView head) {
    const qsizetype schemeEnd = head.indexOf("://");
    if (schemeEnd < 0)
        return head.toByteArray();
    const qsizetype authorityAt = schemeEnd + 3;
    const qsizetype slash = head.indexOf('/', authorityAt);
    const QByteArrayView authority = head.sliced(authorityAt, (slash < 0 ? head.size() : slash) - authorityAt);
    const qsizetype at = authority.lastIndexOf('@');
    const qsizetype colon = at < 0 ? -1 : authority.first(at).indexOf(':');
    if (colon < 0)
        return head.toByteArray();
    return head.first(authorityAt + colon + 1).toByteArray() + Mask + head.sliced(authorityAt + at).toByteArray();
}

// The fields with every password's value masked; empty when a field's name cannot be decoded.
std::optional<QByteArray> maskedQuery(QByteArrayView query) {
    QByteArray masked;
    for (qsizetype start = 0; start <= query.size();) {
        const qsizetype end = indexOfAny(query, FieldSeparators, start);
        const QByteArrayView field = query.sliced(start, (end < 0 ? query.size() : end) - start);
        const qsizetype equals = field.indexOf('=');
        const auto name = decodedName(equals < 0 ? field : field.first(equals));
        if (!name)
            return std::nullopt;
        const bool isPassword = equals >= 0 && QByteArrayView(*name).compare("password", Qt::CaseInsensitive) == 0;
        masked += isPassword ? field.first(equals + 1).toByteArray() + Mask : field.toByteArray();
        if (end < 0)
            break;
        masked += query[end];
        start = end + 1;
    }
    return masked;
}

} // namespace

QString maskedUrl(QByteArrayView url) {
    const qsizetype queryAt = indexOfAny(url, QueryStarts);
    const QByteArray head = withMaskedUserInfo(queryAt < 0 ? url : url.first(queryAt));
    if (queryAt < 0)
        return QString::fromUtf8(head);
    const auto query = maskedQuery(url.sliced(queryAt + 1));
    return QString::fromUtf8(query ? head + url[queryAt] + *query : head);
}
