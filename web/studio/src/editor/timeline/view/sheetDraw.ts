// What scrolling changes in the timeline view, drawn without React once per animation frame: the
// sheets' transform, the ruler, the playhead, the scroll thumb; and the view following the playhead
// (paused: the playhead is brought into view; playing: the view pages along unless the person
// scrolled in the last 1.5 s).
//
//   const drawing = useSheetDrawing({ refs, scroll, wheel, transport, fps, panel, scale });
//   drawing.setScroll(x, true);

import { useEffect, useLayoutEffect, useRef, type MutableRefObject, type RefObject } from 'react';
import type { Transport } from '../../player/transport';
import { drawRuler, placePlayhead, placeScrollThumb, sheetTransform } from './draw';
import { HEADER_PX } from './layout';
import type { Panel, Scale } from './scaleState';

/** A wheel zoom in progress: the steps gathered for the next frame, the pointer, the scale shown. */
export type WheelState = { factor: number; pointPx: number; raf: number | null; settle: ReturnType<typeof setTimeout> | null; scale: number };

/** `forZoom`: the zoom a zoom step set `x` for, until a render at that zoom has drawn it. */
export type ScrollState = { x: number; lastUser: number; focused: boolean; forZoom?: number };

export type SheetRefs = {
  root: RefObject<HTMLDivElement | null>;
  sheet: RefObject<HTMLDivElement | null>;
  markerSheet: RefObject<HTMLDivElement | null>;
  subtitleSheet: RefObject<HTMLDivElement | null>;
  ruler: RefObject<HTMLCanvasElement | null>;
  playhead: RefObject<HTMLDivElement | null>;
  thumb: RefObject<HTMLDivElement | null>;
};

export function useSheetDrawing(o: {
  refs: SheetRefs; scroll: MutableRefObject<ScrollState>; wheel: MutableRefObject<WheelState>; transport: Transport; fps: number;
  panel: Panel; scale: Scale;
}) {
  const { refs, scroll, wheel, transport, panel } = o;
  const { zoom, pxPerMs, sheetPx, canvasW, maxScroll, band, setBand } = o.scale;
  const frame = useRef<number | null>(null);

  const showPlayhead = (ms: number) => {
    if (refs.playhead.current) placePlayhead(refs.playhead.current, { ms, pxPerMs, scrollPx: scroll.current.x, panelW: panel.w, headerPx: HEADER_PX, scaled: wheel.current.scale !== 1 });
  };
  const draw = () => {
    frame.current = null;
    const x = scroll.current.x;
    const w = wheel.current;
    const shift = sheetTransform(x, w.scale, w.pointPx, pxPerMs / sheetPx);
    for (const el of [refs.sheet.current, refs.markerSheet.current, refs.subtitleSheet.current]) if (el) el.style.transform = shift;
    if (refs.ruler.current) {
      const k = pxPerMs * w.scale;
      const fromMs = w.scale === 1 ? x / pxPerMs : (x + w.pointPx) / pxPerMs - w.pointPx / k;
      drawRuler(refs.ruler.current, { width: panel.w, fps: o.fps, fromMs, pxPerMs: k, range: transport.range });
    }
    showPlayhead(transport.playing ? transport.timeMs() : transport.playheadMs);
    if (refs.thumb.current) placeScrollThumb(refs.thumb.current, { panelW: panel.w, canvasW, scrollPx: x });
    const el = refs.root.current;
    if (el) {
      el.dataset.fromMs = String(x / pxPerMs);
      el.dataset.pxPerMs = String(pxPerMs);
    }
    const bx = Math.floor(x / Math.max(1, panel.w / 2));
    if (bx !== band.x) setBand((b) => ({ ...b, x: bx }));
  };
  // The frame draws with the latest render's scale, not the one that asked for it.
  const drawRef = useRef(draw);
  drawRef.current = draw;
  const schedule = () => { if (frame.current === null) frame.current = requestAnimationFrame(() => drawRef.current()); };
  const setScroll = (x: number, byPerson = false) => {
    scroll.current.x = Math.min(maxScroll, Math.max(0, x));
    if (byPerson) scroll.current.lastUser = performance.now();
    schedule();
  };
  useLayoutEffect(() => {
    // A render can come in between a zoom step and the render of its zoom (a store's update is
    // drawn at once, the zoom a moment later): held to that render's end, the step's scroll would
    // fall back to the old zoom's width and the time under the pointer would slide away.
    const s = scroll.current;
    if (s.forZoom === undefined || s.forZoom === zoom) {
      s.forZoom = undefined;
      if (s.x > maxScroll) s.x = maxScroll;
    }
    draw();
  });
  return { draw, schedule, setScroll, showPlayhead };
}

export type SheetDrawing = ReturnType<typeof useSheetDrawing>;

/** Keeps the playhead in view; `scrubbing` tells when the person moves it by hand. */
export function useFollowPlayhead(o: {
  transport: Transport; pxPerMs: number; panel: Panel; scroll: MutableRefObject<ScrollState>; drawing: SheetDrawing; scrubbing: () => boolean;
}) {
  const { transport, pxPerMs, panel, scroll, drawing } = o;
  const { setScroll, schedule, showPlayhead } = drawing;
  useEffect(() => {
    if (transport.playing || o.scrubbing()) return;
    const x = transport.playheadMs * pxPerMs - scroll.current.x;
    if (x > panel.w) setScroll(transport.playheadMs * pxPerMs - panel.w * 0.1);
    else if (x < 0) setScroll(transport.playheadMs * pxPerMs - panel.w * 0.9);
    schedule();
  }, [transport.playheadMs]);
  useEffect(() => {
    if (!transport.playing) return;
    let raf = 0;
    const follow = () => {
      const ms = transport.timeMs();
      const x = ms * pxPerMs - scroll.current.x;
      const idle = performance.now() - scroll.current.lastUser > 1500;
      if (idle && (x < 24 || x > panel.w - 24)) setScroll(ms * pxPerMs - panel.w * 0.1);
      showPlayhead(ms);
      raf = requestAnimationFrame(follow);
    };
    raf = requestAnimationFrame(follow);
    return () => cancelAnimationFrame(raf);
  }, [transport.playing, pxPerMs, panel.w]);
}
