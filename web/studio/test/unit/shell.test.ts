// The project page's own rules: how the panes share the row, which file changes reload the preview,
// what an outside write undid of the person's edits and how "Restore them" puts it back, and the
// page state following the project's events, and what the chat's commands do.
import { describe, expect, it } from 'vitest';
import { checkCommand } from '../../src/lib/host';
import { runCommand } from '../../src/editor/page/chat';
import { NO_MARKS, blockMarks, draftMarks, marksOf } from '../../src/editor/draftMarks';
import { ApiError } from '../../src/lib/api';
import { applyOpsLocally, clipGoneRefusal, type Film, type Op } from '../../src/editor/filmops';
import { crowdsInspector, paneLayout, timelineHeightFor, type LayoutInput } from '../../src/editor/shell/layout';
import { clipSources, filesEventReloads, filmFrameRate, footageOf, isMissing, rateFromFootage, relinkCandidates, type MediaFact } from '../../src/editor/page/media';
import { restoreOps, undoneEdits } from '../../src/editor/page/undone';
import { ProjectPage, type PageDeps } from '../../src/editor/page/page';

const row = (o: Partial<LayoutInput>): LayoutInput => ({
  width: 1400, height: 700, windowHeight: 800, inspectorOn: true, inspectorWidth: 300, selectionEmpty: true,
  assetsOn: true, assetsWidth: 280, assetsHosted: false, layersOn: false, layersWidth: 240, timelineOn: true,
  savedTimelineHeight: null, contentHeight: 180, ...o,
});

describe('pane layout', () => {
  it.each([
    // [case, input, inspector shown, assets shown, layers shown]
    ['800 px, nothing selected: the inspector hides', { width: 800 }, false, true, false],
    ['800 px, a clip selected: the inspector shows', { width: 800, selectionEmpty: false }, true, false, false],
    ['820 px, nothing selected: wide enough to keep it', { width: 820 }, true, false, false],
    ['inspector switched off', { width: 1400, inspectorOn: false }, false, true, false],
    ['wide row: assets, layers and inspector', { width: 1400, layersOn: true }, true, true, true],
    ['layers squeezed below 180 px', { width: 1040, layersOn: true }, true, true, false],
    ['assets hosted by the chat panel', { assetsHosted: true }, true, false, false],
  ] as [string, Partial<LayoutInput>, boolean, boolean, boolean][])('%s', (_name, input, inspector, assets, layers) => {
    const l = paneLayout(row(input));
    expect([l.inspector.shown, l.assets.shown, l.layers.shown]).toEqual([inspector, assets, layers]);
  });

  it('limits widths to the row', () => {
    const l = paneLayout(row({ width: 900, selectionEmpty: false, inspectorWidth: 800 }));
    expect(l.inspector.width).toBe(612); // W − 288
    expect(paneLayout(row({ width: 400, selectionEmpty: false })).inspector.width).toBe(200);
    expect(paneLayout(row({ width: 1000 })).assets).toEqual({ shown: true, width: 244 });
  });

  it('switching on a pane that does not fit beside the inspector closes the inspector', () => {
    expect(crowdsInspector(row({ width: 1000, assetsOn: false, selectionEmpty: false }), 'assets')).toBe(false);
    expect(crowdsInspector(row({ width: 900, assetsOn: false, selectionEmpty: false }), 'assets')).toBe(true);
    expect(crowdsInspector(row({ width: 1040 }), 'layers')).toBe(true);
    expect(crowdsInspector(row({ width: 1400 }), 'layers')).toBe(false);
  });

  it.each([
    // [saved, content, H, window, height]
    [500, 0, 600, 800, 374], // the viewer keeps 220 px and the seam
    [900, 0, 700, 800, 474],
    [50, 0, 600, 800, 104],
    [300, 0, 0, 800, 300], // not measured yet
    [null, 120, 700, 800, 200],
    [null, 500, 900, 800, 360], // 45 % of the window
    [null, 500, 400, 1000, 180], // 45 % of the main area
    [null, 500, 200, 1000, 104],
  ] as [number | null, number, number, number, number][])('timeline height: saved %s, rows %s, H %s, window %s → %s', (saved, content, H, win, want) => {
    const h = timelineHeightFor(saved, content, H, win);
    expect(h).toBe(want);
    if (saved !== null && H > 0 && h > 104) expect(H - h - 6).toBeGreaterThanOrEqual(220);
  });
});

describe('files events and the preview', () => {
  const film = { tracks: [{ clips: [{ id: 'a', src: 'assets/a.mp4' }, { id: 's', src: 'shots/a.html' }] }] };
  it.each([
    [['notes.md'], false],
    [['NOTES.MD', 'src/tool.py', 'Cargo.lock'], false],
    [['shots/a.html'], true],
    [undefined, true],
    [[], true],
    [['assets/a.mp4'], true],
    [['assets/unused.png'], false],
    [['notes.md', 'style.css'], true],
  ] as [unknown, boolean][])('%j reloads: %s', (paths, want) => {
    expect(filesEventReloads(paths, clipSources(film))).toBe(want);
  });

  it('finds missing media and the files to relink it to', () => {
    const listing = { files: [{ path: 'assets/old/Shot.MP4', kind: 'video' }], pages: [{ path: 'shots/a.html', kind: 'page' }] };
    expect(isMissing('assets/shot.mp4', listing)).toBe(true);
    expect(isMissing('shots/a.html', listing)).toBe(false);
    expect(isMissing('https://example.invalid/x.mp4', listing)).toBe(false);
    expect(relinkCandidates('assets/shot.mp4', listing)).toEqual(['assets/old/Shot.MP4']);
  });

  it('takes the frame rate from the settings, the timeline, the listing, else 30', () => {
    const facts = new Map([['assets/a.mp4', { fps: 25 }], ['assets/b.mp4', { fps: 29.97 }], ['assets/c.mp4', { fps: 17 }]]);
    const f = { tracks: [{ clips: [{ src: 'assets/c.mp4' }, { src: 'assets/b.mp4', at: 2 }, { src: 'assets/a.mp4', at: 1 }] }] };
    expect(filmFrameRate(24, f, null, facts)).toBe(24);
    expect(filmFrameRate(undefined, f, null, facts)).toBe(25);
    const listing = { files: [{ path: 'assets/b.mp4', kind: 'video' }], pages: [] };
    expect(filmFrameRate(undefined, { tracks: [] }, listing, facts)).toBe(29.97);
    expect(filmFrameRate(0, { tracks: [] }, null, facts)).toBe(30);
    // A still placed first is no footage, though its probe gives a rate.
    const still = new Map<string, MediaFact>([...facts, ['assets/p.png', { fps: 25, w: 60, h: 40 }], ['assets/v.mp4', { fps: 30, w: 320, h: 240 }]]);
    const withStill = { tracks: [{ clips: [{ src: 'assets/p.png' }, { src: 'assets/v.mp4', at: 2 }] }] };
    expect(footageOf(withStill, null, still)).toEqual({ fps: 30, w: 320, h: 240 });
    expect(filmFrameRate(undefined, withStill, null, still)).toBe(30);
  });

  it('a still first on the main track leaves the rate to the footage: a picture has none', () => {
    // A picture probes as 25 fps; a page or a sound has no rate of its own either.
    const facts = new Map([['assets/p.png', { fps: 25 }], ['shots/t.html', { fps: 25 }], ['assets/m.mp3', { fps: 25 }], ['assets/v.mp4', { fps: 30 }]]);
    const stillFirst = { tracks: [{ clips: [{ src: 'assets/p.png#t=0,2' }, { src: 'shots/t.html', at: 1 }, { src: 'assets/m.mp3', at: 1.5 }, { src: 'assets/v.mp4', at: 2 }] }] };
    expect(filmFrameRate(undefined, stillFirst, null, facts)).toBe(30);
    expect(rateFromFootage(undefined, stillFirst, null, facts)).toBe(true);
    const stillsOnly = { tracks: [{ clips: [{ src: 'assets/p.png#t=0,2' }] }] };
    expect(filmFrameRate(undefined, stillsOnly, null, facts)).toBe(30);
    expect(rateFromFootage(undefined, stillsOnly, null, facts)).toBe(false);
    expect(rateFromFootage(24, stillFirst, null, facts)).toBe(false);
  });
});

// ---- Edits undone by an outside write --------------------------------------------------------------

const base = (): Film => ({
  stage: { w: 1280, h: 720 },
  tracks: [
    { clips: [{ id: 'a', src: 'assets/a.mp4', time: [0, 4] }, { id: 'b', src: 'assets/b.mp4', at: 4, time: [0, 4] }] },
    { clips: [{ id: 'p', src: 'shots/p.html', time: [0, 3], overrides: [{ at: '#title', t: [10, 0] }, { fade: [0.5, 0] }] }] },
  ],
});
const step = (ops: Op[]) => ({ redo: ops });

describe('edits undone by an outside write', () => {
  it('finds a moved clip put back, and restores it as one props edit', () => {
    const moved = applyOpsLocally(base(), [{ op: 'props', edits: [{ clip: 'b', prop: 'at', value: 6 }] }]);
    const steps = [step([{ op: 'props', edits: [{ clip: 'b', prop: 'at', value: 5 }] }]), step([{ op: 'props', edits: [{ clip: 'b', prop: 'at', value: 6 }] }])];
    const agent = base();
    const found = undoneEdits(moved, agent, steps);
    expect(found.edits).toEqual([{ clip: 'b', prop: 'at', value: 6, src: 'assets/b.mp4' }]);
    expect(found.count).toBe(1);
    const ops = restoreOps(agent, found);
    expect(ops).toEqual([{ op: 'props', edits: [{ clip: 'b', prop: 'at', value: 6 }] }]);
    expect(applyOpsLocally(agent, ops).tracks[0].clips[1].at).toBe(6);
  });

  it('leaves out edits the old film no longer showed, and clips that are gone or changed source', () => {
    const steps = [step([{ op: 'move', clip: 'b', at: 6 }, { op: 'set', clip: 'a', field: 'volume', value: 0.5 }])];
    // The old film shows neither edit (already changed since): nothing to offer.
    expect(undoneEdits(base(), base(), steps).count).toBe(0);
    const old = applyOpsLocally(base(), steps[0].redo);
    const swapped = structuredClone(base());
    swapped.tracks[0].clips[1].src = 'assets/other.mp4';
    swapped.tracks[0].clips[0].volume = 0.5;
    const gone = new Set<string>();
    expect(undoneEdits(old, swapped, steps, gone).count).toBe(0);
    expect([...gone]).toEqual(['b\u0000at']);
    // Once gone, never offered again, even when the source comes back.
    expect(undoneEdits(old, base(), steps, gone).edits.map((e) => e.clip)).toEqual(['a']);
  });

  it('takes a split\'s left end over an earlier trim, and never restores an edit the film already shows', () => {
    const trim = [{ op: 'props', edits: [{ clip: 'a', prop: 'end', value: 3 }] }] as Op[];
    const split = [{ op: 'split', clip: 'a', left: { end: 1.5 }, right: { at: 1.5, start: 1.5 } }] as Op[];
    const steps = [step(trim), step(split)];
    const trimmed = applyOpsLocally(base(), trim);
    const both = applyOpsLocally(trimmed, split);
    // The film after the trim, before the split came back: the trim's end is no edit of the person's.
    expect(undoneEdits(trimmed, both, steps).count).toBe(0);
    // An outside write that put the end back at 4: the split's end is what was lost.
    const agent = structuredClone(both);
    agent.tracks[0].clips[0].time = [0, 4];
    const found = undoneEdits(both, agent, steps);
    expect(found.edits.map((e) => [e.prop, e.value])).toEqual([['end', 1.5]]);
    expect(restoreOps(agent, found)).toEqual([{ op: 'props', edits: [{ clip: 'a', prop: 'end', value: 1.5 }] }]);
    // Already in the film (another write put it back meanwhile): nothing to apply.
    expect(restoreOps(both, found)).toEqual([]);
  });

  it('finds overrides a page clip lost and adds back only the missing ones', () => {
    const agent = structuredClone(base());
    agent.tracks[1].clips[0].overrides = [{ fade: [0.5, 0] }];
    const found = undoneEdits(base(), agent, []);
    expect(found.overrides).toEqual([{ track: 1, index: 0, clip: 'p', src: 'shots/p.html', entries: [{ at: '#title', t: [10, 0] }] }]);
    expect(found.count).toBe(1);
    const ops = restoreOps(agent, found);
    expect(applyOpsLocally(agent, ops).tracks[1].clips[0].overrides).toEqual([{ fade: [0.5, 0] }, { at: '#title', t: [10, 0] }]);
  });
});

// ---- The page state ----------------------------------------------------------------------------

function fakePage(reply: Record<string, any> | Error = { project: { id: 'p', name: 'Trailer' }, folder: 'http://localhost:9/p/t/', rev: 'r0', value: base(), doc: {}, problems: [] }) {
  let listener: (ev: any) => void = () => {};
  let storeListener: (ev: any) => void = () => {};
  const timers: (() => void)[] = [];
  const calls: string[] = [];
  let film = base();
  let n = 0;
  const deps: PageDeps = {
    film: async () => { calls.push('film'); if (reply instanceof Error) throw reply; return { ...reply, value: structuredClone(film), rev: `r${n}` }; },
    opened: async () => { calls.push('opened'); },
    files: async () => {
      calls.push('files');
      return { files: [{ path: 'assets/a.mp4', kind: 'video', mtime: 1 }, { path: 'assets/m.mp3', kind: 'audio', mtime: 1 }], pages: [] };
    },
    settings: async () => ({ fps: 24 }),
    subscribe: (_id, l) => { listener = l; return () => {}; },
    setTimeout: (fn) => { timers.push(fn); return timers.length; },
    clearTimeout: () => {},
    warm: (first, inTurn) => { calls.push(`warm ${first.length}+${inTurn.length}`); },
    probe: { probe: async () => ({ duration: 4, width: 1280, height: 720, fps: 25 }), setTimeout: (fn) => { timers.push(fn); return 0; } },
    store: {
      film: async () => ({ value: structuredClone(film), doc: {}, rev: `r${n}`, text: '' }),
      edit: async (_id, _b, ops) => { film = applyOpsLocally(film, ops); n++; return { value: structuredClone(film), rev: `r${n}`, text: '' }; },
      subscribe: (_id, l) => { storeListener = l; return () => {}; },
      now: () => 1,
    },
  };
  const gone: number[] = [];
  const page = new ProjectPage('p', { onGone: () => gone.push(1) }, deps);
  return {
    page, calls, gone, timers,
    emit: (ev: any) => { listener(ev); storeListener(ev); },
    agentWrites: (f: Film) => { film = structuredClone(f); n++; storeListener({ type: 'film', rev: `r${n}` }); listener({ type: 'film', rev: `r${n}` }); },
  };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('the project page', () => {
  it('opens: reads the project, marks it opened, lists its files and probes them', async () => {
    const f = fakePage();
    f.page.open();
    await tick();
    expect(f.calls).toEqual(['film', 'opened', 'files', 'warm 1+1']);
    f.emit({ type: 'files', paths: ['assets/b.png'] });
    await tick();
    expect(f.calls.filter((c) => c.startsWith('warm'))).toEqual(['warm 1+1']);
    expect(f.page.name).toBe('Trailer');
    expect(f.page.film?.tracks[0].clips[0].id).toBe('a');
    expect(f.page.fps).toBe(24);
    for (const t of f.timers.splice(0)) t();
    expect(f.page.facts.get('assets/a.mp4')).toMatchObject({ durationMs: 4000, fps: 25 });
  });

  it.each([[404, 1], [410, 1], [500, 0]])('a failed open with %i leaves: %i', async (status, left) => {
    const f = fakePage(new ApiError('no such project', status, {}));
    f.page.open();
    await tick();
    expect(f.gone.length).toBe(left);
    expect(f.page.loadError).toBe(left ? null : 'no such project');
  });

  it('follows film-missing, project, files and gone events', async () => {
    const f = fakePage();
    f.page.open();
    await tick();
    f.emit({ type: 'film-missing' });
    expect(f.page.filmMissing).toBe(true);
    f.emit({ type: 'film', rev: '' });
    expect(f.page.filmMissing).toBe(true);
    f.emit({ type: 'film', rev: 'r9' });
    expect(f.page.filmMissing).toBe(false);
    f.emit({ type: 'project', project: { id: 'p', name: 'Teaser' } });
    expect(f.page.name).toBe('Teaser');
    const reloads = f.page.reloads;
    f.emit({ type: 'files', paths: ['notes.md'] });
    expect([f.page.reloads, f.page.filesTick]).toEqual([reloads, 1]);
    f.emit({ type: 'files', paths: ['shots/a.html'] });
    expect(f.page.reloads).toBe(reloads + 1);
    f.emit({ type: 'gone' });
    expect(f.gone.length).toBe(1);
  });

  it('an agent write that undoes a move is offered back, and "Restore them" makes one step', async () => {
    const f = fakePage();
    f.page.open();
    await tick();
    const store = f.page.store!;
    await f.page.edit([{ op: 'props', edits: [{ clip: 'b', prop: 'at', value: 7 }] }], 'history.stepMove');
    f.agentWrites(base());
    await store.settled();
    expect(f.page.film?.tracks[0].clips[1].at).toBe(4);
    expect(f.page.undone?.count).toBe(1);
    const steps = store.steps.done.length;
    await f.page.restoreUndone();
    expect(f.page.film?.tracks[0].clips[1].at).toBe(7);
    expect(store.steps.done.length).toBe(steps + 1);
    expect(store.steps.done.at(-1)?.label).toBe('history.stepRestoreEdits');
    expect(f.page.undone).toBe(null);
    await store.undo();
    expect(f.page.film?.tracks[0].clips[1].at).toBe(4);
  });

  it('an edit that meets a clip no longer in the film says the words it is given for that', async () => {
    const f = fakePage();
    f.page.open();
    await tick();
    const without = structuredClone(base());
    without.tracks[0].clips = without.tracks[0].clips.filter((c) => c.id !== 'b');
    f.agentWrites(without);
    await f.page.store!.settled();
    await tick();
    expect(f.page.film?.tracks[0].clips.some((c) => c.id === 'b')).toBe(false);
    const at7 = [{ op: 'props' as const, edits: [{ clip: 'b', prop: 'at', value: 7 }] }];
    expect(await f.page.edit(at7, 'history.stepMove', "That change didn't take")).toBe("That change didn't take");
    expect(f.page.toast?.text).toBe("That change didn't take");
    // Without words of its own, the refusal is said as it came.
    expect(await f.page.edit(at7, 'history.stepMove')).toBe('clip "b" is not in film.html any more');
    // Another refusal keeps its own words.
    // Only that refusal: the studio's words for it are the editor's own.
    expect(['clip "a \\"b\\"" is not in film.html any more', 'no track 3', 'clip "a" is not in film.html any more, or is it'].map(clipGoneRefusal))
      .toEqual([true, false, false]);
  });

  it('a history event with moved forgets the undo list', async () => {
    const f = fakePage();
    f.page.open();
    await tick();
    await f.page.edit([{ op: 'move', clip: 'b', at: 5 }], 'history.stepMove');
    expect(f.page.store!.canUndo).toBe(true);
    f.emit({ type: 'history', moved: true });
    expect(f.page.store!.canUndo).toBe(false);
  });
});

describe('the chat\'s commands', () => {
  const lanes = [
    { docIndex: 0, blocks: [{ clipId: 'a', loc: 'film.html#0.0', startMs: 0 }, { clipId: 'b', loc: 'film.html#0.1', startMs: 2000 }] },
    { docIndex: 1, blocks: [{ clipId: 's', loc: 'film.html#1.0', startMs: 500 }, { loc: 'film.html#1.1', startMs: 900 }] },
  ] as never;
  const run = (c: unknown) => {
    const calls: unknown[][] = [];
    const rec = (name: string) => (...a: unknown[]) => { calls.push([name, ...a]); };
    const cmd = checkCommand(c);
    if (cmd) runCommand(cmd, {
      lanes, pause: rec('pause'), seek: rec('seek'), select: rec('select'), setRange: rec('range'),
      showSubtitles: rec('subtitles'), openSettings: rec('settings'), showFile: rec('file'), flashBox: rec('flash'),
      showExamples: rec('examples'), closeExamples: rec('close-examples'),
    });
    return calls;
  };
  it.each([
    [{ type: 'seek', time: 1.5 }, [['pause'], ['seek', 1500]]],
    [{ type: 'seek', time: 'soon' }, []],
    [{ type: 'show-range', start: 3, end: 1 }, [['range', { startMs: 1000, endMs: 3000 }], ['seek', 1000]]],
    [{ type: 'show-range', start: -2, end: 1 }, [['range', { startMs: 0, endMs: 1000 }], ['seek', 0]]],
    [{ type: 'show-subtitle', start: 2, end: 2.5 }, [['subtitles'], ['range', { startMs: 2000, endMs: 2500 }], ['seek', 2000]]],
    [{ type: 'show-track', track: 0 }, [['select', ['a', 'b']]]],
    [{ type: 'show-track', track: 7 }, []],
    [{ type: 'select-clip', id: 'b', seek: true }, [['select', ['b']], ['seek', 2000]]],
    [{ type: 'select-clip', id: 'b' }, [['select', ['b']]]],
    [{ type: 'select-clip', id: 'gone', seek: true }, []],
    [{ type: 'select-clip', loc: 'film.html#0.1', seek: true }, [['select', ['b']], ['seek', 2000]]],
    [{ type: 'select-clip', loc: 'film.html#1.1', seek: true }, [['seek', 900]]],
    [{ type: 'select-clip', loc: 'film.html#9.9', seek: true }, []],
    [{ type: 'select-clip', id: 'gone', loc: 'film.html#0.1' }, []],
    [{ type: 'settings' }, [['settings', 'agents']]],
    [{ type: 'show-file', path: 'assets/a.png' }, [['file', 'assets/a.png']]],
    [{ type: 'show-box', time: 4, box: {} }, [['seek', 4000]]],
    [{ type: 'show-box', time: 4, box: { x: 10, y: 20, w: 30, h: 40 } }, [['seek', 4000], ['flash', { x: 10, y: 20, w: 30, h: 40 }]]],
    [{ type: 'show-examples' }, [['examples', undefined]]],
    [{ type: 'show-examples', open: 'trip' }, [['examples', 'trip']]],
    [{ type: 'show-examples', open: 3 }, [['examples', undefined]]],
    [{ type: 'close-examples' }, [['close-examples']]],
    [{ type: 'unknown-thing' }, []],
  ])('%j', (c, want) => {
    expect(run(c)).toEqual(want);
  });
});

describe('the chat draft\'s numbered marks', () => {
  const clip = (o: object) => ({ kind: 'clip', id: null, loc: 'film.html#0.0', ...o });
  it('numbers the references in their order and marks clips by id, else by place, and boxes', () => {
    const m = marksOf([
      clip({ id: 'a' }),
      { kind: 'time', time: 2 },
      clip({ loc: 'film.html#1.2' }),
      { kind: 'layer', clipId: 'a', box: { x: 1, y: 2, w: 3, h: 4 } },
      { kind: 'region', time: 1, box: { x: 10, y: 20, w: 30, h: 40 }, clipIds: ['a', 'b'] },
      { kind: 'region', box: { x: 0, y: 0, w: 0, h: 5 } },
      { kind: 'layer', clipId: 'b', box: null, image: { crop: { x: 5, y: 6, w: 7, h: 8 } } },
      null,
    ]);
    expect(blockMarks(m, { clipId: 'a', loc: 'film.html#0.0' })).toEqual([1, 4]);
    expect(blockMarks(m, { loc: 'film.html#1.2' })).toEqual([3]);
    expect(blockMarks(m, { clipId: 'b' })).toEqual([7]);
    expect(blockMarks(m, { clipId: 'z', loc: 'film.html#0.0' })).toEqual([]);
    expect(m.boxes).toEqual([{ n: 4, x: 1, y: 2, w: 3, h: 4 }, { n: 5, x: 10, y: 20, w: 30, h: 40 }, { n: 7, x: 5, y: 6, w: 7, h: 8 }]);
  });
  it.each([[[]], [undefined], ['refs'], [{ 0: clip({ id: 'a' }) }]])('%j clears the marks', (refs) => {
    expect(marksOf(refs)).toBe(NO_MARKS);
  });
  it('the command replaces the page\'s marks, and an empty list clears them', () => {
    const seen: number[] = [];
    const off = draftMarks.subscribe(() => seen.push(draftMarks.get().boxes.length));
    const d = { lanes: [], pause() {}, seek() {}, select() {}, setRange() {}, showSubtitles() {}, openSettings() {} };
    runCommand({ type: 'draft-refs', refs: [{ kind: 'region', box: { x: 0, y: 0, w: 9, h: 9 } }] }, d);
    expect(blockMarks(draftMarks.get(), { clipId: 'a' })).toEqual([]);
    runCommand({ type: 'draft-refs', refs: [clip({ id: 'a' })] }, d);
    expect(blockMarks(draftMarks.get(), { clipId: 'a' })).toEqual([1]);
    runCommand({ type: 'draft-refs', refs: [] }, d);
    runCommand({ type: 'draft-refs' }, d);
    off();
    expect(draftMarks.get()).toBe(NO_MARKS);
    expect(seen).toEqual([1, 0, 0]);
  });
});
