// The progress window.
#include "Unit4.h"

// Builds a fixed-size window once, then reuses it for each progress message.
TStatusForm* StatusForm = nullptr;

TStatusForm::TStatusForm(QWidget* parent)
    : TCaptionOnlyDialog(parent) {
    setFont(defaultFormFont());
    setupUi(this);
    Label1->setFont(formFont(QStringLiteral("MS Sans Serif"), 16));
    // Taken after setupUi, so the form's designed size is kept.
    setFixedSize(size());
}

void TStatusForm::showProgress(const QString& caption, const QString& text) {
    setWindowTitle(caption);
    setLabelText(Label1, text);
    show();
    raise();
}
