#!/usr/bin/env python3
"""Soak of the page bridge: 100,000 granted calls over both roads in one shell run.

Uses the round-trip page (roundtrip.html): STEPS steps of CALLS timed calls
each (default 10 x 10,000), alternating the bridge's ipc: scheme and its
message channel as roundtrip.py does. After every step it takes the resident
memory of the shell's process tree (the shell and the engine's processes), and
prints per step the road, p50 and p99 of the step's calls and the memory, then
the memory at the start and the end. Drift shows as rising p50/p99 or memory
from step to step on the same road.

  bench/bridge/soak.py --shell build/tests/e2e/kalvoren-e2e --observer build/tests/e2e/x11_observer
"""

import argparse
import sys
from pathlib import Path
from urllib.parse import urlencode

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))

from harness import HarnessError, tree_rss_kib  # noqa: E402
from roundtrip import PAGE, RoundTripSession, percentile  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True)
    parser.add_argument("--observer", required=True)
    parser.add_argument("--calls", type=int, default=10000, help="timed calls per step")
    parser.add_argument("--steps", type=int, default=10, help="steps, alternating the roads")
    parser.add_argument("--command", default="plugin:app|version", help="a command granted to the page")
    # Off by default: over 100,000 calls the engine's 1 ms clock step is fine
    # for p50/p99 drift.
    parser.add_argument("--isolated", action="store_true", help="serve the page cross-origin isolated")
    args = parser.parse_args()

    query = urlencode({"step": 0, "steps": args.steps, "n": args.calls, "warmup": 0, "cmd": args.command,
                       "isolated": int(args.isolated)})
    rss = {}
    with RoundTripSession(args.observer, f"{PAGE}?{query}") as s:
        s.launch(args.shell)
        s.wait_until(lambda: s.app.poll() is None and tree_rss_kib(s.app.pid) > 0, 30, "the shell runs")
        start = tree_rss_kib(s.app.pid)

        def done():
            if s.app.poll() is not None:
                raise HarnessError(f"the shell ended with {s.app.returncode}:\n{s.app_stderr()}")
            reports = [r["body"] for r in s.reports()]
            failed = [r for r in reports if r.get("event") == "roundtrip-failed"]
            if failed:
                raise HarnessError(f"a step failed: {failed}")
            found = {r["step"]: r for r in reports if r.get("event") == "roundtrip"}
            for step in found:
                rss.setdefault(step, tree_rss_kib(s.app.pid))
            return [found[k] for k in sorted(found)] if len(found) == args.steps else None

        reports = s.wait_until(done, 120 + args.steps * args.calls * 0.05, "every step reported")
        end = tree_rss_kib(s.app.pid)

    total = sum(len(r["samples"]) for r in reports)
    print(f"{total} calls of {args.command} from {PAGE}, {args.calls} per step; times in ms, memory in KiB "
          f"(resident, the shell's process tree)")
    print("step  road       p50      p99      rss")
    for r in reports:
        xs = sorted(r["samples"])
        print(f"{r['step']:>4}  {r['road']:<8}{percentile(xs, 50):>7.3f}{percentile(xs, 99):>9.3f}"
              f"{rss[r['step']]:>9}")
    first = rss[reports[0]["step"]]
    print(f"memory: at launch {start}; after the first step {first}, at the end {end}, change {end - first:+}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
