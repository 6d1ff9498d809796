// The timeline's clip actions and landings, each run on the page's edit operations to the film it
// gives: fades added at a cut, linked splits, links, detaching a sound, freezing a frame, replacing
// media, copying and pasting attributes, loudness, paste and duplicate, and the magnet closing up.
import { describe, expect, it } from 'vitest';
import { applyOpsLocally, type Film, type Op } from '../../src/editor/filmops';
import { buildLanes, toEditTracks } from '../../src/editor/timeline/lanes';
import { closeTrackGaps } from '../../src/editor/timeline/gestures';
import { mainTrackOf } from '../../src/editor/timeline/model';
import { splitPlanAt } from '../../src/editor/timeline/actions';
import { changeTransition } from '../../src/editor/timeline/transitions';
import { replaceEdits } from '../../src/editor/timeline/landing';
import {
  copyAttributes, detachAudioOps, freezeFrameOps, linkClips, normalizedLine, normalizedVolume, pasteAttributes,
  shorterText, unlinkClips, attributeGroups,
} from '../../src/editor/timeline/clipactions';
import { copyEntries, duplicateByDrag, duplicateOps, pasteOps } from '../../src/editor/timeline/paste';
import { blockMenuItems } from '../../src/editor/timeline/view/menu';
import { deleteWaits, editCommands, type CommandContext } from '../../src/editor/timeline/view/commands';
import { blockTitle } from '../../src/editor/timeline/view/blockTitle';
import { troubleOf } from '../../src/editor/page/media';
import { editModel, factsFor, fade, film, summary, track } from './timeline-cases';

const durations = { 'v.mp4': 10, 'w.mp4': 10, 'voice/a.mp3': 10 };
const model = (f: Film) => editModel(f, { durations });
const linked = (l: string, extra: object = {}) => ({ ...extra, attrs: { 'data-link': l } });
// Each track as "id@at[~link]" entries, for checks of where copies land and how they are linked.
const places = (f: Film) => f.tracks.map((t: any) => t.clips.map((c: any) =>
  `${c.id}@${c.at ?? 0}${c.attrs?.['data-link'] ? `~${c.attrs['data-link']}` : ''}${c.sound ? ' sound' : ''}`).join(' '));
// The same with each clip named by its file, for copies whose ids the film mints.
const bySrc = (f: Film) => f.tracks.map((t: any) => t.clips.map((c: any) =>
  `${c.src.split('/').pop()}@${c.at ?? 0}${c.attrs?.['data-link'] ? `~${c.attrs['data-link']}` : ''}`).join(' '));
const run = (f: Film, ops: Op[] | null | { ops: Op[] }) => applyOpsLocally(f, Array.isArray(ops) ? ops : (ops as any).ops);

describe('fades added at a cut', () => {
  it.each<[string, number, [number, number] | null, 'fade-in' | 'fade-out', string]>([
    ['"Fade in" on a 300 ms clip fades it in for all of it and takes its fade-out away', 0.3, [0, 0.2], 'fade-in', 'b@2 t:0,0.3 f:0.3,0'],
    ['"Fade in" on a 2 s clip is 500 ms, whole frames at 30 fps', 2, null, 'fade-in', 'b@2 t:0,2 f:0.5,0'],
    ['"Fade out" goes on the clip ending at the cut', 2, null, 'fade-out', 'a@0 t:0,2 f:0,0.5'],
  ])('%s', (_n, bLen, bFade, type, want) => {
    const f = film(track([['a', 'v.mp4', 0, [0, 2]], ['b', 'w.mp4', 2, [0, bLen], bFade ? fade(...bFade) : {}]]));
    const ops = changeTransition(model(f), factsFor(f), { kind: 'add', type, cut: { a: 'a', b: 'b' } }, { fps: 30 });
    expect(Array.isArray(ops)).toBe(true);
    expect(summary(run(f, ops as Op[]))[0].split(' | ')).toContain(want);
  });
});

describe('links', () => {
  it('a split of a video and its linked sound links the right parts to each other with the link and "-b"', () => {
    const f = film(track([['v', 'v.mp4', 0, [0, 4], linked('L')]]), track([['s', 'voice/a.mp3', 0, [0, 4], linked('L')]]));
    const out = run(f, splitPlanAt(model(f), ['v', 's'], 2000));
    expect(places(out)).toEqual(['v@0~L v-b@2~L-b', 's@0~L s-b@2~L-b']);
  });

  it('a selected clip whose "-b" id is taken splits into a right part "-b-2"', () => {
    const f = film(track([['v', 'v.mp4', 0, [0, 4]], ['v-b', 'w.mp4', 5, [0, 1]]]));
    const out = run(f, splitPlanAt(model(f), ['v'], 2000));
    expect(places(out)).toEqual(['v@0 v-b-2@2 v-b@5']);
  });

  it.each<[string, Film, string[], 'link' | 'unlink', string[]]>([
    ['linking takes the first link among them', film(track([['a', 'v.mp4', 0, [0, 1]], ['b', 'w.mp4', 1, [0, 1], linked('M')]])),
      ['a', 'b'], 'link', ['a@0~M b@1~M']],
    ['a fresh link is the first id, or the id and a counter when it is some clip\'s link',
      film(track([['a', 'v.mp4', 0, [0, 1]], ['b', 'w.mp4', 1, [0, 1]], ['c', 'v.mp4', 2, [0, 1], linked('a')]])),
      ['a', 'b'], 'link', ['a@0~a-2 b@1~a-2 c@2~a']],
    ['unlinking one of two leaves nobody alone in the group', film(track([['a', 'v.mp4', 0, [0, 1], linked('L')], ['b', 'w.mp4', 1, [0, 1], linked('L')]])),
      ['a'], 'unlink', ['a@0 b@1']],
  ])('%s', (_n, f, ids, how, want) => {
    expect(places(run(f, (how === 'link' ? linkClips : unlinkClips)(model(f), ids)))).toEqual(want);
  });
});

describe('detaching a video\'s sound', () => {
  const blockOf = (f: Film, id: string) => buildLanes(f, { durations }).flatMap((l) => l.blocks).find((b) => b.clipId === id)!;

  it.each<[string, Film, string[]]>([
    ['goes to the first free sound track after the video, linked to it, and mutes the video',
      film(track([['v', 'v.mp4', 1, [2, 5]]]), track([['x', 'voice/a.mp3', 1, [0, 1]]]), track([['y', 'voice/a.mp3', 8, [0, 1]]])),
      ['v@1~v', 'x@1', 'v-2@1~v sound y@8']],
    ['opens a track after the last one when there is no sound track',
      film(track([['v', 'v.mp4', 0, [0, 2], linked('K', { volume: 0.5 })]])),
      ['v@0~K', 'v-2@0~K sound']],
  ])('%s', (_n, f, want) => {
    const out = run(f, detachAudioOps(f.tracks[0].clips[0], blockOf(f, 'v'), model(f)));
    expect(places(out)).toEqual(want);
    expect(out.tracks[0].clips[0].volume).toBe(0);
    const sound = out.tracks.flatMap((t: any) => t.clips).find((c: any) => c.sound);
    expect([sound.time, sound.volume]).toEqual([f.tracks[0].clips[0].time, f.tracks[0].clips[0].volume]);
  });

  it('of a video whose volume is 0 gives a sound without a volume', () => {
    const f = film(track([['v', 'v.mp4', 0, [0, 2], { volume: 0 }]]));
    const ops = detachAudioOps(f.tracks[0].clips[0], blockOf(f, 'v'), model(f));
    expect((ops[1] as any).clip).toEqual({ src: 'v.mp4', sound: true, time: [0, 2], attrs: { 'data-link': 'v' } });
  });
});

describe('freezing a frame', () => {
  it('puts a 3 s still with the video\'s box and style at the playhead and moves the rest of the video right', () => {
    const box = { x: 10, y: 20, w: 320, h: 180 };
    const f = film(track([['v', 'v.mp4', 0, [0, 4], { box, style: 'opacity: 0.5' }], ['w', 'w.mp4', 4, [0, 1]]]));
    const ops = freezeFrameOps(model(f), { clip: f.tracks[0].clips[0], track: 0, atMs: 1510, still: 'v-frame-1_5s.png', fps: 30 })!;
    const out = run(f, ops);
    expect(summary(out)).toEqual(['v@0 t:0,1.5 | v-frame-1_5s@1.5 t:0,3 | v-b@4.5 t:1.5,4 | w@7 t:0,1']);
    expect(out.tracks[0].clips[1]).toMatchObject({ src: 'v-frame-1_5s.png', box, style: 'opacity: 0.5' });
    expect(freezeFrameOps(model(film(track([['v', 'v.mp4', 0, [0, 4]]], { locked: true }))), { clip: {}, track: 0, atMs: 1000, still: 's.png' })).toBeNull();
  });
});

describe('replacing media', () => {
  it('a 6 s video replaced by a 4 s one leaves a 4 s clip, 2.00 s shorter', () => {
    const r = replaceEdits({ id: 'v', src: 'v.mp4', time: [0, 6] }, 6000, { path: 'w.mp4', name: 'w.mp4', kind: 'video', durationMs: 4000 });
    expect('edits' in r && [r.edits.find((e) => e.prop === 'time')?.value, shorterText(r.shortMs)])
      .toEqual([[0, 4], 'The new file is shorter: the clip is 2.00 s shorter']);
  });
});

describe('attributes', () => {
  const source = { id: 'a', src: 'v.mp4', box: { x: 1, y: 2, w: 3, h: 4 }, style: 'opacity: 0.4; mix-blend-mode: screen', volume: 2, overrides: [{ fade: [3, 3] }] };

  it('copies place, blend, level and fades, offering what the clip has', () => {
    const a = copyAttributes(source);
    expect(a).toMatchObject({ place: source.box, blend: { opacity: '0.4', 'mix-blend-mode': 'screen' }, volume: 2, fade: [3, 3] });
    expect(attributeGroups(a)).toEqual(['place', 'blend', 'volume', 'fade']);
    expect(attributeGroups(copyAttributes({ id: 's', src: 'voice/a.mp3' }))).toEqual(['volume', 'fade']);
  });

  it.each<[string, any, number, Record<string, unknown>]>([
    ['a [3, 3] fade on a 4 s clip is [2, 2]', { id: 'b', src: 'w.mp4' }, 4000,
      { box: source.box, style: 'opacity: 0.4; mix-blend-mode: screen', volume: 2, fade: [2, 2] }],
    ['fades scale down rounded down to the millisecond; the target\'s other style stays', { id: 'b', src: 'w.mp4', style: 'rotate: 3deg; opacity: 1' }, 2999,
      { style: 'rotate: 3deg; opacity: 0.4; mix-blend-mode: screen', fade: [1.499, 1.499] }],
    ['a sound takes the level and the fades only', { id: 's', src: 'voice/a.mp3' }, 8000, { volume: 2, fade: [3, 3] }],
  ])('%s', (_n, target, lengthMs, want) => {
    const edits = (pasteAttributes(copyAttributes(source), ['place', 'blend', 'volume', 'fade'], [{ clip: source, lengthMs: 9000 }, { clip: target, lengthMs }])[0] as any).edits;
    expect(Object.fromEntries(edits.map((e: any) => [e.prop, e.value]))).toMatchObject(want);
    expect(edits.every((e: any) => e.clip === target.id)).toBe(true);
    if (target.src.endsWith('.mp3')) expect(edits.map((e: any) => e.prop)).toEqual(['volume', 'fade']);
  });
});

describe('loudness', () => {
  it.each<[number, number, ReturnType<typeof normalizedVolume>, string | null]>([
    [-30, -14, { kind: 'capped', volume: 5, reachable: -16 }, "c can't reach -14 LUFS: at 500% it is -16 LUFS"],
    [-20, -14, { kind: 'set', volume: 1.995 }, 'c: -20 LUFS → -14 LUFS (volume 200%)'],
    [-14, -14, { kind: 'set', volume: null }, 'c: -14 LUFS → -14 LUFS (volume 100%)'],
    [-70, -14, { kind: 'silent' }, 'c has no sound to measure'],
  ])('a clip at %s LUFS to %s LUFS', (lufs, target, want, line) => {
    const n = normalizedVolume(lufs, target);
    expect(n).toEqual(want);
    expect(normalizedLine('c', lufs, target, n, true)).toBe(line);
  });
});

describe('paste and duplicate', () => {
  const lanesOf = (f: Film) => buildLanes(f, { durations });

  it.each<[string, Film, string[], Parameters<typeof pasteOps>[2], string[]]>([
    ['a 3 s video pasted on a busy track lands on a new track above it',
      film(track([['a', 'v.mp4', 0, [0, 3]], ['b', 'w.mp4', 3, [0, 3]]])), ['a'], { atMs: 2000, targetDoc: 0, magnet: false },
      ['v.mp4@2', 'v.mp4@0 w.mp4@3']],
    ['onto a free stretch it lands on the track itself', film(track([['a', 'v.mp4', 0, [0, 3]]])), ['a'], { atMs: 5000, targetDoc: 0 },
      ['v.mp4@0 v.mp4@5']],
    ['a video with its sound gets a new "-copy" link of its own',
      film(track([['v', 'v.mp4', 0, [0, 2], linked('L')]]), track([['s', 'voice/a.mp3', 0, [0, 2], linked('L')]])), ['v', 's'], { atMs: 3000 },
      ['v.mp4@0~L v.mp4@3~v-copy', 'a.mp3@0~L a.mp3@3~v-copy']],
    ['one clip of a linked pair pasted alone is unlinked',
      film(track([['v', 'v.mp4', 0, [0, 2], linked('L')]]), track([['s', 'voice/a.mp3', 0, [0, 2], linked('L')]])), ['v'], { atMs: 3000 },
      ['v.mp4@0~L v.mp4@3', 'a.mp3@0~L']],
    ['clips from two tracks pasted over a row move by its offset from the upper one',
      film(track([['t', 'title.html', 0, [0, 1]]]), track([['v', 'v.mp4', 0, [0, 2]]]), track([['w', 'w.mp4', 0, [0, 2]]])),
      ['t', 'v'], { atMs: 4000, targetDoc: 1, pointed: true }, ['title.html@0', 'v.mp4@0 title.html@4', 'w.mp4@0 v.mp4@4']],
  ])('%s', (_n, f, ids, o, want) => {
    const r = pasteOps(copyEntries(lanesOf(f), f, ids), model(f), { ...o, film: f });
    expect(bySrc(run(f, r as any))).toEqual(want);
  });

  it('a clip deleted after the copy is pasted from the copy kept; a locked target refuses', () => {
    const f = film(track([['a', 'v.mp4', 0, [0, 1]]]), track([['b', 'w.mp4', 0, [0, 1]]], { locked: true }));
    const entries = copyEntries(lanesOf(f), f, ['a']);
    const gone = film(track([]), f.tracks[1]);
    const out = run(gone, pasteOps(entries, model(gone), { atMs: 2000, targetDoc: 0 }) as any);
    expect(out.tracks[0].clips).toMatchObject([{ src: 'v.mp4', at: 2, time: [0, 1] }]);
    expect(pasteOps(entries, model(f), { atMs: 2000, targetDoc: 1 })).toEqual({ error: 'locked' });
  });

  it('duplicating a clip on the main track pushes what follows right by its length', () => {
    const f = film(track([['a', 'v.mp4', 0, [0, 2]], ['b', 'w.mp4', 2, [0, 1]]]));
    const out = run(f, duplicateOps(copyEntries(lanesOf(f), f, ['a']), model(f), { film: f }) as any);
    expect(bySrc(out)).toEqual(['v.mp4@0 v.mp4@2 w.mp4@4']);
  });

  it('an Alt-drag onto the magnet main track lays the copy in at the cut under the pointer; elsewhere it lands in place', () => {
    const f = film(track([['t', 'title.html', 0, [0, 1]]]), track([['a', 'v.mp4', 0, [0, 2]], ['b', 'w.mp4', 2, [0, 2]]]));
    const entries = copyEntries(lanesOf(f), f, ['a']);
    expect(bySrc(run(f, duplicateByDrag(entries, model(f), { deltaMs: 2500, pointerMs: 3500, magnet: true, film: f }) as any)))
      .toEqual(['title.html@0', 'v.mp4@0 w.mp4@2 v.mp4@4']);
    expect(bySrc(run(f, duplicateByDrag(entries, model(f), { deltaMs: 1500, pointerMs: 2200, magnet: true, film: f }) as any)))
      .toEqual(['title.html@0', 'v.mp4@0 v.mp4@2 w.mp4@4']);
    expect(bySrc(run(f, duplicateByDrag(entries, model(f), { deltaMs: 3000, to: { a: 0 }, magnet: true, film: f }) as any)))
      .toEqual(['title.html@0 v.mp4@3', 'v.mp4@0 w.mp4@2']);
  });
});

describe('the magnet', () => {
  it('switched on closes every gap of the main track, the leading one too', () => {
    const f = film(track([['t', 'title.html', 3, [0, 1]]]), track([['a', 'v.mp4', 1, [0, 1]], ['b', 'w.mp4', 4, [0, 1]]]));
    const tracks = model(f);
    expect(summary(run(f, closeTrackGaps(tracks, mainTrackOf(tracks), { linkage: false }).ops))).toEqual(['t@3 t:0,1', 'a@0 t:0,1 | b@1 t:0,1']);
  });
});

describe('the block menu', () => {
  const f = film(track([['v', 'v.mp4', 0, [0, 4]], ['p', 'p.png', 4, [0, 2]]]));
  const lanes = buildLanes(f, { durations });
  const block = (id: string) => lanes.flatMap((l) => l.blocks).find((b) => b.clipId === id)!;
  const words = (k: string) => k;
  const menu = (id: string, playheadMs: number, extra: Partial<Parameters<typeof blockMenuItems>[0]> = {}) => blockMenuItems({
    chosen: [id], blocks: [block(id)], block: block(id), lockedRow: () => false, tracks: model(f), playheadMs, speedMode: null,
    setSpeedMode: () => {}, missing: false, relinkTo: [], hasClipboard: false, words,
    actions: { freeze: () => {}, split: () => {}, detach: () => {}, fade: () => {}, copy: () => {}, paste: () => {}, remove: () => {} }, ...extra,
  }).filter((x) => x !== 'separator').map((x: any) => [x.label, x.disabled ? x.hint : 'on']);

  it('offers each tool with the reason it is off', () => {
    expect(menu('v', 5000)).toEqual([
      ['timeline.freezeFrame', 'timeline.playheadOff'], ['timeline.splitAtPlayhead', 'timeline.splitHint'],
      ['timeline.speedMode', 'on'], ['timeline.detachAudio', 'timeline.noSound'],
      ['timeline.fadeIn', 'on'], ['timeline.fadeOut', 'on'], ['timeline.copy', 'on'], ['timeline.paste', 'timeline.nothingCopied'],
      ['timeline.delete', 'on'], ['timeline.rippleDelete', 'on']]);
    // A still has no frame to freeze nor sound to detach; on a locked row everything says so.
    expect(menu('p', 5000).map((x) => x[0])).not.toContain('timeline.freezeFrame');
    expect(menu('v', 1000, { lockedRow: () => true }).filter((x) => x[1] === 'timeline.trackLocked').map((x) => x[0]))
      .toEqual(['timeline.freezeFrame', 'timeline.splitAtPlayhead', 'timeline.speedMode', 'timeline.detachAudio', 'timeline.paste',
        'timeline.delete', 'timeline.rippleDelete']);
  });
});

describe('"Export this clip" in the block menu', () => {
  const f = film(track([['pg', 'shot.html', 0, [0, 2]], ['v', 'v.mp4', 2, [0, 4]]]));
  const blocks = buildLanes(f, { durations }).flatMap((l) => l.blocks);
  const asked: string[] = [];
  const entry = (b: any, lockedRow = false) => blockMenuItems({
    chosen: b.clipId ? [b.clipId] : [], blocks: [b], block: b, lockedRow: () => lockedRow, tracks: model(f), playheadMs: 0, speedMode: null,
    setSpeedMode: () => {}, missing: false, relinkTo: [], hasClipboard: false, words: (k) => k,
    actions: { copy: () => {}, exportClip: (x) => asked.push(x.clipId!) },
  }).find((x: any) => x !== 'separator' && x.label === 'timeline.exportClip') as any;
  const page = blocks.find((b) => b.clipId === 'pg')!;
  it('is offered on page clips, on a locked track too, and opens the export on that clip', () => {
    expect(page.kind).toBe('mg');
    const e = entry(page, true);
    expect(e.disabled).toBeFalsy();
    e.onSelect();
    expect(asked).toEqual(['pg']);
    expect(entry(blocks.find((b) => b.clipId === 'v')!)).toBeUndefined();
  });
  it.each([
    ['a clip that is not in film.html', { loc: undefined }],
    ['a clip without an id to export it by', { clipId: undefined }],
  ])('is off for %s, saying why', (_n, o) => {
    expect(entry({ ...page, ...o })).toMatchObject({ disabled: true, hint: 'timeline.notExportable' });
  });
});

describe('relinking a missing file from the block menu', () => {
  const f = film(track([['g', 'gone.mp4', 0, [0, 4]]]));
  const b = buildLanes(f, { durations: { 'gone.mp4': 4 } })[0].blocks[0];
  const relinked: (string | null)[] = [];
  const entry = (relinkTo: string[], canPick: boolean) => blockMenuItems({
    chosen: ['g'], blocks: [b], block: b, lockedRow: () => false, tracks: model(f), playheadMs: 0, speedMode: null, setSpeedMode: () => {},
    missing: true, relinkTo, canPick, hasClipboard: false, words: (k) => k, actions: { relink: (_b, path) => relinked.push(path) },
  }).find((x: any) => x !== 'separator' && x.label === 'timeline.relink') as any;
  it('offers up to 8 project files, a separator and "Choose a file…", which asks for a file', () => {
    const e = entry(Array.from({ length: 10 }, (_, i) => `assets/g${i}.mp4`), true);
    expect(e.disabled).toBeFalsy();
    expect(e.submenu.map((x: any) => (x === 'separator' ? '—' : x.label))).toEqual([...Array.from({ length: 8 }, (_, i) => `assets/g${i}.mp4`), '—', 'timeline.chooseFile']);
    e.submenu[1].onSelect();
    e.submenu.at(-1).onSelect();
    expect(relinked).toEqual(['assets/g1.mp4', null]);
  });
  it('with nothing to offer and no picker it is off, saying why', () => {
    expect(entry([], false)).toMatchObject({ disabled: true, hint: 'timeline.noRelink' });
    expect(entry([], true).submenu.map((x: any) => x.label)).toEqual(['timeline.chooseFile']);
  });
});

describe('what a block says of its media', () => {
  const listing = { files: [{ path: 'assets/v.mp4' }], pages: [] } as any;
  const words = { noLength: 'no length', missing: 'gone, relink', decode: 'cannot play', other: 'reconnecting' };
  const b = { title: 'v.mp4' } as any;
  it.each<[string, string, any, string | null, string]>([
    ['a file no longer in the project', 'assets/gone.mp4', undefined, 'missing', 'v.mp4\ngone, relink'],
    ['a video this browser cannot play whose copy failed', 'assets/v.mp4', { needed: true, state: 'failed', reason: 'x' }, 'decode', 'v.mp4\ncannot play'],
    ['a video whose playable copy is being made', 'assets/v.mp4', { needed: true, state: 'making', ratio: 0.5 }, 'proxy', 'v.mp4\nreconnecting'],
    ['a video that plays', 'assets/v.mp4', { needed: false, state: 'ready' }, null, 'v.mp4'],
  ])('%s', (_n, src, proxy, trouble, title) => {
    const got = troubleOf(src, listing, proxy);
    expect(got).toBe(trouble);
    expect(blockTitle(b, got, words)).toBe(title);
  });
});

describe('a delete while rows still miss clips', () => {
  // Track 0 holds a and b; b is not measured yet, so its row is incomplete.
  const f = film(track([['a', 'a.mp4', 0, [0, 2]], ['b', 'b.mp4', 2]]), track([['c', 'c.mp4', 0, [0, 2]]]));
  const lanes = buildLanes(f, { durations: { 'a.mp4': 2, 'c.mp4': 2 } });
  it.each([
    [['a'], true, false, true],
    [['a'], false, true, true],
    [['a'], false, false, false],
    [['c'], true, true, false],
  ] as const)('deleting %j (ripple %s, magnet %s) waits: %s', (ids, ripple, magnet, want) => {
    expect(deleteWaits(lanes, [...ids], { ripple, magnet })).toBe(want);
  });
  it('waits for the rows laid out again and deletes on their tracks', () => {
    const committed: Op[][] = [];
    let waiting: ((c: CommandContext) => void) | null = null;
    const context = (ls: typeof lanes): CommandContext => ({
      lanes: ls, tracks: toEditTracks(ls), links: new Map(), selected: ['a'], playheadMs: 0, target: null, opts: { fps: 30, magnet: true },
      gapPicked: false, closeGap: () => {}, blockOfClip: (id) => ls.flatMap((l) => l.blocks).find((b) => b.clipId === id) ?? null,
      commit: async (plan) => { committed.push(plan?.ops ?? []); return true; }, say: () => {}, onSelect: () => {}, words: (k) => k,
      later: (run) => { waiting = run; },
    });
    editCommands(context(lanes)).remove(true);
    expect(committed).toEqual([]);
    // Measured, b is on the row: the ripple delete of a pulls it to 0.
    waiting!(context(buildLanes(f, { durations: { 'a.mp4': 2, 'b.mp4': 3, 'c.mp4': 2 } })));
    expect(summary(applyOpsLocally(f, committed[0]))).toEqual(['b@0', 'c@0 t:0,2']);
  });
});
