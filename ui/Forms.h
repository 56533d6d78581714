// What the program's windows share: their fonts, labels that size themselves to their text, and centring.
#pragma once

#include "TApplication.h"

#include <QDialog>
#include <QFont>
#include <QScopeGuard>
#include <optional>
#include <string_view>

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

// The message box that a reply code of the service leads to.
struct ReplyMessage {
    std::string_view code;
    QString text;
    QString caption;
};

// Connects a Qt signal to an event handler of a window, through the application's failure display.
template <typename Sender, typename Signal, typename Form>
void onEvent(Sender* sender, Signal signal, Form* form, void (Form::*handler)(QObject*)) {
    QObject::connect(sender, signal, form,
                     [sender, form, handler] { Application.Dispatch([&] { (form->*handler)(sender); }); });
}

// While it lives, a dialog's button is disabled and the hourglass is the dialog's own cursor; both come back however
// the scope it guards is left, a failure included.
class TBusyButton {
public:
    TBusyButton(QWidget* dialog, QWidget* button);
    ~TBusyButton();
    TBusyButton(const TBusyButton&) = delete;
    TBusyButton& operator=(const TBusyButton&) = delete;

private:
    QWidget* m_dialog;
    QWidget* m_button;
};

// A dialog that sizes its labels to their text and is centred on the screen the first time it is shown, and stays
// where it was left afterwards.
class TDialogForm : public QDialog {
public:
    using QDialog::QDialog;

    // Ends the modal showing; while a request of the dialog waits, only once that request's handler has finished.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

    // Runs a handler that waits for a request; a close asked for meanwhile is held until it has finished.
    template <typename Handler> void holdingCloses(Handler&& handler);

private:
    bool m_placed = false;
    int m_handlersRunning = 0;
    std::optional<int> m_heldResult;
};

template <typename Handler> void TDialogForm::holdingCloses(Handler&& handler) {
    ++m_handlersRunning;
    const auto release = qScopeGuard([this] {
        if (--m_handlersRunning == 0 && m_heldResult)
            QDialog::done(*std::exchange(m_heldResult, std::nullopt));
    });
    handler();
}

// A window whose caption bar has no buttons: nothing but the program closes it.
class TCaptionOnlyDialog : public TDialogForm {
public:
    explicit TCaptionOnlyDialog(QWidget* parent);
    void reject() override {} // no Escape key and no close request from the window manager
};
