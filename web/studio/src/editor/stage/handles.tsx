// The handles of a frame on the stage (a clip, a layer or a crop rectangle): the move area, the
// corner squares, the edge bars and the rotate zones, drawn in screen px over a (turned) frame, with
// the resize and rotate cursors turned with it, and the size label under the frame.
//
//   <FrameHandles f={frame} s={scale} edges rotate kind="clip" />

import type { CSSProperties } from 'react';
import type { Frame } from './geometry';
import { BLUE, DIRS, resizeCursor, rotateCursor } from './handleGeometry';

const BASE: Record<string, number> = { e: 0, w: 0, n: 90, s: 90, nw: 45, se: 45, ne: 135, sw: 135 };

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
