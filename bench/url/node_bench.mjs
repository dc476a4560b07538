// Node's built-in URL (WHATWG URL) over the same corpora and in the same way
// as url_bench.cpp: parse with base, read href, median of ROUNDS rounds.
// usage: node node_bench.mjs <name>=<corpus.jsonl> ...
import { readFileSync } from 'node:fs';

const ROUNDS = 15;
const ROUND_SECONDS = 0.2;

function load(path) {
  return readFileSync(path, 'utf8')
    .split('\n')
    .filter((l) => l.length > 0)
    .map((l) => JSON.parse(l))
    .map((j) => ({ input: j.input, base: typeof j.base === 'string' ? j.base : undefined }));
}

function parseAll(entries) {
  let sum = 0;
  let failures = 0;
  for (const e of entries) {
    try {
      const url = e.base === undefined ? new URL(e.input) : new URL(e.input, e.base);
      sum += url.href.length;
    } catch {
      failures++;
    }
  }
  return { sum, failures };
}

for (const arg of process.argv.slice(2)) {
  const eq = arg.indexOf('=');
  const name = arg.slice(0, eq);
  const entries = load(arg.slice(eq + 1));
  let sink = 0;
  for (let w = 0; w < 5; w++) sink += parseAll(entries).sum; // warm-up, lets the JIT settle
  let t0 = process.hrtime.bigint();
  const { failures } = parseAll(entries);
  const once = Number(process.hrtime.bigint() - t0) / 1e9;
  const repeats = Math.max(1, Math.floor(ROUND_SECONDS / Math.max(once, 1e-9)));
  const rates = [];
  for (let r = 0; r < ROUNDS; r++) {
    const start = process.hrtime.bigint();
    for (let k = 0; k < repeats; k++) sink += parseAll(entries).sum;
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    rates.push((entries.length * repeats) / seconds);
  }
  rates.sort((a, b) => a - b);
  console.log(JSON.stringify({
    impl: 'node', corpus: name, urls: entries.length, failures,
    median_urls_per_sec: rates[Math.floor(rates.length / 2)],
    min_urls_per_sec: rates[0], max_urls_per_sec: rates[rates.length - 1],
    node: process.version, sink: sink > 0,
  }));
}
