// Where a menu opened at a point goes once its size is known: at the point, left of it when it would
// pass the window's right edge, above it (or above a given flip height) when it would pass the bottom
// and there is more room above; always 8 px inside the window and at most its height − 16 px tall.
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
