// Fonts, the form style, self-sizing labels and controls that fit their captions, for the program's windows.
#include "ui/FormLook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QIconEngine>
#include <QLabel>
#include <QPointer>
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

// A standard icon of a style, loaded when first drawn rather than when asked for.
class DrawnOnUse : public QIconEngine {
public:
    DrawnOnUse(const QStyle* style, QStyle::StandardPixmap picture)
        : m_style(style)
        , m_picture(picture) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        icon().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return icon().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return icon().availableSizes(mode, state);
    }
    QIconEngine* clone() const override { return new DrawnOnUse(m_style, m_picture); }

private:
    const QIcon& icon() {
        if (m_icon.isNull() && m_style)
            m_icon = m_style->standardIcon(m_picture);
        return m_icon;
    }

    QPointer<const QStyle> m_style;
    QStyle::StandardPixmap m_picture;
    QIcon m_icon;
};

class FormStyle : public QProxyStyle {
public:
    // A menu bar asks for its extension button's picture when it is made: reading it would first have Qt look
    // through every image-format plugin installed, a thirtieth of the program's start-up, and the windows' menu bars
    // are never too narrow for their menus.
    QIcon standardIcon(StandardPixmap picture, const QStyleOption* option, const QWidget* widget) const override {
        if (picture == SP_ToolBarHorizontalExtensionButton)
            return QIcon(new DrawnOnUse(baseStyle(), picture));
        return QProxyStyle::standardIcon(picture, option, widget);
    }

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

void makeControlsInFormFont(QWidget* form, const std::function<void()>& makeControls) {
    form->setFont(defaultFormFont());
    // A line edit lays its text out in the application's font before it takes its form's; while the controls are
    // made, that is the form's font too, so that the desktop's face is not looked up and loaded for nothing, a
    // twentieth of the program's start-up. QGuiApplication's font, not QApplication's, which would drop the fonts
    // the desktop sets for kinds of widget.
    const QFont desktops = QGuiApplication::font();
    QGuiApplication::setFont(form->font());
    makeControls();
    QGuiApplication::setFont(desktops);
    // The form's menus, windows of their own, take the desktop's font again, as QApplication::setFont has them do.
    QEvent fontChange(QEvent::ApplicationFontChange);
    for (QWidget* control : form->findChildren<QWidget*>()) {
        if (control->isWindow())
            QCoreApplication::sendEvent(control, &fontChange);
    }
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
        if (!label->wordWrap()) // one that wraps its lines keeps the room the form gives it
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
