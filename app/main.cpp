// The program's entry point: the application title and icon, the five windows in their order, and the message loop.
#include "Forms.h"
#include "TApplication.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "Unit5.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    Application.Title = QStringLiteral("Zabrell");
    QApplication::setApplicationName(Application.Title);
    // Every window shows the program's icon, and desktop shells match the windows to the installed menu entry.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/org.zabrell.Zabrell.png")));
    QApplication::setDesktopFileName(QStringLiteral("org.zabrell.Zabrell"));
    installFormStyle();
    try {
        Form1 = new TForm1;
        SetupForm = new TSetupForm(Form1);
        RegisterForm = new TRegisterForm(Form1);
        StatusForm = new TStatusForm(Form1);
        AboutForm = new TAboutForm(Form1);
        Application.Run(Form1);
    } catch (const std::exception& failure) {
        Application.ShowException(failure);
    }
    // The windows go in the reverse order of their creation.
    delete AboutForm;
    delete StatusForm;
    delete RegisterForm;
    delete SetupForm;
    delete Form1;
    return 0;
}
