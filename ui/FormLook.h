// The look the program's windows share: their fonts, their style, and labels that size themselves to their text.
#pragma once

#include <QFont>
#include <QString>

class QLabel;
class QWidget;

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
