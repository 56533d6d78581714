// Fuzzing where a request goes: URL texts, the service's URLs around typed values, and "Location" values.
#include "FuzzSupport.h"
#include "platform/HttpTarget.h"
#include "service/ServiceUrls.h"

#include <cstddef>
#include <cstdint>

namespace {

const HttpTarget ServiceTarget =
    parseUrlText(QStringLiteral("http://www.zabrell.example/cgi-bin/zabrell/post.cgi?user=a&password=b"));

// The host and path go into the request line and the "Host" line as they stand.
void requireSendable(const HttpTarget& target, const char* what) {
    require(target.path.startsWith('/') && fitsRequestLine(target.path) && fitsRequestLine(target.host.toUtf8()), what);
}

void checkUrlText(const QString& text) {
    const HttpTarget target = parseUrlText(text);
    require(target.path.startsWith('/'), "a URL text's path starts with /");
    require(!target.host.contains(QLatin1Char('/')), "a URL text's host holds no /");
}

// Whatever a user types goes into the service's URLs percent-encoded, so the requests still fit on their lines.
void checkServiceUrls(const QString& typed) {
    for (const QString& url : {linkUrl(typed, typed, ServerType::Http), unlinkUrl(typed, typed),
                               accountUpdateUrl(typed, typed, typed, typed), registrationUrl(typed, typed, typed)})
        requireSendable(parseUrlText(url), "a typed value cannot break the request line");
}

void checkLocation(const QByteArray& location) {
    if (const auto next = redirectTarget(ServiceTarget, location))
        requireSendable(*next, "a followed location cannot break the request line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const QString text = QString::fromUtf8(bytes);
    checkUrlText(text);
    checkServiceUrls(text);
    checkLocation(bytes);
    return 0;
}
