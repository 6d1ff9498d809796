// The operations that take an edit back, worked out from the film before, the film after and the
// edit's operations. They name clips by id and places by track, so they still apply when the studio
// changed other things meanwhile.
//
//   const after = applyOpsLocally(before, ops);
//   const undo = inverseOps(before, after, ops);    // applyOpsLocally(after, undo) is before again

import { DEFAULT_STAGE } from '@film-doc';
import { sameJson } from '../lib/samejson';
import type { Clip, Film, InsertOp, MoveOp, Op, Track, TrackFlag, TrackOp } from './filmops';

type Where = { track: number; clip: Clip };
type Place = { track: number } | { newTrack: number };
const FLAGS: readonly TrackFlag[] = ['locked', 'hidden', 'muted'];
/** An operation with the former track of the clip it places, until the operations are regrouped. */
type Marked = Op & { _from?: number };
/** A clip as the fields an undo writes back. */
const fieldsOf = (clip: Clip) => clip as unknown as Record<string, unknown>;

function index(film: Film): Map<unknown, Where> {
  const out = new Map<unknown, Where>();
  (film.tracks ?? []).forEach((t: Track, ti: number) => {
    for (const c of t?.clips ?? []) if (c && !out.has(c.id)) out.set(c.id, { track: ti, clip: c });
  });
  return out;
}

const tracksOf = (film: Film): Track[] => (Array.isArray(film.tracks) ? film.tracks : []);
const clipIds = (track: Track | undefined): unknown[] => (track?.clips ?? []).map((c) => c?.id);

/** What restorePlace reads of the two films, worked out once per inverse. */
type Views = {
  beforeIds: unknown[][];      // the ids of each former track
  afterIds: unknown[][];       // the ids of each track after the edit
  beforeIdx: Map<unknown, Where>;
  afterIdx: Map<unknown, Where>;
  marked: Set<unknown>;
  mates: Map<number, number | null>;
};

// The after track that holds an unmarked clip of former track v, or none.
function matesOf(w: Views, v: number): number | null {
  if (w.mates.has(v)) return w.mates.get(v)!;
  let found: number | null = null;
  for (const id of w.beforeIds[v] ?? []) {
    if (w.marked.has(id)) continue;
    const at = w.afterIdx.get(id);
    if (at) { found = at.track; break; }
  }
  w.mates.set(v, found);
  return found;
}

// The after track that stands for former track v, or none.
function placeOf(w: Views, v: number): number | null {
  const m = matesOf(w, v);
  if (m !== null) return m;
  const own = new Set(w.beforeIds[v] ?? []);
  let best: number | null = null;
  let bestCount = 0;
  w.afterIds.forEach((ids, ai) => {
    let mine = 0;
    for (const id of ids) {
      if (own.has(id)) mine++;
      else if (w.beforeIdx.has(id)) return;  // a clip of another former track
    }
    if (mine === 0) return;
    // The other former tracks keep their order around it.
    for (let o = 0; o < w.beforeIds.length; o++) {
      if (o === v) continue;
      const m2 = matesOf(w, o);
      if (m2 === null) continue;
      if ((o < v && m2 >= ai) || (o > v && m2 <= ai)) return;
    }
    if (mine > bestCount) { best = ai; bestCount = mine; }
  });
  return best;
}

/** Where a marked clip that stood on former track u goes back to. */
function restorePlace(w: Views, u: number): Place {
  const own = placeOf(w, u);
  if (own !== null) return { track: own };
  for (let v = u - 1; v >= 0; v--) {
    const p = placeOf(w, v);
    if (p !== null) return { newTrack: p + 1 };
  }
  return { newTrack: 0 };
}


/** The operations that undo `ops`, which took `before` to `after`. */
export function inverseOps(before: Film, after: Film, ops: Op[]): Op[] {
  const b = index(before);
  const a = index(after);
  const out: Marked[] = [];
  const marked = new Set<unknown>();
  const markNew = () => { for (const id of a.keys()) if (!b.has(id)) marked.add(id); };
  for (const op of ops) {
    switch (op?.op) {
      case 'track': {
        const tr = tracksOf(before)[op.track as number];
        out.push({ op: 'track', track: op.track, field: op.field, value: Boolean(tr?.[op.field]) });
        break;
      }
      case 'reorder':
        out.push({ op: 'reorder', from: op.to, to: op.from });
        break;
      case 'stage': {
        const st = before.stage ?? {};
        out.push({ op: 'stage', w: st.w ?? DEFAULT_STAGE.w, h: st.h ?? DEFAULT_STAGE.h });
        break;
      }
      case 'insert':
        markNew();
        break;
      case 'props':
        for (const e of op.edits ?? []) {
          if (e?.prop === 'trackOrder') {
            const n = tracksOf(after).length;
            const order = e.value as { from: number; to: number };
            out.push({ op: 'reorder', from: Math.max(0, Math.min(n - 1, order?.to)), to: order?.from });
          } else if ((FLAGS as readonly string[]).includes(e?.prop)) {
            const wb = b.get(e.clip);
            const wa = a.get(e.clip);
            const flag = e.prop as TrackFlag;
            if (wb && wa) {
              out.push({ op: 'track', track: wa.track, field: flag, value: Boolean(tracksOf(before)[wb.track]?.[flag]) });
            }
          } else {
            marked.add(e?.clip);
          }
        }
        break;
      case 'split':
        marked.add(op.clip);
        markNew();
        break;
      default:
        marked.add(op?.clip);
    }
  }
  const views: Views = {
    beforeIds: tracksOf(before).map(clipIds), afterIds: tracksOf(after).map(clipIds),
    beforeIdx: b, afterIdx: a, marked, mates: new Map(),
  };
  for (const mark of marked) {
    // The ids marked are the clips' own, read from the films.
    const id = mark as string;
    const wb = b.get(id);
    const wa = a.get(id);
    if (!wb && wa) { out.push({ op: 'remove', clip: id }); continue; }
    if (!wb) continue;
    const place = restorePlace(views, wb.track);
    const flags = (t: number) => FLAGS.filter((f) => tracksOf(before)[t]?.[f]);
    const trailer = (p: Place) => ('newTrack' in p ? flags(wb.track).map((f) => ({ op: 'track' as const, track: p.newTrack, field: f, value: true, _from: wb.track })) : []);
    if (!wa) {
      out.push({ op: 'insert', clip: structuredClone(wb.clip), ...place, _from: wb.track }, ...trailer(place));
      continue;
    }
    const moved = !('track' in place && place.track === wa.track);
    if (moved || (wb.clip.at ?? 0) !== (wa.clip.at ?? 0)) {
      out.push({ op: 'move', clip: id, at: wb.clip.at ?? 0, ...place, _from: wb.track }, ...(moved ? trailer(place) : []));
    }
    const fields: Record<string, unknown> = {};
    let changed = false;
    for (const k of new Set([...Object.keys(wb.clip), ...Object.keys(wa.clip)])) {
      if (k === 'id' || k === 'at') continue;
      if (!sameJson(fieldsOf(wb.clip)[k], fieldsOf(wa.clip)[k])) {
        fields[k] = k in wb.clip ? structuredClone(fieldsOf(wb.clip)[k]) : null;
        changed = true;
      }
    }
    if (changed) out.push({ op: 'fields', clip: id, fields });
  }
  out.reverse();
  return regroup(out);
}

// Operations placed on new tracks go last, grouped by the clip's former track from the lowest up:
// the first of each group makes the track (raised by the tracks the groups before it made), the
// rest name it.
function regroup(list: Marked[]): Op[] {
  const onNew = (o: Marked) => o._from !== undefined && ('newTrack' in o || (o.op === 'track' && o._from !== undefined));
  const rest = list.filter((o) => !onNew(o));
  const groups = new Map<number, Marked[]>();
  for (const o of list) {
    if (!onNew(o)) continue;
    const g = groups.get(o._from!) ?? [];
    g.push(o);
    groups.set(o._from!, g);
  }
  const out: Op[] = rest.map(({ _from, ...o }) => o);
  let made = 0;
  for (const from of [...groups.keys()].sort((x, y) => x - y)) {
    let target: number | null = null;
    const flagOps: TrackOp[] = [];
    for (const { _from, ...each } of groups.get(from)!) {
      if (each.op === 'track') { flagOps.push(each); continue; }
      // What is left of a group places a clip on a new track: an insert or a move.
      const o = each as InsertOp | MoveOp;
      if (target === null) {
        target = (o.newTrack as number) + made;
        out.push({ ...o, newTrack: target });
      } else {
        const { newTrack, ...named } = o;
        out.push({ ...named, track: target });
      }
    }
    if (target !== null) {
      for (const f of flagOps) out.push({ ...f, track: target });
      made++;
    }
  }
  return out;
}
