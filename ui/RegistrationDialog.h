// RegistrationDialog: creates a new account on the service and hands it to the rest of the program.
#pragma once

#include "service/ServiceClient.h"
#include "ui/DialogBase.h"

#include <memory>

namespace Ui {
class RegistrationDialog;
}
class MessageLoop;

class RegistrationDialog : public DialogBase {
    Q_OBJECT
public:
    RegistrationDialog(ServiceClient& service, MessageLoop& messageLoop, QWidget* parent);
    ~RegistrationDialog() override;

    void registerAccount();

Q_SIGNALS:
    // The service created the account; the user has read the message that says so.
    void accountRegistered(const Login& login, const QString& email);

private:
    std::unique_ptr<Ui::RegistrationDialog> ui;
    ServiceClient& m_service;
    MessageLoop& m_messageLoop;
    std::unique_ptr<RequestButton> m_registerButton;
};
