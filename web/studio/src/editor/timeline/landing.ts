// Where media dropped on the timeline lands and the edit operations that put it there: a resource
// from the media pool or files from the computer, over a row's body or its edge bands, above or
// below all rows, in place, insert or overwrite mode.
//
//   const hit = hitAt(rows, y);                                   // { lane: 2, band: 'body' }
//   const landing = dropLanding(resource, lanes, hit, startMs, mode);
//   const r = resolveDrop(resource, lanes, landing, startMs, stage);  // { clip, kind, at, track? }
//   const ops = dropOps(r, mode, tracks, defaultLengthMs(resource), { linkage });

import type { LooseClip, Op } from '../filmops';
import { makeRoom } from './gestures';
import type { TimelineLane } from './lanes';
import { EDGE_MS, frameRate, magnetOn, type EditTrack, type GestureOpts } from './model';

export type ResourceKind = 'video' | 'image' | 'audio' | 'mg' | 'other';

/** What a drag from the media pool carries. */
export type Resource = {
  path: string;
  name: string;
  kind: ResourceKind;
  durationMs?: number;
  endless?: boolean;
  reflows?: boolean;
  w?: number;
  h?: number;
  fps?: number;
  saved?: string;
};

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;

/** A resource from drag data: the name defaults to the path's last segment, an unknown kind reads as
 *  "other", and numbers that are not finite and positive are dropped; null without a path. */
export function readResource(data: unknown): Resource | null {
  const j = data as { [K in keyof Resource | 'endless' | 'reflows']?: unknown } | null;
  if (!j || typeof j !== 'object' || typeof j.path !== 'string' || j.path === '') return null;
  const kinds: ResourceKind[] = ['video', 'image', 'audio', 'mg', 'other'];
  const r: Resource = {
    path: j.path,
    name: typeof j.name === 'string' && j.name !== '' ? j.name : j.path.split('/').pop()!,
    kind: (kinds as unknown[]).includes(j.kind) ? (j.kind as ResourceKind) : 'other',
  };
  for (const k of ['durationMs', 'w', 'h', 'fps'] as const) {
    const v = j[k];
    if (positive(v)) r[k] = v;
  }
  if (j.endless === true) r.endless = true;
  if (j.reflows === true) r.reflows = true;
  if (typeof j.saved === 'string' && j.saved !== '') r.saved = j.saved;
  return r;
}

/** The resource a drag from the media pool carries, kept while that drag runs: the rows read it while
 *  the pointer moves (drag data can only be read on drop) and fall back to it on drop. */
export const heldResource: { current: Resource | null } = { current: null };

/** The placeholder a drag of files from the computer shows while over the timeline, by the first
 *  item's type. */
export function placeholderResource(mime: string): Resource {
  const kind: ResourceKind = mime.startsWith('image/') ? 'image' : mime.startsWith('audio/') ? 'audio' : 'video';
  const ext = kind === 'image' ? '.png' : kind === 'audio' ? '.mp3' : '.mp4';
  return { path: `assets/New file${ext}`, name: 'New file', kind };
}

const isPage = (r: Resource) => r.kind === 'mg' || /\.html?$/i.test(r.path);

/** The timeline kind of a resource: pages, pictures (videos and images) or sounds; null for anything
 *  that cannot go on the timeline. */
export function timelineKind(r: Resource): 'mg' | 'video' | 'audio' | null {
  if (isPage(r)) return 'mg';
  if (r.kind === 'video' || r.kind === 'image') return 'video';
  if (r.kind === 'audio') return 'audio';
  return null;
}

const stillOrEndless = (r: Resource) => r.kind === 'image' || (isPage(r) && r.endless === true);

/** The length a dropped resource gets: its duration (at least 100 ms), else 4 s for a still or an
 *  endless page, else 1 s. */
export function defaultLengthMs(r: Resource): number {
  if (r.durationMs !== undefined) return Math.max(100, r.durationMs);
  return stillOrEndless(r) ? 4000 : 1000;
}

type Stage = { w: number; h: number };

function fitted(w: number, h: number, stage: Stage) {
  const k = Math.min(stage.w / w, stage.h / h);
  const bw = Math.round(w * k);
  const bh = Math.round(h * k);
  return { x: Math.round((stage.w - bw) / 2), y: Math.round((stage.h - bh) / 2), w: bw, h: bh };
}

/** The new clip for a resource: stills and endless pages hold for 4 s; pictures get a box fitting
 *  them inside the stage (none when they fill it to within 2 px); a reflowing page of another size
 *  than the stage is laid out at its own size inside a fitted box. */
export function newClip(r: Resource, stage: Stage): LooseClip {
  const clip: LooseClip = { src: r.path };
  if (stillOrEndless(r)) clip.time = [0, 4];
  if ((r.kind === 'video' || r.kind === 'image') && r.w && r.h && stage.w > 0 && stage.h > 0) {
    const box = fitted(r.w, r.h, stage);
    if (Math.abs(box.w - stage.w) > 2 || Math.abs(box.h - stage.h) > 2) clip.box = box;
  } else if (isPage(r) && r.reflows && r.w && r.h && (r.w !== stage.w || r.h !== stage.h)) {
    clip.size = { w: r.w, h: r.h };
    clip.box = fitted(r.w, r.h, stage);
  }
  return clip;
}

export type Band = 'above' | 'body' | 'below';
/** Where the pointer is over the rows: the row index (−1 above all rows, the row count below them)
 *  and the band within the row. */
export type Hit = { lane: number; band: Band };

/** The hit at a height: the top and bottom min(5 px, a sixth of the row) of a row are its bands. */
export function hitAt(rows: { top: number; height: number }[], y: number): Hit {
  if (rows.length === 0 || y < rows[0].top) return { lane: rows.length === 0 ? 0 : -1, band: 'body' };
  for (let i = 0; i < rows.length; i++) {
    const r = rows[i];
    if (y >= r.top + r.height) continue;
    if (y < r.top) return { lane: i, band: 'above' };
    const edge = Math.min(5, r.height / 6);
    return { lane: i, band: y < r.top + edge ? 'above' : y >= r.top + r.height - edge ? 'below' : 'body' };
  }
  return { lane: rows.length, band: 'body' };
}

export type EditMode = 'overwrite' | 'insert' | null;

/** The drop's mode: overwrite with Alt, insert over the body of the magnet main track, else place. */
export function dropMode(alt: boolean, hit: Hit, lanes: TimelineLane[], tracks: EditTrack[], opts: GestureOpts): EditMode {
  if (alt) return 'overwrite';
  const l = lanes[hit.lane];
  if (l && hit.band === 'body' && l.main && l.docIndex !== undefined && magnetOn(tracks, l.docIndex, opts)) return 'insert';
  return null;
}

export type Landing =
  | { action: 'into'; laneIndex: number; lane: TimelineLane; docIndex?: number; locked: boolean }
  | { action: 'new-track'; laneIndex: number; docAt: number };

/** The row a new track at a film index takes: that of the first row whose film index is at least it. */
export const rowOfTrack = (lanes: TimelineLane[], docAt: number) => {
  const i = lanes.findIndex((l) => l.docIndex !== undefined && l.docIndex >= docAt);
  return i < 0 ? lanes.length : i;
};
const newTrack = (lanes: TimelineLane[], docAt: number): Landing => ({ action: 'new-track', laneIndex: rowOfTrack(lanes, docAt), docAt });

/** Where a drop lands: a new track for the edge bands of a row (without a mode), a refused landing on
 *  a locked row, the row itself with a mode or when the span is free there, else a new track beside
 *  it (above a picture row, below a sound row); above all rows a new top track, below them one after
 *  the last. Nothing for a resource that cannot go on the timeline. */
export function dropLanding(r: Resource, lanes: TimelineLane[], hit: Hit, startMs: number, mode: EditMode): Landing | null {
  if (timelineKind(r) === null) return null;
  const docs = lanes.map((l) => l.docIndex).filter((d): d is number => d !== undefined);
  if (hit.lane < 0 && docs.length > 0) return newTrack(lanes, Math.min(...docs));
  const lane = lanes[hit.lane];
  if (!lane) return newTrack(lanes, docs.length > 0 ? Math.max(...docs) + 1 : 0);
  const doc = lane.docIndex;
  if (doc !== undefined && hit.band !== 'body' && mode === null) return newTrack(lanes, hit.band === 'above' ? doc : doc + 1);
  if (lane.locked || doc === undefined) return { action: 'into', laneIndex: hit.lane, lane, docIndex: doc, locked: true };
  const endMs = startMs + defaultLengthMs(r);
  const busy = lanes.filter((l) => l.docIndex === doc).some((l) => l.blocks.some((b) => Math.min(b.endMs, endMs) - Math.max(b.startMs, startMs) > EDGE_MS));
  if (mode !== null || !busy) return { action: 'into', laneIndex: hit.lane, lane, docIndex: doc, locked: false };
  return newTrack(lanes, lane.kind === 'audio' ? doc + 1 : doc);
}

/** Where the insert of a drop lands on a track: before the clip under the pointer in its first half,
 *  after it in its second; at the track's end past its last clip; in a gap, the time kept inside it. */
export function insertPoint(track: EditTrack, pointerMs: number, startMs: number): number {
  const clips = [...track.clips].sort((a, b) => a.startMs - b.startMs);
  let prevEnd = 0;
  for (const c of clips) {
    if (pointerMs < c.startMs) return Math.min(c.startMs, Math.max(prevEnd, startMs));
    if (pointerMs < c.endMs) return pointerMs < (c.startMs + c.endMs) / 2 ? c.startMs : c.endMs;
    prevEnd = Math.max(prevEnd, c.endMs);
  }
  return clips.length > 0 ? prevEnd : Math.max(0, startMs);
}

export type ResolvedDrop = { clip: LooseClip; kind: 'mg' | 'video' | 'audio'; at: number; track?: number | { insert: number } };

/** The clip, its start in seconds (to the millisecond, never below 0) and its track: {insert} for a
 *  new track, the film index of the row, or none for a row without a film track. */
export function resolveDrop(r: Resource, landing: Landing | null, startMs: number, stage: Stage): ResolvedDrop | { error: 'not-clip' | 'locked' } {
  const kind = timelineKind(r);
  if (kind === null || landing === null) return { error: 'not-clip' };
  const at = Math.max(0, Math.round(startMs)) / 1000;
  const clip = newClip(r, stage);
  if (landing.action === 'new-track') return { clip, kind, at, track: { insert: landing.docAt } };
  if (landing.locked) return { error: 'locked' };
  return landing.docIndex === undefined ? { clip, kind, at } : { clip, kind, at, track: landing.docIndex };
}

/** The operations of a drop: one insert, then, in insert or overwrite mode on an existing track, the
 *  room made over the clip's span on that track. */
export function dropOps(d: ResolvedDrop, lengthMs: number, mode: EditMode, tracks: EditTrack[], opts: GestureOpts): Op[] {
  const insert: Op = { op: 'insert', clip: d.clip, at: d.at, ...(d.track !== undefined ? { track: d.track } : {}) };
  if (mode === null || typeof d.track !== 'number') return [insert];
  const startMs = d.at * 1000;
  const room = makeRoom(tracks, [{ track: d.track, startMs, endMs: startMs + lengthMs }], { mode, linkage: opts.linkage, fps: opts.fps });
  return [insert, ...room.ops];
}

/** Several files dropped together: the landing is worked out for the first with the whole run's length
 *  (the lengths and a frame for each file), each starts on the first whole frame at or after the end
 *  of the one before, all on the landing's track; then one room over the whole run in the mode. */
export function layOutFiles(rs: Resource[], lanes: TimelineLane[], tracks: EditTrack[], hit: Hit, startMs: number, mode: EditMode,
  stage: Stage, opts: GestureOpts & { fps?: number }): { ops: Op[] } | { error: 'not-clip' | 'locked' } {
  const usable = rs.filter((r) => timelineKind(r) !== null);
  if (usable.length === 0) return { error: 'not-clip' };
  const frame = 1000 / frameRate(opts.fps);
  const total = usable.reduce((n, r) => n + defaultLengthMs(r) + frame, 0);
  const run: Resource = { ...usable[0], durationMs: total };
  const landing = dropLanding(run, lanes, hit, startMs, mode);
  const first = resolveDrop(usable[0], landing, startMs, stage);
  if ('error' in first) return first;
  const ops: Op[] = [];
  let at = first.at * 1000;
  for (const [i, r] of usable.entries()) {
    const track = i === 0 ? first.track : typeof first.track === 'object' ? first.track.insert : first.track;
    ops.push({ op: 'insert', clip: newClip(r, stage), at: Math.round(at) / 1000, ...(track !== undefined ? { track } : {}) });
    at = snapUp(at + defaultLengthMs(r), opts.fps);
  }
  if (mode !== null && typeof first.track === 'number') {
    ops.push(...makeRoom(tracks, [{ track: first.track, startMs: first.at * 1000, endMs: at }], { mode, linkage: opts.linkage, fps: opts.fps }).ops);
  }
  return { ops };
}

// The first whole frame at or after a time.
function snapUp(ms: number, fps?: number): number {
  const frame = 1000 / frameRate(fps);
  return Math.ceil(ms / frame - 1e-6) * frame;
}

/** The edits that put a new file in a clip's place (Shift held over a block while dropping): a
 *  picture clip takes a video, an image or a page, a sound clip a sound or a video; the same file or
 *  another kind is refused. A still, a page without a duration or an endless page holds for the
 *  block's length; other media play as much of the new file as the clip played of the old one, and
 *  `shortMs` says how much shorter the clip becomes when the new file is shorter. */
export function replaceEdits(clip: LooseClip, blockMs: number, r: Resource): { edits: { clip: string; prop: string; value: unknown }[]; shortMs: number } | { error: 'same' | 'kind' } {
  if (r.path === clip.src) return { error: 'same' };
  const sound = clip.sound === true || /\.(mp3|wav|m4a|aac|ogg|oga|opus|flac)$/i.test(String(clip.src));
  const kind = timelineKind(r);
  if (kind === null || (sound ? kind === 'mg' || r.kind === 'image' : kind === 'audio')) return { error: 'kind' };
  const id = String(clip.id);
  const edits: { clip: string; prop: string; value: unknown }[] = [{ clip: id, prop: 'src', value: r.path }];
  const set = (prop: string, value: unknown) => edits.push({ clip: id, prop, value });
  const page = kind === 'mg';
  let shortMs = 0;
  const secs = (ms: number) => Math.round(ms) / 1000;
  if (r.kind === 'image' || (page && (r.endless || r.durationMs === undefined))) {
    set('time', [0, secs(blockMs)]);
    set('speed', null);
    set('volume', null);
  } else {
    const speed = page ? 1 : typeof clip.speed === 'number' && clip.speed > 0 ? clip.speed : 1;
    const want = blockMs * speed;
    const got = r.durationMs !== undefined ? Math.min(want, r.durationMs) : want;
    shortMs = (want - got) / speed;
    set('time', [0, secs(got)]);
    if (page) { set('speed', null); set('volume', null); }
  }
  if (Array.isArray(clip.overrides) && clip.overrides.some((o) => o && o.at !== undefined)) {
    const kept = clip.overrides.filter((o) => !(o && o.at !== undefined));
    set('overrides', kept.length > 0 ? kept : null);
  }
  if (sound) set('sound', r.kind === 'audio' ? null : true);
  return { edits, shortMs };
}
