// Setting up the application and creating and destroying its windows in their order.
#include "Lifecycle.h"

#include "Forms.h"
#include "TApplication.h"
#include "Unit1.h"
#include "Unit2.h"
#include "Unit3.h"
#include "Unit4.h"
#include "Unit5.h"

#include <QApplication>

void SetUpApplication() {
    Application.Title = QStringLiteral("Zabrell");
    QApplication::setApplicationName(Application.Title);
    // Desktop shells match the windows to the installed menu entry.
    QApplication::setDesktopFileName(QStringLiteral("org.zabrell.Zabrell"));
    installFormStyle();
}

void CreateForms() {
    Form1 = new TForm1;
    SetupForm = new TSetupForm(Form1);
    RegisterForm = new TRegisterForm(Form1);
    StatusForm = new TStatusForm(Form1);
    AboutForm = new TAboutForm(Form1);
}

void DestroyForms() {
    delete std::exchange(AboutForm, nullptr);
    delete std::exchange(StatusForm, nullptr);
    delete std::exchange(RegisterForm, nullptr);
    delete std::exchange(SetupForm, nullptr);
    delete std::exchange(Form1, nullptr);
}
