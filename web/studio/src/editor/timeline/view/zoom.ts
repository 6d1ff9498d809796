// The timeline's zoom: Ctrl/⌘ + wheel zooms around the pointer, the steps of a frame gathered and
// shown by scaling the rows as a picture; the new zoom is laid out when the scale passes ×1.5 or ÷1.5,
// or 120 ms after the last step. Shift + wheel or a horizontal wheel scrolls. The buttons, the slider
// and the keys zoom around the playhead.
//
//   const wheel = useRef(newWheel());
//   const zoom = useZoom({ scale, panel, scroll, wheel, transport, rowsEl, rowsBox, drawing });
//   zoom.step('in');

import { useEffect, useRef, type MutableRefObject, type RefObject } from 'react';
import type { Transport } from '../../player/transport';
import { FIT_ZOOM, ZOOM_STEP, clampZoom, pxPerMsAt, wheelFactor, zoomLimits, zoomOfSlider } from '../scale';
import { HEADER_PX } from './layout';
import type { Panel, Scale } from './scaleState';
import type { ScrollState, SheetDrawing, WheelState } from './sheetDraw';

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

/** The view's zoom steps as of its latest render, and the wheel listener that uses them. */
export function useZoom(o: {
  scale: Scale; panel: Panel; scroll: MutableRefObject<ScrollState>; wheel: MutableRefObject<WheelState>; transport: Transport;
  rowsEl: RefObject<HTMLDivElement | null>; rowsBox: { current: { left: number } }; drawing: SheetDrawing;
}) {
  const { scale, panel, scroll, wheel, transport } = o;
  const { zoom, setZoom, L, band, setBand, pxPerMs } = scale;
  // The zoom last set, which a wheel frame can see before React has drawn it.
  const zoomNow = useRef(zoom);
  zoomNow.current = zoom;
  /** Zooms to z (kept within its limits) keeping the time at pointPx of the panel in place. */
  const zoomTo = (z: number, pointPx: number) => {
    const next = clampZoom(z, L);
    const atMs = (scroll.current.x + pointPx) / pxPerMsAt(panel.w, L, zoomNow.current);
    zoomNow.current = next;
    const nextPx = pxPerMsAt(panel.w, L, next);
    scroll.current.x = Math.max(0, atMs * nextPx - pointPx);
    scroll.current.forZoom = next;
    setZoom(next);
    // The band of what is near moves in the same render, so the blocks are laid out once.
    const bx = Math.floor(scroll.current.x / Math.max(1, panel.w / 2));
    if (bx !== band.x) setBand((b) => ({ ...b, x: bx }));
  };
  const aroundPlayhead = () => {
    const x = transport.playheadMs * pxPerMs - scroll.current.x;
    return x >= 0 && x <= panel.w ? x : panel.w / 2;
  };
  /** A wheel zoom shown as a scaled picture becomes the zoom it shows. */
  const settleWheel = () => {
    const w = wheel.current;
    if (w.settle) clearTimeout(w.settle);
    w.settle = null;
    if (w.scale === 1) return;
    const s = w.scale;
    w.scale = 1;
    zoomTo(zoomNow.current * s, w.pointPx);
  };
  const fit = () => { scroll.current.x = 0; scroll.current.forZoom = undefined; setZoom(FIT_ZOOM); };
  /** A step of the buttons or keys, or the slider's place, around the playhead. */
  const step = (how: 'in' | 'out' | 'fit' | 'reset' | number) => {
    if (how === 'in') zoomTo(zoom * ZOOM_STEP, aroundPlayhead());
    else if (how === 'out') zoomTo(zoom / ZOOM_STEP, aroundPlayhead());
    else if (how === 'fit') fit();
    else if (how === 'reset') zoomTo(FIT_ZOOM, aroundPlayhead());
    else zoomTo(zoomOfSlider(how, L), aroundPlayhead());
  };
  useWheel(() => o.rowsEl.current?.parentElement ?? null, wheel, () => ({
    zoom: zoomNow.current, lengthMs: L, panelW: panel.w, rowsLeft: o.rowsBox.current.left, draw: o.drawing.draw, settle: settleWheel,
    scrollBy: (dx) => o.drawing.setScroll(scroll.current.x + dx, true),
  }));
  return { settleWheel, step };
}
