#!/usr/bin/env python3
"""End-to-end tests of the shell's start-up: splash, reveal of "main", offline fallback, fatal start-up errors.

  test_startup.py --shell BIN --bad-context BIN --bad-plugin BIN --engine-missing-library SO
                  --engine-without-entry SO --observer BIN --wm-request BIN CASE [--keep]

Each case runs in a Session of its own (harness.py). The windows are observed
from outside through the X11 observer, the pages through what they request from
and report to the stand-in service. On failure the case prints the timeline
and keeps its folder (logs, screenshots).
"""

import argparse
import shutil
import subprocess
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True

from harness import SCREEN_HEIGHT, SCREEN_WIDTH, SERVICE_HOST, Session  # noqa: E402

SPLASH, MAIN = "splash", "main"
WINDOW_TITLE = "Kalvoren"
SPLASH_SIZE = (1440, 900)
REVEAL_DELAY = 0.150
SPLASH_CLOSE_DELAY = 0.200
OFFLINE_TIMEOUT = 10.0
# Timer slack: the service stamps "finished" after the last byte is written and
# sleeps never end early, so these lower bounds are exact up to clock reading.
SLACK = 0.005
# Upper bounds are generous: the machine is shared and noisy.
LATE = 6.0
STARTUP_TIMEOUT = 60
FATAL_EXIT_CODE = 101
# Where the web view keeps its data, relative to HOME ($XDG_DATA_HOME/<identifier>).
WEBVIEW_DATA = ".local/share/io.morvik.desktop/"
# Sampled light pixels that one short line of text leaves at least.
VISIBLE_TEXT_PIXELS = 100
# The default window icon, which every window has from its first map on.
ICON_SIZE = "32x32"
ENGINE_MODULE = "libvelmo_gtk_engine.so"
ENGINE_ENTRY = "velmo_gtk_engine_backend"
# Written when a loop-thread-only function is called off its thread (the process then aborts).
LOOP_THREAD_VIOLATION = "was called off the event loop's thread"


class Case:
    def __init__(self, args):
        self.args = args

    def session(self, **kwargs):
        self.session_ = Session(self.name, self.args.observer, keep=self.args.keep, **kwargs)
        return self.session_


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def shell_window(session, event, role):
    """The first event of the given kind for the shell's window with this role."""
    return session.timeline().first(event, role, pid=session.app.pid)


def wait_for_window(session, event, role, timeout=STARTUP_TIMEOUT):
    def found():
        check(session.app.poll() is None, f"the shell ended with {session.app.returncode}:\n{session.app_stderr()}")
        return shell_window(session, event, role)

    return session.wait_until(found, timeout, f'"{role}" {event}')


def main_box(session):
    """Screen area of "main" as last configured: (x, y, width, height), clipped to the screen."""
    tl = session.timeline()
    last = None
    for e in tl.events:
        if e.get("role") == MAIN and e.get("pid") == session.app.pid and "width" in e and e.get("viewable"):
            last = e
    check(last is not None, '"main" has no known geometry')
    x, y = max(last["x"], 0), max(last["y"], 0)
    return x, y, min(last["width"], SCREEN_WIDTH - x), min(last["height"], SCREEN_HEIGHT - y)


def find_retry_button(image, box):
    """The offline page's Retry button: the only solid light block near the middle of a dark page."""
    x, y, w, h = box
    middle = (x + w // 4, y + h // 4, w // 2, h // 2)
    if image.mean_brightness(box) > 40:
        return None  # not a dark page
    found = image.find_solid_light_box(middle)
    if found is None:
        return None
    bw, bh = found[2], found[3]
    return found if 40 <= bw <= 200 and 16 <= bh <= 60 else None


def check_windows_common(session):
    """Both windows: titled "Kalvoren" and with the default icon from their first map; the splash 1440x900,
    centred, not resizable; "main" maximised."""
    splash = shell_window(session, "map", SPLASH)
    main = shell_window(session, "map", MAIN)
    for event in (splash, main):
        check(event["title"] == WINDOW_TITLE, f'window "{event["role"]}" is titled {event["title"]!r}')
        check(event["icon"] == ICON_SIZE, f'window "{event["role"]}" was mapped with the icon {event["icon"]!r}')
    check((splash["width"], splash["height"]) == SPLASH_SIZE, f"splash is {splash['width']}x{splash['height']}")
    check(
        (splash.get("min_width"), splash.get("min_height")) == SPLASH_SIZE
        and (splash.get("max_width"), splash.get("max_height")) == SPLASH_SIZE,
        f"splash is resizable: size hints {splash}",
    )
    centre_x, centre_y = splash["x"] + splash["width"] / 2, splash["y"] + splash["height"] / 2
    # The window manager's title bar shifts the client area down by its height.
    check(
        abs(centre_x - SCREEN_WIDTH / 2) <= 2 and abs(centre_y - SCREEN_HEIGHT / 2) <= 40,
        f"splash is not centred: client area at {splash['x']},{splash['y']}",
    )
    x, y, w, h = main_box(session)
    check(w >= SCREEN_WIDTH - 10 and h >= SCREEN_HEIGHT - 60, f'"main" is not maximised: {w}x{h} at {x},{y}')


def check_no_second_main_unmap(session):
    main_map = shell_window(session, "map", MAIN)
    unmaps = [e for e in session.timeline().of("unmap", MAIN, session.app.pid) if e["t"] > main_map["t"]]
    if unmaps:
        raise AssertionError(f'"main" was hidden again after the reveal, at {unmaps[0]["t"] - session.app_started:.3f} s')


# -- cases ---------------------------------------------------------------------


class NormalStart(Case):
    """The splash shows first; "main" appears 150 ms after /login completes; the splash closes 200 ms later."""

    name = "normal_start"

    def run(self):
        with self.session(scenario="normal") as s:
            s.launch(self.args.shell)
            splash_map = wait_for_window(s, "map", SPLASH)
            main_map = wait_for_window(s, "map", MAIN)
            splash_gone = wait_for_window(s, "destroy", SPLASH)
            s.wait_until(lambda: s.reports(), 30, "the login page reported its load")
            time.sleep(0.5)
            start = s.app_started

            logins = s.requests("/login", "GET")
            check(len(logins) == 1, f"expected one GET /login, the service saw {len(logins)}")
            login = logins[0]
            check(login["host"] == SERVICE_HOST, f"/login was asked of {login['host']}")
            check(login["status"] == 200, f"/login answered {login['status']}")
            headers = {k.lower(): v for k, v in login["headers"].items()}
            check("applewebkit" in headers.get("user-agent", "").lower(), f"User-Agent: {headers.get('user-agent')}")
            check("text/html" in headers.get("accept", ""), f"Accept: {headers.get('accept')}")
            languages = headers.get("accept-language", "")
            check(languages.lower().startswith("de"), f"Accept-Language {languages!r} does not follow LANG=de_DE.UTF-8")
            report = s.reports()[0]["body"]
            check(report.get("href") == f"http://{SERVICE_HOST}/login", f"the page reported {report}")

            # Order: splash visible first, then main, then the splash goes.
            check(splash_map["t"] < main_map["t"], "main was mapped before the splash")
            # The splash is on screen before the engine runs (its web process
            # opens the display only once the engine is loaded), and it is one
            # window throughout: the window shown early is the one built.
            tl = s.timeline()
            engine = [e for e in tl.events if e.get("title") == "WebKitWebProcess"]
            check(engine, "the web process never opened the display")
            check(splash_map["t"] < engine[0]["t"], "the splash was mapped only after the engine's web process started")
            splash_windows = {e["window"] for e in tl.events if e.get("role") == SPLASH}
            check(len(splash_windows) == 1, f"more than one splash window: {sorted(splash_windows)}")
            finished = login["finished"]
            check(
                main_map["t"] >= finished + REVEAL_DELAY - SLACK,
                f'"main" mapped {main_map["t"] - finished:.3f} s after /login completed (< 150 ms)',
            )
            check(
                main_map["t"] <= finished + REVEAL_DELAY + LATE,
                f'"main" mapped only {main_map["t"] - finished:.3f} s after /login completed',
            )
            check(
                splash_gone["t"] >= finished + REVEAL_DELAY + SPLASH_CLOSE_DELAY - SLACK,
                f"splash closed {splash_gone['t'] - finished:.3f} s after /login completed (< 350 ms)",
            )
            check(splash_gone["t"] > main_map["t"], "the splash closed before main was shown")
            check(
                splash_gone["t"] <= main_map["t"] + SPLASH_CLOSE_DELAY + LATE,
                f"splash closed {splash_gone['t'] - main_map['t']:.3f} s after main was shown",
            )
            check(main_map["t"] - start < OFFLINE_TIMEOUT, "main was revealed only at the offline timeout")
            check_windows_common(s)
            check_no_second_main_unmap(s)
            stray = [f for f in s.written_files() if not f.startswith(WEBVIEW_DATA)]
            check(not stray, f"files written outside the web view's data folder: {stray}")
            print(
                f"splash mapped {splash_map['t'] - start:.3f} s; /login done {finished - start:.3f} s; "
                f"main mapped +{(main_map['t'] - finished) * 1000:.0f} ms; "
                f"splash destroyed +{(splash_gone['t'] - main_map['t']) * 1000:.0f} ms after main"
            )


class ServiceRefusesConnection(Case):
    """Nothing listens at the proxy: "main" is revealed with the engine's error page; no offline page."""

    name = "service_refuses_connection"

    def run(self):
        with self.session(proxy="dead") as s:
            s.launch(self.args.shell)
            start = s.app_started
            main_map = wait_for_window(s, "map", MAIN)
            splash_gone = wait_for_window(s, "destroy", SPLASH)
            check(
                main_map["t"] - start < OFFLINE_TIMEOUT - 1,
                f'"main" mapped only {main_map["t"] - start:.3f} s after start: not by the failed load',
            )
            # The gap itself is not bounded below: the window manager's map of "main" lags the show request by
            # a varying amount, while the close request is not delayed by it.
            check(splash_gone["t"] > main_map["t"], "the splash closed before main was shown")
            # What "main" shows after the failed load, and again once the watchdog's time is well past:
            # unchanged, and not the offline page.
            s.sleep_until(main_map["t"] + 1.5)
            box = main_box(s)
            before = s.screenshot("before-watchdog")
            check(time.monotonic() - start < OFFLINE_TIMEOUT, "the machine is too slow to look before the watchdog")
            # The error page must be readable: not a window of one dark colour.
            visible = before.count_brighter(box, 96)
            check(visible >= VISIBLE_TEXT_PIXELS, f'"main" shows no error page: {visible} light pixels in the window')
            s.sleep_until(start + OFFLINE_TIMEOUT + 3)
            after = s.screenshot("after-watchdog")
            check(s.app.poll() is None, f"the shell ended:\n{s.app_stderr()}")
            check(find_retry_button(after, box) is None, "the offline page appeared")
            changed = before.difference(after, box)
            check(changed < 0.01, f"main's page changed after the watchdog's time ({changed:.1%} of its pixels)")
            check_no_second_main_unmap(s)
            print(f"main mapped {main_map['t'] - start:.3f} s after start; {visible} light pixels; "
                  f"page unchanged at +{OFFLINE_TIMEOUT + 3:.0f} s")


class ServiceNeverAnswers(Case):
    """/login never answers: at 10 s main is revealed with the offline page, whose Retry loads /login again."""

    name = "service_never_answers"

    def run(self):
        with self.session(scenario="never-answer") as s:
            s.launch(self.args.shell)
            start = s.app_started
            s.wait_until(lambda: s.requests("/login", "GET"), 30, "GET /login reached the service")
            splash_map = wait_for_window(s, "map", SPLASH)
            main_map = wait_for_window(s, "map", MAIN, timeout=OFFLINE_TIMEOUT + STARTUP_TIMEOUT)
            splash_gone = wait_for_window(s, "destroy", SPLASH)
            check(
                main_map["t"] >= start + OFFLINE_TIMEOUT + REVEAL_DELAY - SLACK,
                f'"main" mapped {main_map["t"] - start:.3f} s after start, before the offline timeout',
            )
            check(
                main_map["t"] <= splash_map["t"] + OFFLINE_TIMEOUT + LATE,
                f'"main" mapped only {main_map["t"] - start:.3f} s after start',
            )
            check(
                splash_gone["t"] >= start + OFFLINE_TIMEOUT + REVEAL_DELAY + SPLASH_CLOSE_DELAY - SLACK,
                f"splash closed at {splash_gone['t'] - start:.3f} s",
            )
            box = main_box(s)

            def offline_page_shown():
                image = s.screenshot()
                return find_retry_button(image, box)

            button = s.wait_until(offline_page_shown, 20, "the offline page with its Retry button in main")
            s.screenshot("offline-page")
            check(len(s.requests("/login", "GET")) == 1, "GET /login was repeated before Retry was clicked")
            bx, by, bw, bh = button
            clicked = s.click(bx + bw // 2, by + bh // 2)
            s.wait_until(lambda: len(s.requests("/login", "GET")) >= 2, 20, "Retry loaded /login again")
            retry = s.requests("/login", "GET")[1]
            check(retry["received"] >= clicked - 0.5, "the second GET /login came before the click")
            check(retry["host"] == SERVICE_HOST, f"Retry asked {retry['host']}")
            check_windows_common(s)
            check_no_second_main_unmap(s)
            print(
                f"main mapped {main_map['t'] - start:.3f} s after start; Retry button at {button}; "
                f"second GET /login {retry['received'] - clicked:.3f} s after the click"
            )


class ServiceAnswersBadly(Case):
    """A slow answer or an error status: "main" is revealed 150 ms after /login completes; no offline page."""

    SCENARIOS = {
        "service_answers_error": dict(scenario="error"),
        "service_answers_slowly": dict(scenario="slow", delay=3.0),
    }

    def __init__(self, args, name):
        super().__init__(args)
        self.name = name

    def run(self):
        with self.session(**self.SCENARIOS[self.name]) as s:
            s.launch(self.args.shell)
            start = s.app_started
            main_map = wait_for_window(s, "map", MAIN, timeout=OFFLINE_TIMEOUT + STARTUP_TIMEOUT)
            wait_for_window(s, "destroy", SPLASH)
            logins = [r for r in s.requests("/login", "GET") if not r["held"]]
            check(len(logins) == 1, f"expected one answered GET /login, the service saw {len(logins)}")
            finished = logins[0]["finished"]
            check(main_map["t"] >= finished + REVEAL_DELAY - SLACK, '"main" mapped less than 150 ms after /login')
            check(main_map["t"] <= finished + REVEAL_DELAY + LATE, '"main" mapped long after /login completed')
            check(main_map["t"] - start < OFFLINE_TIMEOUT, "main was revealed only at the offline timeout")
            box = main_box(s)
            s.sleep_until(start + OFFLINE_TIMEOUT + 3)
            check(find_retry_button(s.screenshot("after-watchdog"), box) is None, "the offline page appeared")
            check(len(s.requests("/login", "GET")) == 1, "/login was loaded again")
            check_no_second_main_unmap(s)
            print(f"/login done {finished - start:.3f} s; main mapped +{(main_map['t'] - finished) * 1000:.0f} ms")


class FatalStart(Case):
    """A start that fails: its message, exit code 101 (not a crash), no "main", no request, nothing written.

    The engine module is looked for beside the program: the cases about it run a copy of the shell in a
    folder of its own, with the module they name (or none) beside it. A module that is there but cannot
    be loaded fails once the splash is up; the splash goes with the failed start.
    """

    # case: (binary option, engine module beside the copy (an option, "none"; None: no copy), message, splash may show)
    # The message is the start of a line of stderr; {engine} stands for the module's path.
    EXPECTED = {
        "bad_context": ("bad_context", None, "the generated Velmo `Context` panicked during creation", False),
        "bad_plugin": ("bad_plugin", None,
                       "error while building kalvoren desktop app: failed to initialize plugin `updater`: ", False),
        # An installation without the engine module beside the program.
        "missing_engine": ("shell", "none", "error while building kalvoren desktop app: the engine module is missing: ",
                           False),
        # A module that needs a library that is not there.
        "engine_missing_library": ("shell", "engine_missing_library",
                                   "cannot load {engine}: libkalvoren_e2e_absent.so: ", True),
        # A module without the engine's entry.
        "engine_without_entry": ("shell", "engine_without_entry",
                                 f"cannot load {{engine}}: the module has no {ENGINE_ENTRY}", True),
        # No display to open.
        "no_display": ("shell", None,
                       "error while building kalvoren desktop app: failed to initialize GTK: cannot open the display",
                       False),
    }

    def __init__(self, args, name):
        super().__init__(args)
        self.name = name

    def install(self, s, binary, module):
        """A copy of the shell with its web-process extension and the module named beside it; returns the copy."""
        folder = s.dir / "installed"
        folder.mkdir()
        shutil.copy2(binary, folder / binary.name)
        shutil.copytree(binary.parent / "web-extensions", folder / "web-extensions")
        if module != "none":
            shutil.copy2(getattr(self.args, module), folder / ENGINE_MODULE)
        return folder / binary.name

    def run(self):
        option, module, message, splash_may_show = self.EXPECTED[self.name]
        with self.session(scenario="normal") as s:
            binary = Path(getattr(self.args, option))
            if module is not None:
                binary = self.install(s, binary, module)
            message = message.format(engine=binary.parent / ENGINE_MODULE)
            s.launch(binary, unset=("DISPLAY",) if self.name == "no_display" else ())
            try:
                code = s.app.wait(timeout=STARTUP_TIMEOUT)
            except Exception:
                raise AssertionError("the binary did not end")
            time.sleep(0.3)  # let the observer see whatever the binary did last
            stderr = s.app_stderr()
            lines = [line for line in stderr.splitlines() if line.strip() and "Gtk-WARNING" not in line
                     and "fallback 'C' locale" not in line]
            check(code == FATAL_EXIT_CODE, f"exit code {code}, expected {FATAL_EXIT_CODE}; stderr:\n{stderr}")
            check(not any(LOOP_THREAD_VIOLATION in line for line in lines), f"a loop-thread violation:\n{stderr}")
            if self.name == "bad_context":
                check(lines and lines[-1] == message, f"last line of stderr is not {message!r}:\n{stderr}")
                check(len(lines) >= 2, f"the context build wrote no error of its own before the panic line:\n{stderr}")
            else:
                check(any(line.startswith(message) and (len(line) > len(message) or not message.endswith(": "))
                          for line in lines), f"stderr has no line {message!r}<error>:\n{stderr}")
            tl = s.timeline()
            if splash_may_show:
                # (The window manager's frame around the splash is no window of the shell's.)
                others = [e for e in tl.of("map", pid=s.app.pid) if e.get("role") != SPLASH]
                check(not others, f"a window other than the splash appeared: {others}")
                check(not tl.of("create", MAIN), f'"main" was created: {tl.of("create", MAIN)}')
                # The failed start takes the splash down itself: its end comes before the end of the
                # program's connection, when the toolkit's own (never shown) window goes with it.
                def ends():
                    return [e for e in s.timeline().events if e.get("pid") == s.app.pid and e["event"] == "destroy"]

                s.wait_until(lambda: any(e.get("role") != SPLASH for e in ends()), STARTUP_TIMEOUT,
                             "the observer saw the program's connection end")
                destroyed = ends()
                own = [i for i, e in enumerate(destroyed) if e.get("role") != SPLASH]
                splash_ends = [i for i, e in enumerate(destroyed) if e.get("role") == SPLASH]
                check(all(i < own[0] for i in splash_ends),
                      f"a splash window was left to the end of the program: {destroyed}")
            else:
                maps = [e for e in tl.of("map") if e["t"] >= s.app_started]
                check(not maps, f"a window appeared: {maps}")
                roles = [e for e in tl.events if e.get("role") in (SPLASH, MAIN)]
                check(not roles, f"a shell window was created: {roles}")
            check(not s.requests(), "the binary reached the service")
            check(not s.written_files(), f"the binary wrote files: {s.written_files()}")
            print(f"exit code {code}; stderr: {lines[-1] if lines else ''}")


class SplashClosedAtOnce(Case):
    """The splash is closed by the user as soon as it is mapped, while the engine still loads or just took it
    over: the shell goes on (no crash, no toolkit criticals) and reveals "main"."""

    name = "splash_closed_at_once"

    def run(self):
        with self.session(scenario="normal") as s:
            s.launch(self.args.shell)
            splash = wait_for_window(s, "map", SPLASH)
            subprocess.run([self.args.wm_request, "close", splash["window"]], env=s.infra_env, check=True,
                           timeout=STARTUP_TIMEOUT)
            main_map = wait_for_window(s, "map", MAIN)

            def splashes_left():
                tl = s.timeline()
                gone = {e["window"] for e in tl.of("destroy", SPLASH, pid=s.app.pid)}
                return {e["window"] for e in tl.of("map", SPLASH, pid=s.app.pid)} - gone

            # Whichever splash window there was (the one closed, and one built anew if the close came before
            # the engine took the first over), none is left once "main" is revealed.
            s.wait_until(lambda: not splashes_left(), STARTUP_TIMEOUT, f"the splash windows {splashes_left()} went")
            s.wait_until(lambda: s.reports(), 30, "the login page reported its load")
            time.sleep(0.5)
            check(s.app.poll() is None, f"the shell ended with {s.app.returncode}:\n{s.app_stderr()}")
            criticals = [line for line in s.app_stderr().splitlines() if "CRITICAL" in line]
            check(not criticals, "the toolkit complained:\n" + "\n".join(criticals))
            check(main_map["icon"] == ICON_SIZE, f'"main" was mapped with the icon {main_map["icon"]!r}')
            splashes = sorted({e["window"] for e in s.timeline().of("map", SPLASH, pid=s.app.pid)})
            print(f"main mapped {main_map['t'] - s.app_started:.3f} s after start; splash windows mapped: {splashes}")


CASES = {
    NormalStart.name: NormalStart,
    ServiceRefusesConnection.name: ServiceRefusesConnection,
    ServiceNeverAnswers.name: ServiceNeverAnswers,
    SplashClosedAtOnce.name: SplashClosedAtOnce,
    **{name: (lambda args, name=name: ServiceAnswersBadly(args, name)) for name in ServiceAnswersBadly.SCENARIOS},
    **{name: (lambda args, name=name: FatalStart(args, name)) for name in FatalStart.EXPECTED},
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True)
    parser.add_argument("--bad-context", required=True)
    parser.add_argument("--bad-plugin", required=True)
    parser.add_argument("--engine-missing-library", required=True)
    parser.add_argument("--engine-without-entry", required=True)
    parser.add_argument("--observer", required=True)
    parser.add_argument("--wm-request", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the session folder also on success")
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    case = CASES[args.case](args)
    try:
        case.run()
    except AssertionError as failure:
        print(f"FAIL {args.case}: {failure}", file=sys.stderr)
        session = getattr(case, "session_", None)
        if session is not None and session.app_started is not None:
            print("timeline (seconds since the shell started):", file=sys.stderr)
            print(session.timeline().describe(session.app_started), file=sys.stderr)
            for r in session.requests():
                fin = f"{r['finished'] - session.app_started:.3f}" if r["finished"] else "held"
                print(f"  request {r['method']} {r['host']}{r['path']} received "
                      f"{r['received'] - session.app_started:.3f} finished {fin} status {r['status']}", file=sys.stderr)
        return 1
    print(f"PASS {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
