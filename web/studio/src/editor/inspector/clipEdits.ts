// What the clip view's fields write: a clip's `box` from its changed position, size or turn, its
// timing edits (start, duration as the clip's end, speed) each with the value before, and its sound.
//
//   placeEdit('w', 960, transform, own, { lock: true });   // the transform at half its width
//   durationEnd(block, 2.5, 30);                           // the `end` that gives 2.5 s

import type { TimelineBlock } from '../timeline/lanes';
import { CLIP_SCALE, LAYER_SCALE, held, type Size, type Transform } from '../stage/geometry';
import type { Clip, FilmOverride, Loose, LooseFilm, Track } from '../filmops';

export type PlaceField = 'x' | 'y' | 'w' | 'h' | 'rotate';

/** An angle brought into (−180, 180] and rounded to 0.1. */
export function turnOf(deg: number): number {
  let r = ((deg % 360) + 360) % 360;
  if (r > 180) r -= 360;
  return Math.round(r * 10) / 10;
}

/** The transform after one position field changed: X and Y move the box, W and H scale it about its
 *  top-left corner (both sides when the aspect is locked), held at 0.01 to 8 of its own size. */
export function placeEdit(field: PlaceField, v: number, t: Transform, own: Size, o: { lock: boolean }): Transform {
  switch (field) {
    case 'x': return { ...t, x: v };
    case 'y': return { ...t, y: v };
    case 'rotate': return { ...t, rotate: turnOf(v) };
    default: break;
  }
  const wide = field === 'w';
  const was = wide ? own.w * t.scaleX : own.h * t.scaleY;
  if (!(was > 0) || !(v > 0)) return t;
  const k = v / was;
  const scaleX = wide || o.lock ? held(t.scaleX * k, CLIP_SCALE) : t.scaleX;
  const scaleY = !wide || o.lock ? held(t.scaleY * k, CLIP_SCALE) : t.scaleY;
  return { ...t, scaleX, scaleY };
}

/** A layer's override scale after its W or H was typed: the changed side's factor is the new size
 *  over the frame's, the other side takes it too with the aspect locked; each factor is held within
 *  0.02 to 50 and rounded to 0.0001, written as one number when both agree; null for no size. */
export function layerScaleEdit(side: 'w' | 'h', v: number, s: [number, number], frame: Size, lock: boolean): number | [number, number] | null {
  const was = side === 'w' ? frame.w : frame.h;
  if (!(was > 0) || !(v > 0)) return null;
  const k = v / was;
  const factor = (old: number) => Math.round(held(old * k, LAYER_SCALE) * 10000) / 10000;
  const sx = side === 'w' || lock ? factor(s[0]) : s[0];
  const sy = side === 'h' || lock ? factor(s[1]) : s[1];
  return sx === sy ? sx : [sx, sy];
}

/** A layer's scale typed in percent (2 to 5000) as its override factor, to 0.001. */
export const layerScaleOfPercent = (v: number) => Math.round(Math.min(5000, Math.max(2, v)) * 10) / 1000;

const ms3 = (s: number) => Math.round(s * 1000) / 1000;

/** The longest the clip may last in seconds: up to the next clip on its track (unless the magnet
 *  pushes it along on the main track) and its current length plus its room's tail, down to the ms. */
export function longestSeconds(b: TimelineBlock, magnetOnMain: boolean): number {
  const len = b.endMs - b.startMs;
  let most = Infinity;
  if (!magnetOnMain && b.nextMs !== undefined) most = Math.min(most, b.nextMs - b.startMs);
  if (b.room) most = Math.min(most, len + b.room.tailMs);
  return Number.isFinite(most) ? Math.floor(most) / 1000 : Infinity;
}

/** The clip's `end` that makes it last `seconds` on the timeline: its source end for media (held
 *  to the source's length), its own end otherwise. */
export function durationEnd(b: TimelineBlock, seconds: number): number {
  const end = b.anchor.trimFrom + seconds * (b.speed ?? 1);
  return ms3(b.sourceDurMs !== undefined ? Math.min(end, b.sourceDurMs / 1000) : end);
}

/** A film `props` edit of one clip; nothing (undefined) removes the field. */
export const clipEdit = (clip: string, prop: string, value: unknown) => ({ clip, prop, value: value === undefined ? null : value });

/** The `fade` pair after one side changed, the other side shortened so that both fit in the clip;
 *  each in seconds to 0.001. */
export function fadePair(side: 0 | 1, v: number, old: [number, number], lengthS: number): [number, number] {
  const mine = Math.min(Math.max(0, v), lengthS);
  const other = Math.min(old[1 - side], Math.max(0, lengthS - mine));
  const out: [number, number] = side === 0 ? [mine, other] : [other, mine];
  return [ms3(out[0]), ms3(out[1])];
}

/** A class list with its white space collapsed; nothing when empty. */
export const classText = (text: string) => text.trim().split(/\s+/).filter(Boolean).join(' ') || undefined;

/** What a page override entry does, as the words of the changes list ("text", "moved", ...). */
export function changeWords(e: Loose<FilmOverride>): ('text' | 'moved' | 'resized' | 'rotated' | 'restyled')[] {
  const out: ReturnType<typeof changeWords> = [];
  if (typeof e.text === 'string') out.push('text');
  if (Array.isArray(e.t) && (e.t[0] !== 0 || e.t[1] !== 0)) out.push('moved');
  const s = Array.isArray(e.s) ? e.s : e.s === undefined ? [1, 1] : [e.s, e.s];
  if (s[0] !== 1 || s[1] !== 1) out.push('resized');
  if (typeof e.r === 'number' && e.r !== 0) out.push('rotated');
  if (e.style && typeof e.style === 'object' && Object.keys(e.style).length > 0) out.push('restyled');
  return out;
}

/** The latest in point a media clip may take with its length kept, in seconds: where the rest of
 *  its source (or its room's tail) still holds the used stretch; 0 when it plays all of its file. */
export function inPointMost(b: TimelineBlock): number {
  const used = ((b.endMs - b.startMs) / 1000) * (b.speed ?? 1);
  const most = b.sourceDurMs !== undefined ? b.sourceDurMs / 1000 - used : b.anchor.trimFrom + (b.room ? (b.room.tailMs / 1000) * (b.speed ?? 1) : 0);
  return Math.max(0, ms3(most));
}

/** The in point typed for a media clip as its `start` and `end`, the length kept: held within the
 *  source, so that the used stretch still fits. */
export function inPointEdits(b: TimelineBlock, v: number): { start: number; end: number } | null {
  const used = ((b.endMs - b.startMs) / 1000) * (b.speed ?? 1);
  const start = ms3(Math.max(0, Math.min(inPointMost(b), v)));
  if (start === ms3(b.anchor.trimFrom)) return null;
  return { start, end: ms3(start + used) };
}

/** The film's clip with this id, or null. */
export function clipById(film: LooseFilm | null, id: string): Clip | null {
  // The film's clips as it holds them: a clip read with problems is still found by its id.
  const tracks = (Array.isArray(film?.tracks) ? film!.tracks : []) as (Track | undefined)[];
  for (const tr of tracks) for (const c of tr?.clips ?? []) if (c?.id === id) return c;
  return null;
}

export type Align = 'left' | 'center' | 'right' | 'top' | 'middle' | 'bottom';

/** The shift that aligns a drawn box (its upright bounds) to an edge or the centre of an area. */
export function alignShift(r: { x: number; y: number; w: number; h: number }, area: { x: number; y: number; w: number; h: number }, a: Align): { dx: number; dy: number } {
  switch (a) {
    case 'left': return { dx: area.x - r.x, dy: 0 };
    case 'center': return { dx: area.x + (area.w - r.w) / 2 - r.x, dy: 0 };
    case 'right': return { dx: area.x + area.w - r.w - r.x, dy: 0 };
    case 'top': return { dx: 0, dy: area.y - r.y };
    case 'middle': return { dx: 0, dy: area.y + (area.h - r.h) / 2 - r.y };
    default: return { dx: 0, dy: area.y + area.h - r.h - r.y };
  }
}

export type SourceGrip = 'slip' | 'start' | 'end';

/** The used part of a media clip's source, in seconds, after a drag on the source bar of
 *  `deltaS` source seconds: a slip moves both ends with the length kept, a trim moves one end;
 *  each move is a whole number of frames and keeps at least one frame inside the file. */
export function sourceDrag(grip: SourceGrip, deltaS: number, used: { in: number; out: number }, sourceS: number, fps: number) {
  const frame = 1 / fps;
  const d = Math.round(deltaS / frame) * frame;
  const r = (v: number) => Math.round(v * 1000) / 1000;
  if (grip === 'slip') {
    const len = used.out - used.in;
    const from = Math.min(Math.max(0, used.in + d), Math.max(0, sourceS - len));
    return { in: r(from), out: r(from + len) };
  }
  if (grip === 'start') return { in: r(Math.min(Math.max(0, used.in + d), used.out - frame)), out: used.out };
  return { in: used.in, out: r(Math.max(Math.min(sourceS, used.out + d), used.in + frame)) };
}

type Box = { x: number; y: number; w: number; h: number };

/** The smallest box around all of them. */
export function unionBox(rects: Box[]): Box {
  const x = Math.min(...rects.map((r) => r.x));
  const y = Math.min(...rects.map((r) => r.y));
  return { x, y, w: Math.max(...rects.map((r) => r.x + r.w)) - x, h: Math.max(...rects.map((r) => r.y + r.h)) - y };
}

/** The shifts that spread boxes evenly between the outermost two along an axis, in their order
 *  along it; one shift per box, in the order given. */
export function distributeShifts(rects: Box[], axis: 'x' | 'y'): { dx: number; dy: number }[] {
  const side = axis === 'x' ? 'w' : 'h';
  const order = rects.map((r, i) => ({ r, i })).sort((a, b) => a.r[axis] - b.r[axis]);
  const u = unionBox(rects);
  const gap = (u[side] - rects.reduce((n, r) => n + r[side], 0)) / Math.max(1, rects.length - 1);
  const out = rects.map(() => ({ dx: 0, dy: 0 }));
  let at = u[axis];
  for (const { r, i } of order) {
    const d = at - r[axis];
    out[i] = axis === 'x' ? { dx: d, dy: 0 } : { dx: 0, dy: d };
    at += r[side] + gap;
  }
  return out;
}

/** A clip's transform scaled by k about a point (the union's top-left corner): its place and size
 *  both, each scale held within the clip's limits. */
export function scaledAbout(t: Transform, k: number, o: { x: number; y: number }): Transform {
  return { ...t, x: o.x + (t.x - o.x) * k, y: o.y + (t.y - o.y) * k, scaleX: held(t.scaleX * k, CLIP_SCALE), scaleY: held(t.scaleY * k, CLIP_SCALE) };
}
