// The person's edits and an agent's writes of film.html on a real studio, with the project's event
// socket open as the editor has it: the person edits through the edit route, the agent works through
// `frindlewick mcp --project` under the SDK client, and other programs write the file on disk. What
// the agent wrote stands unless the person changed the same unit, and then the agent is told.
//
// FW_MERGE_STRESS_ROUNDS sets the rounds of the mixed stress (default 40; 200 for the full run).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { connect, frindlewick, tmpDir, textOf, serverEnv } from './harness.mjs';

let studio;
let origin;
let key;
const env = serverEnv();

before(async () => {
  studio = spawn(frindlewick, ['studio', '--port', '0'], { env, stdio: ['ignore', 'ignore', 'pipe'] });
  let err = '';
  await new Promise((resolve, reject) => {
    studio.stderr.on('data', (d) => {
      err += d;
      const m = err.match(/^Studio: (http:\/\/127\.0\.0\.1:\d+)\/\?key=([0-9a-f]+)$/m);
      if (m) {
        [, origin, key] = m;
        resolve();
      }
    });
    studio.on('exit', (code) => reject(new Error(`studio exited with ${code}: ${err}`)));
  });
});

after(async () => {
  const gone = new Promise((resolve) => studio.on('exit', resolve));
  studio.kill('SIGTERM');
  await gone;
});

const api = (p, body) => fetch(`${origin}${p}`, {
  method: body === undefined ? 'GET' : 'POST',
  headers: { 'x-studio-key': key, 'content-type': 'application/json' },
  body: body === undefined ? undefined : JSON.stringify(body),
});

const FILM = `<!DOCTYPE html>
<html>
<head><meta name="viewport" content="width=1920,height=1080"></head>
<body class="film">
<section>
  <img id="a2" src="assets/a.png#t=0,1" at="0">
  <img id="a3" src="assets/a.png#t=0,1" at="3">
</section>
<section>
  <img id="b1" src="assets/blue.png#t=0,1" at="0">
  <img id="b2" src="assets/green.png#t=0,1" at="2">
</section>
</body>
</html>
`;

const revOf = (text) => crypto.createHash('sha256').update(text).digest('hex').slice(0, 16);

// The opening tag of a clip, found by its id.
function tagOf(text, id) {
  const m = text.match(new RegExp(`<img\\b[^>]*\\bid="${id}"[^>]*>`));
  if (!m) throw new Error(`no clip ${id} in:\n${text}`);
  return m[0];
}

// A clip's unit as the film text holds it: "src" without its fragment, "at" as a number.
function unitOf(text, id, name) {
  const m = tagOf(text, id).match(new RegExp(`\\b${name}="([^"]*)"`));
  if (!m) return undefined;
  return name === 'at' ? Number(m[1]) : m[1].split('#')[0];
}

// The text with one unit of a clip changed, everything else as it was.
function withUnit(text, id, name, value) {
  const tag = tagOf(text, id);
  const changed = tag.replace(new RegExp(`\\b${name}="([^"]*)"`), (_, old) => {
    if (name === 'at') return `at="${value}"`;
    const hash = old.indexOf('#');
    return `src="${value}${hash < 0 ? '' : old.slice(hash)}"`;
  });
  return text.replace(tag, changed);
}

// Waits for what `ok` asks of the film on disk, within a generous limit; gives the last text read.
async function until(film, ok, what, ms = 30000) {
  const end = Date.now() + ms;
  let text = '';
  for (;;) {
    text = fs.readFileSync(film, 'utf8');
    if (ok(text)) return text;
    if (Date.now() > end) assert.fail(`${what}: film.html holds\n${text}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

// A project of the fixture film with its event socket open and an agent linked to it.
async function open(name) {
  const folder = path.join(tmpDir(), name);
  fs.mkdirSync(folder);
  const film = path.join(folder, 'film.html');
  fs.writeFileSync(film, FILM);
  const { project: { id } } = await (await api('/api/projects', { path: folder })).json();
  const events = [];
  const ws = new WebSocket(`${origin.replace('http:', 'ws:')}/api/projects/${id}/events`, { headers: { 'x-studio-key': key } });
  await new Promise((resolve) => ws.addEventListener('message', (m) => {
    events.push(JSON.parse(m.data));
    resolve();
  }));
  const { client } = await connect({ args: ['mcp', '--project', folder], env });
  const notes = [];
  // A tool call; the note to the agent that its answer carries is kept in `notes`.
  const call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
    const t = textOf(result);
    const at = t.indexOf('The person changed these in Studio');
    if (at >= 0) notes.push(t.slice(at));
    return { result, text: t };
  };
  const person = async (edits) => {
    const r = await api(`/api/projects/${id}/edit`, {
      ops: [{ op: 'props', edits: edits.map(([clip, value]) => ({ clip, prop: 'at', value })) }],
    });
    const body = await r.text();
    assert.equal(r.status, 200, body);
    return JSON.parse(body);
  };
  // Settled: the film on disk is the last one the socket announced.
  const settled = async (what) => {
    const end = Date.now() + 30000;
    for (;;) {
      const text = fs.readFileSync(film, 'utf8');
      const last = events.filter((e) => e.type === 'film').at(-1);
      if (last && last.rev === revOf(text)) return text;
      if (Date.now() > end) assert.fail(`${what}: film.html never settled; it holds\n${text}`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  };
  const close = async () => {
    ws.close();
    await client.close();
  };
  return { folder, film, id, events, call, person, settled, notes, close };
}

test('a write that sets a unit only agents changed back to an older value stands while the person edits another clip', async () => {
  const p = await open('revert');
  await p.person([['a3', 7.48]]);
  const t = fs.readFileSync(p.film, 'utf8');
  await p.person([['a3', 9.12]]);
  await p.call('file_write', { path: 'film.html', content: withUnit(t, 'b1', 'src', 'assets/cyan.png') });
  await until(p.film, (x) => unitOf(x, 'a3', 'at') === 9.12 && unitOf(x, 'b1', 'src') === 'assets/cyan.png',
    'the agent write merged with the person\'s move');
  await p.settled('the agent write');
  p.notes.length = 0;
  // Back to blue on disk, and at once the person moves another clip.
  fs.writeFileSync(p.film, withUnit(fs.readFileSync(p.film, 'utf8'), 'b1', 'src', 'assets/blue.png'));
  await p.person([['a2', 2.64]]);
  const text = await p.settled('the revert and the person\'s move');
  assert.deepEqual([unitOf(text, 'a2', 'at'), unitOf(text, 'a3', 'at'), unitOf(text, 'b1', 'src')],
    [2.64, 9.12, 'assets/blue.png']);
  const check = await p.call('film_check', {});
  assert.doesNotMatch(check.text, /clip b1/);
  await p.close();
});

test('six rounds of new pictures and reverts on a clip the person never touched: every write of it stands', async () => {
  const p = await open('rounds');
  const lost = [];
  for (let r = 1; r <= 6; r++) {
    await p.person([['a3', 4 + r / 10]]);
    const t = fs.readFileSync(p.film, 'utf8');
    await p.person([['a3', 5 + r / 10]]);
    const pic = `assets/new-${r}.png`;
    await p.call('file_write', { path: 'film.html', content: withUnit(t, 'b1', 'src', pic) });
    let text = await until(p.film, (x) => unitOf(x, 'a3', 'at') === 5 + r / 10 && x !== t, 'the write merged');
    text = await p.settled(`round ${r}: the agent write`);
    if (unitOf(text, 'b1', 'src') !== pic) lost.push(`round ${r}: ${pic}`);
    assert.equal(unitOf(text, 'a3', 'at'), 5 + r / 10, `round ${r}: the person's move stands`);
    fs.writeFileSync(p.film, withUnit(text, 'b1', 'src', 'assets/blue.png'));
    await p.person([['a2', r / 10]]);
    text = await p.settled(`round ${r}: the revert`);
    if (unitOf(text, 'b1', 'src') !== 'assets/blue.png') lost.push(`round ${r}: the revert to blue`);
    assert.deepEqual([unitOf(text, 'a2', 'at'), unitOf(text, 'a3', 'at')], [r / 10, 5 + r / 10]);
    const check = await p.call('film_check', {});
    assert.doesNotMatch(check.text, /clip b1/, `round ${r}`);
  }
  assert.deepEqual(lost, []);
  await p.close();
});
