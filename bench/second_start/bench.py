#!/usr/bin/env python3
"""A second start of the shell, side by side with a bare process start, in one run.

One private desktop (harness.Session) with a first instance of the shell's
test build against the stand-in service. Runs alternate between:

  true              exec -> exit of /bin/true (what any process start costs here)
  second start      exec -> exit of the shell started again without arguments
                    (it hands over to the first instance and ends with 0)
  second with link  exec -> exit of the shell started with kalvoren://bench/<n>, and
                    exec -> the navigation's request GET /bench/<n> reaching the service

Prints the median (and range) of each figure and its ratio to `true`.
Times are CLOCK_MONOTONIC, which the service stamps its log with.
"""

import argparse
import statistics
import sys
import time
from pathlib import Path

sys.dont_write_bytecode = True
sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "e2e"))

from harness import Session, read_json_lines  # noqa: E402

TIMEOUT = 60


def timed(session, name, argv):
    """exec -> exit in seconds; the process must end with 0."""
    began = time.monotonic()
    proc = session._spawn(name, argv, env=session.app_env())
    code = proc.wait(timeout=TIMEOUT)
    ended = time.monotonic()
    if code != 0:
        raise SystemExit(f"{argv} ended with {code}")
    return began, ended - began


def request_received(session, path):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        for e in read_json_lines(session.service_log):
            if e["kind"] == "request" and e["path"] == path:
                return e["received"]
        time.sleep(0.01)
    raise SystemExit(f"the service never saw {path}")


def summary(values):
    return statistics.median(values), min(values), max(values)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True)
    parser.add_argument("--observer", required=True)
    parser.add_argument("--runs", type=int, default=21)
    args = parser.parse_args()

    figures = {"true": [], "second start": [], "second with link": [], "link to request": []}
    with Session("bench-second-start", args.observer) as s:
        s.launch(args.shell)
        deadline = time.monotonic() + TIMEOUT
        while not any(e.get("event") == "map" and e.get("role") == "main" for e in s.observed()):
            if time.monotonic() > deadline or s.app.poll() is not None:
                raise SystemExit("the first instance did not reveal \"main\"")
            time.sleep(0.05)
        for n in range(args.runs):
            figures["true"].append(timed(s, f"true{n}", ["/bin/true"])[1])
            figures["second start"].append(timed(s, f"plain{n}", [args.shell])[1])
            began, took = timed(s, f"link{n}", [args.shell, f"kalvoren://bench/{n}"])
            figures["second with link"].append(took)
            figures["link to request"].append(request_received(s, f"/bench/{n}") - began)
        if s.app.poll() is not None:
            raise SystemExit("the first instance ended during the run")

    base = statistics.median(figures["true"])
    print(f"{args.runs} runs of each, alternating; medians (min-max); ratio to a bare `true` start")
    for name, values in figures.items():
        med, lo, hi = summary(values)
        print(f"  {name:18} {med * 1000:8.1f} ms  ({lo * 1000:.1f}-{hi * 1000:.1f})  x{med / base:.0f}")


if __name__ == "__main__":
    main()
