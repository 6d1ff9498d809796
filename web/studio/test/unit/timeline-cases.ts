// Timeline plans with the film each must give: run here against the page's edit operations and in
// timeline-studio.test.ts against a real studio's edit route.
import { buildLanes, linksOf, toEditTracks, type Timing } from '../../src/editor/timeline/lanes';
import type { EditTrack } from '../../src/editor/timeline/model';
import {
  changeSpeed, closeTrackGaps, makeRoom, moveClips, removeClips, rippleTrimBy, trimEdges,
} from '../../src/editor/timeline/gestures';
import { changeTransition, factsOf } from '../../src/editor/timeline/transitions';
import { detachAudioOps, freezeFrameOps } from '../../src/editor/timeline/clipactions';
import { clipFade, kindOf } from '@film-doc';
import type { Film, Op } from '../../src/editor/filmops';

type ClipSpec = [id: string, src: string, at: number, time?: number[], extra?: Record<string, unknown>];
export const track = (clips: ClipSpec[], flags: Record<string, boolean> = {}) => ({
  ...flags,
  clips: clips.map(([id, src, at, time, extra]) => ({
    id, src, ...(at ? { at } : {}), ...(time ? { time } : {}), ...(extra ?? {}),
  })),
});
export const film = (...tracks: ReturnType<typeof track>[]): Film => ({ stage: { w: 1920, h: 1080 }, tracks });
/** Two picture tracks (0: an overlay 0–2 s, 1: the main track 0–4 s) and a sound track (0–6 s). */
export const dropFilm = () => film(
  track([['t', 'title.html', 0, [0, 2]]]),
  track([['v', 'v.mp4', 0, [0, 4]]]),
  track([['s', 'bed.mp3', 0, [0, 6]]]),
);
export const fade = (fin: number, fout: number) => ({ overrides: [{ fade: [fin, fout] }] });

export function editModel(f: Film, timing: Timing = {}): EditTrack[] {
  return toEditTracks(buildLanes(f, timing), linksOf(f));
}

export const factsFor = (f: Film) => factsOf(f, clipFade, (c) => kindOf(c) !== 'sound');

/** A film as short lines, one per track: "id@at t:from,to x:speed f:in,out". */
export function summary(f: Film): string[] {
  return f.tracks.map((t: any) => t.clips.map((c: any) => {
    const parts = [`${c.id}@${c.at ?? 0}`];
    if (c.time) parts.push(`t:${c.time.join(',')}`);
    if (c.speed) parts.push(`x:${c.speed}`);
    const fd = clipFade(c);
    if (fd) parts.push(`f:${fd.join(',')}`);
    return parts.join(' ');
  }).join(' | '));
}

export type PlanCase = { name: string; film: Film; ops: () => Op[]; want: string[] };

const videos = { 'v.mp4': 10, 'w.mp4': 10 };

export const PLAN_CASES: PlanCase[] = [
  (() => {
    const f = film(track([['a', 'v.mp4', 0, [0, 1]], ['b', 'w.mp4', 1, [0, 1]]]));
    return {
      name: 'a trim keeps at least 100 ms',
      film: f,
      ops: () => trimEdges(editModel(f, { durations: videos }), [{ id: 'a', kind: 'end' }], -5000).ops,
      want: ['a@0 t:0,0.1 | b@1 t:0,1'],
    };
  })(),
  (() => {
    const f = film(track([['a', 'v.mp4', 0, [7, 8]]]));
    return {
      name: 'a trim stops at the source\'s end',
      film: f,
      ops: () => trimEdges(editModel(f, { durations: videos }), [{ id: 'a', kind: 'end' }], 5000).ops,
      want: ['a@0 t:7,10'],
    };
  })(),
  (() => {
    const f = film(track([['s', 'p.png', 2, [0, 1]]]));
    return {
      name: 'a still grows at its start as far as 0',
      film: f,
      ops: () => trimEdges(editModel(f), [{ id: 's', kind: 'start' }], -5000).ops,
      want: ['s@0 t:0,3'],
    };
  })(),
  (() => {
    const f = film(
      track([['t', 'title.html', 2.5, [0, 1]], ['u', 'title2.html', 4.5, [0, 1]]]),
      track([['a', 'v.mp4', 0, [0, 2]], ['b', 'v.mp4', 2, [2, 4]], ['c', 'v.mp4', 4, [4, 6]]]),
      track([['m', 'music/bed.mp3', 0, [0, 6]]]),
    );
    return {
      name: 'a magnet delete closes the main track only and takes anchored titles along',
      film: f,
      ops: () => removeClips(editModel(f, { durations: { ...videos, 'music/bed.mp3': 60 } }), ['b'], { magnet: true, linkage: true }).ops,
      want: ['u@2.5 t:0,1', 'a@0 t:0,2 | c@2 t:4,6', 'm@0 t:0,6'],
    };
  })(),
  (() => {
    const f = film(
      track([['x', 'v.mp4', 0, [0, 3]], ['y', 'w.mp4', 1, [0, 1]], ['z', 'v.mp4', 3.5, [0, 1]]]),
    );
    return {
      name: 'a ripple delete closes only as far as the room',
      film: f,
      ops: () => removeClips(editModel(f, { durations: videos }), ['y'], { ripple: true, magnet: false }).ops,
      want: ['x@0 t:0,3 | z@3 t:0,1'],
    };
  })(),
  (() => {
    const f = film(
      track([['p', 'logo.html', 0, [0, 2]]]),
      track([['q', 'title.html', 5, [0, 1]]]),
      track([['v', 'v.mp4', 0, [0, 8]]]),
    );
    return {
      name: 'moving a title onto a busy overlay opens a track above it',
      film: f,
      ops: () => moveClips(editModel(f, { durations: videos }), { ids: ['q'], deltaMs: -4500, to: { q: 0 }, mode: 'place', magnet: true, linkage: true })!.ops,
      want: ['q@0.5 t:0,1', 'p@0 t:0,2', 'v@0 t:0,8'],
    };
  })(),
  (() => {
    const f = film(track([['a', 'v.mp4', 2, [0, 1]], ['b', 'w.mp4', 4, [0, 1]]]));
    return {
      name: 'closing every gap of a track that starts at 2 s moves its first clip to 0',
      film: f,
      ops: () => closeTrackGaps(editModel(f, { durations: videos }), 0).ops,
      want: ['a@0 t:0,1 | b@1 t:0,1'],
    };
  })(),
  (() => {
    const f = film(track([['a', 'v.mp4', 0, [0, 2]], ['b', 'w.mp4', 2, [0, 2]], ['c', 'v.mp4', 4, [5, 6]]]));
    return {
      name: 'a ripple trim of the end pulls what follows',
      film: f,
      ops: () => rippleTrimBy(editModel(f, { durations: videos }), ['a'], 'end', -500, { magnet: true }).ops,
      want: ['a@0 t:0,1.5 | b@1.5 t:0,2 | c@3.5 t:5,6'],
    };
  })(),
  (() => {
    const f = film(track([['a', 'v.mp4', 0, [0, 2]], ['b', 'w.mp4', 2, [0, 2]]]));
    return {
      name: 'a speed change with ripple moves what follows',
      film: f,
      ops: () => changeSpeed(editModel(f, { durations: videos }), ['a'], 2, { ripple: true }).ops,
      want: ['a@0 t:0,2 x:2 | b@1 t:0,2'],
    };
  })(),
  (() => {
    const f = film(track([['a', 'v.mp4', 0, [0, 0.3], fade(0, 0.2)]]));
    return {
      name: '"Fade in" on a 300 ms clip gives 300 ms and no fade-out',
      film: f,
      ops: () => changeTransition(editModel(f, { durations: videos }), factsFor(f), { kind: 'add', type: 'fade-in', cut: { a: null, b: 'a' } }) as Op[],
      want: ['a@0 t:0,0.3 f:0.3,0'],
    };
  })(),
  (() => {
    const f = film(
      track([['b', 'title.html', 1, [0, 2], fade(1, 0)]]),
      track([['a', 'v.mp4', 0, [0, 2]], ['c', 'v.mp4', 4, [0, 1]]]),
    );
    return {
      name: 'removing a dissolve moves the incoming clip back onto the track it continues',
      film: f,
      ops: () => changeTransition(editModel(f, { durations: videos }), factsFor(f), { kind: 'remove', key: 'a|b' }) as Op[],
      want: ['a@0 t:0,2 | b@2 t:0,2 | c@4 t:0,1'],
    };
  })(),
  (() => {
    const f = film(track([['a', 'v.mp4', 0, [0, 1]], ['b', 'w.mp4', 1, [0, 1]], ['c', 'v.mp4', 2, [5, 6]]]));
    return {
      name: 'on the magnet main track a clip dropped in the first half of another lands before it',
      film: f,
      ops: () => moveClips(editModel(f, { durations: videos }), { ids: ['c'], deltaMs: -1500, pointerMs: 300, mode: 'place', magnet: true })!.ops,
      want: ['c@0 t:5,6 | a@1 t:0,1 | b@2 t:0,1'],
    };
  })(),
  (() => {
    const f = film(
      track([['p', 'logo.html', 0, [0, 4]]]),
      track([['q1', 'one.html', 5, [0, 1]], ['q2', 'two.html', 6.5, [0, 1]]]),
      track([['v', 'v.mp4', 0, [0, 8]]]),
    );
    return {
      name: 'two clips moved onto a busy track share one new track',
      film: f,
      ops: () => moveClips(editModel(f, { durations: videos }), { ids: ['q1', 'q2'], deltaMs: -4500, to: { q1: 0, q2: 0 }, mode: 'place' })!.ops,
      want: ['q1@0.5 t:0,1 | q2@2 t:0,1', 'p@0 t:0,4', 'v@0 t:0,8'],
    };
  })(),
  (() => {
    const f = film(track([['a', 'v.mp4', 0, [0, 4]]]), track([['m', 'music/bed.mp3', 0, [0, 4]]]));
    return {
      name: 'making room by inserting cuts the track and shifts the rest',
      film: f,
      ops: () => makeRoom(editModel(f, { durations: { ...videos, 'music/bed.mp3': 60 } }), [{ track: 0, startMs: 1000, endMs: 2000 }], { mode: 'insert' }).ops,
      want: ['a@0 t:0,1 | a-b@2 t:1,4', 'm@0 t:0,4'],
    };
  })(),
  (() => {
    const f = film(
      track([['p', 'logo.html', 0, [0, 1]], ['b', 'title.html', 2, [0, 3], fade(1, 0)]]),
      track([['a', 'v.mp4', 0, [0, 3], fade(0, 1)]]),
    );
    return {
      name: 'a dissolve made longer stops at the clip before the incoming one',
      film: f,
      ops: () => changeTransition(editModel(f, { durations: videos }), factsFor(f), { kind: 'resize', key: 'a|b', durationMs: 3000 }) as Op[],
      want: ['p@0 t:0,1 | b@1 t:0,3 f:2,0', 'a@0 t:0,3'],
    };
  })(),
  (() => {
    const f = film(track([['v', 'v.mp4', 1, [2, 5]]]), track([['x', 'voice/a.mp3', 1, [0, 1]]]));
    return {
      name: 'a detached sound goes to a free sound track with the video\'s range',
      film: f,
      ops: () => detachAudioOps(f.tracks[0].clips[0], buildLanes(f, { durations: videos }).flatMap((l) => l.blocks).find((b) => b.clipId === 'v')!,
        editModel(f, { durations: videos })),
      want: ['v@1 t:2,5', 'x@1 t:0,1', 'v-2@1 t:2,5'],
    };
  })(),
  (() => {
    const f = film(track([['v', 'v.mp4', 0, [0, 4]], ['w', 'w.mp4', 4, [0, 1]]]));
    return {
      name: 'a freeze frame holds the still 3 s at the playhead and moves the rest of the video after it',
      film: f,
      ops: () => freezeFrameOps(editModel(f, { durations: videos }), { clip: f.tracks[0].clips[0], track: 0, atMs: 1500, still: 'v-frame-1_5s.png' })!,
      want: ['v@0 t:0,1.5 | v-frame-1_5s@1.5 t:0,3 | v-b@4.5 t:1.5,4 | w@7 t:0,1'],
    };
  })(),
];
