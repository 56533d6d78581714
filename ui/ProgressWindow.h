// ProgressWindow: shown while the program links at start-up and unlinks at close.
#pragma once

#include "ui/DialogBase.h"

#include <memory>

namespace Ui {
class ProgressWindow;
}

class ProgressWindow : public CaptionOnlyDialog {
    Q_OBJECT
public:
    explicit ProgressWindow(QWidget* parent);
    ~ProgressWindow() override;

    // Sets the caption and the one line of text, then shows the window without making it modal.
    void showProgress(const QString& caption, const QString& text);

private:
    std::unique_ptr<Ui::ProgressWindow> ui;
};
