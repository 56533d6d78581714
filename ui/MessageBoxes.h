// MessageBoxes: every message box the program shows, the display of unhandled failures among them.
#pragma once

#include <QMessageBox>
#include <QString>
#include <exception>
#include <functional>

class MessageBoxes {
public:
    // What a message box showed; tests record it instead of showing the box.
    struct Message {
        QString caption;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    using Recorder = std::function<void(const Message&)>;

    // `title` is the caption of the failure display: the application's title.
    explicit MessageBoxes(QString title)
        : m_title(std::move(title)) {}

    // An application-modal box with an OK button and no icon; returns when the user has dismissed it.
    void inform(const QString& text, const QString& caption);
    // The failure's message with a full stop added, under the title, with the stop icon.
    void showFailure(const std::exception& failure);
    // The text showFailure() shows for `message`.
    static QString failureText(const QString& message);

    // With a recorder set, boxes are recorded and answered OK at once instead of being shown.
    void setRecorder(Recorder recorder) { m_recorder = std::move(recorder); }
    // From now on nobody is there to answer a box (the session is ending): each goes to the log instead.
    void setUnattended() { m_unattended = true; }

private:
    void show(const Message& message);

    QString m_title;
    Recorder m_recorder;
    bool m_unattended = false;
};
