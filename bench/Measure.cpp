// zabrell_measure: runs one command and prints its wall time, CPU time and peak resident memory on one line.
//
// Usage: zabrell_measure COMMAND [ARGUMENT...]
// Once the command has ended, prints "wall_us user_us sys_us maxrss_kb" on standard output. The memory figure is the
// kernel's ru_maxrss, the same counter `/usr/bin/time -v` reports as "Maximum resident set size"; the times come in
// microseconds because the 10 ms steps of `/usr/bin/time` are too coarse for a ratio of two start-ups of a tenth of a
// second. Exits with the command's status (127 when it could not start).
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

long long microseconds(const timeval& time) {
    return static_cast<long long>(time.tv_sec) * 1'000'000 + time.tv_usec;
}

// The child's exit status in the shell's convention: 128 + the signal for a child that a signal ended.
int shellStatus(int status) {
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FILE COMMAND [ARGUMENT...]\n", argv[0]);
        return 2;
    }
    std::FILE* figures = std::fopen(argv[1], "ae"); // "e": the command does not inherit it
    if (!figures) {
        std::fprintf(stderr, "zabrell_measure: cannot open %s: %s\n", argv[1], std::strerror(errno));
        return 127;
    }
    const auto started = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("zabrell_measure: fork");
        return 127;
    }
    if (child == 0) {
        execvp(argv[2], argv + 2);
        std::fprintf(stderr, "zabrell_measure: cannot run %s: %s\n", argv[2], std::strerror(errno));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::perror("zabrell_measure: wait4");
            return 127;
        }
    }
    const auto wall = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started);
    std::fprintf(figures, "%lld %lld %lld %ld\n", static_cast<long long>(wall.count()), microseconds(usage.ru_utime),
                 microseconds(usage.ru_stime), usage.ru_maxrss);
    std::fclose(figures);
    return shellStatus(status);
}
