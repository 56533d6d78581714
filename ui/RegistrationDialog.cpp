// The registration dialog: registers an account and tells the program about it.
#include "ui/RegistrationDialog.h"

#include "ui/FormLook.h"
#include "ui/MessageLoop.h"
#include "ui_RegistrationDialog.h"

namespace {

// Sends the typed name, password and address to the service as one request and turns the outcome
// into a message box. A click reaches registerAccount() through the message loop, which shows any
// exception that leaves it. messageFor() picks the text; on success alone the signal then hands
// the details to its listeners and the button is retired. After a refusal the dialog can be used
// for another try.
struct Message {
    QString text;
    QString caption;
};

// Refused leaves the switch for the general text after it, as a value outside the enum would; with
// no default label, a compiler can still warn when a new outcome lacks a case.
Message messageFor(RegistrationOutcome outcome) {
    const QString failed = QStringLiteral("Registration Failed");
    switch (outcome) {
    case RegistrationOutcome::Registered:
        return {QStringLiteral("Your Account Has Been Created Successfully\n"
                               "You should receive a confirmation email shortly."),
                QStringLiteral("Account Registered")};
    case RegistrationOutcome::UserNameNotAlphanumeric:
        return {QStringLiteral("Username may only contain alphanumeric characters."), failed};
    case RegistrationOutcome::UserNameTaken:
        return {QStringLiteral("The username you choose is taken.\nPlease select a different username."), failed};
    case RegistrationOutcome::NoUserName:
        return {QStringLiteral("You must choose a username."), failed};
    case RegistrationOutcome::NoPassword:
        return {QStringLiteral("You must select a password for your account."), failed};
    case RegistrationOutcome::Refused:
        break;
    }
    return {QStringLiteral("Registration Failed, Please Try Again."), failed};
}

} // namespace

RegistrationDialog::RegistrationDialog(ServiceClient& service, MessageLoop& messageLoop, QWidget* parent)
    : DialogBase(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                             Qt::WindowCloseButtonHint)
    , ui(std::make_unique<Ui::RegistrationDialog>())
    , m_service(service)
    , m_messageLoop(messageLoop) {
    makeControlsInFormFont(this, [this] { ui->setupUi(this); });
    // Has to follow setupUi(), which creates the button passed here.
    m_registerButton = std::make_unique<RequestButton>(this, ui->registerButton, m_service);
    m_messageLoop.connect(ui->registerButton, &QPushButton::clicked, this, [this] { registerAccount(); });
    m_messageLoop.connect(ui->closeButton, &QPushButton::clicked, this, [this] { reject(); });
}

RegistrationDialog::~RegistrationDialog() = default;

void RegistrationDialog::registerAccount() {
    // Held to the end of the function, so work queued with afterRequests() waits until the message
    // has been shown and the listeners told.
    const MessageLoop::RequestHandling handling(m_messageLoop);
    holdingCloses([this] {
        // Needs no starting value: if the request throws, control leaves before this is read, with
        // no signal sent and the button not retired.
        RegistrationOutcome outcome;
        {
            // The button and the cursor are back before the outcome is shown, whichever message follows.
            const auto busy = m_registerButton->busy();
            outcome = m_service.registerAccount(Login{ui->usernameEdit->text(), ui->passwordEdit->text()},
                                                ui->emailEdit->text());
        }
        const Message message = messageFor(outcome);
        m_messageLoop.messageBoxes().inform(message.text, message.caption);
        if (outcome != RegistrationOutcome::Registered)
            return;
        // The boxes as they stand now: the user may have edited them while the request waited.
        Q_EMIT accountRegistered(Login{ui->usernameEdit->text(), ui->passwordEdit->text()}, ui->emailEdit->text());
        // Only one account can be registered in a run.
        m_registerButton->retire();
    });
}
