// The timeline's gestures as plans: moving, trimming, ripple trims, speed, removing, closing gaps,
// making room and nudging. Each clones the edit model, changes the clone and writes the edit
// operations with `planOps`; none of them throws.
//
//   const plan = moveClips(tracks, { ids: ['a'], deltaMs: 500, mode: 'place', magnet: true, linkage: true });
//   if (plan) store.edit(plan.ops, 'history.move');

import {
  EDGE_MS, SHORTEST_MS, SPEED_MAX, SPEED_MIN, frameRate, frameStep, headRoom, lengthOf, locate, magnetOn,
  mainTrackOf, openTrack, planOps, putOn, splitAt, tailRoom, takeOff, trackOf, workingCopy,
  type EditClip, type EditPlan, type EditTrack, type GestureOpts, type PlacedTrack, type WorkingCopy,
} from './model';
import { anchorsOnMain, followAnchors, settleOverlaps, type Anchor } from './linkage';
import {
  closeSpans, gapAt, linkedClear, mapPoint, mergeSpans, rippleFrom, roomBefore, type ClosedSpan, type Span,
} from './ripple';

export type MoveMode = 'place' | 'insert' | 'overwrite';
export type MoveArgs = GestureOpts & {
  ids: string[];
  deltaMs: number;
  pointerMs?: number;
  to?: Record<string, PlacedTrack>;
  mode?: MoveMode;
};
export type Edge = 'start' | 'end';

const anchorsFor = (wc: WorkingCopy, editing: Iterable<string>, opts: GestureOpts): Anchor[] =>
  opts.linkage === false ? [] : anchorsOnMain(wc, new Set(editing));

function follow(wc: WorkingCopy, anchors: Anchor[], removeOrphans = false) {
  settleOverlaps(wc, followAnchors(wc, anchors, removeOrphans));
}

const emptyPlan = (): EditPlan => ({ ops: [], placed: {}, shortMs: 0 });

// ---- Moving ----------------------------------------------------------------------------------------

/** Where a drop lands on a track: before a clip under the pointer's first half, after it in its
 *  second half, at the track's end past the last clip, else the requested start within its gap. */
export function landingPoint(clips: EditClip[], pointerMs: number, requestedMs: number): number {
  const under = clips.find((c) => pointerMs > c.startMs && pointerMs < c.endMs);
  if (under) return pointerMs < (under.startMs + under.endMs) / 2 ? under.startMs : under.endMs;
  const last = Math.max(0, ...clips.map((c) => c.endMs));
  if (clips.length > 0 && pointerMs >= last) return last;
  const prevEnd = Math.max(0, ...clips.filter((c) => c.endMs <= pointerMs).map((c) => c.endMs));
  const nextStart = Math.min(Infinity, ...clips.filter((c) => c.startMs >= pointerMs).map((c) => c.startMs));
  return Math.min(Math.max(requestedMs, prevEnd), nextStart);
}

const busyOver = (t: EditTrack, s: number, e: number) =>
  t.clips.some((c) => Math.min(c.endMs, e) - Math.max(c.startMs, s) > EDGE_MS);

function refusedMove(wc: WorkingCopy, m: MoveArgs): boolean {
  for (const id of m.ids) {
    const at = locate(wc, id);
    if (!at || at.track.locked) return true;
    const to = m.to?.[id];
    if (typeof to === 'number') {
      const t = trackOf(wc.tracks, to);
      if (!t || t.locked) return true;
    }
  }
  return m.ids.length === 0;
}

type Moving = { clip: EditClip; from: EditTrack; to: PlacedTrack };

// Lays the clips into the target tracks at the landing point, after cutting the tracks there and
// shifting what follows by the group's span; gives the ids it laid.
function landInto(wc: WorkingCopy, moving: Moving[], target: number, point: number, onMagnet: boolean): Set<string> {
  const lead = moving[0].clip;
  const laid = new Set<string>();
  const targets = [...new Set(moving.map((m) => m.to).filter((t): t is number => typeof t === 'number'))];
  const onTarget = moving.filter((m) => m.to === target).map((m) => m.clip).sort((a, b) => a.startMs - b.startMs);
  const span = onMagnet
    ? onTarget.reduce((sum, c) => sum + lengthOf(c), 0)
    : Math.max(...moving.map((m) => m.clip.endMs)) - Math.min(...moving.map((m) => m.clip.startMs));
  for (const index of targets) {
    for (const c of [...(trackOf(wc.tracks, index)?.clips ?? [])]) splitAt(wc, c.id, point);
  }
  rippleFrom(wc, targets, point, span, new Set(targets));
  if (onMagnet) {
    let at = point;
    for (const c of onTarget) {
      const len = lengthOf(c);
      c.startMs = at;
      c.endMs = at + len;
      at += len;
      laid.add(c.id);
    }
  }
  const first = Math.min(...moving.map((m) => m.clip.startMs));
  const offset = point - (onMagnet ? first : lead.startMs);
  for (const m of moving) {
    if (laid.has(m.clip.id)) continue;
    m.clip.startMs += offset;
    m.clip.endMs += offset;
  }
  for (const m of moving) putOn(trackOf(wc.tracks, m.to as number) ?? m.from, m.clip);
  return new Set(moving.map((m) => m.clip.id));
}

// Puts the moved clips that were not laid onto their targets: a busy track sends them to one new
// track beside it; {insert} opens one track for each source track; an overwrite clears first.
function placeMoved(wc: WorkingCopy, moving: Moving[], mode: MoveMode, done: Set<string>) {
  const openedFor = new Map<string, EditTrack>();
  const opened = (key: string, position: number, role: EditTrack['role']) => {
    if (!openedFor.has(key)) openedFor.set(key, openTrack(wc, position, role));
    return openedFor.get(key)!;
  };
  const keep = new Set(moving.map((m) => m.clip.id));
  for (const m of moving) {
    if (done.has(m.clip.id)) continue;
    if (typeof m.to !== 'number') {
      putOn(opened(`insert:${m.to.insert}:${m.from.index}`, m.to.insert, m.from.role), m.clip);
      continue;
    }
    const target = trackOf(wc.tracks, m.to)!;
    if (mode === 'overwrite') linkedClear(wc, target.index, m.clip.startMs, m.clip.endMs, keep);
    if (mode === 'place' && busyOver(target, m.clip.startMs, m.clip.endMs)) {
      const sound = target.role === 'audio';
      putOn(opened(`busy:${target.index}`, sound ? target.index + 1 : target.index, target.role), m.clip);
      continue;
    }
    putOn(target, m.clip);
  }
}

/** Moves clips by deltaMs (the first id leads), in mode "place", "insert" or "overwrite"; nothing
 *  when a moved clip's track or a target track is locked or missing. */
export function moveClips(tracks: EditTrack[], m: MoveArgs): EditPlan | undefined {
  const wc = workingCopy(tracks, m.fps);
  if (refusedMove(wc, m)) return undefined;
  const mode = m.mode ?? 'place';
  const main = mainTrackOf(wc.tracks);
  const magnet = magnetOn(wc.tracks, main, m);
  const anchors = anchorsFor(wc, m.ids, m);
  const left = new Map<number, Span[]>();
  const moving: Moving[] = m.ids.map((id) => {
    const { clip, track } = takeOff(wc, id)!;
    left.set(track.index, [...(left.get(track.index) ?? []), [clip.startMs, clip.endMs]]);
    return { clip, from: track, to: m.to?.[id] ?? track.index };
  });
  const lead = moving[0];
  let shift = Math.max(0, lead.clip.startMs + m.deltaMs) - lead.clip.startMs;
  shift = Math.max(shift, -Math.min(...moving.map((x) => x.clip.startMs)));
  const target = typeof lead.to === 'number' ? lead.to : undefined;
  const before = target === undefined ? [] : trackOf(wc.tracks, target)!.clips.map((c) => ({ ...c }));

  let closed: ClosedSpan[] = [];
  const leavesMain = magnet && moving.some((x) => x.from.index === main);
  if (mode === 'insert') closed = closeSpans(wc, left);
  else if (leavesMain) closed = closeSpans(wc, new Map([[main, left.get(main) ?? []]]));

  let done = new Set<string>();
  const onMagnet = magnet && target === main;
  if (target !== undefined && (mode === 'insert' || onMagnet)) {
    const requested = lead.clip.startMs + shift;
    const point = Math.max(0, mapPoint(closed, target, landingPoint(before, m.pointerMs ?? requested, requested)));
    done = landInto(wc, moving, target, point, onMagnet);
  } else {
    for (const x of moving) {
      x.clip.startMs += shift;
      x.clip.endMs += shift;
    }
  }
  placeMoved(wc, moving, mode, done);
  follow(wc, anchors);
  return { ...planOps(wc), landMs: lead.clip.startMs };
}

// ---- Trimming --------------------------------------------------------------------------------------

function neighbours(track: EditTrack, c: EditClip): { prev?: EditClip; next?: EditClip } {
  const others = track.clips.filter((o) => o !== c);
  const prev = others.filter((o) => o.endMs <= c.startMs + EDGE_MS).sort((a, b) => b.endMs - a.endMs)[0];
  const next = others.filter((o) => o.startMs >= c.endMs - EDGE_MS).sort((a, b) => a.startMs - b.startMs)[0];
  return { prev, next };
}

function moveStart(c: EditClip, d: number) {
  c.startMs += d;
  if (c.still) c.vin += d;
  else c.inMs += d * c.speed;
}

/** A plain trim: every listed edge moves by the same delta, clamped to the tightest bounds (room in
 *  the source, neighbours, 100 ms of length); the plan's `deltaMs` is the delta applied. */
export function trimEdges(tracks: EditTrack[], edges: { id: string; kind: Edge }[], deltaMs: number, opts: GestureOpts = {}): EditPlan {
  const wc = workingCopy(tracks, opts.fps);
  const trimmed = (id: string | undefined, kind: Edge) => edges.some((e) => e.id === id && e.kind === kind);
  let lo = -Infinity;
  let hi = Infinity;
  const live: { clip: EditClip; kind: Edge }[] = [];
  for (const e of edges) {
    const at = locate(wc, e.id);
    if (!at || at.track.locked) continue;
    const c = at.clip;
    const { prev, next } = neighbours(at.track, c);
    if (e.kind === 'start') {
      const toPrev = prev && !trimmed(prev.id, 'end') ? c.startMs - prev.endMs : prev ? Infinity : c.startMs;
      lo = Math.max(lo, -Math.min(headRoom(c), toPrev, c.startMs));
      hi = Math.min(hi, lengthOf(c) - SHORTEST_MS);
    } else {
      const toNext = next && !trimmed(next.id, 'start') ? next.startMs - c.endMs : Infinity;
      lo = Math.max(lo, -(lengthOf(c) - SHORTEST_MS));
      hi = Math.min(hi, tailRoom(c), toNext);
    }
    live.push({ clip: c, kind: e.kind });
  }
  const anchors = anchorsFor(wc, live.map((l) => l.clip.id), opts);
  const d = live.length === 0 ? 0 : Math.min(hi, Math.max(lo, deltaMs));
  if (d !== 0) {
    for (const { clip, kind } of live) {
      if (kind === 'start') moveStart(clip, d);
      else clip.endMs += d;
    }
    follow(wc, anchors);
  }
  return { ...planOps(wc), deltaMs: d };
}

/** A trim that moves what follows: the amount (positive lengthens) is clamped to 100 ms of length,
 *  the source's room and, when shortening, the room of what follows on the clips' tracks. */
export function rippleTrimBy(tracks: EditTrack[], ids: string[], edge: Edge, amountMs: number, opts: GestureOpts = {}): EditPlan {
  const wc = workingCopy(tracks, opts.fps);
  const live = ids.map((id) => locate(wc, id)).filter((a): a is NonNullable<typeof a> => Boolean(a) && !a!.track.locked);
  if (live.length === 0) return { ...emptyPlan(), deltaMs: 0 };
  const skip = new Set(live.map((a) => a.clip.id));
  const firstEnd = live[0].clip.endMs;
  let amount = amountMs;
  for (const { clip } of live) {
    amount = Math.max(amount, -(lengthOf(clip) - SHORTEST_MS));
    amount = Math.min(amount, edge === 'start' ? headRoom(clip) : tailRoom(clip));
  }
  const indices = [...new Set(live.map((a) => a.track.index))];
  if (amount < 0) {
    for (const i of indices) amount = Math.max(amount, -roomBefore(trackOf(wc.tracks, i)!, firstEnd, skip));
  }
  const anchors = anchorsFor(wc, skip, opts);
  for (const { clip } of live) {
    if (edge === 'start') {
      if (clip.still) clip.vin -= amount;
      else clip.inMs -= amount * clip.speed;
    }
    clip.endMs += amount;
  }
  rippleFrom(wc, indices, firstEnd, amount, new Set(indices), skip);
  follow(wc, anchors);
  return { ...planOps(wc), deltaMs: edge === 'start' ? -amount : amount };
}

/** "ripple-start" and "ripple-end": removes the first clip's head up to the playhead, or its tail
 *  from it, moving what follows; nothing when the playhead is not inside that clip. */
export function rippleTrimAtPlayhead(tracks: EditTrack[], ids: string[], edge: Edge, playheadMs: number, opts: GestureOpts = {}): EditPlan | undefined {
  const first = ids.length > 0 ? tracks.flatMap((t) => t.clips).find((c) => c.id === ids[0]) : undefined;
  if (!first || !(playheadMs > first.startMs + EDGE_MS && playheadMs < first.endMs - EDGE_MS)) return undefined;
  const amount = edge === 'start' ? -(playheadMs - first.startMs) : playheadMs - first.endMs;
  const plan = rippleTrimBy(tracks, ids, edge, amount, opts);
  return plan.ops.length > 0 ? plan : undefined;
}

// ---- Speed -----------------------------------------------------------------------------------------

const clampSpeed = (s: number) => Math.min(SPEED_MAX, Math.max(SPEED_MIN, s));

// The room a clip can grow into at an edge: the gap to the clip before it (or to 0), or to the clip
// after it (nothing after: no limit).
function speedRoom(track: EditTrack, clip: EditClip, edge: Edge): number {
  const { prev, next } = neighbours(track, clip);
  return edge === 'start' ? clip.startMs - (prev ? prev.endMs : 0) : next ? next.startMs - clip.endMs : Infinity;
}

// A clip's length at a new speed: its stretch of source played faster or slower. With a frame rate,
// a whole number of frames (the nearest, or the one below when that would pass its source's end or
// the most it may take), so that its moving edge and what ripples after it stay on the frame grid; a
// clip shorter than a frame, or whose speed stays, keeps the exact length.
function lengthAtSpeed(c: EditClip, speed: number, mostMs: number, fps?: number): number {
  const exact = (lengthOf(c) * c.speed) / speed;
  if (!fps || Math.abs(speed - c.speed) < 1e-9) return exact;
  const rate = frameRate(fps);
  const framesMs = (n: number) => (n * 1000) / rate;
  const most = Math.min(mostMs, (c.sourceMs - c.inMs) / speed) + EDGE_MS;
  let n = Math.round((exact * rate) / 1000);
  if (framesMs(n) > most) n = Math.floor((exact * rate) / 1000 + 1e-9);
  return n >= 1 ? framesMs(n) : exact;
}

/** Changes the clips' speed (stills and locked clips left out), growing or shrinking them at one
 *  edge, to whole frames when the rate is given; a speed that would run into a neighbour gives
 *  {slowest} instead. */
export function changeSpeed(tracks: EditTrack[], ids: string[], speed: number,
  o: GestureOpts & { ripple?: boolean; edge?: Edge } = {}): EditPlan {
  const wc = workingCopy(tracks, o.fps);
  if (!(speed > 0)) return emptyPlan();
  const s = clampSpeed(speed);
  const edge = o.edge ?? 'end';
  const live = ids.map((id) => locate(wc, id)).filter((a): a is NonNullable<typeof a> => Boolean(a) && !a!.track.locked && !a!.clip.still);
  if (live.length === 0) return emptyPlan();
  if (!o.ripple) {
    let slowest = 0;
    for (const { clip, track } of live) {
      const room = speedRoom(track, clip, edge);
      if (Number.isFinite(room)) slowest = Math.max(slowest, (lengthOf(clip) * clip.speed) / (lengthOf(clip) + room));
    }
    if (s < slowest - 1e-9) return { ...emptyPlan(), slowest: Math.ceil(slowest * 100 - 1e-9) / 100 };
  }
  const anchors = anchorsFor(wc, live.map((a) => a.clip.id), o);
  const firstEnd = live[0].clip.endMs;
  const most = live.map(({ clip, track }) => (o.ripple ? Infinity : lengthOf(clip) + speedRoom(track, clip, edge)));
  let firstChange = 0;
  for (const [i, { clip }] of live.entries()) {
    const len = lengthOf(clip);
    const change = lengthAtSpeed(clip, s, most[i], wc.fps) - len;
    if (i === 0) firstChange = change;
    clip.speed = s;
    if (!o.ripple && edge === 'start') clip.startMs -= change;
    else clip.endMs += change;
  }
  if (o.ripple) {
    const indices = [...new Set(live.map((a) => a.track.index))];
    rippleFrom(wc, indices, firstEnd, firstChange, new Set(indices), new Set(live.map((a) => a.clip.id)));
  }
  follow(wc, anchors);
  return planOps(wc);
}

// ---- Removing and gaps -----------------------------------------------------------------------------

/** Removes the clips (and, with linkage, what is anchored on them); the spans close on the magnet
 *  main track, or on every track with `ripple`. */
export function removeClips(tracks: EditTrack[], ids: string[], o: GestureOpts & { ripple?: boolean } = {}): EditPlan {
  const wc = workingCopy(tracks, o.fps);
  const set = new Set(ids);
  const all = anchorsFor(wc, [], o);
  for (const a of all) if (set.has(a.host)) set.add(a.id);
  const main = mainTrackOf(wc.tracks);
  const spans = new Map<number, Span[]>();
  for (const t of wc.tracks) {
    if (t.locked) continue;
    const gone = t.clips.filter((c) => set.has(c.id));
    if (gone.length === 0) continue;
    t.clips = t.clips.filter((c) => !set.has(c.id));
    if (o.ripple || (t.index === main && magnetOn(wc.tracks, main, o))) spans.set(t.index, gone.map((c) => [c.startMs, c.endMs]));
  }
  closeSpans(wc, spans);
  follow(wc, all.filter((a) => !set.has(a.id)), true);
  return planOps(wc);
}

/** Closes one gap of a track, with linkage. */
export function closeGapAt(tracks: EditTrack[], index: number, gap: { startMs: number; endMs: number }, opts: GestureOpts = {}): EditPlan {
  const wc = workingCopy(tracks, opts.fps);
  const t = trackOf(wc.tracks, index);
  if (!t || t.locked) return emptyPlan();
  const anchors = anchorsFor(wc, [], opts).filter((a) => !t.clips.some((c) => c.id === a.id));
  closeSpans(wc, new Map([[index, [[gap.startMs, gap.endMs]]]]));
  follow(wc, anchors);
  return planOps(wc);
}

/** Every gap of a track from 0 to its last clip, the leading one included. */
export function gapsOf(track: EditTrack): Span[] {
  const out: Span[] = [];
  let t = 0;
  for (const [s, e] of mergeSpans(track.clips.map((c) => [c.startMs, c.endMs]))) {
    if (s - t > EDGE_MS) out.push([t, s]);
    t = Math.max(t, e);
  }
  return out;
}

/** Closes every gap of the track (nothing on a locked track), with linkage. */
export function closeTrackGaps(tracks: EditTrack[], index: number, opts: GestureOpts = {}): EditPlan {
  const wc = workingCopy(tracks, opts.fps);
  const t = trackOf(wc.tracks, index);
  if (!t || t.locked) return emptyPlan();
  const anchors = anchorsFor(wc, t.clips.map((c) => c.id), opts);
  closeSpans(wc, new Map([[index, gapsOf(t)]]));
  follow(wc, anchors);
  return planOps(wc);
}

export { gapAt };

/** Makes room over the ranges: an overwrite clears them (linked clips too); an insert cuts the
 *  ranges' tracks at the earliest start and shifts what follows by the whole span. */
export function makeRoom(tracks: EditTrack[], ranges: { track: number; startMs: number; endMs: number }[],
  o: { mode: 'insert' | 'overwrite'; linkage?: boolean; fps?: number }): EditPlan {
  const wc = workingCopy(tracks, o.fps);
  if (ranges.length === 0 || ranges.some((r) => !trackOf(wc.tracks, r.track) || trackOf(wc.tracks, r.track)!.locked)) return emptyPlan();
  const indices = [...new Set(ranges.map((r) => r.track))];
  const anchors = anchorsFor(wc, indices.flatMap((i) => trackOf(wc.tracks, i)!.clips.map((c) => c.id)), o);
  if (o.mode === 'overwrite') {
    for (const r of ranges) linkedClear(wc, r.track, r.startMs, r.endMs);
  } else {
    const from = Math.min(...ranges.map((r) => r.startMs));
    const to = Math.max(...ranges.map((r) => r.endMs));
    for (const i of indices) for (const c of [...trackOf(wc.tracks, i)!.clips]) splitAt(wc, c.id, from);
    rippleFrom(wc, indices, from, to - from, new Set(indices));
  }
  follow(wc, anchors);
  return planOps(wc);
}

/** Moves the clips one frame back or forward, stopping at a flush neighbour; nothing on the magnet
 *  main track or when the step comes to 1 ms or less. */
export function nudgeClips(tracks: EditTrack[], ids: string[], frames: -1 | 1, opts: GestureOpts = {}): EditPlan | undefined {
  const main = mainTrackOf(tracks);
  const set = new Set(ids);
  const on = ids.map((id) => tracks.find((t) => t.clips.some((c) => c.id === id))).filter((t): t is EditTrack => Boolean(t));
  if (on.length === 0) return undefined;
  if (magnetOn(tracks, main, opts) && on.some((t) => t.index === main)) return undefined;
  const lead = on[0].clips.find((c) => c.id === ids[0])!;
  let step = frameStep(lead.startMs, frames, opts.fps) - lead.startMs;
  for (const t of on) {
    for (const c of t.clips.filter((x) => set.has(x.id))) {
      const others = t.clips.filter((x) => !set.has(x.id));
      if (step > 0) {
        const next = Math.min(Infinity, ...others.filter((x) => x.startMs >= c.endMs - EDGE_MS).map((x) => x.startMs));
        step = Math.min(step, next - c.endMs);
      } else {
        const prev = Math.max(0, ...others.filter((x) => x.endMs <= c.startMs + EDGE_MS).map((x) => x.endMs));
        step = Math.max(step, prev - c.startMs);
      }
    }
  }
  if (Math.abs(step) <= EDGE_MS) return undefined;
  return moveClips(tracks, { ids, deltaMs: step, mode: 'place', ...opts });
}
