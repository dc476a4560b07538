"""Runs a desktop binary in a private, throw-away desktop and watches it from outside.

A Session gives one test its own temporary HOME and XDG folders, an Xvfb
display (a free one, chosen by the server), openbox, a private session bus,
the stand-in service (service.py, also the HTTP proxy) and the X11 observer.
It starts the binary with http_proxy pointing at the service, and on leaving
ends every process it started, with their children (the engine's helper
processes included), also when the test failed.

Times are CLOCK_MONOTONIC seconds (time.monotonic()) everywhere: the observer's
events, the service's log and the moments the harness records.
"""

import argparse
import ctypes
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
SCREEN_WIDTH, SCREEN_HEIGHT = 1920, 1080
SERVICE_HOST = "kalvoren.test"
PR_SET_CHILD_SUBREAPER = 36


class HarnessError(RuntimeError):
    """The test environment itself could not be set up."""


def become_subreaper():
    """Orphaned grandchildren (the engine's helpers, daemons) are reparented to us, so teardown finds them all."""
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    except (OSError, AttributeError):
        pass


def _parent_map():
    parents = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        # The command name may hold spaces and parentheses: fields start after the last ')'.
        fields = stat[stat.rfind(")") + 2 :].split()
        parents[int(entry)] = int(fields[1])
    return parents


def descendants(pid):
    """Every live process below pid."""
    parents = _parent_map()
    children = {}
    for child, parent in parents.items():
        children.setdefault(parent, []).append(child)
    found, stack = [], [pid]
    while stack:
        for child in children.get(stack.pop(), []):
            found.append(child)
            stack.append(child)
    return found


def tree_rss_kib(root):
    """Resident memory of a process and all its descendants, in KiB."""
    total = 0
    for pid in [root] + descendants(root):
        try:
            with open(f"/proc/{pid}/status") as f:
                total += next((int(line.split()[1]) for line in f if line.startswith("VmRSS:")), 0)
        except OSError:
            pass
    return total


def end_processes(pids, grace=2.0):
    """SIGTERM, then SIGKILL what is left after grace seconds."""
    pids = [p for p in pids if p != os.getpid()]
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    deadline = time.monotonic() + grace
    alive = list(pids)
    while alive and time.monotonic() < deadline:
        reap()
        alive = [p for p in alive if _alive(p)]
        if alive:
            time.sleep(0.05)
    for pid in alive:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    reap()


def _alive(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            state = f.read().decode("utf-8", "replace")
        return state[state.rfind(")") + 2] != "Z"
    except OSError:
        return False


def reap():
    while True:
        try:
            pid, _ = os.waitpid(-1, os.WNOHANG)
        except ChildProcessError:
            return
        if pid == 0:
            return


def free_port():
    """A loopback port where nothing listens (bound once and released)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_json_lines(path):
    entries = []
    try:
        with open(path, encoding="utf-8") as f:
            for line in f:
                line = line.strip()
                if line.startswith("{") and line.endswith("}"):
                    entries.append(json.loads(line))
    except FileNotFoundError:
        pass
    return entries


class Image:
    """An RGB screenshot of the whole screen."""

    def __init__(self, width, height, data):
        self.width, self.height, self.data = width, height, data

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.data[i], self.data[i + 1], self.data[i + 2]

    def difference(self, other, box):
        """Share of pixels in box (x, y, w, h) that differ between two screenshots."""
        x0, y0, w, h = box
        differing = 0
        for y in range(y0, y0 + h, 2):
            row = (y * self.width + x0) * 3
            a = self.data[row : row + w * 3]
            b = other.data[row : row + w * 3]
            if a != b:
                differing += sum(1 for i in range(0, w * 3, 6) if a[i : i + 3] != b[i : i + 3])
        return differing / ((w // 2) * (h // 2))

    def mean_brightness(self, box):
        x0, y0, w, h = box
        total, count = 0, 0
        for y in range(y0, y0 + h, 4):
            row = (y * self.width + x0) * 3
            chunk = self.data[row : row + w * 3]
            total += sum(chunk[0::12]) + sum(chunk[1::12]) + sum(chunk[2::12])
            count += 3 * len(chunk[0::12])
        return total / max(count, 1)

    def count_brighter(self, box, level):
        """Pixels in box (sampled every second row and column) with any channel above level."""
        x0, y0, w, h = box
        count = 0
        for y in range(y0, y0 + h, 2):
            row = (y * self.width + x0) * 3
            chunk = self.data[row : row + w * 3]
            count += sum(1 for i in range(0, len(chunk) - 2, 6) if max(chunk[i], chunk[i + 1], chunk[i + 2]) > level)
        return count

    def find_solid_light_box(self, box, min_run=40, threshold=235):
        """Bounding box (x, y, w, h) of the rows in box that hold a run of at least min_run light pixels.

        Text glyphs never make such runs; a light button or a light page does.
        """
        x0, y0, w, h = box
        rows, left, right = [], None, None
        for y in range(y0, y0 + h):
            run_start, best = None, None
            for x in range(x0, x0 + w):
                i = (y * self.width + x) * 3
                light = self.data[i] >= threshold and self.data[i + 1] >= threshold and self.data[i + 2] >= threshold
                if light and run_start is None:
                    run_start = x
                if (not light or x == x0 + w - 1) and run_start is not None:
                    end = x if light else x - 1
                    if end - run_start + 1 >= min_run and (best is None or end - run_start > best[1] - best[0]):
                        best = (run_start, end)
                    run_start = None
            if best:
                rows.append(y)
                left = best[0] if left is None else min(left, best[0])
                right = best[1] if right is None else max(right, best[1])
        if not rows:
            return None
        return left, rows[0], right - left + 1, rows[-1] - rows[0] + 1

    def save_png(self, path):
        subprocess.run(
            ["convert", "-size", f"{self.width}x{self.height}", "-depth", "8", "rgb:-", str(path)],
            input=self.data,
            check=False,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )


class Timeline:
    """The observer's events, with helpers to find the shell's windows by role."""

    def __init__(self, events):
        self.events = events

    def of(self, event, role=None, pid=None):
        return [
            e
            for e in self.events
            if e.get("event") == event and (role is None or e.get("role") == role) and (pid is None or e.get("pid") == pid)
        ]

    def first(self, event, role=None, pid=None):
        found = self.of(event, role, pid)
        return found[0] if found else None

    def last(self, event, role=None, pid=None):
        found = self.of(event, role, pid)
        return found[-1] if found else None

    def describe(self, since=0.0):
        lines = []
        for e in self.events:
            if e.get("event") in ("ready",) or (e.get("role") == "" and e.get("title") == ""):
                continue
            fields = {k: v for k, v in e.items() if k not in ("t", "event", "window")}
            lines.append(f"  {e['t'] - since:9.3f}s {e['event']:<9} {e.get('window', '')} {json.dumps(fields)}")
        return "\n".join(lines)


class Session:
    """One test's private desktop. Use as a context manager."""

    def __init__(self, name, observer, scenario="normal", delay=None, proxy="service", keep=False, service_args=(),
                 observer_args=()):
        self.name = name
        self.observer_binary = observer
        self.observer_args = list(observer_args)  # e.g. ["--paint", "splash"]
        self.scenario = scenario
        self.delay = delay
        self.proxy = proxy  # "service": the stand-in; "dead": a loopback port where nothing listens
        self.keep = keep
        self.service_args = list(service_args)  # extra options of service.py
        self.dir = Path(tempfile.mkdtemp(prefix=f"kalvoren-e2e-{name}-"))
        self.started = []  # Popen objects, in start order
        self.display = None
        self.env = None
        self.service_port = None
        self.bus_pid = None
        self.app = None
        self.app_started = None
        self.failed = False

    # -- set-up ----------------------------------------------------------------

    def __enter__(self):
        become_subreaper()
        try:
            self._make_dirs()
            self._start_xvfb()
            self._start_bus()
            self._start_openbox()
            if self.proxy == "service":
                self._start_service()
            self._start_observer()
        except BaseException:
            self.failed = True
            self.close()
            raise
        return self

    def _make_dirs(self):
        home = self.dir / "home"
        self.paths = {
            "HOME": home,
            "XDG_CONFIG_HOME": home / ".config",
            "XDG_DATA_HOME": home / ".local/share",
            "XDG_CACHE_HOME": home / ".cache",
            "XDG_STATE_HOME": home / ".local/state",
            "XDG_RUNTIME_DIR": self.dir / "runtime",
        }
        for path in self.paths.values():
            path.mkdir(parents=True, exist_ok=True)
        os.chmod(self.paths["XDG_RUNTIME_DIR"], 0o700)
        self.env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "de_DE.UTF-8",
            "WEBKIT_DISABLE_DMABUF_RENDERER": "1",
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            **{k: str(v) for k, v in self.paths.items()},
        }
        for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if name in os.environ:
                self.env[name] = os.environ[name]
        # The desktop's own programs (openbox writes a log) keep out of the HOME under test.
        infra = self.dir / "infra"
        infra.mkdir()
        self._register_url_handler()
        self.infra_env = dict(self.env, HOME=str(infra), XDG_CONFIG_HOME=str(infra / "config"),
                              XDG_DATA_HOME=str(infra / "data"), XDG_CACHE_HOME=str(infra / "cache"),
                              XDG_STATE_HOME=str(infra / "state"))

    # The desktop's default handler for web, mail and telephone links is a
    # recorder of ours, found through system-wide XDG folders of the test (so
    # nothing is written below the HOME under test).
    URL_SCHEMES = ("http", "https", "mailto", "tel")

    def _register_url_handler(self):
        data, config = self.dir / "xdg-data", self.dir / "xdg-config"
        (data / "applications").mkdir(parents=True)
        config.mkdir()
        recorder = self.dir / "record-opened"
        recorder.write_text(
            "#!/bin/sh\n"
            f"exec {sys.executable} -c 'import json,sys,time; "
            f"open(sys.argv[1], \"a\").write(json.dumps({{\"url\": sys.argv[2], \"t\": time.monotonic()}}) + \"\\n\")' "
            f"{self.opened_log} \"$1\"\n"
        )
        recorder.chmod(0o755)
        mime = ";".join(f"x-scheme-handler/{s}" for s in self.URL_SCHEMES)
        (data / "applications" / "kalvoren-test-opener.desktop").write_text(
            "[Desktop Entry]\nType=Application\nName=Test URL handler\n"
            f"Exec={recorder} %u\nMimeType={mime};\nNoDisplay=true\n"
        )
        defaults = "".join(f"x-scheme-handler/{s}=kalvoren-test-opener.desktop\n" for s in self.URL_SCHEMES)
        (config / "mimeapps.list").write_text("[Default Applications]\n" + defaults)
        self.env["XDG_DATA_DIRS"] = f"{data}:/usr/local/share:/usr/share"
        self.env["XDG_CONFIG_DIRS"] = f"{config}:/etc/xdg"

    @property
    def opened_log(self):
        return self.dir / "opened.jsonl"

    def opened_urls(self):
        """URLs handed to the desktop's default handler, in order."""
        return [e["url"] for e in read_json_lines(self.opened_log)]

    def _spawn(self, name, argv, env=None, stdout=None, **kwargs):
        out = stdout if stdout is not None else open(self.dir / f"{name}.out", "wb")
        err = open(self.dir / f"{name}.err", "wb")
        proc = subprocess.Popen(
            argv,
            env=env if env is not None else self.infra_env,
            stdin=subprocess.DEVNULL,
            stdout=out,
            stderr=err,
            start_new_session=True,
            **kwargs,
        )
        proc.name = name
        self.started.append(proc)
        return proc

    def _start_xvfb(self):
        read_end, write_end = os.pipe()
        self._spawn(
            "xvfb",
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", f"{SCREEN_WIDTH}x{SCREEN_HEIGHT}x24", "-nolisten",
             "tcp", "-noreset"],
            pass_fds=(write_end,),
        )
        os.close(write_end)
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            if time.monotonic() > deadline:
                raise HarnessError("Xvfb did not report its display")
            chunk = os.read(read_end, 16)
            if not chunk:
                raise HarnessError("Xvfb ended before reporting its display; see " + str(self.dir / "xvfb.err"))
            number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env["DISPLAY"] = self.infra_env["DISPLAY"] = self.display

    def _start_bus(self):
        # Without a bus of our own, GLib would start one per display and leave it behind.
        proc = self._spawn(
            "dbus", ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"], stdout=subprocess.PIPE
        )
        address = proc.stdout.readline().decode().strip()
        if not address:
            raise HarnessError("dbus-daemon printed no address")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = self.infra_env["DBUS_SESSION_BUS_ADDRESS"] = address

    def _start_openbox(self):
        self._spawn("openbox", ["openbox", "--sm-disable"])
        self._wait(self._wm_ready, 30, "openbox did not take over the display")

    def _wm_ready(self):
        out = subprocess.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"], env=self.infra_env, capture_output=True, text=True
        ).stdout
        return "window id" in out

    def _start_service(self):
        argv = [sys.executable, str(HERE / "service.py"), "--scenario", self.scenario, "--log", str(self.service_log)]
        if self.delay is not None:
            argv += ["--delay", str(self.delay)]
        argv += self.service_args
        proc = self._spawn("service", argv, stdout=subprocess.PIPE)
        line = proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            raise HarnessError("the service did not start; see " + str(self.dir / "service.err"))
        self.service_port = int(line.split()[1])

    def _start_observer(self):
        self._spawn("observer", [str(self.observer_binary), *self.observer_args])
        self._wait(lambda: any(e.get("event") == "ready" for e in self.observed()), 30, "the X11 observer did not start")

    @property
    def service_log(self):
        return self.dir / "service.jsonl"

    # -- the binary under test ---------------------------------------------------

    def app_env(self):
        env = dict(self.env)
        port = self.service_port if self.proxy == "service" else free_port()
        proxy = f"http://127.0.0.1:{port}"
        env.update({"http_proxy": proxy, "https_proxy": proxy, "HTTP_PROXY": proxy, "HTTPS_PROXY": proxy})
        return env

    def launch(self, binary, args=(), unset=(), cwd=None):
        """Starts the binary under test; unset names variables of its environment to leave out, cwd is its
        working folder (default: the test's own)."""
        env = {k: v for k, v in self.app_env().items() if k not in unset}
        self.app_started = time.monotonic()
        self.app = self._spawn("app", [str(binary), *args], env=env, cwd=cwd)
        return self.app

    def written_files(self):
        """Files below the HOME under test, relative to it."""
        home = self.paths["HOME"]
        return sorted(str(p.relative_to(home)) for p in home.rglob("*") if not p.is_dir())

    def app_stdout(self):
        return (self.dir / "app.out").read_text(errors="replace")

    def app_stderr(self):
        return (self.dir / "app.err").read_text(errors="replace")

    # -- observation ---------------------------------------------------------------

    def observed(self):
        return read_json_lines(self.dir / "observer.out")

    def timeline(self):
        return Timeline(self.observed())

    def requests(self, path=None, method=None):
        return [
            e
            for e in read_json_lines(self.service_log)
            if e["kind"] == "request"
            and (path is None or e["path"].split("?", 1)[0] == path)
            and (method is None or e["method"] == method)
        ]

    def reports(self):
        return [e for e in read_json_lines(self.service_log) if e["kind"] == "report"]

    def wait_until(self, predicate, timeout, what):
        """Polls predicate until it returns something truthy; returns it. Fails with what after timeout."""
        return self._wait(predicate, timeout, what, AssertionError)

    def _wait(self, predicate, timeout, what, error=HarnessError):
        deadline = time.monotonic() + timeout
        while True:
            result = predicate()
            if result:
                return result
            if time.monotonic() > deadline:
                raise error(f"timed out after {timeout:.0f} s: {what}")
            time.sleep(0.05)

    def sleep_until(self, moment):
        delay = moment - time.monotonic()
        if delay > 0:
            time.sleep(delay)

    def screenshot(self, name=None):
        data = subprocess.run(
            ["import", "-display", self.display, "-window", "root", "-depth", "8", "rgb:-"],
            env=self.infra_env,
            capture_output=True,
            check=True,
        ).stdout
        if len(data) != SCREEN_WIDTH * SCREEN_HEIGHT * 3:
            raise HarnessError(f"screenshot has {len(data)} bytes")
        image = Image(SCREEN_WIDTH, SCREEN_HEIGHT, data)
        if name:
            image.save_png(self.dir / f"{name}.png")
        return image

    def click(self, x, y):
        """Clicks the first button at (x, y); returns the moment the click was asked for."""
        moment = time.monotonic()
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], env=self.infra_env, check=True)
        return moment

    def print_diagnostics(self, out=sys.stderr):
        """What a failed case prints: the pages' reports, the URLs handed to the desktop, the shell's stderr."""
        print("reports:", file=out)
        for r in self.reports():
            print(f"  {r['host']}: {json.dumps(r['body'])[:2000]}", file=out)
        print(f"opened: {self.opened_urls()}", file=out)
        print("standard error of the shell:\n" + self.app_stderr(), file=out)

    # -- teardown --------------------------------------------------------------------

    def close(self):
        # The application and everything below it first, while the display and the bus still exist.
        order = [p for p in self.started if p.name == "app"] + [p for p in reversed(self.started) if p.name != "app"]
        for proc in order:
            end_processes([proc.pid] + descendants(proc.pid))
        # Orphans reparented to us (we are a subreaper) and anything else left below us.
        end_processes(descendants(os.getpid()))
        for proc in self.started:
            try:
                proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                pass
            if proc.stdout:
                proc.stdout.close()
        if self.failed or self.keep:
            print(f"[harness] artefacts kept in {self.dir}", file=sys.stderr)
        else:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __exit__(self, exc_type, exc, tb):
        if exc_type is not None:
            self.failed = True
            try:
                self.screenshot("at-failure")
            except (HarnessError, subprocess.CalledProcessError, OSError):
                pass
        self.close()
        return False


def run_cases(cases, description, extra_options=()):
    """The command line of a test file: --shell BIN --observer BIN [extra options] [--keep] CASE.

    cases maps a case name to a factory (args, name) -> case; case.run() raises
    AssertionError on failure and leaves the Session it used in case.session_.
    Returns the process's exit code.
    """
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True)
    parser.add_argument("--observer", required=True)
    for option in extra_options:
        parser.add_argument(option, required=True)
    parser.add_argument("--keep", action="store_true", help="keep the session folder also on success")
    parser.add_argument("case", choices=sorted(cases))
    args = parser.parse_args()
    case = cases[args.case](args, args.case)
    try:
        case.run()
    except AssertionError as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        session = getattr(case, "session_", None)
        if session is not None and session.app_started is not None:
            session.print_diagnostics()
        return 1
    print(f"PASS {args.case}")
    return 0
