// AboutDialog: the product's name and where to find updates.
#pragma once

#include "ui/DialogBase.h"

#include <memory>

namespace Ui {
class AboutDialog;
}

class AboutDialog : public CaptionOnlyDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent);
    ~AboutDialog() override;

private:
    std::unique_ptr<Ui::AboutDialog> ui;
};
