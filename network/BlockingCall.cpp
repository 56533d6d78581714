// The count of the blocking calls' threads.
#include "network/BlockingCall.h"

#include <atomic>

namespace {
std::atomic<int> threads{0};
}

int blockingcall::running() {
    return threads.load();
}

void blockingcall::started() {
    ++threads;
}

void blockingcall::ended() {
    --threads;
}
