// What the program's windows share: their fonts, labels that size themselves to their text, and centring.
#pragma once

#include <QDialog>
#include <QFont>

class QLabel;

// A font of the given family and character height in pixels; where the family is missing, the closest sans-serif.
QFont formFont(const QString& family, int pixelSize, bool bold = false);
// The font that every window uses: "MS Sans Serif", 11 pixels high.
QFont defaultFormFont();

// The look the windows were laid out for, over the desktop's style: password boxes echo "*", and a check box or
// radio button keeps its caption close to its box so that the caption fits the control's width.
void installFormStyle();

// A label keeps its left and top edges; its width and height follow its text.
void setLabelText(QLabel* label, const QString& text);
void sizeLabelsToText(QWidget* form);

// A dialog that is centred on the screen the first time it is shown and stays where it was left afterwards.
class TCentredDialog : public QDialog {
public:
    using QDialog::QDialog;

protected:
    void showEvent(QShowEvent* event) override;

private:
    bool m_placed = false;
};

// A window whose caption bar has no buttons: nothing but the program closes it.
class TCaptionOnlyDialog : public TCentredDialog {
public:
    explicit TCaptionOnlyDialog(QWidget* parent);
    void reject() override {} // no Escape key and no close request from the window manager
};
