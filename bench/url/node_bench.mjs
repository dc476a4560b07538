// Node's built-in URL (WHATWG URL) over the same corpora and in the same way
// as url_bench.cpp: parse with base, read href. Loads and warms up once, then
// runs one round for every corpus name read from standard input.
// usage: node node_bench.mjs <name>=<corpus.jsonl> ...
import { readFileSync } from 'node:fs';
import { createInterface } from 'node:readline';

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

let sink = 0;
const corpora = new Map();
for (const arg of process.argv.slice(2)) {
  const eq = arg.indexOf('=');
  const entries = load(arg.slice(eq + 1));
  for (let w = 0; w < 5; w++) sink += parseAll(entries).sum; // warm-up, lets the JIT settle
  const t0 = process.hrtime.bigint();
  const { failures } = parseAll(entries);
  const once = Number(process.hrtime.bigint() - t0) / 1e9;
  corpora.set(arg.slice(0, eq), { entries, failures, repeats: Math.max(1, Math.floor(ROUND_SECONDS / Math.max(once, 1e-9))) });
}
console.log(JSON.stringify({ ready: true }));
for await (const name of createInterface({ input: process.stdin })) {
  const c = corpora.get(name);
  if (!c) {
    console.log(JSON.stringify({ error: `no corpus ${name}` }));
    continue;
  }
  const start = process.hrtime.bigint();
  for (let k = 0; k < c.repeats; k++) sink += parseAll(c.entries).sum;
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(JSON.stringify({
    impl: 'node', corpus: name, urls: c.entries.length, failures: c.failures,
    urls_per_sec: (c.entries.length * c.repeats) / seconds, node: process.version, sink: sink > 0,
  }));
}
