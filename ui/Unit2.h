// The account setup dialog: the account's e-mail address and offline URL, and the account update.
#pragma once

#include "Forms.h"
#include "ui_Unit2.h"

class TSetupForm : public TDialogForm, public Ui::TSetupForm {
    Q_OBJECT
public:
    explicit TSetupForm(QWidget* parent = nullptr);

    void UpdateAccountBtnClick(QObject* Sender);
    void OkBtnClick(QObject* Sender);
};

extern TSetupForm* SetupForm;
