#!/usr/bin/env bash
# JSON reading and writing speed of jsval beside node's V8 on the same film-like text.
#   server/jsval/bench/compare.sh <build folder>     (builds nothing: build jsval_bench first)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:?usage: compare.sh <build folder>}
bench=$build/server/jsval/jsval_bench
[ -x "$bench" ] || { echo "no $bench: build the jsval_bench target first" >&2; exit 1; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$bench" --write-text="$tmp/film.json"
"$bench" --benchmark_filter='BM_Parse|BM_Stringify' --benchmark_min_time=2 \
  --benchmark_format=json >"$tmp/ours.json" 2>/dev/null
node "$here/node-json.mjs" "$tmp/film.json" >"$tmp/node.json"
node -e '
const fs = require("fs");
const ours = JSON.parse(fs.readFileSync(process.argv[1], "utf8")).benchmarks;
const v8 = JSON.parse(fs.readFileSync(process.argv[2], "utf8"));
const rate = (name) => ours.find((b) => b.name === name).bytes_per_second / (1 << 20);
console.log(`text: ${v8.bytes} bytes`);
for (const [what, name] of [["parse", "BM_Parse"], ["stringify", "BM_Stringify"]]) {
  const a = rate(name), b = v8[what];
  console.log(`${what.padEnd(9)}  jsval ${a.toFixed(0).padStart(5)} MiB/s   node ${b.toFixed(0).padStart(5)} MiB/s   ratio ${(a / b).toFixed(2)}`);
}
' "$tmp/ours.json" "$tmp/node.json"
