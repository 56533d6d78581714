// The windows' layout in the sans face a machine has: every caption fits its control, and in Liberation Sans, the face
// the forms were laid out for, every control stays where the forms put it. The face is chosen for the whole run
// (ZABRELL_TEST_FACE) before the application reads its fonts; the scale comes from QT_SCALE_FACTOR.
#include "service/ServiceDomain.h"
#include "support/Program.h"
#include "ui/FormLook.h"
#include "ui/ProgressWindow.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontInfo>
#include <QGroupBox>
#include <QMenu>
#include <QMenuBar>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTest>
#include <QToolButton>
#include <functional>
#include <map>

namespace {

const QString Liberation = QStringLiteral("Liberation Sans");
const QString DejaVu = QStringLiteral("DejaVu Sans");

// A fontconfig configuration with these folders' faces and no others, with the system's rendering settings (the
// hinting changes the widths of text). Liberation Sans comes in two Debian packages, either of which will do.
QByteArray fontConfiguration(const QString& face, const QString& cacheDir) {
    QStringList folders{QStringLiteral("dejavu")};
    if (face == Liberation)
        folders << QStringLiteral("liberation2") << QStringLiteral("liberation");
    QByteArray text = "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n";
    for (const QString& folder : folders)
        text += "  <dir>/usr/share/fonts/truetype/" + folder.toUtf8() + "</dir>\n";
    text += "  <include ignore_missing=\"yes\">/etc/fonts/conf.d</include>\n";
    text += "  <cachedir>" + cacheDir.toUtf8() + "</cachedir>\n</fontconfig>\n";
    return text;
}

QString faceAsked() {
    return qEnvironmentVariable("ZABRELL_TEST_FACE", Liberation);
}

// A control's place in its parent, as the form puts it; a width of -1 is that of the label's text, which holds the
// service's domain.
struct Placed {
    const char* control;
    QRect place;
};

struct WindowLayout {
    QSize size;
    std::vector<Placed> controls;
};

// Every control of the windows as they are placed in Liberation Sans: as the forms were laid out before captions
// could grow, with the labels sized to their text.
const std::map<QString, WindowLayout> LiberationLayouts{
    {QStringLiteral("main window"),
     {{446, 211},
      {{"menuBar", {0, 0, 446, 18}},
       {"centralWidget", {0, 18, 446, 174}},
       {"statusBar", {0, 192, 446, 19}},
       {"serverTypeGroup", {9, 9, 115, 70}},
       {"httpServerRadio", {21, 30, 91, 17}},
       {"ftpServerRadio", {21, 51, 91, 17}},
       {"linkOnStartupCheck", {12, 84, 121, 17}},
       {"unlinkOnCloseCheck", {12, 105, 97, 17}},
       {"usernameLabel", {135, 12, 54, 13}},
       {"usernameEdit", {192, 6, 121, 21}},
       {"passwordLabel", {135, 45, 52, 13}},
       {"passwordEdit", {192, 42, 121, 21}},
       {"rememberPasswordCheck", {192, 72, 127, 17}},
       {"linkButton", {339, 9, 75, 25}},
       {"unlinkButton", {339, 48, 75, 25}},
       {"webPageLabel", {270, 99, -1, 13}},
       {"localIpLabel", {6, 129, 43, 13}},
       {"localIpValue", {54, 129, 38, 13}},
       {"publicLinkEdit", {6, 150, 373, 21}}}}},
    {QStringLiteral("account setup"),
     {{297, 137},
      {{"emailLabel", {12, 18, 31, 13}},
       {"emailEdit", {48, 15, 202, 21}},
       {"offlineUrlLabel", {3, 57, 60, 13}},
       {"offlineUrlEdit", {66, 51, 202, 21}},
       {"okButton", {24, 93, 75, 25}},
       {"updateAccountButton", {162, 93, 91, 25}}}}},
    {QStringLiteral("registration"),
     {{298, 205},
      {{"usernameLabel", {9, 24, 54, 13}},
       {"usernameEdit", {69, 21, 121, 21}},
       {"passwordLabel", {12, 60, 52, 13}},
       {"passwordEdit", {69, 57, 121, 21}},
       {"emailLabel", {30, 99, 31, 13}},
       {"emailEdit", {69, 93, 178, 21}},
       {"registerButton", {27, 150, 75, 25}},
       {"closeButton", {171, 150, 75, 25}}}}},
    {QStringLiteral("progress, linking"), {{325, 46}, {{"messageLabel", {15, 15, 286, 18}}}}},
    {QStringLiteral("about"),
     {{384, 197},
      {{"titleLabel", {111, 6, 134, 31}},
       {"textLine1Label", {15, 83, 236, 13}},
       {"textLine2Label", {15, 102, -1, 13}},
       {"okButton", {156, 165, 75, 25}}}}},
};

// Each window of the program as the user first sees it.
const std::map<QString, std::function<QWidget*(Program&)>> Windows{
    {QStringLiteral("main window"),
     [](Program& program) -> QWidget* {
         program.start();
         return program.main.window;
     }},
    // What the window says of the router, at its longest: a line the user reads without hovering.
    {QStringLiteral("main window, no public address"),
     [](Program& program) -> QWidget* {
         program.start();
         program.main.reachLabel->setText(
             QStringLiteral("No public address of the router's own: visitors cannot reach this server over IPv4"));
         program.main.reachLabel->show();
         return program.main.window;
     }},
    {QStringLiteral("main window, port held by another machine"),
     [](Program& program) -> QWidget* {
         program.start();
         program.main.reachLabel->setText(
             QStringLiteral("Port 80 not forwarded: another machine holds the port, and the router has no other"));
         program.main.reachLabel->show();
         return program.main.window;
     }},
    {QStringLiteral("main window, another port offered"),
     [](Program& program) -> QWidget* {
         program.start();
         program.main.reachLabel->setText(QStringLiteral("Port 80 not forwarded: the router offered port 65535 "
                                                         "instead, which visitors do not use"));
         program.main.reachLabel->show();
         return program.main.window;
     }},
    {QStringLiteral("account setup"),
     [](Program& program) -> QWidget* {
         program.setup().window->show();
         return program.setup().window;
     }},
    {QStringLiteral("registration"),
     [](Program& program) -> QWidget* {
         program.registration().window->show();
         return program.registration().window;
     }},
    {QStringLiteral("progress, linking"),
     [](Program& program) -> QWidget* {
         program.windows.progress().showProgress(QStringLiteral("Linking"),
                                                 QStringLiteral("Linking to Zabrell server, please wait . . ."));
         return program.progress().window;
     }},
    // At close, after a link at start-up: the same window with a longer line.
    {QStringLiteral("progress, unlinking"),
     [](Program& program) -> QWidget* {
         program.windows.progress().showProgress(QStringLiteral("Linking"),
                                                 QStringLiteral("Linking to Zabrell server, please wait . . ."));
         program.windows.progress().hide();
         program.windows.progress().showProgress(QStringLiteral("Unlinking"),
                                                 QStringLiteral("Unlinking from Zabrell server, please wait . . ."));
         return program.progress().window;
     }},
    {QStringLiteral("about"),
     [](Program& program) -> QWidget* {
         program.about().window->show();
         return program.about().window;
     }},
};

// A caption as it shows, without the "&" that marks its shortcut.
QString shown(QString caption) {
    return caption.remove(QRegularExpression(QStringLiteral("&(?!&)")));
}

// How wide a control must be for its whole caption: the text in the control's font, with the style's indicator and
// spacing for check and radio buttons and its margins and frame for push buttons.
int widthNeeded(const QWidget* control, const QString& caption) {
    const QStyle* style = control->style();
    QStyleOptionButton option;
    option.initFrom(control);
    const int text = control->fontMetrics().horizontalAdvance(shown(caption));
    if (const auto* push = qobject_cast<const QPushButton*>(control)) {
        const int frames = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, control) +
                           (push->autoDefault() ? 2 * style->pixelMetric(QStyle::PM_ButtonDefaultIndicator) : 0);
        return text + style->pixelMetric(QStyle::PM_ButtonMargin, &option, control) + frames;
    }
    if (qobject_cast<const QRadioButton*>(control))
        return style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, &option, control) +
               style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, &option, control) + text;
    if (qobject_cast<const QCheckBox*>(control))
        return style->pixelMetric(QStyle::PM_IndicatorWidth, &option, control) +
               style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, &option, control) + text;
    return text + control->width() - control->contentsRect().width(); // a label, less its frame
}

// Everything that cuts a caption of the window: a caption wider than its control, a group box's title or a menu's
// title outside its box or bar, a control that covers part of another beside it, a control outside the window.
QStringList cutCaptions(QWidget* window) {
    QStringList faults;
    const auto name = [](const QWidget* control) { return control->objectName(); };
    for (QWidget* control : window->findChildren<QWidget*>()) {
        if (!control->isVisibleTo(window))
            continue;
        QString caption;
        if (const auto* button = qobject_cast<QAbstractButton*>(control))
            caption = button->text();
        else if (const auto* label = qobject_cast<QLabel*>(control))
            caption = label->text();
        const auto* wrapped = qobject_cast<QLabel*>(control);
        if (wrapped && wrapped->wordWrap()) {
            // A caption that may take more than one line: all of its lines fit the label.
            const QRect lines = control->fontMetrics().boundingRect(control->contentsRect(), Qt::TextWordWrap, caption);
            if (lines.width() > control->contentsRect().width() || lines.height() > control->contentsRect().height())
                faults << QStringLiteral("%1 is %2x%3 pixels, its caption \"%4\" needs %5x%6")
                              .arg(name(control))
                              .arg(control->contentsRect().width())
                              .arg(control->contentsRect().height())
                              .arg(caption)
                              .arg(lines.width())
                              .arg(lines.height());
        } else if (!caption.isEmpty() && widthNeeded(control, caption) > control->width())
            faults << QStringLiteral("%1 is %2 pixels wide, its caption \"%3\" needs %4")
                          .arg(name(control))
                          .arg(control->width())
                          .arg(caption)
                          .arg(widthNeeded(control, caption));
        if (!caption.isEmpty() && control->fontMetrics().height() > control->height())
            faults << QStringLiteral("%1 is lower than its caption").arg(name(control));
        if (const auto* box = qobject_cast<QGroupBox*>(control)) {
            caption = box->title();
            QStyleOptionGroupBox option;
            option.initFrom(box);
            option.text = box->title();
            option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
            const QRect title =
                box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
            if (!box->rect().contains(title))
                faults << QStringLiteral("%1's title reaches out of it").arg(name(control));
        }
        if (const auto* bar = qobject_cast<QMenuBar*>(control)) {
            for (QAction* menu : bar->actions()) {
                const QRect title = bar->actionGeometry(menu);
                if (title.isEmpty() || !bar->rect().contains(title) ||
                    bar->fontMetrics().horizontalAdvance(shown(menu->text())) > title.width())
                    faults << QStringLiteral("the menu title \"%1\" does not fit the menu bar").arg(menu->text());
            }
        }
        if (caption.isEmpty())
            continue;
        const QRect inWindow(control->mapTo(window, QPoint(0, 0)), control->size());
        if (!window->rect().contains(inWindow))
            faults << QStringLiteral("%1 reaches out of the window").arg(name(control));
        for (const QWidget* other : control->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            const QRect mine = control->geometry(), theirs = other->geometry();
            if (other != control && other->isVisibleTo(window) && mine.intersects(theirs) && !mine.contains(theirs) &&
                !theirs.contains(mine))
                faults << QStringLiteral("%1 and %2 overlap").arg(name(control), name(other));
        }
    }
    return faults;
}

} // namespace

class LayoutTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowsAreInTheFaceAsked();
    void menusKeepTheDesktopsFont();
    void menuBarExtensionShowsTheStylesPicture();
    void captionsFitTheirControls_data();
    void captionsFitTheirControls();
    void controlsStayWhereTheFormsPutThem_data();
    void controlsStayWhereTheFormsPutThem();
};

// The run is in the face asked for, on whichever platform plugin: otherwise it would prove nothing.
void LayoutTest::windowsAreInTheFaceAsked() {
    Program program;
    const QString family = QFontInfo(program.main.usernameEdit->font()).family();
    qInfo("the windows' face: %s", qPrintable(family));
    QCOMPARE(family, faceAsked());
    QCOMPARE(QFontInfo(defaultFormFont()).family(), faceAsked());
}

// The forms are in their own font; the application's, which the menus, windows of their own, and the message boxes
// show, stays the desktop's.
void LayoutTest::menusKeepTheDesktopsFont() {
    const QFont desktops = QGuiApplication::font();
    Program program;
    QCOMPARE(QGuiApplication::font(), desktops);
    QVERIFY2(program.main.usernameEdit->font() != desktops, "the form's font is the desktop's: this proves nothing");
    const QList<QMenu*> menus = program.main.window->findChildren<QMenu*>();
    QVERIFY(!menus.isEmpty());
    for (const QMenu* menu : menus)
        QCOMPARE(menu->font(), QApplication::font(menu));
}

// The menu bar's extension button, loaded only when it is drawn, shows the style's picture.
void LayoutTest::menuBarExtensionShowsTheStylesPicture() {
    Program program;
    const auto* extension = program.main.window->menuBar()->findChild<QToolButton*>();
    QVERIFY(extension);
    const auto* formStyle = qobject_cast<const QProxyStyle*>(QApplication::style());
    QVERIFY(formStyle);
    const QImage shown = extension->icon().pixmap(16, 16).toImage();
    QVERIFY(!shown.isNull());
    QCOMPARE(
        shown,
        formStyle->baseStyle()->standardIcon(QStyle::SP_ToolBarHorizontalExtensionButton).pixmap(16, 16).toImage());
}

void LayoutTest::captionsFitTheirControls_data() {
    QTest::addColumn<QString>("window");
    for (const auto& window : Windows)
        QTest::newRow(qPrintable(window.first)) << window.first;
}

void LayoutTest::captionsFitTheirControls() {
    QFETCH(QString, window);
    Program program;
    QWidget* shownWindow = Windows.at(window)(program);
    QVERIFY(shownWindow->isVisible());
    const QStringList faults = cutCaptions(shownWindow);
    // A picture for a person to look at, where asked for.
    if (const QString pictures = qEnvironmentVariable("ZABRELL_LAYOUT_PICTURES"); !pictures.isEmpty())
        QVERIFY(shownWindow->grab().save(QDir(pictures).filePath(window + QStringLiteral(".png"))));
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
}

void LayoutTest::controlsStayWhereTheFormsPutThem_data() {
    if (faceAsked() != Liberation)
        QSKIP("the forms were laid out for Liberation Sans; in another face captions may grow");
    QTest::addColumn<QString>("window");
    for (const auto& layout : LiberationLayouts)
        QTest::newRow(qPrintable(layout.first)) << layout.first;
}

void LayoutTest::controlsStayWhereTheFormsPutThem() {
    QFETCH(QString, window);
    if (window == QLatin1String("about") && ServiceDomain != QLatin1String("zabrell.example"))
        QSKIP("the About box's second line holds the service's domain, and was measured with zabrell.example");
    Program program;
    QWidget* shownWindow = Windows.at(window)(program);
    const WindowLayout& layout = LiberationLayouts.at(window);
    QCOMPARE(shownWindow->size(), layout.size);
    for (const Placed& placed : layout.controls) {
        const auto* control = shownWindow->findChild<QWidget*>(QString::fromLatin1(placed.control));
        QVERIFY2(control, placed.control);
        QRect expected = placed.place;
        if (expected.width() == -1)
            expected.setWidth(control->sizeHint().width());
        QVERIFY2(control->geometry() == expected, qPrintable(QStringLiteral("%1 is at %2,%3 %4x%5")
                                                                 .arg(QString::fromLatin1(placed.control))
                                                                 .arg(control->x())
                                                                 .arg(control->y())
                                                                 .arg(control->width())
                                                                 .arg(control->height())));
    }
}

int main(int argc, char* argv[]) {
    // Fontconfig reads its configuration once, when the application first asks for fonts.
    QTemporaryDir fonts;
    QFile configuration(fonts.filePath(QStringLiteral("fonts.conf")));
    if (!configuration.open(QIODevice::WriteOnly) ||
        !configuration.write(fontConfiguration(faceAsked(), fonts.filePath(QStringLiteral("cache")))))
        qFatal("cannot write the font configuration");
    configuration.close();
    qputenv("FONTCONFIG_FILE", configuration.fileName().toLocal8Bit());
    QApplication application(argc, argv);
    LayoutTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_layout.moc"
