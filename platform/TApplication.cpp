// The application object's message boxes, failure display and end of the message loop.
#include "TApplication.h"

#include <QApplication>
#include <QWidget>

TApplication Application;

void TApplication::MessageBox(const QString& text, const QString& caption) {
    show({caption, text, QMessageBox::NoIcon});
}

void TApplication::ShowException(const std::exception& failure) {
    show({Title, exceptionText(QString::fromUtf8(failure.what())), QMessageBox::Critical});
}

QString TApplication::exceptionText(const QString& message) {
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    return message + QLatin1Char('.');
}

void TApplication::Run(QWidget* mainWindow) {
    m_running = true;
    const auto stopped = qScopeGuard([this] { m_running = false; });
    QApplication::setQuitOnLastWindowClosed(false); // the program ends through Terminate() alone
    Dispatch([mainWindow] { mainWindow->show(); });
    if (!m_terminated)
        QApplication::exec();
}

void TApplication::Terminate() {
    m_terminated = true;
    quitWhenIdle();
}

void TApplication::show(const Message& message) {
    if (m_recorder) {
        m_recorder(message);
        return;
    }
    // Texts can come from outside (a server's reason phrase); they are never read as rich text.
    QMessageBox box(message.icon, message.caption, message.text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

void TApplication::quitWhenIdle() {
    if (m_terminated && m_running && m_handlersRunning == 0)
        QApplication::exit(0);
}
