// Fonts, the form style and self-sizing labels for the program's windows.
#include "ui/FormLook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QLabel>
#include <QProxyStyle>

namespace {

// Liberation Sans has the widths of the faces the windows were laid out for; DejaVu Sans is on every Debian desktop.
void installSubstitutes() {
    static const bool installed = [] {
        const QStringList closest{QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans")};
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"), closest);
        QFont::insertSubstitutions(QStringLiteral("Arial"), closest);
        return true;
    }();
    Q_UNUSED(installed);
}

// The family itself where it is installed, else the first of its substitutes that is: the face Qt would pick, named
// directly. Naming a missing family costs the font database an alias and a fallback search through every installed
// font, a twentieth of the program's start-up.
QString installedFamily(const QString& family) {
    const QStringList installed = QFontDatabase::families();
    if (installed.contains(family, Qt::CaseInsensitive))
        return family;
    for (const QString& substitute : QFont::substitutes(family)) {
        if (installed.contains(substitute, Qt::CaseInsensitive))
            return substitute;
    }
    return family;
}

class FormStyle : public QProxyStyle {
public:
    int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
        if (metric == PM_CheckBoxLabelSpacing || metric == PM_RadioButtonLabelSpacing)
            return 4;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

QFont formFont(const QString& family, int pixelSize, bool bold) {
    installSubstitutes();
    QFont font(installedFamily(family));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QFont defaultFormFont() {
    return formFont(QStringLiteral("MS Sans Serif"), 11);
}

void installFormStyle() {
    QApplication::setStyle(new FormStyle);
}

void setLabelText(QLabel* label, const QString& text) {
    label->setText(text);
    label->adjustSize();
}

void sizeLabelsToText(QWidget* form) {
    for (QLabel* label : form->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->adjustSize();
    }
}
