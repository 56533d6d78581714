// TerminationSignals: SIGTERM, SIGINT and SIGHUP delivered as a Qt signal on the event loop, through a self-pipe, so
// that the program can end as it does when its window closes. The handler itself only writes a byte.
#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <array>
#include <memory>

class TerminationSignals : public QObject {
    Q_OBJECT
public:
    // Takes the three signals over for the whole process; only one object may do so at a time.
    explicit TerminationSignals(QObject* parent = nullptr);
    // Gives the signals back to their default handling.
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

Q_SIGNALS:
    // The first of the signals arrived. Any later one ends the process at once, as if nobody had taken it: the
    // program is already ending, and a user who asks again wants it gone.
    void received(int signalNumber);

private:
    void readPipe();

    std::array<int, 2> m_pipe{-1, -1};
    std::unique_ptr<QSocketNotifier> m_notifier;
};
