// The account setup dialog: sends the e-mail address and offline URL to the service with the main window's login.
#include "ui/AccountSetupDialog.h"

#include "ui/FormLook.h"
#include "ui/MessageLoop.h"
#include "ui_AccountSetupDialog.h"

namespace {

struct Message {
    QString text;
    QString caption;
};

// `Refused` leaves the switch to share the general failure text below, which also answers for a
// value no case names. With no default label, a compiler that checks switches can point out an
// outcome added later.
Message messageFor(AccountUpdateOutcome outcome) {
    switch (outcome) {
    case AccountUpdateOutcome::Updated:
        return {QStringLiteral("Your Account Was Updated Successfully"), QStringLiteral("Account Updated")};
    case AccountUpdateOutcome::InvalidUser:
        return {QStringLiteral("Invalid Username.\nPlease Correct the Username located on the Main Window"),
                QStringLiteral("Account Update Failed")};
    case AccountUpdateOutcome::InvalidPassword:
        return {QStringLiteral("Invalid Password.\nPlease Correct the Password on the Main Window"),
                QStringLiteral("Invalid Password")};
    case AccountUpdateOutcome::Refused:
        break;
    }
    return {QStringLiteral("Sorry, Unable to Update Account Information"), QStringLiteral("Account Update Failed")};
}

} // namespace

AccountSetupDialog::AccountSetupDialog(ServiceClient& service, MessageLoop& messageLoop, LoginSource login,
                                       QWidget* parent)
    : DialogBase(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                             Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::AccountSetupDialog>())
    , m_service(service)
    , m_messageLoop(messageLoop)
    , m_login(std::move(login)) {
    // The controls exist only once `setupUi` has run, so the size, the request button and the
    // connections below have to come after it.
    makeControlsInFormFont(this, [this] { ui->setupUi(this); });
    // Equal minimum and maximum widths make `fitControlsToCaptions` widen the dialog with
    // `setFixedWidth` if a caption needs more room at first show.
    setFixedSize(size());
    m_updateAccountButton = std::make_unique<RequestButton>(this, ui->updateAccountButton, m_service);
    m_messageLoop.connect(ui->updateAccountButton, &QPushButton::clicked, this, [this] { updateAccount(); });
    // While an update runs, `accept` ends in `DialogBase::done`, which only stores the result; the
    // dialog closes when the handler count falls from 1 to 0.
    m_messageLoop.connect(ui->okButton, &QPushButton::clicked, this, [this] { accept(); });
}

// Defined here, where `Ui::AccountSetupDialog` is a complete type, as its `unique_ptr` needs to
// delete it.
AccountSetupDialog::~AccountSetupDialog() = default;

QString AccountSetupDialog::email() const {
    return ui->emailEdit->text();
}

void AccountSetupDialog::setEmail(const QString& email) {
    ui->emailEdit->setText(email);
}

QString AccountSetupDialog::offlineUrl() const {
    return ui->offlineUrlEdit->text();
}

void AccountSetupDialog::setOfflineUrl(const QString& offlineUrl) {
    ui->offlineUrlEdit->setText(offlineUrl);
}

// The button stays disabled and the hourglass stays until the user has read the outcome.
void AccountSetupDialog::updateAccount() {
    const MessageLoop::RequestHandling handling(m_messageLoop);
    holdingCloses([this] {
        // Released when this lambda returns, so the button and cursor are restored before
        // `holdingCloses` carries out a held close.
        const auto busy = m_updateAccountButton->busy();
        // `m_login` is called anew for each update, so a name or password corrected in the main
        // window counts at the next click.
        const Message message = messageFor(m_service.updateAccount(m_login(), email(), offlineUrl()));
        m_messageLoop.messageBoxes().inform(message.text, message.caption);
    });
}
