// zabrell_mapped: starts a program and measures it as a user meets it: a window program on the X server of $DISPLAY,
// by the time from its exec to its first top-level window being viewable on the screen, and its resident memory and
// CPU time then; the program without a desktop (--stand-in), by its first link request at the service.
//
// Usage: zabrell_mapped [--stand-in PORT] [--hold | --watch FIFO [--smaps FILE]] COMMAND [ARGUMENT...]
// Prints "mapped_us WALL cpu_us CPU rss_kb RSS" once the window is viewable. With --stand-in, waits for no window:
// zabrell_mapped answers as the service on 127.0.0.1:PORT, every request with "10" (linked) for as long as it runs, and
// prints "request_us WALL cpu_us CPU rss_kb RSS" once the first request is answered, WALL running from the exec to that
// request's arrival. With --hold, leaves the program running until its own standard input ends (a second start can hand
// over to it meanwhile, however long that takes on a busy machine). With --watch, leaves the program running and reads
// lines from FIFO: at each "tick" it takes the program's CPU time, and once the FIFO's writers have closed it adds
// "ticks_cpu_us CPU,CPU,... ticks_ms TIME,TIME,... stay_rss_kb RSS": the CPU time and the time since the first tick
// at each tick, and the memory at the end; with --smaps, copies the program's /proc/PID/smaps to FILE then. Whoever
// writes the ticks sets the window measured, the same for every copy that it ticks at once. Then ends the program with
// SIGTERM, as a logout does. Exits non-zero when the program ends early, maps no window (sends no request) within 60 s,
// or does not end within 30 s of the signal; should zabrell_mapped itself end first, the program gets SIGTERM. The
// window counted is one the program created at the top level, that the window manager may manage (not
// override-redirect: a tray icon's window or a menu is not counted), and whose _NET_WM_PID is the program's; the
// program is started after the watch on the X server (or the stand-in's socket) is in place, so none of its windows (or
// requests) is missed.
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <optional>
#include <poll.h>
#include <set>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

using Clock = std::chrono::steady_clock;
// Bounds for a machine that is busy with other work: a start or an end takes well under a second on an idle one.
constexpr std::chrono::seconds MapLimit{60};
constexpr std::chrono::seconds EndLimit{30};

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "zabrell_mapped: %s\n", why.c_str());
    std::exit(1);
}

template <typename Reply> using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;
template <typename Reply> ReplyPtr<Reply> owned(Reply* reply) {
    return ReplyPtr<Reply>(reply, &std::free);
}

// The program's resident set in kB, as /proc/PID/status says (VmRSS).
long residentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    fail("no VmRSS for the program: it has ended");
}

// The CPU time of the program in µs, from its process CPU clock: all its threads, those that have ended among them (the
// sum of /proc/PID/task/*/schedstat would miss those), in nanoseconds (the clock ticks of /proc/PID/stat are too
// coarse for a start-up of a tenth of a second).
long long cpuMicroseconds(pid_t pid) {
    clockid_t clock{};
    timespec time{};
    if (clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &time) != 0)
        fail("cannot read the program's CPU clock: it has ended");
    return static_cast<long long>(time.tv_sec) * 1'000'000 + time.tv_nsec / 1000;
}

class XServer {
public:
    XServer() {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection))
            fail("cannot connect to the X server of $DISPLAY");
        fcntl(xcb_get_file_descriptor(m_connection), F_SETFD, FD_CLOEXEC); // not the program's
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY; // windows created and frames mapped at the top
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        const auto atom = owned(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, std::strlen("_NET_WM_PID"), "_NET_WM_PID"), nullptr));
        if (!atom)
            fail("cannot look up _NET_WM_PID");
        m_pidAtom = atom->atom; // a reply means the event mask is in force as well
    }
    ~XServer() { xcb_disconnect(m_connection); }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    // Waits for a viewable top-level window of `pid` until `deadline`; false when none came or the program ended.
    bool awaitMapped(pid_t pid, Clock::time_point deadline) {
        const int fd = xcb_get_file_descriptor(m_connection);
        for (;;) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
                note(owned(event).get());
                if (anyViewable(pid))
                    return true;
            }
            if (xcb_connection_has_error(m_connection))
                fail("the X server connection broke");
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            if (left.count() <= 0 || waitpid(pid, nullptr, WNOHANG) != 0)
                return false;
            pollfd readable{fd, POLLIN, 0};
            poll(&readable, 1, static_cast<int>(std::min<long long>(left.count(), 100)));
        }
    }

private:
    void note(const xcb_generic_event_t* event) {
        switch (event->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
            const auto* created = reinterpret_cast<const xcb_create_notify_event_t*>(event);
            if (created->parent == m_root && !created->override_redirect) {
                m_candidates.insert(created->window);
                // Its own map as well, which reaches the root only when no window manager takes it into a frame.
                const uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
                xcb_change_window_attributes(m_connection, created->window, XCB_CW_EVENT_MASK, &mask);
            }
            break;
        }
        case XCB_DESTROY_NOTIFY:
            m_candidates.erase(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
            break;
        default:
            break;
        }
    }

    // Looked at after every event: a window becomes viewable when the last of its ancestors is mapped, which may be
    // its frame rather than itself.
    bool anyViewable(pid_t pid) {
        for (const xcb_window_t window : m_candidates) {
            const auto attributes = owned(xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE || attributes->override_redirect)
                continue;
            if (pidOf(window) == pid)
                return true;
        }
        return false;
    }

    std::optional<pid_t> pidOf(xcb_window_t window) {
        const auto property = owned(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!property || xcb_get_property_value_length(property.get()) != 4)
            return std::nullopt;
        return static_cast<pid_t>(*static_cast<const uint32_t*>(xcb_get_property_value(property.get())));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root;
    xcb_atom_t m_pidAtom;
    std::set<xcb_window_t> m_candidates;
};

// The service's stand-in on 127.0.0.1:PORT, in a thread of its own: it reads each request to its empty line and
// answers "10", as the service answers a link. It listens from its construction, so that a program started after it
// finds it there, and serves until it is destroyed.
class StandInService {
public:
    explicit StandInService(int port)
        : m_listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (m_listener < 0 || bind(m_listener, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 16) != 0)
            fail("cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + std::strerror(errno));
    }
    ~StandInService() {
        shutdown(m_listener, SHUT_RDWR); // ends the thread's accept()
        if (m_thread.joinable())
            m_thread.join();
        close(m_listener);
    }
    StandInService(const StandInService&) = delete;
    StandInService& operator=(const StandInService&) = delete;

    // Serves from now on and waits until `deadline` for the first request to be answered; when that request had
    // arrived, or nothing when none came in time or the program ended.
    std::optional<Clock::time_point> awaitFirstAnswer(pid_t pid, Clock::time_point deadline) {
        m_thread = std::thread(&StandInService::serve, this);
        std::unique_lock lock(m_mutex);
        while (!m_firstArrival) {
            if (Clock::now() >= deadline || waitpid(pid, nullptr, WNOHANG) != 0)
                return std::nullopt;
            m_answered.wait_for(lock, std::chrono::milliseconds(100));
        }
        return m_firstArrival;
    }

private:
    void serve() {
        for (;;) {
            const int connection = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (connection < 0) {
                if (errno == EINTR || errno == ECONNABORTED)
                    continue;
                return; // shut down
            }
            const std::optional<Clock::time_point> arrival = answer(connection);
            close(connection);
            const std::lock_guard lock(m_mutex);
            if (arrival && !m_firstArrival) {
                m_firstArrival = arrival;
                m_answered.notify_all();
            }
        }
    }

    // When the request had arrived whole, once answered; nothing when the connection ended before.
    static std::optional<Clock::time_point> answer(int connection) {
        std::string request;
        char buffer[4096];
        while (request.find("\r\n\r\n") == std::string::npos) {
            const ssize_t got = read(connection, buffer, sizeof buffer);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return std::nullopt;
            request.append(buffer, static_cast<size_t>(got));
        }
        const Clock::time_point arrival = Clock::now();
        static constexpr char Reply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n10";
        send(connection, Reply, sizeof Reply - 1, MSG_NOSIGNAL); // short enough for one write
        return arrival;
    }

    int m_listener;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_answered;
    std::optional<Clock::time_point> m_firstArrival;
};

// Starts the command; the time of its exec, taken in the child just before it, goes through a shared page.
pid_t start(char* command[], Clock::time_point*& execAt) {
    void* page = mmap(nullptr, sizeof(Clock::time_point), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED)
        fail("mmap: " + std::string(std::strerror(errno)));
    execAt = new (page) Clock::time_point;
    const pid_t child = fork();
    if (child < 0)
        fail("fork: " + std::string(std::strerror(errno)));
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        *execAt = Clock::now();
        execvp(command[0], command);
        std::fprintf(stderr, "zabrell_mapped: cannot run %s: %s\n", command[0], std::strerror(errno));
        _exit(127);
    }
    return child;
}

// Ends the program with SIGTERM and waits; false when it did not end in time (it is killed then) or ended otherwise
// than by the signal or with status 0.
bool end(pid_t pid) {
    kill(pid, SIGTERM);
    const auto deadline = Clock::now() + EndLimit;
    int status = 0;
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            std::fprintf(stderr, "zabrell_mapped: the program did not end within %lld s of SIGTERM\n",
                         static_cast<long long>(EndLimit.count()));
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if ((WIFEXITED(status) && WEXITSTATUS(status) == 0) || (WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM))
        return true;
    std::fprintf(stderr, "zabrell_mapped: the program ended with status %d at SIGTERM\n", status);
    return false;
}

struct Options {
    int standInPort = 0; // none: the program has a window
    bool hold = false;
    const char* watch = nullptr;
    const char* smaps = nullptr;
    char** command = nullptr;
};

Options optionsFrom(int argc, char* argv[]) {
    Options options;
    int at = 1;
    for (; at < argc && argv[at][0] == '-'; ++at) {
        if (std::strcmp(argv[at], "--stand-in") == 0 && at + 1 < argc)
            options.standInPort = static_cast<int>(std::strtol(argv[++at], nullptr, 10));
        else if (std::strcmp(argv[at], "--hold") == 0)
            options.hold = true;
        else if (std::strcmp(argv[at], "--watch") == 0 && at + 1 < argc)
            options.watch = argv[++at];
        else if (std::strcmp(argv[at], "--smaps") == 0 && at + 1 < argc)
            options.smaps = argv[++at];
        else
            break;
    }
    if (at >= argc || argv[at][0] == '-') {
        std::fprintf(stderr,
                     "usage: %s [--stand-in PORT] [--hold | --watch FIFO [--smaps FILE]] COMMAND [ARGUMENT...]\n",
                     argv[0]);
        std::exit(2);
    }
    options.command = argv + at;
    return options;
}

// Reads standard input to its end.
void hold() {
    char buffer[256];
    for (;;) {
        const ssize_t got = read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0 || (got < 0 && errno != EINTR))
            return;
    }
}

void copyFile(const std::string& from, const char* to) {
    std::ifstream source(from);
    std::ofstream target(to);
    if (!(target << source.rdbuf()))
        fail("cannot copy " + from + " to " + to);
}

// Takes the program's CPU time at each tick read from the FIFO until its writers close it; the memory at the end.
void watch(pid_t pid, const Options& options) {
    std::FILE* const ticks = std::fopen(options.watch, "r");
    if (!ticks)
        fail(std::string("cannot open ") + options.watch);
    std::string cpu, times;
    std::optional<Clock::time_point> first;
    char line[64];
    while (std::fgets(line, sizeof line, ticks)) {
        if (std::strcmp(line, "tick\n") != 0)
            continue;
        const auto now = Clock::now();
        if (!first)
            first = now;
        const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(now - *first);
        for (std::string* list : {&cpu, &times})
            *list += list->empty() ? "" : ",";
        cpu += std::to_string(cpuMicroseconds(pid));
        times += std::to_string(since.count());
    }
    std::fclose(ticks);
    std::printf(" ticks_cpu_us %s ticks_ms %s stay_rss_kb %ld", cpu.c_str(), times.c_str(), residentKb(pid));
    if (options.smaps)
        copyFile("/proc/" + std::to_string(pid) + "/smaps", options.smaps);
}

} // namespace

int main(int argc, char* argv[]) {
    const Options options = optionsFrom(argc, argv);
    std::optional<XServer> server;
    std::optional<StandInService> standIn;
    if (options.standInPort > 0)
        standIn.emplace(options.standInPort);
    else
        server.emplace();
    Clock::time_point* execAt = nullptr;
    const pid_t child = start(options.command, execAt);
    std::optional<Clock::time_point> met;
    if (standIn)
        met = standIn->awaitFirstAnswer(child, Clock::now() + MapLimit);
    else if (server->awaitMapped(child, Clock::now() + MapLimit))
        met = Clock::now();
    if (!met) {
        std::fprintf(stderr, "zabrell_mapped: %s %s within %lld s, or ended\n", options.command[0],
                     standIn ? "sent no request" : "mapped no window", static_cast<long long>(MapLimit.count()));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        return 3;
    }
    const auto mapped = std::chrono::duration_cast<std::chrono::microseconds>(*met - *execAt);
    std::printf("%s %lld cpu_us %lld rss_kb %ld", standIn ? "request_us" : "mapped_us",
                static_cast<long long>(mapped.count()), cpuMicroseconds(child), residentKb(child));
    std::fflush(stdout);
    if (options.hold) {
        // The line ends before the hold, so that a reader can wait for it without looking again and again while the
        // program starts.
        std::printf("\n");
        std::fflush(stdout);
        hold();
    } else {
        if (options.watch)
            watch(child, options);
        std::printf("\n");
        std::fflush(stdout);
    }
    return end(child) ? 0 : 1;
}
