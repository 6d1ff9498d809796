// The timeline's edit model: tracks of clips in milliseconds on which every gesture is computed, the
// working copy a gesture changes freely, and `planOps`, which turns the difference between the
// working copy and the state before into the studio's edit operations.
//
//   const wc = workingCopy(tracks);
//   clipIn(wc, 'a')!.startMs += 500;
//   const plan = planOps(wc);          // { ops: [{ op: 'props', edits: [...] }], placed, shortMs }

import type { Op, PropEdit } from '../filmops';
import { frameOf } from '@film-doc';

export const EDGE_MS = 1;
export const SHORTEST_MS = 100;
export const LEFTOVER_MS = 33.3;
export const SNAP_PX = 8;
export const MOVE_PX = 5;
export const SPEED_MIN = 0.1;
export const SPEED_MAX = 100;
export const FREEZE_MS = 3000;
export const NO_LENGTH_MS = 5000;
/** The length dropped media get when their own is not known. */
/** How far inside a block's edge its trim handle reaches: min(8, max(2, width / 4)) px. */
export const trimHitPx = (widthPx: number) => Math.min(8, Math.max(2, widthPx / 4));

export const defaultMediaMs = (stillOrEndlessPage: boolean) => (stillOrEndlessPage ? 4000 : 1000);

export type Role = 'mg' | 'video' | 'audio';

export interface EditClip {
  id: string;
  startMs: number;
  endMs: number;
  inMs: number;
  speed: number;
  sourceMs: number;
  still: boolean;
  vin: number;
  link?: string | null;
}

export interface EditTrack {
  index: number;
  role: Role;
  locked: boolean;
  clips: EditClip[];
  /** On a track a gesture opened: the film position the new track goes to. */
  openAt?: number;
}

export type PlacedTrack = number | { insert: number };
export type Placed = { startMs: number; endMs: number; track: PlacedTrack } | null;

export interface EditPlan {
  ops: Op[];
  placed: Record<string, Placed>;
  shortMs: number;
  deltaMs?: number;
  landMs?: number;
  slowest?: number;
}

export type GestureOpts = { magnet?: boolean; linkage?: boolean; fps?: number };

// ---- Measures ------------------------------------------------------------------------------------

export const lengthOf = (c: EditClip) => c.endMs - c.startMs;
export const sourceEnd = (c: EditClip) => c.inMs + lengthOf(c) * c.speed;
export const headRoom = (c: EditClip) => (c.still ? Infinity : c.inMs / c.speed);
export const tailRoom = (c: EditClip) =>
  c.still || !Number.isFinite(c.sourceMs) ? Infinity : Math.max(0, (c.sourceMs - sourceEnd(c)) / c.speed);

/** The frame rate the times snap to: n·1000/1001 for rates that close to it, 30 when unknown. */
export function frameRate(fps?: number): number {
  if (!(typeof fps === 'number' && Number.isFinite(fps) && fps > 0)) return 30;
  const n = Math.round(fps);
  const ntsc = (n * 1000) / 1001;
  if (Math.abs(fps - ntsc) <= 0.01 && Math.abs(fps - n) > 0.001) return ntsc;
  return fps;
}

/** The time rounded to the nearest frame. */
export function snapToFrame(ms: number, fps?: number): number {
  const frame = 1000 / frameRate(fps);
  return Math.round(ms / frame) * frame;
}

/** The time moved by n frames from the frame it starts on (the film's cut rule), never below frame 0. */
export function frameStep(ms: number, n: number, fps?: number): number {
  const rate = frameRate(fps);
  return (Math.max(0, frameOf(ms / 1000, rate) + n) * 1000) / rate;
}

/** The film track index of the main track (the highest one that is not a sound track), or -1. */
export function mainTrackOf(tracks: EditTrack[]): number {
  let main = -1;
  for (const t of tracks) if (t.index >= 0 && t.role !== 'audio' && t.index > main) main = t.index;
  return main;
}

export const trackOf = (tracks: EditTrack[], index: number) => tracks.find((t) => t.index === index);

/** Whether the magnet holds the track's clips together: the preference is on, it is the main
 *  track and it is not locked. */
export function magnetOn(tracks: EditTrack[], index: number, opts: GestureOpts): boolean {
  if (opts.magnet === false) return false;
  const t = trackOf(tracks, index);
  return Boolean(t) && !t!.locked && index === mainTrackOf(tracks);
}

export const sortClips = (t: EditTrack) => t.clips.sort((a, b) => a.startMs - b.startMs || a.endMs - b.endMs);

// ---- The working copy ----------------------------------------------------------------------------

export interface WorkingCopy {
  before: Map<string, { clip: EditClip; track: number }>;
  tracks: EditTrack[];
  /** Clip id → the right-hand piece made when the clip was cut at a point. */
  cut: Map<string, EditClip>;
  shortMs: number;
  opened: number;
  /** The frame rate whose grid the written film times keep to; none: times are only rounded to the millisecond. */
  fps?: number;
}

export function workingCopy(tracks: EditTrack[], fps?: number): WorkingCopy {
  const before = new Map<string, { clip: EditClip; track: number }>();
  for (const t of tracks) for (const c of t.clips) before.set(c.id, { clip: { ...c }, track: t.index });
  const copy = tracks.map((t) => ({ ...t, clips: t.clips.map((c) => ({ ...c })) }));
  return { before, tracks: copy, cut: new Map(), shortMs: 0, opened: 0, ...(fps ? { fps } : {}) };
}

export function locate(wc: WorkingCopy, id: string): { clip: EditClip; track: EditTrack } | undefined {
  for (const track of wc.tracks) {
    const clip = track.clips.find((c) => c.id === id);
    if (clip) return { clip, track };
  }
  return undefined;
}

export const clipIn = (wc: WorkingCopy, id: string) => locate(wc, id)?.clip;

export function takeOff(wc: WorkingCopy, id: string): { clip: EditClip; track: EditTrack } | undefined {
  const at = locate(wc, id);
  if (at) at.track.clips.splice(at.track.clips.indexOf(at.clip), 1);
  return at;
}

export function putOn(track: EditTrack, clip: EditClip) {
  track.clips.push(clip);
  sortClips(track);
}

/** A new track the gesture opens at a film position (its index is negative until it is written). */
export function openTrack(wc: WorkingCopy, position: number, role: Role): EditTrack {
  wc.opened += 1;
  const track: EditTrack = { index: -wc.opened, role, locked: false, clips: [], openAt: position };
  wc.tracks.push(track);
  return track;
}

/** A fresh id for the piece cut from a clip, as the studio makes it: "<id>-b", then "<id>-b-2"... */
export function pieceId(wc: WorkingCopy, id: string): string {
  const used = new Set<string>([...wc.before.keys()]);
  for (const c of wc.cut.values()) used.add(c.id);
  for (const t of wc.tracks) for (const c of t.clips) used.add(c.id);
  const base = `${id}-b`;
  if (!used.has(base)) return base;
  for (let n = 2; ; n++) if (!used.has(`${base}-${n}`)) return `${base}-${n}`;
}

/** Cuts the clip at a time strictly inside it (more than 1 ms from both edges), once per gesture;
 *  the right-hand piece (or undefined when nothing was cut). */
export function splitAt(wc: WorkingCopy, id: string, atMs: number): EditClip | undefined {
  const at = locate(wc, id);
  if (!at || wc.cut.has(id)) return undefined;
  const c = at.clip;
  if (!(atMs > c.startMs + EDGE_MS && atMs < c.endMs - EDGE_MS)) return undefined;
  const right: EditClip = { ...c, id: pieceId(wc, id), startMs: atMs };
  if (c.still) right.vin = c.vin + (atMs - c.startMs);
  else right.inMs = c.inMs + (atMs - c.startMs) * c.speed;
  c.endMs = atMs;
  wc.cut.set(id, right);
  putOn(at.track, right);
  return right;
}

// ---- The plan --------------------------------------------------------------------------------------

const moved = (a: number, b: number) => Math.abs(a - b) >= 0.5;

/** A film time as it is written, in whole milliseconds: a time within the edge tolerance of a frame
 *  (a frame's time carried through sums of times already rounded to the millisecond) is written as
 *  that frame's own millisecond, the one the cut rule shows the frame at, so that rounding never
 *  adds up over edits; other times are rounded. */
export function gridMs(ms: number, fps?: number): number {
  if (!fps) return Math.round(ms);
  const rate = frameRate(fps);
  const frame = Math.round((ms * rate) / 1000);
  const exact = (frame * 1000) / rate;
  return Math.abs(ms - exact) <= EDGE_MS ? Math.round(exact) : Math.round(ms);
}

/** The film fields of a clip that differ from the clip before, as the studio's props. The clip's
 *  start and end on the film keep to the frame grid (`gridMs`), and its source times follow them: a
 *  new in-point is the source shown at the start written, and the source end is written so that the
 *  clip's end on the film is its grid time, measured from the start and in-point the film keeps (a
 *  start left in place stays as it is stored, a millisecond off its frame or not). */
function fieldChanges(now: EditClip, was: EditClip, fps?: number): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  const startMoved = moved(now.startMs, was.startMs);
  const atMs = startMoved ? Math.max(0, gridMs(now.startMs, fps)) : Math.max(0, Math.round(now.startMs));
  const lengthMs = gridMs(now.endMs, fps) - atMs;
  if (startMoved) out.at = atMs / 1000;
  const inMoved = !now.still && moved(now.inMs, was.inMs);
  const inMs = inMoved ? Math.max(0, Math.round(now.inMs + (atMs - now.startMs) * now.speed)) : Math.round(now.inMs);
  if (inMoved) out.start = inMs / 1000;
  const endOf = (c: EditClip) => (c.still ? lengthOf(c) : Math.min(sourceEnd(c), c.sourceMs));
  const written = () => {
    if (now.still) return lengthMs / 1000;
    return Math.min(Math.round(inMs + lengthMs * now.speed), Math.round(now.sourceMs)) / 1000;
  };
  if (moved(endOf(now), endOf(was))) out.end = written();
  if (now.speed !== was.speed) out.speed = now.speed === 1 ? null : now.speed;
  if ((now.link ?? null) !== (was.link ?? null)) out.link = now.link ?? null;
  return out;
}

// Whether fieldChanges is sure to find nothing: every value it reads is the same.
const untouched = (now: EditClip, was: EditClip) =>
  now.startMs === was.startMs && now.endMs === was.endMs && now.inMs === was.inMs && now.speed === was.speed &&
  now.sourceMs === was.sourceMs && now.still === was.still && (now.link ?? null) === (was.link ?? null);

// Right-hand pieces that share a link get a new shared one, so the pieces form their own group; a
// lone right-hand piece leaves its group.
function settlePieceLinks(wc: WorkingCopy) {
  const byLink = new Map<string, EditClip[]>();
  for (const piece of wc.cut.values()) {
    if (!piece.link) continue;
    byLink.set(piece.link, [...(byLink.get(piece.link) ?? []), piece]);
  }
  const links = new Set<string>();
  for (const t of wc.tracks) for (const c of t.clips) if (c.link) links.add(c.link);
  for (const { clip } of wc.before.values()) if (clip.link) links.add(clip.link);
  for (const [link, pieces] of byLink) {
    if (pieces.length < 2) {
      for (const p of pieces) p.link = null;
      continue;
    }
    let fresh = `${link}-b`;
    for (let n = 2; links.has(fresh); n++) fresh = `${link}-b-${n}`;
    links.add(fresh);
    for (const p of pieces) p.link = fresh;
  }
}

type Where = { clip: EditClip; track: EditTrack };

function whereNow(wc: WorkingCopy): Map<string, Where> {
  const at = new Map<string, Where>();
  for (const track of wc.tracks) for (const clip of track.clips) at.set(clip.id, { clip, track });
  return at;
}

function openedOrder(wc: WorkingCopy): EditTrack[] {
  return wc.tracks
    .filter((t) => t.index < 0 && t.clips.length > 0)
    .sort((a, b) => a.openAt! - b.openAt! || b.index - a.index);
}

/** The edit operations that take the film from the state before the gesture to the working copy,
 *  with where every touched clip lands. */
export function planOps(wc: WorkingCopy): EditPlan {
  settlePieceLinks(wc);
  const now = whereNow(wc);
  const opened = openedOrder(wc);
  const splits: Op[] = [];
  const edits: PropEdit[] = [];
  const inserts: PropEdit[] = [];
  const later: PropEdit[] = [];
  const removes: Op[] = [];
  const placed: Record<string, Placed> = {};

  const place = (where: Where, was: EditClip | undefined, wasTrack: number | undefined) => {
    const { clip, track } = where;
    // Most clips of a film are left where they were: nothing to write and nothing placed.
    if (was && track.index === wasTrack && untouched(clip, was)) return;
    const k = opened.indexOf(track);
    const target: PlacedTrack = track.index >= 0 ? track.index : { insert: track.openAt! };
    const changedTrack = track.index !== wasTrack;
    const changes = was ? Object.entries(fieldChanges(clip, was, wc.fps)) : [];
    for (const [prop, value] of changes) edits.push({ clip: clip.id, prop, value });
    if (changedTrack) {
      if (track.index >= 0) edits.push({ clip: clip.id, prop: 'track', value: track.index });
      else if (track.clips[0] === clip) inserts.push({ clip: clip.id, prop: 'track', value: { insert: track.openAt! } });
      else later.push({ clip: clip.id, prop: 'track', value: track.openAt! + k });
    }
    const changed = changedTrack || !was || changes.length > 0;
    if (changed) placed[clip.id] = { startMs: clip.startMs, endMs: clip.endMs, track: target };
  };

  for (const [id, { clip: was, track: wasTrack }] of wc.before) {
    const where = now.get(id);
    const piece = wc.cut.get(id);
    const pieceWhere = piece ? now.get(piece.id) : undefined;
    if (!where && !pieceWhere) {
      removes.push({ op: 'remove', clip: id });
      placed[id] = null;
      continue;
    }
    if (where && pieceWhere) {
      splits.push({ op: 'split', clip: id, left: fieldChanges(where.clip, was, wc.fps), right: fieldChanges(pieceWhere.clip, was, wc.fps), rightId: piece!.id });
      const k = (w: Where) => (w.track.index >= 0 ? w.track.index : { insert: w.track.openAt! });
      placed[id] = { startMs: where.clip.startMs, endMs: where.clip.endMs, track: k(where) };
      placed[piece!.id] = { startMs: pieceWhere.clip.startMs, endMs: pieceWhere.clip.endMs, track: k(pieceWhere) };
      // The pieces stand on the clip's track after the split; only a change of track is left.
      for (const w of [where, pieceWhere]) if (w.track.index !== wasTrack) place(w, undefined, wasTrack);
      continue;
    }
    if (!where) {
      // Only the right-hand piece is left: the cut stands, the left piece goes.
      splits.push({ op: 'split', clip: id, left: {}, right: fieldChanges(pieceWhere!.clip, was, wc.fps), rightId: piece!.id });
      if (pieceWhere!.track.index !== wasTrack) place(pieceWhere!, undefined, wasTrack);
      else placed[piece!.id] = { startMs: pieceWhere!.clip.startMs, endMs: pieceWhere!.clip.endMs, track: wasTrack };
      removes.push({ op: 'remove', clip: id });
      placed[id] = null;
      continue;
    }
    place(where, was, wasTrack);
  }
  const ops: Op[] = [...splits];
  if (edits.length + inserts.length > 0) ops.push({ op: 'props', edits: [...edits, ...inserts] });
  if (later.length > 0) ops.push({ op: 'props', edits: later });
  ops.push(...removes);
  return { ops, placed, shortMs: wc.shortMs };
}
