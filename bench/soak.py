#!/usr/bin/python3
"""The soak's driver, which bench/soak runs inside its network namespace, desktop and session bus.

It starts the program (linked at start-up against a stand-in service on 127.0.0.1:80), changes the machine's address
over and over so that the program links again each time, then links and unlinks through the window's own buttons,
found and pressed over the accessibility bus. It samples the program's resident memory, open descriptors and threads
after a warm-up and at the end, ends the program with SIGTERM as a logout does, and fails when anything grew, when a
step did not happen within its bound, or when the program did not end cleanly (under LeakSanitizer: a leak).
"""
import argparse
import os
import signal
import socket
import subprocess
import sys
import threading
import time

import pyatspi

STEP_LIMIT = 20.0  # seconds for one re-link, link or unlink; under AddressSanitizer too
START_LIMIT = 60.0
# Seconds of quiet before a sample: what the last step left queued is done, and the idle threads of the thread pools
# have ended (Qt's host-name lookups' after 30 s, GLib's after 15 s), so that both samples count the lasting threads.
SETTLE = 35.0
ADDRESSES = ("10.77.0.2", "10.77.0.3")
GATEWAY = "10.77.0.1"
INTERFACE = "eth0"


class Failure(Exception):
    pass


class StandInService:
    """Answers "10" (done) to every request on 127.0.0.1:80, one at a time, and counts the links and unlinks."""

    def __init__(self):
        self.links = 0
        self.unlinks = 0
        self._changed = threading.Condition()
        self._server = socket.create_server(("127.0.0.1", 80))
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            connection, _ = self._server.accept()
            with connection:
                request = b""
                while b"\r\n\r\n" not in request:
                    piece = connection.recv(65536)
                    if not piece:
                        break
                    request += piece
                connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n10")
            with self._changed:
                if b"/post.cgi?" in request:
                    self.links += 1
                elif b"/unpost.cgi?" in request:
                    self.unlinks += 1
                self._changed.notify_all()

    def await_count(self, kind, count, what):
        with self._changed:
            if not self._changed.wait_for(lambda: getattr(self, kind) >= count, STEP_LIMIT):
                raise Failure(f"{what}: no request came within {STEP_LIMIT:.0f} s")


class Network:
    """The machine's one network card, whose address changes while it stays online, or goes and comes back."""

    def __init__(self):
        self._current = 0
        self._changes = 0

    def churn(self):
        old, new = ADDRESSES[self._current], ADDRESSES[1 - self._current]
        self._current = 1 - self._current
        self._changes += 1
        if self._changes % 2:  # a new address from the router; the old one goes once the new one is there
            ip(f"addr add {new}/24 dev {INTERFACE}", f"addr del {old}/24 dev {INTERFACE}")
        else:  # offline for a moment, then back with another address
            ip(f"addr del {old}/24 dev {INTERFACE}")
            time.sleep(0.01)
            ip(f"addr add {new}/24 dev {INTERFACE}", f"route replace default via {GATEWAY} dev {INTERFACE}")


def ip(*commands):
    subprocess.run(["ip", "-batch", "-"], input="\n".join(commands) + "\n", text=True, check=True)


class Window:
    """The program's main window over the accessibility bus: its two buttons, pressed as a screen reader would."""

    def __init__(self, pid):
        deadline = time.monotonic() + START_LIMIT
        while True:
            application = next((a for a in pyatspi.Registry.getDesktop(0) if a and a.get_process_id() == pid), None)
            self.link = application and find_button(application, "Link Server")
            self.unlink = application and find_button(application, "Unlink Server")
            if self.link and self.unlink:
                return
            if time.monotonic() > deadline:
                raise Failure("the program's window did not appear on the accessibility bus")
            time.sleep(0.1)

    def press(self, button, enables, what):
        button.queryAction().doAction(0)
        deadline = time.monotonic() + STEP_LIMIT
        while not sensitive(enables):
            if time.monotonic() > deadline:
                raise Failure(f"{what}: the other button did not come on within {STEP_LIMIT:.0f} s")
            time.sleep(0.002)


def find_button(application, name):
    return pyatspi.findDescendant(application, lambda a: a.getRole() == pyatspi.ROLE_PUSH_BUTTON and a.name == name)


def sensitive(button):
    button.clearCache()
    return button.getState().contains(pyatspi.STATE_SENSITIVE)


def sample(pid):
    time.sleep(SETTLE)
    with open(f"/proc/{pid}/status") as status:
        rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    threads = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/comm") as name:
            threads.append(name.read().strip())
    return {"memory": rss, "descriptors": len(os.listdir(f"/proc/{pid}/fd")), "threads": len(threads),
            "thread names": ", ".join(sorted(threads))}


class Soak:
    def __init__(self, program, service, pace):
        self.program = program
        self.service = service
        self.pace = pace
        self.network = Network()
        self.window = Window(program.pid)

    def relink(self, times):
        for _ in range(times):
            started = time.monotonic()
            expected = self.service.links + 1
            self.network.churn()
            self.service.await_count("links", expected, "re-link after an address change")
            time.sleep(max(0.0, self.pace - (time.monotonic() - started)))

    def link_and_unlink(self, times):
        for _ in range(times):
            expected = self.service.unlinks + 1
            self.window.press(self.window.unlink, self.window.link, "Unlink Server")
            self.service.await_count("unlinks", expected, "Unlink Server")
            expected = self.service.links + 1
            self.window.press(self.window.link, self.window.unlink, "Link Server")
            self.service.await_count("links", expected, "Link Server")


def timed(work, *arguments):
    started = time.monotonic()
    work(*arguments)
    return time.monotonic() - started


def report(start, end, judge_memory):
    print(f"soak: {'':12} {'start':>10} {'end':>10} {'growth':>8}")
    growth = 100.0 * (end["memory"] - start["memory"]) / start["memory"]
    print(f"soak: {'memory':12} {start['memory'] / 1024:7.1f} MB {end['memory'] / 1024:7.1f} MB {growth:+7.2f} %")
    for key in ("descriptors", "threads"):
        print(f"soak: {key:12} {start[key]:10d} {end[key]:10d} {end[key] - start[key]:+8d}")
    print(f"soak: threads at the end: {end['thread names']}")
    faults = [f"{key} grew" for key in ("descriptors", "threads") if end[key] > start[key]]
    if judge_memory and growth > 1.0:
        faults.append(f"memory grew by {growth:.2f} % (more than 1 %)")
    return faults


def end_program(program, service):
    """SIGTERM, as a logout sends it: the program saves, unlinks (Unlink On Close is set) and exits with status 0."""
    expected = service.unlinks + 1
    program.send_signal(signal.SIGTERM)
    try:
        status = program.wait(timeout=START_LIMIT)
    except subprocess.TimeoutExpired:
        program.kill()
        return [f"the program did not end within {START_LIMIT:.0f} s of SIGTERM"]
    print(f"soak: the program ended with status {status} at SIGTERM, after {service.unlinks - expected + 1} unlink")
    faults = [] if status == 0 else [f"the program ended with status {status} (a sanitizer's report, if any, is above)"]
    if service.unlinks < expected:
        faults.append("the program did not unlink at its end")
    return faults


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--relinks", type=int, required=True)
    parser.add_argument("--cycles", type=int, required=True)
    parser.add_argument("--warm-up-relinks", type=int, required=True)
    parser.add_argument("--warm-up-cycles", type=int, required=True)
    parser.add_argument("--pace", type=float, default=0.0,
                        help="seconds from one address change to the next at the least; 0: as soon as the re-link came")
    parser.add_argument("--memory-not-judged", action="store_true",
                        help="under a sanitizer the resident set is mostly the sanitizer's: report it only")
    parser.add_argument("program", nargs="+")
    options = parser.parse_args()

    service = StandInService()
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen(options.program, env=environment)
    faults = []
    try:
        service.await_count("links", 1, "the link at start-up")
        soak = Soak(program, service, options.pace)
        soak.relink(options.warm_up_relinks)
        soak.link_and_unlink(options.warm_up_cycles)
        start = sample(program.pid)
        relink_time = timed(soak.relink, options.relinks)
        cycle_time = timed(soak.link_and_unlink, options.cycles)
        end = sample(program.pid)
        print(f"soak: after a warm-up of {options.warm_up_relinks} re-links and {options.warm_up_cycles} link/unlink "
              f"cycles: {options.relinks} re-links in {relink_time:.0f} s, {options.cycles} link/unlink cycles "
              f"through the buttons in {cycle_time:.0f} s; the service received {service.links} links and "
              f"{service.unlinks} unlinks in all")
        faults += report(start, end, not options.memory_not_judged)
    except Failure as failure:
        faults.append(str(failure))
    finally:
        if program.poll() is None:
            faults += end_program(program, service)
        else:
            faults.append(f"the program ended early, with status {program.returncode}")
    for fault in faults:
        print(f"soak: FAILED: {fault}")
    if not faults:
        print("soak: passed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
