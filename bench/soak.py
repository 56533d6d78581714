#!/usr/bin/python3
"""The soak's driver, which bench/soak runs inside its network namespace, desktop and session bus.

It starts the program (linked at start-up against a stand-in service on 127.0.0.1:80, behind a stand-in router that
answers NAT-PMP at the gateway), links and unlinks through the window's own buttons, found and pressed over the
accessibility bus (now and then the service refuses an unlink, and the box that says so is dismissed with its OK
button), then changes the machine's address over and over at a pace of its own while the service is down half of the
time. The program spends a small budget of links of its own on such churn and keeps the links that the service
failed, trying them again: the soak counts the links that go out against that budget and checks that the last address
is linked soon after the churn. It samples the program's resident memory, open descriptors and threads after a warm-up
and at the end, ends the program with SIGTERM as a logout does, and fails when anything grew, when a step did not
happen within its bound, or when the program did not end cleanly (under LeakSanitizer: a leak).
"""
import argparse
import collections
import os
import pathlib
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
from dataclasses import dataclass

import pyatspi
from gi.repository import GLib

STEP_LIMIT = 20.0  # seconds for a link or unlink through a button; under AddressSanitizer too
START_LIMIT = 60.0
# Seconds without a request before a sample: what the last step left queued is done, and the idle threads of the
# thread pools have ended (Qt's host-name lookups' after 30 s, GLib's after 15 s), so that both samples count the
# lasting threads. The router's UPnP search, should one have started while the route was briefly gone, has ended too.
SETTLE = 35.0
# Beyond the budget's refill, for the program to notice the last change and send its link, loaded and sanitized.
LAST_LINK_MARGIN = 10.0
# The service is down for this long, then up as long, in turn, during the churn. Not a divisor of the budget's refill,
# so that the tries that the refills pace land in both halves.
SERVICE_PHASE = 4.0
ADDRESSES = ("10.77.0.2", "10.77.0.3")
GATEWAY = "10.77.0.1"  # on the loopback interface (see bench/soak), where the stand-in router answers
PUBLIC_ADDRESS = "198.18.0.1"  # what the stand-in router says the Internet sees
INTERFACE = "eth0"
NATPMP_PORT = 5351
BUTTONS = ("Link Server", "Unlink Server")
BOX_EVERY = 25  # link/unlink cycles; the first of each 25 begins with an unlink that the service refuses
# What the program's UPnP library prints of its search while the address it searches from has gone (perror's form):
# shown as a count, not line by line.
UPNP_SOCKET_ERROR = re.compile(rb"(socket|setsockopt [A-Z_]+|bind|connect|sendto|select|poll|recv|recvfrom): [^:]+\n")


class Failure(Exception):
    pass


def link_budget():
    """The program's budget of the links it makes by itself, as service/LinkController.h sets it: how many at once,
    and the seconds until one more."""
    header = pathlib.Path(__file__).resolve().parent.parent / "service" / "LinkController.h"
    text = header.read_text()
    links = re.search(r"\bBudgetLinks = (\d+);", text)
    refill = re.search(r"\bBudgetRefill\{([\d']+)\}", text)
    if not links or not refill:
        raise Failure(f"the link budget (BudgetLinks, BudgetRefill) is no longer where it was in {header}")
    return int(links.group(1)), int(refill.group(1).replace("'", "")) / 1000


@dataclass
class Link:
    came: float  # when the request had come in full (time.monotonic())
    answered: bool  # "10"; else refused with 503


class StandInService:
    """The service's web host on 127.0.0.1:80, one request at a time: it answers "10" (done) while up and "503 Service
    Unavailable" while down, a failure that the program keeps and tries again. It notes each link and counts the
    unlinks."""

    def __init__(self):
        self.links = []
        self.unlinks = 0  # the refused ones too
        self.last_request = time.monotonic()
        self._down = False
        self._refuse_unlink = False
        self._changed = threading.Condition()
        self._server = socket.create_server(("127.0.0.1", 80))
        threading.Thread(target=self._serve, daemon=True).start()

    def set_down(self, down):
        with self._changed:
            self._down = down

    def refuse_next_unlink(self):
        """The next unlink is answered "30", which no command succeeds with: the program says so in a box."""
        with self._changed:
            self._refuse_unlink = True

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
                came = time.monotonic()
                with self._changed:
                    down = self._down
                    refused = not down and b"/unpost.cgi?" in request and self._refuse_unlink
                    if refused:
                        self._refuse_unlink = False
                if down:
                    connection.sendall(b"HTTP/1.0 503 Service Unavailable\r\nContent-Type: text/plain\r\n\r\n")
                else:
                    code = b"30" if refused else b"10"
                    connection.sendall(b"HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n" + code)
            with self._changed:
                self.last_request = came
                if b"/post.cgi?" in request:
                    self.links.append(Link(came, not down))
                elif b"/unpost.cgi?" in request:
                    self.unlinks += 1
                self._changed.notify_all()

    def await_links(self, count, what):
        with self._changed:
            if not self._changed.wait_for(lambda: len(self.links) >= count, STEP_LIMIT):
                raise Failure(f"{what}: no request came within {STEP_LIMIT:.0f} s")

    def await_unlinks(self, count, what):
        with self._changed:
            if not self._changed.wait_for(lambda: self.unlinks >= count, STEP_LIMIT):
                raise Failure(f"{what}: no request came within {STEP_LIMIT:.0f} s")

    def await_quiet(self, quiet, since, links_until):
        """Until `quiet` seconds have passed since `since` without a request; at once should a link come after
        `links_until`."""
        with self._changed:
            while not (self.links and self.links[-1].came > links_until):
                remaining = max(since, self.last_request) + quiet - time.monotonic()
                if remaining <= 0:
                    return
                self._changed.wait(remaining)


class StandInRouter:
    """The home router at the gateway: it answers the program's NAT-PMP question for the public address, as a router
    that announces its changes does, so that the program asks no more until the network changes. (With no answer it
    would search for the router over UPnP on a thread of its own, and again every 30 s, 1, 2, 4, ... minutes: a
    sample could count that thread.) It counts the questions."""

    def __init__(self):
        self.questions = 0
        self._started = time.monotonic()
        self._socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self._socket.bind((GATEWAY, NATPMP_PORT))
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            question, asker = self._socket.recvfrom(64)
            if question[:2] != b"\x00\x00":  # version 0, the public address
                continue
            # Version 0, its answer (128), success, the seconds since the router's start, the public address.
            seconds = int(time.monotonic() - self._started)
            self._socket.sendto(struct.pack("!BBHI4s", 0, 128, 0, seconds, socket.inet_aton(PUBLIC_ADDRESS)), asker)
            self.questions += 1


class Network:
    """The machine's one network card, whose address changes while it stays online, or goes and comes back."""

    def __init__(self):
        self._current = 0
        self._changes = 0

    def change(self):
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


class ControlGone(Exception):
    """A control's accessible object is no longer there: Qt dropped it, and may have made another."""


class Window:
    """The program's windows over the accessibility bus: their push buttons, found by name and pressed as a screen
    reader would. A button found once is kept.

    Qt drops a control's accessible object when the control goes (a message box's OK button once the box has
    closed), and on a loaded machine the object found first for a control that stays (Unlink Server) has been seen
    gone too. The old path then answers "No such object path", or later names another object; the button is then
    found afresh, under its new path, and the step goes on with it."""

    def __init__(self, pid):
        self._pid = pid
        self._buttons = {}
        self.refound = 0
        self._find(BUTTONS, START_LIMIT, "the program's window did not appear on the accessibility bus")

    def _find(self, names, limit, failure):
        deadline = time.monotonic() + limit
        while True:
            try:
                application = next(
                    (a for a in pyatspi.Registry.getDesktop(0) if a and a.get_process_id() == self._pid), None)
                found = {name: application and find_button(application, name) for name in names}
                if all(found.values()):
                    self._buttons.update(found)
                    return
                missing = " or ".join(name for name, button in found.items() if not button)
                why = f"no {missing} button on screen" if application else "the program is not on the bus"
            except GLib.Error as error:  # an object went while the search passed it
                why = error.message
            if time.monotonic() > deadline:
                raise Failure(f"{failure} within {limit:.0f} s ({why})")
            time.sleep(0.05)

    def _on(self, name, work, what):
        """`work` on the named button; should its object have gone, on the button found afresh."""
        if name not in self._buttons:
            self._find([name], STEP_LIMIT, f"{what}: the {name} button did not appear")
        try:
            return work(self._buttons[name], name)
        except ControlGone as gone:
            old = f"the {name} button's accessible object {self._buttons[name].path} had gone ({gone})"
        self._find([name], STEP_LIMIT, f"{what}: {old}, and no other was found")
        self.refound += 1
        print(f"soak: {what}: {old}; found it afresh as {self._buttons[name].path}", flush=True)
        try:
            return work(self._buttons[name], name)
        except ControlGone as gone:
            raise Failure(f"{what}: the {name} button found afresh has gone as well ({gone})") from None

    def press(self, name, what):
        self._on(name, press, what)

    def await_sensitive(self, name, what):
        deadline = time.monotonic() + STEP_LIMIT
        while not self._on(name, sensitive, what):
            if time.monotonic() > deadline:
                raise Failure(f"{what}: the {name} button did not come on within {STEP_LIMIT:.0f} s")
            time.sleep(0.002)


def find_button(application, name):
    return pyatspi.findDescendant(application, lambda a: is_button(a, name) and showing(a))


def is_button(accessible, name):
    return accessible.getRole() == pyatspi.ROLE_PUSH_BUTTON and accessible.name == name


def showing(accessible):
    state = accessible.getState()
    return state is not None and state.contains(pyatspi.STATE_SHOWING)


def gone(error):
    """Whether a failed call says that its object is not there (Qt's answer for a path it no longer knows)."""
    return "No such object path" in error.message or "UnknownObject" in error.message


def current(button, name):
    """The button's state, asked afresh; ControlGone when its path no longer names it."""
    try:
        button.clearCache()
        if not is_button(button, name):
            raise ControlGone("its path names another object now")
        state = button.getState()
    except GLib.Error as error:
        if gone(error):
            raise ControlGone(error.message) from None
        raise Failure(f"the {name} button did not answer: {error.message}") from None
    # An object that the library has heard go is defunct; one it could not ask has no state at all.
    if state is None or state.contains(pyatspi.STATE_DEFUNCT):
        raise ControlGone("it is defunct")
    return state


def press(button, name):
    current(button, name)
    try:
        button.queryAction().doAction(0)
    except GLib.Error as error:
        if gone(error):
            raise ControlGone(error.message) from None
        raise Failure(f"pressing the {name} button failed: {error.message}") from None


def sensitive(button, name):
    return current(button, name).contains(pyatspi.STATE_SENSITIVE)


def sample(pid):
    with open(f"/proc/{pid}/status") as status:
        rss = next(int(line.split()[1]) for line in status if line.startswith("VmRSS:"))
    threads = []
    for task in os.listdir(f"/proc/{pid}/task"):
        with open(f"/proc/{pid}/task/{task}/comm") as name:
            threads.append(name.read().strip())
    kinds = descriptor_kinds(pid)
    return {"memory": rss, "descriptors": sum(kinds.values()), "threads": len(threads),
            "thread names": ", ".join(sorted(threads)), "descriptor kinds": kinds}


# Where the socket tables of /proc/PID/net have a socket's inode.
INODE_COLUMNS = {"tcp": 9, "udp": 9, "raw": 9, "unix": 6, "netlink": 9}


def descriptor_kinds(pid):
    """The program's open descriptors by kind (a UDP socket, a pipe, a file's path), so that a growth says what
    grew."""
    protocols = {}
    for protocol, column in INODE_COLUMNS.items():
        with open(f"/proc/{pid}/net/{protocol}") as table:
            for line in table.readlines()[1:]:
                fields = line.split()
                if len(fields) > column:
                    protocols[fields[column]] = protocol
    kinds = collections.Counter()
    for descriptor in os.listdir(f"/proc/{pid}/fd"):
        try:
            target = os.readlink(f"/proc/{pid}/fd/{descriptor}")
        except FileNotFoundError:  # closed meanwhile
            continue
        socket_inode = re.fullmatch(r"socket:\[(\d+)\]", target)
        if socket_inode:  # one that no table lists was never bound, nor connected
            kinds[f"{protocols.get(socket_inode[1], 'unlisted')} socket"] += 1
        else:
            kinds["pipe" if re.fullmatch(r"pipe:\[\d+\]", target) else target] += 1
    return kinds


@dataclass
class Churn:
    started: float
    last_change: float  # when the last change began; the service was up from then on
    ended: float
    first_link: int  # the index of the churn's first link in the service's list


class Soak:
    def __init__(self, program, service, router, pace, budget):
        self.program = program
        self.service = service
        self.router = router
        self.pace = pace
        self.budget_links, self.budget_refill = budget
        self.network = Network()
        self.window = Window(program.pid)

    def link_and_unlink(self, times):
        """Unlink Server, then Link Server: the user's commands, which the budget does not hold back. The first cycle
        of each BOX_EVERY begins with an unlink that the service refuses; the box that says so is dismissed with OK,
        and the server is still linked."""
        started = time.monotonic()
        for cycle in range(times):
            if cycle % BOX_EVERY == 0:
                self.service.refuse_next_unlink()
                self.unlink("a refused Unlink Server")
                self.window.press("OK", "the box of a refused unlink")
                self.window.await_sensitive("Unlink Server", "the box of a refused unlink")
            self.unlink("Unlink Server")
            self.window.await_sensitive("Link Server", "Unlink Server")
            expected = len(self.service.links) + 1
            self.window.press("Link Server", "Link Server")
            self.service.await_links(expected, "Link Server")
            self.window.await_sensitive("Unlink Server", "Link Server")
        boxes = (times + BOX_EVERY - 1) // BOX_EVERY
        return (f"{times} link/unlink cycles through the buttons, {boxes} of them after a refused unlink, in "
                f"{time.monotonic() - started:.0f} s")

    def unlink(self, what):
        expected = self.service.unlinks + 1
        self.window.press("Unlink Server", what)
        self.service.await_unlinks(expected, what)

    def churn(self, changes):
        """The address changes, each as soon as the one before is done (or --pace apart); the service is down for a
        phase, then up for one, in turn, and up from the last change on, whose link must hold."""
        first_link = len(self.service.links)
        started = last_change = time.monotonic()
        for change in range(changes):
            begun = time.monotonic()
            final = change == changes - 1
            self.service.set_down(not final and int((begun - started) / SERVICE_PHASE) % 2 == 0)
            last_change = time.monotonic()  # a request that comes from now on sees the service as just set
            self.network.change()
            time.sleep(max(0.0, self.pace - (time.monotonic() - begun)))
        return Churn(started, last_change, time.monotonic(), first_link)

    def settle_after(self, churn, changes):
        """Waits for the program to be quiet, which is when a sample can be taken, and checks the churn's links: the
        last address linked within a refill of the budget (and a margin) after the last change, none after it, and
        no more in all than the budget allows from the churn's start to that last link."""
        limit = churn.last_change + self.budget_refill + LAST_LINK_MARGIN
        self.service.await_quiet(SETTLE, churn.last_change, limit)
        links = self.service.links[churn.first_link:]
        if not links or links[-1].came < churn.last_change:
            raise Failure(f"the last address was not linked: no link came within {SETTLE:.0f} s of the last change")
        last = links[-1]
        after = last.came - churn.last_change
        if last.came > limit:
            raise Failure(f"the program went on linking after the churn: a link came {after:.1f} s after the last "
                          f"change, where the last address's link may take {limit - churn.last_change:.0f} s")
        span = last.came - churn.started
        allowed = self.budget_links + int(span / self.budget_refill)
        if len(links) > allowed:
            raise Failure(f"{len(links)} links went out in the {span:.1f} s from the churn's start to its last link: "
                          f"more than the {allowed} that the budget allows ({self.budget_links}, and one more every "
                          f"{self.budget_refill:.0f} s)")
        failed = sum(not link.answered for link in links)
        return (f"{changes} address changes in {churn.ended - churn.started:.0f} s, the service down half of the "
                f"time: {len(links)} links went out ({failed} failed with 503), {allowed} allowed; the last address "
                f"linked {after:.1f} s after the last change")

    def stage(self, cycles, changes):
        """Link/unlink cycles, the churn, and the quiet after it; returns what happened."""
        done = self.link_and_unlink(cycles)
        churn = self.churn(changes)
        return f"{done}; {self.settle_after(churn, changes)}"


def report(start, end, judge_memory):
    print(f"soak: {'':12} {'start':>10} {'end':>10} {'growth':>8}")
    growth = 100.0 * (end["memory"] - start["memory"]) / start["memory"]
    print(f"soak: {'memory':12} {start['memory'] / 1024:7.1f} MB {end['memory'] / 1024:7.1f} MB {growth:+7.2f} %")
    for key in ("descriptors", "threads"):
        print(f"soak: {key:12} {start[key]:10d} {end[key]:10d} {end[key] - start[key]:+8d}")
    print(f"soak: threads at the end: {end['thread names']}")
    if end["descriptors"] > start["descriptors"]:
        grown = end["descriptor kinds"] - start["descriptor kinds"]
        print(f"soak: descriptors that grew: {', '.join(f'{kind} +{count}' for kind, count in grown.most_common())}")
    faults = [f"{key} grew" for key in ("descriptors", "threads") if end[key] > start[key]]
    if judge_memory and growth > 1.0:
        faults.append(f"memory grew by {growth:.2f} % (more than 1 %)")
    return faults


class ProgramErrors:
    """Passes the program's standard error on, but for its UPnP library's socket errors, which it counts."""

    def __init__(self, stream):
        self.upnp_socket_errors = 0
        self._thread = threading.Thread(target=self._pass_on, args=(stream,), daemon=True)
        self._thread.start()

    def _pass_on(self, stream):
        for line in stream:
            if UPNP_SOCKET_ERROR.fullmatch(line):
                self.upnp_socket_errors += 1
            else:
                sys.stderr.buffer.write(line)
                sys.stderr.buffer.flush()

    def finish(self):
        self._thread.join(timeout=10)


def end_program(program, service):
    """SIGTERM, as a logout sends it: the program saves, unlinks (Unlink On Close is set) and exits with status 0."""
    service.set_down(False)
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
    parser.add_argument("--changes", type=int, required=True)
    parser.add_argument("--cycles", type=int, required=True)
    parser.add_argument("--warm-up-changes", type=int, required=True)
    parser.add_argument("--warm-up-cycles", type=int, required=True)
    parser.add_argument("--pace", type=float, default=0.0,
                        help="seconds from one address change to the next at the least; 0: as fast as they can be made")
    parser.add_argument("--memory-not-judged", action="store_true",
                        help="under a sanitizer the resident set is mostly the sanitizer's: report it only")
    parser.add_argument("program", nargs="+")
    options = parser.parse_args()

    budget = link_budget()
    service = StandInService()
    router = StandInRouter()
    environment = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    program = subprocess.Popen(options.program, env=environment, stderr=subprocess.PIPE)
    errors = ProgramErrors(program.stderr)
    faults = []
    try:
        service.await_links(1, "the link at start-up")
        soak = Soak(program, service, router, options.pace, budget)
        print(f"soak: warm-up: {soak.stage(options.warm_up_cycles, options.warm_up_changes)}", flush=True)
        start = sample(program.pid)
        print(f"soak: then: {soak.stage(options.cycles, options.changes)}", flush=True)
        end = sample(program.pid)
        print(f"soak: in all the service received {len(service.links)} links and {service.unlinks} unlinks, the "
              f"router was asked {router.questions} times, and buttons were found afresh {soak.window.refound} times")
        faults += report(start, end, not options.memory_not_judged)
    except Failure as failure:
        faults.append(str(failure))
    finally:
        if program.poll() is None:
            faults += end_program(program, service)
        else:
            faults.append(f"the program ended early, with status {program.returncode}")
        errors.finish()
    if errors.upnp_socket_errors:
        print(f"soak: the program's UPnP library printed {errors.upnp_socket_errors} socket errors (not shown): "
              "searches begun from an address that had gone")
    for fault in faults:
        print(f"soak: FAILED: {fault}")
    if not faults:
        print("soak: passed")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
