#!/usr/bin/env python3
"""Start-up of the shell against the smallest GTK + WebKitGTK programs, side by side in one run.

All open the same page, the demo service's http://kalvoren.test/login, through
the service acting as proxy, each in a fresh private desktop (harness.Session:
Xvfb, openbox, private bus, empty HOME). Two floors stand beside the shell:

  one view    the minimal program showing the page in one window
  two views   the minimal program with the shell's splash page in a splash window
              whose web view the main one is related to (one web process), the
              main window revealed and the splash closed as the shell does it

Runs rotate through the programs, each run starting with the next. For every run:

  first window mapped   process start -> the splash mapped (shell, two views) / the window mapped (one view)
  main revealed         process start -> "main" mapped (shell, two views) / the page's load finished (one view)
  page load reported    process start -> the service got the page's load report (both)
  peak memory           sum of VmHWM over the process and its descendants (the engine's helpers),
                        sampled every 20 ms until the settled memory is read
  settled memory        sum of the proportional set sizes (Pss, smaps_rollup) over the same
                        processes, SETTLE seconds after the splash closed; for one view SETTLE
                        seconds after the moment the splash would close (its load finished + the
                        shell's 150 ms reveal delay + 200 ms splash close delay)

Prints the median (and range) of each figure and the ratio of the shell to each floor.
With --minimal-is-shell the second program is another build of the shell,
measured as the shell is: a change side by side with the build before it.
"""

import argparse
import base64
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


ROOT = Path(__file__).resolve().parents[2]
# The shell's splash page, as the shell hands it to its splash window.
SPLASH_URL = "data:text/html;base64," + base64.b64encode((ROOT / "pages" / "splash.html").read_bytes()).decode()
KINDS = ("shell", "two views", "one view")


def splash_closed_at(s, pid, has_splash):
    """When the splash closed, or when it would have (one view); None while not yet."""
    if has_splash:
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
    with Session(f"bench-{kind.replace(' ', '-')}", args.observer, scenario="demo") as s:
        if kind == "shell" or args.minimal_is_shell:
            s.launch(args.shell if kind == "shell" else args.minimal)
            first_role, main_role = "splash", "main"
        elif kind == "two views":
            s.launch(args.minimal, ["--role", "main", "--title", "Minimal", "--splash", SPLASH_URL,
                                    "http://kalvoren.test/login"])
            first_role, main_role = "splash", "main"
        else:
            s.launch(args.minimal, ["--role", "main", "--title", "Minimal", "http://kalvoren.test/login"])
            first_role, main_role = "main", None
        start, pid = s.app_started, s.app.pid
        # (With --minimal-is-shell both programs are the shell, splash and all.)
        is_shell = kind != "one view" or args.minimal_is_shell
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

    # With --minimal-is-shell the second program is the shell too: no second floor.
    kinds = ("shell", "one view") if args.minimal_is_shell else KINDS
    results = {kind: [] for kind in kinds}
    for i in range(args.runs):
        for kind in kinds[i % len(kinds):] + kinds[:i % len(kinds)]:
            r = run_once(kind, args)
            results[kind].append(r)
            print(f"run {i + 1} {kind:<9} first window {r['first window mapped']:.3f} s, revealed "
                  f"{r['main revealed']:.3f} s, load reported {r['page load reported']:.3f} s, "
                  f"peak {r['peak memory']:.0f} MiB ({r['by process']}), settled {r['settled memory']:.0f} MiB",
                  flush=True)

    print(f"\nmedians of {args.runs} runs (range in brackets)")
    floors = kinds[1:]
    print(f"{'figure':<22} " + " ".join(f"{k:>24}" for k in kinds) + " " +
          " ".join(f"{'shell/' + k:>16}" for k in floors))
    for figure, unit, scale in (("first window mapped", "ms", 1000), ("main revealed", "ms", 1000),
                                ("page load reported", "ms", 1000), ("peak memory", "MiB", 1),
                                ("settled memory", "MiB", 1)):
        cells = []
        medians = {}
        for kind in kinds:
            values = [r[figure] * scale for r in results[kind]]
            medians[kind] = statistics.median(values)
            cells.append(f"{medians[kind]:.0f} {unit} [{min(values):.0f}-{max(values):.0f}]")
        ratios = [f"{medians['shell'] / medians[k]:>16.2f}" for k in floors]
        print(f"{figure:<22} " + " ".join(f"{c:>24}" for c in cells) + " " + " ".join(ratios))
    return 0


if __name__ == "__main__":
    sys.exit(main())
