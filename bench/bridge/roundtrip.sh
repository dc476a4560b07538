#!/usr/bin/env bash
# Round trip of a page command through the page bridge in the shell's test
# build (kalvoren-e2e), over the ipc: scheme and over the message channel, side
# by side in one run, beside the floor of a bare echo over each road (echo_floor);
# median and 99th percentile of each (see roundtrip.py).
#
#   bench/bridge/roundtrip.sh [--calls N] [--rounds R] [--warmup W] [--command CMD] [--repeats K]
#
# BUILD_DIR selects the build folder (default build/); it is configured and the
# two programs are built first.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja &&
       cmake --build "$BUILD_DIR" --target kalvoren-e2e x11_observer echo_floor; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "roundtrip.sh: build failed" >&2
  exit 1
fi

python3 "$ROOT/bench/bridge/roundtrip.py" \
  --shell "$BUILD_DIR/tests/e2e/kalvoren-e2e" \
  --observer "$BUILD_DIR/tests/e2e/x11_observer" \
  --floor "$BUILD_DIR/bench/bridge/echo_floor" "$@"
