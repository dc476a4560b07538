#!/usr/bin/env python3
"""Start-up of the shell against the smallest GTK + WebKitGTK program, side by side in one run.

Both open the same page, the demo service's http://kalvoren.test/login, through
the service acting as proxy, each in a fresh private desktop (harness.Session:
Xvfb, openbox, private bus, empty HOME). Runs alternate between the two
programs. For every run:

  first window mapped   process start -> the splash mapped (shell) / the window mapped (minimal)
  main revealed         process start -> "main" mapped (shell) / the page's load finished (minimal)
  page load reported    process start -> the service got the page's load report (both)
  peak memory           sum of VmHWM over the process and its descendants (the engine's helpers),
                        sampled every 20 ms until the settled memory is read
  settled memory        sum of the proportional set sizes (Pss, smaps_rollup) over the same
                        processes, SETTLE seconds after the shell's splash closed; for the minimal
                        program SETTLE seconds after the moment the splash would close (its load
                        finished + the shell's 150 ms reveal delay + 200 ms splash close delay)

Prints the median (and range) of each figure and the ratio shell / minimal.
With --minimal-is-shell the second program is another build of the shell,
measured as the shell is: a change side by side with the build before it.
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

from harness import Session, descendants  # noqa: E402

SETTLE = 5.0
# The shell closes its splash this long after the main page's load finished.
SPLASH_CLOSE_AFTER_LOAD = 0.35
SAMPLE_INTERVAL = 0.02
RUN_TIMEOUT = 60


def vm_hwm_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def splash_closed_at(s, pid, kind_is_shell):
    """When the splash closed (shell), or when it would have (minimal); None while not yet."""
    if kind_is_shell:
        gone = s.timeline().first("destroy", "splash", pid=pid)
        return gone["t"] if gone else None
    line = next((l for l in s.app_stdout().splitlines() if l.startswith("load-finished ")), None)
    return float(line.split()[1]) + SPLASH_CLOSE_AFTER_LOAD if line else None


def process_name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def run_once(kind, args):
    with Session(f"bench-{kind}", args.observer, scenario="demo") as s:
        if kind == "shell" or args.minimal_is_shell:
            s.launch(args.shell if kind == "shell" else args.minimal)
            first_role, main_role = "splash", "main"
        else:
            s.launch(args.minimal, ["--role", "main", "--title", "Minimal", "http://kalvoren.test/login"])
            first_role, main_role = "main", None
        start, pid = s.app_started, s.app.pid
        is_shell = kind == "shell" or args.minimal_is_shell
        peaks, names = {}, {}
        deadline = start + RUN_TIMEOUT
        settle_until = None
        settled = None
        while True:
            now = time.monotonic()
            tree = [pid] + descendants(pid)
            for p in tree:
                hwm = vm_hwm_kib(p)
                if hwm is not None:
                    peaks[p] = max(peaks.get(p, 0), hwm)
                    names.setdefault(p, process_name(p))
            if settle_until is None and s.reports():
                closed = splash_closed_at(s, pid, is_shell)
                if closed is not None:
                    settle_until = closed + SETTLE
            if settle_until is not None and now >= settle_until:
                settled = sum(v for v in (pss_kib(p) for p in tree) if v is not None)
                break
            if now > deadline or s.app.poll() is not None:
                raise RuntimeError(f"{kind}: no page load within {RUN_TIMEOUT} s (exit {s.app.poll()})\n"
                                   + s.app_stderr()[-2000:])
            time.sleep(SAMPLE_INTERVAL)
        tl = s.timeline()
        first = tl.first("map", first_role, pid=pid)
        if main_role:
            revealed = tl.first("map", main_role, pid=pid)["t"]
        else:
            line = next(l for l in s.app_stdout().splitlines() if l.startswith("load-finished "))
            revealed = float(line.split()[1])
        report = s.reports()[0]["received"]
        return {
            "first window mapped": first["t"] - start,
            "main revealed": revealed - start,
            "page load reported": report - start,
            "peak memory": sum(peaks.values()) / 1024.0,
            "settled memory": settled / 1024.0,
            "processes": len(peaks),
            "by process": " + ".join(f"{names[p]} {peaks[p] / 1024.0:.0f}" for p in sorted(peaks)),
        }


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True)
    parser.add_argument("--minimal", required=True)
    parser.add_argument("--observer", required=True)
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--minimal-is-shell", action="store_true",
                        help="--minimal names another build of the shell (a change measured against the one before)")
    args = parser.parse_args()

    results = {"shell": [], "minimal": []}
    for i in range(args.runs):
        for kind in ("shell", "minimal") if i % 2 == 0 else ("minimal", "shell"):
            r = run_once(kind, args)
            results[kind].append(r)
            print(f"run {i + 1} {kind:<7} first window {r['first window mapped']:.3f} s, revealed "
                  f"{r['main revealed']:.3f} s, load reported {r['page load reported']:.3f} s, "
                  f"peak {r['peak memory']:.0f} MiB ({r['by process']}), settled {r['settled memory']:.0f} MiB",
                  flush=True)

    print(f"\nmedians of {args.runs} runs (range in brackets)")
    print(f"{'figure':<22} {'shell':>24} {'minimal':>24} {'shell/minimal':>14}")
    for figure, unit, scale in (("first window mapped", "ms", 1000), ("main revealed", "ms", 1000),
                                ("page load reported", "ms", 1000), ("peak memory", "MiB", 1),
                                ("settled memory", "MiB", 1)):
        cells = []
        medians = []
        for kind in ("shell", "minimal"):
            values = [r[figure] * scale for r in results[kind]]
            m = statistics.median(values)
            medians.append(m)
            cells.append(f"{m:.0f} {unit} [{min(values):.0f}-{max(values):.0f}]")
        print(f"{figure:<22} {cells[0]:>24} {cells[1]:>24} {medians[0] / medians[1]:>14.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
