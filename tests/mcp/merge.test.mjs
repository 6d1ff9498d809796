// The person's edits and an agent's writes of film.html on a real studio, with the project's event
// socket open as the editor has it: the person edits through the edit route, the agent works through
// `frindlewick mcp --project` under the SDK client, and other programs write the file on disk. What
// the agent wrote stands unless the person changed the same unit, and then the agent is told.
//
// FW_MERGE_STRESS_ROUNDS sets the rounds of the mixed stress (default 100; 200 for the full run).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { connect, tmpDir, textOf, serverEnv, startStudio } from './harness.mjs';

let stop;
let origin;
let key;
const env = serverEnv();
const opened = [];  // every project's socket and agent, closed at the end even when a test failed

before(async () => {
  ({ origin, key, stop } = await startStudio(env));
});

after(async () => {
  for (const close of opened) await close().catch(() => {});
  await stop();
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
  if (!m) return name === 'at' ? 0 : undefined;  // a clip without at starts at 0
  return name === 'at' ? Number(m[1]) : m[1].split('#')[0];
}

// The text with one unit of a clip changed, everything else as it was.
function withUnit(text, id, name, value) {
  const tag = tagOf(text, id);
  if (!new RegExp(`\\b${name}="`).test(tag)) return text.replace(tag, tag.replace(/>$/, ` ${name}="${value}">`));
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
  let closed;
  const close = () => {
    closed ??= (async () => {
      ws.close();
      await client.close();
    })();
    return closed;
  };
  opened.push(close);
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

// A small seeded generator, so a failing run can be run again as it was.
function generator(seed) {
  let s = seed >>> 0;
  return (n) => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (((t ^ (t >>> 14)) >>> 0) % n);
  };
}

// A number of hundredths as the film text writes it.
const cents = (n) => Math.round(n) / 100;

const ROUNDS = Number(process.env.FW_MERGE_STRESS_ROUNDS ?? 100);

test(`${ROUNDS} rounds of the person and an agent at once lose no change of either side without a note`, { timeout: 900000 }, async () => {
  const p = await open('stress');
  const rand = generator(58);
  // The person moves a2 and a3; agents change b1 and b2, each in a range of its own on the track.
  const personUnits = [['a2', 0], ['a3', 3]];
  const agentAt = [['b1', 0], ['b2', 2]];
  const person = Object.fromEntries(personUnits.map(([id, at]) => [id, at]));
  const agent = { 'b1 at': 0, 'b2 at': 2, 'b1 src': 'assets/blue.png', 'b2 src': 'assets/green.png' };
  const history = Object.fromEntries(Object.entries(agent).map(([k, v]) => [k, [v]]));
  let fresh = 0;
  const newValue = (unit) => {
    fresh++;
    const [id, name] = unit.split(' ');
    const v = name === 'src' ? `assets/s${fresh}.png` : cents(agentAt.find(([c]) => c === id)[1] * 100 + (fresh % 89) + 1);
    history[unit].push(v);
    return v;
  };
  // A value the unit held before, other than the one it holds now.
  const revertValue = (unit) => {
    const older = history[unit].filter((v) => v !== agent[unit]);
    return older.length ? older[rand(older.length)] : newValue(unit);
  };
  const agentUnitsOf = (text) => Object.fromEntries(Object.keys(agent).map((u) => {
    const [id, name] = u.split(' ');
    return [u, unitOf(text, id, name)];
  }));
  const movePerson = () => {
    const [id, base] = personUnits[rand(personUnits.length)];
    fresh++;
    const v = cents(base * 100 + (fresh % 89) + 1);
    return p.person([[id, v]]).then(() => { person[id] = v; });
  };
  const reads = [fs.readFileSync(p.film, 'utf8')];
  const tally = { person: 0, filmEdit: 0, stale: 0, staleNoted: 0, fresh: 0, disk: 0, reverts: 0 };
  const lost = [];
  for (let r = 1; r <= ROUNDS; r++) {
    const kind = rand(5);
    const noted = p.notes.length;
    let mustTell = [];
    if (kind === 0) {
      tally.person++;
      await movePerson();
    } else if (kind === 1) {
      tally.filmEdit++;
      const [id] = agentAt[rand(agentAt.length)];
      const unit = `${id} at`;
      const revert = rand(2) === 0;
      if (revert) tally.reverts++;
      const v = revert ? revertValue(unit) : newValue(unit);
      const { result, text } = await p.call('film_edit', { ops: [{ op: 'props', edits: [{ clip: id, prop: 'at', value: v }] }] });
      assert.notEqual(result.isError, true, text);
      agent[unit] = v;
    } else if (kind === 2) {
      // A whole-file write from a read one to four steps old, with a new value of its own.
      tally.stale++;
      const old = reads[Math.max(0, reads.length - 1 - rand(4))];
      const unit = Object.keys(agent)[rand(4)];
      const [id, name] = unit.split(' ');
      const text = withUnit(old, id, name, newValue(unit));
      mustTell = personUnits.map(([c]) => c).filter((c) => unitOf(text, c, 'at') !== person[c]);
      await p.call('file_write', { path: 'film.html', content: text });
      Object.assign(agent, agentUnitsOf(text));
    } else {
      // A fresh whole-file write (the agent's, or another program's on disk), often setting a unit
      // back, while the person moves a clip at the same moment.
      const onDisk = kind === 4;
      tally[onDisk ? 'disk' : 'fresh']++;
      const now = fs.readFileSync(p.film, 'utf8');
      const unit = Object.keys(agent)[rand(4)];
      const [id, name] = unit.split(' ');
      const revert = rand(3) > 0;
      if (revert) tally.reverts++;
      const text = withUnit(now, id, name, revert ? revertValue(unit) : newValue(unit));
      const write = onDisk ? Promise.resolve(fs.writeFileSync(p.film, text)) : p.call('file_write', { path: 'film.html', content: text });
      await Promise.all([write, movePerson()]);
      Object.assign(agent, agentUnitsOf(text));
    }
    const text = await p.settled(`round ${r}`);
    await p.call('film_check', {});
    reads.push(fs.readFileSync(p.film, 'utf8'));
    for (const [id] of personUnits) {
      if (unitOf(text, id, 'at') !== person[id]) lost.push(`round ${r}: the person's ${id} at ${person[id]}, found ${unitOf(text, id, 'at')}`);
    }
    const onDisk = agentUnitsOf(text);
    for (const u of Object.keys(agent)) {
      if (onDisk[u] !== agent[u]) lost.push(`round ${r}: the agent's ${u} ${agent[u]}, found ${onDisk[u]}`);
    }
    const told = p.notes.slice(noted).join('\n');
    const untold = mustTell.filter((c) => !told.includes(`clip ${c} at`));
    if (mustTell.length) tally.staleNoted += untold.length ? 0 : 1;
    for (const c of untold) lost.push(`round ${r}: the agent was not told that the person's ${c} at stands`);
    // A failure names its first rounds; the later ones follow from them.
    if (lost.length > 5) break;
  }
  console.log(`rounds ${ROUNDS}:`, JSON.stringify(tally));
  assert.deepEqual(lost, []);
  await p.close();
});
