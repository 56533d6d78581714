// Fonts, the form style, self-sizing labels and controls that fit their captions, for the program's windows.
#include "ui/FormLook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QProxyStyle>
#include <QPushButton>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <limits>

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

// The width of a caption as it shows: "&" marks the shortcut's letter, "&&" shows one "&".
int captionWidth(const QWidget* control, const QString& caption) {
    QString shown;
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&') && i + 1 < caption.size())
            ++i;
        shown += caption[i];
    }
    return control->fontMetrics().horizontalAdvance(shown);
}

// How many pixels a button's caption lacks in the part of the button the style draws it in; a push button's caption
// also keeps the style's margins.
int buttonShortfall(const QAbstractButton* button) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    const QStyle* style = button->style();
    const int width = captionWidth(button, button->text());
    if (const auto* push = qobject_cast<const QPushButton*>(button)) {
        if (push->autoDefault())
            option.features |= QStyleOptionButton::AutoDefaultButton;
        return width + style->pixelMetric(QStyle::PM_ButtonMargin, &option, button) -
               style->subElementRect(QStyle::SE_PushButtonContents, &option, button).width();
    }
    const auto contents =
        qobject_cast<const QRadioButton*>(button) ? QStyle::SE_RadioButtonContents : QStyle::SE_CheckBoxContents;
    return width - style->subElementRect(contents, &option, button).width();
}

// How far a group box's title reaches past the box.
int titleShortfall(const QGroupBox* box) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.textAlignment = box->alignment();
    option.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
    const QRect title = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    return title.x() + title.width() - box->width();
}

// The least room between a control and the one beside it, unless they were closer before; and between a label and
// the control beside it, always. It is the least any form has in Liberation Sans.
constexpr int Gap = 3;

int rightOf(const QRect& place) {
    return place.x() + place.width();
}

bool sideBySide(const QRect& one, const QRect& other) {
    return one.top() <= other.bottom() && other.top() <= one.bottom() && !one.contains(other) && !other.contains(one);
}

// How many pixels a control lacks for its caption: buttons and group boxes; a label is sized to its text already.
int shortfall(const QWidget* control) {
    if (const auto* button = qobject_cast<const QAbstractButton*>(control))
        return buttonShortfall(button);
    if (const auto* box = qobject_cast<const QGroupBox*>(control))
        return titleShortfall(box);
    return 0;
}

// A form's controls, and where they were placed before fitting.
class Fitting {
public:
    explicit Fitting(QWidget* form)
        : m_controls(form->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        m_controls.removeIf([](const QWidget* control) { return control->isHidden(); });
        for (const QWidget* control : m_controls)
            m_placed.append(control->geometry());
    }

    // Passes until nothing changes. Each pass settles what the one before moved, and a chain of controls that push
    // each other is no longer than the form has controls.
    void settle() {
        for (qsizetype passes = 0; passes < m_controls.size(); ++passes) {
            if (!pass())
                return;
        }
    }

    int rightmost() const {
        int right = 0;
        for (const QWidget* control : m_controls)
            right = std::max(right, rightOf(control->geometry()));
        return right;
    }
    // The room the form leaves on the left of its controls.
    int margin() const {
        int margin = std::numeric_limits<int>::max();
        for (const QRect& place : m_placed)
            margin = std::min(margin, place.x());
        return std::max(margin, Gap);
    }

private:
    // Grows each control that lacks room, that is in line with one of its size that has grown, or that holds one
    // that has grown (a group box and its buttons), and moves what runs into a control on its right. Whether
    // anything changed.
    bool pass() {
        bool changed = false;
        for (qsizetype i = 0; i < m_controls.size(); ++i)
            changed |= grow(i);
        for (qsizetype i = 0; i < m_controls.size(); ++i) {
            for (qsizetype j = 0; j < m_controls.size(); ++j)
                changed |= keepApart(i, j);
        }
        return changed;
    }

    bool grow(qsizetype i) {
        QWidget* control = m_controls[i];
        if (qobject_cast<QLabel*>(control))
            return false;
        int width = control->width() + std::max(0, shortfall(control));
        for (qsizetype other = 0; other < m_controls.size(); ++other) {
            const QRect& placed = m_placed[other];
            // Controls of one size in line, such as a column of buttons, keep one size.
            if (placed.x() == m_placed[i].x() && placed.width() == m_placed[i].width() &&
                !qobject_cast<QLabel*>(m_controls[other]))
                width = std::max(width, m_controls[other]->width());
            else if (m_placed[i].contains(placed))
                width = std::max(width, rightOf(m_controls[other]->geometry()) + rightOf(m_placed[i]) -
                                            rightOf(placed) - control->x());
        }
        if (width == control->width())
            return false;
        control->resize(width, control->height());
        return true;
    }

    // The control `j`, if it is beside `i` on its right, keeps its room from it: it moves right as far as needed,
    // with the controls in line with it (the same left edge) and those it holds.
    bool keepApart(qsizetype i, qsizetype j) {
        if (m_placed[j].x() <= m_placed[i].x() || !sideBySide(m_placed[i], m_placed[j]))
            return false;
        const int gap =
            qobject_cast<QLabel*>(m_controls[i]) ? Gap : std::min(Gap, m_placed[j].x() - rightOf(m_placed[i]));
        const int left = m_controls[j]->x();
        const int lacking = rightOf(m_controls[i]->geometry()) + gap - left;
        if (lacking <= 0)
            return false;
        for (qsizetype moved = 0; moved < m_controls.size(); ++moved) {
            QWidget* control = m_controls[moved];
            if (control->x() == left || (moved != j && m_placed[j].contains(m_placed[moved])))
                control->move(control->x() + lacking, control->y());
        }
        return true;
    }

    QList<QWidget*> m_controls;
    QList<QRect> m_placed;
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
    fitControlsToCaptions(label->parentWidget());
}

void sizeLabelsToText(QWidget* form) {
    for (QLabel* label : form->findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->adjustSize();
    }
}

void fitControlsToCaptions(QWidget* form) {
    Fitting fitting(form);
    fitting.settle();
    // The form grows once a control comes closer to its right edge than the least room; then it leaves as much
    // room there as on the left.
    const int right = fitting.rightmost();
    if (right + Gap <= form->width())
        return;
    const int width = right + fitting.margin();
    if (form->minimumWidth() == form->maximumWidth())
        form->setFixedWidth(width);
    else
        form->resize(width, form->height());
}
