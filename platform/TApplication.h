// TApplication: the application object; its title, its message boxes, the display of unhandled failures, and the end.
#pragma once

#include <QMessageBox>
#include <QScopeGuard>
#include <QString>
#include <exception>
#include <functional>

class TApplication {
public:
    // What a message box showed; tests record it instead of showing the box.
    struct Message {
        QString caption;
        QString text;
        QMessageBox::Icon icon = QMessageBox::NoIcon;
    };
    using MessageRecorder = std::function<void(const Message&)>;

    // The caption of the failure display.
    QString Title;

    // An application-modal box with an OK button and no icon; returns when the user has dismissed it.
    void MessageBox(const QString& text, const QString& caption);
    // The failure's message with a full stop added, under the title, with the stop icon.
    void ShowException(const std::exception& failure);
    // The text ShowException shows for `message`.
    static QString exceptionText(const QString& message);

    // Runs an event handler; a failure that leaves it goes to the failure display. Returns false when it failed.
    // Every entry from an event goes through here, so that no exception crosses a Qt frame.
    template <typename Handler> bool Dispatch(Handler&& handler) noexcept;
    // Runs `handler` as a handler of an event without catching what it throws.
    template <typename Handler> void Nested(Handler&& handler);

    // Shows `mainWindow` and runs the message loop until Terminate() takes effect.
    void Run(QWidget* mainWindow);
    // Ends the message loop as soon as no handler is running any more: a request or message box that a handler
    // waits for completes first.
    void Terminate();
    bool Terminated() const { return m_terminated; }

    // With a recorder set, message boxes are recorded and answered OK at once instead of being shown.
    void setMessageRecorder(MessageRecorder recorder) { m_recorder = std::move(recorder); }

private:
    void show(const Message& message);
    void quitWhenIdle();

    MessageRecorder m_recorder;
    int m_handlersRunning = 0;
    bool m_running = false;
    bool m_terminated = false;
};

extern TApplication Application;

template <typename Handler> void TApplication::Nested(Handler&& handler) {
    ++m_handlersRunning;
    const auto done = qScopeGuard([this] {
        --m_handlersRunning;
        quitWhenIdle();
    });
    handler();
}

template <typename Handler> bool TApplication::Dispatch(Handler&& handler) noexcept {
    bool succeeded = false;
    Nested([&] {
        try {
            handler();
            succeeded = true;
        } catch (const std::exception& failure) {
            ShowException(failure);
        } catch (...) {
            ShowException(std::runtime_error("Unknown failure"));
        }
    });
    return succeeded;
}
