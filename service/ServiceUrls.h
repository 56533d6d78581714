// The URL texts of the service's requests, and the texts that name the service's pages.
#pragma once

#include <QString>

enum class ServerType { Http, Ftp };

QString linkUrl(const QString& user, const QString& password, ServerType serverType);
QString unlinkUrl(const QString& user, const QString& password);
QString accountUpdateUrl(const QString& user, const QString& password, const QString& email, const QString& offlineUrl);
QString registrationUrl(const QString& user, const QString& password, const QString& email);

// The address at which the service publishes the user's server.
QString publicLink(const QString& user);
// The product's web page, shown as plain text.
QString productWebPage();
