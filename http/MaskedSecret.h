// maskedSecret: a text as the program may show or print it, without a secret that it knows, in any form it gave it.
#pragma once

#include <QString>

// `text` with every place that holds `secret` written as "***": the secret as it stands, percent-encoded as a request's
// query carries it (every byte but A-Z, a-z, 0-9, "-", ".", "_" and "~" as "%XX"), and that percent-encoded once
// more, as a server that repeats the request's URL inside another URL writes it; the hex digits in either case. An
// empty secret masks nothing.
QString maskedSecret(const QString& text, const QString& secret);
