// The person's edits and agents' writes of film.html on a real studio, with the project's event
// socket open as the editor has it (or, where said, with no page open): the person edits through the edit route, agents work through
// `frindlewick mcp --project` under the SDK client (one process each), and other programs write the
// file on disk. What an agent changed stands unless the person changed the same unit, and then the
// agent is told; what a write only copied from an older read gives way to newer changes; a write the
// studio cannot tell from such a copy (from a writer that did not say what it read) is told of every
// unit of it that did not stand. The MCP servers hand their film writes to the studio, which settles
// them one at a time as they land.
//
// FW_MERGE_STRESS_ROUNDS sets the rounds of the mixed stress (default 200), FW_MERGE_STRESS_SEED its
// seed (default 58); FW_MERGE_STRESS_SEEDS, a list of seeds, runs it once for each.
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

// One agent: its own `frindlewick mcp --project` under the SDK client. It reads and writes film.html
// through file_read and file_write, and keeps the text it last read or wrote (`known`), from which
// its next whole-file write is made, as an agent that does not read again does.
async function agentOf(folder) {
  const { client } = await connect({ args: ['mcp', '--project', folder], env });
  const notes = [];
  const a = { client, notes, known: '' };
  // A tool call; the note to the agent that its answer carries is kept in `notes`.
  a.call = async (name, args) => {
    const result = await client.callTool({ name, arguments: args }, undefined, { timeout: 120000 });
    const t = textOf(result);
    const at = t.indexOf('The person changed these in Studio');
    if (at >= 0) notes.push(t.slice(at));
    return { result, text: t };
  };
  // Every line of the film ends with a line feed, the last one too.
  const linesOf = (text) => text.split('\n').filter((l) => /^ *\d+\t/.test(l)).map((l) => `${l.replace(/^ *\d+\t/, '')}\n`);
  a.read = async () => {
    const { text } = await a.call('file_read', { path: 'film.html' });
    a.known = linesOf(text).join('');
    return a.known;
  };
  // The whole film read in two parts, as an agent pages through a long file.
  a.readParts = async (first) => {
    const head = linesOf((await a.call('file_read', { path: 'film.html', limit: first })).text);
    const tail = linesOf((await a.call('file_read', { path: 'film.html', offset: first + 1 })).text);
    a.known = [...head, ...tail].join('');
    return a.known;
  };
  // A look at a few lines only: what the agent writes next is still made from its last whole read.
  a.peek = async () => { await a.call('file_read', { path: 'film.html', offset: 5, limit: 3 }); };
  a.write = async (content) => {
    const { result, text } = await a.call('file_write', { path: 'film.html', content });
    assert.notEqual(result.isError, true, text);
    a.known = content;
  };
  return a;
}

// A project of the fixture film with its event socket open and an agent linked to it; more agents
// come from `agent()`. With `editor` false no page has the project open: no socket, and the studio
// never read the project.
async function open(name, { editor = true } = {}) {
  const folder = path.join(tmpDir(), name);
  fs.mkdirSync(folder);
  const film = path.join(folder, 'film.html');
  fs.writeFileSync(film, FILM);
  const { project: { id } } = await (await api('/api/projects', { path: folder })).json();
  const events = [];
  let ws = null;
  if (editor) {
    ws = new WebSocket(`${origin.replace('http:', 'ws:')}/api/projects/${id}/events`, { headers: { 'x-studio-key': key } });
    await new Promise((resolve) => ws.addEventListener('message', (m) => {
      events.push(JSON.parse(m.data));
      resolve();
    }));
    // The editor reads the project as it opens it: the film as it stands is then the studio's first
    // version, which agents' writes are merged against.
    assert.equal((await api(`/api/projects/${id}`)).status, 200);
  }
  const agents = [];
  const agent = async () => {
    const a = await agentOf(folder);
    agents.push(a);
    return a;
  };
  const first = await agent();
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
      ws?.close();
      for (const a of agents) await a.client.close();
    })();
    return closed;
  };
  opened.push(close);
  return { folder, film, id, events, call: first.call, notes: first.notes, first, agent, person, settled, close };
}

// The ids of the clips of each section (track), in order.
const tracksOf = (text) => [...text.matchAll(/<section>([\s\S]*?)<\/section>/g)]
  .map((m) => [...m[1].matchAll(/\bid="([^"]+)"/g)].map((x) => x[1]));

// The story of two agents and its mirrors: agent A makes a change from its read; agent B, which read
// the same film before A wrote, then writes its older copy with one change of its own. A's change
// stands and so does B's, whatever A's change is.
test('a whole-file write from an older read keeps another agent\'s newer move, deletion or track order', async () => {
  const changes = [
    ['moves clip b2', (t) => withUnit(t, 'b2', 'at', '2.25'), (t) => unitOf(t, 'b2', 'at') === 2.25],
    ['deletes clip b2', (t) => t.replace(/\n *<img id="b2"[^>]*>/, ''), (t) => !/id="b2"/.test(t)],
    ['puts the second track first', (t) => t.replace(/(<section>[\s\S]*?<\/section>)(\s*)(<section>[\s\S]*?<\/section>)/, '$3$2$1'),
      (t) => tracksOf(t)[0][0] === 'b1'],
  ];
  for (const [what, change, holds] of changes) {
    for (let round = 1; round <= 2; round++) {
      const p = await open(`two-${changes.findIndex((c) => c[0] === what)}-${round}`);
      const a = p.first;
      const b = await p.agent();
      await a.read();
      await b.read();
      await a.write(change(a.known));
      let text = await p.settled(`A ${what}`);
      assert.ok(holds(text), `A ${what}: ${text}`);
      const pic = `assets/b-${round}.png`;
      await b.write(withUnit(b.known, 'b1', 'src', pic));
      await until(p.film, (x) => unitOf(x, 'b1', 'src') === pic, 'B\'s write');
      text = await p.settled(`B's write after A ${what}`);
      assert.ok(holds(text), `round ${round}: A ${what}, and B's older copy undid it:\n${text}`);
      assert.equal(unitOf(text, 'b1', 'src'), pic, `round ${round}: B's own change after A ${what}`);
      await p.close();
    }
  }
});

test('an agent that sets back its own change, in rounds beside the person\'s edits of another clip: every write of it stands', async () => {
  const p = await open('rounds');
  const a = p.first;
  const lost = [];
  for (let r = 1; r <= 6; r++) {
    await p.person([['a3', 4 + r / 10]]);
    await a.read();
    await p.person([['a3', 5 + r / 10]]);
    const pic = `assets/new-${r}.png`;
    await a.write(withUnit(a.known, 'b1', 'src', pic));
    await until(p.film, (x) => unitOf(x, 'a3', 'at') === 5 + r / 10 && unitOf(x, 'b1', 'src') === pic, 'the write merged');
    let text = await p.settled(`round ${r}: the agent write`);
    if (unitOf(text, 'b1', 'src') !== pic) lost.push(`round ${r}: ${pic}`);
    assert.equal(unitOf(text, 'a3', 'at'), 5 + r / 10, `round ${r}: the person's move stands`);
    // Back to blue from what it wrote, without reading again, while the person moves another clip.
    await Promise.all([a.write(withUnit(a.known, 'b1', 'src', 'assets/blue.png')), p.person([['a2', r / 10]])]);
    await until(p.film, (x) => unitOf(x, 'a2', 'at') === r / 10, 'the person\'s move');
    text = await p.settled(`round ${r}: the revert`);
    if (unitOf(text, 'b1', 'src') !== 'assets/blue.png') lost.push(`round ${r}: the revert to blue`);
    assert.deepEqual([unitOf(text, 'a2', 'at'), unitOf(text, 'a3', 'at')], [r / 10, 5 + r / 10]);
    const check = await a.call('film_check', {});
    assert.doesNotMatch(check.text, /clip b1/, `round ${r}`);
  }
  assert.deepEqual(lost, []);
  await p.close();
});

test('a revert written to disk, which the merge cannot tell from a stale copy, is kept out and told in film_check', async () => {
  const p = await open('revert');
  await p.person([['a3', 7.48]]);
  const t = fs.readFileSync(p.film, 'utf8');
  await p.person([['a3', 9.12]]);
  await p.first.write(withUnit(t, 'b1', 'src', 'assets/cyan.png'));
  await until(p.film, (x) => unitOf(x, 'a3', 'at') === 9.12 && unitOf(x, 'b1', 'src') === 'assets/cyan.png',
    'the agent write merged with the person\'s move');
  await p.settled('the agent write');
  await p.call('film_check', {});
  p.notes.length = 0;
  // Back to blue on disk (the whole film now as the person's version before the agent wrote), and at
  // once the person moves another clip.
  fs.writeFileSync(p.film, withUnit(fs.readFileSync(p.film, 'utf8'), 'b1', 'src', 'assets/blue.png'));
  await p.person([['a2', 2.64]]);
  const text = await p.settled('the revert and the person\'s move');
  assert.deepEqual([unitOf(text, 'a2', 'at'), unitOf(text, 'a3', 'at'), unitOf(text, 'b1', 'src')],
    [2.64, 9.12, 'assets/cyan.png']);
  const check = await p.call('film_check', {});
  assert.match(check.text, /stand over what you wrote: [^\n]*clip b1 src/);
  await p.close();
});

// Two agents read the same film; A changes clip b2 (a move by file_write, a move by film_edit, a
// deletion) and B, 0, 150 or 400 ms after A's answer, writes its copy of that older read with only
// b1's picture changed. With an editor's socket open and with no page open at all, both changes stand
// once B is answered, or the one that did not is named to its agent.
test('two agents writing close together, with and without an editor open: both changes stand or the loser is told', { timeout: 600000 }, async () => {
  const changes = [
    ['moves b2 by file_write', (a) => a.write(withUnit(a.known, 'b2', 'at', '2.25')), (t) => unitOf(t, 'b2', 'at') === 2.25],
    ['moves b2 by film_edit', async (a) => {
      const { result, text } = await a.call('film_edit', { ops: [{ op: 'move', clip: 'b2', at: 2.75 }] });
      assert.notEqual(result.isError, true, text);
    }, (t) => unitOf(t, 'b2', 'at') === 2.75],
    ['deletes b2', (a) => a.write(a.known.replace(/\n *<img id="b2"[^>]*>/, '')), (t) => !/id="b2"/.test(t)],
  ];
  // The studio answers what it refuses as the tools always did, and writes nothing then.
  const q = await open('close-refusals', { editor: false });
  const refused = await q.call('film_edit', { ops: [{ op: 'move', clip: 'zz', at: 1 }] });
  assert.equal(refused.result.isError, true);
  assert.match(refused.text, /^conflict: /);
  const missing = await q.call('file_edit', { path: 'film.html', old: 'no such text', new: 'x' });
  assert.match(missing.text, /film\.html 里找不到 old 这段原文/);
  assert.equal(fs.readFileSync(q.film, 'utf8'), FILM);
  const edited = await q.call('file_edit', { path: 'film.html', old: 'assets/green.png', new: 'assets/lime.png' });
  assert.match(edited.text, /^已在 film\.html 替换 1 处/);
  assert.equal(unitOf(fs.readFileSync(q.film, 'utf8'), 'b2', 'src'), 'assets/lime.png');
  // The route takes an absolute folder that exists, and a text; anything else writes nothing.
  for (const body of [{ folder: 'film', content: FILM }, { folder: path.join(q.folder, 'nope'), content: FILM },
    { folder: q.folder }, { folder: q.folder, content: FILM, expect: 'x' }]) {
    assert.equal((await api('/api/agent-film/write', body)).status, 400, JSON.stringify(body));
  }
  // Nor a folder no project may be: a hidden one gets no film.html.
  const hidden = path.join(path.dirname(q.folder), '.hidden');
  fs.mkdirSync(hidden);
  const inHidden = await api('/api/agent-film/write', { folder: hidden, content: FILM });
  assert.equal(inHidden.status, 400);
  assert.match(JSON.stringify(await inHidden.json()), /隐藏目录/);
  assert.equal(fs.existsSync(path.join(hidden, 'film.html')), false);
  assert.equal((await fetch(`${origin}/api/agent-film/write`, { method: 'POST', body: JSON.stringify({ folder: q.folder, content: FILM }) })).status, 401);
  assert.equal(unitOf(fs.readFileSync(q.film, 'utf8'), 'b2', 'src'), 'assets/lime.png');
  await q.close();

  const lost = [];
  let n = 0;
  for (const editor of [true, false]) {
    for (const gap of [0, 150, 400]) {
      for (const [what, change, holds] of changes) {
        const p = await open(`close-${n++}`, { editor });
        const a = p.first;
        const b = await p.agent();
        await a.read();
        await b.read();
        await change(a);
        if (gap) await new Promise((resolve) => setTimeout(resolve, gap));
        const pic = `assets/close-${n}.png`;
        await b.write(withUnit(b.known, 'b1', 'src', pic));
        // What both agents hear next: the note of a write that did not stand comes with it.
        await a.call('film_check', {});
        await b.call('film_check', {});
        let text = fs.readFileSync(p.film, 'utf8');
        // With a page open the editor hears the film as it stands; what it heard must be what is on disk.
        if (editor) text = await p.settled(`A ${what}, B ${gap} ms later`);
        const case_ = `${editor ? 'editor open' : 'no editor'}, A ${what}, B ${gap} ms later`;
        if (!holds(text) && !a.notes.join('\n').includes('clip b2')) lost.push(`${case_}: A's change is gone untold`);
        if (unitOf(text, 'b1', 'src') !== pic && !b.notes.join('\n').includes('clip b1')) lost.push(`${case_}: B's change is gone untold`);
        await p.close();
      }
    }
  }
  assert.deepEqual(lost, []);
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

const ROUNDS = Number(process.env.FW_MERGE_STRESS_ROUNDS ?? 200);
const SEEDS = (process.env.FW_MERGE_STRESS_SEEDS ?? process.env.FW_MERGE_STRESS_SEED ?? '58').split(/[ ,]+/).filter(Boolean).map(Number);
const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Rounds of the person and two agents at once. The person moves a2 and a3; two agents (and a program
// writing the file on disk) change b1 and b2, each unit in a range of its own on the track: through
// film_edit, whole-file writes from what the agent last read or wrote (often several rounds old),
// fresh whole-file writes after a whole read or one in parts, and writes on disk, often setting a unit
// back to an older value. In some rounds both agents write, 0-400 ms apart, and the person edits
// meanwhile. After each round every unit must hold the last change made to it, or the agents' notes
// of that round must name it; a stale write must tell its agent of the person's units it lacked.
for (const SEED of SEEDS) test(`${ROUNDS} rounds of the person and two agents at once lose no change of anyone without a note (seed ${SEED})`, { timeout: 1800000 }, async () => {
  const started = Date.now();
  const p = await open(`stress-${SEED}`);
  const agents = [p.first, await p.agent()];
  for (const a of agents) await a.read();
  const rand = generator(SEED);
  const personUnits = [['a2', 0], ['a3', 3]];
  const agentAt = [['b1', 0], ['b2', 2]];
  const units = ['a2 at', 'a3 at', 'b1 at', 'b2 at', 'b1 src', 'b2 src'];
  const agentUnits = units.slice(2);
  const valueOf = (text, u) => {
    const [id, name] = u.split(' ');
    return unitOf(text, id, name);
  };
  // The last change made to each unit, and every value each held.
  const expected = Object.fromEntries(units.map((u) => [u, valueOf(FILM, u)]));
  const history = Object.fromEntries(units.map((u) => [u, [expected[u]]]));
  let fresh = 0;
  const newValue = (u) => {
    fresh++;
    const [id, name] = u.split(' ');
    const v = name === 'src' ? `assets/s${fresh}.png` : cents(agentAt.find(([c]) => c === id)[1] * 100 + (fresh % 89) + 1);
    history[u].push(v);
    return v;
  };
  // A value the unit held before, other than the one it holds now and the one the writer's text holds:
  // setting it back is then a change of the writer's own.
  const revertValue = (u, from) => {
    const older = history[u].filter((v) => v !== expected[u] && v !== valueOf(from, u));
    return older.length ? older[rand(older.length)] : newValue(u);
  };
  const movePerson = (made) => {
    const [id, base] = personUnits[rand(personUnits.length)];
    fresh++;
    const v = cents(base * 100 + (fresh % 89) + 1);
    history[`${id} at`].push(v);
    made.push(['person', `${id} at`, v]);
    return p.person([[id, v]]).then(() => { expected[`${id} at`] = v; });
  };
  // One change of an agent unit of `from`: a revert two times in three when `mayRevert`.
  const changeOf = (from, mayRevert) => {
    const u = agentUnits[rand(agentUnits.length)];
    const revert = mayRevert && rand(3) > 0;
    const v = revert ? revertValue(u, from) : newValue(u);
    return { u, v, revert };
  };
  const tally = { person: 0, filmEdit: 0, stale: 0, fresh: 0, disk: 0, diskOld: 0, reverts: 0, staleTold: 0, keptOutTold: 0, together: 0, parts: 0 };
  // Every change made, by whom, and whether it stood, was told to its writer, or was lost untold.
  const table = Object.fromEntries(['person', 'agents', 'disk'].map((w) => [w, { changes: 0, stood: 0, told: 0, lost: 0 }]));
  // One agent's change of its own: through film_edit, a stale whole write, or a fresh one after
  // reading whole or in parts; `others` are the units another writer changes in the same round, and
  // `chose` hears the unit before the write is sent.
  const agentChange = async (a, others, rounds, chose = () => {}) => {
    const how = rand(3);
    if (how === 0) {
      const ids = agentAt.map(([c]) => c).filter((c) => !others.includes(`${c} at`));
      const id = ids[rand(ids.length)];
      const u = `${id} at`;
      const revert = rand(2) === 0;
      const v = revert ? revertValue(u, fs.readFileSync(p.film, 'utf8')) : newValue(u);
      chose(u);
      const { result, text } = await a.call('film_edit', { ops: [{ op: 'props', edits: [{ clip: id, prop: 'at', value: v }] }] });
      assert.notEqual(result.isError, true, text);
      return { u, v, revert, by: 'filmEdit', mustTell: [] };
    }
    if (how === 1 && rand(2)) await a.peek();
    let from = a.known;
    if (how === 2) {
      if (rand(2)) {
        tally.parts++;
        from = await a.readParts(3 + rand(8));
      } else {
        from = await a.read();
      }
    }
    let c;
    do c = changeOf(from, true); while (others.includes(c.u));
    const [id, name] = c.u.split(' ');
    const text = withUnit(from, id, name, c.v);
    const mustTell = how === 1 ? personUnits.map(([x]) => x).filter((x) => !rounds.person.includes(x) && unitOf(text, x, 'at') !== expected[`${x} at`]) : [];
    chose(c.u);
    await a.write(text);
    return { ...c, by: how === 1 ? 'stale' : 'fresh', mustTell };
  };
  const settledTexts = [FILM];
  const keptOut = { filmEdit: 0, stale: 0, fresh: 0, disk: 0, together: 0 };
  const lost = [];
  for (let r = 1; r <= ROUNDS; r++) {
    const kind = rand(7);
    const a = agents[rand(2)];
    const noted = agents.map((x) => x.notes.length);
    let mustTell = [];
    let change = null;
    let by = '';
    // Each change of this round: [writer, unit, value, the agent that made it].
    const made = [];
    const personMoves = { person: [] };
    if (kind >= 5) {
      // Both agents, the second 0-400 ms after the first began, and half the time the person too.
      tally.together++;
      const first = agents[rand(2)];
      const second = agents[1 - agents.indexOf(first)];
      const gap = rand(401);
      const withPerson = rand(2) === 0;
      const moves = [];
      const taken = [];
      // A person's unit moved meanwhile may land before or after a stale write: not counted as owed.
      if (withPerson) personMoves.person = personUnits.map(([x]) => x);
      const one = agentChange(first, taken, personMoves, (u) => taken.push(u));
      // The second agent's unit must differ from the first's: it is chosen once the first chose.
      const two = pause(gap).then(async () => {
        while (!taken.length) await pause(2);
        return agentChange(second, taken, personMoves);
      });
      if (withPerson) {
        tally.person++;
        moves.push(pause(rand(401)).then(() => movePerson(made)));
      }
      const [c1, c2] = await Promise.all([one, two, ...moves]);
      for (const [c, x] of [[c1, first], [c2, second]]) {
        tally[c.by]++;
        if (c.revert) tally.reverts++;
        expected[c.u] = c.v;
        made.push(['agents', c.u, c.v, x]);
        const untold = c.mustTell.filter((u) => !x.notes.slice(noted[agents.indexOf(x)]).join('\n').includes(`clip ${u} at`));
        if (c.mustTell.length && !untold.length) tally.staleTold++;
        for (const u of untold) lost.push(`round ${r}: the agent was not told that the person's ${u} at stands`);
      }
    } else if (kind === 0) {
      tally.person++;
      await movePerson(made);
    } else if (kind === 1) {
      by = 'filmEdit';
      const [id] = agentAt[rand(agentAt.length)];
      const u = `${id} at`;
      const revert = rand(2) === 0;
      const v = revert ? revertValue(u, fs.readFileSync(p.film, 'utf8')) : newValue(u);
      change = { u, v, revert };
      const { result, text } = await a.call('film_edit', { ops: [{ op: 'props', edits: [{ clip: id, prop: 'at', value: v }] }] });
      assert.notEqual(result.isError, true, text);
    } else if (kind === 2) {
      // From what the agent last read or wrote, however old, without reading again.
      by = 'stale';
      change = changeOf(a.known, true);
      const [id, name] = change.u.split(' ');
      const text = withUnit(a.known, id, name, change.v);
      mustTell = personUnits.map(([c]) => c).filter((c) => unitOf(text, c, 'at') !== expected[`${c} at`]);
      await a.write(text);
    } else {
      // A fresh whole-file write, the agent's after reading again or another program's on disk, while
      // the person moves a clip at the same moment.
      const onDisk = kind === 4;
      by = onDisk ? 'disk' : 'fresh';
      // A program on disk writes half the time from a copy it read one to four rounds before.
      const old = onDisk && rand(2) === 0;
      if (old) tally.diskOld++;
      const now = onDisk ? (old ? settledTexts.at(-1 - rand(Math.min(4, settledTexts.length))) : fs.readFileSync(p.film, 'utf8')) : await a.read();
      change = changeOf(now, true);
      const [id, name] = change.u.split(' ');
      const text = withUnit(now, id, name, change.v);
      const write = onDisk ? Promise.resolve(fs.writeFileSync(p.film, text)) : a.write(text);
      // The person edits 0-400 ms after the write began.
      await Promise.all([write, pause(rand(401)).then(() => movePerson(made))]);
    }
    if (by) tally[by]++;
    if (change?.revert) tally.reverts++;
    if (change) {
      expected[change.u] = change.v;
      made.push(by === 'disk' ? ['disk', change.u, change.v] : ['agents', change.u, change.v, a]);
    }
    const text = await p.settled(`round ${r}`);
    settledTexts.push(text);
    for (const x of agents) await x.call('film_check', {});
    const told = agents.map((x, i) => x.notes.slice(noted[i]).join('\n')).join('\n');
    for (const [who, u, v, x] of made) {
      const row = table[who];
      row.changes++;
      const toldIt = (x ? x.notes.slice(noted[agents.indexOf(x)]).join('\n') : told).includes(`clip ${u}`);
      if (valueOf(text, u) === v) row.stood++;
      else if (toldIt) row.told++;
      else row.lost++;
    }
    for (const u of units) {
      const have = valueOf(text, u);
      if (have === expected[u]) continue;
      if (told.includes(`clip ${u}`)) {
        // Told: what stands is what the agents now work from.
        const mine = made.find(([, mu]) => mu === u);
        if (mine && mine[0] !== 'person') keptOut[mine[0] === 'disk' ? 'disk' : (change?.u === u ? by : 'together')]++;
        expected[u] = have;
        continue;
      }
      const mine = made.find(([, mu]) => mu === u);
      lost.push(`round ${r} (${by || (kind >= 5 ? 'together' : 'person')}): ${u} ${expected[u]} became ${have} untold${mine ? '' : ', and nobody changed it this round'}`);
      expected[u] = have;
    }
    const untold = mustTell.filter((c) => !a.notes.slice(noted[agents.indexOf(a)]).join('\n').includes(`clip ${c} at`));
    if (mustTell.length && !untold.length) tally.staleTold++;
    for (const c of untold) lost.push(`round ${r}: the agent was not told that the person's ${c} at stands`);
    // A failure names its first rounds; the later ones follow from them.
    if (lost.length > 5) break;
  }
  tally.keptOutTold = Object.values(keptOut).reduce((x, y) => x + y, 0);
  console.log(`rounds ${ROUNDS}, seed ${SEED}, in ${((Date.now() - started) / 1000).toFixed(1)} s:`, JSON.stringify(tally), 'kept out and told, by writer:', JSON.stringify(keptOut));
  console.log(`seed ${SEED} changes/stood/told/lost:`, JSON.stringify(table));
  assert.deepEqual(lost, []);
  // A note is no licence to drop a change: a write made from the film as it stood (an edit by ops,
  // or a whole write after a fresh read) changed only agents' units, so each of them stands.
  assert.deepEqual([keptOut.filmEdit, keptOut.fresh], [0, 0], 'changes made from the current film were kept out');
  await p.close();
});
