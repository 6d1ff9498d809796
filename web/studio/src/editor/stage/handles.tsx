// The handles of a frame on the stage (a clip, a layer or a crop rectangle): the move area, the
// corner squares, the edge bars and the rotate zones, drawn in screen px over a (turned) frame, with
// the resize and rotate cursors turned with it, and the size label under the frame.
//
//   <FrameHandles f={frame} s={scale} edges rotate kind="clip" />

import type { CSSProperties } from 'react';
import type { Frame, Rect, Size } from './geometry';
import { boundsOf } from './geometry';

export const BLUE = '#0d99ff';
/** Handle directions by name: corners, edges. */
export const DIRS: Record<string, [number, number]> = {
  nw: [-1, -1], ne: [1, -1], se: [1, 1], sw: [-1, 1], n: [0, -1], e: [1, 0], s: [0, 1], w: [-1, 0],
};
const BASE: Record<string, number> = { e: 0, w: 0, n: 90, s: 90, nw: 45, se: 45, ne: 135, sw: 135 };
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

type Props = {
  f: Frame; s: number; edges: boolean; rotate: boolean; kind: string; handles: boolean;
  /** The data attribute the handles carry (`handle` on the stage, `cropHandle` in a crop). */
  attr?: 'handle' | 'crop-handle';
};

/** The outline of a frame with its handles; the frame is never drawn smaller than 28 x 28 screen px. */
export function FrameHandles({ f, s, edges, rotate, kind, handles, attr = 'handle' }: Props) {
  const w = Math.max(28, f.w * s);
  const h = Math.max(28, f.h * s);
  const box: CSSProperties = {
    position: 'absolute', left: f.cx * s - w / 2, top: f.cy * s - h / 2, width: w, height: h,
    transform: f.r ? `rotate(${f.r}deg)` : undefined, pointerEvents: 'none',
  };
  const data = (name: string) => ({ [`data-${attr}`]: name });
  const corner = (name: string, [hx, hy]: [number, number]) => (
    <span key={name} className="stage-handle" {...data(name)} style={{
      position: 'absolute', left: hx < 0 ? -7 : w - 7, top: hy < 0 ? -7 : h - 7, width: 14, height: 14,
      pointerEvents: 'auto', cursor: resizeCursor(BASE[name] + f.r), display: 'grid', placeItems: 'center',
    }}><i style={{ pointerEvents: 'none', width: 8, height: 8, background: '#fff', border: `1px solid ${BLUE}`, boxSizing: 'border-box' }} /></span>
  );
  const edge = (name: string, [hx, hy]: [number, number]) => {
    const along = hx === 0 ? w : h;
    const inset = Math.min(8, along / 4);
    const style: CSSProperties = hx === 0
      ? { left: inset, width: w - inset * 2, top: hy < 0 ? -4 : h - 4, height: 8 }
      : { top: inset, height: h - inset * 2, left: hx < 0 ? -4 : w - 4, width: 8 };
    return <span key={name} className="stage-edge" {...data(name)} style={{ position: 'absolute', ...style, pointerEvents: 'auto', cursor: resizeCursor(BASE[name] + f.r) }} />;
  };
  const zone = (name: string, [hx, hy]: [number, number]) => (
    <span key={`rot-${name}`} className="stage-rotate" {...data(`rot-${name}`)} style={{
      position: 'absolute', left: hx < 0 ? -27 : w + 7, top: hy < 0 ? -27 : h + 7, width: 20, height: 20,
      pointerEvents: 'auto', cursor: rotateCursor(name, f.r),
    }} />
  );
  const corners = Object.entries(DIRS).filter(([n]) => n.length === 2);
  const sides = Object.entries(DIRS).filter(([n]) => n.length === 1);
  return (
    <div className="stage-frame" data-frame={kind} style={box}>
      <div style={{ position: 'absolute', left: (w - f.w * s) / 2, top: (h - f.h * s) / 2, width: f.w * s, height: f.h * s, border: `2px solid ${BLUE}`, boxSizing: 'border-box' }} />
      {handles && rotate ? corners.map(([n, d]) => zone(n, d)) : null}
      {handles && edges ? sides.map(([n, d]) => edge(n, d)) : null}
      {handles ? corners.map(([n, d]) => corner(n, d)) : null}
    </div>
  );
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
