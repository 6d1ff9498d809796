// Transitions and fades read off the clips' own fades and placement: cross dissolves, audio
// crossfades and dips to black or white; adding fades, resizing and removing transitions, and the
// fade handles on the blocks. Every change is edit operations, or an error word.
//
//   const found = detectTransitions(tracks, facts);
//   const r = changeTransition(tracks, facts, { kind: 'resize', key: found[0].key, durationMs: 800 }, opts);
//   if (Array.isArray(r)) store.edit(r, 'history.transitionLength');

import { format } from '../../lib/words';
import type { LooseClip, LooseFilm, Op, PropEdit, PropsOp } from '../filmops';
import {
  lengthOf, locate, openTrack, planOps, putOn, snapToFrame, takeOff, trackOf, trimHitPx, workingCopy,
  type EditClip, type EditTrack, type WorkingCopy,
} from './model';
import { rippleFrom } from './ripple';
import type { Words } from '../../lib/words';

export const TOL_MS = 1.5;
export const FADE_MS = 500;
export const WHITE_PAGE = 'transitions/white.html';

export type ClipFacts = { picture: boolean; fadeMs: [number, number]; white: boolean };
export type Facts = Map<string, ClipFacts>;
export type TransitionKind = 'dissolve' | 'crossfade' | 'dip-black' | 'dip-white';

export interface Transition {
  key: string;
  kind: TransitionKind;
  a: string;
  b: string;
  startMs: number;
  endMs: number;
  on: string;
  cutMs: number;
  white?: string;
}

export type Cut = { a: string | null; b: string | null; atMs: number };
export type Change =
  | { kind: 'add'; type: 'fade-in' | 'fade-out'; cut: { a: string | null; b: string | null } }
  | { kind: 'resize'; key: string; durationMs: number }
  | { kind: 'remove'; key: string };
export type ChangeError = 'none' | 'locked' | 'short';
export type ChangeOpts = { ripple?: boolean; fps?: number; white?: string };

/** The word key of a kind's name ("Cross dissolve", ...). */
export const kindWord = (kind: TransitionKind) => `transitions.kind.${kind}` as const;
/** The word key of a refused change's text. */
export const errorWord = (e: ChangeError) => `transitions.${e}` as const;

const near = (x: number, y: number, tol = TOL_MS) => Math.abs(x - y) <= tol;

/** The facts detection needs of each clip, read from the film. */
export function factsOf(film: LooseFilm | null | undefined, fadeOf: (clip: LooseClip) => [number, number] | null, pictureOf: (clip: LooseClip) => boolean,
  white = WHITE_PAGE): Facts {
  const out: Facts = new Map();
  for (const t of Array.isArray(film?.tracks) ? film.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) {
      if (typeof c?.id !== 'string') continue;
      const f = fadeOf(c);
      out.set(c.id, { picture: pictureOf(c), fadeMs: f ? [Math.round(f[0] * 1000), Math.round(f[1] * 1000)] : [0, 0], white: c.src === white });
    }
  }
  return out;
}

type Placed = { clip: EditClip; track: number; facts: ClipFacts };

function visitOrder(tracks: EditTrack[], facts: Facts): Placed[] {
  const all: Placed[] = [];
  for (const t of tracks) for (const c of t.clips) all.push({ clip: c, track: t.index, facts: facts.get(c.id) ?? { picture: true, fadeMs: [0, 0], white: false } });
  return [...all.filter((p) => p.facts.picture), ...all.filter((p) => !p.facts.picture)];
}

function pairOf(a: Placed, b: Placed, all: Placed[]): Transition | undefined {
  const [, aOut] = a.facts.fadeMs;
  const [bIn] = b.facts.fadeMs;
  const picture = a.facts.picture;
  const key = `${a.clip.id}|${b.clip.id}`;
  const overlap = a.clip.endMs - b.clip.startMs;
  if (overlap > TOL_MS && a.track !== b.track && near(bIn, overlap)
    && (near(aOut, overlap) || (picture && aOut <= TOL_MS && b.track < a.track))) {
    return { key, kind: picture ? 'dissolve' : 'crossfade', a: a.clip.id, b: b.clip.id, startMs: b.clip.startMs,
      endMs: a.clip.endMs, on: b.clip.id, cutMs: a.clip.endMs };
  }
  if (aOut > 0 && near(b.clip.startMs, a.clip.endMs) && a.track === b.track) {
    const startMs = a.clip.endMs - aOut;
    const endMs = b.clip.startMs + bIn;
    const t: Transition = { key, kind: 'dip-black', a: a.clip.id, b: b.clip.id, startMs, endMs, on: a.clip.id, cutMs: a.clip.endMs };
    const white = picture ? all.find((w) => w.facts.white && near(w.clip.startMs, startMs) && near(w.clip.endMs, endMs)) : undefined;
    if (white) {
      t.kind = 'dip-white';
      t.white = white.clip.id;
    }
    return t;
  }
  return undefined;
}

/** Every transition the clips make, picture clips first; a sound transition of clips linked to a
 *  picture transition's clips is left out (the picture one stands for both). */
export function detectTransitions(tracks: EditTrack[], facts: Facts): Transition[] {
  const all = visitOrder(tracks, facts);
  const usedOut = new Set<string>();
  const usedIn = new Set<string>();
  const found: Transition[] = [];
  for (const a of all) {
    if (a.facts.white || usedOut.has(a.clip.id)) continue;
    for (const b of all) {
      if (b === a || b.facts.picture !== a.facts.picture || b.facts.white || !(b.facts.fadeMs[0] > 0) || usedIn.has(b.clip.id)) continue;
      const t = pairOf(a, b, all);
      if (!t) continue;
      usedOut.add(a.clip.id);
      usedIn.add(b.clip.id);
      found.push(t);
      break;
    }
  }
  const linkOf = (id: string) => all.find((p) => p.clip.id === id)?.clip.link ?? null;
  const pictureLinks = found.filter((t) => t.kind !== 'crossfade').map((t) => [linkOf(t.a), linkOf(t.b)]);
  return found.filter((t) => {
    if (t.kind !== 'crossfade') return true;
    const [la, lb] = [linkOf(t.a), linkOf(t.b)];
    return !(la && lb && pictureLinks.some(([pa, pb]) => pa === la && pb === lb));
  });
}

/** The cut near a time on a track: the clip ending and the clip starting there (either may be
 *  null), or null when no edge is within the tolerance. */
export function cutNear(tracks: EditTrack[], index: number, t: number, tol = TOL_MS): Cut | null {
  const track = trackOf(tracks, index);
  if (!track) return null;
  const nearest = (key: 'startMs' | 'endMs') => {
    let best: EditClip | undefined;
    for (const c of track.clips) {
      const d = Math.abs(c[key] - t);
      if (d <= tol && (!best || d < Math.abs(best[key] - t))) best = c;
    }
    return best;
  };
  const a = nearest('endMs');
  const b = nearest('startMs');
  if (a && b && Math.abs(a.endMs - b.startMs) <= 1) return { a: a.id, b: b.id, atMs: b.startMs };
  if (a && (!b || Math.abs(a.endMs - t) <= Math.abs(b.startMs - t))) return { a: a.id, b: null, atMs: a.endMs };
  if (b) return { a: null, b: b.id, atMs: b.startMs };
  return null;
}

// ---- Changes ---------------------------------------------------------------------------------------

type Edge = 'in' | 'out';

// The clips an edge change touches: the clip's link group members whose same edge lies within the
// tolerance of the clip's.
function edgeGroup(wc: WorkingCopy, id: string, edge: Edge, tol = TOL_MS): EditClip[] {
  const clip = locate(wc, id)?.clip;
  if (!clip) return [];
  const at = (c: EditClip) => (edge === 'in' ? c.startMs : c.endMs);
  const out = [clip];
  if (clip.link) {
    for (const t of wc.tracks) for (const c of t.clips) if (c !== clip && c.link === clip.link && near(at(c), at(clip), tol)) out.push(c);
  }
  return out;
}

function linkGroup(wc: WorkingCopy, id: string): EditClip[] {
  const clip = locate(wc, id)?.clip;
  if (!clip) return [];
  if (!clip.link) return [clip];
  return wc.tracks.flatMap((t) => t.clips.filter((c) => c === clip || c.link === clip.link));
}

const lockedClip = (wc: WorkingCopy, c: EditClip) => Boolean(locate(wc, c.id)?.track.locked);

class Fades {
  private now = new Map<string, [number, number]>();
  constructor(private facts: Facts) {}
  get(id: string): [number, number] {
    return this.now.get(id) ?? [...(this.facts.get(id)?.fadeMs ?? [0, 0])] as [number, number];
  }
  /** Sets one edge's fade, clamped to the clip's length, cutting the other down to what is left. */
  set(c: EditClip, edge: Edge, ms: number) {
    const len = lengthOf(c);
    const l = Math.min(len, Math.max(0, ms));
    const [fin, fout] = this.get(c.id);
    this.now.set(c.id, edge === 'in' ? [l, Math.min(fout, len - l)] : [Math.min(fin, len - l), l]);
  }
  edits(): PropEdit[] {
    const out: PropEdit[] = [];
    for (const [id, [fin, fout]] of this.now) {
      const was = this.facts.get(id)?.fadeMs ?? [0, 0];
      if (Math.round(fin) === Math.round(was[0]) && Math.round(fout) === Math.round(was[1])) continue;
      out.push({ clip: id, prop: 'fade', value: [Math.round(fin) / 1000, Math.round(fout) / 1000] });
    }
    return out;
  }
}

function withFades(ops: Op[], fades: Fades): Op[] {
  const edits = fades.edits();
  const removes = ops.filter((o) => o.op === 'remove');
  const rest = ops.filter((o) => o.op !== 'remove');
  return [...rest, ...(edits.length > 0 ? [{ op: 'props' as const, edits }] : []), ...removes];
}

function addFade(wc: WorkingCopy, facts: Facts, c: Extract<Change, { kind: 'add' }>, o: ChangeOpts): Op[] | ChangeError {
  const edge: Edge = c.type === 'fade-in' ? 'in' : 'out';
  const id = edge === 'in' ? c.cut.b ?? c.cut.a : c.cut.a ?? c.cut.b;
  if (!id || !locate(wc, id)) return 'none';
  const group = edgeGroup(wc, id, edge);
  if (group.some((g) => lockedClip(wc, g))) return 'locked';
  const fades = new Fades(facts);
  const length = Math.max(1, snapToFrame(FADE_MS, o.fps));
  for (const g of group) fades.set(g, edge, length);
  return withFades([], fades);
}

function removeDip(wc: WorkingCopy, facts: Facts, t: Transition): Op[] | ChangeError {
  const outs = edgeGroup(wc, t.a, 'out');
  const ins = edgeGroup(wc, t.b, 'in');
  const white = t.white ? locate(wc, t.white) : undefined;
  if ([...outs, ...ins].some((g) => lockedClip(wc, g)) || white?.track.locked) return 'locked';
  const fades = new Fades(facts);
  for (const g of outs) fades.set(g, 'out', 0);
  for (const g of ins) fades.set(g, 'in', 0);
  const edits = fades.edits();
  return [...(t.white ? [{ op: 'remove' as const, clip: t.white }] : []), ...(edits.length > 0 ? [{ op: 'props' as const, edits }] : [])];
}

const freeOver = (track: EditTrack, s: number, e: number, skip: Set<string>) =>
  !track.clips.some((c) => !skip.has(c.id) && Math.min(c.endMs, e) - Math.max(c.startMs, s) > 1);

function removeOverlap(wc: WorkingCopy, facts: Facts, t: Transition, o: ChangeOpts): Op[] | ChangeError {
  const a = locate(wc, t.a)!.clip;
  const b = locate(wc, t.b)!.clip;
  const bGroup = linkGroup(wc, t.b);
  const outs = edgeGroup(wc, t.a, 'out');
  if ([...bGroup, ...outs].some((g) => lockedClip(wc, g))) return 'locked';
  const v = a.endMs - b.startMs;
  const own = new Set(bGroup.map((c) => c.id));
  const pictureOf = (c: EditClip) => facts.get(c.id)?.picture ?? true;
  const homes = new Map<string, EditTrack | undefined>();
  for (const c of bGroup) {
    homes.set(c.id, wc.tracks.find((tr) => tr.clips.some((x) => !own.has(x.id) && pictureOf(x) === pictureOf(c) && near(x.endMs, c.startMs + v))));
  }
  if (o.ripple) {
    const aTrack = locate(wc, t.a)!.track.index;
    const indices = [aTrack, ...[...homes.values()].filter((h): h is EditTrack => Boolean(h)).map((h) => h.index)];
    rippleFrom(wc, indices, a.endMs, v, new Set(indices), own);
  }
  for (const c of bGroup) {
    const from = takeOff(wc, c.id)!.track;
    c.startMs += v;
    c.endMs += v;
    const home = homes.get(c.id);
    let target: EditTrack;
    if (home && !home.locked && freeOver(home, c.startMs, c.endMs, own)) target = home;
    else if (freeOver(from, c.startMs, c.endMs, own)) target = from;
    else target = openTrack(wc, pictureOf(c) ? from.index : from.index + 1, from.role);
    putOn(target, c);
  }
  const fades = new Fades(facts);
  for (const g of outs) fades.set(g, 'out', 0);
  for (const g of edgeGroup(wc, t.b, 'in')) fades.set(g, 'in', 0);
  return withFades(planOps(wc).ops, fades);
}

function resizeDip(wc: WorkingCopy, facts: Facts, t: Transition, durationMs: number): Op[] | ChangeError {
  const a = locate(wc, t.a)!.clip;
  const b = locate(wc, t.b)!.clip;
  const outs = edgeGroup(wc, t.a, 'out');
  const ins = edgeGroup(wc, t.b, 'in');
  const white = t.white ? locate(wc, t.white) : undefined;
  if ([...outs, ...ins].some((g) => lockedClip(wc, g)) || white?.track.locked) return 'locked';
  const fades = new Fades(facts);
  const j = Math.max(1, Math.min(Math.round(durationMs / 2), lengthOf(a) - fades.get(a.id)[0], lengthOf(b) - fades.get(b.id)[1]));
  for (const g of outs) fades.set(g, 'out', j);
  for (const g of ins) fades.set(g, 'in', j);
  const first: Op[] = white
    ? [{ op: 'props', edits: [
      { clip: white.clip.id, prop: 'at', value: Math.max(0, Math.round(a.endMs - j)) / 1000 },
      { clip: white.clip.id, prop: 'end', value: Math.round(2 * j) / 1000 },
    ] }]
    : [];
  return withFades(first, fades);
}

function resizeOverlap(wc: WorkingCopy, facts: Facts, t: Transition, durationMs: number, o: ChangeOpts): Op[] | ChangeError {
  const a = locate(wc, t.a)!.clip;
  const b = locate(wc, t.b)!.clip;
  const bGroup = linkGroup(wc, t.b);
  const outs = edgeGroup(wc, t.a, 'out');
  if ([...bGroup, ...outs].some((g) => lockedClip(wc, g))) return 'locked';
  const fades = new Fades(facts);
  const k = a.endMs - b.startMs;
  let most = Math.min(lengthOf(a) - fades.get(a.id)[0], lengthOf(b) - fades.get(b.id)[1]);
  for (const c of bGroup) {
    const track = locate(wc, c.id)!.track;
    const before = track.clips.filter((x) => x !== c && x.endMs <= c.startMs + TOL_MS).map((x) => x.endMs);
    most = Math.min(most, k + (before.length > 0 ? c.startMs - Math.max(...before) : 0));
  }
  if (most < 1) return 'short';
  const s = Math.max(1, Math.min(durationMs, most));
  const shift = s - k;
  if (Math.abs(shift) >= 0.5) {
    const aTrack = locate(wc, t.a)!.track;
    const aEnd = a.endMs;
    for (const c of bGroup) {
      c.startMs -= shift;
      c.endMs -= shift;
    }
    if (o.ripple) rippleFrom(wc, [aTrack.index], aEnd, -shift, new Set([aTrack.index]), new Set([...bGroup.map((c) => c.id), a.id]));
  }
  const bTrack = locate(wc, t.b)!.track.index;
  for (const g of edgeGroup(wc, t.b, 'in')) fades.set(g, 'in', s);
  for (const g of outs) {
    const covered = (facts.get(g.id)?.picture ?? true) && bTrack < locate(wc, g.id)!.track.index;
    fades.set(g, 'out', covered ? 0 : s);
  }
  return withFades(planOps(wc).ops, fades);
}

/** The edit operations of adding a fade at a cut, resizing or removing a transition, or the error
 *  word ("none", "locked", "short"). */
export function changeTransition(tracks: EditTrack[], facts: Facts, change: Change, o: ChangeOpts = {}): Op[] | ChangeError {
  const wc = workingCopy(tracks, o.fps);
  if (change.kind === 'add') return addFade(wc, facts, change, o);
  const t = detectTransitions(tracks, facts).find((x) => x.key === change.key);
  if (!t || !locate(wc, t.a) || !locate(wc, t.b)) return 'none';
  const dip = t.kind === 'dip-black' || t.kind === 'dip-white';
  if (change.kind === 'remove') return dip ? removeDip(wc, facts, t) : removeOverlap(wc, facts, t, o);
  return dip ? resizeDip(wc, facts, t, change.durationMs) : resizeOverlap(wc, facts, t, change.durationMs, o);
}


// ---- Fade handles ------------------------------------------------------------------------------------

/** The fade length a handle drag gives: whole frames at the project rate, never past the room the
 *  other fade leaves, rounded to the millisecond. */
export function handleFadeMs(distanceMs: number, lengthMs: number, otherMs: number, fps?: number): number {
  const room = Math.max(0, lengthMs - otherMs);
  const frame = 1000 / (fps && fps > 0 ? fps : 30);
  let ms = snapToFrame(Math.max(0, distanceMs), fps);
  if (ms > room) ms = Math.floor(room / frame + 1e-9) * frame;
  return Math.round(Math.min(room, Math.max(0, ms)));
}

/** The edits of releasing a fade handle: each clip of the group (the block's clip and, unless
 *  `alone`, its link group members with the same edge within 1 ms, off locked rows) gets the fade at
 *  that edge; unchanged clips are left out. Null when nothing changes. */
export function handleFadeOps(tracks: EditTrack[], facts: Facts, id: string, edge: Edge, ms: number, alone = false): PropsOp | null {
  const wc = workingCopy(tracks);
  const group = (alone ? [locate(wc, id)?.clip].filter((c): c is EditClip => Boolean(c)) : edgeGroup(wc, id, edge, 1))
    .filter((c) => !lockedClip(wc, c));
  const fades = new Fades(facts);
  for (const c of group) {
    const [fin, fout] = fades.get(c.id);
    const other = edge === 'in' ? fout : fin;
    fades.set(c, edge, Math.min(ms, lengthOf(c) - other));
  }
  const edits = fades.edits();
  return edits.length > 0 ? { op: 'props', edits } : null;
}

const seconds = (ms: number) => (ms / 1000).toFixed(2);
const fadeWhat = (edge: Edge, t: Words) => t(edge === 'in' ? 'transitions.fadeIn' : 'transitions.fadeOut');

/** The handle's title: "Fade in: 0.50 s — drag inward to fade (⌥: this clip alone)". */
export const handleTitle = (edge: Edge, ms: number, t: Words) =>
  format(t('transitions.handleTitle'), { what: fadeWhat(edge, t), s: seconds(ms) });
/** The label by a dragged handle: "Fade in 0.50 s". */
export const handleLabel = (edge: Edge, ms: number, t: Words) =>
  format(t('transitions.dragLabel'), { what: fadeWhat(edge, t), s: seconds(ms) });

export type HandleContext = {
  hasClip: boolean;
  rowLocked: boolean;
  widthPx: number;
  selectMode: boolean;
  speedMode: boolean;
  moving: boolean;
};

/** Whether a block shows its fade handles (while the pointer is over it or a handle is dragged). */
export const showsHandles = (c: HandleContext) =>
  c.hasClip && !c.rowLocked && c.widthPx > 18 && c.selectMode && !c.speedMode && !c.moving;

/** A handle's distance in px from the block's left edge: the fade's length from its own edge at the
 *  zoom, its 8 px circle kept clear of the edge's trim handle (so that a press there trims), or the
 *  middle of a block too narrow for both. */
export function handleX(edge: Edge, fadeMs: number, widthPx: number, pxPerMs: number): number {
  const inset = trimHitPx(widthPx) + 4;
  if (widthPx < 2 * inset) return widthPx / 2;
  const from = Math.min(widthPx - inset, Math.max(inset, fadeMs * pxPerMs));
  return edge === 'in' ? from : widthPx - from;
}

/** The length a transition's edge drag asks for: for a dip twice the pointer's distance to the cut,
 *  otherwise its distance to the far end; whole frames, at least one. */
export function edgeDragMs(t: Transition, pointerMs: number, edge: 'start' | 'end', fps?: number): number {
  const frame = 1000 / (fps && fps > 0 ? fps : 30);
  const dip = t.kind === 'dip-black' || t.kind === 'dip-white';
  const raw = dip ? 2 * Math.abs(pointerMs - t.cutMs) : Math.abs(pointerMs - (edge === 'start' ? t.endMs : t.startMs));
  return Math.max(frame, snapToFrame(raw, fps));
}

/** Where a transition's mark sits on its row, and whether its name fits inside. */
export function markBox(t: Transition, rowHeightPx: number, pxPerMs: number) {
  const width = Math.max(10, (t.endMs - t.startMs) * pxPerMs);
  return { top: Math.max(16, rowHeightPx / 2 - 8), height: 16, width, named: width > 70 };
}

/** The mark's title: "Cross dissolve · 1.00 s — drag an edge to change its length; Delete removes it". */
export const markTitle = (tr: Transition, t: Words) =>
  format(t('transitions.markTitle'), { kind: t(kindWord(tr.kind)), s: seconds(tr.endMs - tr.startMs) });
