// BlockingCall: a function that blocks (a UPnP discovery, a SOAP request) run on a thread of its own, its result handed
// to the event loop of the object that asked for it, so that nothing on that loop waits for the router.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace blockingcall {
// How many calls' threads are running, of destroyed calls too; for tests.
int running();
void started();
void ended();
} // namespace blockingcall

template <typename Result> class BlockingCall {
public:
    using Done = std::function<void(const Result&)>;

    // `done` runs on `receiver`'s thread, from its event loop, unless this call is destroyed first.
    BlockingCall(QObject* receiver, Done done)
        : m_mailbox(std::make_shared<Mailbox>()) {
        m_mailbox->receiver = receiver;
        m_mailbox->done = std::move(done);
    }
    // Does not wait for the thread: one still working finishes on its own, and its result goes nowhere.
    ~BlockingCall() {
        const std::lock_guard lock(m_mailbox->mutex);
        m_mailbox->receiver = nullptr;
    }
    BlockingCall(const BlockingCall&) = delete;
    BlockingCall& operator=(const BlockingCall&) = delete;

    // Runs `work` once; where no thread can be had, `failed` is the result.
    void start(std::function<Result()> work, const Result& failed = {}) {
        blockingcall::started();
        try {
            std::thread([mailbox = m_mailbox, work = std::move(work)] {
                mailbox->deliver(work());
                blockingcall::ended();
            }).detach();
        } catch (const std::system_error&) {
            blockingcall::ended();
            m_mailbox->deliver(failed);
        }
    }

private:
    struct Mailbox : std::enable_shared_from_this<Mailbox> {
        std::mutex mutex;
        QObject* receiver = nullptr; // cleared, under the mutex, when the call is destroyed
        Done done;

        void deliver(const Result& result) {
            const std::lock_guard lock(mutex);
            if (!receiver)
                return;
            // Looked at again on the receiver's thread, where the call is destroyed: it may be gone by the time this
            // runs.
            QMetaObject::invokeMethod(
                receiver,
                [mailbox = this->shared_from_this(), result] {
                    if (mailbox->receiver)
                        mailbox->done(result);
                },
                Qt::QueuedConnection);
        }
    };
    std::shared_ptr<Mailbox> m_mailbox;
};
