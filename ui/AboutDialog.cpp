// The About box: its title in large type, one sentence over two lines, and "Ok".
#include "ui/AboutDialog.h"

#include "service/ServiceUrls.h"
#include "ui/FormLook.h"
#include "ui_AboutDialog.h"

AboutDialog::AboutDialog(QWidget* parent)
    : CaptionOnlyDialog(parent)
    , ui(std::make_unique<Ui::AboutDialog>()) {
    makeControlsInFormFont(this, [this] { ui->setupUi(this); });
    ui->titleLabel->setFont(formFont(QStringLiteral("Arial"), 27, true));
    ui->textLine1Label->setText(QStringLiteral("Zabrell keeps your server at one link, just as you"));
    ui->textLine2Label->setText(QStringLiteral("like.  For updates please visit our web-site at ") + productWebPage());
    connect(ui->okButton, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(size());
}

AboutDialog::~AboutDialog() = default;
