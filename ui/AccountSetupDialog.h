// AccountSetupDialog: the account's e-mail address and offline URL, and the account update that sends them.
#pragma once

#include "service/ServiceClient.h"
#include "ui/DialogBase.h"

#include <functional>
#include <memory>

namespace Ui {
class AccountSetupDialog;
}
class MessageLoop;

class AccountSetupDialog : public DialogBase {
    Q_OBJECT
public:
    // The account an update is sent for: the user name and password as the main window holds them.
    using LoginSource = std::function<Login()>;

    AccountSetupDialog(ServiceClient& service, MessageLoop& messageLoop, LoginSource login, QWidget* parent);
    ~AccountSetupDialog() override;

    QString email() const;
    void setEmail(const QString& email);
    QString offlineUrl() const;
    void setOfflineUrl(const QString& offlineUrl);

    void updateAccount();

private:
    std::unique_ptr<Ui::AccountSetupDialog> ui;
    ServiceClient& m_service;
    MessageLoop& m_messageLoop;
    LoginSource m_login;
    std::unique_ptr<RequestButton> m_updateAccountButton;
};
