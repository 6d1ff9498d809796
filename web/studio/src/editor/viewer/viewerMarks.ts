// The in and out marks of the media viewer, per file path for as long as the editor page runs, the
// part of the file they mark for placing on the timeline, and what a key press does in the viewer.
//
//   let m = markIn({}, 5.01, 10, 30);      // { in: 5 }
//   m = markOut(m, 3, 10, 30);             // { out: 3 }: the in lay after the new out
//   placingRange(m, 10);                   // { inMs: 0, outMs: 3000 }

import type { ActionId } from '../shortcuts/keymap';

export type Marks = { in?: number; out?: number };

type KeyLike = { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean };
export type ViewerKey = 'close' | 'toggle' | 'in' | 'out' | 'clear' | 'insert' | 'overwrite';
const BY_ACTION: Partial<Record<ActionId, ViewerKey>> = {
  'mark-in': 'in', 'mark-out': 'out', 'clear-range': 'clear', 'insert-source': 'insert', 'overwrite-source': 'overwrite',
};

/** What a key press does in the viewer: marking and placing by the person's keys for those actions
 *  (`action` is the key scheme's action of the press, modifiers and all); closing (Escape) and
 *  playing (Space) are fixed and taken without Ctrl, ⌘ or Alt. */
export function viewerKey(e: KeyLike, action: ActionId | null): ViewerKey | null {
  const mine = action ? BY_ACTION[action] : undefined;
  if (mine) return mine;
  if (e.ctrlKey || e.metaKey || e.altKey) return null;
  return e.key === 'Escape' ? 'close' : e.key === ' ' ? 'toggle' : null;
}

const kept = new Map<string, Marks>();
/** The marks of a file, kept while the page runs. */
export const marksOf = (path: string): Marks => kept.get(path) ?? {};
export const keepMarks = (path: string, m: Marks) => { kept.set(path, m); };

/** A time brought to the nearest frame at `fps` and held within 0..duration. */
export function onFrame(t: number, duration: number, fps: number): number {
  const f = fps > 0 ? fps : 30;
  return Math.min(Math.max(0, duration), Math.max(0, Math.round(t * f) / f));
}

/** Sets in at the time; out stays only when it lies after the new in. */
export function markIn(m: Marks, t: number, duration: number, fps: number): Marks {
  const at = onFrame(t, duration, fps);
  return m.out !== undefined && m.out > at ? { in: at, out: m.out } : { in: at };
}

/** Sets out at the time; in stays only when it lies before the new out. */
export function markOut(m: Marks, t: number, duration: number, fps: number): Marks {
  const at = onFrame(t, duration, fps);
  return m.in !== undefined && m.in < at ? { in: m.in, out: at } : { out: at };
}

/** The marked part in whole milliseconds: in (else 0) to out (else the duration), when out lies after in. */
export function placingRange(m: Marks, duration: number): { inMs: number; outMs: number } | null {
  if (m.in === undefined && m.out === undefined) return null;
  const a = m.in ?? 0;
  const b = m.out ?? duration;
  return b > a ? { inMs: Math.round(a * 1000), outMs: Math.round(b * 1000) } : null;
}
