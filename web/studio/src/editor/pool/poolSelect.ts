// The pool's selection as pure steps: a click with Shift, Ctrl or Cmd, the marquee's band and what it
// meets, and what a key does to the selection.
//
//   const { next, anchor } = clickedSelection(order, picked, anchorNow, path, { shift: true, mod: false });
//   poolKey({ key: 'a', ctrlKey: true, metaKey: false }, { picked: 0, inSaved: false });   // 'all'

export type Rect = { x: number; y: number; w: number; h: number };

/** A press that moves less than this draws no band. */
export const MARQUEE_MIN_PX = 4;
/** The band scrolls the list while the pointer is this close to its top or bottom. */
export const EDGE_PX = 24;

/** The rectangle between two points. */
export const rectOf = (a: { x: number; y: number }, b: { x: number; y: number }): Rect =>
  ({ x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) });

/** Whether a rectangle meets a box (edges touching count). */
export const meets = (r: Rect, b: { left: number; right: number; top: number; bottom: number }) =>
  r.x <= b.right && r.x + r.w >= b.left && r.y <= b.bottom && r.y + r.h >= b.top;

/** The selection after a click on `path` among the shown items in `order`: Shift takes the run from
 *  the anchor (added to what was held with Ctrl or Cmd), Ctrl or Cmd adds or takes out the one item,
 *  a plain click selects it alone; the anchor moves to the clicked item except for a Shift run. */
export function clickedSelection(order: string[], picked: string[], anchor: string | null, path: string,
  keys: { shift: boolean; mod: boolean }): { next: string[]; anchor: string | null } {
  if (keys.shift && anchor && order.includes(anchor)) {
    const [a, b] = [order.indexOf(anchor), order.indexOf(path)].sort((x, y) => x - y);
    const range = order.slice(a, b + 1);
    return { next: keys.mod ? [...new Set([...picked, ...range])] : range, anchor };
  }
  if (keys.mod) return { next: picked.includes(path) ? picked.filter((x) => x !== path) : [...picked, path], anchor: path };
  return { next: [path], anchor: path };
}

const PLACEABLE = ['video', 'image', 'audio', 'mg'];

/** What a key does in the pool: select all (Ctrl or Cmd+A), clear the selection (Escape), delete it
 *  (Delete, Backspace), or with one item selected, Enter: a Saved item is added at the playhead, a
 *  project file that can go on the timeline is placed there. Null for any other key. */
export function poolKey(e: { key: string; ctrlKey: boolean; metaKey: boolean },
  s: { picked: number; inSaved: boolean; one?: { kind: string; saved?: unknown }; canAddSaved?: boolean }):
  'all' | 'clear' | 'delete' | 'addSaved' | 'place' | null {
  if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'a') return 'all';
  if (e.key === 'Escape' && s.picked > 0) return 'clear';
  if ((e.key === 'Delete' || e.key === 'Backspace') && s.picked > 0) return 'delete';
  if (e.key !== 'Enter' || s.picked !== 1) return null;
  if (s.inSaved && s.canAddSaved && s.one?.saved !== undefined) return 'addSaved';
  if (!s.inSaved && PLACEABLE.includes(s.one?.kind ?? '')) return 'place';
  return null;
}
