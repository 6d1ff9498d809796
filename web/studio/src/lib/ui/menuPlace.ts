// Where a menu opened at a point goes once its size is known: at the point, left of it when it would
// pass the window's right edge, above it (or above a given flip height) when it would pass the bottom
// and there is more room above; always 8 px inside the window and at most its height − 16 px tall.
// Also where a submenu goes beside its item, and where a key press moves the focus in a menu.
//
//   const { left, top, maxHeight } = placeMenu({ x, y }, { w, h }, { w: innerWidth, h: innerHeight });

const MARGIN = 8;

export function placeMenu(at: { x: number; y: number; flip?: number }, size: { w: number; h: number }, win: { w: number; h: number }) {
  const maxHeight = Math.max(0, win.h - 16);
  const h = Math.min(size.h, maxHeight);
  let left = at.x;
  if (left + size.w > win.w - MARGIN) left = at.x - size.w;
  let top = at.y;
  if (top + h > win.h - MARGIN && at.y > win.h - at.y) top = at.y - (at.flip ?? 0) - h;
  left = Math.max(MARGIN, Math.min(left, win.w - MARGIN - size.w));
  top = Math.max(MARGIN, Math.min(top, win.h - MARGIN - h));
  return { left, top, maxHeight };
}

/** Where a key moves in a menu of `count` enabled items with item `at` focused (−1: none): Up and
 *  Down wrap, Home and End jump, Enter and Space choose; null for other keys. */
export function menuKeyTarget(key: string, at: number, count: number): number | 'choose' | null {
  if (count === 0) return null;
  switch (key) {
    case 'ArrowDown': return at < 0 ? 0 : (at + 1) % count;
    case 'ArrowUp': return at < 0 ? count - 1 : (at - 1 + count) % count;
    case 'Home': return 0;
    case 'End': return count - 1;
    case 'Enter': case ' ': return at < 0 ? null : 'choose';
    default: return null;
  }
}

/** Where a submenu goes: 4 px right of its item, or left of the item when it would not fit; kept
 *  8 px inside the window. */
export function placeSubmenu(item: { left: number; right: number; top: number }, size: { w: number; h: number }, win: { w: number; h: number }) {
  const left = item.right + 4 + size.w <= win.w - 8 ? item.right + 4 : Math.max(8, item.left - 4 - size.w);
  const top = Math.max(8, Math.min(item.top, win.h - 8 - size.h));
  return { left, top };
}
