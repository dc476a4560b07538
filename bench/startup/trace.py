#!/usr/bin/env python3
"""Where the start-up's time goes: a timeline of marks, side by side for several programs.

Every program runs RUNS times (alternating) in a fresh private desktop
(harness.Session) against the demo service, with VELMO_STARTUP_TRACE set: the
shell and the minimal program append "<monotonic seconds> <pid> <stage>" lines
for the moments they pass (toolkit ready, engine context, each window created,
its web view created, its loads started/committed/finished). The X11 observer
adds, from outside, each window's map and the first light pixel near the
centre of the watched role's window (--paint-role, default "splash": the
splash's logo on screen), and the service adds the moment it received the
page's load report. All times are milliseconds since the runner spawned the
process; the table shows the median of each stage per program.

  trace.py --observer OBS --program shell=build/tests/e2e/kalvoren-e2e \\
           --program minimal=build/bench/startup/minimal_webview [--runs 7]

A program named "minimal" gets the minimal program's arguments (its window's
role is "main"); one named "two-views" gets them with the shell's splash page
in a splash window first (the benchmark's two-view floor); every other program
is taken to be a shell build.
"""

import argparse
import base64
import statistics
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

from harness import Session  # noqa: E402

RUN_TIMEOUT = 60
SETTLE = 1.0
MINIMAL_ARGS = ["--role", "main", "--title", "Minimal", "http://kalvoren.test/login"]
ROOT = Path(__file__).resolve().parents[2]
# The shell's splash page, as the shell hands it to its splash window.
SPLASH_URL = "data:text/html;base64," + base64.b64encode((ROOT / "pages" / "splash.html").read_bytes()).decode()
TWO_VIEW_ARGS = ["--splash", SPLASH_URL] + MINIMAL_ARGS


def read_marks(path, root_pid):
    """(stage, time) of the marks, in order; other processes' marks carry the process's number."""
    marks = []
    try:
        text = path.read_text()
    except OSError:
        return marks
    others = {}
    for line in text.splitlines():
        parts = line.split(" ", 2)
        if len(parts) != 3:
            continue
        t, pid, stage = float(parts[0]), int(parts[1]), parts[2]
        if pid != root_pid:
            # Other processes (the engine's web processes) by the order they first marked in.
            stage = f"[process {others.setdefault(pid, len(others) + 1)}] {stage}"
        marks.append((stage, t))
    return marks


def run_once(name, program, args):
    minimal = name == "minimal"
    two_views = name == "two-views"
    # BINARY@NAME=VALUE,NAME=VALUE: the program with variables of its own.
    binary, _, own_env = program.partition("@")
    with Session(f"trace-{name}", args.observer, scenario="demo",
                 observer_args=["--paint", "main" if minimal else args.paint_role]) as s:
        trace = s.dir / "startup.trace"
        s.env["VELMO_STARTUP_TRACE"] = str(trace)
        for assignment in args.env + [a for a in own_env.split(",") if a]:
            key, _, value = assignment.partition("=")
            s.env[key] = value
        s.launch(binary, MINIMAL_ARGS if minimal else TWO_VIEW_ARGS if two_views else [])
        start, pid = s.app_started, s.app.pid
        deadline = start + RUN_TIMEOUT
        s.wait_until(lambda: s.reports() or time.monotonic() > deadline, RUN_TIMEOUT + 1, "the page's load report")
        if not s.reports():
            raise RuntimeError(f"{name}: no page load within {RUN_TIMEOUT} s\n" + s.app_stderr()[-2000:])
        time.sleep(SETTLE)
        stages = {}
        for stage, t in read_marks(trace, pid):
            # Stages seen again (a second load) keep their first time.
            stages.setdefault(stage, t - start)
        seen_roles = set()
        for e in s.timeline().events:
            if e.get("pid") != pid or e.get("event") not in ("map", "paint"):
                continue
            key = f"X {e['event']} {e.get('role') or '?'}"
            if key in seen_roles:
                continue
            seen_roles.add(key)
            stages[key] = e["t"] - start
        stages["service got load report"] = s.reports()[0]["received"] - start
        first_request = next((r for r in s.requests() if r.get("path", "").startswith("/login")), None)
        if first_request and "received" in first_request:
            stages["service got /login request"] = first_request["received"] - start
        return stages


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--observer", required=True)
    parser.add_argument("--program", action="append", required=True, metavar="NAME=BINARY[@VAR=VALUE,...]")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--paint-role", default="splash")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="an environment variable for every program run")
    args = parser.parse_args()
    programs = []
    for p in args.program:
        name, _, binary = p.partition("=")
        if not binary:
            parser.error(f"--program {p}: NAME=BINARY")
        programs.append((name, binary))

    results = {name: [] for name, _ in programs}
    for i in range(args.runs):
        order = programs if i % 2 == 0 else list(reversed(programs))
        for name, binary in order:
            stages = run_once(name, binary, args)
            results[name].append(stages)
            summary = ", ".join(f"{k} {v * 1000:.0f}" for k, v in sorted(stages.items(), key=lambda kv: kv[1]))
            print(f"run {i + 1} {name}: {summary}", flush=True)

    # One row per stage, in the order of the first program's medians.
    medians = {}
    for name, runs in results.items():
        keys = {k for r in runs for k in r}
        medians[name] = {k: statistics.median([r[k] for r in runs if k in r]) * 1000 for k in keys}
    all_keys = {k for m in medians.values() for k in m}
    order = sorted(all_keys, key=lambda k: min(m.get(k, 1e9) for m in medians.values()))
    names = [n for n, _ in programs]
    print(f"\nmedians of {args.runs} runs, ms since the process was spawned")
    print(f"{'stage':<34}" + "".join(f"{n:>14}" for n in names))
    for k in order:
        cells = "".join(f"{medians[n][k]:>14.1f}" if k in medians[n] else f"{'-':>14}" for n in names)
        print(f"{k:<34}{cells}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
