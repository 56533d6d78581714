// The registration dialog: registers an account and hands it to the main window and the setup dialog.
#include "Unit3.h"

#include "ServiceRequests.h"
#include "Unit1.h"
#include "Unit2.h"

#include <array>

TRegisterForm* RegisterForm = nullptr;

namespace {

const QString RegistrationFailed = QStringLiteral("Registration Failed");
const std::array<ReplyMessage, 5> RegistrationMessages{{
    {"10",
     QStringLiteral("Your Account Has Been Created Successfully\nYou should receive a confirmation email shortly."),
     QStringLiteral("Account Registered")},
    {"20", QStringLiteral("Username may only contain alphanumeric characters."), RegistrationFailed},
    {"21", QStringLiteral("The username you choose is taken.\nPlease select a different username."),
     RegistrationFailed},
    {"22", QStringLiteral("You must choose a username."), RegistrationFailed},
    {"23", QStringLiteral("You must select a password for your account."), RegistrationFailed},
}};
const ReplyMessage TryAgain{{}, QStringLiteral("Registration Failed, Please Try Again."), RegistrationFailed};

} // namespace

TRegisterForm::TRegisterForm(QWidget* parent)
    : TDialogForm(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                              Qt::WindowCloseButtonHint) {
    setFont(defaultFormFont());
    setupUi(this);
    onEvent(RegisterBtn, &QPushButton::clicked, this, &TRegisterForm::RegisterBtnClick);
    onEvent(CloseBtn, &QPushButton::clicked, this, &TRegisterForm::CloseBtnClick);
}

void TRegisterForm::RegisterBtnClick(QObject*) {
    holdingCloses([this] {
        {
            // The button and the cursor are back before the reply is looked at, whichever message follows.
            const TBusyButton busy(this, RegisterBtn);
            Form1->Http->setURL(registrationUrl(Username->text(), Password->text(), Email->text()));
            Form1->FetchReplyCode();
        }
        const ReplyMessage& outcome = outcomeOf<ReplyMessage>(Form1->ReplyCode, RegistrationMessages, TryAgain);
        Application.MessageBox(outcome.text, outcome.caption);
        if (outcome.code != "10")
            return;
        // The new account is ready for linking; only one account can be registered in a run.
        Form1->Username->setText(Username->text());
        Form1->Password->setText(Password->text());
        SetupForm->Email->setText(Email->text());
        RegisterBtn->setEnabled(false);
    });
}

void TRegisterForm::CloseBtnClick(QObject*) {
    done(QDialog::Accepted);
}
