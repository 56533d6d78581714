// Building the URL texts of the service's requests: prefix, domain, script and query, values percent-encoded.
#include "service/ServiceUrls.h"

#include "service/ServiceDomain.h"

#include <QUrl>
#include <initializer_list>
#include <utility>

namespace {

const QString WebHost = QStringLiteral("www.");
// Where the requests start. The link and unlink name no scheme, the other requests "http://": both reach port 80 of
// the same host. A build for HTTPS starts them all at "https://", port 443.
const QString HttpsWebHost = QStringLiteral("https://www.");
const QString LinkPrefix = ServiceOverHttps ? HttpsWebHost : WebHost;
const QString AccountPrefix = ServiceOverHttps ? HttpsWebHost : QStringLiteral("http://www.");
const QString ScriptFolder = QStringLiteral("/cgi-bin/zabrell/");

// A value as its UTF-8 bytes, every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" written as "%XX": a typed value
// can neither add query fields nor break the request line, and the service decodes exactly what was typed.
QString encoded(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

using QueryField = std::pair<QLatin1String, QString>;

// Enough for a request's URL with the values users type, so that building it allocates once.
constexpr qsizetype UrlRoom = 256;

QString serviceUrl(const QString& prefix, QLatin1String script, std::initializer_list<QueryField> query) {
    QString url;
    url.reserve(UrlRoom);
    url.append(prefix).append(ServiceDomain).append(ScriptFolder).append(script).append(QLatin1Char('?'));
    bool first = true;
    for (const auto& [key, value] : query) {
        if (!std::exchange(first, false))
            url.append(QLatin1Char('&'));
        url.append(key).append(QLatin1Char('=')).append(encoded(value));
    }
    return url;
}

} // namespace

QString linkUrl(const QString& user, const QString& password, ServerType serverType) {
    const QString type = serverType == ServerType::Http ? QStringLiteral("http") : QStringLiteral("ftp");
    return serviceUrl(
        LinkPrefix, QLatin1String("post.cgi"),
        {{QLatin1String("user"), user}, {QLatin1String("password"), password}, {QLatin1String("server_type"), type}});
}

QString unlinkUrl(const QString& user, const QString& password) {
    return serviceUrl(LinkPrefix, QLatin1String("unpost.cgi"),
                      {{QLatin1String("user"), user}, {QLatin1String("password"), password}});
}

QString accountUpdateUrl(const QString& user, const QString& password, const QString& email,
                         const QString& offlineUrl) {
    return serviceUrl(AccountPrefix, QLatin1String("update.cgi"),
                      {{QLatin1String("user"), user},
                       {QLatin1String("password"), password},
                       {QLatin1String("email"), email},
                       {QLatin1String("URL"), offlineUrl}});
}

QString registrationUrl(const QString& user, const QString& password, const QString& email) {
    return serviceUrl(
        AccountPrefix, QLatin1String("register.cgi"),
        {{QLatin1String("user"), user}, {QLatin1String("password"), password}, {QLatin1String("email"), email}});
}

QString publicLink(const QString& user) {
    return ServiceDomain + ScriptFolder + QLatin1String("link.cgi?user=") + encoded(user);
}

QString productWebPage() {
    return WebHost + ServiceDomain + QLatin1String("/zabrell/");
}
