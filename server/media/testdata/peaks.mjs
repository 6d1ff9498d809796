// The waveform of raw signed 16-bit little-endian mono samples, as the editor's own JavaScript
// would compute it: JSON.stringify({duration, peaks}) with one peak per 200 samples.
import { readFileSync } from 'node:fs';

const b = readFileSync(process.argv[2]);
const n = Math.floor(b.length / 2);
const peaks = [];
for (let s = 0; s < n; s += 200) {
  let p = 0;
  for (let i = s; i < Math.min(n, s + 200); i++) p = Math.max(p, Math.abs(b.readInt16LE(2 * i)));
  peaks.push(Math.round((p / 32768) * 1000) / 1000);
}
process.stdout.write(JSON.stringify({ duration: n / 8000, peaks }));
