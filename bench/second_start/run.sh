#!/usr/bin/env bash
# Second-start benchmark: a second start of the shell's test build handing over
# to a running first instance, side by side with a bare `true` start.
#
#   bench/second_start/run.sh [RUNS]      (default 21 runs of each, medians printed)
#
# BUILD_DIR selects the build folder (default build/); the programs are built first.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${1:-21}"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja &&
       cmake --build "$BUILD_DIR" --target kalvoren-e2e x11_observer; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: build failed" >&2
  exit 1
fi

python3 "$ROOT/bench/second_start/bench.py" --runs "$RUNS" \
  --shell "$BUILD_DIR/tests/e2e/kalvoren-e2e" \
  --observer "$BUILD_DIR/tests/e2e/x11_observer"
