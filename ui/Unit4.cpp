// The progress window.
#include "Unit4.h"

TStatusForm* StatusForm = nullptr;

TStatusForm::TStatusForm(QWidget* parent)
    : TCaptionOnlyDialog(parent) {
    setupUi(this);
    setFont(defaultFormFont());
    Label1->setFont(formFont(QStringLiteral("MS Sans Serif"), 16));
    sizeLabelsToText(this);
    setFixedSize(size());
}

void TStatusForm::showProgress(const QString& caption, const QString& text) {
    setWindowTitle(caption);
    setLabelText(Label1, text);
    show();
    raise();
}
