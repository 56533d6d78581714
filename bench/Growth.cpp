// bench_growth: how the settings save grows with the unknown keys a settings file holds, and what a reply body of a
// given size costs in time (peak memory is measured around the process by bench/run).
//
// Usage: bench_growth save         prints "save_us BYTES MEDIAN" for each size of unknown keys, smallest first
//        bench_growth body BYTES   prints "body_bytes BYTES body_us TIME" for one link request with a body of BYTES
#include "LoopbackServer.h"
#include "network/AddressWatcher.h"
#include "network/RouterWatcher.h"
#include "service/ServiceClient.h"
#include "settings/Settings.h"
#include "support/InMemoryCredentialStore.h"
#include "ui/MainWindow.h"
#include "ui/MessageLoop.h"
#include "ui/ProgramWindows.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <vector>

namespace {

constexpr std::array<qsizetype, 3> UnknownKeyBytes{1024, 100 * 1024, 1024 * 1024};
constexpr int Saves = 11; // of each size

template <typename Work> double microseconds(Work&& work) {
    const auto started = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - started).count();
}

// A section of keys the program does not know, of about `bytes` bytes, which every save must keep.
QByteArray unknownKeys(qsizetype bytes) {
    QByteArray text = "[Elsewhere]\n";
    for (int key = 0; text.size() < bytes; ++key)
        text += "Key" + QByteArray::number(key) + "=a value that some other program keeps here\n";
    return text;
}

void writeFile(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        throw std::runtime_error("cannot write the settings file");
}

double median(std::vector<double> times) {
    std::nth_element(times.begin(), times.begin() + times.size() / 2, times.end());
    return times[times.size() / 2];
}

// The main window's own save, the settings table it builds included, with the password in memory. The sizes take
// turns, save by save, so that the machine's drift (a disk busy with other work) reaches them alike.
int benchSave(int argc, char* argv[]) {
    const QTemporaryDir configHome;
    qputenv("XDG_CONFIG_HOME", configHome.path().toLocal8Bit());
    QApplication app(argc, argv);
    MessageBoxes messageBoxes(QStringLiteral("Zabrell"));
    MessageLoop messageLoop(messageBoxes);
    ServiceClient service;
    AddressWatcher addressWatcher;
    RouterWatcher routerWatcher;
    InMemoryCredentialStore passwordStore;
    const ProgramWindows windows({service, addressWatcher, routerWatcher, passwordStore, messageLoop});
    StoredSettings settings(passwordStore);
    const auto save = [&] { settings.save(windows.main().settingsTable(), settingsFilePath()); };
    std::array<std::vector<double>, UnknownKeyBytes.size()> times;
    for (int round = 0; round < Saves; ++round) {
        for (std::size_t size = 0; size < UnknownKeyBytes.size(); ++size) {
            writeFile(settingsFilePath(), unknownKeys(UnknownKeyBytes[size]));
            save(); // the first save adds the program's keys; the timed one replaces them
            times[size].push_back(microseconds(save));
        }
    }
    for (std::size_t size = 0; size < UnknownKeyBytes.size(); ++size)
        std::printf("save_us %lld %.1f\n", static_cast<long long>(UnknownKeyBytes[size]), median(times[size]));
    return 0;
}

int benchBody(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const qint64 bytes = QByteArray(argv[2]).toLongLong();
    const LoopbackServer server(bytes);
    ServiceClient service;
    server.attach(service.http());
    LinkOutcome outcome = LinkOutcome::Refused;
    const double spent = microseconds([&] {
        outcome = service.link({QStringLiteral("benchuser"), QStringLiteral("benchpassword")}, ServerType::Http);
    });
    if (outcome != LinkOutcome::Linked)
        throw std::runtime_error("the reply code is not 10");
    std::printf("body_bytes %lld body_us %.1f\n", static_cast<long long>(bytes), spent);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const QByteArray mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "save")
            return benchSave(argc, argv);
        if (mode == "body" && argc > 2)
            return benchBody(argc, argv);
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "bench_growth: %s\n", failure.what());
        return 1;
    }
    std::fprintf(stderr, "usage: bench_growth save | bench_growth body BYTES\n");
    return 2;
}
