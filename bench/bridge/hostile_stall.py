#!/usr/bin/env python3
"""The stall of the window after a page hands the bridge 100 MB: a body on the ipc: scheme and a message on
the message channel.

Runs the end-to-end test's hostile page (tests/e2e/pages/hostile_load.html?only=big) in the shell's test
build, RUNS times, each in a fresh private desktop. The page pings a cheap command one call after the
other and runs a 4 ms timer: without load, after the 100 MB body (which the bridge refuses) and after the
100 MB message (which the shell drops unread). Per run and watch this prints the wait for the first
answer after the hand-over, the longest ping and the longest timer gap; then per watch the median and the
largest over the runs, and the resident memory of the shell's process tree before and after.

The end-to-end test e2e.bridge.hostile_load proves that the window answers again; how long it takes is
this machine's figure, measured here.

  bench/bridge/hostile_stall.py --shell build/tests/e2e/kalvoren-e2e --observer build/tests/e2e/x11_observer
"""

import argparse
import statistics
import sys
from pathlib import Path

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))

from harness import tree_rss_kib  # noqa: E402
from test_bridge import BIG_TIMEOUT, WATCHES, BridgeSession, describe_watches  # noqa: E402

PAGE = "/pages/hostile_load.html?only=big"
FIGURES = (("firstAnswer", "first answer"), ("longestPing", "longest ping"), ("longestGap", "longest timer gap"))


def one_run(args, n):
    with BridgeSession(f"bench-hostile-stall-{n}", args.observer, PAGE) as s:
        s.launch(args.shell)
        s.report("the page is ready", event="ready", page="hostile_load")
        before = tree_rss_kib(s.app.pid)
        big = s.report("the 100 MB body and message", timeout=BIG_TIMEOUT, event="big")["body"]["result"]
        after = tree_rss_kib(s.app.pid)
    return big, before, after


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True)
    parser.add_argument("--observer", required=True)
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()

    results = []
    for n in range(1, args.runs + 1):
        big, before, after = one_run(args, n)
        results.append(big)
        print(f"run {n}: body {big['body']['outcome']}, later calls {big['later']}; process tree RSS "
              f"{before} KiB before, {after} KiB after")
        for line in describe_watches(big):
            print(f"  {line}")

    print(f"over {args.runs} runs (ms): median / largest")
    for phase in WATCHES:
        parts = []
        for key, name in FIGURES:
            values = [r[phase][key] for r in results if r[phase][key] is not None]
            if values:
                parts.append(f"{name} {statistics.median(values):.1f} / {max(values):.1f}")
            else:
                parts.append(f"{name} none")
        print(f"  {phase}: " + ", ".join(parts))
    return 0


if __name__ == "__main__":
    sys.exit(main())
