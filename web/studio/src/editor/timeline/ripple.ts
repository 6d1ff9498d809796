// Ripple, closing removed spans, and clearing a range: the shared moves of what follows an edit.
//
//   const applied = rippleFrom(wc, [2, 3], 4000, -1000, new Set([2]));   // closes 1 s after 4 s
//   const shifts = closeSpans(wc, new Map([[2, [[1000, 2000]]]]));
//   mapPoint(shifts, 2, 2500);                                             // 1500

import {
  EDGE_MS, LEFTOVER_MS, lengthOf, locate, putOn, sortClips, splitAt, trackOf, type EditClip,
  type EditTrack, type WorkingCopy,
} from './model';

/** How far what starts at the point can move left on the track before it meets what ends before
 *  it (or 0); infinite when nothing follows. Clips being edited are left out. */
export function roomBefore(track: EditTrack, point: number, skip: Set<string> = new Set()): number {
  let lastEnd = 0;
  let next = Infinity;
  for (const c of track.clips) {
    if (skip.has(c.id)) continue;
    if (c.startMs < point - EDGE_MS) lastEnd = Math.max(lastEnd, c.endMs);
    else next = Math.min(next, c.startMs);
  }
  return next === Infinity ? Infinity : Math.max(0, next - lastEnd);
}

/** Shifts everything that starts at or after the point by delta on the listed tracks (locked ones
 *  skipped). Closing (delta below 0) stops at the smallest room of the bound tracks, the rest added
 *  to the copy's `shortMs`; other tracks close only as far as their own room. Gives the shift that
 *  each track got. */
export function rippleFrom(wc: WorkingCopy, indices: number[], point: number, delta: number,
  bound: Set<number>, skip: Set<string> = new Set()): Map<number, number> {
  const tracks = [...new Set(indices)].map((i) => trackOf(wc.tracks, i)).filter((t): t is EditTrack => Boolean(t) && !t!.locked);
  const out = new Map<number, number>();
  let applied = delta;
  if (delta < 0) {
    const boundTracks = tracks.filter((t) => bound.has(t.index));
    if (boundTracks.length === 0) return out;
    const room = Math.min(...boundTracks.map((t) => roomBefore(t, point, skip)));
    if (room < -delta) {
      wc.shortMs += -delta - room;
      applied = -room;
    }
  }
  for (const t of tracks) {
    let d = applied;
    if (d < 0 && !bound.has(t.index)) d = -Math.min(-d, roomBefore(t, point, skip));
    if (d === 0) continue;
    for (const c of t.clips) {
      if (skip.has(c.id) || c.startMs < point - EDGE_MS) continue;
      c.startMs += d;
      c.endMs += d;
    }
    sortClips(t);
    out.set(t.index, d);
  }
  return out;
}

export type Span = [number, number];
export type ClosedSpan = { track: number; start: number; end: number; shift: number };

/** Merges spans that touch (within 1 ms). */
export function mergeSpans(spans: Span[]): Span[] {
  const sorted = [...spans].sort((a, b) => a[0] - b[0]);
  const out: Span[] = [];
  for (const s of sorted) {
    const last = out[out.length - 1];
    if (last && s[0] <= last[1] + EDGE_MS) last[1] = Math.max(last[1], s[1]);
    else out.push([s[0], s[1]]);
  }
  return out;
}

/** Closes removed spans track by track, from the last to the first, each on its own track; gives
 *  what each closing did so later points can be mapped through it. */
export function closeSpans(wc: WorkingCopy, spans: Map<number, Span[]>, skip: Set<string> = new Set()): ClosedSpan[] {
  const closed: ClosedSpan[] = [];
  for (const [index, list] of spans) {
    for (const [start, end] of mergeSpans(list).reverse()) {
      const shift = rippleFrom(wc, [index], end, -(end - start), new Set([index]), skip).get(index) ?? 0;
      closed.push({ track: index, start, end, shift });
    }
  }
  return closed;
}

/** Where a point of the track lands after the closings: a point at or after a span moves with it,
 *  a point inside a closed span moves to its new end. */
export function mapPoint(closed: ClosedSpan[], track: number, point: number): number {
  const on = closed.filter((c) => c.track === track);
  const inside = on.find((c) => point > c.start && point < c.end);
  const p = inside ? inside.end : point;
  return p + on.filter((c) => c.end <= p).reduce((sum, c) => sum + c.shift, 0);
}

function advanceStart(c: EditClip, toMs: number) {
  const d = toMs - c.startMs;
  if (c.still) c.vin += d;
  else c.inMs += d * c.speed;
  c.startMs = toMs;
}

/** Empties [from, to] on one track, as an overwrite does: pieces outside the range stay, pieces
 *  shorter than the shortest leftover go. Clips listed in `keep` are left alone. */
export function clearRange(wc: WorkingCopy, index: number, from: number, to: number, keep: Set<string> = new Set()) {
  const track = trackOf(wc.tracks, index);
  if (!track || track.locked) return;
  for (const c of [...track.clips]) {
    if (keep.has(c.id)) continue;
    const overlap = Math.min(c.endMs, to) - Math.max(c.startMs, from);
    if (!(overlap > EDGE_MS)) continue;
    const coversLeft = c.startMs < from - EDGE_MS;
    const coversRight = c.endMs > to + EDGE_MS;
    if (coversLeft && coversRight) {
      const leftOk = from - c.startMs >= LEFTOVER_MS;
      const rightOk = c.endMs - to >= LEFTOVER_MS;
      if (leftOk && rightOk) {
        splitAt(wc, c.id, to);
        c.endMs = from;
      } else if (leftOk) c.endMs = from;
      else if (rightOk) advanceStart(c, to);
      else c.endMs = c.startMs;
    } else if (coversLeft) c.endMs = from;
    else if (coversRight) advanceStart(c, to);
    else c.endMs = c.startMs;
  }
  track.clips = track.clips.filter((c) => keep.has(c.id) || lengthOf(c) >= LEFTOVER_MS);
  sortClips(track);
}

/** Clears the range on the track and, on other unlocked tracks, on the clips linked to the clips
 *  it clears. */
export function linkedClear(wc: WorkingCopy, index: number, from: number, to: number, keep: Set<string> = new Set()) {
  const track = trackOf(wc.tracks, index);
  if (!track || track.locked) return;
  const links = new Set<string>();
  for (const c of track.clips) {
    if (!keep.has(c.id) && c.link && Math.min(c.endMs, to) - Math.max(c.startMs, from) > EDGE_MS) links.add(c.link);
  }
  for (const other of wc.tracks) {
    if (other === track || other.locked || links.size === 0) continue;
    const linked = other.clips.filter((c) => c.link && links.has(c.link)).map((c) => c.id);
    if (linked.length === 0) continue;
    const rest = new Set(other.clips.map((c) => c.id).filter((id) => !linked.includes(id)));
    clearRange(wc, other.index, from, to, new Set([...rest, ...keep]));
  }
  clearRange(wc, index, from, to, keep);
}

/** The gap at a time on a track: from the latest end at or before it (0 when none) to the next
 *  start after it; none inside a clip, when nothing follows, or when it is 1 ms or less. */
export function gapAt(track: EditTrack, t: number): Span | null {
  if (track.clips.some((c) => t > c.startMs && t < c.endMs)) return null;
  let from = 0;
  let to = Infinity;
  for (const c of track.clips) {
    if (c.endMs <= t) from = Math.max(from, c.endMs);
    if (c.startMs >= t) to = Math.min(to, c.startMs);
  }
  if (to === Infinity || to - from <= EDGE_MS) return null;
  return [from, to];
}

/** Puts a clip onto a track again (a helper for gestures that take clips off first). */
export function place(wc: WorkingCopy, track: EditTrack, clip: EditClip) {
  if (!locate(wc, clip.id)) putOn(track, clip);
}
