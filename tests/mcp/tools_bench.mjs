// Round trips of the file and film tools through the SDK client: file_read of a 256 KiB file and
// film_check, beside the same client reading the same file from the official filesystem server; and
// film_edit of 500 operations on a film of about 256 KiB (latency, and the server's peak memory).
// Usage: node tests/mcp/tools_bench.mjs [calls]   (after scripts/build)
import fs from 'node:fs';
import path from 'node:path';
import { connect, frindlewick, newProject } from './harness.mjs';

const calls = Number(process.argv[2] ?? 300);
const f = (x) => `${x.toFixed(3)} ms`;

async function timed(client, name, args, n) {
  for (let i = 0; i < Math.min(20, n); i++) await client.callTool({ name, arguments: args });
  const times = [];
  for (let i = 0; i < n; i++) {
    const start = process.hrtime.bigint();
    const r = await client.callTool({ name, arguments: args });
    times.push(Number(process.hrtime.bigint() - start) / 1e6);
    if (r.isError) throw new Error(`${name}: ${r.content[0].text.slice(0, 200)}`);
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))];
  return { p50: at(0.5), p99: at(0.99) };
}

// A film of 500 clips on one track, padded with a comment to about 256 KiB.
function bigFilm(dir) {
  const clips = [];
  for (let i = 0; i < 500; i++) clips.push(`<img id="c${i}" src="a.png#t=0,1" at="${i}">`);
  let film = `<!doctype html>\n<html>\n<head>\n<meta charset="utf-8">\n<meta name="viewport" content="width=1920, height=1080">\n</head>\n<body>\n<section>\n${clips.join('\n')}\n</section>\n</body>\n</html>\n`;
  film = film.replace('<body>', `<!--${'x'.repeat(262144 - film.length - 20000)}-->\n<body>`);
  fs.writeFileSync(path.join(dir, 'film.html'), film);
  return film.length;
}

function peakKiB(pid) {
  const status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
  return Number(status.match(/VmHWM:\s+(\d+)/)[1]);
}

const dir = newProject();
fs.writeFileSync(path.join(dir, 'big.txt'), ('a'.repeat(127) + '\n').repeat(2048));
const ours = await connect({ command: frindlewick, args: ['mcp', '--project', dir] });
const read = await timed(ours.client, 'file_read', { path: 'big.txt' }, calls);
const check = await timed(ours.client, 'film_check', {}, calls);
await ours.client.close();

const theirs = await connect({
  command: process.execPath,
  args: [path.resolve('node_modules/@modelcontextprotocol/server-filesystem/dist/index.js'), dir],
});
const peer = await timed(theirs.client, 'read_text_file', { path: path.join(dir, 'big.txt') }, calls);
await theirs.client.close();

const size = bigFilm(dir);
const editor = await connect({ command: frindlewick, args: ['mcp', '--project', dir] });
const edits = [];
for (let round = 0; round < 10; round++) {
  const ops = [];
  for (let i = 0; i < 500; i++) ops.push({ op: 'move', clip: `c${i}`, at: i + (round % 2 ? 0.5 : 0.25) });
  const start = process.hrtime.bigint();
  const r = await editor.client.callTool({ name: 'film_edit', arguments: { ops } }, undefined, { timeout: 600000 });
  edits.push(Number(process.hrtime.bigint() - start) / 1e6);
  if (r.isError) throw new Error(`film_edit: ${r.content[0].text.slice(0, 300)}`);
}
const peak = peakKiB(editor.transport.pid);
await editor.client.close();
edits.sort((a, b) => a - b);

console.log(`file_read 256 KiB   frindlewick: p50 ${f(read.p50)}  p99 ${f(read.p99)}`);
console.log(`read_text_file      server-filesystem: p50 ${f(peer.p50)}  p99 ${f(peer.p99)}`);
console.log(`ratio frindlewick/server-filesystem: p50 ${(read.p50 / peer.p50).toFixed(2)}  p99 ${(read.p99 / peer.p99).toFixed(2)}`);
console.log(`film_check          frindlewick: p50 ${f(check.p50)}  p99 ${f(check.p99)}`);
console.log(`film_edit 500 ops on a ${size}-byte film: median ${f(edits[5])}  worst ${f(edits[9])}  server peak RSS ${(peak / 1024).toFixed(1)} MiB`);
