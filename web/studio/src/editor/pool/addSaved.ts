// A Saved item added from the assets pane in its Saved scope: taken into the project first, then
// put in at the playhead: a group opens its own tracks from the first, a file lands as a project
// file would, one clip lands where the file would.
//
//   const ops = addedSavedOps(taken, entry, { lanes, film, stage, playheadMs, fps });

import type { Op } from '../filmops';
import { placeBundle, usedNames, type Taken } from '../timeline/saved';
import { placeOps, type PlaceAt } from './placing';
import type { PoolEntry } from './pool';

export function addedSavedOps(taken: Taken, e: PoolEntry, at: PlaceAt): Op[] | null {
  const { ids, links } = usedNames(at.film);
  if (taken.kind === 'clips') {
    const trackCount = Array.isArray(at.film?.tracks) ? at.film!.tracks.length : 0;
    return placeBundle(taken.items, { atMs: Math.max(0, Math.round(at.playheadMs)), baseIndex: 0, trackCount, links, ids });
  }
  if (taken.kind === 'path') {
    return placeOps({ ...e, path: taken.path, name: taken.path.split('/').pop() || e.name, saved: undefined }, null, null, at)?.ops ?? null;
  }
  const ops = placeOps({ ...e, saved: undefined }, null, null, at)?.ops;
  const insert = ops?.find((op) => op.op === 'insert');
  if (!ops || !insert) return null;
  const { id, ...rest } = taken.clip;
  insert.clip = typeof id === 'string' && !ids.has(id) ? { ...taken.clip } : rest;
  return ops;
}
