// Placing a file of the media pool on the timeline at the playhead (Enter in the pool, the viewer's
// insert and overwrite): on the main row of its kind (a picture row for pictures, videos and pages,
// a sound row for sounds), the marked part of it when the viewer marked one.
//
//   const ops = placeOps(entry, 'insert', { inMs: 1000, outMs: 3000 }, { lanes, film, stage, playheadMs, fps });
//   if (ops) await page.edit(ops, 'history.stepAddAsset');

import type { Op } from '../filmops';
import { layOutFiles, readResource, timelineKind, type EditMode } from '../timeline/landing';
import { linksOf, toEditTracks, type TimelineLane } from '../timeline/lanes';
import type { PoolEntry } from './pool';

export type PlaceAt = { lanes: TimelineLane[]; film: any; stage: { w: number; h: number }; playheadMs: number; fps: number };

/** The edit operations that put the file (or its range, in source milliseconds) at the playhead; null
 *  for a file that is no clip or a row that refuses it. */
export function placeOps(e: PoolEntry, mode: EditMode, range: { inMs: number; outMs: number } | null, at: PlaceAt): Op[] | null {
  const r = readResource({ path: e.path, name: e.name, kind: e.kind, durationMs: range ? range.outMs - range.inMs : e.durationMs, w: e.w, h: e.h, fps: e.fps });
  const kind = r ? timelineKind(r) : null;
  if (!r || !kind) return null;
  const sound = kind === 'audio';
  const rows = at.lanes.map((l, i) => ({ l, i })).filter(({ l }) => l.docIndex !== undefined && (l.kind === 'audio') === sound);
  const row = rows.find(({ l }) => l.main) ?? rows[0];
  const hit = { lane: row ? row.i : at.lanes.length, band: 'body' as const };
  const laid = layOutFiles([r], at.lanes, toEditTracks(at.lanes, linksOf(at.film)), hit, at.playheadMs, mode, at.stage, { fps: at.fps });
  if ('error' in laid) return null;
  if (range) {
    const insert = laid.ops.find((op) => op.op === 'insert');
    if (insert) insert.clip = { ...insert.clip, time: [range.inMs / 1000, range.outMs / 1000] };
  }
  return laid.ops;
}
