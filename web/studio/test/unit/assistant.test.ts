import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../../src/lib/api';
import { ChatSaver, cleanChanges } from '../../src/editor/assistant/client';
import { TurnDriver } from '../../src/editor/assistant/driver';
import { LiveTurn, actionOf, mergeItems } from '../../src/editor/assistant/liveTurn';
import { Conversation, givenBack, titleOf } from '../../src/editor/assistant/conversation';
import { MARK, chipOf, markHidden, messageText, pickPictures, replyMarks, type AttachedPicture } from '../../src/editor/assistant/compose';
import { panelWidthFor } from '../../src/lib/host/panelWidth';
import { foldLine, rowsOf, workTime } from '../../src/editor/assistant/display';

type Obj = Record<string, any>;
const S = 'c_1';
const chunk = (text: string) => ({ key: S, kind: 'update', update: { sessionUpdate: 'agent_message_chunk', content: { type: 'text', text } } });
const thought = (text: string) => ({ key: S, kind: 'update', update: { sessionUpdate: 'agent_thought_chunk', content: { type: 'text', text } } });
const call = (id: string, title: string, rawInput: Obj = {}) => ({ key: S, kind: 'update', update: { sessionUpdate: 'tool_call', toolCallId: id, title, rawInput } });
const callDone = (id: string, status = 'completed', rawOutput?: string) => ({ key: S, kind: 'update', update: { sessionUpdate: 'tool_call_update', toolCallId: id, status, rawOutput } });
const done = (turnId: string, more: Obj = {}) => ({ key: S, kind: 'done', turnId, ok: true, stopReason: 'end_turn', ...more });

function turnOf(events: Obj[], id: string | null = 't1') {
  let now = 1000;
  const t = new LiveTurn({ id, session: S, turnNo: 1, now: () => (now += 10) });
  for (const e of events) t.apply(e);
  return t;
}

describe('live turn', () => {
  it('splits text around a tool call into two parts with the act between', () => {
    const t = turnOf([chunk('Let me '), chunk('look.'), call('a1', 'file_read: clips/x.png', { path: 'clips/x.png' }), callDone('a1'), chunk('Done.')]);
    expect(t.items.map((i) => i.id)).toEqual(['text:1:0', 'act:a1', 'text:1:1']);
    expect(t.items[0].text).toBe('Let me look.');
    expect(t.items[0].pending).toBe(false);
    expect(t.items[1]).toMatchObject({ act: 'files.read', query: 'x.png', pending: false });
  });

  it('starts a new text part after a thought and closes the thought on the next change', () => {
    const t = turnOf([chunk('a'), thought('hmm'), thought(' more'), chunk('b')]);
    expect(t.items.map((i) => i.id)).toEqual(['text:1:0', 'thought:1:1', 'text:1:1']);
    expect(t.items[1]).toMatchObject({ text: 'hmm more', pending: false });
    expect(t.items[1].endedAt).toBeGreaterThan(t.items[1].startedAt);
    expect(t.state.thinking).toBe(false);
  });

  it('keeps the first non-blank line of a failure, cut to 200', () => {
    const long = 'x'.repeat(300);
    const t = turnOf([call('s1', 'shell', { command: 'ls' }), callDone('s1', 'failed', `\n  \n${long}\nsecond`)]);
    expect(t.items[0]).toMatchObject({ act: 'command.run', query: 'ls', failed: true, error: 'x'.repeat(200) });
  });

  it('ends on done: balance without error, another id ignored, a provisional turn takes the id', async () => {
    const t = turnOf([chunk('hi'), done('other'), { key: S, kind: 'done', turnId: 't1', ok: false, error: 'no credits', balance: { credits: 0 } }]);
    expect(t.ended).toBe(true);
    expect(t.state).toMatchObject({ balance: { credits: 0 }, error: null });
    expect(await t.finished).toEqual({ ok: false, error: 'no credits', balance: { credits: 0 } });
    const p = turnOf([chunk('x'), done('local:zz')], null);
    expect(p.id).toBe('local:zz');
    const other = turnOf([{ ...chunk('x'), key: 'c_2' }]);
    expect(other.items).toEqual([]);
  });

  it('holds a permission request and a question, and marks the question answered', () => {
    const t = turnOf([
      call('s1', 'shell: rm -rf x', { command: 'rm -rf x' }),
      { key: S, kind: 'permission', requestId: 'r1', params: { toolCall: { toolCallId: 's1', title: 'shell: rm -rf x', rawInput: { command: 'rm -rf x' } }, options: [{ optionId: 'o1', name: 'Allow', kind: 'allow_once' }] } },
    ]);
    expect(t.state.permission).toMatchObject({ requestId: 'r1', command: 'rm -rf x', callId: 's1' });
    t.apply({ key: S, kind: 'settled', requestId: 'r1' });
    expect(t.state.permission).toBeNull();
    t.apply({ key: S, kind: 'question', requestId: 'q1', toolCallId: null, questions: [{ id: 'a', question: 'Which?', options: [{ label: 'Red' }] }] });
    expect(t.items.at(-1)).toMatchObject({ id: 'act:ask:q1', act: 'chat.ask', ask: { question: 'Which?' } });
    t.questionSettled({ a: { label: 'Red' } });
    expect(t.items.at(-1)).toMatchObject({ pending: false, ask: { status: 'answered', answer: 'Red' } });
    expect(t.state.question).toBeNull();
  });

  it('names tool actions from the title, kind and input', () => {
    const cases: [string, Obj, Obj][] = [
      ['file_read', { path: 'a/b/x.png' }, { act: 'files.read', query: 'x.png' }],
      ['media_get', { verb: 'Text-To-Speech', args: { prompt: './voice.mp3', text: 'Hello   there' } }, { act: 'audio.narrate', query: 'Hello there' }],
      ['media_get', { verb: 'image', args: { prompt: 'a cat' } }, { act: 'asset.genImage', query: 'a cat' }],
      ['shell', { command: 'y'.repeat(100) }, { act: 'command.run', query: `${'y'.repeat(79)}…` }],
      ['film_edit', {}, { act: 'film.arrange' }],
      ['mystery', {}, { act: 'working' }],
    ];
    for (const [name, input, want] of cases) expect(actionOf(name, input)).toEqual(want);
  });

  it('merges rebuilt items keeping old items in place and the longer text', () => {
    const item = (id: string, text?: string, pending = false) => ({ id, kind: id.split(':')[0] as 'text', turnNo: 1, pending, startedAt: 0, text });
    const merged = mergeItems([item('text:1:0', 'Hello'), item('notice:1:x'), item('act:a')], [item('text:1:0', 'Hello world'), item('act:a')]);
    expect(merged.map((i) => [i.id, i.text])).toEqual([['text:1:0', 'Hello world'], ['notice:1:x', undefined], ['act:a', undefined]]);
  });
});

describe('save scheduler', () => {
  beforeEach(() => { vi.useFakeTimers(); });
  afterEach(() => { vi.useRealTimers(); });

  it('saves a turn once per 1.5 s with the later record, never a pending turn, and the session list once per 150 ms', async () => {
    const puts: Obj[] = [];
    const saver = new ChatSaver({
      load: async () => ({ sessions: [], last: null, turns: [] }),
      saveTurn: async (turn, items) => { puts.push({ turn: turn.v, items }); },
      saveSessions: async (list, last) => { puts.push({ sessions: list, last }); },
    });
    saver.putTurn({ id: 'local:a', v: 1 }, []);
    await vi.advanceTimersByTimeAsync(1000);
    saver.putTurn({ id: 'local:a', v: 2 }, []);
    saver.putTurn({ id: 'pending:c_1:1', v: 9 }, []);
    for (let i = 1; i <= 3; i++) { saver.putSessions([{ id: `s${i}` }], `s${i}`); await vi.advanceTimersByTimeAsync(50); }
    expect(puts).toEqual([]);
    await vi.advanceTimersByTimeAsync(150);
    expect(puts).toEqual([{ sessions: [{ id: 's3' }], last: 's3' }]);
    await vi.advanceTimersByTimeAsync(400);
    expect(puts.slice(1)).toEqual([{ turn: 2, items: [] }]);
  });
});

/** A client stand-in: records calls, answers as scripted, and delivers events to the driver. */
function fakeClient(over: Obj = {}) {
  const calls: [string, ...unknown[]][] = [];
  let listener: (e: Obj) => void = () => {};
  const c: Obj = {
    calls,
    emit: (e: Obj) => listener(e),
    onEvent: (l: (e: Obj) => void) => { listener = l; return () => {}; },
    onBack: () => () => {},
    options: async () => ({ configOptions: [{ id: 'model', currentValue: 'm1', options: [{ value: 'm1', name: 'M' }] }], signedIn: true, images: false }),
    load: async () => ({ sessions: [], last: null, turns: [] }),
    running: async () => null,
    log: async () => ({ events: [], prompt: null }),
    prompt: async (...a: unknown[]) => { calls.push(['prompt', ...a]); return { ok: true }; },
    steer: async (...a: unknown[]) => { calls.push(['steer', ...a]); return { ok: true, outcome: 'queued' }; },
    cancel: async (...a: unknown[]) => { calls.push(['cancel', ...a]); },
    permission: async (...a: unknown[]) => { calls.push(['permission', ...a]); return true; },
    answer: async () => true,
    saveTurn: async (turn: Obj) => { calls.push(['saveTurn', turn.id, turn.status]); },
    saveSessions: async () => { calls.push(['saveSessions']); },
    ...over,
  };
  return c;
}

describe('turn driver', () => {
  it('opens no turn for a lone successful done, and a provisional one for other events', () => {
    const client = fakeClient();
    const driver = new TurnDriver(client as never, () => 3);
    const opened: LiveTurn[] = [];
    driver.onTurn((t) => opened.push(t));
    client.emit(done('x'));
    expect(opened).toEqual([]);
    client.emit(chunk('hi'));
    expect(opened).toHaveLength(1);
    expect(opened[0]).toMatchObject({ provisional: true, turnNo: 3 });
    expect(opened[0].items[0].text).toBe('hi');
  });

  it('recovers without applying twice the events the socket already gave', async () => {
    let answer!: (v: unknown) => void;
    const events = [chunk('a'), chunk('b'), chunk('c')];
    const client = fakeClient({ running: () => new Promise((r) => { answer = r; }) });
    const driver = new TurnDriver(client as never, () => 1);
    const got = driver.recover();
    client.emit(chunk('b'));
    client.emit(chunk('c'));
    client.emit(chunk('d'));
    answer({ key: S, turnId: 't9', events });
    const t = await got;
    expect(t?.items[0].text).toBe('abcd');
  });
});

async function settle() { for (let i = 0; i < 20; i++) await Promise.resolve(); await new Promise((r) => setTimeout(r, 0)); }

describe('conversation', () => {
  it('tells no account service, signed out and a failed listing apart from what the options answer', async () => {
    const cases: [() => Promise<Obj>, string][] = [
      [async () => { throw new ApiError('none set', 503, { code: 'no-account-service' }); }, 'no-service'],
      [async () => ({ configOptions: [], signedIn: false }), 'signed-out'],
      [async () => { throw new ApiError('unreachable', 502, {}); }, 'no-model'],
    ];
    for (const [options, mode] of cases) {
      const chat = new Conversation('p1', () => '', { client: fakeClient({ options }) as never });
      await chat.loadOptions();
      expect(chat.mode()).toBe(mode);
    }
  });

  it('holds a steer refused with 409 as local and sends it as a new turn after the running one', async () => {
    const client = fakeClient({ steer: async (...a: unknown[]) => { client.calls.push(['steer', ...a]); return { ok: false, status: 409, error: 'none' }; } });
    const chat = new Conversation('p1', () => 'Film', { client: client as never });
    await chat.start();
    chat.send({ text: 'first', prompt: 'first', draft: 'first' });
    await settle();
    const first = chat.live!;
    chat.send({ text: 'second', prompt: 'second', draft: 'second' });
    await settle();
    expect(chat.queue).toMatchObject([{ text: 'second', local: true }]);
    client.emit({ ...done(first.id!), key: first.session });
    await settle();
    expect(chat.queue).toEqual([]);
    const prompts = client.calls.filter((c: unknown[]) => c[0] === 'prompt').map((c: unknown[]) => c[3]);
    expect(prompts).toEqual(['first', 'second']);
    await chat.close();
  });

  it('gives both queued drafts back on stop, each on its line, before what was typed', async () => {
    const client = fakeClient();
    const chat = new Conversation('p1', () => '', { client: client as never });
    await chat.start();
    chat.send({ text: 'go', prompt: 'go', draft: 'go' });
    await settle();
    chat.send({ text: 'one', prompt: 'one', draft: 'one' });
    chat.send({ text: 'two', prompt: 'two', draft: 'two' });
    chat.setDraft('typed');
    await chat.stop();
    expect(chat.draft).toBe('one\ntwo\ntyped');
    expect(chat.queue).toEqual([]);
    expect(client.calls.some((c: unknown[]) => c[0] === 'cancel')).toBe(true);
    await chat.close();
  });

  it('settles a stale generating turn without a done in its log as error', async () => {
    const rec = { id: 'local:old', sessionId: S, status: 'generating', prompt: 'hi', createdAt: '2026-01-01T00:00:00Z', updatedAt: '', stopReason: null, error: null, balance: null };
    const client = fakeClient({
      load: async () => ({ sessions: [{ id: S, title: 'hi', createdAt: 0, updatedAt: 0, turns: 1 }], last: S, turns: [{ turn: rec, items: [] }] }),
      log: async () => ({ events: [chunk('partial')], prompt: 'hi' }),
    });
    const chat = new Conversation('p1', () => '', { client: client as never });
    await chat.start();
    await settle();
    const t = chat.turns.find((x) => x.turn.id === 'local:old')!;
    expect(t.turn).toMatchObject({ status: 'error', error: '' });
    expect(t.items.map((i) => i.text)).toEqual(['partial']);
    expect(client.calls).toContainEqual(['saveTurn', 'local:old', 'error']);
    await chat.close();
  });

  it('sends skill texts once per session, prepares pictures under the turn id and gives attachments back on a refusal', async () => {
    let refuse = false;
    const client = fakeClient({
      prompt: async (...a: unknown[]) => { client.calls.push(['prompt', ...a]); return refuse ? { ok: false, status: 500, error: 'gateway down' } : { ok: true }; },
      skillText: async (name: string) => ({ text: `How to ${name}.`, folder: `/skills/${name}` }),
    });
    const chat = new Conversation('p1', () => '', { client: client as never });
    await chat.start();
    const prepared: string[] = [];
    const att = { a: { id: 'attachment:1', kind: 'image', name: 'a.png', size: 3, path: '.film/attachments/a.png', thumb: 'data:x' }, file: null };
    const msg = (text: string) => ({
      text, prompt: text, draft: text, skills: ['titles'], attachments: [att], display: { text, references: [] },
      prepare: async (turnId: string) => { prepared.push(turnId); return { text: `${text} +pictures`, images: [{ mimeType: 'image/jpeg', data: 'AA' }] }; },
    });
    chat.send(msg('one'));
    await settle();
    const first = chat.live!;
    const prompt = client.calls.find((c: unknown[]) => c[0] === 'prompt')!;
    expect(prompt[2]).toBe(first.id);
    expect(prepared).toEqual([first.id]);
    expect(prompt[3]).toBe('one +pictures\n<skill name="titles" folder="/skills/titles">\nHow to titles.\n</skill>');
    expect(prompt[5]).toEqual([{ mimeType: 'image/jpeg', data: 'AA' }]);
    expect(chat.turns[0].turn).toMatchObject({ attachments: [{ kind: 'image', name: 'a.png', path: '.film/attachments/a.png', thumb: 'data:x' }], promptDisplay: { text: 'one' } });
    expect(chat.sessions[0].skillsGiven).toEqual({ names: ['titles'] });
    client.emit({ ...done(first.id!), key: first.session });
    await settle();
    refuse = true;
    chat.send(msg('two'));
    await settle();
    const second = client.calls.filter((c: unknown[]) => c[0] === 'prompt')[1];
    expect(second[3]).toBe('two +pictures');
    expect(chat.draft).toBe('two');
    expect(chat.takeReturned()).toEqual([att]);
    expect(chat.error).toEqual({ text: 'gateway down' });
    await chat.close();
  });

  it('makes titles and gives messages back', () => {
    expect(titleOf('\n\n  Make   it ' + 'x'.repeat(60))).toBe(`Make it ${'x'.repeat(31)}…`);
    expect(titleOf('Make it')).toBe('Make it');
    expect(givenBack(['a', ' '], 'b')).toBe('a\nb');
  });
});

describe('message text', () => {
  it('numbers a clip used twice and a time, and appends the two-line references block', () => {
    const clip = chipOf({ kind: 'clip', id: 'c1', clipKind: 'video', start: 0, end: 2, src: 'a.mp4', loc: 'film.html#0.0' });
    const time = chipOf({ kind: 'time', time: 3 });
    const chips = new Map([[clip.id, clip], [time.id, time]]);
    const text = `Cut ${MARK}${clip.id}${MARK} at ${MARK}${time.id}${MARK}, then ${MARK}${clip.id}${MARK} again\u2063`;
    const m = messageText(text, chips, { w: 320, h: 180 });
    expect(m.prompt).toBe('Cut [1: c1] at [2: 0:03.0], then [1: c1] again');
    expect(m.text.split('\n').slice(1)).toEqual([
      '<studio_references film="film.html" stage="320x180">',
      '[1] clip `c1` (a.mp4) · 0.000–2.000 s of the film · film.html#0.0',
      '[2] moment 3.000 s',
      '</studio_references>',
    ]);
    expect(messageText('plain', chips).text).toBe('plain');
  });

  it('sends 20 of 25 attached pictures and names the other 5; with 3 reference pictures 17', async () => {
    const pics: AttachedPicture[] = Array.from({ length: 25 }, (_, i) => ({ name: `p${i + 1}.png`, mediaType: 'image/png', size: 100, width: 10, height: 10, data: async () => 'AAAA' }));
    const never = async () => null;
    const a = await pickPictures([], pics, never);
    expect(a.send).toHaveLength(20);
    expect(a.pathOnly).toEqual(['p21.png', 'p22.png', 'p23.png', 'p24.png', 'p25.png']);
    const refs = Array.from({ length: 3 }, () => ({ mimeType: 'image/jpeg', data: 'BBBB' }));
    const b = await pickPictures(refs, pics, never);
    expect(b.send.filter((p) => p.data === 'AAAA')).toHaveLength(17);
    const big = await pickPictures([], [{ ...pics[0], size: 6 * 1024 * 1024, width: 3000 }], async () => ({ mimeType: 'image/jpeg', data: 'CC' }));
    expect(big.send).toEqual([{ mimeType: 'image/jpeg', data: 'CC' }]);
    expect((await pickPictures([], pics, never, true)).send).toEqual([]);
  });
});

describe('reply marks', () => {
  it('reads well-formed marks as chips and leaves malformed ones as text', () => {
    const label = (text: string) => replyMarks(text).map((p) => (typeof p === 'string' ? p : `<${p.label}${p.n ?? ''}>`)).join('');
    const cases: [string, string][] = [
      ['at [[t:12.5]]', 'at <0:12.5>'],
      ['[[t:65]]', '<1:05>'],
      ['[[file:../x]] and [[file:/etc/passwd]] and [[file:https://x]]', '[[file:../x]] and [[file:/etc/passwd]] and [[file:https://x]]'],
      ['[[file:clips/a b.mp4]]', '<a b.mp4>'],
      ['[[track:2]]', '<chat.ref.track2>'],
      ['[[range:4-2]] [[range:1–2]]', '[[range:4-2]] <0:01–0:02>'],
      ['[[clip:c 1]] [[clip:c1]]', '[[clip:c 1]] <c1>'],
      ['[[t:-1]]', '[[t:-1]]'],
    ];
    for (const [text, want] of cases) expect(label(text), text).toBe(want);
    const chip = replyMarks('[[t:12.5]]')[0];
    expect(typeof chip !== 'string' && chip.command).toEqual({ type: 'seek', time: 12.5 });
  });

  it('marks hidden content of a command', () => {
    const words = { spaces: (n: number) => `${n} spaces`, blank: (n: number) => `${n} blank`, combining: (n: number) => `${n} more` };
    expect(markHidden(`a${' '.repeat(12)}b`, words)).toEqual({ text: 'a⟨12 spaces⟩b', marked: true });
    expect(markHidden('a\u202eb', words).text).toBe('a⟨U+202E⟩b');
    expect(markHidden('a\n\n\n\nb', words).text).toBe('a\n⟨3 blank⟩\nb');
    expect(markHidden('ls -la', words)).toEqual({ text: 'ls -la', marked: false });
  });
});

describe('panel display', () => {
  it('keeps the width between 340 and the window less 640', () => {
    const cases: [unknown, number, number][] = [[500, 1600, 500], [2000, 1600, 960], [200, 1600, 400], [null, 1600, 400], [500, 900, 340], [339, 1600, 400]];
    for (const [saved, win, want] of cases) expect(panelWidthFor(saved, win), `${saved} in ${win}`).toBe(want);
  });

  it('groups consecutive tool acts into one row and hides thoughts and working acts', () => {
    const it = (id: string, kind: string, act?: string) => ({ id, kind, act, turnNo: 1, pending: false, startedAt: 0 }) as never;
    const rows = rowsOf([it('thought:1:1', 'thought'), it('act:a', 'act', 'files.read'), it('act:b', 'act', 'files.read'), it('act:w', 'act', 'working'),
      it('act:c', 'act', 'files.edit'), it('act:q', 'act', 'chat.ask'), it('text:1:1', 'text')]);
    expect(rows.map((r) => r.map((x) => x.id))).toEqual([['act:a', 'act:b', 'act:c'], ['act:q'], ['text:1:1']]);
  });

  it('folds a finished turn of three reads and an edit into one line before its closing text', () => {
    const t = turnOf([call('r1', 'file_read', { path: 'a' }), callDone('r1'), call('r2', 'file_read', { path: 'b' }), callDone('r2'),
      call('r3', 'file_read', { path: 'c' }), callDone('r3'), call('e1', 'file_edit', { path: 'a' }), callDone('e1'), chunk('Done.')]);
    const words = (k: string) => ({ 'chat.turnFrame.worked': 'Worked {t}', 'chat.turnFrame.steps': '{n} steps' } as Record<string, string>)[k] ?? k;
    const slow = t.items.map((it) => (it.id === 'act:e1' ? { ...it, endedAt: it.startedAt + 2400 } : it));
    expect(foldLine(words, slow)).toEqual({ text: 'Worked 2s · 4 steps', before: 4 });
    expect(foldLine(words, t.items)?.text).toBe('4 steps');
    expect(rowsOf(slow.slice(0, 4)).map((r) => r.map((i) => i.act))).toEqual([['files.read', 'files.read', 'files.read', 'files.edit']]);
    expect([59_000, 61_000, 3_725_000].map(workTime)).toEqual(['59s', '1m 01s', '1h 02m']);
  });

  it('keeps a changes record only of sound entries', () => {
    const c = cleanChanges({ files: [{ path: 'a', change: 'changed', added: 2, removed: -1, hunks: [{ oldStart: 1, oldLines: 1, newStart: 1, newLines: 'x' }] }, { path: '', change: 'added' }, { path: 'b', change: 'moved' }], filmLost: 'yes' });
    expect(c).toEqual({ files: [{ path: 'a', change: 'changed', added: 2 }], cut: false, filmLost: false });
    expect(cleanChanges(null)).toEqual({ files: [], cut: false, filmLost: false });
  });
});
