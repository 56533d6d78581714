// Running the message loop, and ending it only once no handler waits any more.
#include "ui/MessageLoop.h"

#include <QApplication>
#include <QWidget>

void MessageLoop::run(QWidget* mainWindow) {
    m_running = true;
    const auto stopped = qScopeGuard([this] { m_running = false; });
    QApplication::setQuitOnLastWindowClosed(false); // the program ends through quit() alone
    handle([mainWindow] { mainWindow->show(); });
    if (!m_quit)
        QApplication::exec();
}

void MessageLoop::quit() {
    m_quit = true;
    quitWhenIdle();
}

// Qt's quit would end every nested event loop at once and cut off a request that a handler still waits for.
void MessageLoop::quitWhenIdle() {
    if (m_quit && m_running && m_handlersRunning == 0)
        QApplication::exit(0);
}
