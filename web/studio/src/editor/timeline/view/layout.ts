// The timeline's sizes in pixels and the rows' places: row heights by kind, the height the rows
// want, each row's top with the rows centred when they do not fill the panel, and the stretch near
// the view whose blocks are laid out.
//
//   const { rows, height } = prepare(lanes, panelHeight);   // rows: [{ lane, top, height }]
//   timelineContentHeight(lanes, { markerLane: true });      // what the panel asks of the page

import type { TimelineLane } from '../lanes';
import { RULER_PX } from './draw';

export { RULER_PX };
export const TOOLBAR_PX = 34;
export const SCROLLBAR_PX = 10;
/** The header column: 108 px, widened to 132 for the solo switch, which the editor always offers. */
export const HEADER_PX = 132;
export const ROW_GAP = 3;
export const MARKER_LANE_PX = 16;
export const SUBTITLE_ROW_PX = 30;
export const MARKER_HIT_PX = 14;
export const PLAYHEAD_GRAB = 4;
/** How long the blocks may stay laid out at an earlier zoom or band before they are laid out at once. */
export const LAYOUT_LATE_MS = 200;

export const rowHeight = (l: TimelineLane) => l.height ?? (l.main ? 68 : l.kind === 'audio' ? 44 : 56);

/** The height the timeline wants: toolbar, ruler, the marker lane while it shows, rows (at the
 *  person's heights of film tracks by index, when given) with their gaps, margins and the scroll bar. */
export const timelineContentHeight = (lanes: TimelineLane[], o: { markerLane?: boolean; heights?: ReadonlyMap<number, number> } = {}) =>
  TOOLBAR_PX + RULER_PX + (o.markerLane ? MARKER_LANE_PX : 0) + 10
  + lanes.reduce((n, l) => n + ((l.docIndex !== undefined ? o.heights?.get(l.docIndex) : undefined) ?? rowHeight(l)) + ROW_GAP, 0) + 10 + SCROLLBAR_PX;

export type Prepared = { lane: TimelineLane; top: number; height: number };

/** Each row's top and height (at least 10 px above the first row, centred when they do not fill the
 *  panel), and the height of them all with 10 px below the last. */
export function prepare(lanes: TimelineLane[], viewH: number): { rows: Prepared[]; height: number } {
  const total = lanes.reduce((n, l) => n + rowHeight(l) + ROW_GAP, 0) - (lanes.length > 0 ? ROW_GAP : 0);
  let top = Math.max(10, Math.floor((viewH - total) / 2));
  const rows = lanes.map((lane) => {
    const r = { lane, top, height: rowHeight(lane) };
    top += r.height + ROW_GAP;
    return r;
  });
  return { rows, height: top - ROW_GAP + 10 };
}


/** The sheet's stretch in pixels whose blocks are laid out for the view in band (counted in half
 *  panels): a panel before it to two after it across, half a panel above and below it down (all rows
 *  before the panel has a height). */
export function nearBounds(band: { x: number; y: number }, panel: { w: number; h: number }): { x: [number, number]; y: [number, number] } {
  const half = Math.max(1, panel.w / 2);
  const vHalf = Math.max(1, panel.h / 2);
  return {
    x: [band.x * half - panel.w, band.x * half + half + 2 * panel.w],
    y: panel.h > 0 ? [band.y * vHalf - vHalf, (band.y + 1) * vHalf + panel.h + vHalf] : [-Infinity, Infinity],
  };
}
