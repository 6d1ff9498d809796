// The timeline's sizes in pixels and the rows' places: row heights by kind, the height the rows
// want, and each row's top with the rows centred when they do not fill the panel.
//
//   const { rows, height } = prepare(lanes, panelHeight);   // rows: [{ lane, top, height }]
//   timelineContentHeight(lanes, { markerLane: true });      // what the panel asks of the page

import type { TimelineLane } from '../lanes';
import { RULER_PX } from './draw';

export { RULER_PX };
export const TOOLBAR_PX = 34;
export const SCROLLBAR_PX = 10;
export const HEADER_PX = 108;
export const ROW_GAP = 3;
export const MARKER_LANE_PX = 16;
export const SUBTITLE_ROW_PX = 30;
export const MARKER_HIT_PX = 14;
export const PLAYHEAD_GRAB = 4;
/** How long the blocks may stay laid out at an earlier zoom or band before they are laid out at once. */
export const LAYOUT_LATE_MS = 200;

export const rowHeight = (l: TimelineLane) => l.height ?? (l.main ? 68 : l.kind === 'audio' ? 44 : 56);

/** The height the timeline wants: toolbar, ruler, the marker lane while it shows, rows with their
 *  gaps, margins and the scroll bar. */
export const timelineContentHeight = (lanes: TimelineLane[], o: { markerLane?: boolean } = {}) =>
  TOOLBAR_PX + RULER_PX + (o.markerLane ? MARKER_LANE_PX : 0) + 10 + lanes.reduce((n, l) => n + rowHeight(l) + ROW_GAP, 0) + 10 + SCROLLBAR_PX;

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

