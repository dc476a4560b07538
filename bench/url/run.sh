#!/usr/bin/env bash
# URL parsing throughput: velmo::web::Url against Node's built-in URL, same
# corpora, same run. usage: bench/url/run.sh [build-dir]
# (the build dir must hold bench/url/url_bench; default: build).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build}"
# The web-platform-tests data as the tests find it: KALVOREN_WPT_DIR, else the
# shared copy next to the checkout, else the copy kept in the repository.
wpt="${KALVOREN_WPT_DIR:-}"
if [ -z "$wpt" ]; then
  wpt="$root/../shared/testdata/wpt"
  [ -f "$wpt/urltestdata.json" ] || wpt="$root/tests/data/wpt"
fi
bin="$build/bench/url/url_bench"
[ -x "$bin" ] || { echo "run.sh: $bin not found; build the url_bench target first" >&2; exit 1; }

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 "$here/make_corpus.py" "$wpt" "$work"
corpora=("wpt=$work/wpt.jsonl" "desktop=$work/desktop.jsonl")

"$bin" "${corpora[@]}" > "$work/velmo.jsonl"
node "$here/node_bench.mjs" "${corpora[@]}" > "$work/node.jsonl"

python3 - "$work/velmo.jsonl" "$work/node.jsonl" <<'PY'
import json, sys
rows = {}
for path in sys.argv[1:]:
    for line in open(path):
        r = json.loads(line)
        rows[(r["impl"], r["corpus"])] = r
print(f"{'corpus':<9} {'URLs':>5} {'velmo URLs/s':>14} {'node URLs/s':>14} {'velmo/node':>10}   failures velmo/node")
for corpus in ["wpt", "desktop"]:
    v, n = rows[("velmo", corpus)], rows[("node", corpus)]
    ratio = v["median_urls_per_sec"] / n["median_urls_per_sec"]
    print(f"{corpus:<9} {v['urls']:>5} {v['median_urls_per_sec']:>14,.0f} {n['median_urls_per_sec']:>14,.0f} "
          f"{ratio:>10.2f}   {v['failures']}/{n['failures']}")
print("(medians of 15 rounds; each URL parsed with its base and its href read; node", rows[("node", "wpt")]["node"] + ")")
PY
