// Masking a known secret in a text before it is shown: its plain, percent-encoded and twice percent-encoded forms.
#include "http/MaskedSecret.h"

#include <QUrl>
#include <algorithm>
#include <vector>

namespace {

const QString Mask = QStringLiteral("***");

// One form of the secret as a text may hold it.
struct Form {
    QString characters;           // hex digits in capitals
    std::vector<bool> eitherCase; // for each character: a hex digit of an escape, which matches in either case

    bool isAt(const QString& text, qsizetype at) const {
        if (at + characters.size() > text.size())
            return false;
        for (qsizetype i = 0; i < characters.size(); ++i) {
            const QChar c = text[at + i];
            if (c != characters[i] && !(eitherCase[static_cast<size_t>(i)] && c.toUpper() == characters[i]))
                return false;
        }
        return true;
    }
};

Form plainForm(const QString& secret) {
    return {secret, std::vector<bool>(static_cast<size_t>(secret.size()), false)};
}

// The percent-encoded form, each "%" written as `percent`: "%" itself, or "%25" when the text was encoded once more.
Form encodedForm(QByteArrayView encoded, QLatin1String percent) {
    Form form;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            form.characters += QLatin1Char(encoded[i]);
            form.eitherCase.push_back(false);
            continue;
        }
        form.characters += percent;
        form.eitherCase.insert(form.eitherCase.end(), static_cast<size_t>(percent.size()), false);
        // QUrl writes an escape's two hex digits in capitals.
        form.characters += QString::fromLatin1(encoded.sliced(i + 1, 2));
        form.eitherCase.insert(form.eitherCase.end(), 2, true);
        i += 2;
    }
    return form;
}

} // namespace

QString maskedSecret(const QString& text, const QString& secret) {
    if (secret.isEmpty())
        return text;
    const QByteArray encoded = QUrl::toPercentEncoding(secret);
    const Form forms[] = {plainForm(secret), encodedForm(encoded, QLatin1String("%")),
                          encodedForm(encoded, QLatin1String("%25"))};
    // Every place where a form starts, even inside another one.
    std::vector<bool> hidden(static_cast<size_t>(text.size()), false);
    for (qsizetype at = 0; at < text.size(); ++at) {
        for (const Form& form : forms) {
            if (form.isAt(text, at))
                std::fill_n(hidden.begin() + at, form.characters.size(), true);
        }
    }
    // Forms that touch or overlap become one mask.
    QString masked;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!hidden[static_cast<size_t>(i)])
            masked += text[i];
        else if (i == 0 || !hidden[static_cast<size_t>(i - 1)])
            masked += Mask;
    }
    return masked;
}
