// What the program's dialogs share: first-show centring, closes held while a request waits, and a busy button.
#pragma once

#include <QDialog>
#include <QScopeGuard>
#include <optional>
#include <utility>

// A dialog that sizes its labels to their text and is centred on the screen the first time it is shown, and stays
// where it was left afterwards.
class DialogBase : public QDialog {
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

template <typename Handler> void DialogBase::holdingCloses(Handler&& handler) {
    ++m_handlersRunning;
    const auto release = qScopeGuard([this] {
        if (--m_handlersRunning == 0 && m_heldResult)
            QDialog::done(*std::exchange(m_heldResult, std::nullopt));
    });
    handler();
}

// A window whose caption bar has no buttons: nothing but the program closes it.
class CaptionOnlyDialog : public DialogBase {
public:
    explicit CaptionOnlyDialog(QWidget* parent);
    void reject() override {} // no Escape key and no close request from the window manager
};

// While it lives, a dialog's button is disabled and the hourglass is the dialog's own cursor; both come back however
// the scope it guards is left, a failure included.
class BusyButton {
public:
    BusyButton(QWidget* dialog, QWidget* button);
    ~BusyButton();
    BusyButton(const BusyButton&) = delete;
    BusyButton& operator=(const BusyButton&) = delete;

private:
    QWidget* m_dialog;
    QWidget* m_button;
};
