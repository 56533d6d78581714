// ShownAndIdle: ends a benchmark program once its main window has painted its first frame and its event loop is idle.
#pragma once

#include <QStringList>
#include <chrono>

class QWidget;

struct IdleRun {
    // How long the program goes on running once idle, with the CPU time it spends meanwhile printed; 0: quit at once.
    std::chrono::milliseconds window{0};
    // Meanwhile, read the network interfaces and the routing table as often as the address watcher does.
    bool reads = false;
};

// "--idle SECONDS" and "--reads" among the program's arguments; anything else is left alone.
IdleRun idleRunFrom(const QStringList& arguments);

// Once `window` has painted and every event queued by then has been handled, quits the application, after the idle
// window of `run` when there is one. Exits the process with status 3 when no frame comes within 30 s.
void quitOnceShownAndIdle(QWidget* window, const IdleRun& run);
