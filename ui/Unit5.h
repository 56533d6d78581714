// The About box.
#pragma once

#include "Forms.h"
#include "ui_Unit5.h"

// Does its own work in the constructor; closing is left to QDialog's accept.
class TAboutForm : public TCaptionOnlyDialog, public Ui::TAboutForm {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* parent = nullptr);
};

extern TAboutForm* AboutForm;
