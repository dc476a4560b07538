#!/usr/bin/env bash
# Start-up benchmark: the shell's test build (kalvoren-e2e) against two floors
# made of the minimal GTK + WebKitGTK program (one view; two views with the
# shell's splash), all showing the demo service's login page.
#
#   bench/startup/run.sh [RUNS]      (default 7 runs of each, medians printed)
#
# BUILD_DIR selects the build folder (default build/); it is configured and the
# three programs are built first.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${BUILD_DIR:-$ROOT/build}"
RUNS="${1:-7}"

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja &&
       cmake --build "$BUILD_DIR" --target kalvoren-e2e minimal_webview x11_observer; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: build failed" >&2
  exit 1
fi

python3 "$ROOT/bench/startup/bench.py" --runs "$RUNS" \
  --shell "$BUILD_DIR/tests/e2e/kalvoren-e2e" \
  --minimal "$BUILD_DIR/bench/startup/minimal_webview" \
  --observer "$BUILD_DIR/tests/e2e/x11_observer"
