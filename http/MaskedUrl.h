// maskedUrl: a URL as the program may show or print it, without the password that a request's query carries.
#pragma once

#include <QByteArrayView>
#include <QString>

// `url` with the value of every query field named "password" (in any case, its name percent-encoded or not) and the
// password of a "user:password@" part written as "***". A query whose field names cannot be decoded is left out
// whole, since nobody can tell which of its fields holds a password.
QString maskedUrl(QByteArrayView url);
