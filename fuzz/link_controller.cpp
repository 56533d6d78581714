// Fuzzing the link controller and the scripts' commands: the input is a sequence of events and of the service's
// answers, played in the link model's world; the first broken invariant ends the run with the steps that led to it.
#include "FuzzSupport.h"
#include "support/LinkWorld.h"

#include <QCoreApplication>
#include <cstddef>
#include <cstdint>
#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QCoreApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString breach =
        playLinkEvents(QByteArrayView(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    if (!breach.isEmpty())
        std::fprintf(stderr, "%s\n", qUtf8Printable(breach));
    require(breach.isEmpty(), "the link's invariants hold after every step");
    return 0;
}
