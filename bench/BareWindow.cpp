// bench_bare: the baseline of the start-up, memory and idle figures, a bare Qt Widgets program of the same size as
// the main window: one QMainWindow with a menu, a status bar and a dozen controls, and nothing else. It runs until a
// signal ends it (bench/run measures it from outside, with zabrell_mapped, as it measures the program).
//
// Usage: bench_bare [--reads]
//   --reads   reads the network interfaces and the routing table as often as the program's address watcher does: what
//             every look must ask the kernel, the floor under the program's idle cost
#include "NetworkReads.h"

#include <QApplication>
#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStatusBar>
#include <QTimer>

namespace {

// Three rows of four controls, of the kinds the main window has.
QWidget* dozenControls() {
    auto* area = new QWidget;
    auto* grid = new QGridLayout(area);
    grid->addWidget(new QLabel(QStringLiteral("Username")), 0, 0);
    grid->addWidget(new QLineEdit, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Password")), 0, 2);
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    grid->addWidget(password, 0, 3);
    grid->addWidget(new QCheckBox(QStringLiteral("Option one")), 1, 0);
    grid->addWidget(new QCheckBox(QStringLiteral("Option two")), 1, 1);
    grid->addWidget(new QRadioButton(QStringLiteral("Choice one")), 1, 2);
    grid->addWidget(new QRadioButton(QStringLiteral("Choice two")), 1, 3);
    grid->addWidget(new QPushButton(QStringLiteral("Start")), 2, 0);
    grid->addWidget(new QPushButton(QStringLiteral("Stop")), 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("Address")), 2, 2);
    grid->addWidget(new QLabel(QStringLiteral("127.0.0.1")), 2, 3);
    return area;
}

void addMenus(QMainWindow& window) {
    QMenu* file = window.menuBar()->addMenu(QStringLiteral("&File"));
    file->addAction(QStringLiteral("E&xit"), &window, &QWidget::close);
    QMenu* help = window.menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(QStringLiteral("&About"));
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    // Its first line edit takes the focus and would repaint a blinking caret twice a second, which the program's main
    // window, with no caret to blink at start, does not do; idle, that repainting would outweigh all else.
    QApplication::setCursorFlashTime(0);
    QMainWindow window;
    addMenus(window);
    window.setCentralWidget(dozenControls());
    window.statusBar()->showMessage(QStringLiteral("Ready"));
    QTimer reads;
    if (QCoreApplication::arguments().contains(QStringLiteral("--reads"))) {
        QObject::connect(&reads, &QTimer::timeout, &readNetwork);
        reads.start(ReadInterval);
    }
    window.show();
    return QApplication::exec();
}
