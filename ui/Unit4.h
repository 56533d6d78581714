// The progress window, shown while the program links at start-up and unlinks at close.
#pragma once

#include "Forms.h"
#include "ui_Unit4.h"

class TStatusForm : public TCaptionOnlyDialog, public Ui::TStatusForm {
    Q_OBJECT
public:
    explicit TStatusForm(QWidget* parent = nullptr);

    // Sets the caption and the one line of text, then shows the window without making it modal.
    void showProgress(const QString& caption, const QString& text);
};

extern TStatusForm* StatusForm;
