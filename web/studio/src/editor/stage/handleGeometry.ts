// Where a frame's handles point and how they look, apart from their drawing: the stage's blue, the
// handle directions by name, the resize and rotate cursors turned with a frame, and where the size
// label sits under it.

import { boundsOf, type Frame, type Rect, type Size } from './geometry';

export const BLUE = '#0d99ff';
/** Handle directions by name: corners, edges. */
export const DIRS: Record<string, [number, number]> = {
  nw: [-1, -1], ne: [1, -1], se: [1, 1], sw: [-1, 1], n: [0, -1], e: [1, 0], s: [0, 1], w: [-1, 0],
};
const ROTATE_BASE: Record<string, number> = { ne: 0, se: 90, sw: 180, nw: 270 };

/** The resize cursor for a handle's base angle plus the frame's rotation. */
export function resizeCursor(angle: number): string {
  const a = ((angle % 180) + 180) % 180;
  if (a < 22.5 || a >= 157.5) return 'ew-resize';
  if (a < 67.5) return 'nwse-resize';
  if (a < 112.5) return 'ns-resize';
  return 'nesw-resize';
}

/** A curved arrow turned to the corner's angle plus the frame's rotation, in 15° steps. */
export function rotateCursor(corner: string, r: number): string {
  const a = Math.round((ROTATE_BASE[corner] + r) / 15) * 15;
  const svg = `<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g transform="rotate(${a} 12 12)">`
    + '<path d="M6 18 A12 12 0 0 1 18 6" fill="none" stroke="white" stroke-width="4"/><path d="M6 18 A12 12 0 0 1 18 6" fill="none" stroke="black" stroke-width="2"/>'
    + '<path d="M15 2 L21 6 L15 10 Z M2 15 L6 21 L10 15 Z" fill="black" stroke="white"/></g></svg>';
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}") 12 12, crosshair`;
}

/** The size label's place: its top 6 px under the frame's rotated bounds, or 22 px above the lower of
 *  that and the stage's bottom when it would pass the stage's bottom (never above the stage's top). */
export function labelTop(f: Frame, s: number, stage: Size): number {
  const b: Rect = boundsOf(f);
  const top = (b.y + b.h) * s + 6;
  const bottom = stage.h * s;
  if (top + 16 <= bottom) return top;
  return Math.max(0, Math.min(top, bottom) - 22);
}
