// Adding a file of the media pool to the timeline without a drag (Enter in the pool, the viewer's
// insert and overwrite): on the timeline's target row when it is of the file's family, else a
// picture on the main track and a sound on a sound track; at the chosen track's end, or at the
// playhead when the viewer asks for it or a target row was picked; in insert mode where the magnet
// holds the track. Files dropped on the picture land at the playhead by rules of their own.
//
//   const laid = placeOps(entry, 'insert', { inMs: 1000, outMs: 3000 }, { lanes, film, stage, playheadMs, fps, at: 'playhead' });
//   if (laid) { await page.edit(laid.ops, 'history.stepAddAsset'); seek(laid.endMs); }
//   const dropped = dropOnPicture(resources, at);   // files dropped on the picture, at the playhead

import type { Clip, LooseFilm, Op } from '../filmops';
import { defaultLengthMs, insertPoint, layOutFiles, readResource, timelineKind, type EditMode, type Hit, type Resource } from '../timeline/landing';
import { linksOf, toEditTracks, type TimelineLane } from '../timeline/lanes';
import { EDGE_MS, magnetOn, mainTrackOf, snapToFrame, type EditTrack } from '../timeline/model';
import type { PoolEntry } from './pool';

export type PlaceAt = {
  lanes: TimelineLane[]; film: LooseFilm | null | undefined; stage: { w: number; h: number }; playheadMs: number; fps: number;
  /** Where the caller asks for the file: at the end of its track (the pool) or at the playhead. */
  at?: 'end' | 'playhead';
  /** The film index of the timeline's target row (the last row clicked), if any. */
  target?: number | null;
  /** Whether the magnet preference is on. */
  magnet?: boolean;
};

/** The edit operations that add the file (or its range, in source milliseconds), with where the
 *  added run ends in ms and whether it went in at the playhead; null for a file that is no clip or a
 *  row that refuses it. */
export function placeOps(e: PoolEntry, mode: EditMode, range: { inMs: number; outMs: number } | null, at: PlaceAt): { ops: Op[]; endMs: number; atPlayhead: boolean } | null {
  const r = readResource({ path: e.path, name: e.name, kind: e.kind, durationMs: range ? range.outMs - range.inMs : e.durationMs, w: e.w, h: e.h, fps: e.fps });
  if (!r) return null;
  const laid = addOps(r, mode, at);
  if (!laid) return null;
  if (range) {
    const insert = laid.ops.find((op) => op.op === 'insert');
    if (insert) insert.clip = { ...(insert.clip as Partial<Clip>), time: [range.inMs / 1000, range.outMs / 1000] };
  }
  return laid;
}

type Chosen = { track: EditTrack | null; hit: Hit; fresh?: boolean };

// The track a file of this family goes on: the target row's when it is of the family, else for a
// sound the first unlocked sound track with clips (at the end) or free over the span (at a time,
// else a new one after the last), for a picture the main track or a new top track.
function chooseTrack(sound: boolean, at: PlaceAt, tracks: EditTrack[], span: [number, number] | null): Chosen | { error: 'locked' } {
  const rowOf = (index: number): Hit => ({ lane: at.lanes.findIndex((l) => l.docIndex === index), band: 'body' });
  const family = tracks.filter((t) => (t.role === 'audio') === sound);
  const target = at.target !== undefined && at.target !== null ? family.find((t) => t.index === at.target) : undefined;
  if (target) return target.locked ? { error: 'locked' } : { track: target, hit: rowOf(target.index) };
  if (!sound) {
    const main = mainTrackOf(tracks);
    const t = tracks.find((x) => x.index === main);
    if (!t) return { track: null, hit: { lane: -1, band: 'body' } };
    return t.locked ? { error: 'locked' } : { track: t, hit: rowOf(t.index) };
  }
  const open = family.filter((t) => !t.locked);
  if (span === null) {
    const t = open.find((x) => x.clips.length > 0) ?? open[0];
    if (t) return { track: t, hit: rowOf(t.index) };
  } else {
    const free = open.find((t) => !t.clips.some((c) => Math.min(c.endMs, span[1]) - Math.max(c.startMs, span[0]) > EDGE_MS));
    if (free) return { track: free, hit: rowOf(free.index), fresh: true };
  }
  const last = family[family.length - 1];
  // Below the last sound row: a new track after it (after all rows when there is none).
  return { track: null, hit: last ? { ...rowOf(last.index), band: 'below' } : { lane: at.lanes.length, band: 'body' } };
}

// One file laid out by the adding rules; null when it is no clip or its row refuses it.
function addOps(r: Resource, asked: EditMode, at: PlaceAt): { ops: Op[]; endMs: number; atPlayhead: boolean } | null {
  const kind = timelineKind(r);
  if (!kind) return null;
  const tracks = toEditTracks(at.lanes, linksOf(at.film));
  const atPlayhead = at.at === 'playhead' || (at.target !== undefined && at.target !== null);
  const lengthMs = defaultLengthMs(r);
  const playMs = snapToFrame(Math.max(0, at.playheadMs), at.fps);
  const chosen = chooseTrack(kind === 'audio', at, tracks, atPlayhead ? [playMs, playMs + lengthMs] : null);
  if ('error' in chosen) return null;
  const t = chosen.track;
  let startMs = atPlayhead ? playMs : t ? Math.max(0, ...t.clips.map((c) => c.endMs)) : 0;
  let mode = asked;
  if (mode === null && t && magnetOn(tracks, t.index, { magnet: at.magnet })) {
    mode = 'insert';
    startMs = insertPoint(t, startMs, startMs);
  }
  // A place on a track no clip of which ends after the start, or on a free sound track, needs no room.
  if (mode !== null && t && (chosen.fresh || !t.clips.some((c) => c.endMs > startMs + EDGE_MS))) mode = null;
  const laid = layOutFiles([r], at.lanes, tracks, chosen.hit, startMs, mode, at.stage, { fps: at.fps, magnet: at.magnet });
  if ('error' in laid) return null;
  return { ops: laid.ops, endMs: startMs + lengthMs, atPlayhead };
}

// The run of files laid out at the playhead on the main row of their kind (a new row when there is
// none); null for files that are no clips.
function layOnRow(rs: Resource[], mode: EditMode, at: PlaceAt): ReturnType<typeof layOutFiles> | null {
  const kind = rs.length > 0 ? timelineKind(rs[0]) : null;
  if (!kind) return null;
  const sound = kind === 'audio';
  const rows = at.lanes.map((l, i) => ({ l, i })).filter(({ l }) => l.docIndex !== undefined && (l.kind === 'audio') === sound);
  const row = rows.find(({ l }) => l.main) ?? rows[0];
  const hit = { lane: row ? row.i : at.lanes.length, band: 'body' as const };
  return layOutFiles(rs, at.lanes, toEditTracks(at.lanes, linksOf(at.film)), hit, at.playheadMs, mode, at.stage, { fps: at.fps });
}

// The run of sounds laid out at the playhead on the first unlocked sound track free over the whole
// run, else on a new sound track below the last.
function laySounds(rs: Resource[], at: PlaceAt): ReturnType<typeof layOutFiles> {
  const tracks = toEditTracks(at.lanes, linksOf(at.film));
  const frame = 1000 / (at.fps > 0 ? at.fps : 30);
  const lengthMs = rs.reduce((n, r) => n + defaultLengthMs(r) + frame, 0) - frame;
  const chosen = chooseTrack(true, { ...at, target: null }, tracks, [at.playheadMs, at.playheadMs + lengthMs]);
  if ('error' in chosen) return chosen;
  return layOutFiles(rs, at.lanes, tracks, chosen.hit, at.playheadMs, null, at.stage, { fps: at.fps });
}

/** Files dropped on the picture, placed at the playhead: the sounds on the first unlocked sound track
 *  free over their span (else a new one), the others as picture clips on the film's body. Gives the
 *  operations, or the refusal of the pictures (else of the sounds) when nothing lands. */
export function dropOnPicture(rs: Resource[], at: PlaceAt): { ops: Op[] } | { error: 'not-clip' | 'locked' } {
  const usable = rs.filter((r) => timelineKind(r) !== null);
  const sounds = usable.filter((r) => timelineKind(r) === 'audio');
  const pictures = usable.filter((r) => timelineKind(r) !== 'audio');
  const laidPictures = pictures.length > 0 ? layOnRow(pictures, null, at) : null;
  const laidSounds = sounds.length > 0 ? laySounds(sounds, at) : null;
  const ops = [laidPictures, laidSounds].flatMap((l) => (l && 'ops' in l ? l.ops : []));
  if (ops.length > 0) return { ops };
  if (laidPictures && 'error' in laidPictures) return laidPictures;
  if (laidSounds && 'error' in laidSounds) return laidSounds;
  return { error: 'not-clip' };
}
