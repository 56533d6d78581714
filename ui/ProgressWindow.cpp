// The progress window: a caption and one line of text.
#include "ui/ProgressWindow.h"

#include "ui/FormLook.h"
#include "ui_ProgressWindow.h"

// Builds a form of fixed size whose caption and text each call replaces, so one instance can be
// shown again and again.
ProgressWindow::ProgressWindow(QWidget* parent)
    : CaptionOnlyDialog(parent)
    , ui(std::make_unique<Ui::ProgressWindow>()) {
    makeControlsInFormFont(this, [this] { ui->setupUi(this); });
    ui->messageLabel->setFont(formFont(QStringLiteral("MS Sans Serif"), 16));
    setFixedSize(size());
}

ProgressWindow::~ProgressWindow() = default;

void ProgressWindow::showProgress(const QString& caption, const QString& text) {
    setWindowTitle(caption);
    setLabelText(ui->messageLabel, text);
    show();
    // show() does not restack a window that is already visible, so this brings it to the front.
    raise();
}
