#!/usr/bin/env bash
# Builds the download benchmark and runs it: bench/updater/run.sh [build dir] [bench.py options]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
shift || true
cmake --build "$build" --target update_download_bench
python3 "$here/bench.py" --bench "$build/bench/updater/update_download_bench" "$@"
