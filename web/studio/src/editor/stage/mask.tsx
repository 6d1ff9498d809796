// The handles of the mask being edited, drawn over the selection's frame (a move dot or the shape
// itself, resize squares, a turn dot and a feather dot), and the drags that change the mask,
// previewed once per frame and written when let go. Where the handles sit and what a drag makes of
// the mask are maskEdit.ts's.
//
//   <MaskOverlay edit={page.maskEdit} f={frame} s={scale} />

import { useEffect, useRef, useState } from 'react';
import { useWords } from '../../lib/prefs';
import type { Mask } from '../inspector/look';
import type { MaskEditing } from '../page/contracts';
import { BLUE } from './handleGeometry';
import type { Frame } from './geometry';
import { add, draggedMask, gripLabel, maskHandles, rad, unitsPx, type MaskGrip, type P } from './maskEdit';

/** How long a written mask is still shown while the film follows. */
const HOLD_MS = 2000;
type Drag = { grip: MaskGrip; m0: Mask; p0: P; m: Mask; at: P; pointer: number };

/** The handles of the mask being edited over a frame (stage px), drawn in screen px. */
export function MaskOverlay({ edit, f, s }: { edit: MaskEditing; f: Frame; s: number }) {
  const t = useWords();
  const [drag, setDragState] = useState<Drag | null>(null);
  const dragRef = useRef<Drag | null>(null);
  const setDrag = (d: Drag | null) => { dragRef.current = d; setDragState(d); };
  const [held, setHeld] = useState<Mask | null>(null);
  const frameAsked = useRef(0);
  useEffect(() => {
    if (!held) return;
    const timer = setTimeout(() => setHeld(null), HOLD_MS);
    return () => clearTimeout(timer);
  }, [held]);
  // Escape during a drag cancels it: the preview goes and nothing is written.
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || !dragRef.current) return;
      e.preventDefault();
      e.stopImmediatePropagation();
      setDrag(null);
      edit.cancel();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  }, [edit]);
  const now = edit.mask;
  const shown = drag?.m ?? (held && JSON.stringify(held) !== JSON.stringify(now) ? held : now);
  if (!shown) return null;
  const g = maskHandles(shown, f.w, f.h, s);

  /** A pointer's place in the frame's upright px. */
  const local = (e: { clientX: number; clientY: number }, el: Element): P => {
    const stage = el.closest('[data-stage]')!.getBoundingClientRect();
    const px = (e.clientX - stage.left) / s - f.cx;
    const py = (e.clientY - stage.top) / s - f.cy;
    const a = rad(-f.r);
    return { x: px * Math.cos(a) - py * Math.sin(a) + f.w / 2, y: px * Math.sin(a) + py * Math.cos(a) + f.h / 2 };
  };
  const down = (e: React.PointerEvent) => {
    const grip = (e.target as HTMLElement).closest<HTMLElement>('[data-mask-grip]')?.dataset.maskGrip as MaskGrip | undefined;
    if (!grip || e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    (e.target as HTMLElement).setPointerCapture(e.pointerId);
    const p0 = local(e, e.currentTarget);
    setDrag({ grip, m0: shown, p0, m: shown, at: p0, pointer: e.pointerId });
  };
  const move = (e: React.PointerEvent) => {
    const d = dragRef.current;
    if (!d || e.pointerId !== d.pointer) return;
    e.stopPropagation();
    const p = local(e, e.currentTarget);
    const m = draggedMask(d.m0, d.grip, d.p0, p, f.w, f.h, { shift: e.shiftKey, alt: e.altKey });
    setDrag({ ...d, m, at: p });
    // One preview per animation frame.
    const n = ++frameAsked.current;
    requestAnimationFrame(() => { if (n === frameAsked.current && dragRef.current) edit.preview(dragRef.current.m); });
  };
  const up = (e: React.PointerEvent) => {
    const d = dragRef.current;
    if (!d || e.pointerId !== d.pointer) return;
    e.stopPropagation();
    setDrag(null);
    frameAsked.current++;
    if (JSON.stringify(d.m) === JSON.stringify(d.m0)) return edit.cancel();
    setHeld(d.m);
    void edit.commit(d.m).then((failed) => { if (failed) { setHeld(null); edit.cancel(); } });
  };

  const dot = (grip: MaskGrip, p: P, size: number, filled = false, square = false) => (
    <span key={grip} data-mask-grip={grip} className="stage-mask-grip" style={{
      position: 'absolute', left: p.x * s - size / 2, top: p.y * s - size / 2, width: size, height: size, boxSizing: 'border-box',
      borderRadius: square ? 0 : '50%', background: filled ? BLUE : '#fff', border: `1px solid ${BLUE}`, pointerEvents: 'auto',
      cursor: grip === 'move' ? 'move' : grip === 'turn' ? 'grab' : 'pointer',
    }} />
  );
  const line = (p: P, v: P, k: number) => ({ x1: (p.x - v.x * k) * s, y1: (p.y - v.y * k) * s, x2: (p.x + v.x * k) * s, y2: (p.y + v.y * k) * s });
  const reach = Math.hypot(f.w, f.h);
  const fpx = (shown.feather * unitsPx(g.shorter)) / 2;
  const dash = '4 3';
  let body: React.ReactNode;
  if (g.box) {
    const b = g.box;
    const rect = { x: (b.cx - b.w / 2) * s, y: (b.cy - b.h / 2) * s, width: b.w * s, height: b.h * s };
    const turn = `rotate(${b.r} ${b.cx * s} ${b.cy * s})`;
    const shape = shown.shape === 'ellipse'
      ? <ellipse cx={b.cx * s} cy={b.cy * s} rx={(b.w / 2) * s} ry={(b.h / 2) * s} fill="none" stroke={BLUE} />
      : <rect {...rect} fill="none" stroke={BLUE} transform={turn} />;
    const soft = fpx > 0 ? (shown.shape === 'ellipse'
      ? <ellipse cx={b.cx * s} cy={b.cy * s} rx={(b.w / 2 + fpx) * s} ry={(b.h / 2 + fpx) * s} fill="none" stroke={BLUE} strokeDasharray={dash} />
      : <rect x={rect.x - fpx * s} y={rect.y - fpx * s} width={rect.width + 2 * fpx * s} height={rect.height + 2 * fpx * s} fill="none" stroke={BLUE} strokeDasharray={dash} transform={turn} />) : null;
    body = <>{shape}{soft}</>;
  } else {
    const half = shown.shape === 'mirror' ? (shown.h * unitsPx(g.shorter)) / 2 : 0;
    const edges = shown.shape === 'mirror' ? [half, -half] : [0];
    body = (
      <>
        {edges.map((k) => <line key={`e${k}`} {...line(add(g.centre, g.out, k), g.along, reach)} stroke={BLUE} />)}
        {fpx > 0 ? edges.flatMap((k) => [k + Math.sign(k || 1) * fpx, k - Math.sign(k || 1) * fpx]).map((k, i) => (
          <line key={`f${i}`} {...line(add(g.centre, g.out, k), g.along, reach)} stroke={BLUE} strokeDasharray={dash} />
        )) : null}
      </>
    );
  }
  const moveArea = g.box ? (() => {
    const w = Math.max(12, g.box.w * s);
    const h = Math.max(12, g.box.h * s);
    return <span key="move" data-mask-grip="move" style={{
      position: 'absolute', left: g.box.cx * s - w / 2, top: g.box.cy * s - h / 2, width: w, height: h, pointerEvents: 'auto', cursor: 'move',
      transform: g.box.r ? `rotate(${g.box.r}deg)` : undefined, borderRadius: shown.shape === 'ellipse' ? '50%' : undefined,
    }} />;
  })() : dot('move', g.centre, 8);
  const label = drag ? gripLabel(drag.m, drag.grip, t('inspector.feather')) : null;
  return (
    <div className="stage-mask" data-mask={shown.shape} onPointerDown={down} onPointerMove={move} onPointerUp={up} onPointerCancel={up}
      style={{
        position: 'absolute', left: (f.cx - f.w / 2) * s, top: (f.cy - f.h / 2) * s, width: f.w * s, height: f.h * s,
        transform: f.r ? `rotate(${f.r}deg)` : undefined, pointerEvents: 'none',
      }}>
      <svg style={{ position: 'absolute', inset: 0, width: '100%', height: '100%', overflow: 'visible', pointerEvents: 'none' }}>{body}</svg>
      {moveArea}
      {Object.entries(g.sizes).map(([grip, p]) => dot(grip as MaskGrip, p, 14, false, true))}
      {g.turn ? dot('turn', g.turn, 10) : null}
      {g.feather ? dot('feather', g.feather, 10, true) : null}
      {label && drag ? (
        <span className="stage-mask-label" data-mask-label="" style={{
          position: 'absolute', left: drag.at.x * s + 14, top: drag.at.y * s + 14, padding: '0 4px', height: 16, lineHeight: '16px',
          background: BLUE, color: '#fff', font: '11px sans-serif', borderRadius: 3, whiteSpace: 'nowrap', pointerEvents: 'none',
        }}>{label}</span>
      ) : null}
    </div>
  );
}
