#!/usr/bin/env python3
"""End-to-end tests of second starts and deep links with the real binary.

  test_second_start.py --shell BIN --observer BIN CASE [--keep]

A first instance runs against the stand-in service ("normal" scenario); later
starts of the same binary in the same session (same user, same runtime
folder) hand their arguments to it. What "main" navigates to is seen as the
requests the service receives; "main" from outside through the X11 observer,
_NET_WM_STATE and the root's _NET_ACTIVE_WINDOW. Another X client (xmessage)
holds the focus before a second start, so that focusing "main" is seen.
"""

import os
import re
import signal
import socket
import struct
import subprocess
import sys
import time

sys.dont_write_bytecode = True

import harness  # noqa: E402
from harness import Session  # noqa: E402

MAIN = "main"
STARTUP_TIMEOUT = 60
WINDOW_TIMEOUT = 30
# A second start hands over and ends; generous for a shared machine.
SECOND_START_TIMEOUT = 30
# How long a navigation that must not happen is given to show up.
QUIET = 3.0
IDENTIFIER = "io.morvik.desktop"
FRAME_ID = 1542
MAX_MESSAGE_BYTES = 4 * 1024 * 1024
LINK = "kalvoren://invite/abc?ref=mail#top"


def check(condition, message):
    if not condition:
        raise AssertionError(message)


class SecondStartSession(Session):
    def __init__(self, name, args):
        super().__init__(name, args.observer, keep=args.keep)
        self.shell = args.shell
        self.count = 0
        self.focus_holder = None

    # -- starts -------------------------------------------------------------------

    def start(self, *args, unset=()):
        """Starts the shell; unset names variables of its environment to leave out."""
        self.count += 1
        env = {k: v for k, v in self.app_env().items() if k not in unset}
        return self._spawn(f"start{self.count}", [str(self.shell), *args], env=env)

    def app_stderr(self):
        return (self.dir / f"{self.app.name}.err").read_text(errors="replace") if self.app else ""

    def app_stdout(self):
        return (self.dir / f"{self.app.name}.out").read_text(errors="replace") if self.app else ""

    def second_start(self, *args, unset=()):
        """A second start; checks it ends with 0 without a window of its own. Returns (process, seconds)."""
        began = time.monotonic()
        proc = self.start(*args, unset=unset)
        try:
            code = proc.wait(timeout=SECOND_START_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"a second start with {args} did not end")
        took = time.monotonic() - began
        err = (self.dir / f"{proc.name}.err").read_text(errors="replace")
        check(code == 0, f"a second start with {args} ended with {code}:\n{err}")
        check((self.dir / f"{proc.name}.out").read_bytes() == b"", f"a second start with {args} wrote to stdout")
        return proc, took

    def windows_of(self, pid):
        """Windows the process mapped (GDK's unmapped client-leader window is no window of the user's)."""
        return [e for e in self.observed() if e.get("pid") == pid and e.get("event") == "map"]

    def main_window(self, pid):
        def mapped():
            return self.timeline().first("map", MAIN, pid=pid)

        return int(self.wait_until(mapped, STARTUP_TIMEOUT, '"main" mapped')["window"], 16)

    # -- the service -----------------------------------------------------------------

    def request_paths(self):
        return [r["path"] for r in self.requests(method="GET")]

    def wait_for_request(self, target):
        return self.wait_until(lambda: target in self.request_paths(), WINDOW_TIMEOUT, f"the service saw GET {target}")

    # -- windows from outside ----------------------------------------------------------

    def _xprop(self, *args):
        return subprocess.run(["xprop", *args], env=self.infra_env, capture_output=True, text=True).stdout

    def wm_state(self, window):
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", self._xprop("-id", hex(window), "_NET_WM_STATE")))

    def active_window(self):
        found = re.search(r"window id # (0x[0-9a-fA-F]+)", self._xprop("-root", "_NET_ACTIVE_WINDOW"))
        return int(found.group(1), 16) if found else None

    def focus_elsewhere(self):
        """Gives the focus to another X client's window; returns its id."""
        if self.focus_holder is None:
            self._spawn("xmessage", ["xmessage", "-geometry", "+20+20", "focus holder"])
            found = self.wait_until(
                lambda: next((e for e in self.observed() if e.get("event") == "map" and e.get("title") == "xmessage"),
                             None), WINDOW_TIMEOUT, "the xmessage window mapped")
            self.focus_holder = int(found["window"], 16)
        subprocess.run(["xdotool", "windowactivate", "--sync", str(self.focus_holder)], env=self.infra_env,
                       capture_output=True, timeout=WINDOW_TIMEOUT)
        self.wait_until(lambda: self.active_window() not in (None, self.main), WINDOW_TIMEOUT,
                        "another window holds the focus")

    def minimise(self, window):
        subprocess.run(["xdotool", "windowminimize", str(window)], env=self.infra_env, check=True,
                       timeout=WINDOW_TIMEOUT)
        self.wait_until(lambda: "_NET_WM_STATE_HIDDEN" in self.wm_state(window), WINDOW_TIMEOUT, '"main" minimised')

    # -- the first instance's socket -------------------------------------------------------

    @property
    def socket_path(self):
        return str(self.paths["XDG_RUNTIME_DIR"] / f"{IDENTIFIER}-siw")

    def send_raw(self, data, read_answer=True):
        """Sends bytes on the instance socket; returns the 4-byte answer, or None when none came."""
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(10)
            s.connect(self.socket_path)
            s.sendall(data)
            if not read_answer:
                return None
            s.shutdown(socket.SHUT_WR)
            try:
                answer = s.recv(4)
            except (ConnectionResetError, socket.timeout):
                return None
            return struct.unpack("<I", answer)[0] if len(answer) == 4 else None


def frame(message, frame_id=FRAME_ID):
    data = message.encode() if isinstance(message, str) else message
    return struct.pack("<II", frame_id, len(data)) + data


def alive(proc):
    return proc.poll() is None


class Case:
    def __init__(self, args, name):
        self.args = args
        self.name = name

    def session(self):
        self.session_ = SecondStartSession(self.name, self.args)
        return self.session_


class RunningInstance(Case):
    """Second starts reach the running instance: a link navigates "main", which comes forward; anything
    else only brings it forward; a minimised "main" stays minimised but navigates; links outside the
    allowed characters never navigate."""

    def run(self):
        with self.session() as s:
            first = s.app = s.start()
            s.app_started = time.monotonic()
            s.main = s.main_window(first.pid)
            s.wait_for_request("/login")

            # A deep link: its host, path and query become the page; the fragment is dropped.
            s.focus_elsewhere()
            proc, took = s.second_start(LINK)
            check(not s.windows_of(proc.pid), f"the second start made windows: {s.windows_of(proc.pid)}")
            s.wait_for_request("/invite/abc?ref=mail")
            s.wait_until(lambda: s.active_window() == s.main, WINDOW_TIMEOUT, '"main" focused')
            check("_NET_WM_STATE_HIDDEN" not in s.wm_state(s.main), '"main" hidden')
            print(f"second start with a link ended with 0 after {took:.3f} s")

            # Not exactly one link of the scheme: shown and focused, nothing loaded.
            before = len(s.request_paths())
            for args in ((LINK, "kalvoren://settings"), ("invite/abc",), ("https://kalvoren.test/other",), ()):
                s.focus_elsewhere()
                proc, _ = s.second_start(*args)
                s.wait_until(lambda: s.active_window() == s.main, WINDOW_TIMEOUT, f'"main" focused after {args}')
                check(not s.windows_of(proc.pid), f"the start with {args} made windows")

            # Links outside the rules: quotes, backslashes, colons, script. Those
            # inside them (%27, "..") navigate to the page their path names.
            skipped = ("kalvoren://x/it's", "kalvoren://x/a\\b", "kalvoren://x/a:b", "kalvoren://x/javascript:alert(1)",
                       "kalvoren://x/');alert(1);('", "kalvoren:settings", "kalvoren://x?q=it's",
                       "kalvoren://x/a|b")
            for link in skipped:
                s.second_start(link)
            time.sleep(QUIET)
            check(len(s.request_paths()) == before, f"a start without a link or with a skipped one loaded: {s.request_paths()[before:]}")
            for link, target in (("kalvoren://x/%27", "/x/%27"), ("kalvoren://x/../../y", "/x/y"),
                                 ("kalvoren://x/%2e%2e/z", "/x/z"), ("kalvoren://x/<script>", "/x/%3Cscript%3E")):
                s.second_start(link)
                s.wait_for_request(target)
            unexpected = [p for p in s.request_paths() if p not in ("/login", "/invite/abc?ref=mail", "/x/%27", "/x/y", "/x/z",
                                                             "/x/%3Cscript%3E", "/favicon.ico")]
            check(not unexpected, f"requests the links must not cause: {unexpected}")

            # Minimised: stays minimised, navigates in the background.
            s.minimise(s.main)
            s.second_start("kalvoren://settings")
            s.wait_for_request("/settings")
            time.sleep(1.0)
            check("_NET_WM_STATE_HIDDEN" in s.wm_state(s.main), '"main" was restored by a second start')
            check(alive(first), "the first instance ended")


class FirstStartWithLink(Case):
    """The program started with a link while none runs: the login page opens, the link is not navigated to."""

    def run(self):
        with self.session() as s:
            first = s.app = s.start(LINK)
            s.app_started = time.monotonic()
            s.main_window(first.pid)
            s.wait_for_request("/login")
            time.sleep(QUIET)
            check(s.request_paths() == ["/login"] or set(s.request_paths()) <= {"/login", "/favicon.ico"},
                  f"the first start loaded more than the login page: {s.request_paths()}")
            check(alive(first), "the first instance ended")


class SecondStartWithoutDisplay(Case):
    """A second start that has no display (DISPLAY unset, as from a terminal or a service) still hands its
    link to the running instance and ends with 0: it needs none to hand over."""

    def run(self):
        with self.session() as s:
            first = s.app = s.start()
            s.app_started = time.monotonic()
            s.main = s.main_window(first.pid)
            s.wait_for_request("/login")
            proc, took = s.second_start("kalvoren://settings", unset=("DISPLAY",))
            err = (s.dir / f"{proc.name}.err").read_text(errors="replace")
            check(err == "", f"the second start wrote:\n{err}")
            s.wait_for_request("/settings")
            check(alive(first), "the first instance ended")
            print(f"second start without a display ended with 0 after {took:.3f} s")


class DoubleStartAndCrash(Case):
    """Two starts within 50 ms leave one instance; after that one is killed with SIGKILL, the next start
    becomes the first instance and hears second starts."""

    def run(self):
        with self.session() as s:
            a = s.start()
            time.sleep(0.02)
            b = s.start()
            s.app_started = time.monotonic()

            def one_ended():
                ended = [p for p in (a, b) if p.poll() is not None]
                return ended[0] if ended else None

            ended = s.wait_until(one_ended, STARTUP_TIMEOUT, "one of two quick starts ended")
            survivor = b if ended is a else a
            check(ended.returncode == 0, f"the start that handed over ended with {ended.returncode}")
            s.app = survivor
            s.main = s.main_window(survivor.pid)
            time.sleep(1.0)
            check(alive(survivor), "the surviving instance ended")
            check(not s.windows_of(ended.pid), f"the start that handed over made windows: {s.windows_of(ended.pid)}")
            print(f"of two starts 20 ms apart, {'the first' if survivor is a else 'the second'} stayed")

            os.kill(survivor.pid, signal.SIGKILL)
            survivor.wait(timeout=10)
            c = s.app = s.start()
            s.main = s.main_window(c.pid)
            proc, _ = s.second_start(LINK)
            s.wait_for_request("/invite/abc?ref=mail")
            check(alive(c), "the new first instance ended")


def resident_kib(pid):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith("VmRSS:"):
            return int(line.split()[1])
    return 0


def open_fds(pid):
    """Open descriptors other than files below /proc and /sys (WebKit's memory monitor opens those once,
    some seconds into the run)."""
    targets = []
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            targets.append(os.readlink(f"/proc/{pid}/fd/{fd}"))
        except OSError:
            pass
    return len([t for t in targets if not t.startswith(("/proc/", "/sys/"))])


class HundredStarts(Case):
    """100 second starts in a row all end with 0; the first instance's resident memory and open
    descriptors do not grow. Malformed frames and peers of other users are refused; it goes on."""

    STARTS = 100
    WARM_UP = 10
    # Resident memory moves with the allocator's caches; growth per start would
    # show as megabytes over a hundred starts.
    RSS_SLACK_KIB = 3 * 1024

    def run(self):
        with self.session() as s:
            first = s.app = s.start()
            s.app_started = time.monotonic()
            s.main = s.main_window(first.pid)
            s.wait_for_request("/login")
            for _ in range(self.WARM_UP):
                s.second_start()
            time.sleep(1.0)
            rss0, fds0 = resident_kib(first.pid), open_fds(first.pid)
            for i in range(self.STARTS):
                s.second_start("--start", str(i))
            time.sleep(1.0)
            rss1, fds1 = resident_kib(first.pid), open_fds(first.pid)
            print(f"after {self.STARTS} starts: RSS {rss0} -> {rss1} KiB, open descriptors {fds0} -> {fds1}")
            check(fds1 <= fds0, f"open descriptors grew from {fds0} to {fds1}")
            check(rss1 - rss0 <= self.RSS_SLACK_KIB, f"resident memory grew from {rss0} to {rss1} KiB")

            # Malformed frames: dropped or answered, and the instance goes on.
            check(s.send_raw(frame("/w|K|kalvoren://a")[:3]) is None, "half a header was answered")
            check(s.send_raw(frame("/w|K|kalvoren://a")[:-2]) is None, "a short body was answered")
            check(s.send_raw(struct.pack("<II", FRAME_ID, MAX_MESSAGE_BYTES + 1)) == 0, "oversized: no 0 answer")
            check(s.send_raw(frame("/w|K|kalvoren://other-id", 7)) == 1, "another id was not answered with 1")
            check(s.send_raw(frame(b"/w|K|kalvoren://utf\xff8")) == 1, "invalid UTF-8 was not answered")
            s.wait_for_request("/utf%EF%BF%BD8")
            check("/other-id" not in s.request_paths(), "a frame of another id was acted on")

            if os.geteuid() == 0:
                # Another user reaches the socket only through the folder's and the
                # socket's permissions, opened here; its credentials must refuse it.
                runtime = s.paths["XDG_RUNTIME_DIR"]
                opened = [s.dir, runtime]
                for folder in opened:
                    os.chmod(folder, 0o711)
                os.chmod(s.socket_path, 0o777)
                result = subprocess.run(
                    [sys.executable, "-c",
                     "import os,socket,struct,sys\n"
                     "os.setgid(65534); os.setuid(65534)\n"
                     "s=socket.socket(socket.AF_UNIX); s.settimeout(10); s.connect(sys.argv[1])\n"
                     "d=b'/w|K|kalvoren://other-user'\n"
                     "try: s.sendall(struct.pack('<II',1542,len(d))+d); a=s.recv(4)\n"
                     "except (BrokenPipeError, ConnectionResetError): a=b''\n"
                     "sys.exit(1 if a else 0)\n",
                     s.socket_path], capture_output=True, text=True, timeout=30)
                for folder in opened:
                    os.chmod(folder, 0o700)
                check(result.returncode == 0, f"a peer of another user was answered: {result.stderr}")
                time.sleep(1.0)
                check("/other-user" not in s.request_paths(), "a peer of another user was heard")
                print("a peer of another user was refused")
            else:
                print("not root: the peer of another user is not tried")

            s.second_start(LINK)
            s.wait_for_request("/invite/abc?ref=mail")
            check(alive(first), "the first instance ended")


CASES = {
    "running_instance": RunningInstance,
    "first_start_with_link": FirstStartWithLink,
    "second_start_without_display": SecondStartWithoutDisplay,
    "double_start_and_crash": DoubleStartAndCrash,
    "hundred_starts": HundredStarts,
}

if __name__ == "__main__":
    sys.exit(harness.run_cases(CASES, __doc__))
