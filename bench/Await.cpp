// The bounded wait on the event loop.
#include "Await.h"

#include <QEventLoop>
#include <QTimer>
#include <stdexcept>

void await(const std::function<bool()>& done, std::chrono::milliseconds limit, const std::string& what) {
    if (done())
        return;
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(std::chrono::milliseconds(5));
    // The loop is the shot's context, so a shot still pending when the wait ends is dropped with
    // it.
    QTimer::singleShot(limit, &loop, [&loop] { loop.exit(1); });
    // Asks once more, as the condition may have come true since the last look; whole seconds are
    // told, 1500 ms as "1 s".
    if (loop.exec() != 0 && !done())
        throw std::runtime_error(what + " did not happen within " + std::to_string(limit.count() / 1000) + " s");
}

double microsecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
    // Keeps fractions: 1500 ns gives 1.5.
    return std::chrono::duration<double, std::micro>(to - from).count();
}
