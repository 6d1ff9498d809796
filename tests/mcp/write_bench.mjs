// From an agent's write of film.html being answered to the editor hearing the film it left: a real
// studio with the project's event socket open as the editor has it, one agent through
// `frindlewick mcp --project` under the SDK client writing with file_write and film_edit in turn.
// Prints the median and the 90th percentile of the time, in ms, from the answer to the "film" event
// whose revision is the text on disk.
// Usage: node --experimental-websocket tests/mcp/write_bench.mjs [writes]   (after scripts/build)
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { connect, tmpDir, serverEnv, startStudio } from './harness.mjs';

const writes = Number(process.argv[2] ?? 40);
const env = serverEnv();
const { origin, key, stop } = await startStudio(env);
const revOf = (text) => crypto.createHash('sha256').update(text).digest('hex').slice(0, 16);
const film = (at) => `<!DOCTYPE html>
<html>
<head><meta name="viewport" content="width=1920,height=1080"></head>
<body class="film">
<section>
  <img id="a1" src="assets/a.png#t=0,1" at="${at}">
</section>
</body>
</html>
`;

const folder = path.join(tmpDir(), 'bench');
fs.mkdirSync(folder);
fs.writeFileSync(path.join(folder, 'film.html'), film(0));
const api = (p, body) => fetch(`${origin}${p}`, {
  method: body === undefined ? 'GET' : 'POST',
  headers: { 'x-studio-key': key, 'content-type': 'application/json' },
  body: body === undefined ? undefined : JSON.stringify(body),
});
const { project: { id } } = await (await api('/api/projects', { path: folder })).json();
const heard = [];  // [rev, time] of every film event
const ws = new WebSocket(`${origin.replace('http:', 'ws:')}/api/projects/${id}/events`, { headers: { 'x-studio-key': key } });
await new Promise((resolve) => ws.addEventListener('message', (m) => {
  const e = JSON.parse(m.data);
  if (e.type === 'film') heard.push([e.rev, performance.now()]);
  resolve();
}));
await api(`/api/projects/${id}`);
const { client } = await connect({ args: ['mcp', '--project', folder], env });

const times = [];
for (let i = 1; i <= writes; i++) {
  const at = (i % 50) / 10 + 0.1;
  const args = i % 2
    ? { name: 'file_write', arguments: { path: 'film.html', content: film(at) } }
    : { name: 'film_edit', arguments: { ops: [{ op: 'props', edits: [{ clip: 'a1', prop: 'at', value: at }] }] } };
  await client.callTool(args);
  const answered = performance.now();
  const rev = revOf(fs.readFileSync(path.join(folder, 'film.html'), 'utf8'));
  for (;;) {
    const got = heard.find(([r, t]) => r === rev && t >= answered - 1000);
    if (got) {
      times.push(got[1] - answered);  // below 0: the editor heard it before the agent was answered
      break;
    }
    await new Promise((resolve) => setTimeout(resolve, 1));
  }
  heard.length = 0;
  // Past the folder watcher's gathering of changes, so that each write is timed on its own.
  await new Promise((resolve) => setTimeout(resolve, 700));
}
await client.close();
ws.close();
await stop();
times.sort((a, b) => a - b);
const q = (x) => times[Math.min(times.length - 1, Math.floor(x * times.length))].toFixed(1);
console.log(`${writes} writes: answer to the editor hearing the film: median ${q(0.5)} ms, p90 ${q(0.9)} ms`);
