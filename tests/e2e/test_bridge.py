#!/usr/bin/env python3
"""End-to-end tests of the page bridge in the real web view.

  test_bridge.py --shell BIN --observer BIN --file-manager BIN CASE [--keep]

The stand-in service runs its "bridge" scenario: /login sends "main" on to a
test page (pages/), which calls native commands through the bridge and reports
to the service how each call ended. "main" is observed from outside: its
_NET_WM_STATE, the root's _NET_ACTIVE_WINDOW, and the shell's standard error.
Each case runs in a Session of its own (harness.py); on failure it prints what
the pages reported and keeps its folder.
"""

import json
import re
import subprocess
import sys
import urllib.request

sys.dont_write_bytecode = True

import harness  # noqa: E402
from harness import HarnessError, Session  # noqa: E402

MAIN = "main"
STARTUP_TIMEOUT = 60
# Generous: the machine is shared and a minimised page's timers are throttled.
REPORT_TIMEOUT = 120
WINDOW_TIMEOUT = 30

# The answers a page can get (expected_answer spells them out for a command).
NULL = "resolves with null"
TRUE = "resolves with true"
ACL = "Command <command> not allowed by ACL"
NOT_FOUND = "Command <name> not found"  # the piece after '|' of a plugin command, else the whole text
NO_MESSAGE = "channel message not found"

# The commands that pages/probe.html sends, in its order.
COMMANDS = (
    "focus_main_window",
    "plugin:window|show",
    "plugin:window|hide",
    "plugin:notifications|is_permission_granted",
    "plugin:updater|check",
    "plugin:nope|x",
    "plugin:Window|show",
    "focus_Main_window",
    "plugin:__VELMO_CHANNEL__|fetch",
)

# What each page gets, in the order of COMMANDS. This build's service origin
# is http://kalvoren.test, so its http pages on the default port are local;
# http://localhost:5177 is the development origin (remote, with a grant of its
# own); every other page is remote without a grant. From the checker's rules:
# - a plugin command needs its key in the grant table (exact bytes) and a
#   matching grant: local pages and the development origin have one; "hide",
#   the updater's commands, unknown plugins and "Window" are not in the table;
# - an application command passes from local pages alone, without a grant;
#   the shell's handler takes focus_main_window (null) and declines any other
#   name, "focus_Main_window" too;
# - the channel-fetch command passes from every page; without a message id
#   the bridge has nothing to hand out;
# - the notifications plugin answers is_permission_granted with true.
EXPECTED = {
    #              focus_main window|show hide  is_permission_granted updater nope  Window|show focus_Main fetch
    "service":    (NULL,      NULL,       ACL,  TRUE,                 ACL,    ACL,  ACL,        NOT_FOUND, NO_MESSAGE),
    "dev":        (ACL,       NULL,       ACL,  TRUE,                 ACL,    ACL,  ACL,        ACL,       NO_MESSAGE),
    "www":        (ACL,       ACL,        ACL,  ACL,                  ACL,    ACL,  ACL,        ACL,       NO_MESSAGE),
    "partner":    (ACL,       ACL,        ACL,  ACL,                  ACL,    ACL,  ACL,        ACL,       NO_MESSAGE),
    "loopback":   (ACL,       ACL,        ACL,  ACL,                  ACL,    ACL,  ACL,        ACL,       NO_MESSAGE),
    "other_port": (ACL,       ACL,        ACL,  ACL,                  ACL,    ACL,  ACL,        ACL,       NO_MESSAGE),
    "data":       (ACL,       ACL,        ACL,  ACL,                  ACL,    ACL,  ACL,        ACL,       NO_MESSAGE),
}

# pages/probe.html waits this long for each answer before it calls the next
# command and reports the call as pending.
PROBE_CALL_WAIT = 20
PROBE_TIMEOUT = STARTUP_TIMEOUT + len(COMMANDS) * PROBE_CALL_WAIT

# Where /login sends "main" for each page, and the origin the page reports.
# "{port}" is the service's own port: a loopback port that is not the
# development origin's.
PROBE_PAGES = {
    "service": ("/pages/probe.html", "http://kalvoren.test"),
    "dev": ("http://localhost:5177/pages/probe.html", "http://localhost:5177"),
    "www": ("http://www.kalvoren.test/pages/probe.html", "http://www.kalvoren.test"),
    "partner": ("http://accounts.google.com/pages/probe.html", "http://accounts.google.com"),
    "loopback": ("http://127.0.0.1:{port}/pages/probe.html", None),
    "other_port": ("http://kalvoren.test:8080/pages/probe.html", "http://kalvoren.test:8080"),
    "data": ("data:probe.html", "null"),
}

MADE_UP_KEY = "madeUpKey0123456789."
# A run of this many characters of the Z85 alphabet (ZeroMQ RFC 32) could be an
# invoke key; the one diagnostic line must hold none.
KEY_LIKE = re.compile(r"[0-9a-zA-Z.\-:+=^!/*?&<>()\[\]{}@%$#]{20,}")
KEY_LINE = "invoke key"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def expected_answer(answer, command):
    """(outcome, value) as the page reports it."""
    if answer == NULL:
        return ("resolved", None)
    if answer == TRUE:
        return ("resolved", True)
    if answer == ACL:
        return ("rejected", f"Command {command} not allowed by ACL")
    if answer == NOT_FOUND:
        name = command.split("|", 1)[1] if command.startswith("plugin:") else command
        return ("rejected", f"Command {name} not found")
    return ("rejected", answer)


class BridgeSession(Session):
    """A Session whose service runs the bridge scenario, sending "main" on to start."""

    def __init__(self, name, observer, start, keep=False):
        super().__init__(name, observer, scenario="bridge", keep=keep)
        self.start = start

    def _start_service(self):
        argv = [sys.executable, str(harness.HERE / "service.py"), "--scenario", "bridge", "--log",
                str(self.service_log), "--start", self.start]
        proc = self._spawn("service", argv, stdout=subprocess.PIPE)
        line = proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            raise HarnessError("the service did not start; see " + str(self.dir / "service.err"))
        self.service_port = int(line.split()[1])

    def signal(self, name):
        """Sets a signal that the page polls for."""
        request = urllib.request.Request(
            f"http://127.0.0.1:{self.service_port}/control/signal?name={name}", data=b"", method="POST")
        with urllib.request.urlopen(request, timeout=10) as answer:
            answer.read()

    def report(self, what, timeout=REPORT_TIMEOUT, **fields):
        """The first report whose body has all of fields; waits for it."""

        def found():
            check(self.app.poll() is None, f"the shell ended with {self.app.returncode}:\n{self.app_stderr()}")
            for r in self.reports():
                body = r["body"] or {}
                if all(body.get(k) == v for k, v in fields.items()):
                    return r
            return None

        return self.wait_until(found, timeout, what)

    # -- "main" from outside -------------------------------------------------------

    def main_window(self):
        """X id of "main", once it has been revealed."""

        def mapped():
            check(self.app.poll() is None, f"the shell ended with {self.app.returncode}:\n{self.app_stderr()}")
            return self.timeline().first("map", MAIN, pid=self.app.pid)

        return int(self.wait_until(mapped, STARTUP_TIMEOUT, '"main" mapped')["window"], 16)

    def _xprop(self, *args):
        return subprocess.run(["xprop", *args], env=self.infra_env, capture_output=True, text=True).stdout

    def wm_state(self, window):
        out = self._xprop("-id", hex(window), "_NET_WM_STATE")
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", out))

    def active_window(self):
        found = re.search(r"window id # (0x[0-9a-fA-F]+)", self._xprop("-root", "_NET_ACTIVE_WINDOW"))
        return int(found.group(1), 16) if found else None

    def minimise(self, window):
        subprocess.run(["xdotool", "windowminimize", str(window)], env=self.infra_env, check=True)
        self.wait_until(lambda: "_NET_WM_STATE_HIDDEN" in self.wm_state(window), WINDOW_TIMEOUT,
                        '"main" minimised by the window manager')

    def check_still_minimised(self, window, after):
        check("_NET_WM_STATE_HIDDEN" in self.wm_state(window), f'"main" was restored after {after}')

    def check_restored_by_page(self, window):
        """The page's own focus_main_window call resolves with null and brings "main" back and to the front."""
        self.signal("focus")
        focus = self.report("the page's focus_main_window answered", event="focus")["body"]
        check(focus["result"] == {"outcome": "resolved", "value": None}, f"focus_main_window ended {focus['result']}")
        self.wait_until(lambda: "_NET_WM_STATE_HIDDEN" not in self.wm_state(window), WINDOW_TIMEOUT,
                        '"main" restored from minimised')
        self.wait_until(lambda: self.active_window() == window, WINDOW_TIMEOUT, '"main" the active window')

    # -- standard error ------------------------------------------------------------

    def stderr_lines(self):
        return self.app_stderr().splitlines()


# The frame's forged channel messages of each kind (pages/frame_child.html).
FORGED_PER_KIND = 50


def check_released(result, what):
    """A request the engine let go without an answer: the page's fetch failed at the network level."""
    value = result.get("value")
    check(result.get("outcome") == "rejected" and isinstance(value, dict) and value.get("error", "").startswith(
        "TypeError"), f"{what} was answered or left pending: {result}")


def check_key_lines(new_lines, count, where):
    """Exactly count new lines on standard error, each the key diagnostic, none showing a key."""
    check(len(new_lines) == count, f"{where}: expected {count} new line(s) on standard error, got {new_lines}")
    for line in new_lines:
        check(KEY_LINE in line, f"{where}: the line on standard error does not speak of the invoke key: {line!r}")
        check(MADE_UP_KEY not in line, f"{where}: the line on standard error shows the key sent: {line!r}")
        shown = KEY_LIKE.search(line)
        check(shown is None, f"{where}: the line on standard error holds a key-like text {shown and shown.group()!r}")


# -- cases ---------------------------------------------------------------------


class Case:
    def __init__(self, args, name):
        self.args = args
        self.name = name

    def session(self, start):
        self.session_ = BridgeSession(self.name, self.args.observer, start, keep=self.args.keep)
        return self.session_


class Probe(Case):
    """A page of one kind calls each command of COMMANDS; every answer is the one of EXPECTED."""

    def __init__(self, args, name, page):
        super().__init__(args, name)
        self.page = page

    def run(self):
        start, origin = PROBE_PAGES[self.page]
        with self.session(start) as s:
            s.launch(self.args.shell)
            report = s.report("the probe page reported", PROBE_TIMEOUT, event="probe")["body"]
            if origin is None:
                origin = f"http://127.0.0.1:{s.service_port}"
            check(report["origin"] == origin, f"the probe ran on {report['origin']}, not {origin}")
            check(report["bridge"], f"the page at {report['href'][:80]} has no __VELMO_INTERNALS__.invoke")
            got = [(r["outcome"], r.get("value")) for r in report["results"]]
            check([r["cmd"] for r in report["results"]] == list(COMMANDS), f"the page sent {report['results']}")
            wrong = [
                f"  {command}: expected {expected_answer(entry, command)}, got {answer}"
                for command, entry, answer in zip(COMMANDS, EXPECTED[self.page], got)
                if answer != expected_answer(entry, command)
            ]
            check(not wrong, f"answers to the page on {origin}:\n" + "\n".join(wrong))
            check(not [line for line in s.stderr_lines() if KEY_LINE in line], "a call's key was refused")
            print(f"{origin}: " + "; ".join(f"{c} -> {a[1]!r}" for c, a in zip(COMMANDS, got)))


class FrameOfOtherOrigin(Case):
    """A frame of another origin in a service page: no bridge; its forged calls run nothing."""

    def run(self):
        with self.session("/pages/frame_host.html") as s:
            s.launch(self.args.shell)
            main = s.main_window()
            ready = s.report("the frame reported its globals", event="ready", page="frame_child")["body"]
            check(ready["origin"] == "http://www.kalvoren.test", f"the frame runs on {ready['origin']}")
            globals_ = ready["globals"]
            check(not globals_["isVelmo"], "the frame sees isVelmo")
            check(globals_["internals"] == "undefined", f"the frame sees __VELMO_INTERNALS__: {globals_}")
            check(globals_["pageApi"] == "undefined", f"the frame sees __VELMO__: {globals_}")
            s.minimise(main)
            before = len(s.stderr_lines())

            # The forged POST reaches the endpoint with the frame's own origin and a key that is not the
            # process's: dropped at the key check, unanswered, and the engine's request let go (a network
            # error for the frame, not left pending).
            s.signal("go")
            post = s.report("the frame's forged POST", event="sent", road="scheme")["body"]["result"]
            check_released(post, "the forged POST")
            check_key_lines(s.stderr_lines()[before:], 1, "forged POST from the frame")
            s.check_still_minimised(main, "the frame's forged POST")

            # The message channel is reachable from the frame (the engine offers it to every frame); a
            # message there is taken as the top page's, so only the key keeps it out.
            s.signal("channel")
            message = s.report("the frame's forged message", event="sent", road="channel")["body"]["result"]
            if message == "posted":
                # Its own message, then FORGED_PER_KIND without a key and as many with a made-up one.
                lines = 2 + 2 * FORGED_PER_KIND
                s.wait_until(lambda: len(s.stderr_lines()) >= before + lines, WINDOW_TIMEOUT,
                             "the messages were dropped")
                check_key_lines(s.stderr_lines()[before:], lines, "forged messages from the frame")
            s.check_still_minimised(main, "the frame's forged message")
            # None of them ran a callback of the top page, not even with a refusal.
            s.signal("spied")
            spied = s.report("the top page's callbacks", event="spied")["body"]["delivered"]
            check(spied == [], f"the frame's messages ran callbacks of the top page: {spied[:5]}")

            s.check_restored_by_page(main)
            print(f"frame globals {json.dumps(globals_)}; forged POST {post['outcome']}; channel {message}; "
                  f"standard error: {s.stderr_lines()[before]!r}")


class WrongKey(Case):
    """Page code with a made-up key, on both roads: no answer, one line on standard error each, nothing runs."""

    def run(self):
        with self.session("/pages/wrong_key.html") as s:
            s.launch(self.args.shell)
            main = s.main_window()
            s.report("the page is ready", event="ready", page="wrong_key")
            s.minimise(main)
            before = len(s.stderr_lines())

            s.signal("go")
            scheme = s.report("the call on the scheme", event="sent", road="scheme")["body"]["result"]
            check_released(scheme, "the call with a wrong key")
            check_key_lines(s.stderr_lines()[before:], 1, "wrong key on the scheme")
            s.check_still_minimised(main, "a call with a wrong key on the scheme")

            s.signal("channel")
            channel = s.report("the call on the channel", event="sent", road="channel")["body"]["result"]
            check(channel == {"outcome": "pending"}, f"the message with a wrong key was answered: {channel}")
            check_key_lines(s.stderr_lines()[before:], 2, "wrong key on the channel")
            s.check_still_minimised(main, "a call with a wrong key on the channel")

            s.check_restored_by_page(main)
            check_key_lines(s.stderr_lines()[before:], 2, "after the page's own call")
            print(f"scheme {scheme['outcome']}, channel {channel['outcome']}; "
                  f"standard error: {s.stderr_lines()[before]!r}")


class RequestsThatAreNotCalls(Case):
    """An image, a frame, a no-cors POST, a GET with the bridge's headers and a form post: nothing runs."""

    def run(self):
        with self.session("/pages/refused_requests.html") as s:
            s.launch(self.args.shell)
            main = s.main_window()
            s.report("the page is ready", event="ready", page="refused_requests")
            s.minimise(main)
            before = len(s.stderr_lines())
            s.signal("go")
            results = {r["request"]: r for r in s.report("the requests were sent", event="sent")["body"]["results"]}
            after = s.report("the page after its form post", event="after form post")["body"]
            check(after["href"].endswith("/pages/refused_requests.html"), f"the form post navigated to {after}")
            check(results["image"]["outcome"] == "rejected", f"the image loaded: {results['image']}")
            # Navigations to the scheme are cancelled: the frame never loads.
            check(results["frame"]["outcome"] == "pending", f"the frame loaded: {results['frame']}")
            for request in ("no-cors POST", "GET with the bridge headers"):
                answer = results[request].get("value")
                readable = isinstance(answer, dict) and answer.get("status") == 200
                check(not readable, f"the {request} got an answer: {results[request]}")
            check(s.stderr_lines()[before:] == [], f"a request reached the key check: {s.stderr_lines()[before:]}")
            s.check_still_minimised(main, "requests that are not calls")

            s.check_restored_by_page(main)
            print("; ".join(f"{k}: {v['outcome']} {json.dumps(v.get('value'))}" for k, v in results.items()))


class CallsInFlightAtNavigation(Case):
    """Calls still in flight when their page starts a navigation run at most once each."""

    def run(self):
        with self.session("/pages/calls_then_leaves.html") as s:
            s.launch(self.args.shell)
            s.report("the page is ready", event="ready", page="calls_then_leaves")
            s.signal("go")
            after = s.report("the page after its stopped navigation", event="after")["body"]
            heard = {int(k): v for k, v in after["heard"].items()}
            resent = after["calls"] - after["overScheme"]
            print(f"emits heard: {json.dumps(after['heard'], sort_keys=True)}; answered over the channel: {resent}; "
                  f"calls: {after['outcomes']}")
            check(resent >= 1, "no call was sent again over the channel: the navigation cancelled no call in flight")
            check(all(o != "pending" for o in after["outcomes"]), f"calls left unanswered: {after['outcomes']}")
            twice = sorted(n for n, times in heard.items() if times > 1)
            check(not twice, f"emits that ran more than once: {twice} (heard {after['heard']})")


class AnswerAfterPageLeft(Case):
    """The answer to a call of a page that is being left runs nowhere: not in the next page, whose bridge
    entry cannot be replaced to catch it."""

    def run(self):
        with self.session("/pages/answer_leaves.html?csp=block-ipc") as s:
            s.launch(self.args.shell)
            ready = s.report("the page is ready", event="ready", page="answer_leaves")["body"]
            check(ready["violations"] >= 1, "the bridge's requests to the scheme were not blocked")
            check(ready["first"] == {"outcome": "resolved", "value": ready["first"].get("value")}
                  and isinstance(ready["first"].get("value"), str), f"plugin:app|version ended {ready['first']}")
            s.signal("go")
            arrived = s.report("the next page watched its callbacks", event="arrived")["body"]
            print(f"the next page replaced the bridge's entry: {arrived['replaced']}; "
                  f"its callbacks {arrived['watched']} received {arrived['delivered']}")
            check(not arrived["replaced"], f"the next page replaced the bridge's entry: {arrived['replaced']}")
            check(not arrived["delivered"],
                  f"the next page received answers it never asked for: {arrived['delivered']}")


class CallsWhileNavigating(Case):
    """Message-channel calls of a page without grants while it navigates to a service page run nothing."""

    def run(self):
        with self.session("http://www.kalvoren.test/pages/calls_while_navigating.html?csp=block-ipc") as s:
            s.launch(self.args.shell)
            main = s.main_window()
            ready = s.report("the page is ready", event="ready", page="calls_while_navigating")["body"]
            check(ready["violations"] >= 1, "the bridge's requests to the scheme were not blocked")
            refused = {"outcome": "rejected", "value": "Command focus_main_window not allowed by ACL"}
            check(ready["first"] == refused, f"focus_main_window from the www host ended {ready['first']}")
            s.minimise(main)
            before = len(s.stderr_lines())
            s.signal("go")
            # The marker follows the calls on the same channel: once it is in, so are they.
            s.wait_until(lambda: len(s.stderr_lines()) > before, REPORT_TIMEOUT, "the marker message arrived")
            check_key_lines(s.stderr_lines()[before:], 1, "the marker")
            s.check_still_minimised(main, "calls sent while the page navigated")
            s.report("the service page arrived", event="ready", page="focus")
            s.check_still_minimised(main, "calls sent while the page navigated, once the next page is in")
            s.check_restored_by_page(main)
            print("calls on the channel during the navigation ran nothing; the service page's own call restored main")


# Growth of the process tree's memory allowed over a second round of wrong-key calls.
FLOOD_GROWTH_LIMIT_KIB = 32 * 1024
# What pages/hostile_load.html does after the two 100 MB hand-overs: each watch ends once this many pings
# have ended, then this many calls go at once.
MIN_PINGS = 20
LATER_CALLS = 50
# The page waits out however long the engine takes to get over the 100 MB on this machine; this only
# bounds a shell that never answers again.
BIG_TIMEOUT = 240
WATCHES = ("quiet", "afterBody", "afterMessage")


def describe_watches(big):
    """The stall figures of the "big" report: printed, never judged (bench/bridge/hostile_stall.py)."""
    lines = []
    for phase in WATCHES:
        w = big[phase]
        first = "none" if w["firstAnswer"] is None else f"{w['firstAnswer']:.1f} ms"
        lines.append(f"{phase}: first answer after {first}, longest ping {w['longestPing']:.1f} ms, "
                     f"longest timer gap {w['longestGap']:.1f} ms, {w['pings']} pings")
    lines.append(f"the page's own hand-over: body {big['bodyHandOver']:.1f} ms, message "
                 f"{big['messageHandOver']:.1f} ms")
    return lines


class HostileLoad(Case):
    """10,000 wrong-key calls, twice: each let go by the engine, none pending, memory flat from round to round;
    then a 100 MB body and a 100 MB channel message: the body refused, and the window answering again after
    each: its pings come back and every later call is answered. How long
    the window stalls depends on the machine: it is printed, not judged."""

    def run(self):
        with self.session("/pages/hostile_load.html") as s:
            s.launch(self.args.shell)
            s.report("the page is ready", event="ready", page="hostile_load")
            start = harness.tree_rss_kib(s.app.pid)
            rss = []
            for round_, name in ((1, "flood"), (2, "flood2")):
                s.signal(name)
                tally = s.report(f"wrong-key round {round_}", event="flooded", round=round_)["body"]["tally"]
                check(tally == {"released": 10000, "answered": 0, "pending": 0},
                      f"wrong-key round {round_}: {tally}")
                rss.append(harness.tree_rss_kib(s.app.pid))
            key_lines = [line for line in s.stderr_lines() if KEY_LINE in line]
            check(len(key_lines) == 20000, f"{len(key_lines)} key lines for 20000 wrong-key calls")
            growth = rss[1] - rss[0]
            check(growth < FLOOD_GROWTH_LIMIT_KIB, f"memory grew by {growth} KiB over 10000 more wrong-key calls")

            s.signal("big")
            big = s.report("the 100 MB body and message", timeout=BIG_TIMEOUT, event="big")["body"]["result"]
            print(f"process tree RSS: start {start} KiB, after 10000 wrong-key calls {rss[0]} KiB, "
                  f"after 20000 {rss[1]} KiB, after the 100 MB body and message "
                  f"{harness.tree_rss_kib(s.app.pid)} KiB; 100 MB body: {big['body'].get('value')}")
            print("\n".join(describe_watches(big)))
            check(big["body"]["outcome"] == "rejected" and "too large" in str(big["body"].get("value")),
                  f"the 100 MB body ended {big['body']}")
            for phase in WATCHES:
                check(big[phase]["pings"] >= MIN_PINGS and big[phase]["failures"] == 0, f"pings {phase}: {big[phase]}")
            check(big["later"] == {"resolved": LATER_CALLS, "rejected": 0, "pending": 0},
                  f"the {LATER_CALLS} calls after the 100 MB ended {big['later']}")
            check(s.app.poll() is None, "the shell ended")


# How long the test's file manager holds its answer back: the partner page is in well before.
FILE_MANAGER_DELAY_MS = 2500


class LateAnswerSession(BridgeSession):
    """A BridgeSession with a file manager on the private bus that answers late."""

    def start_file_manager(self, binary):
        proc = self._spawn("file-manager", [str(binary), "--log", str(self.file_manager_log), "--delay-ms",
                                            str(FILE_MANAGER_DELAY_MS)], stdout=subprocess.PIPE)
        if proc.stdout.readline().decode().strip() != "READY":
            raise HarnessError("the file manager did not start; see " + str(self.dir / "file-manager.err"))

    @property
    def file_manager_log(self):
        return self.dir / "file-manager.jsonl"

    def file_manager_entries(self):
        return harness.read_json_lines(self.file_manager_log)


class LateAnswerAfterNavigation(Case):
    """A service page makes a call that is answered seconds later (the desktop's file manager is slow), listens
    for an event and emits it as it is left, and navigates to a partner page at once: neither the late answer nor
    the event's delivery runs anything in the partner page."""

    def __init__(self, args, name, road):
        super().__init__(args, name)
        self.road = road

    def run(self):
        query = "?csp=block-ipc" if self.road == "channel" else ""
        self.session_ = LateAnswerSession(self.name, self.args.observer, "/pages/slow_call_leaves.html" + query,
                                          keep=self.args.keep)
        with self.session_ as s:
            s.start_file_manager(self.args.file_manager)
            s.launch(self.args.shell)
            ready = s.report("the page is ready", event="ready", page="slow_call_leaves")["body"]
            check(ready["first"].get("outcome") == "resolved", f"plugin:app|version ended {ready['first']}")
            check(ready["listened"].get("outcome") == "resolved", f"plugin:event|listen ended {ready['listened']}")
            blocked = ready["violations"] >= 1
            check(blocked == (self.road == "channel"), f"{ready['violations']} blocked requests on the {self.road}")
            s.signal("go")
            loaded = s.report("the partner page is in", event="loaded", page="answer_arrives")
            arrived = s.report("the partner page watched its callbacks", event="arrived")["body"]
            entries = s.file_manager_entries()
            answered = [e for e in entries if e.get("answered") == "ShowItems"]
            check([e.get("uris") for e in entries if e.get("method")] == [["file:///usr"]],
                  f"the file manager was asked {entries}")
            check(len(answered) == 1 and answered[0]["t"] > loaded["received"],
                  f"the file manager answered before the partner page was in: {entries}, page in at {loaded}")
            low, high = arrived["watched"]
            check(low <= ready["handler"] <= high,
                  f"the partner page does not watch the old page's handler {ready['handler']}: {arrived['watched']}")
            print(f"{self.road}: answer given {answered[0]['t'] - loaded['received']:.2f} s after the partner page "
                  f"reported; the partner page watched callbacks {arrived['watched']} and received "
                  f"{arrived['delivered']}")
            check(not arrived["replaced"], f"the partner page replaced the bridge's entry: {arrived['replaced']}")
            check(not arrived["delivered"], f"the partner page received what was meant for the page before it: "
                                            f"{arrived['delivered']}")
            check(arrived["newGlobals"] == [], f"globals appeared in the partner page: {arrived['newGlobals']}")


class IsolatedPageCalls(Case):
    """A cross-origin isolated page (COOP and COEP; the engine loads it in a web process of its own) calls
    once over each road and gets its answers; a foreign navigation from it still goes to the desktop
    before its request."""

    def run(self):
        with self.session("http://localhost:5177/pages/isolated_calls.html?isolated=1") as s:
            s.launch(self.args.shell)
            results = {}
            for road in ("scheme", "channel"):
                body = s.report(f"the isolated page's call over the {road}", event="called", road=road)["body"]
                check(body["isolated"], f"the page on the {road} road is not cross-origin isolated")
                check(body["result"].get("outcome") == "resolved" and isinstance(body["result"].get("value"), str),
                      f"plugin:app|version over the {road} ended {body['result']}")
                results[road] = body
            check(results["scheme"]["violations"] == 0, "the scheme road was blocked")
            check(results["channel"]["violations"] >= 1, "the channel page did not block the scheme")
            s.signal("leave")
            s.wait_until(lambda: "http://foreign.test/isolated" in s.opened_urls(), REPORT_TIMEOUT,
                         "the foreign page reached the desktop's default handler")
            foreign = [r for r in s.requests() if r.get("host") == "foreign.test"]
            check(foreign == [], f"requests reached foreign.test: {foreign}")
            print("; ".join(f"{road}: {r['result']['outcome']} {r['result']['value']!r}" for road, r in results.items())
                  + f"; handed to the desktop: {s.opened_urls()}")


class FocusRestoresMain(Case):
    """focus_main_window from a service page while "main" is minimised: null, restored, active."""

    def run(self):
        with self.session("/pages/focus.html") as s:
            s.launch(self.args.shell)
            main = s.main_window()
            s.report("the page is ready", event="ready", page="focus")
            check("_NET_WM_STATE_HIDDEN" not in s.wm_state(main), '"main" is minimised before the test')
            s.minimise(main)
            minimised = s.wm_state(main)
            s.check_restored_by_page(main)
            restored = s.wm_state(main)
            # Restoring keeps the window's other states (maximised).
            check(restored == minimised - {"_NET_WM_STATE_HIDDEN"}, f"states {minimised} became {restored}")
            print(f"minimised: {sorted(minimised)}; restored: {sorted(restored)}; active window {hex(main)}")


CASES = {
    **{f"probe_{page}_page": (lambda args, name, page=page: Probe(args, name, page)) for page in PROBE_PAGES},
    "frame_of_other_origin": FrameOfOtherOrigin,
    "wrong_key": WrongKey,
    "requests_that_are_not_calls": RequestsThatAreNotCalls,
    "focus_restores_main": FocusRestoresMain,
    "calls_in_flight_at_navigation": CallsInFlightAtNavigation,
    "answer_after_page_left": AnswerAfterPageLeft,
    "calls_while_navigating": CallsWhileNavigating,
    "hostile_load": HostileLoad,
    "isolated_page_calls": IsolatedPageCalls,
    **{f"late_answer_after_navigation_{road}": (lambda args, name, road=road: LateAnswerAfterNavigation(args, name, road))
       for road in ("scheme", "channel")},
}


if __name__ == "__main__":
    sys.exit(harness.run_cases(CASES, __doc__, extra_options=("--file-manager",)))
