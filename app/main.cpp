// The program's entry point: the application set up, the five windows in their order, and the message loop.
#include "Lifecycle.h"
#include "TApplication.h"
#include "Unit1.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    SetUpApplication();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.zabrell.Zabrell.png"))); // for every window
    try {
        CreateForms();
        Application.Run(Form1);
    } catch (const std::exception& failure) {
        Application.ShowException(failure);
    }
    DestroyForms();
    return 0;
}
