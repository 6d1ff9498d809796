// The person's edits that a write from outside the studio (an agent saving film.html) took away: the
// clip changes of the undo list that the old film still showed and the new one no longer does, and
// the page overrides that a clip lost; and the one edit that puts them back.
//
//   const lost = undoneEdits(before, after, store.steps.done, gone);
//   if (lost.count > 0) showNotice(lost.count);
//   store.edit(restoreOps(after, lost), 'history.stepRestoreEdits');

import type { Clip, Film, Op, Track } from '../filmops';

export const WATCHED_PROPS = ['at', 'start', 'end', 'volume', 'speed', 'box'] as const;
export type WatchedProp = (typeof WATCHED_PROPS)[number];

/** One property edit of the person's that the new film no longer shows. */
export type UndoneEdit = { clip: string; prop: WatchedProp; value: unknown; src: string };
/** The overrides that the clip at `track`.`index` (source `src`) lost. */
export type DroppedOverrides = { track: number; index: number; clip: string; src: string; entries: unknown[] };
export type Undone = { edits: UndoneEdit[]; overrides: DroppedOverrides[]; count: number };

type StepLike = { redo: Op[] };

const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const tracksOf = (f: Film | null): Track[] => (Array.isArray(f?.tracks) ? f!.tracks : []);
const clipsOf = (t: Track | undefined): Clip[] => (Array.isArray(t?.clips) ? t.clips : []);

function clipById(f: Film, id: string): Clip | undefined {
  for (const t of tracksOf(f)) for (const c of clipsOf(t)) if (c?.id === id) return c;
  return undefined;
}

/** The value of a watched property as the film shows it, with the film's defaults filled in. */
export function shownValue(clip: Clip | undefined, prop: WatchedProp): unknown {
  const time = Array.isArray(clip?.time) ? clip.time : [];
  switch (prop) {
    case 'at': return clip?.at ?? 0;
    case 'start': return time[0] ?? 0;
    case 'end': return time.length === 2 ? time[1] : null;
    case 'volume': return clip?.volume ?? 1;
    case 'speed': return clip?.speed ?? 1;
    case 'box': return clip?.box ?? null;
  }
}

/** Whether two values read the same: numbers within half a millisecond, the rest by their JSON. */
function same(a: unknown, b: unknown): boolean {
  const na = a === null || a === undefined ? 'null' : a;
  const nb = b === null || b === undefined ? 'null' : b;
  if (typeof na === 'number' && typeof nb === 'number') return Math.abs(na - nb) < 0.0005;
  return JSON.stringify(na) === JSON.stringify(nb);
}

const watched = (p: unknown): p is WatchedProp => (WATCHED_PROPS as readonly string[]).includes(p as string);

/** The latest value the person gave each clip and watched property in the done steps. */
export function latestEdits(steps: StepLike[]): Map<string, { clip: string; prop: WatchedProp; value: unknown }> {
  const out = new Map<string, { clip: string; prop: WatchedProp; value: unknown }>();
  const note = (clip: unknown, prop: unknown, value: unknown) => {
    if (typeof clip !== 'string' || !watched(prop)) return;
    const key = `${clip}\u0000${prop}`;
    out.delete(key);
    out.set(key, { clip, prop, value });
  };
  for (const step of steps) {
    for (const op of Array.isArray(step.redo) ? step.redo : []) {
      if (!isObj(op)) continue;
      if (op.op === 'props' && Array.isArray(op.edits)) {
        for (const e of op.edits) if (isObj(e)) note(e.clip, e.prop, e.value);
      } else if (op.op === 'move') {
        note(op.clip, 'at', op.at);
      } else if (op.op === 'set') {
        note(op.clip, op.field, op.value);
      } else if (op.op === 'split') {
        // A split sets the left part's fields (its end first of all) over what came before.
        const cut: { left?: unknown; time?: unknown } = op;
        if (isObj(cut.left)) for (const [prop, value] of Object.entries(cut.left)) note(op.clip, prop, value);
        else if (Array.isArray(cut.time)) {
          note(op.clip, 'start', cut.time[0] ?? 0);
          note(op.clip, 'end', cut.time.length === 2 ? cut.time[1] : null);
        }
      }
    }
  }
  return out;
}

// Overrides are matched by the element they change: its selector and number, or the clip's own
// entry (the fade) for none.
const targetOf = (e: unknown) => (isObj(e) && e.at !== undefined ? `${String(e.at)}#${e.n ?? 1}` : isObj(e) ? '' : JSON.stringify(e));

function droppedOverrides(before: Film, after: Film): DroppedOverrides[] {
  const out: DroppedOverrides[] = [];
  tracksOf(before).forEach((t, ti) => {
    clipsOf(t).forEach((old, ci) => {
      if (!Array.isArray(old?.overrides) || old.overrides.length === 0) return;
      const now = clipsOf(tracksOf(after)[ti])[ci];
      if (!now || now.src !== old.src) return;
      const has = new Set((Array.isArray(now.overrides) ? now.overrides : []).map(targetOf));
      const entries = old.overrides.filter((e: unknown) => !has.has(targetOf(e)));
      if (entries.length > 0) out.push({ track: ti, index: ci, clip: String(now.id ?? old.id), src: String(old.src), entries });
    });
  });
  return out;
}

/** What the change from `before` to `after` undid of the person's done steps. `gone` holds the keys
 *  (clip, NUL, property) of edits already found gone for good; it is added to, so they are never
 *  offered again. */
export function undoneEdits(before: Film | null, after: Film | null, steps: StepLike[], gone: Set<string> = new Set()): Undone {
  if (!before || !after) return { edits: [], overrides: [], count: 0 };
  const edits: UndoneEdit[] = [];
  for (const [key, e] of latestEdits(steps)) {
    if (gone.has(key)) continue;
    const old = clipById(before, e.clip);
    if (!old || !same(shownValue(old, e.prop), e.value)) continue;
    const now = clipById(after, e.clip);
    if (!now || now.src !== old.src) {
      gone.add(key);
      continue;
    }
    if (!same(shownValue(now, e.prop), e.value)) edits.push({ ...e, src: String(old.src) });
  }
  const overrides = droppedOverrides(before, after);
  return { edits, overrides, count: edits.length + overrides.reduce((n, d) => n + d.entries.length, 0) };
}

/** Newer findings replace older ones for the same clip and property; older ones stay otherwise. */
export function mergeUndone(older: Undone | null, newer: Undone): Undone {
  if (!older) return newer;
  const key = (e: UndoneEdit) => `${e.clip}\u0000${e.prop}`;
  const fresh = new Set(newer.edits.map(key));
  const edits = [...older.edits.filter((e) => !fresh.has(key(e))), ...newer.edits];
  const at = (d: DroppedOverrides) => `${d.track}.${d.index}`;
  const renewed = new Set(newer.overrides.map(at));
  const overrides = [...older.overrides.filter((d) => !renewed.has(at(d))), ...newer.overrides];
  return { edits, overrides, count: edits.length + overrides.reduce((n, d) => n + d.entries.length, 0) };
}

/** The operations that put the undone edits back on `film`: one props edit for the properties (of
 *  clips that are still there with their source), then the lost overrides of each clip still at its
 *  place with its source. Empty when nothing can be restored. */
export function restoreOps(film: Film, undone: Undone): Op[] {
  const ops: Op[] = [];
  // An edit the film shows already is not applied again.
  const edits = undone.edits
    .filter((e) => {
      const clip = clipById(film, e.clip);
      return clip?.src === e.src && !same(shownValue(clip, e.prop), e.value);
    })
    .map((e) => ({ clip: e.clip, prop: e.prop, value: e.value }));
  if (edits.length > 0) ops.push({ op: 'props', edits });
  for (const d of undone.overrides) {
    const clip = clipsOf(tracksOf(film)[d.track])[d.index];
    if (!clip || clip.src !== d.src || typeof clip.id !== 'string') continue;
    const list: unknown[] = Array.isArray(clip.overrides) ? [...clip.overrides] : [];
    const has = new Set(list.map(targetOf));
    const add = d.entries.filter((e) => !has.has(targetOf(e)));
    if (add.length === 0) continue;
    ops.push({ op: 'set', clip: clip.id, field: 'overrides', value: [...list, ...add] });
  }
  return ops;
}
