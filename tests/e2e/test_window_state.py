#!/usr/bin/env python3
"""End-to-end tests of window-state persistence: the file across real runs of the shell under openbox.

  test_window_state.py --shell BIN --observer BIN --wm-request BIN --saver BIN CASE [--keep]

A run ends as a user ends it: the window manager's close request to "main"
(WM_DELETE_WINDOW), after the splash has gone. The file is read from the
HOME under test; "main" is watched from outside through the X11 observer and
its _NET_WM_STATE and _NET_FRAME_EXTENTS properties.
"""

import json
import os
import random
import re
import signal
import stat
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.dont_write_bytecode = True

import harness  # noqa: E402
from harness import SCREEN_HEIGHT, SCREEN_WIDTH, Session  # noqa: E402

MAIN, SPLASH = "main", "splash"
IDENTIFIER = "io.morvik.desktop"
STATE_FILE = ".window-state.json"
STARTUP_TIMEOUT = 60
WINDOW_TIMEOUT = 15
EXIT_TIMEOUT = 20
RECORD_KEYS = ["width", "height", "x", "y", "prev_x", "prev_y", "maximized", "visible", "decorated", "fullscreen"]
KILLS = 300
QUIET_RUNS = 40


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def record(width, height, x, y, prev_x=0, prev_y=0, maximized=False, visible=True):
    return {"width": width, "height": height, "x": x, "y": y, "prev_x": prev_x, "prev_y": prev_y,
            "maximized": maximized, "visible": visible, "decorated": True, "fullscreen": False}


def written_layout(records):
    """The layout the shell writes: two spaces per level, keys in their order, no final newline."""
    return json.dumps(records, indent=2) if records else "{}"


class WindowStateSession(Session):
    def __init__(self, case):
        super().__init__(case.name, case.args.observer, keep=case.args.keep)
        self.case = case
        self.runs = 0

    @property
    def state_path(self):
        return Path(self.paths["XDG_CONFIG_HOME"]) / IDENTIFIER / STATE_FILE

    def write_state(self, content):
        self.state_path.parent.mkdir(parents=True, exist_ok=True)
        self.state_path.write_bytes(content if isinstance(content, bytes) else content.encode())

    def read_state(self):
        """The file's text, checked to be in the written layout; and its records."""
        check(self.state_path.exists(), "no window-state file after the run")
        text = self.state_path.read_text()
        records = json.loads(text)
        check(text == written_layout(records), f"the file is not in the written layout:\n{text}")
        for label, r in records.items():
            check(list(r) == RECORD_KEYS, f"record {label} has the keys {list(r)}")
        check(sorted(records) == [MAIN], f'the file holds records {sorted(records)}, not only "main"')
        return records

    def wm(self, *args):
        subprocess.run([self.case.args.wm_request, *map(str, args)], env=self.infra_env, check=True)

    def _xprop(self, *args):
        return subprocess.run(["xprop", *args], env=self.infra_env, capture_output=True, text=True).stdout

    def wm_state(self, window):
        return set(re.findall(r"_NET_WM_STATE_[A-Z_]+", self._xprop("-id", hex(window), "_NET_WM_STATE")))

    def frame_extents(self, window):
        found = re.search(r"= (\d+), (\d+), (\d+), (\d+)", self._xprop("-id", hex(window), "_NET_FRAME_EXTENTS"))
        return tuple(int(v) for v in found.groups()) if found else (0, 0, 0, 0)

    def events(self, event, role=MAIN):
        return self.timeline().of(event, role, self.app.pid)

    def geometry(self, window):
        """The last known client-area box of "main": (x, y, width, height)."""
        last = [e for e in self.timeline().events
                if e.get("window") == hex(window) and "width" in e and e.get("viewable")]
        check(last, '"main" has no known geometry')
        e = last[-1]
        return e["x"], e["y"], e["width"], e["height"]

    def start_run(self):
        """Starts the shell; returns the X id of "main" once it is revealed and the splash is gone."""
        self.runs += 1
        self.launch(self.case.args.shell)

        def found(event, role):
            def look():
                check(self.app.poll() is None, f"the shell ended with {self.app.returncode}:\n{self.app_stderr()}")
                return self.timeline().first(event, role, pid=self.app.pid)

            return self.wait_until(look, STARTUP_TIMEOUT, f'"{role}" {event} (run {self.runs})')

        main_map = found("map", MAIN)
        found("destroy", SPLASH)
        # Revealed only after its page loaded: the service answered /login before "main" was mapped.
        logins = [r for r in self.requests("/login", "GET") if r["finished"] and r["received"] >= self.app_started]
        check(logins and logins[0]["finished"] < main_map["t"],
              f'"main" was mapped before its page had loaded (run {self.runs})')
        return int(main_map["window"], 16)

    def end_run(self, window):
        """Closes "main" through the window manager; the shell must end normally."""
        self.wm("close", window)
        try:
            code = self.app.wait(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise AssertionError('the shell did not end after "main" was closed')
        check(code == 0, f"the shell ended with {code}:\n{self.app_stderr()}")

    def wait_geometry(self, window, predicate, what):
        return self.wait_until(lambda: predicate(*self.geometry(window)), WINDOW_TIMEOUT, what)

    def outer_position(self, window):
        x, y, _, _ = self.geometry(window)
        left, _, top, _ = self.frame_extents(window)
        return x - left, y - top


class Case:
    def __init__(self, args, name):
        self.args = args
        self.name = name

    def session(self):
        self.session_ = WindowStateSession(self)
        return self.session_


class FirstRunAndMovedGeometry(Case):
    """No file: one record for "main" (maximised, as created) at a normal end. Moved and resized, then
    ended: the record has the new geometry; the next start brings it back, "main" still revealed only
    after its page loaded, and writes it back unchanged."""

    def run(self):
        with self.session() as s:
            check(not s.state_path.exists(), "a window-state file before the first run")
            main = s.start_run()
            s.end_run(main)
            first = s.read_state()[MAIN]
            check(first["maximized"] is True, f"first run: {first}")

            main = s.start_run()
            check("_NET_WM_STATE_MAXIMIZED_VERT" in s.wm_state(main), '"main" is not maximised in the second run')
            s.wm("unmaximize", main)
            s.wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" not in s.wm_state(main), WINDOW_TIMEOUT,
                         '"main" unmaximised')
            s.wm("moveresize", main, 200, 150, 1000, 700)
            s.wait_geometry(main, lambda x, y, w, h: (w, h) == (1000, 700), '"main" resized to 1000x700')
            time.sleep(0.5)  # the shell hears of the move
            outer = s.outer_position(main)
            s.end_run(main)
            moved = s.read_state()[MAIN]
            check((moved["width"], moved["height"], moved["maximized"]) == (1000, 700, False), f"moved: {moved}")
            check((moved["x"], moved["y"]) == outer, f"moved: {moved}, the frame was at {outer}")

            main = s.start_run()
            x, y, w, h = s.geometry(main)
            check((w, h) == (1000, 700), f'"main" came back as {w}x{h}')
            check(s.outer_position(main) == outer, f'"main" came back at {s.outer_position(main)}, not {outer}')
            check("_NET_WM_STATE_MAXIMIZED_VERT" not in s.wm_state(main), '"main" came back maximised')
            s.end_run(main)
            again = s.read_state()[MAIN]
            check(again == moved, f"a run without changes changed the record: {again} after {moved}")


class MaximisedRecord(Case):
    """A record saved maximised comes back maximised; un-maximised, "main" has the saved normal size."""

    def run(self):
        with self.session() as s:
            s.write_state(written_layout({MAIN: record(1000, 700, 0, 0, prev_x=300, prev_y=200, maximized=True,
                                                       visible=False)}))
            main = s.start_run()
            check({"_NET_WM_STATE_MAXIMIZED_VERT", "_NET_WM_STATE_MAXIMIZED_HORZ"} <= s.wm_state(main),
                  f'"main" is not maximised: {s.wm_state(main)}')
            s.wm("unmaximize", main)
            s.wait_geometry(main, lambda x, y, w, h: (w, h) == (1000, 700),
                            '"main" at its saved normal size 1000x700 once unmaximised')
            s.end_run(main)
            saved = s.read_state()[MAIN]
            check((saved["width"], saved["height"], saved["maximized"]) == (1000, 700, False), f"saved: {saved}")


class MonitorGoneAndCorruptFile(Case):
    """A record on a monitor that is no longer there keeps its size and lets the window manager place
    it on the screen. Then a corrupt file (megabytes, not UTF-8) is ignored and replaced by a clean one."""

    def run(self):
        with self.session() as s:
            s.write_state(written_layout({MAIN: record(1000, 700, 5000, 3000)}))
            main = s.start_run()
            x, y, w, h = s.geometry(main)
            check((w, h) == (1000, 700), f'"main" is {w}x{h}')
            check(0 <= x < SCREEN_WIDTH and 0 <= y < SCREEN_HEIGHT, f'"main" is off the screen at {x},{y}')
            s.end_run(main)
            saved = s.read_state()[MAIN]
            check((saved["width"], saved["height"]) == (1000, 700), f"saved: {saved}")
            check(0 <= saved["x"] < SCREEN_WIDTH and 0 <= saved["y"] < SCREEN_HEIGHT, f"saved: {saved}")

            corrupt = b'{"main": {"width": \xff\xfe' + os.urandom(3 * 1024 * 1024)
            s.write_state(corrupt)
            main = s.start_run()
            check("_NET_WM_STATE_MAXIMIZED_VERT" in s.wm_state(main), '"main" is not maximised as created')
            s.end_run(main)
            clean = s.read_state()[MAIN]
            check(clean["maximized"] is True, f"after the corrupt file: {clean}")


class KilledWhileSaving(Case):
    """The save killed with SIGKILL at random moments, hundreds of times: the file is always one whole
    version, never a torn one, and no more than one unfinished new file is ever left beside it."""

    def run(self):
        with tempfile.TemporaryDirectory(prefix="window-state-kill-") as home:
            env = dict(os.environ, XDG_CONFIG_HOME=home, HOME=home)
            folder = Path(home) / IDENTIFIER
            path = folder / STATE_FILE
            versions = set()
            rng = random.Random(4711)
            for attempt in range(KILLS):
                saver = subprocess.Popen([self.args.saver], env=env, stdout=subprocess.PIPE)
                try:
                    check(saver.stdout.readline() == b"saving\n", f"attempt {attempt}: the saver did not start")
                    time.sleep(rng.uniform(0, 0.05))
                finally:
                    saver.send_signal(signal.SIGKILL)
                    saver.wait()
                    saver.stdout.close()
                text = path.read_text()
                try:
                    records = json.loads(text)
                except ValueError:
                    raise AssertionError(f"attempt {attempt}: a torn file of {len(text)} bytes")
                check(text == written_layout(records), f"attempt {attempt}: not in the written layout")
                versions.add(text)
                leftovers = [p.name for p in folder.iterdir() if p.name != STATE_FILE]
                check(len(leftovers) <= 1, f"attempt {attempt}: files left beside: {leftovers}")
            check(len(versions) == 2, f"{len(versions)} different files seen; the two versions expected")


class RunsWithoutUserAction(Case):
    """Runs that are only started and closed write the record back as it was, run after run: the reports of
    the window's place before the window manager has placed it (read at times as 0,0, while the frame is
    not in place yet) are no moves, which would leave 0,0 in prev_x and prev_y. A race: repeated."""

    def run(self):
        with self.session() as s:
            saved = record(1000, 700, 200, 150, prev_x=300, prev_y=200)
            s.write_state(written_layout({MAIN: saved}))
            for run in range(QUIET_RUNS):
                main = s.start_run()
                s.end_run(main)
                again = s.read_state()[MAIN]
                check(again == saved, f"run {run + 1} of {QUIET_RUNS} changed the record: {again}")


class FilesBesideTheStateFile(Case):
    """The user's own files beside the state file survive every save; the new file a killed save left is
    removed. The state file a link to a file elsewhere, then read-only and naming "main" twice: each save
    leaves a new regular file of mode 0600 there, and the file naming a label twice is not read."""

    def run(self):
        with self.session() as s:
            folder = s.state_path.parent
            folder.mkdir(parents=True, exist_ok=True)
            elsewhere = Path(s.paths["HOME"]) / "elsewhere.json"
            elsewhere_text = written_layout({MAIN: record(1000, 700, 100, 80)})
            elsewhere.write_text(elsewhere_text)
            s.state_path.symlink_to(elsewhere)
            users = {f"{STATE_FILE}.backup": "the user's copy", f"{STATE_FILE}.Ab12Zz": "six after a dot",
                     f"{STATE_FILE}.velmo-pending-short": "almost ours"}
            for name, text in users.items():
                (folder / name).write_text(text)
            abandoned = folder / f"{STATE_FILE}.velmo-pending-Ab12Zz"
            abandoned.write_text('{"main": ')
            abandoned.chmod(0o600)

            def check_replaced(run):
                st = os.lstat(s.state_path)
                check(stat.S_ISREG(st.st_mode) and stat.S_IMODE(st.st_mode) == 0o600,
                      f"run {run}: the state file is {oct(st.st_mode)}, not a regular file of mode 0600")
                for name, text in users.items():
                    check((folder / name).exists() and (folder / name).read_text() == text,
                          f"run {run}: {name} did not survive the save")
                left = sorted(p.name for p in folder.iterdir())
                check(left == sorted([STATE_FILE, *users]), f"run {run}: the folder holds {left}")

            # Read through the link: the record comes back (not maximised as "main" is created).
            main = s.start_run()
            check("_NET_WM_STATE_MAXIMIZED_VERT" not in s.wm_state(main), '"main" did not take the linked record')
            s.end_run(main)
            check_replaced(1)
            check(elsewhere.read_text() == elsewhere_text, "the file the link pointed to was changed")
            check(s.read_state()[MAIN]["width"] == 1000, f"run 1: {s.read_state()}")

            twice = written_layout({MAIN: record(1000, 700, 100, 80)})
            s.state_path.write_text(twice[:-2] + ',\n  "main": ' + json.dumps(record(900, 600, 50, 40)) + "\n}")
            s.state_path.chmod(0o444)
            main = s.start_run()
            check("_NET_WM_STATE_MAXIMIZED_VERT" in s.wm_state(main),
                  '"main" took a record of a file that names it twice')
            s.end_run(main)
            check_replaced(2)
            check(s.read_state()[MAIN]["maximized"] is True, f"run 2: {s.read_state()}")


class EndedBySignal(Case):
    """SIGTERM (a logout, a service manager), SIGINT and SIGHUP end the run as closing "main" does: exit code 0
    and the state saved, here a size the window was given just before."""

    def run(self):
        with self.session() as s:
            for n, sig in enumerate((signal.SIGTERM, signal.SIGINT, signal.SIGHUP)):
                width, height = 1000 + 10 * n, 700 + 10 * n
                main = s.start_run()
                s.wm("unmaximize", main)
                s.wait_until(lambda: "_NET_WM_STATE_MAXIMIZED_VERT" not in s.wm_state(main), WINDOW_TIMEOUT,
                             '"main" unmaximised')
                s.wm("moveresize", main, 200, 150, width, height)
                s.wait_geometry(main, lambda x, y, w, h: (w, h) == (width, height),
                                f'"main" resized to {width}x{height}')
                s.app.send_signal(sig)
                try:
                    code = s.app.wait(timeout=EXIT_TIMEOUT)
                except subprocess.TimeoutExpired:
                    raise AssertionError(f"the shell did not end after {sig.name}")
                check(code == 0, f"{sig.name}: the shell ended with {code}:\n{s.app_stderr()}")
                saved = s.read_state()[MAIN]
                check((saved["width"], saved["height"], saved["maximized"]) == (width, height, False),
                      f"{sig.name}: saved {saved}")


CASES = {
    "first_run_and_moved_geometry": FirstRunAndMovedGeometry,
    "maximised_record": MaximisedRecord,
    "monitor_gone_and_corrupt_file": MonitorGoneAndCorruptFile,
    "killed_while_saving": KilledWhileSaving,
    "runs_without_user_action": RunsWithoutUserAction,
    "files_beside_the_state_file": FilesBesideTheStateFile,
    "ended_by_signal": EndedBySignal,
}


if __name__ == "__main__":
    sys.exit(harness.run_cases(CASES, __doc__, extra_options=("--wm-request", "--saver")))
