// The registration dialog: creates a new account on the service.
#pragma once

#include "Forms.h"
#include "ui_Unit3.h"

class TRegisterForm : public TDialogForm, public Ui::TRegisterForm {
    Q_OBJECT
public:
    explicit TRegisterForm(QWidget* parent = nullptr);

    void RegisterBtnClick(QObject* Sender);
    void CloseBtnClick(QObject* Sender);
};

extern TRegisterForm* RegisterForm;
