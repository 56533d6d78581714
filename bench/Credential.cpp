// bench_credential: the remembered password as the program reads it, in the desktop's credential store: through the
// credential store's part, opened by the first read (KeychainOnFirstUse).
//
// Usage: bench_credential store PASSWORD   stores the entry that the read and `secret-tool lookup` then find
//        bench_credential read             reads it as the program does at start, once, and prints "read_us TIME"
#include "storage/KeychainPart.h"

#include <QCoreApplication>
#include <chrono>
#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    KeychainOnFirstUse store;
    const QByteArray mode = argc > 1 ? argv[1] : "";
    if (mode == "store" && argc > 2) {
        const PasswordWrite written = store.writePassword(QString::fromLocal8Bit(argv[2]));
        if (!written.succeeded)
            std::fprintf(stderr, "bench_credential: %s\n", qPrintable(written.reason));
        return written.succeeded ? 0 : 1;
    }
    if (mode == "read") {
        const auto started = std::chrono::steady_clock::now();
        const PasswordRead read = store.readPassword();
        const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - started;
        if (read.outcome != PasswordRead::Outcome::Entry) {
            std::fprintf(stderr, "bench_credential: no entry read: %s\n", qPrintable(read.reason));
            return 1;
        }
        std::printf("read_us %.1f\n", spent.count());
        return 0;
    }
    std::fprintf(stderr, "usage: bench_credential store PASSWORD | bench_credential read\n");
    return 2;
}
