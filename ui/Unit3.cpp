// The registration dialog.
#include "Unit3.h"

TRegisterForm* RegisterForm = nullptr;

TRegisterForm::TRegisterForm(QWidget* parent)
    : TCentredDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                                 Qt::WindowCloseButtonHint) {
    setupUi(this);
    setFont(defaultFormFont());
    sizeLabelsToText(this);
}
