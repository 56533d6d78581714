// The look the program's windows share: their fonts, their style, labels that size themselves to their text, and
// controls that grow to fit their captions.
#pragma once

#include <QFont>
#include <QString>
#include <functional>

class QLabel;
class QWidget;

// A font of the given family and character height in pixels; where the family is missing, the closest sans-serif.
QFont formFont(const QString& family, int pixelSize, bool bold = false);
// The font that every window uses: "MS Sans Serif", 11 pixels high.
QFont defaultFormFont();

// Gives a form that font, then has `makeControls` make its controls, each laid out once, in it.
void makeControlsInFormFont(QWidget* form, const std::function<void()>& makeControls);

// The look the windows were laid out for, over the desktop's style: password boxes echo "*", and a check box or
// radio button keeps its caption close to its box so that the caption fits the control's width.
void installFormStyle();

// A label keeps its left and top edges; its width and height follow its text, and its form fits it as below.
void setLabelText(QLabel* label, const QString& text);
// Each label of `form` takes the size of its text, but one that wraps its lines, which keeps the room it was given.
void sizeLabelsToText(QWidget* form);

// The forms are laid out for the widths of Liberation Sans. In a wider face, a control whose caption does not fit
// grows to fit it, with the controls of its size in line with it and the group box that holds it. What it or a
// label then runs into on its right moves over, with the controls in line with that; the form widens when a control
// comes too close to its right edge. Where every caption fits, nothing moves.
void fitControlsToCaptions(QWidget* form);
