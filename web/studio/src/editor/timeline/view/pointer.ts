// The timeline's pointer gestures: pressing the ruler or the marker lane scrubs (Shift on the ruler
// sets the play range), pressing a block selects it and starts a move or a trim (or a speed drag in
// speed mode, a split in split mode), pressing empty canvas draws a marquee or, as a click, picks the
// gap there; the block menu; one computation per animation frame with the side auto-scroll, and the
// release that commits the gesture's plan. The view gives it what it draws with, as of its latest
// render; the handlers run on the page's thread. The presses are press.ts's, the steps while the
// pointer moves steps.ts's and the release release.ts's; this file holds what they share.
//
//   const pointer = usePointer({ p, rowsEl, rows, tracks, ..., commit, say, words: t });
//   <div className="timeline-rows" onPointerDown={pointer.onRowsDown} onContextMenu={pointer.onBlockMenu} />

import { useEffect, useRef } from 'react';
import { snapToFrame } from '../model';
import { snapTargets, snapTo, type SnapTarget } from '../snap';
import { HEADER_PX, type Prepared } from './layout';
import { pressHandlers } from './press';
import { releaseHandler } from './release';
import { gestureSteps } from './steps';
import type { Gesture, PointerCore, PointerState, PointerView } from './gesture';

/** The gesture in progress, the time and row under a pointer, and the press, move, release and
 *  menu handlers of the ruler, the marker lane and the rows. */
export function usePointer(v: PointerView) {
  const gesture = useRef<Gesture | null>(null);
  const pointer = useRef<PointerState>({ x: 0, y: 0, x0: 0, y0: 0, scroll0: 0, raf: null, shift: false, alt: false });
  const targets = useRef<SnapTarget[]>([]);
  const core = pointerCore(v, gesture, pointer, targets);
  const press = pressHandlers(core);
  const steps = gestureSteps(core);
  const onUp = releaseHandler(core, steps.blockStep);

  // Escape, losing the window's focus or a cancelled pointer abandons a drag.
  const { setPreview, setMarquee, setMarking } = v;
  useEffect(() => {
    const blur = () => { gesture.current = null; setPreview((pv) => (pv?.landed ? pv : null)); setMarquee(null); setMarking(null); };
    window.addEventListener('blur', blur);
    return () => window.removeEventListener('blur', blur);
  }, []);

  return { gesture, msAt: core.msAt, rowAt: core.rowAt, blockOfClip: core.blockOfClip, ...press, onMove: steps.onMove, onUp };
}

function pointerCore(v: PointerView, gesture: PointerCore['gesture'], pointer: PointerCore['pointer'], targets: PointerCore['targets']): PointerCore {
  const { p, rowsEl, rows, scroll, pxPerMs } = v;
  const transport = p.transport;
  const msAt = (clientX: number) => {
    const box = rowsEl.current!.getBoundingClientRect();
    return (clientX - box.left - HEADER_PX + scroll.current.x) / pxPerMs;
  };
  const rowAt = (clientY: number): Prepared | null => {
    const box = rowsEl.current!.getBoundingClientRect();
    const y = clientY - box.top + rowsEl.current!.scrollTop;
    return rows.find((r) => y >= r.top && y < r.top + r.height) ?? null;
  };
  const blockById = (id: string) => {
    for (const r of rows) for (const b of r.lane.blocks) if (b.id === id) return { b, r };
    return null;
  };
  const blockOfClip = (id: string) => {
    for (const r of rows) for (const b of r.lane.blocks) if (b.clipId === id) return b;
    return null;
  };
  const scrubTo = (clientX: number, commitIt: boolean) => {
    let ms = Math.min(v.canvasW / pxPerMs, Math.max(0, msAt(clientX)));
    if (v.prefs.snap) {
      const near = snapTo(ms, targets.current.filter((x) => x.kind !== 'playhead'), pxPerMs);
      ms = near.target ? near.ms : snapToFrame(ms, p.fps);
    } else ms = snapToFrame(ms, p.fps);
    v.showPlayhead(ms);
    if (commitIt) transport.scrubCommit(ms);
    else transport.scrubPreview(ms);
  };
  const startGesture = (e: React.PointerEvent, g: Gesture) => {
    gesture.current = g;
    const pt = pointer.current;
    pt.x = pt.x0 = e.clientX;
    pt.y = pt.y0 = e.clientY;
    pt.scroll0 = scroll.current.x;
    pt.shift = e.shiftKey;
    pt.alt = e.altKey;
    targets.current = snapTargets(p.lanes, { playheadMs: transport.playheadMs, markers: v.placedMarkers.map((m) => m.ms), snap: v.prefs.snap,
      dragged: g.kind === 'block' ? new Set([g.b.id]) : undefined });
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };
  return { v, gesture, pointer, targets, msAt, rowAt, blockById, blockOfClip, scrubTo, startGesture };
}
