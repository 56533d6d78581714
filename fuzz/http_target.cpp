// Fuzzing where a request goes: URL texts, the service's URLs around typed values, "Location" values from http and
// from https, and the masking of passwords in the URLs and texts that messages show.
#include "FuzzSupport.h"
#include "http/HttpTarget.h"
#include "http/MaskedSecret.h"
#include "http/MaskedUrl.h"
#include "service/ServiceUrls.h"

#include <QUrl>
#include <cstddef>
#include <cstdint>

namespace {

const QString ServicePath = QStringLiteral("www.zabrell.example/cgi-bin/zabrell/post.cgi?user=a&password=b");
const HttpTarget HttpServiceTarget = parseUrlText(QStringLiteral("http://") + ServicePath);
const HttpTarget HttpsServiceTarget = parseUrlText(QStringLiteral("https://") + ServicePath);

// A password that no input holds by chance.
constexpr QByteArrayView Secret = "Zq7SecretXw3";

// The host and path go into the request line and the "Host" line as they stand; a fragment goes nowhere.
void requireSendable(const HttpTarget& target, const char* what) {
    require(target.path.startsWith('/') && fitsRequestLine(target.path) && fitsRequestLine(hostHeader(target)), what);
    require(!target.path.contains('#'), "a fragment is never sent");
}

// The host name ends where the path, the query or the fragment starts.
void requireHostAlone(const HttpTarget& target) {
    for (const QChar c : {QLatin1Char('/'), QLatin1Char('?'), QLatin1Char('#')})
        require(!target.host.contains(c), "a host holds no /, ? or #");
}

void checkUrlText(const QString& text) {
    const HttpTarget target = parseUrlText(text);
    require(target.path.startsWith('/'), "a URL text's path starts with /");
    require(!target.path.contains('#'), "a URL text's fragment is never sent");
    requireHostAlone(target);
    const bool https = text.startsWith(QLatin1String("https://"));
    require((target.scheme == HttpScheme::Https) == https, "a URL text goes over TLS exactly when it says https://");
    require(target.port == (https ? 443 : 80), "a URL text names no port: 443 for https, 80 otherwise");
}

// Whatever a user types goes into the service's URLs percent-encoded, so the requests still fit on their lines, and
// the password field stays one field that a message shows masked.
void checkServiceUrls(const QString& typed) {
    for (const QString& url : {linkUrl(typed, typed, ServerType::Http), unlinkUrl(typed, typed),
                               accountUpdateUrl(typed, typed, typed, typed), registrationUrl(typed, typed, typed)}) {
        requireSendable(parseUrlText(url), "a typed value cannot break the request line");
        require(maskedUrl(url.toUtf8()).contains(QLatin1String("&password=***")),
                "a typed value cannot unmask the password in a shown URL");
    }
}

// The Host line and the path name the target they were made from: an IPv6 address keeps its brackets there, so that
// its colons do not read as a port's.
void requireNamedAgain(const HttpTarget& target) {
    const QByteArray scheme = target.scheme == HttpScheme::Https ? "https://" : "http://";
    const auto again = redirectTarget(target, scheme + hostHeader(target) + target.path);
    require(again && again->scheme == target.scheme && again->host == target.host && again->port == target.port &&
                again->path == target.path,
            "the Host line and the path lead to the same target again");
}

void checkLocation(const HttpTarget& current, const QByteArray& location) {
    const auto next = redirectTarget(current, location);
    if (!next)
        return;
    requireSendable(*next, "a followed location cannot break the request line");
    requireHostAlone(*next);
    requireNamedAgain(*next);
    const HttpScheme expected = location.startsWith("https://") ? HttpScheme::Https
                                : location.startsWith('/')      ? current.scheme
                                                                : HttpScheme::Http;
    require(next->scheme == expected, "only https:// leads to TLS, and a path keeps the scheme");
}

// Whatever comes before it, a password field added to a URL's query is not shown.
void checkMasking(const QByteArray& url) {
    if (url.contains(Secret))
        return;
    const bool hasQuery = url.contains('?') || url.contains('#');
    const QByteArray withPassword = url + (hasQuery ? "&" : "?") + "password=" + Secret.toByteArray();
    require(!maskedUrl(withPassword).contains(QLatin1String(Secret)), "a shown URL holds no password");
}

// A percent-encoded text with its escapes' hex digits in small letters, as some servers write them.
QString withSmallHexDigits(QString encoded) {
    for (qsizetype i = encoded.indexOf(QLatin1Char('%')); i >= 0 && i + 2 < encoded.size();
         i = encoded.indexOf(QLatin1Char('%'), i + 1)) {
        encoded[i + 1] = encoded[i + 1].toLower();
        encoded[i + 2] = encoded[i + 2].toLower();
    }
    return encoded;
}

QString percentEncoded(const QString& text) {
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

// A text that repeats a password the program knows, in each form the program gave it and with hex digits in either
// case, shows none of them once masked. A "*" in the password could make one out of the mask and the text beside it.
void checkSecretMasking(const QString& password, const QString& around) {
    if (password.isEmpty() || password.contains(QLatin1Char('*')))
        return;
    const QString once = percentEncoded(password);
    const QStringList forms = {password, once, withSmallHexDigits(once), percentEncoded(once),
                               percentEncoded(withSmallHexDigits(once))};
    const QString masked = maskedSecret(around + forms.join(around) + around, password);
    for (const QString& form : forms)
        require(!masked.contains(form), "a masked text holds no form of the password");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    checkUrlText(text);
    checkServiceUrls(text);
    checkLocation(HttpServiceTarget, bytes);
    checkLocation(HttpsServiceTarget, bytes);
    checkMasking(bytes);
    const qsizetype half = text.size() / 2;
    checkSecretMasking(text.first(half), text.sliced(half));
    return 0;
}
