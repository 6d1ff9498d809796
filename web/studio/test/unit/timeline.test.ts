// The timeline editing model: rows, plans, ripple, magnet, linkage, snapping, transitions and fades.
import { describe, expect, it } from 'vitest';
import { wordFor, type Language } from '../../src/lib/words';
import { applyOpsLocally, type Film, type Op } from '../../src/editor/filmops';
import { PLAN_CASES, summary } from './timeline-cases';

describe('plans give the film they promise', () => {
  for (const c of PLAN_CASES) {
    it(c.name, () => {
      expect(summary(applyOpsLocally(c.film, c.ops()))).toEqual(c.want);
    });
  }
});

import { buildLanes, toEditTracks, linksOf } from '../../src/editor/timeline/lanes';
import { changeSpeed, makeRoom, moveClips, nudgeClips, removeClips, trimEdges } from '../../src/editor/timeline/gestures';
import { splitPlanAt } from '../../src/editor/timeline/actions';
import { frameRate, snapToFrame } from '../../src/editor/timeline/model';
import { clearPlace, snapTargets, snapTo, trimDrag } from '../../src/editor/timeline/snap';
import {
  changeTransition, cutNear, detectTransitions, handleFadeMs, handleFadeOps, handleTitle,
} from '../../src/editor/timeline/transitions';
import { editModel, factsFor, fade, film, track } from './timeline-cases';

const videos = { 'v.mp4': 10, 'w.mp4': 10 };

describe('rows of the timeline', () => {
  it('overlapping clips of one track make more rows of it, badges counted from the bottom and the top', () => {
    const lanes = buildLanes(film(
      track([['t', 'title.html', 0, [0, 1]]]),
      track([['a', 'v.mp4', 0, [0, 2]], ['b', 'w.mp4', 1, [0, 2]], ['c', 'v.mp4', 3, [0, 1]]]),
      track([['m', 'music/bed.mp3', 0, [0, 4]]]),
    ), { durations: videos });
    expect(lanes.map((l) => [l.lane, l.name, l.index, l.badge, l.main, l.blocks.map((b) => b.clipId)])).toEqual([
      ['doc-0', 'mg', 1, 'P1', false, ['t']],
      ['doc-1', 'video', 1, 'V2', true, ['a', 'c']],
      ['doc-1#2', 'video 2', 2, 'V1', true, ['b']],
      ['doc-2', 'audio', 1, 'A1', false, ['m']],
    ]);
    const a = lanes[1].blocks[0];
    expect([a.id, a.loc, a.kind, a.nextMs, a.room, lanes[3].blocks[0].kind]).toEqual(['v#1.0', 'film.html#1.0', 'video', 3000, { headMs: 0, tailMs: 8000 }, 'music']);
    expect(toEditTracks(lanes).map((t) => t.clips.map((c) => c.id))).toEqual([['t'], ['a', 'b', 'c'], ['m']]);
  });

  it('timings: the measured span, the film\'s own values, a clip not placed yet, and no length after a failure', () => {
    const f = film(track([['a', 'v.mp4', 2, [0, 1]], ['p', 'page.html', 0]]), track([]));
    const measured = buildLanes(f, { spans: [{ id: 'a', at: 5, end: 7 }] });
    // The film says 2 s and 1 s long: its own values win over the measure.
    expect(measured[0].blocks.map((b) => [b.clipId, b.startMs, b.endMs])).toEqual([['a', 2000, 3000]]);
    expect([measured[0].incomplete, measured[1].blocks, measured[1].name]).toEqual([true, [], null]);
    const failed = buildLanes(f, { failed: true });
    expect(failed.filter((l) => l.docIndex === 0).flatMap((l) => l.blocks).map((b) => [b.clipId, b.endMs - b.startMs, b.noLength ?? false])).toEqual([['p', 5000, true], ['a', 1000, false]]);
    expect(buildLanes(film(track([['p', 'page.html', 0]])))).toEqual([]);
  });

  it('a video whose sound plays with it is marked, and gives no sound block', () => {
    const f = film(track([['v', 'v.mp4', 1, [0, 2]]]));
    const byLoc = buildLanes(f, { sounds: [{ src: '/p/v.mp4', loc: 'film.html#0.0', at: 1, from: 0, to: 2 }] });
    const bySrc = buildLanes(f, { sounds: [{ src: '/p/v.mp4', at: 1.001, from: 0, to: 2 }] });
    const other = buildLanes(f, { sounds: [{ src: '/p/v.mp4', at: 1.5, from: 0, to: 2 }] });
    expect([byLoc, bySrc, other].map((l) => [l.length, l[0].blocks[0].ownAudio ?? false])).toEqual([[1, true], [1, true], [1, false]]);
  });
});

describe('gestures and their limits', () => {
  it('nudging stops at a flush neighbour and at 0', () => {
    const tracks = editModel(film(track([['x', 'a.html', 0, [0, 1]], ['y', 'b.html', 1, [0, 1]]]), track([['v', 'v.mp4', 0, [0, 9]]])));
    expect(nudgeClips(tracks, ['x'], 1)).toBeUndefined();
    expect(nudgeClips(tracks, ['x'], -1)).toBeUndefined();
    const back = nudgeClips(tracks, ['y'], 1)!;
    expect(back.placed.y!.startMs).toBeCloseTo(1033.33, 1);
    // On the magnet main track nothing nudges.
    expect(nudgeClips(tracks, ['v'], 1, { magnet: true })).toBeUndefined();
  });

  it('a speed that would overrun the next clip is refused with the slowest that fits, rounded up', () => {
    const tracks = editModel(film(track([['a', 'v.mp4', 0, [0, 2]], ['b', 'w.mp4', 3, [0, 1]]])), { durations: videos });
    expect(changeSpeed(tracks, ['a'], 0.5).slowest).toBe(0.67);
    expect(changeSpeed(tracks, ['a'], 0.67).ops).toHaveLength(1);
  });

  it('a move onto a locked track, or of a missing clip, gives no plan', () => {
    const tracks = editModel(film(track([['p', 'a.html', 0, [0, 1]]], { locked: true }), track([['v', 'v.mp4', 0, [0, 2]]])));
    expect(moveClips(tracks, { ids: ['v'], deltaMs: 0, to: { v: 0 } })).toBeUndefined();
    expect(moveClips(tracks, { ids: ['p'], deltaMs: 100 })).toBeUndefined();
    expect(moveClips(tracks, { ids: ['nope'], deltaMs: 100 })).toBeUndefined();
  });

  it('a plain delete off the main track leaves the gap; linkage off leaves the titles', () => {
    const f = film(track([['t', 'title.html', 2.5, [0, 1]]]), track([['a', 'v.mp4', 0, [0, 2]], ['b', 'v.mp4', 2, [2, 4]]]));
    const tracks = editModel(f, { durations: videos });
    expect(removeClips(tracks, ['b'], { magnet: true, linkage: false }).ops).toEqual([{ op: 'remove', clip: 'b' }]);
    expect(removeClips(tracks, ['t'], { magnet: true }).ops).toEqual([{ op: 'remove', clip: 't' }]);
  });
});

describe('snapping', () => {
  const lanes = buildLanes(film(track([['a', 'v.mp4', 0, [0, 1]], ['b', 'w.mp4', 2, [0, 1]]])), { durations: videos });
  const targets = snapTargets(lanes, { playheadMs: 1500, markers: [2600], dragged: new Set(['w#0.1']) });

  it('snaps to the nearest target within 8 px, leaving out the dragged blocks and the edge itself', () => {
    expect(targets.map((t) => [t.kind, t.ms])).toEqual([['zero', 0], ['playhead', 1500], ['marker', 2600], ['edge', 0], ['edge', 1000]]);
    expect(snapTo(1030, targets, 0.1)).toEqual({ ms: 1000, target: { kind: 'edge', ms: 1000 } });
    expect(snapTo(1090, targets, 0.1).target).toBeNull();
    expect(snapTo(1000.5, targets, 0.1, 1000).target).toBeNull();
    expect(snapTargets(lanes, { snap: false })).toEqual([]);
  });

  it('a trim drag stops at the source, the neighbour and 100 ms; a move never goes before 0', () => {
    const block = { startMs: 2000, endMs: 3000 };
    const end = trimDrag({ block, kind: 'end', deltaMs: 5000, targets: [], pxPerMs: 0.1, room: { headMs: 0, tailMs: 9000 }, neighbours: { nextStartMs: 4000 } });
    expect([end.endMs, end.snappedTo]).toEqual([4000, { ms: 4000, kind: 'edge' }]);
    expect(trimDrag({ block, kind: 'start', deltaMs: 5000, targets: [], pxPerMs: 0.1 }).startMs).toBe(2900);
    expect(trimDrag({ block, kind: 'move', deltaMs: -5000, targets: [], pxPerMs: 0.1 }).startMs).toBe(0);
    expect(trimDrag({ block, kind: 'move', deltaMs: -480, targets, pxPerMs: 0.1 }).startMs).toBe(1500);
  });

  it('offers the nearest clear place within 8 px', () => {
    expect(clearPlace({ startMs: 950, endMs: 1950 }, [{ startMs: 0, endMs: 1000 }], 0.1)).toBe(50);
    expect(clearPlace({ startMs: 500, endMs: 1500 }, [{ startMs: 0, endMs: 1000 }], 0.1)).toBeNull();
  });

  it('the frame grid knows the 1000/1001 rates', () => {
    expect([frameRate(29.97), frameRate(30), frameRate(0), frameRate(25)]).toEqual([30000 / 1001, 30, 30, 25]);
    expect(snapToFrame(1010, 25)).toBe(1000);
  });
});

describe('transitions and fades', () => {
  const detect = (f: ReturnType<typeof film>) => detectTransitions(editModel(f, { durations: videos }), factsFor(f));

  it('touching half-second fades are one dip to black of 1 s around the cut', () => {
    const f = film(track([['a', 'v.mp4', 0, [0, 2], fade(0, 0.5)], ['b', 'w.mp4', 2, [0, 2], fade(0.5, 0)]]));
    expect(detect(f)).toEqual([{ key: 'a|b', kind: 'dip-black', a: 'a', b: 'b', startMs: 1500, endMs: 2500, on: 'a', cutMs: 2000 }]);
    const white = film(track([['a', 'v.mp4', 0, [0, 2], fade(0, 0.5)], ['b', 'w.mp4', 2, [0, 2], fade(0.5, 0)]]),
      track([['w', 'transitions/white.html', 1.5, [0, 1]]]));
    expect(detect(white).map((t) => [t.kind, t.white])).toEqual([['dip-white', 'w']]);
  });

  it('a title over the clip below makes a dissolve only when its fade-in is the overlap', () => {
    const over = (fin: number) => film(track([['t', 'title.html', 1, [0, 3], fade(fin, 0)]]), track([['a', 'v.mp4', 0, [0, 2]]]));
    expect(detect(over(1)).map((t) => [t.key, t.kind, t.startMs, t.endMs, t.on])).toEqual([['a|t', 'dissolve', 1000, 2000, 't']]);
    expect(detect(over(0.4))).toEqual([]);
  });

  it('a video and its detached sound cross-faded with the next show one mark', () => {
    const link = (l: string, f: object) => ({ ...f, attrs: { 'data-link': l } });
    const f = film(
      track([['v2', 'w.mp4', 3, [0, 4], link('L2', fade(1, 0))]]),
      track([['v1', 'v.mp4', 0, [0, 4], link('L1', fade(0, 1))]]),
      track([['s1', 'voice/a.mp3', 0, [0, 4], link('L1', fade(0, 1))]]),
      track([['s2', 'voice/b.mp3', 3, [0, 4], link('L2', fade(1, 0))]]),
    );
    expect(detectTransitions(editModel(f, { durations: { 'v.mp4': 9, 'w.mp4': 9, 'voice/a.mp3': 9, 'voice/b.mp3': 9 } }), factsFor(f)).map((t) => t.kind)).toEqual(['dissolve']);
  });

  it('the cut near a time, and the errors of a change', () => {
    const f = film(track([['a', 'v.mp4', 0, [0, 2]], ['b', 'w.mp4', 2, [0, 2]]], { locked: true }));
    const tracks = editModel(f, { durations: videos });
    expect(cutNear(tracks, 0, 2001)).toEqual({ a: 'a', b: 'b', atMs: 2000 });
    expect(cutNear(tracks, 0, 3000)).toBeNull();
    expect(changeTransition(tracks, factsFor(f), { kind: 'add', type: 'fade-in', cut: { a: 'a', b: 'b' } })).toBe('locked');
    expect(changeTransition(tracks, factsFor(f), { kind: 'add', type: 'fade-in', cut: { a: null, b: null } })).toBe('none');
    expect(changeTransition(tracks, factsFor(f), { kind: 'remove', key: 'x|y' })).toBe('none');
  });

  it('a fade handle never drags past the other fade, and a group changes together', () => {
    expect(handleFadeMs(1000, 2000, 1500)).toBe(500);
    expect(handleFadeMs(410, 2000, 0, 30)).toBe(400);
    const link = { attrs: { 'data-link': 'L' } };
    const f = film(track([['v', 'v.mp4', 0, [0, 2], link]]), track([['s', 'voice/a.mp3', 0, [0, 2], link]]));
    const tracks = editModel(f, { durations: { 'v.mp4': 9, 'voice/a.mp3': 9 } });
    expect(handleFadeOps(tracks, factsFor(f), 'v', 'in', 500)).toEqual({ op: 'props', edits: [
      { clip: 'v', prop: 'fade', value: [0.5, 0] }, { clip: 's', prop: 'fade', value: [0.5, 0] }] });
    expect(handleFadeOps(tracks, factsFor(f), 'v', 'in', 500, true)!.edits).toHaveLength(1);
    expect(handleFadeOps(tracks, factsFor(f), 'v', 'in', 0)).toBeNull();
    expect(handleTitle('in', 500, (k) => wordFor(k, 'en'))).toBe('Fade in: 0.50 s — drag inward to fade (⌥: this clip alone)');
  });
});

describe('handles and marks', () => {
  it('a handle sits at its fade, clear of the trim handle, and a dip edge drag asks twice its distance to the cut', async () => {
    const { handleX, edgeDragMs, markBox, markTitle, showsHandles } = await import('../../src/editor/timeline/transitions');
    // A 100 px block trims within 8 px of an edge: an unfaded handle's 8 px circle starts past that.
    expect([handleX('in', 0, 100, 0.1), handleX('out', 0, 100, 0.1), handleX('in', 500, 100, 0.1), handleX('out', 500, 100, 0.1), handleX('in', 500, 10, 0.1)])
      .toEqual([12, 88, 50, 50, 5]);
    const dip = { key: 'a|b', kind: 'dip-black' as const, a: 'a', b: 'b', startMs: 1500, endMs: 2500, on: 'a', cutMs: 2000 };
    expect(edgeDragMs(dip, 2400, 'end', 25)).toBe(800);
    expect(edgeDragMs({ ...dip, kind: 'dissolve' }, 1490, 'start', 25)).toBe(1000);
    expect(edgeDragMs(dip, 2000, 'end', 25)).toBe(40);
    expect(markBox(dip, 60, 0.05)).toEqual({ top: 22, height: 16, width: 50, named: false });
    expect(markTitle(dip, (k) => wordFor(k, 'en'))).toBe('Dip to black · 1.00 s — drag an edge to change its length; Delete removes it');
    expect(showsHandles({ hasClip: true, rowLocked: false, widthPx: 18, selectMode: true, speedMode: false, moving: false })).toBe(false);
  });
});

describe('the words of transitions', () => {
  // Each language's own words, none of them left in English.
  it.each([
    ['zh-CN', '黑场过渡 · 1.00 秒', '淡入：0.50 秒', '淡出 0.25 秒', '这里没有剪切点'],
    ['ja', '黒へのディップ · 1.00 秒', 'フェードイン：0.50 秒', 'フェードアウト 0.25 秒', 'そこにはカットがありません'],
    ['ko', '검은색으로 전환 · 1.00초', '페이드 인: 0.50초', '페이드 아웃 0.25초', '거기에는 컷이 없습니다'],
    ['es', 'Fundido a negro · 1.00 s', 'Fundido de entrada: 0.50 s', 'Fundido de salida 0.25 s', 'Ahí no hay ningún corte'],
  ] as const)('%s', async (lang, mark, handle, label, none) => {
    const { errorWord, handleLabel, markTitle } = await import('../../src/editor/timeline/transitions');
    const t = (k: string) => wordFor(k, lang as Language);
    const dip = { key: 'a|b', kind: 'dip-black' as const, a: 'a', b: 'b', startMs: 1500, endMs: 2500, on: 'a', cutMs: 2000 };
    expect(markTitle(dip, t).startsWith(`${mark} — `)).toBe(true);
    expect(handleTitle('in', 500, t).startsWith(`${handle} — `)).toBe(true);
    expect(handleLabel('out', 250, t)).toBe(label);
    for (const e of ['none', 'locked', 'short'] as const) expect(t(errorWord(e))).not.toBe(wordFor(errorWord(e), 'en'));
    expect(t(errorWord('none')).startsWith(none)).toBe(true);
  });
});

describe('a blocked ripple', () => {
  it('closes only as far as the room and reports the rest', () => {
    const f = film(track([['x', 'v.mp4', 0, [0, 3]], ['y', 'w.mp4', 1, [0, 1]], ['z', 'v.mp4', 3.5, [0, 1]]]));
    const plan = removeClips(editModel(f, { durations: videos }), ['y'], { ripple: true, magnet: false });
    expect(plan.shortMs).toBe(500);
    expect(plan.placed.z).toEqual({ startMs: 3000, endMs: 4000, track: 0 });
  });
  it('says how much it left open, in each language', async () => {
    const { shortfallNote } = await import('../../src/editor/timeline/view/status');
    const note = (lang: Language, ms: number) => shortfallNote(ms, (k) => wordFor(k, lang));
    expect(note('en', 500)).toBe('Clips on another track were in the way: 0.50 s left open so everything stays in sync.');
    expect([note('zh-CN', 500), note('ja', 500), note('ko', 500), note('es', 500)]).toEqual([
      '其他轨道上的片段挡住了：留出 0.50 秒空隙，让所有内容保持同步。',
      '別のトラックのクリップが邪魔でした: すべての同期を保つため 0.50 秒を空けたままにしました。',
      '다른 트랙의 클립이 막고 있었습니다: 모든 것이 맞게 유지되도록 0.50초를 비워 두었습니다.',
      'Había clips de otra pista en medio: quedan 0.50 s libres para que todo siga sincronizado.',
    ]);
    expect(note('en', 1)).toBe(null);
  });
});

import { anchorsOnMain } from '../../src/editor/timeline/linkage';
import { workingCopy, type EditClip, type EditTrack } from '../../src/editor/timeline/model';
import { bigFilm } from './bigfilm';

// A small seeded generator, so a failure names a case that runs again the same way.
function rng(seed: number) {
  let s = seed >>> 0;
  return () => ((s = (s * 1664525 + 1013904223) >>> 0) / 2 ** 32);
}

describe('the quick look-ups find what a plain scan finds', () => {
  // What anchorsOnMain finds, clip by clip over the main track as it stands.
  function scanAnchors(tracks: EditTrack[], editing: Set<string>) {
    const main = tracks.reduce((m, t) => (t.role !== 'audio' && t.index > m ? t.index : m), -1);
    const host = tracks.find((t) => t.index === main)!;
    const edges = host.clips.flatMap((c) => [c.startMs, c.endMs]).sort((a, b) => a - b).filter((e, i, l) => i === 0 || e - l[i - 1] > 1);
    const out: { id: string; host: string }[] = [];
    for (const t of tracks) {
      if (t === host || t.locked) continue;
      for (const c of t.clips) {
        const h = host.clips.find((x) => c.startMs >= x.startMs - 1 && c.startMs < x.endMs - 1);
        if (editing.has(c.id) || !h || edges.filter((e) => e > c.startMs + 1 && e < c.endMs - 1).length > 1) continue;
        out.push({ id: c.id, host: h.id });
      }
    }
    return out;
  }

  it('anchors on main tracks in order, overlapping, touching and out of order', () => {
    for (let seed = 1; seed <= 300; seed++) {
      const r = rng(seed);
      const clip = (id: string, start: number, len: number): EditClip =>
        ({ id, startMs: start, endMs: start + len, inMs: 0, speed: 1, sourceMs: Infinity, still: false, vin: 0 });
      // Whole and half milliseconds, so edges land on, inside and just outside the 1 ms tolerance.
      const at = () => Math.round(r() * 40) * 500 + (r() < 0.3 ? Math.round(r() * 4) * 0.5 : 0);
      const mainClips = Array.from({ length: 1 + Math.floor(r() * 8) }, (_, i) => clip(`m${i}`, at(), 500 + Math.floor(r() * 6) * 500));
      if (r() < 0.8) mainClips.sort((a, b) => a.startMs - b.startMs || a.endMs - b.endMs);
      const others: EditTrack[] = [0, 1].map((t) => ({
        index: t, role: t === 0 ? 'audio' : 'mg', locked: r() < 0.1,
        clips: Array.from({ length: Math.floor(r() * 10) }, (_, i) => clip(`o${t}-${i}`, at(), 500 + at() % 4000)),
      }));
      const tracks = [...others, { index: 2, role: 'video' as const, locked: false, clips: mainClips }];
      const editing = new Set(r() < 0.5 ? ['o1-0'] : []);
      const got = anchorsOnMain(workingCopy(tracks), editing).map(({ id, host }) => ({ id, host }));
      expect(got, `seed ${seed}`).toEqual(scanAnchors(tracks, editing));
    }
  }, 60_000);

  it('rows after edits and new measures are the rows of a film never laid out before', () => {
    const durations: Record<string, number> = {};
    for (let c = 0; c < 25; c++) durations[`media/v${c}.mp4`] = 30;
    const r = rng(7);
    // Six tracks of six clips of the large film: pages and videos, fades, every clip but the first placed.
    const big = bigFilm();
    let f: any = { ...big, tracks: big.tracks.slice(0, 6).map((t) => ({ clips: t.clips.slice(0, 6) })) };
    let timing: any = { durations };
    const fresh = () => buildLanes(structuredClone(f), structuredClone(timing));
    expect(buildLanes(f, timing)).toEqual(fresh());
    for (let step = 0; step < 60; step++) {
      const t = Math.floor(r() * f.tracks.length);
      const clips = f.tracks[t].clips;
      const id = clips[Math.floor(r() * clips.length)].id;
      const choice = r();
      const op = choice < 0.3 ? { op: 'move', clip: id, at: Math.round(r() * 5000) / 100, track: Math.floor(r() * f.tracks.length) }
        : choice < 0.5 ? { op: 'track', track: t, field: 'hidden', value: r() < 0.5 }
        : choice < 0.7 ? { op: 'remove', clip: id }
        : { op: 'props', edits: [{ clip: id, prop: 'end', value: 1 + Math.round(r() * 100) / 100 }] };
      f = applyOpsLocally(f, [op]);
      if (step % 10 === 5) timing = { ...timing, durations: { ...durations, 'media/v3.mp4': 1 + step } };
      if (step % 10 === 8) timing = { ...timing, spans: [{ id: f.tracks[1].clips[0].id, at: 3, end: 4, native: step }] };
      // The same values in new objects, as the editor passes them after each render.
      expect(buildLanes(f, { ...timing, durations: { ...timing.durations } }), `step ${step}`).toEqual(fresh());
    }
  }, 60_000);
});

describe('times written on the frame grid', () => {
  it('a time within a millisecond of a frame is written as that frame\'s millisecond; others are rounded', async () => {
    const { gridMs } = await import('../../src/editor/timeline/model');
    // [ms, fps, written]: 30 fps frames lie on thirds of a millisecond; 29.97 and 24 fps too.
    const cases: [number, number | undefined, number][] = [
      [1866.33, 30, 1867], [1866, 30, 1867], [3734, 30, 3733], [1234, 30, 1233], [1250, 30, 1250], [34.9, 30, 35],
      [1001, 29.97, 1001], [2002.4, 29.97, 2002], [41.2, 24, 42], [1866.33, undefined, 1866],
    ];
    for (const [ms, fps, want] of cases) expect([ms, fps, gridMs(ms, fps)]).toEqual([ms, fps, want]);
  });

  it('4-frame clips ripple-deleted one after the other leave what follows on the frames, not a millisecond off', () => {
    // Three 4-frame clips (0.133 s each as stored) before d at frame 12 (0.4 s); each ripple delete
    // takes d back 4 frames. Sums of stored milliseconds would put it at 0.134 s, which shows a frame late.
    let f = film(track([['a', 'v.mp4', 0, [0, 0.133]], ['b', 'v.mp4', 0.133, [0, 0.133]], ['c', 'v.mp4', 0.267, [0, 0.133]], ['d', 'w.mp4', 0.4, [0, 1]]]));
    const starts: number[] = [];
    for (const id of ['c', 'b']) {
      const plan = removeClips(editModel(f, { durations: videos }), [id], { ripple: true, magnet: true, fps: 30 });
      f = applyOpsLocally(f, plan.ops);
      starts.push((f.tracks[0].clips.find((c) => c.id === 'd') as { at: number }).at);
    }
    expect(starts).toEqual([0.267, 0.133]);
  });

  it.each<[string, Film, (tracks: EditTrack[]) => Op[], string]>([
    // 1.968 s at ×2 is 0.984 s, 29.5 frames: the clip takes the nearest whole frames, 30, playing
    // 32 ms more of its source, and what follows lands on frame 30.
    ['speed ×2 with ripple ends the clip on a frame, and what follows starts there',
      film(track([['a', 'v.mp4', 0, [0, 1.968]], ['b', 'w.mp4', 1.968, [0, 1]]])),
      (t) => changeSpeed(t, ['a'], 2, { ripple: true, fps: 30 }).ops, 'a@0 t:0,2 x:2 | b@1 t:0,1'],
    ['speed ×2 of a clip playing its file to the end takes the whole frames below',
      film(track([['a', 'e.mp4', 0, [0, 1.968]], ['b', 'w.mp4', 1.968, [0, 1]]])),
      (t) => changeSpeed(t, ['a'], 2, { ripple: true, fps: 30 }).ops, 'a@0 t:0,1.934 x:2 | b@0.967 t:0,1'],
    ['a slower speed rounds to whole frames without running into the next clip',
      film(track([['a', 'v.mp4', 0, [0, 1.99]], ['b', 'w.mp4', 3.32, [0, 1]]])),
      (t) => changeSpeed(t, ['a'], 0.6, { fps: 30 }).ops, 'a@0 t:0,1.98 x:0.6 | b@3.32 t:0,1'],
    ['a split a millisecond off a frame cuts on the frame',
      film(track([['a', 'v.mp4', 0, [0, 4]]])),
      (t) => splitPlanAt(t, ['a'], 1866.2, 30).ops, 'a@0 t:0,1.867 | a-b@1.867 t:1.867,4'],
    // Stored a millisecond before frame 56 (1.8667 s): a cut or a trim to frame 60 ends it at 2 s,
    // measured from where the clip stays, not from its frame.
    ['a split of a clip stored a millisecond off its frame ends its left piece on the cut',
      film(track([['a', 'v.mp4', 1.866, [0, 1]]])),
      (t) => splitPlanAt(t, ['a'], 2000, 30).ops, 'a@1.866 t:0,0.134 | a-b@2 t:0.134,1'],
    ['a trim of a clip stored a millisecond off its frame ends it on the frame trimmed to',
      film(track([['a', 'v.mp4', 1.866, [0, 1]]])),
      (t) => trimEdges(t, [{ id: 'a', kind: 'end' }], 2000 - 2866, { fps: 30 }).ops, 'a@1.866 t:0,0.134'],
    // Four frames stored as 0.133 s make room before a clip on frame 52 (1.733 s): it lands on frame
    // 56 (1.867 s), not a millisecond before it.
    ['making room of four stored frames moves what follows onto its frame',
      film(track([['a', 'v.mp4', 0, [0, 1]], ['b', 'w.mp4', 1.733, [0, 1]]])),
      (t) => makeRoom(t, [{ track: 0, startMs: 1000, endMs: 1133 }], { mode: 'insert', fps: 30 }).ops, 'a@0 t:0,1 | b@1.867 t:0,1'],
  ])('%s', (_name, f, plan, want) => {
    const ops = plan(editModel(f, { durations: { ...videos, 'e.mp4': 1.968 } }));
    expect(summary(applyOpsLocally(f, ops))).toEqual([want]);
  });
});
