// The account setup dialog.
#include "Unit2.h"

TSetupForm* SetupForm = nullptr;

TSetupForm::TSetupForm(QWidget* parent)
    : TCentredDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                 Qt::WindowCloseButtonHint) {
    setupUi(this);
    setFont(defaultFormFont());
    sizeLabelsToText(this);
    setFixedSize(size());
}
