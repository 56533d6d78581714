// First-show sizing and centring, held closes and the busy button of the program's dialogs.
#include "ui/DialogBase.h"

#include "ui/FormLook.h"

#include <QApplication>
#include <QScreen>

void DialogBase::done(int result) {
    if (m_handlersRunning > 0) {
        m_heldResult = result;
        return;
    }
    QDialog::done(result);
}

void DialogBase::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (std::exchange(m_placed, true))
        return;
    // Measuring the labels loads their fonts; a dialog does that when it is first needed, not at the program's start.
    sizeLabelsToText(this);
    fitControlsToCaptions(this);
    const QRect screen = (this->screen() ? this->screen() : QApplication::primaryScreen())->geometry();
    const QSize outer = frameGeometry().size();
    move(screen.left() + std::max(0, (screen.width() - outer.width()) / 2),
         screen.top() + std::max(0, (screen.height() - outer.height()) / 2));
}

CaptionOnlyDialog::CaptionOnlyDialog(QWidget* parent)
    : DialogBase(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
}

RequestButton::RequestButton(QWidget* dialog, QPushButton* button, const ServiceClient& service)
    : m_dialog(dialog)
    , m_button(button)
    , m_service(service)
    , m_waitingWatch(QObject::connect(&service, &ServiceClient::waitingChanged, button, [this] { update(); })) {
}

RequestButton::~RequestButton() {
    QObject::disconnect(m_waitingWatch);
}

void RequestButton::retire() {
    m_retired = true;
    update();
}

void RequestButton::setBusy(bool busy) {
    m_busy = busy;
    if (busy)
        m_dialog->setCursor(Qt::WaitCursor);
    else
        m_dialog->unsetCursor();
    update();
}

void RequestButton::update() {
    m_button->setEnabled(!m_busy && !m_retired && !m_service.isWaiting());
}
