// Linkage: titles, overlays and sounds that sit on a main-track clip follow that clip through a
// gesture, and a clip that lands on another clip of its track moves to a free track.
//
//   const anchors = anchorsOnMain(wc, moving);
//   ...change the main track...
//   followAnchors(wc, anchors);
//   settleOverlaps(wc, movedIds(wc));

import {
  EDGE_MS, mainTrackOf, openTrack, putOn, takeOff, trackOf, type EditClip, type EditTrack,
  type WorkingCopy,
} from './model';

export type Anchor = { id: string; host: string; sourceMs: number };

const sourceTimeAt = (host: EditClip, t: number) =>
  host.still ? host.vin + (t - host.startMs) : host.inMs + (t - host.startMs) * host.speed;

function cutsOf(main: EditTrack): number[] {
  const edges: number[] = [];
  for (const c of main.clips) edges.push(c.startMs, c.endMs);
  edges.sort((a, b) => a - b);
  return edges.filter((e, i) => i === 0 || e - edges[i - 1] > EDGE_MS);
}

/** The first index from lo on where the non-decreasing test holds, or hi. */
function firstWhere(lo: number, hi: number, test: (i: number) => boolean): number {
  while (lo < hi) {
    const mid = (lo + hi) >>> 1;
    if (test(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

/** How the clips of the main track are looked up by time: the first clip in the track's order that
 *  a time falls in, and whether more than one cut lies inside a span. */
type MainIndex = { hostAt: (t: number) => EditClip | undefined; cutsInside: (from: number, to: number) => boolean };

// The plain scans, for a track whose clips are not in order of start or hold a time that is no number.
function scanIndex(main: EditTrack, cuts: number[]): MainIndex {
  return {
    hostAt: (t) => main.clips.find((h) => t >= h.startMs - EDGE_MS && t < h.endMs - EDGE_MS),
    cutsInside: (from, to) => cuts.filter((e) => e > from + EDGE_MS && e < to - EDGE_MS).length > 1,
  };
}

// Clips in order of start make the starts a prefix test; the running latest end makes "the first
// clip that ends after t" one too, so both are found by halving instead of one clip at a time.
function mainIndex(main: EditTrack): MainIndex {
  const cuts = cutsOf(main);
  const clips = main.clips;
  const latestEnd: number[] = [];
  for (let i = 0; i < clips.length; i++) {
    const c = clips[i];
    if (Number.isNaN(c.startMs) || Number.isNaN(c.endMs) || (i > 0 && !(clips[i - 1].startMs <= c.startMs))) {
      return scanIndex(main, cuts);
    }
    latestEnd.push(i === 0 ? c.endMs : Math.max(latestEnd[i - 1], c.endMs));
  }
  if (cuts.some((e) => Number.isNaN(e))) return scanIndex(main, cuts);
  return {
    hostAt: (t) => {
      const started = firstWhere(0, clips.length, (i) => !(t >= clips[i].startMs - EDGE_MS));
      const i = firstWhere(0, started, (k) => t < latestEnd[k] - EDGE_MS);
      return i < started ? clips[i] : undefined;
    },
    cutsInside: (from, to) => {
      const j = firstWhere(0, cuts.length, (k) => cuts[k] > from + EDGE_MS);
      return j + 1 < cuts.length && cuts[j + 1] < to - EDGE_MS;
    },
  };
}

/** The clips off the main track that sit on a main-track clip, with the host's source time at
 *  their start; clips being edited and clips on locked tracks are left out. */
export function anchorsOnMain(wc: WorkingCopy, editing: Set<string>): Anchor[] {
  const main = trackOf(wc.tracks, mainTrackOf(wc.tracks));
  if (!main) return [];
  const index = mainIndex(main);
  const out: Anchor[] = [];
  for (const track of wc.tracks) {
    if (track === main || track.locked) continue;
    for (const c of track.clips) {
      if (editing.has(c.id)) continue;
      const host = index.hostAt(c.startMs);
      if (!host || index.cutsInside(c.startMs, c.endMs)) continue;
      out.push({ id: c.id, host: host.id, sourceMs: sourceTimeAt(host, c.startMs) });
    }
  }
  return out;
}

function timeShowing(host: EditClip, sourceMs: number): number | undefined {
  const t = host.still ? host.startMs + (sourceMs - host.vin) : host.startMs + (sourceMs - host.inMs) / host.speed;
  return t >= host.startMs - EDGE_MS && t <= host.endMs + EDGE_MS ? t : undefined;
}

/** Moves every anchored clip to where its host (or the host's right-hand piece) now shows the
 *  remembered source time; with `removeOrphans` a clip whose host is gone goes too. Gives the ids
 *  it moved. */
export function followAnchors(wc: WorkingCopy, anchors: Anchor[], removeOrphans = false): string[] {
  const movedIds: string[] = [];
  // One look-up table for the whole pass: following moves clips along their tracks, never across.
  const where = new Map<string, { clip: EditClip; track: EditTrack }>();
  for (const track of wc.tracks) for (const clip of track.clips) where.set(clip.id, { clip, track });
  const touched = new Set<EditTrack>();
  for (const a of anchors) {
    const at = where.get(a.id);
    if (!at || at.track.locked) continue;
    const piece = wc.cut.get(a.host);
    // The left piece first: it keeps the host's id and shows the earlier source times.
    const hosts = [where.get(a.host)?.clip, piece && where.has(piece.id) ? piece : undefined]
      .filter((h): h is EditClip => Boolean(h));
    let t: number | undefined;
    for (const h of hosts) if ((t = timeShowing(h, a.sourceMs)) !== undefined) break;
    if (t === undefined) {
      if (removeOrphans && hosts.length === 0) {
        takeOff(wc, a.id);
        where.delete(a.id);
      }
      continue;
    }
    const to = Math.max(0, t);
    if (Math.abs(to - at.clip.startMs) < 0.5) continue;
    const length = at.clip.endMs - at.clip.startMs;
    at.clip.startMs = to;
    at.clip.endMs = to + length;
    touched.add(at.track);
    movedIds.push(a.id);
  }
  for (const t of touched) t.clips.sort((x, y) => x.startMs - y.startMs || x.endMs - y.endMs);
  return movedIds;
}

const isSound = (t: EditTrack) => t.role === 'audio';
const overlaps = (a: EditClip, b: EditClip) => Math.min(a.endMs, b.endMs) - Math.max(a.startMs, b.startMs) > EDGE_MS;
const freeOver = (t: EditTrack, c: EditClip) => !t.clips.some((o) => o.id !== c.id && overlaps(o, c));

/** Takes each moved clip that now overlaps a clip of its own track (off the main track) to the
 *  nearest free track of its kind, or to a new track beside its own. */
export function settleOverlaps(wc: WorkingCopy, moved: Iterable<string>) {
  const main = mainTrackOf(wc.tracks);
  // One look-up table for the pass, kept as clips change tracks; the first place of an id wins, as
  // with `locate`.
  const where = new Map<string, { clip: EditClip; track: EditTrack }>();
  for (const track of wc.tracks) for (const clip of track.clips) if (!where.has(clip.id)) where.set(clip.id, { clip, track });
  for (const id of moved) {
    const at = where.get(id);
    if (!at || at.track.locked || at.track.index === main || at.track.index < 0) continue;
    if (freeOver(at.track, at.clip)) continue;
    const sound = isSound(at.track);
    const here = at.track.index;
    const candidates = wc.tracks
      .filter((t) => t !== at.track && t.index >= 0 && !t.locked && isSound(t) === sound && freeOver(t, at.clip))
      .sort((a, b) => Math.abs(a.index - here) - Math.abs(b.index - here) || (sound ? b.index - a.index : a.index - b.index));
    at.track.clips.splice(at.track.clips.indexOf(at.clip), 1);
    const target = candidates[0] ?? openTrack(wc, sound ? here + 1 : here, at.track.role);
    putOn(target, at.clip);
    where.set(id, { clip: at.clip, track: target });
  }
}

/** The clips whose start moved or whose track changed since the state before. */
export function movedSince(wc: WorkingCopy): string[] {
  const out: string[] = [];
  for (const t of wc.tracks) {
    for (const c of t.clips) {
      const was = wc.before.get(c.id);
      if (!was || Math.abs(was.clip.startMs - c.startMs) >= 0.5 || was.track !== t.index) out.push(c.id);
    }
  }
  return out;
}
