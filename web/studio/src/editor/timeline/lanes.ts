// The timeline's layout: rows (lanes) of blocks built from the film and the timings the preview
// measured, and the edit model the gestures work on, built from those rows.
//
//   const lanes = buildLanes(film, { spans: info.spans, sounds: info.sounds });
//   const tracks = toEditTracks(lanes, linksOf(film));

import { clipSpan, clipSpeed, kindOf, soundRole } from '@film-doc';
import type { Clip, Film, LooseFilm, Track } from '../filmops';
import { EDGE_MS, NO_LENGTH_MS, mainTrackOf, type EditClip, type EditTrack, type Role } from './model';

export type BlockKind = 'mg' | 'video' | 'voice' | 'sfx' | 'music';

export interface TimelineBlock {
  id: string;
  title: string;
  startMs: number;
  endMs: number;
  kind: BlockKind;
  src: string;
  loc: string;
  clipId?: string;
  anchor: { move: 'at'; resize: 'end'; trimFrom: number; still: boolean; parentStartMs: number };
  inMs: number;
  speed?: number;
  room?: { headMs: number; tailMs: number };
  sourceDurMs?: number;
  volume?: number;
  gainDb?: number;
  duck?: unknown;
  silent?: boolean;
  ownAudio?: boolean;
  box?: unknown;
  size?: unknown;
  z?: unknown;
  off?: boolean;
  nextMs?: number;
  cues?: unknown;
  atRef?: string;
  durRef?: string;
  noLength?: boolean;
  /** A drop's stand-in while its insert is on its way: no clip of the film yet, drawn dimmed. */
  pending?: boolean;
}

export interface TimelineLane {
  lane: string;
  role: Role;
  kind: 'visual' | 'audio';
  index: number;
  name: string | null;
  docIndex?: number;
  muted: boolean;
  hidden: boolean;
  locked: boolean;
  incomplete: boolean;
  badge: string;
  main: boolean;
  height?: number;
  blocks: TimelineBlock[];
}

/** What the preview measured (Part of the film facts): where each clip sits, what it plays aloud,
 *  whether the preview failed, and source lengths probed elsewhere (seconds, by src). */
export type Timing = {
  spans?: { id?: string; src?: string; track?: number; at: number; end: number; native?: number | null }[];
  sounds?: { src?: string; at?: number; from?: number; to?: number; speed?: number; clip?: string; loc?: string }[];
  failed?: boolean;
  durations?: Record<string, number>;
};

const isNum = (x: unknown): x is number => typeof x === 'number' && Number.isFinite(x);
const fileName = (src: string) => src.split('/').pop() ?? src;
const stemOf = (src: string) => fileName(src).replace(/\.[^.]*$/, '');

/** A clip as the rows read it: its film fields, and the fields an older film model gave a clip,
 *  which the film's check refuses today but a block still carries when a value has them. */
type LaidClip = Clip & { duck?: unknown; z?: unknown; dur?: unknown; cues?: unknown };

function roleOfClip(clip: Clip): Role {
  const k = kindOf(clip);
  return k === 'page' ? 'mg' : k === 'sound' ? 'audio' : 'video';
}

function roleOfTrack(clips: Clip[]): Role {
  if (clips.length === 0) return 'video';
  const first = roleOfClip(clips[0]);
  return clips.every((c) => roleOfClip(c) === first) ? first : 'video';
}

type Timed = { startMs: number; lengthMs: number; noLength?: boolean; native?: number };

// Step 1: the span the preview measured, else the clip's own timing when it states one (or when the
// preview failed), else nothing yet.
type Span = NonNullable<Timing['spans']>[number];

function measured(clip: Clip, timing: Timing, spans: Map<string, Span>): Timed | undefined {
  const span = typeof clip.id === 'string' ? spans.get(clip.id) : undefined;
  const native = isNum(span?.native) ? span!.native! : isNum(timing.durations?.[clip.src]) ? timing.durations![clip.src] : undefined;
  if (span && span.end - span.at > 0) return { startMs: span.at * 1000, lengthMs: (span.end - span.at) * 1000, native };
  const time = Array.isArray(clip.time) ? clip.time : [];
  const pair = time.length === 2 && isNum(time[0]) && isNum(time[1]) && time[1] > time[0];
  const ownAt = clip.at === undefined || isNum(clip.at);
  const speed = clipSpeed(clip);
  const from = isNum(time[0]) ? time[0] : 0;
  const states = ownAt && (pair || (!pair && native !== undefined));
  if (!timing.failed && !states) return undefined;
  const startMs = Math.max(0, isNum(clip.at) ? clip.at : 0) * 1000;
  if (pair) return { startMs, lengthMs: ((time[1] - time[0]) / speed) * 1000, native };
  if (native !== undefined && native > from) return { startMs, lengthMs: ((native - from) / speed) * 1000, native };
  const kind = kindOf(clip);
  const noLength = Boolean(timing.failed) && (kind === 'still' || kind === 'page');
  return { startMs, lengthMs: NO_LENGTH_MS, noLength, native };
}

// Step 2: the film's own values win where they can be worked out.
function ownValues(clip: Clip, t: Timed): Timed {
  if (typeof clip.id !== 'string') return t;
  const out = { ...t };
  if (clip.at === undefined || isNum(clip.at)) {
    const at = (isNum(clip.at) ? clip.at : 0) * 1000;
    if (Math.abs(at - out.startMs) >= EDGE_MS) out.startMs = at;
  }
  try {
    const length = clipSpan(clip, t.native).length * 1000;
    if (isNum(length) && Math.abs(length - out.lengthMs) >= EDGE_MS) out.lengthMs = length;
  } catch {
    // No length of its own: the measured one stands.
  }
  return out;
}

function ownAudioOf(clip: Clip, loc: string, t: Timed, timing: Timing): boolean {
  if (kindOf(clip) !== 'video') return false;
  return (timing.sounds ?? []).some((s) => {
    if (s.loc !== undefined) return s.loc === loc;
    if (s.clip !== undefined && s.clip === clip.id) return true;
    if (s.src === undefined || !String(s.src).endsWith(clip.src)) return false;
    const lengthMs = ((Number(s.to) - Number(s.from)) / (Number(s.speed) || 1)) * 1000;
    return Math.abs(Number(s.at) * 1000 - t.startMs) <= 2 && Math.abs(lengthMs - t.lengthMs) <= 2;
  });
}

function blockOf(clip: LaidClip, ti: number, ci: number, t: Timed, timing: Timing, hidden: boolean): TimelineBlock {
  const kind = kindOf(clip);
  const still = kind === 'still';
  const speed = clipSpeed(clip);
  const time = Array.isArray(clip.time) ? clip.time : [];
  const trimFrom = isNum(time[0]) ? time[0] : 0;
  const inMs = still ? 0 : trimFrom * 1000;
  const loc = `film.html#${ti}.${ci}`;
  const b: TimelineBlock = {
    id: `${stemOf(clip.src)}#${ti}.${ci}`,
    title: fileName(clip.src),
    startMs: t.startMs,
    endMs: t.startMs + t.lengthMs,
    kind: kind === 'page' ? 'mg' : kind === 'sound' ? (soundRole(clip.src) as BlockKind) : 'video',
    src: clip.src,
    loc,
    anchor: { move: 'at', resize: 'end', trimFrom, still, parentStartMs: 0 },
    inMs,
  };
  if (typeof clip.id === 'string') b.clipId = clip.id;
  if (speed !== 1) b.speed = speed;
  if (isNum(t.native) && !still) {
    b.sourceDurMs = t.native * 1000;
    b.room = { headMs: inMs / speed, tailMs: Math.max(0, (b.sourceDurMs - inMs - t.lengthMs * speed) / speed) };
  }
  if (kind === 'sound' || kind === 'video') {
    const volume = isNum(clip.volume) ? clip.volume : 1;
    b.volume = volume;
    b.gainDb = volume > 0 ? 20 * Math.log10(volume) : -Infinity;
    b.silent = volume <= 0;
    if (clip.duck !== undefined) b.duck = clip.duck;
  }
  if (ownAudioOf(clip, loc, t, timing)) b.ownAudio = true;
  if (kind !== 'sound') {
    if (clip.box !== undefined) b.box = clip.box;
    if (clip.size !== undefined) b.size = clip.size;
    if (clip.z !== undefined) b.z = clip.z;
  }
  if (hidden) b.off = true;
  if (typeof clip.at === 'string') b.atRef = clip.at;
  if (typeof clip.dur === 'string') b.durRef = clip.dur;
  if (clip.cues !== undefined) b.cues = clip.cues;
  if (t.noLength) b.noLength = true;
  return b;
}

// Step 5: blocks packed greedily into rows, each into the first row whose last block has ended.
function packRows(blocks: TimelineBlock[]): TimelineBlock[][] {
  const rows: TimelineBlock[][] = [];
  for (const b of [...blocks].sort((x, y) => x.startMs - y.startMs || x.endMs - y.endMs)) {
    const row = rows.find((r) => r[r.length - 1].endMs <= b.startMs + EDGE_MS);
    if (row) row.push(b);
    else rows.push([b]);
  }
  for (const row of rows) row.forEach((b, i) => { if (i + 1 < row.length) b.nextMs = row[i + 1].startMs; });
  return rows.length > 0 ? rows : [[]];
}

const LETTER: Record<Role, string> = { mg: 'P', video: 'V', audio: 'A' };

// Step 6: badges count sound rows from the top and picture rows from the bottom.
function setBadges(lanes: TimelineLane[]) {
  let a = 0;
  for (const l of lanes) if (l.role === 'audio') l.badge = `A${++a}`;
  const counts: Record<string, number> = { P: 0, V: 0 };
  for (const l of [...lanes].reverse()) {
    if (l.role === 'audio') continue;
    const letter = LETTER[l.role];
    l.badge = `${letter}${++counts[letter]}`;
  }
}

/** One film track laid out: its role, its rows of blocks, and whether a clip could not be placed. */
type TrackRows = { role: Role; rows: TimelineBlock[][]; incomplete: boolean; blocks: number };

// Step 1 to 5 for one track.
function trackRows(track: Track, ti: number, timing: Timing, spans: () => Map<string, Span>): TrackRows {
  const clips: Clip[] = Array.isArray(track?.clips) ? track.clips : [];
  const blocks: TimelineBlock[] = [];
  let incomplete = false;
  clips.forEach((clip, ci) => {
    if (kindOf(clip) === null) return;
    const t = measured(clip, timing, spans());
    if (!t) {
      incomplete = true;
      return;
    }
    blocks.push(blockOf(clip, ti, ci, ownValues(clip, t), timing, Boolean(track.hidden)));
  });
  return { role: roleOfTrack(clips), rows: packRows(blocks), incomplete, blocks: blocks.length };
}

// A film value is never changed in place (an edit makes a new one and shares the tracks it left
// alone), so a track object laid out once with the same timing lays out the same again: a pointer
// move or an edit lays out only the tracks it changed. Kept per track object, so it goes with it.
type LaidOut = { ti: number; timing: Timing; rows: TrackRows };
const laidOut = new WeakMap<object, LaidOut>();

function sameDurations(a: Timing['durations'], b: Timing['durations']): boolean {
  if (a === b) return true;
  if (!a || !b) return false;
  const keys = Object.keys(a);
  if (keys.length !== Object.keys(b).length) return false;
  return keys.every((k) => Object.hasOwn(b, k) && Object.is(a[k], b[k]));
}

// Whether rows laid out with timing a hold for timing b. The preview's measures come as new lists
// when they change; the probed lengths are made afresh for each film, so they are compared by value.
const sameTiming = (a: Timing, b: Timing) =>
  a.spans === b.spans && a.sounds === b.sounds && Boolean(a.failed) === Boolean(b.failed) && sameDurations(a.durations, b.durations);

function cachedRows(track: Track, ti: number, timing: Timing, spans: () => Map<string, Span>): TrackRows {
  if (track === null || typeof track !== 'object') return trackRows(track, ti, timing, spans);
  const got = laidOut.get(track);
  if (got && got.ti === ti && sameTiming(got.timing, timing)) return got.rows;
  const rows = trackRows(track, ti, timing, spans);
  laidOut.set(track, { ti, timing: { ...timing }, rows });
  return rows;
}

/** The timeline's rows: one per film track, more where its clips overlap; empty when no track has a
 *  block. Blocks are shared between calls for tracks that did not change, so none may be changed. */
export function buildLanes(film: Film, timing: Timing = {}): TimelineLane[] {
  const tracks: Track[] = Array.isArray(film?.tracks) ? film.tracks : [];
  const lanes: TimelineLane[] = [];
  let spanMap: Map<string, Span> | undefined;
  const spans = () => {
    if (!spanMap) {
      spanMap = new Map<string, Span>();
      for (const sp of timing.spans ?? []) if (typeof sp?.id === 'string' && !spanMap.has(sp.id)) spanMap.set(sp.id, sp);
    }
    return spanMap;
  };
  const laid = tracks.map((track, ti) => cachedRows(track, ti, timing, spans));
  if (!laid.some((t) => t.blocks > 0)) return [];
  const main = mainTrackOf(laid.map((t, index) => ({ index, role: t.role, locked: false, clips: [] })));
  laid.forEach(({ role, rows, incomplete }, ti) => {
    const track = tracks[ti];
    const empty = !Array.isArray(track?.clips) || track.clips.length === 0;
    rows.forEach((row, r) => {
      const n = r + 1;
      lanes.push({
        lane: n === 1 ? `doc-${ti}` : `doc-${ti}#${n}`,
        role,
        kind: role === 'audio' ? 'audio' : 'visual',
        index: n,
        name: empty ? null : n === 1 ? role : `${role} ${n}`,
        docIndex: ti,
        muted: Boolean(track.muted),
        hidden: Boolean(track.hidden),
        locked: Boolean(track.locked),
        incomplete,
        badge: '',
        main: ti === main,
        blocks: row,
      });
    });
  });
  setBadges(lanes);
  return lanes;
}

/** Each clip id's link (its `data-link` attribute). */
export function linksOf(film: LooseFilm | null | undefined): Map<string, string> {
  const out = new Map<string, string>();
  for (const t of Array.isArray(film?.tracks) ? film.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) {
      const link = c?.attrs?.['data-link'];
      if (typeof c?.id === 'string' && typeof link === 'string' && link !== '') out.set(c.id, link);
    }
  }
  return out;
}

function editClipOf(b: TimelineBlock, link: string | undefined): EditClip {
  const still = b.anchor.still;
  const speed = b.speed !== undefined && b.speed > 0 ? b.speed : 1;
  const inMs = still ? 0 : b.inMs ?? b.anchor.trimFrom * 1000;
  const length = b.endMs - b.startMs;
  let sourceMs = Infinity;
  if (!still) {
    if (b.sourceDurMs !== undefined) sourceMs = b.sourceDurMs;
    else if (b.room) sourceMs = inMs + length * speed + b.room.tailMs * speed;
  }
  return { id: b.clipId!, startMs: b.startMs, endMs: b.endMs, inMs, speed, sourceMs, still, vin: 0, link: link ?? null };
}

/** The edit model of the rows: one track per film track (its rows merged), clips sorted by start. */
export function toEditTracks(lanes: TimelineLane[], links: Map<string, string> = new Map()): EditTrack[] {
  const byIndex = new Map<number, EditTrack>();
  for (const lane of lanes) {
    if (lane.docIndex === undefined) continue;
    let t = byIndex.get(lane.docIndex);
    if (!t) byIndex.set(lane.docIndex, (t = { index: lane.docIndex, role: lane.role, locked: false, clips: [] }));
    t.locked ||= lane.locked;
    for (const b of lane.blocks) if (b.clipId !== undefined) t.clips.push(editClipOf(b, links.get(b.clipId)));
  }
  const out = [...byIndex.values()].sort((a, b) => a.index - b.index);
  for (const t of out) t.clips.sort((a, b) => a.startMs - b.startMs || a.endMs - b.endMs);
  return out;
}
