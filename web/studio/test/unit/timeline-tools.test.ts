// The timeline's tools around its rows: where a menu opens, track names that follow their track,
// markers added, changed and stepped through, normalising a selection, and the audio meters.
import { describe, expect, it } from 'vitest';
import { placeMenu } from '../../src/lib/ui/menuPlace';
import { menuKeyTarget, placeSubmenu } from '../../src/lib/ui/menuPlace';
import { matchTrackEntries, writeTrackEntry } from '../../src/editor/timeline/tracknames';
import { addMarkerAt, changeMarker, markerStep, placeMarkers, readMarkers } from '../../src/editor/timeline/markers';
import { buildLanes } from '../../src/editor/timeline/lanes';
import { clipTools } from '../../src/editor/timeline/view/clipTools';
import { freshMeter, meterColour, meterStep, peakText } from '../../src/editor/timeline/meters';
import { historyRows } from '../../src/editor/timeline/history';
import { editModel, film, track } from './timeline-cases';
import { clampRowHeight, heardClips, keptHeight, reorderDrop, sizeHeight, sizeOf, toggleSolo, usualHeight } from '../../src/editor/timeline/tracktools';
import { prepare } from '../../src/editor/timeline/view/layout';
import { orderEdit } from '../../src/editor/timeline/view/trackEdits';
import { blockMenuItems, rowMenuItems } from '../../src/editor/timeline/view/menu';
import { awaitImported, replaceCandidates, replaceClipMedia } from '../../src/editor/timeline/view/clipTools';
import type { Resource } from '../../src/editor/timeline/landing';

describe('where a menu opens', () => {
  const win = { w: 1000, h: 800 };
  it.each([
    ['in the open: at the point', { x: 100, y: 100 }, { left: 100, top: 100 }],
    ['near the bottom right corner: up and to the left', { x: 990, y: 790 }, { left: 790, top: 490 }],
    ['near the bottom with a flip height: above it', { x: 100, y: 700, flip: 20 }, { left: 100, top: 380 }],
    ['near the top left: 8 px inside', { x: 0, y: 0 }, { left: 8, top: 8 }],
  ])('%s', (_, at, want) => {
    expect(placeMenu(at, { w: 200, h: 300 }, win)).toMatchObject(want);
  });
  it('a menu taller than the window is cut to its height − 16 px and scrolls', () => {
    expect(placeMenu({ x: 10, y: 10 }, { w: 200, h: 2000 }, win)).toEqual({ left: 10, top: 8, maxHeight: 784 });
  });
});

describe('track names', () => {
  const tracks = [{ index: 0, clips: [{ id: 'a' }, { id: 'b' }] }, { index: 1, clips: [{ id: 'c' }] }];
  it('follow their track when it moves above another; an entry whose clips are gone keeps its index', () => {
    const named = writeTrackEntry([], tracks, 1, { name: 'Voice' });
    const swapped = [{ index: 0, clips: [{ id: 'c' }] }, { index: 1, clips: [{ id: 'a' }, { id: 'b' }] }];
    expect(matchTrackEntries(named, swapped).get(0)?.name).toBe('Voice');
    expect(matchTrackEntries(named, swapped).get(1)).toBeUndefined();
    const stray = [{ index: 1, clips: ['gone'], name: 'Old' }];
    expect(matchTrackEntries(stray, tracks).get(1)?.name).toBe('Old');
    // Taken by a track's own entry, the index is not given to the stray one.
    expect(matchTrackEntries([...stray, { index: 0, clips: ['c'], name: 'C' }], tracks).get(1)?.name).toBe('C');
  });
  it('renaming replaces the track\'s entry; an empty name removes it', () => {
    const one = writeTrackEntry([], tracks, 0, { name: 'Main' });
    const two = writeTrackEntry(one, tracks, 0, { name: 'Pictures' });
    expect(two).toEqual([{ name: 'Pictures', index: 0, clips: ['a', 'b'] }]);
    expect(writeTrackEntry(two, tracks, 0, null)).toEqual([]);
  });
});

describe('markers', () => {
  const f = film(track([['a', 'v.mp4', 0, [2, 6]], ['b', 'w.mp4', 4, [0, 4], { speed: 2 }]]));
  const lanes = buildLanes(f, { durations: { 'v.mp4': 10, 'w.mp4': 10 } });
  const blocks = lanes.flatMap((l) => l.blocks);
  it('a marker on a selected clip takes its source time; a second one at the same place opens the first', () => {
    const on = blocks.filter((b) => b.clipId === 'b');
    const first = addMarkerAt([], 5000, on);
    expect(first.list).toEqual([{ id: 'm1', t: 2, clip: 'b', color: 'blue' }]);
    const again = addMarkerAt(first.list, 5000, on);
    expect(again).toMatchObject({ added: false, open: 'm1' });
    expect(again.list).toBe(first.list);
    // Without a selected clip there, the marker is the film's; ids skip the taken ones.
    const film2 = addMarkerAt([{ id: 'm2', t: 9, color: 'red' }], 1234.4, []);
    expect(film2.list[1]).toEqual({ id: 'm3', t: 1.234, color: 'blue' });
    expect(placeMarkers(first.list, lanes).map((p) => p.ms)).toEqual([5000]);
  });
  it('a list read from disk keeps valid entries only, at most 1000: the 1001st is dropped', () => {
    const many = Array.from({ length: 1001 }, (_, i) => ({ id: `m${i + 1}`, t: i }));
    const read = readMarkers([{ id: '', t: 1 }, { id: 'x', t: -1 }, { id: 'y', t: Infinity }, ...many]);
    expect(read).toHaveLength(1000);
    expect(read.at(-1)?.id).toBe('m1000');
  });
  const old = { id: 'm1', t: 4, name: 'Old', color: 'blue' as const };
  it.each([
    [{ name: '  Big moment  ' }, { ...old, name: 'Big moment' }],
    [{ name: '   ' }, { id: 'm1', t: 4, color: 'blue' }],
    [{ name: 'x'.repeat(90) }, { ...old, name: 'x'.repeat(80) }],
    [{ t: -3 }, { ...old, t: 0 }],
    [{ t: 1.23456 }, { ...old, t: 1.235 }],
    [{ color: 'red' as const }, { ...old, color: 'red' }],
  ])('a change %j gives %j', (change, want) => {
    expect(changeMarker([old, { id: 'm2', t: 1, color: 'green' }], 'm1', change)).toEqual([want, { id: 'm2', t: 1, color: 'green' }]);
  });
  it('next and previous step past markers closer than 1 ms', () => {
    const placed = placeMarkers(readMarkers([{ id: 'a', t: 1 }, { id: 'b', t: 2 }, { id: 'c', t: 3 }]), lanes);
    expect(markerStep(placed, 2000.5, 1)).toBe(3000);
    expect(markerStep(placed, 2000.5, -1)).toBe(1000);
    expect(markerStep(placed, 3000, 1)).toBeNull();
  });
});

describe('normalising loudness', () => {
  it('three clips of which one is silent make two volume edits and report the silent one', async () => {
    const f = film(track([['a', 'a.mp3', 0, [0, 2]], ['b', 'b.mp3', 2, [0, 2]], ['c', 'c.mp3', 4, [0, 2]]]));
    const lanes = buildLanes(f, { durations: { 'a.mp3': 2, 'b.mp3': 2, 'c.mp3': 2 } });
    const blocks = lanes.flatMap((l) => l.blocks);
    const lufs: Record<string, number> = { 'a.mp3': -20, 'b.mp3': -70, 'c.mp3': -30 };
    const commits: any[] = [];
    const said: string[] = [];
    const tools = clipTools({
      film: f, lanes, tracks: [], facts: {} as any, selected: ['a', 'b', 'c'], playheadMs: 0, opts: { fps: 30 } as any,
      blockOfClip: (id) => blocks.find((b) => b.clipId === id) ?? null,
      commit: async (plan) => { commits.push(plan!.ops); return true; }, say: (s) => said.push(s), words: (k) => k,
      clipboard: { current: [] }, attributes: { current: null }, askGroups: () => {},
      loudness: async (path) => lufs[path],
    });
    await tools.normalize(blocks, -14);
    expect(commits).toEqual([[{ op: 'props', edits: [{ clip: 'a', prop: 'volume', value: 1.995 }, { clip: 'c', prop: 'volume', value: 5 }] }]]);
    expect(said.at(-1)).toContain('b has no sound to measure');
  });
});

describe('audio meters', () => {
  it.each([
    ['a sample of 0.999 lights the lamp', [0, 0.999, -0.2], true],
    ['a sample of -0.999 too', [-0.999], true],
    ['0.998 does not', [0.998, 0.5], false],
  ])('%s', (_, samples, clipped) => {
    expect(meterStep(freshMeter(), samples, 16, true, 0).clipped).toBe(clipped);
  });
  it('levels fall at 12 dB a second playing, four times as fast stopped; the peak holds 1.5 s', () => {
    const loud = meterStep(freshMeter(), [0.5, -0.5], 16, true, 0);
    expect(loud.peak).toBeCloseTo(-6.02, 1);
    expect(meterStep(loud, [], 1000, true, 1000).peak).toBeCloseTo(-18.02, 1);
    expect(meterStep(loud, null, 1000, false, 1000).peak).toBeCloseTo(-54.02, 1);
    expect(meterStep(loud, [], 1000, true, 1000).held).toBeCloseTo(-6.02, 1);
    expect(meterStep(loud, [], 500, true, 2000).held).toBeCloseTo(-12.02, 1);
    expect([meterColour(-20), meterColour(-17), meterColour(-6)]).toEqual(['green', 'yellow', 'red']);
    expect([peakText(-60), peakText(-3.04)]).toEqual(['-∞', '-3.0']);
  });
});

describe('the edit-history list', () => {
  const words: Record<string, string> = { 'history.stepLock': 'Locked {track}', 'history.stepDuplicate': 'Duplicated {clip}', 'timeline.tools.unnamedStep': 'Edit' };
  it('lists steps newest first, undone ones marked, the next to undo flagged; picking rolls to just after it', () => {
    const rows = historyRows({ done: [{ label: 'history.stepLock|V1' }, { label: '' }], undone: [{ label: 'history.stepDuplicate|a' }] }, (k) => words[k] ?? k);
    expect(rows).toEqual([
      { label: 'Duplicated a', undone: true, next: false, keep: 3 },
      { label: 'Edit', undone: false, next: true, keep: 2 },
      { label: 'Locked V1', undone: false, next: false, keep: 1 },
    ]);
    expect(historyRows({ done: [], undone: [] }, (k) => k)).toEqual([]);
  });
});

describe('track header tools', () => {
  const f = film(track([['a', 'a.html', 0, [0, 2]]]), track([['v', 'v.mp4', 0, [0, 2]]]), track([['s', 's.wav', 0, [0, 2]], ['s2', 's.wav', 3, [0, 1]]]));
  const lanes = buildLanes(f, { durations: { 'v.mp4': 2, 's.wav': 2 } });
  it.each([
    ['a click solos a track', new Set<number>(), 2, false, [2]],
    ['a second click stops it', new Set([2]), 2, false, []],
    ['clicks add tracks', new Set([1]), 2, false, [1, 2]],
    ['⌥-click keeps only that one', new Set([1, 2]), 2, true, [2]],
    ['⌥-click on the only one clears the solo', new Set([2]), 2, true, []],
  ])('%s', (_, solo, index, only, want) => {
    expect([...toggleSolo(solo, index, only)].sort()).toEqual(want);
  });
  it('only the soloed tracks\' clips sound; with none soloed, everything does', () => {
    expect(heardClips(lanes, new Set())).toBeNull();
    expect([...heardClips(lanes, new Set([2]))!].sort()).toEqual(['s', 's2']);
  });
  it('a header dropped on a row goes to its track; above all rows the first, below them the last', () => {
    const { rows } = prepare(lanes, 0);
    const doc = (i: number) => rows.findIndex((r) => r.lane.docIndex === i);
    const mid = (i: number) => rows[doc(i)].top + rows[doc(i)].height / 2;
    expect(reorderDrop(rows, mid(1))).toBe(1);
    expect(reorderDrop(rows, -50)).toBe(0);
    expect(reorderDrop(rows, 1e5)).toBe(2);
    expect(orderEdit(rows[doc(2)].lane, 0)!.ops).toEqual([{ op: 'props', edits: [{ clip: 's', prop: 'trackOrder', value: { from: 2, to: 0 } }] }]);
    expect(orderEdit(rows[doc(2)].lane, 2)).toBeNull();
  });
  it('heights stay within 28–160 px and are not kept when they equal the usual height', () => {
    const sound = lanes.find((l) => l.docIndex === 2)!;
    expect([clampRowHeight(3), clampRowHeight(500)]).toEqual([28, 160]);
    expect(keptHeight(sound, usualHeight(sound))).toBeNull();
    expect(keptHeight(sound, 90)).toBe(90);
    expect(sizeOf(sound, undefined)).toBe('medium');
    expect(sizeOf(sound, sizeHeight(sound, 'large')!)).toBe('large');
    expect(sizeOf(sound, 91)).toBeNull();
  });
  it('heights follow their track when tracks are reordered', () => {
    const before = [{ index: 0, clips: [{ id: 'a' }] }, { index: 1, clips: [{ id: 'v' }] }];
    const kept = writeTrackEntry([], before, 1, { height: 100 });
    const after = [{ index: 0, clips: [{ id: 'v' }] }, { index: 1, clips: [{ id: 'a' }] }];
    expect(matchTrackEntries(kept, after).get(0)?.height).toBe(100);
  });
});

describe('the row menu', () => {
  const f = film(track([['a', 'a.html', 0, [0, 1]], ['b', 'b.html', 2, [0, 1]]]), track([['c', 'c.html', 0, [0, 3]]], { locked: true }));
  const lanes = buildLanes(f, {});
  const tracks = editModel(f);
  const items = (doc: number, atMs: number, clip: boolean) => rowMenuItems({ lane: lanes.find((l) => l.docIndex === doc)!, tracks, atMs,
    hasClipboard: clip, words: (k) => k, actions: { paste: () => {}, closeGap: () => {}, closeAll: () => {} } })
    .map((x) => (x === 'separator' ? '-' : `${x.label}${x.disabled ? ` (${x.hint})` : ''}`));
  it.each([
    ['in a gap: paste, close gap, close all gaps', 0, 1500, true, ['timeline.paste', 'timeline.tools.closeGap', 'timeline.tools.closeAllGaps']],
    ['past the end, nothing copied: paste disabled, close all gaps', 0, 5000, false, ['timeline.paste (timeline.nothingCopied)', 'timeline.tools.closeAllGaps']],
    ['on a locked track: paste disabled, no gaps closed', 1, 4000, true, ['timeline.paste (timeline.trackLocked)']],
  ])('%s', (_, doc, at, clip, want) => { expect(items(doc, at, clip)).toEqual(want); });
});

describe('replacing a clip\'s media', () => {
  const f = film(track([['p', 'a.png', 0, [0, 2]], ['v', 'v.mp4', 2, [0, 2]]]), track([['s', 's.wav', 0, [0, 2]]]));
  const files = [
    { path: 'a.png', name: 'a.png', kind: 'image' }, { path: 'b.png', name: 'b.png', kind: 'image' },
    { path: 'w.mp4', name: 'w.mp4', kind: 'video', durationMs: 1000 }, { path: 't.wav', name: 't.wav', kind: 'audio', durationMs: 500 },
  ] as Resource[];
  it.each([
    ['a picture by pictures and videos, never its own file', 'p', ['b.png', 'w.mp4']],
    ['a sound by sounds or videos', 's', ['w.mp4', 't.wav']],
  ])('%s', (_, clip, want) => { expect(replaceCandidates(f, clip, files).map((r) => r.path)).toEqual(want); });
  it('replacing by a shorter sound says how much shorter the clip is', async () => {
    const said: string[] = [];
    let ops: unknown = null;
    const ok = await replaceClipMedia({ film: f, commit: async (p) => { ops = p.ops; return true; }, say: (x) => said.push(x), words: (k) => (k === 'timeline.replaceShort' ? '{s} s shorter' : k) },
      's', 2000, files[3]);
    expect(ok).toBe(true);
    expect(JSON.stringify(ops)).toContain('"value":"t.wav"');
    expect(said).toEqual(['1.50 s shorter']);
  });
  it('a file from the computer is waited for until it is listed with its duration, and given up after 30 s', async () => {
    let clock = 0;
    const sleep = async (ms: number) => { clock += ms; };
    let listed: Resource[] = [];
    const late = awaitImported('n.wav', () => {
      if (clock >= 1000) listed = [{ path: 'n.wav', name: 'n.wav', kind: 'audio', ...(clock >= 2000 ? { durationMs: 700 } : {}) }];
      return listed;
    }, sleep, () => clock);
    expect((await late)?.durationMs).toBe(700);
    expect(clock).toBe(2000);
    clock = 0;
    expect(await awaitImported('never.wav', () => [], sleep, () => clock)).toBeNull();
    expect(clock).toBe(30000);
  });
});

describe('moving through a menu by keys', () => {
  it.each([
    ['Down from the last wraps to the first', 'ArrowDown', 2, 0],
    ['Up from the first wraps to the last', 'ArrowUp', 0, 2],
    ['Down with nothing focused takes the first', 'ArrowDown', -1, 0],
    ['End jumps to the last', 'End', 0, 2],
    ['Home jumps to the first', 'Home', 2, 0],
    ['Enter chooses', 'Enter', 1, 'choose'],
    ['Space chooses', ' ', 1, 'choose'],
    ['other keys are left alone', 'x', 1, null],
  ])('%s', (_, key, at, want) => { expect(menuKeyTarget(key, at, 3)).toBe(want); });
});

describe('where a submenu opens', () => {
  const win = { w: 1000, h: 800 };
  it.each([
    ['4 px right of its item', { left: 100, right: 300, top: 50 }, { left: 304, top: 50 }],
    ['left of its item when it does not fit', { left: 700, right: 900, top: 50 }, { left: 496, top: 50 }],
    ['kept 8 px above the bottom', { left: 100, right: 300, top: 750 }, { left: 304, top: 592 }],
  ])('%s', (_, item, want) => { expect(placeSubmenu(item, { w: 200, h: 200 }, win)).toEqual(want); });
});

describe('the block menu\'s keys', () => {
  it('entries with an action show its key; others show none', () => {
    const lanes = buildLanes(film(track([['a', 'a.html', 0, [0, 2]]])), {});
    const b = lanes[0].blocks[0];
    const items = blockMenuItems({ chosen: ['a'], blocks: [b], block: b, lockedRow: () => false, tracks: editModel(film(track([['a', 'a.html', 0, [0, 2]]]))),
      playheadMs: 1000, speedMode: null, setSpeedMode: () => {}, missing: false, relinkTo: [], hasClipboard: false, words: (k) => k,
      keyHint: (a) => `<${a}>`, actions: { split: () => {}, copy: () => {}, remove: () => {}, link: () => {} } });
    const shown = items.filter((x) => x !== 'separator').map((x) => [x.label, x.shortcut ?? null]);
    expect(shown).toEqual([
      ['timeline.splitAtPlayhead', '<split>'], ['timeline.speedMode', null], ['timeline.copy', '<copy>'],
      ['timeline.delete', '<remove>'], ['timeline.rippleDelete', '<ripple-delete>'],
    ]);
  });
});
