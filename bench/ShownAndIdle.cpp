// Quitting a benchmark program when its first frame is on screen, and measuring what it costs while it idles.
#include "ShownAndIdle.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <ifaddrs.h>
#include <sys/resource.h>

namespace {

// The address watcher's timer once the main window is shown.
constexpr std::chrono::milliseconds ReadInterval{2000};
constexpr std::chrono::seconds FirstFrameLimit{30};

// Ends the event loop with the windows as they are: quit() would close them first, and the main window saves the
// settings when it closes, which is no part of the start-up.
void endEventLoop() {
    QCoreApplication::exit(0);
}

std::chrono::microseconds processCpuTime() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto microseconds = [](const timeval& time) {
        return std::chrono::seconds(time.tv_sec) + std::chrono::microseconds(time.tv_usec);
    };
    return microseconds(usage.ru_utime) + microseconds(usage.ru_stime);
}

// What the address watcher reads at each look: the interfaces with their addresses, and the routing table.
void readNetwork() {
    ifaddrs* interfaces = nullptr;
    if (getifaddrs(&interfaces) == 0)
        freeifaddrs(interfaces);
    if (std::FILE* table = std::fopen("/proc/net/route", "r")) {
        char buffer[4096];
        while (std::fread(buffer, 1, sizeof buffer, table) == sizeof buffer)
            ;
        std::fclose(table);
    }
}

// Stays for the idle window, then prints the CPU time spent in it (and the reads done) and quits.
class IdleMeter : public QObject {
public:
    explicit IdleMeter(const IdleRun& run)
        : QObject(qApp)
        , m_cpuAtStart(processCpuTime()) {
        if (run.reads) {
            connect(&m_reads, &QTimer::timeout, this, [this] {
                readNetwork();
                ++m_readsDone;
            });
            m_reads.start(ReadInterval);
        }
        QTimer::singleShot(run.window, this, [this] { report(); });
    }

private:
    void report() {
        m_reads.stop();
        const auto spent = processCpuTime() - m_cpuAtStart;
        std::printf("idle_cpu_us %lld reads %d\n", static_cast<long long>(spent.count()), m_readsDone);
        std::fflush(stdout);
        endEventLoop();
    }

    std::chrono::microseconds m_cpuAtStart;
    QTimer m_reads;
    int m_readsDone = 0;
};

// Watches the window for its first paint; a zero timer started then fires once the events queued so far are done.
class FirstFrame : public QObject {
public:
    FirstFrame(QWidget* window, const IdleRun& run)
        : QObject(window)
        , m_run(run) {
        window->installEventFilter(this);
        m_limit.setSingleShot(true);
        connect(&m_limit, &QTimer::timeout, this, [] {
            std::fprintf(stderr, "the main window painted no frame within %lld s\n",
                         static_cast<long long>(FirstFrameLimit.count()));
            std::exit(3);
        });
        m_limit.start(FirstFrameLimit);
        m_idle.setSingleShot(true);
        connect(&m_idle, &QTimer::timeout, this, [this] { whenIdle(); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            m_limit.stop();
            m_idle.start(0);
        }
        return false;
    }

private:
    void whenIdle() {
        if (m_run.window.count() > 0)
            new IdleMeter(m_run);
        else
            endEventLoop();
    }

    IdleRun m_run;
    QTimer m_limit;
    QTimer m_idle;
};

} // namespace

IdleRun idleRunFrom(const QStringList& arguments) {
    IdleRun run;
    const qsizetype idleAt = arguments.indexOf(QStringLiteral("--idle"));
    if (idleAt >= 0 && idleAt + 1 < arguments.size())
        run.window = std::chrono::seconds(arguments[idleAt + 1].toInt());
    run.reads = arguments.contains(QStringLiteral("--reads"));
    return run;
}

void quitOnceShownAndIdle(QWidget* window, const IdleRun& run) {
    new FirstFrame(window, run);
}
