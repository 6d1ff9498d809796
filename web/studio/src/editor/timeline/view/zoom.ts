// The wheel over the timeline: Ctrl/⌘ + wheel zooms around the pointer, the steps of a frame gathered
// and shown by scaling the rows as a picture; the new zoom is laid out when the scale passes ×1.5 or
// ÷1.5, or 120 ms after the last step. Shift + wheel or a horizontal wheel scrolls.
//
//   const wheel = useRef(newWheel());
//   useWheel(() => rowsEl.current?.parentElement ?? null, wheel, () => ({ zoom, lengthMs, ... }));

import { useEffect, useRef, type MutableRefObject } from 'react';
import { wheelFactor, zoomLimits } from '../scale';
import { HEADER_PX } from './layout';

/** A wheel zoom in progress: the steps gathered for the next frame, the pointer, the scale shown. */
export type WheelState = { factor: number; pointPx: number; raf: number | null; settle: ReturnType<typeof setTimeout> | null; scale: number };
export const newWheel = (): WheelState => ({ factor: 1, pointPx: 0, raf: null, settle: null, scale: 1 });

export const RELAYOUT_SCALE = 1.5;
export const SETTLE_MS = 120;

/** The scale shown after a frame's steps (`factor`) on top of `scale`, the zoom kept within its
 *  limits, and whether it has passed ×1.5 or ÷1.5 so the new zoom is laid out at once. */
export function foldWheel(zoom: number, scale: number, factor: number, lengthMs: number): { scale: number; relayout: boolean } {
  const { min, max } = zoomLimits(lengthMs);
  const want = Math.min(max, Math.max(min, zoom * scale * factor)) / zoom;
  return { scale: want, relayout: want > RELAYOUT_SCALE || want < 1 / RELAYOUT_SCALE };
}

/** What the wheel needs of the view as of its latest render. */
export type WheelHost = {
  zoom: number;
  lengthMs: number;
  panelW: number;
  /** The rows' left edge from the last measure (asking the browser in a wheel step would lay every
   *  block out again). */
  rowsLeft: number;
  draw: () => void;
  settle: () => void;
  scrollBy: (dx: number) => void;
};

/** Listens to the wheel for the view's life; every step calls the latest render's host, so a step
 *  between a zoom's render and a new listener never works on the old scale. Runs on the page's thread. */
export function useWheel(target: () => HTMLElement | null, wheel: MutableRefObject<WheelState>, host: () => WheelHost): void {
  const latest = useRef(host);
  latest.current = host;
  useEffect(() => {
    const el = target();
    if (!el) return;
    const on = (e: WheelEvent) => {
      const h = latest.current();
      if (e.ctrlKey || e.metaKey) {
        e.preventDefault();
        const w = wheel.current;
        w.pointPx = Math.min(h.panelW, Math.max(0, e.clientX - h.rowsLeft - HEADER_PX));
        w.factor *= wheelFactor(e.deltaY, e.deltaMode);
        if (w.raf === null) w.raf = requestAnimationFrame(() => frame(w));
        return;
      }
      const dx = e.shiftKey ? e.deltaY || e.deltaX : e.deltaX;
      if (dx !== 0 && Math.abs(dx) >= Math.abs(e.shiftKey ? 0 : e.deltaY)) {
        e.preventDefault();
        h.scrollBy(e.deltaMode === 1 ? dx * 16 : dx);
      }
    };
    const frame = (w: WheelState) => {
      w.raf = null;
      const h = latest.current();
      const folded = foldWheel(h.zoom, w.scale, w.factor, h.lengthMs);
      w.factor = 1;
      w.scale = folded.scale;
      h.draw();
      if (w.settle) clearTimeout(w.settle);
      w.settle = null;
      if (folded.relayout) h.settle();
      else w.settle = setTimeout(() => latest.current().settle(), SETTLE_MS);
    };
    el.addEventListener('wheel', on, { passive: false });
    return () => el.removeEventListener('wheel', on);
  }, []);
}
