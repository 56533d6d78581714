// Running the message loop, and ending it only once no handler waits any more.
#include "ui/MessageLoop.h"

#include <QApplication>
#include <QDialog>
#include <QWidget>

void MessageLoop::run(QWidget* mainWindow) {
    m_running = true;
    const auto stopped = qScopeGuard([this] { m_running = false; });
    QApplication::setQuitOnLastWindowClosed(false); // the program ends through quit() alone
    handle([mainWindow] { mainWindow->show(); });
    if (!m_quit)
        QApplication::exec();
}

MessageLoop::RequestHandling::RequestHandling(MessageLoop& loop)
    : m_loop(loop) {
    ++m_loop.m_requestsHandled;
}

MessageLoop::RequestHandling::~RequestHandling() {
    if (--m_loop.m_requestsHandled == 0) {
        for (auto& work : std::exchange(m_loop.m_afterRequests, {}))
            work();
    }
}

void MessageLoop::afterRequests(std::function<void()> work) {
    if (m_requestsHandled == 0)
        work();
    else
        m_afterRequests.push_back(std::move(work));
}

void MessageLoop::quit() {
    m_quit = true;
    closeWaitingWindows();
    quitWhenIdle();
}

void MessageLoop::endUnattended() {
    m_messageBoxes.setUnattended();
    closeWaitingWindows();
}

// A window waiting for the user keeps the handler that opened it running, and with it a close held behind that
// handler, and the program.
void MessageLoop::closeWaitingWindows() {
    for (QWidget* window : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog && dialog->isVisible() && dialog->isModal())
            dialog->done(QDialog::Rejected);
    }
}

// Qt's quit would end every nested event loop at once and cut off a request that a handler still waits for.
void MessageLoop::quitWhenIdle() {
    if (m_quit && m_running && m_handlersRunning == 0)
        QApplication::exit(0);
}
