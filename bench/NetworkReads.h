// What every look of the program's address watcher must ask the kernel, and how often: the floor under the program's
// idle cost, which the bare baselines read as often.
#pragma once

#include <chrono>
#include <cstdio>
#include <ifaddrs.h>

// The address watcher's timer once the program runs (the window shown, or the service started).
inline constexpr std::chrono::milliseconds ReadInterval{2000};

// What the address watcher reads at each look: the interfaces with their addresses, and the routing table.
inline void readNetwork() {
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
