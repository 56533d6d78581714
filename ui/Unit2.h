// The account setup dialog: the account's e-mail address and offline URL.
#pragma once

#include "Forms.h"
#include "ui_Unit2.h"

class TSetupForm : public TCentredDialog, public Ui::TSetupForm {
    Q_OBJECT
public:
    explicit TSetupForm(QWidget* parent = nullptr);
};

extern TSetupForm* SetupForm;
