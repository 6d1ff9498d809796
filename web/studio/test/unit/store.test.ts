import { describe, expect, it } from 'vitest';
import { ApiError } from '../../src/lib/api';
import { applyOpsLocally, type Film, type Op } from '../../src/editor/filmops';
import { inverseOps } from '../../src/editor/inverse';
import { FilmEditStore, type StoreDeps } from '../../src/editor/store';

// A studio in memory that applies edits by the same rules and counts its reads.
function fakeStudio(film: Film) {
  let value = structuredClone(film);
  let n = 0;
  const rev = () => `r${n}`;
  const s = {
    reads: 0,
    edits: [] as { base: string | null; ops: Op[]; undo: boolean }[],
    listeners: [] as ((ev: any) => void)[],
    fail: null as null | ((ops: Op[]) => Error | null),
    readable: true,
    reachable: true,
    get value() { return value; },
    agentWrites(next: Film) { value = structuredClone(next); n++; for (const l of s.listeners) l({ type: 'film', rev: rev() }); },
    emit(ev: any) { for (const l of s.listeners) l(ev); },
    deps: {
      film: async () => {
        s.reads++;
        if (!s.reachable) throw new TypeError('Failed to fetch');
        if (!s.readable) return { rev: rev(), problems: ['film.html:3: a clip needs a src'] };
        return { value: structuredClone(value), doc: {}, rev: rev(), text: '<!doctype html><body></body>' };
      },
      edit: async (_id: string, base: string | null, ops: Op[], undo: boolean) => {
        s.edits.push({ base, ops, undo });
        const err = s.fail?.(ops);
        if (err) throw err;
        value = applyOpsLocally(value, ops);
        n++;
        return { value: structuredClone(value), rev: rev(), doc: {}, text: '', rebased: false };
      },
      subscribe: (_id: string, l: (ev: any) => void) => { s.listeners.push(l); return () => {}; },
      now: () => 1,
    } satisfies StoreDeps,
  };
  return s;
}

const film = (): Film => ({
  stage: { w: 1280, h: 720 },
  tracks: [
    { clips: [{ id: 'title', src: 'shots/title.html', time: [0, 4] }] },
    { clips: [{ id: 'a', src: 'media/a.mp4', time: [0, 5] }, { id: 'b', src: 'media/b.mp4', at: 5, time: [0, 5] }], locked: true },
    { clips: [{ id: 'music', src: 'media/music.mp3', time: [0, 9] }], muted: true },
  ],
});

function make(f = film()) {
  const studio = fakeStudio(f);
  const heard: string[] = [];
  const store = new FilmEditStore('p', { value: f, rev: 'r0' }, (_v, source) => heard.push(source), studio.deps);
  return { studio, store, heard };
}

describe('the history', () => {
  it('keeps the last 100 of 101 edits, and a new edit after an undo clears redo', async () => {
    const { store } = make();
    for (let i = 1; i <= 101; i++) void store.edit([{ op: 'stage', w: 100 + i, h: 100 }]);
    await store.settled();
    expect(store.steps.done.length).toBe(100);
    expect(store.steps.done[0].redo).toEqual([{ op: 'stage', w: 102, h: 100 }]);
    await store.undo();
    expect(store.canRedo).toBe(true);
    expect(store.film!.stage.w).toBe(200);
    await store.edit([{ op: 'stage', w: 5, h: 5 }]);
    expect(store.canRedo).toBe(false);
  });

  it('undoing a split gives the left part its fields back and takes the right part away', async () => {
    const { store, studio } = make();
    const start = JSON.stringify(store.film);
    await store.edit([{ op: 'split', clip: 'a', left: { end: 2 }, right: { at: 2, start: 2 } }]);
    expect(store.film!.tracks[1].clips.map((c: any) => c.id)).toEqual(['a', 'a-b', 'b']);
    await store.undo();
    await store.settled();
    expect(JSON.stringify(store.film)).toBe(start);
    expect(JSON.stringify(studio.value)).toBe(start);
    expect(studio.edits[1].undo).toBe(true);
    await store.redo();
    await store.settled();
    expect(store.film!.tracks[1].clips.map((c: any) => c.id)).toEqual(['a', 'a-b', 'b']);
  });

  it('undoing the removal of a whole track brings it back in its place with its flags', async () => {
    for (const gone of [['a', 'b'], ['title'], ['music']]) {
      const { store, studio } = make();
      const start = JSON.stringify(store.film);
      await store.edit(gone.map((clip) => ({ op: 'remove', clip })));
      expect(store.film!.tracks.length).toBe(2);
      await store.undo();
      await store.settled();
      expect(JSON.stringify(store.film)).toBe(start);
      expect(JSON.stringify(studio.value)).toBe(start);
    }
  });

  it('undoing a remove puts the clip back with its former track-mates', async () => {
    const { store } = make();
    const start = JSON.stringify(store.film);
    await store.edit([{ op: 'remove', clip: 'b' }]);
    await store.undo();
    expect(JSON.stringify(store.film)).toBe(start);
  });

  it('inverse operations take moves across tracks, track flags, reorders and stage sizes back', () => {
    const cases: Op[][] = [
      [{ op: 'move', clip: 'title', at: 3, track: 1 }],
      [{ op: 'move', clip: 'music', at: 1, newTrack: 0 }],
      [{ op: 'props', edits: [{ clip: 'a', prop: 'track', value: { insert: 0 } }, { clip: 'b', prop: 'track', value: 2 }] }],
      [{ op: 'props', edits: [{ clip: 'a', prop: 'hidden', value: true }, { clip: 'b', prop: 'fade', value: [1, 1] }] }],
      [{ op: 'track', track: 2, field: 'muted', value: false }, { op: 'reorder', from: 0, to: 2 }],
      [{ op: 'stage', w: 640, h: 480 }, { op: 'insert', clip: { id: 'n', src: 'n.mp4' }, newTrack: 1 }],
      [{ op: 'props', edits: [{ clip: 'a', prop: 'trackOrder', value: { from: 1, to: 0 } }] }],
      // Not its own inverse: repeating the move in place of inverting it leaves the tracks turned.
      [{ op: 'props', edits: [{ clip: 'a', prop: 'trackOrder', value: { from: 0, to: 2 } }] }],
      [{ op: 'fields', clip: 'music', fields: { volume: 0.5, box: { x: 1 } } }, { op: 'remove', clip: 'title' }],
    ];
    for (const ops of cases) {
      const before = film();
      const after = applyOpsLocally(before, ops);
      const undo = inverseOps(before, after, ops);
      expect(JSON.stringify(applyOpsLocally(after, undo)), JSON.stringify(ops)).toBe(JSON.stringify(before));
    }
  });
});

describe('talking to the studio', () => {
  it('does not reload on its own revision, and reloads once, after the queue, on an agent\'s write', async () => {
    const { store, studio } = make();
    const first = store.edit([{ op: 'stage', w: 10, h: 10 }]);
    const second = store.edit([{ op: 'stage', w: 20, h: 20 }]);
    await first;
    studio.emit({ type: 'film', rev: 'r1' });
    await second;
    studio.emit({ type: 'film', rev: 'r2' });
    await store.settled();
    expect(studio.reads).toBe(0);
    expect(studio.edits.map((e) => e.base)).toEqual(['r0', 'r1']);
    const agent = structuredClone(studio.value);
    agent.tracks[0].clips[0].time = [0, 8];
    void store.edit([{ op: 'stage', w: 30, h: 30 }]);
    studio.agentWrites(agent);
    await store.settled();
    expect(studio.reads).toBe(1);
    expect(store.film!.stage.w).toBe(30);
    expect(store.film!.tracks[0].clips[0].time).toEqual([0, 8]);
  });

  it('knows the echo of an edit announced before its answer, through 20 rounds of quick undo and redo', async () => {
    const { store, studio, heard } = make();
    // The real studio sends an edit's film event after the write and before the answer.
    const edit = studio.deps.edit;
    studio.deps.edit = async (...a) => {
      const reply = await edit(...a);
      studio.emit({ type: 'film', rev: reply.rev });
      return reply;
    };
    void store.edit([{ op: 'props', edits: [{ clip: 'title', prop: 'end', value: 3 }] }]);
    void store.edit([{ op: 'split', clip: 'title', left: { end: 1.5 }, right: { at: 1.5, start: 1.5 } }]);
    await store.settled();
    const start = JSON.stringify(studio.value);
    const steps: Promise<void>[] = [];
    for (let i = 0; i < 20; i++) steps.push(store.undo(), store.undo(), store.redo(), store.redo());
    await Promise.all(steps);
    await store.settled();
    expect(studio.edits.length).toBe(82);
    expect(studio.reads).toBe(0);
    expect(heard.filter((h) => h === 'server')).toEqual([]);
    expect(JSON.stringify(studio.value)).toBe(start);
    expect(JSON.stringify(store.film)).toBe(start);
  });

  it('an outside write heard while later edits are on their way keeps them, so a step on top of them still applies', async () => {
    const { store, studio } = make();
    // The second edit's answer is held until the outside write has been heard and followed.
    const edit = studio.deps.edit;
    let release = () => {};
    const held = new Promise<void>((r) => { release = r; });
    let calls = 0;
    studio.deps.edit = async (...a) => { if (++calls === 2) await held; return edit(...a); };
    const first = store.edit([{ op: 'props', edits: [{ clip: 'title', prop: 'end', value: 3 }] }]);
    const agent = structuredClone(studio.value);
    agent.tracks[2].clips[0].time = [0, 7];
    studio.agentWrites(agent);
    void store.edit([{ op: 'split', clip: 'title', left: { end: 1.5 }, right: { at: 1.5, start: 1.5 } }]);
    await first;
    while (calls < 2) await new Promise((r) => setTimeout(r, 0));
    // The split's right part exists here although the studio has not answered the split yet.
    const third = store.edit([{ op: 'props', edits: [{ clip: 'title-b', prop: 'end', value: 2 }] }]);
    expect(store.error).toBe(null);
    release();
    expect(await third).toBe(null);
    await store.settled();
    const ids = (f: Film) => f.tracks[0].clips.map((c: any) => c.id);
    expect(ids(studio.value)).toEqual(['title', 'title-b']);
    expect(JSON.stringify(store.film)).toBe(JSON.stringify(studio.value));
    expect(store.film!.tracks[2].clips[0].time).toEqual([0, 7]);
  });

  it('a read of the film that comes back after an edit was made here keeps that edit, so a step on top of it still applies', async () => {
    const { store, studio } = make();
    // The read that follows an outside write comes back once the person has split the title, and the
    // split's answer only after the next step was made.
    const [film, edit] = [studio.deps.film, studio.deps.edit];
    const gate = () => { let open = () => {}; const shut = new Promise<void>((r) => { open = r; }); return { open, shut }; };
    const [read, answer] = [gate(), gate()];
    studio.deps.film = async () => { const f = await film(); await read.shut; return f; };
    studio.deps.edit = async (...a) => { const r = await edit(...a); await answer.shut; return r; };
    const agent = structuredClone(studio.value);
    agent.tracks[2].clips[0].time = [0, 7];
    studio.agentWrites(agent);
    while (studio.reads < 1) await new Promise((r) => setTimeout(r, 0));
    const split = store.edit([{ op: 'split', clip: 'title', left: { end: 1.5 }, right: { at: 1.5, start: 1.5 } }]);
    read.open();
    while (studio.edits.length < 1) await new Promise((r) => setTimeout(r, 0));
    expect(store.film!.tracks[0].clips.map((c: any) => c.id)).toEqual(['title', 'title-b']);
    const trim = store.edit([{ op: 'props', edits: [{ clip: 'title-b', prop: 'end', value: 2 }] }]);
    expect(store.error).toBe(null);
    answer.open();
    expect(await split).toBe(null);
    expect(await trim).toBe(null);
    await store.settled();
    expect(JSON.stringify(store.film)).toBe(JSON.stringify(studio.value));
    expect(store.film!.tracks[2].clips[0].time).toEqual([0, 7]);
    expect(store.film!.tracks[0].clips[1].time).toEqual([1.5, 2]);
  });

  it('takes the studio\'s film when the last answer differs from the local one', async () => {
    const { store, studio, heard } = make();
    const edit = studio.deps.edit;
    studio.deps.edit = async (...a) => ({ ...(await edit(...a)), rebased: true });
    await store.edit([{ op: 'stage', w: 10, h: 10 }]);
    expect(heard).toEqual(['edit', 'server']);
  });

  it('a 409 drops the step, shows the studio\'s message and film', async () => {
    const { store, studio } = make();
    const agent = structuredClone(studio.value);
    agent.tracks[0].clips[0].time = [0, 8];
    studio.agentWrites(agent);
    await store.settled();
    studio.fail = () => new ApiError('film.html keeps changing: try again', 409, {});
    const msg = await store.edit([{ op: 'stage', w: 10, h: 10 }]);
    expect(msg).toBe('film.html keeps changing: try again');
    expect(store.error).toBe(msg);
    expect(store.steps.done.length).toBe(0);
    expect(JSON.stringify(store.film)).toBe(JSON.stringify(agent));
  });

  it('a local refusal sends nothing and shows the studio\'s words', async () => {
    const { store, studio } = make();
    expect(await store.edit([{ op: 'stage', w: 9000, h: 10 }])).toBe('a stage is whole pixels, up to 8192');
    expect(await store.edit([{ op: 'remove', clip: 'gone' }])).toBe('clip "gone" is not in film.html any more');
    expect(studio.edits).toEqual([]);
  });

  it('an unreadable film ends the edit in its problems, shows the film as it was and refuses edits', async () => {
    const { store, studio } = make();
    const start = JSON.stringify(store.film);
    studio.fail = () => new ApiError('film.html cannot be read', 422, {});
    studio.readable = false;
    expect(await store.edit([{ op: 'stage', w: 10, h: 10 }])).toBe('film.html:3: a clip needs a src');
    expect(store.broken).toBe('film.html:3: a clip needs a src');
    expect(JSON.stringify(store.film)).toBe(start);
    expect(await store.edit([{ op: 'stage', w: 11, h: 11 }])).toBeNull();
    expect(studio.edits.length).toBe(1);
    studio.readable = true;
    studio.fail = null;
    studio.emit({ type: 'film', rev: '' });
    await store.settled();
    expect(store.broken).toBeNull();
    expect(await store.edit([{ op: 'stage', w: 12, h: 12 }])).toBeNull();
  });

  it('when neither the edit nor the reload reach the studio, the unsaved edit is taken back', async () => {
    const { store, studio } = make();
    const start = JSON.stringify(store.film);
    studio.fail = () => new TypeError('Failed to fetch');
    studio.reachable = false;
    expect(await store.edit([{ op: 'stage', w: 10, h: 10 }])).toBe('Failed to fetch');
    expect(JSON.stringify(store.film)).toBe(start);
    expect(store.steps.done.length).toBe(0);
  });

  it('a repeated paste of the same clip does nothing', async () => {
    const { store } = make();
    const ops: Op[] = [{ op: 'insert', clip: { id: 'n', src: 'n.mp4' }, at: 1 }];
    await store.edit(ops);
    const once = JSON.stringify(store.film);
    await store.edit(ops);
    expect(JSON.stringify(store.film)).toBe(once);
  });
});
