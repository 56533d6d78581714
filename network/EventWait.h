// EventWait: runs the thread's events until a condition holds, for a bounded time, so that an object can finish what
// it has under way (a router told to remove what it held) before the program ends.
#pragma once

#include <chrono>
#include <functional>

// Runs the thread's events until `done` returns true or `bound` has passed; what `done` returns at the end.
bool runEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds bound);
