// The timeline view's small rules as pure steps: where a paste goes, the level the volume line
// writes, when a changed selection ends speed mode, and where a marker's card opens.
//
//   pasteDoc(['a'], rows, null);            // the film track of the row holding clip a
//   volumeValue(0.50004);                   // 0.5 (1 writes no level at all: null)

import type { TimelineLane } from '../lanes';

/** The film track a paste goes to: the targeted row's, else the first row holding a selected clip,
 *  else none (each copy then goes to its own track). */
export function pasteDoc(selected: string[], rows: { lane: Pick<TimelineLane, 'blocks' | 'docIndex'> }[], target: number | null): number | null {
  const first = selected.map((id) => rows.find((r) => r.lane.blocks.some((b) => b.clipId === id))).find(Boolean);
  return target ?? first?.lane.docIndex ?? null;
}

/** The level the volume line writes for a factor: to four decimals, none for 1. */
export const volumeValue = (v: number) => (v === 1 ? null : Math.round(v * 10000) / 10000);

/** Whether a selection no longer is the one speed mode was turned on for. */
export const speedModeEnds = (speedMode: string[] | null, selected: string[]) =>
  Boolean(speedMode && (speedMode.length !== selected.length || speedMode.some((id) => !selected.includes(id))));

/** Where a marker's card opens: under its flag when it is drawn, else under the rows at the marker's
 *  time (left of the rows without one). */
export function cardPlace(flag: { left: number; width: number; bottom: number } | undefined, rows: { left: number; top: number } | undefined,
  o: { headerPx: number; ms: number | undefined; pxPerMs: number; scrollX: number }): { x: number; y: number } {
  const x = flag ? flag.left + flag.width / 2 : (rows?.left ?? 0) + o.headerPx + (o.ms !== undefined ? o.ms * o.pxPerMs - o.scrollX : 0);
  return { x, y: (flag?.bottom ?? rows?.top ?? 0) + 4 };
}
