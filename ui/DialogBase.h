// What the program's dialogs share: first-show centring, closes held while a request waits, and request buttons.
#pragma once

#include "service/ServiceClient.h"

#include <QDialog>
#include <QPushButton>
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

// A dialog's button that sends a request. It is enabled only while the dialog is not busy with a request of its own
// and no other request of the program waits: a second request would be refused, and the message box of that refusal
// would hold up the waiting request until the user closed it.
class RequestButton {
public:
    RequestButton(QWidget* dialog, QPushButton* button, const ServiceClient& service);
    ~RequestButton();
    RequestButton(const RequestButton&) = delete;
    RequestButton& operator=(const RequestButton&) = delete;

    // While the returned guard lives, the dialog is busy with its own request: the button is disabled and the
    // hourglass is the dialog's own cursor; both come back however the scope is left, a failure included.
    [[nodiscard]] auto busy() {
        setBusy(true);
        return qScopeGuard([this] { setBusy(false); });
    }
    // The button is disabled for the rest of the run.
    void retire();

private:
    void setBusy(bool busy);
    void update();

    QWidget* m_dialog;
    QPushButton* m_button;
    const ServiceClient& m_service;
    QMetaObject::Connection m_waitingWatch;
    bool m_busy = false;
    bool m_retired = false;
};
