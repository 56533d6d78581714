// MessageLoop: the program's message loop and the one way every event reaches a handler.
#pragma once

#include "ui/MessageBoxes.h"

#include <QObject>
#include <QScopeGuard>
#include <exception>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

class QWidget;

class MessageLoop {
public:
    explicit MessageLoop(MessageBoxes& messageBoxes)
        : m_messageBoxes(messageBoxes) {}

    MessageBoxes& messageBoxes() const { return m_messageBoxes; }

    // Runs an event handler; a failure that leaves it goes to the failure display. Returns false when it failed.
    // Every entry from an event goes through here or handleQuietly(), so that no exception crosses a Qt frame.
    template <typename Handler> bool handle(Handler&& handler) noexcept;
    // Runs an event handler whose failures are dropped without a word (the address watcher's).
    template <typename Handler> void handleQuietly(Handler&& handler) noexcept;
    // Connects `signal` of `sender` to `handler`, run through handle().
    template <typename Sender, typename Signal, typename Handler>
    void connect(Sender* sender, Signal signal, QObject* context, Handler handler);

    // Held by a handler from before it sends a request until it has shown the outcome.
    class RequestHandling {
    public:
        explicit RequestHandling(MessageLoop& loop);
        ~RequestHandling();
        RequestHandling(const RequestHandling&) = delete;
        RequestHandling& operator=(const RequestHandling&) = delete;

    private:
        MessageLoop& m_loop;
    };
    bool isHandlingRequest() const { return m_requestsHandled > 0; }
    // Runs `work` once no handler is sending a request or showing its outcome; at once when none is. It must not
    // throw: it runs where the last of those handlers ends.
    void afterRequests(std::function<void()> work);

    // Shows `mainWindow` and runs the message loop until quit() takes effect.
    void run(QWidget* mainWindow);
    // Ends the message loop as soon as no handler is running any more: a request or message box that a handler
    // waits for completes first.
    void quit();
    bool hasQuit() const { return m_quit; }
    // The end comes from outside (a signal, the session's end), where nobody may be there to answer a window: every
    // dialog and box that waits for the user is closed now, and a box asked for from here on goes to the log
    // instead of waiting.
    void endUnattended();

private:
    template <typename Handler> void counted(Handler&& handler);
    void quitWhenIdle();
    static void closeWaitingWindows();

    MessageBoxes& m_messageBoxes;
    std::vector<std::function<void()>> m_afterRequests;
    int m_requestsHandled = 0;
    int m_handlersRunning = 0;
    bool m_running = false;
    bool m_quit = false;
};

template <typename Handler> void MessageLoop::counted(Handler&& handler) {
    ++m_handlersRunning;
    const auto done = qScopeGuard([this] {
        --m_handlersRunning;
        quitWhenIdle();
    });
    handler();
}

template <typename Handler> bool MessageLoop::handle(Handler&& handler) noexcept {
    bool succeeded = false;
    counted([&] {
        try {
            handler();
            succeeded = true;
        } catch (const std::exception& failure) {
            m_messageBoxes.showFailure(failure);
        } catch (...) {
            m_messageBoxes.showFailure(std::runtime_error("Unknown failure"));
        }
    });
    return succeeded;
}

template <typename Handler> void MessageLoop::handleQuietly(Handler&& handler) noexcept {
    counted([&] {
        try {
            handler();
        } catch (...) {
            // Dropped on purpose: the caller's events are ones whose failures the user is not told of.
        }
    });
}

template <typename Sender, typename Signal, typename Handler>
void MessageLoop::connect(Sender* sender, Signal signal, QObject* context, Handler handler) {
    QObject::connect(sender, signal, context, [this, handler = std::move(handler)] { handle(handler); });
}
