// The account setup dialog: sends the e-mail address and offline URL to the service with the main window's login.
#include "Unit2.h"

#include "ServiceRequests.h"
#include "Unit1.h"

#include <array>

TSetupForm* SetupForm = nullptr;

namespace {

const std::array<ReplyMessage, 3> UpdateMessages{{
    {"10", QStringLiteral("Your Account Was Updated Successfully"), QStringLiteral("Account Updated")},
    {"20", QStringLiteral("Invalid Username.\nPlease Correct the Username located on the Main Window"),
     QStringLiteral("Account Update Failed")},
    {"21", QStringLiteral("Invalid Password.\nPlease Correct the Password on the Main Window"),
     QStringLiteral("Invalid Password")},
}};
const ReplyMessage UpdateFailed{
    {}, QStringLiteral("Sorry, Unable to Update Account Information"), QStringLiteral("Account Update Failed")};

} // namespace

TSetupForm::TSetupForm(QWidget* parent)
    : TDialogForm(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                              Qt::WindowCloseButtonHint) {
    setFont(defaultFormFont());
    setupUi(this);
    setFixedSize(size());
    onEvent(UpdateAccountBtn, &QPushButton::clicked, this, &TSetupForm::UpdateAccountBtnClick);
    onEvent(OkBtn, &QPushButton::clicked, this, &TSetupForm::OkBtnClick);
}

// The button stays disabled and the hourglass stays until the user has read the outcome.
void TSetupForm::UpdateAccountBtnClick(QObject*) {
    holdingCloses([this] {
        const TBusyButton busy(this, UpdateAccountBtn);
        Form1->Http->setURL(
            accountUpdateUrl(Form1->Username->text(), Form1->Password->text(), Email->text(), OfflineURL->text()));
        Form1->FetchReplyCode();
        const ReplyMessage& outcome = outcomeOf<ReplyMessage>(Form1->ReplyCode, UpdateMessages, UpdateFailed);
        Application.MessageBox(outcome.text, outcome.caption);
    });
}

void TSetupForm::OkBtnClick(QObject*) {
    done(QDialog::Accepted);
}
