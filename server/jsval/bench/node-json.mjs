// node's own JSON.parse and JSON.stringify on a given text, in MiB/s (as jsval_bench counts them).
//   node node-json.mjs <text file>
import { readFileSync } from 'node:fs';

const text = readFileSync(process.argv[2], 'utf8');
const bytes = Buffer.byteLength(text);

function measure(fn) {
  for (let i = 0; i < 200; i++) fn();  // let the engine optimise first
  let n = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < 2e9) {
    for (let i = 0; i < 50; i++) fn();
    n += 50;
    elapsed = Number(process.hrtime.bigint() - start);
  }
  return (bytes * n) / (elapsed / 1e9) / (1 << 20);
}

const value = JSON.parse(text);
let sink = 0;
const parse = measure(() => { sink += JSON.parse(text).width; });
const stringify = measure(() => { sink += JSON.stringify(value).length; });
if (JSON.stringify(value) !== text) console.error('note: node writes the text differently');
console.log(JSON.stringify({ bytes, parse, stringify, sink: sink > 0 }));
