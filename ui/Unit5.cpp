// The About box: the product's name and where to find updates.
#include "Unit5.h"

#include "ServiceRequests.h"

// Sets the fonts and text once, at construction; Button1 then closes the box as accepted.
TAboutForm* AboutForm = nullptr;

TAboutForm::TAboutForm(QWidget* parent)
    : TCaptionOnlyDialog(parent) {
    setFont(defaultFormFont());
    setupUi(this);
    Label1->setFont(formFont(QStringLiteral("Arial"), 27, true));
    // One sentence runs on from Label3 into Label4, so change both together.
    Label3->setText(QStringLiteral("Zabrell keeps your server at one link, just as you"));
    Label4->setText(QStringLiteral("like.  For updates please visit our web-site at ") + productWebPage());
    connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
    setFixedSize(size());
}
