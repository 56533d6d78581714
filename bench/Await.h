// Await: the benchmarks' bounded waits on the program, which leave its event loop free to run meanwhile.
#pragma once

#include <chrono>
#include <functional>
#include <string>

// Runs the event loop until `done` holds, looking every few milliseconds; throws std::runtime_error saying `what` did
// not happen when it does not within `limit`. The event loop is never held: the program handles its events as they
// come, so a time taken meanwhile is the program's own.
void await(const std::function<bool()>& done, std::chrono::milliseconds limit, const std::string& what);

// Microseconds from `from` to `to`.
double microsecondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to);
