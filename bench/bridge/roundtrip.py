#!/usr/bin/env python3
"""Round trip of a page command through the page bridge, both roads side by side in one run.

A page in the shell's test build calls a trivial granted command N times in a
row and times each call itself, with performance.now() from invoke to the
settled promise: over the bridge's ipc: scheme, and over the message channel
(the page is then served with a content security policy that blocks the
scheme, so the bridge switches). Steps alternate scheme, channel, channel,
scheme, ... in one shell run, so both roads see the same machine state.

The page is on the development origin, http://localhost:5177 (the grants let it
call the plugin commands), served cross-origin isolated (COOP and COEP): the
engine's clock then has a 20 us step, where on the service's own http origin,
which is not a secure context and so cannot be isolated, it has a 1 ms step,
too coarse for calls that take a fraction of a millisecond. The access check
that the development origin costs beyond a local page is measured by
access_check_bench.

The page reports each step's median and 99th percentile (nearest rank) with
its samples; this prints them, then per road the figures over all steps and the
ratio of the medians.

With --floor (echo_floor, built beside this) the same steps run a bare echo
over each of the engine's roads (echo.html: a POST to a custom scheme answered
at once; a script message answered by running a function in the page), with
nothing of the bridge in between; the shell's and the floor's runs alternate,
and the bridge's round trip is printed as a ratio to the floor of its road.
"""

import argparse
import math
import statistics
import subprocess
import sys
from pathlib import Path
from urllib.parse import urlencode

sys.dont_write_bytecode = True
HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[1] / "tests" / "e2e"))

import harness  # noqa: E402
from harness import HarnessError, Session  # noqa: E402

ROADS = ("scheme", "channel")
PAGE = "http://localhost:5177/pages/roundtrip.html"
FLOOR_PAGE = "http://localhost:5177/pages/echo.html"


class RoundTripSession(Session):
    """A private desktop whose service runs the bridge scenario with this folder's pages."""

    def __init__(self, observer, start):
        super().__init__("bench-bridge", observer, scenario="bridge")
        self.start = start

    def _start_service(self):
        argv = [sys.executable, str(harness.HERE / "service.py"), "--scenario", "bridge", "--log",
                str(self.service_log), "--start", self.start, "--pages", str(HERE)]
        proc = self._spawn("service", argv, stdout=subprocess.PIPE)
        line = proc.stdout.readline().decode()
        if not line.startswith("PORT "):
            raise HarnessError("the service did not start; see " + str(self.dir / "service.err"))
        self.service_port = int(line.split()[1])


def percentile(sorted_samples, p):
    """Nearest rank, as the page computes it."""
    return sorted_samples[max(1, math.ceil(p / 100 * len(sorted_samples))) - 1]


def clock_step(samples):
    """The smallest difference between two distinct times seen."""
    distinct = sorted(set(round(x, 6) for x in samples))
    return min((b - a for a, b in zip(distinct, distinct[1:])), default=0.0)


def run(args, floor=False):
    steps = 2 * args.rounds
    query = urlencode({"step": 0, "steps": steps, "n": args.calls, "warmup": args.warmup, "cmd": args.command,
                       "isolated": 1})
    page = f"{FLOOR_PAGE if floor else PAGE}?{query}"
    with RoundTripSession(args.observer, page) as s:
        if floor:
            s.launch(args.floor, [page])
        else:
            s.launch(args.shell)

        def done():
            if s.app.poll() is not None:
                raise HarnessError(f"the shell ended with {s.app.returncode}:\n{s.app_stderr()}")
            reports = [r["body"] for r in s.reports()]
            failed = [r for r in reports if r.get("event") == "roundtrip-failed"]
            if failed:
                raise HarnessError(f"a step failed: {failed}")
            found = [r for r in reports if r.get("event") == "roundtrip"]
            return sorted(found, key=lambda r: r["step"]) if len(found) == steps else None

        return s.wait_until(done, 60 + steps * args.calls * 0.05, "every step reported")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True)
    parser.add_argument("--observer", required=True)
    parser.add_argument("--calls", type=int, default=1000, help="timed calls per step")
    parser.add_argument("--warmup", type=int, default=100, help="untimed calls before each step")
    parser.add_argument("--rounds", type=int, default=2, help="steps per road")
    parser.add_argument("--command", default="plugin:app|version", help="a command granted to the page")
    parser.add_argument("--floor", help="echo_floor: also measure the bare roads and print the ratios")
    parser.add_argument("--repeats", type=int, default=1,
                        help="runs of the shell (and of the floor, alternating with it)")
    args = parser.parse_args()

    reports, floor_reports = [], []
    for i in range(args.repeats):
        order = (False, True) if i % 2 == 0 else (True, False)
        for floor in order:
            if floor and not args.floor:
                continue
            (floor_reports if floor else reports).extend(run(args, floor=floor))
    for r in floor_reports:
        if not r["isolated"]:
            raise SystemExit(f"floor step {r['step']}: the page is not cross-origin isolated")
    for r in reports:
        if not r["isolated"]:
            raise SystemExit(f"step {r['step']}: the page is not cross-origin isolated; its clock is too coarse")
        if r["road"] == "scheme" and (r["warmupViolations"] or r["timedViolations"]):
            raise SystemExit(f"step {r['step']}: the scheme road was blocked")
        if r["road"] == "channel" and (r["warmupViolations"] < 1 or r["timedViolations"]):
            raise SystemExit(f"step {r['step']}: the bridge did not stay on the message channel")

    samples = {road: sorted(x for r in reports if r["road"] == road for x in r["samples"]) for road in ROADS}
    step = clock_step(samples["scheme"] + samples["channel"])
    print(f"{args.command} (answer {reports[0]['value']!r}) from {PAGE}, {args.calls} timed calls per step after "
          f"{args.warmup} untimed; clock step {step * 1000:.0f} us; times in ms")
    print("step  road     median     p99   (as the page reported them)")
    for r in reports:
        print(f"{r['step']:>4}  {r['road']:<8}{r['median']:>7.3f}{r['p99']:>8.3f}")
    print("road     calls  median     p99     min     max   (all steps)")
    for road in ROADS:
        xs = samples[road]
        print(f"{road:<8}{len(xs):>6}{statistics.median(xs):>8.3f}{percentile(xs, 99):>8.3f}{xs[0]:>8.3f}"
              f"{xs[-1]:>8.3f}")
    medians = [statistics.median(samples[road]) for road in ROADS]
    p99s = [percentile(samples[road], 99) for road in ROADS]
    print(f"channel / scheme: median {medians[1] / medians[0]:.2f}, p99 {p99s[1] / p99s[0]:.2f}")
    if floor_reports:
        floor = {road: sorted(x for r in floor_reports if r["road"] == road for x in r["samples"]) for road in ROADS}
        print("floor    calls  median     p99     min     max   (bare echo, all steps)")
        for road in ROADS:
            xs = floor[road]
            print(f"{road:<8}{len(xs):>6}{statistics.median(xs):>8.3f}{percentile(xs, 99):>8.3f}{xs[0]:>8.3f}"
                  f"{xs[-1]:>8.3f}")
        for road in ROADS:
            m = statistics.median(samples[road]) / statistics.median(floor[road])
            p = percentile(samples[road], 99) / percentile(floor[road], 99)
            print(f"bridge / floor, {road}: median {m:.2f}, p99 {p:.2f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
