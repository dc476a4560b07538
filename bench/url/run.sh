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

# Both implementations run at once, each loaded and warmed up; the rounds
# alternate between them (who goes first alternates too), so that a machine
# busy with something else slows both alike.
python3 - "$bin" "$here/node_bench.mjs" "${corpora[@]}" <<'PY'
import json, statistics, subprocess, sys
bin_path, node_script, corpora = sys.argv[1], sys.argv[2], sys.argv[3:]
ROUNDS = 15
impls = {
    "velmo": subprocess.Popen([bin_path, *corpora], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True),
    "node": subprocess.Popen(["node", node_script, *corpora], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             text=True),
}
for p in impls.values():
    assert json.loads(p.stdout.readline()).get("ready"), "a benchmark did not start"

def round_of(impl, corpus):
    p = impls[impl]
    p.stdin.write(corpus + "\n")
    p.stdin.flush()
    return json.loads(p.stdout.readline())

names = [c.split("=", 1)[0] for c in corpora]
rows = {}
for corpus in names:
    rates = {"velmo": [], "node": []}
    for r in range(ROUNDS):
        order = ["velmo", "node"] if r % 2 == 0 else ["node", "velmo"]
        for impl in order:
            out = round_of(impl, corpus)
            rates[impl].append(out["urls_per_sec"])
            rows[(impl, corpus)] = out
    rows[corpus] = rates
for p in impls.values():
    p.stdin.close()
    p.wait()

print(f"{'corpus':<9} {'URLs':>5} {'velmo URLs/s':>14} {'node URLs/s':>14} {'velmo/node':>10} "
      f"{'round ratios min-max':>21}   failures velmo/node")
for corpus in names:
    v, n = rows[corpus]["velmo"], rows[corpus]["node"]
    ratios = [a / b for a, b in zip(v, n)]
    print(f"{corpus:<9} {rows[('velmo', corpus)]['urls']:>5} {statistics.median(v):>14,.0f} "
          f"{statistics.median(n):>14,.0f} {statistics.median(ratios):>10.2f} "
          f"{min(ratios):>10.2f}-{max(ratios):<10.2f}   "
          f"{rows[('velmo', corpus)]['failures']}/{rows[('node', corpus)]['failures']}")
print(f"(velmo/node: median of the {ROUNDS} rounds' ratios, the two implementations alternating round by round;"
      f" each URL parsed with its base and its href read; node {rows[('node', names[0])]['node']})")
PY
