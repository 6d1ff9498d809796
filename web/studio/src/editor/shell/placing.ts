// Placing a file of the media pool on the timeline at the playhead (Enter in the pool, the viewer's
// insert and overwrite): on the main row of its kind (a picture row for pictures, videos and pages,
// a sound row for sounds), the marked part of it when the viewer marked one.
//
//   const ops = placeOps(entry, 'insert', { inMs: 1000, outMs: 3000 }, { lanes, film, stage, playheadMs, fps });
//   if (ops) await page.edit(ops, 'history.stepAddAsset');
//   const dropped = dropOnPicture(resources, at);   // files dropped on the picture, at the playhead

import type { Op } from '../filmops';
import { layOutFiles, readResource, timelineKind, type EditMode, type Resource } from '../timeline/landing';
import { linksOf, toEditTracks, type TimelineLane } from '../timeline/lanes';
import type { PoolEntry } from './pool';

export type PlaceAt = { lanes: TimelineLane[]; film: any; stage: { w: number; h: number }; playheadMs: number; fps: number };

/** The edit operations that put the file (or its range, in source milliseconds) at the playhead; null
 *  for a file that is no clip or a row that refuses it. */
export function placeOps(e: PoolEntry, mode: EditMode, range: { inMs: number; outMs: number } | null, at: PlaceAt): Op[] | null {
  const r = readResource({ path: e.path, name: e.name, kind: e.kind, durationMs: range ? range.outMs - range.inMs : e.durationMs, w: e.w, h: e.h, fps: e.fps });
  if (!r) return null;
  const laid = layOnRow([r], mode, at);
  if (!laid || 'error' in laid) return null;
  if (range) {
    const insert = laid.ops.find((op) => op.op === 'insert');
    if (insert) insert.clip = { ...insert.clip, time: [range.inMs / 1000, range.outMs / 1000] };
  }
  return laid.ops;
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

/** Files dropped on the picture, placed at the playhead: the sounds on the sound row, the others as
 *  picture clips on the film's body. Gives the operations, or the refusal of the pictures (else of
 *  the sounds) when nothing lands. */
export function dropOnPicture(rs: Resource[], at: PlaceAt): { ops: Op[] } | { error: 'not-clip' | 'locked' } {
  const usable = rs.filter((r) => timelineKind(r) !== null);
  const sounds = usable.filter((r) => timelineKind(r) === 'audio');
  const pictures = usable.filter((r) => timelineKind(r) !== 'audio');
  const laidPictures = pictures.length > 0 ? layOnRow(pictures, null, at) : null;
  const laidSounds = sounds.length > 0 ? layOnRow(sounds, null, at) : null;
  const ops = [laidPictures, laidSounds].flatMap((l) => (l && 'ops' in l ? l.ops : []));
  if (ops.length > 0) return { ops };
  if (laidPictures && 'error' in laidPictures) return laidPictures;
  if (laidSounds && 'error' in laidSounds) return laidSounds;
  return { error: 'not-clip' };
}
