// The self-pipe between the signal handler and the event loop.
#include "session/TerminationSignals.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace {

constexpr std::array Taken{SIGTERM, SIGINT, SIGHUP};

// What the handler may touch: a flag and a descriptor, no Qt.
volatile std::sig_atomic_t alreadyReceived = 0;
int pipeWriteEnd = -1;

extern "C" void onTerminationSignal(int number) {
    // The flag is shared by all three signals, so a SIGINT after a SIGTERM also lands here. The
    // raised signal stays blocked while its handler runs and takes its default action once this
    // returns.
    if (alreadyReceived) {
        std::signal(number, SIG_DFL);
        std::raise(number);
        return;
    }
    alreadyReceived = 1;
    // The write may change errno under interrupted code that has yet to read it.
    const int savedErrno = errno;
    const char byte = static_cast<char>(number);
    [[maybe_unused]] const auto written = ::write(pipeWriteEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent)
    : QObject(parent) {
    if (::pipe2(m_pipe.data(), O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("cannot make the pipe for termination signals");
    // The handler's state must be set before sigaction installs it, since a signal may arrive at
    // once.
    pipeWriteEnd = m_pipe[1];
    alreadyReceived = 0;
    m_notifier = std::make_unique<QSocketNotifier>(m_pipe[0], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : Taken)
        ::sigaction(number, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    // Default handling comes back first, so that no handler writes to a descriptor already closed.
    for (const int number : Taken)
        std::signal(number, SIG_DFL);
    pipeWriteEnd = -1;
    m_notifier.reset();
    ::close(m_pipe[0]);
    ::close(m_pipe[1]);
}

void TerminationSignals::readPipe() {
    char number = 0;
    // The byte is the signal number itself: SIGTERM arrives as 15.
    if (::read(m_pipe[0], &number, 1) == 1)
        Q_EMIT received(number);
}
