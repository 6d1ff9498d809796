// The timeline view's size and time scale: the rows' panel as measured, the zoom and the band of
// half panels the view is in, and the scale the blocks are laid out at, which follows a zoom in a
// transition (React lays the blocks out in the background, a few milliseconds at a time, and starts
// again when the person zooms further) while the sheet is drawn scaled by the difference. As that
// can keep being put off, 200 ms after the last zoom it is laid out at once. Scrolling alone lays the
// blocks of the new band out at once, as they are few.
//
//   const [panel, rowsBox] = usePanel(rowsEl);
//   const scale = useScale(p.lanes, p.totalMs, panel, preview !== null);   // { zoom, pxPerMs, sheetPx, ... }

import { startTransition, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { TimelineLane } from '../lanes';
import { FIT_ZOOM, pxPerMsAt, zoomFor } from '../scale';
import { HEADER_PX, LAYOUT_LATE_MS } from './layout';

export type Panel = { w: number; h: number };

/** The rows' panel (its width without the row heads) and the rows' box, measured again on a resize. */
export function usePanel(rowsEl: RefObject<HTMLDivElement | null>): [Panel, { current: { left: number; top: number } }] {
  const [panel, setPanel] = useState<Panel>({ w: 600, h: 200 });
  const rowsBox = useRef<{ left: number; top: number }>({ left: 0, top: 0 });
  useLayoutEffect(() => {
    const el = rowsEl.current;
    if (!el) return;
    const measure = () => setPanel((s) => {
      rowsBox.current = el.getBoundingClientRect();
      const w = Math.max(1, el.clientWidth - HEADER_PX);
      const h = el.clientHeight;
      return s.w === w && s.h === h ? s : { w, h };
    });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  return [panel, rowsBox];
}

/** The zoom, the band, the film's scaled length and both scales; `dragging` leaves room to drag past
 *  the end. */
export function useScale(lanes: TimelineLane[], totalMs: number, panel: Panel, dragging: boolean) {
  const [zoom, setZoom] = useState(FIT_ZOOM);
  const [band, setBand] = useState({ x: 0, y: 0 });
  const blocksEnd = Math.max(0, ...lanes.flatMap((l) => l.blocks.map((b) => b.endMs)));
  // A film without clips still reports a length of a millisecond or so: it is scaled as empty.
  const empty = lanes.every((l) => l.blocks.length === 0);
  const L = empty ? 0 : Math.max(totalMs, blocksEnd);
  const pxPerMs = pxPerMsAt(panel.w, L, zoom);
  const [layout, setLayout] = useState({ zoom, x: band.x, y: band.y });
  const behind = layout.zoom !== zoom;
  useEffect(() => {
    if (!behind) return;
    const want = { zoom, x: band.x, y: band.y };
    startTransition(() => setLayout(want));
    const late = setTimeout(() => setLayout((l) => (l.zoom === want.zoom && l.x === want.x && l.y === want.y ? l : want)), LAYOUT_LATE_MS);
    return () => clearTimeout(late);
  }, [zoom, band.x, band.y, behind]);
  const sheetPx = pxPerMsAt(panel.w, L, layout.zoom);
  const layoutBand = behind ? { x: layout.x, y: layout.y } : band;
  // A film that changes length keeps its scale (once both lengths are a second or more).
  const lastScale = useRef({ L, pxPerMs });
  useLayoutEffect(() => {
    const was = lastScale.current;
    if (was.L !== L && was.L >= 1000 && L >= 1000) setZoom(zoomFor(panel.w, L, was.pxPerMs));
    lastScale.current = { L, pxPerMs };
  }, [L, pxPerMs, panel.w]);
  const extra = dragging ? Math.max(1000, panel.w / 2 / pxPerMs) : 0;
  const canvasW = Math.max(panel.w, (L + extra) * pxPerMs);
  const maxScroll = Math.max(0, canvasW - panel.w);
  return { zoom, setZoom, band, setBand, L, pxPerMs, sheetPx, layoutBand, canvasW, maxScroll };
}

export type Scale = ReturnType<typeof useScale>;
