// The program's message boxes: plain text, application-modal, one OK button.
#include "ui/MessageBoxes.h"

#include <QDebug>

void MessageBoxes::inform(const QString& text, const QString& caption) {
    show({caption, text, QMessageBox::NoIcon});
}

void MessageBoxes::showFailure(const std::exception& failure) {
    show({m_title, failureText(QString::fromUtf8(failure.what())), QMessageBox::Critical});
}

// A full stop ends the sentence unless the message already ends in one, or in a character that reads as an end.
QString MessageBoxes::failureText(const QString& message) {
    if (message.isEmpty() || message.back().unicode() <= u'.')
        return message;
    return message + QLatin1Char('.');
}

void MessageBoxes::show(const Message& message) {
    if (m_recorder) {
        m_recorder(message);
        return;
    }
    if (m_unattended) {
        qWarning().noquote() << message.caption + QStringLiteral(": ") + message.text;
        return;
    }
    // Texts can come from outside (a server's reason phrase); they are never read as rich text.
    QMessageBox box(message.icon, message.caption, message.text, QMessageBox::Ok);
    box.setTextFormat(Qt::PlainText);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}
