// The track header's tools as rules: which clips sound while tracks are soloed, where a dragged
// header lands, and the rows' heights (dragged, picked from the header menu, kept in the settings).
//
//   const heard = heardClips(lanes, solo);          // null: everything sounds
//   const to = reorderDrop(rows, y);                 // the film track index a header dropped at y goes to
//   const h = clampRowHeight(200);                   // 160

import type { TimelineLane } from './lanes';

/** The solo set after a click on a track's switch: toggled, or with ⌥ that track alone (cleared when
 *  it already was the only one). */
export function toggleSolo(solo: ReadonlySet<number>, index: number, only: boolean): Set<number> {
  if (only) return solo.size === 1 && solo.has(index) ? new Set() : new Set([index]);
  const next = new Set(solo);
  if (next.has(index)) next.delete(index); else next.add(index);
  return next;
}

/** The clips that may sound: those of the soloed tracks, or null (all) when none is soloed. */
export function heardClips(lanes: TimelineLane[], solo: ReadonlySet<number>): Set<string> | null {
  if (solo.size === 0) return null;
  const out = new Set<string>();
  for (const l of lanes) {
    if (l.docIndex === undefined || !solo.has(l.docIndex)) continue;
    for (const b of l.blocks) if (b.clipId) out.add(b.clipId);
  }
  return out;
}

type Row = { lane: TimelineLane; top: number; height: number };

/** The film track index a header dropped at `y` (in the rows' coordinates) goes to: the film track
 *  of the row under it, the first above all rows, the last below them; null between rows of no track. */
export function reorderDrop(rows: Row[], y: number): number | null {
  const film = rows.filter((r) => r.lane.docIndex !== undefined);
  if (film.length === 0) return null;
  if (y < film[0].top) return Math.min(...film.map((r) => r.lane.docIndex!));
  const last = film[film.length - 1];
  if (y >= last.top + last.height) return Math.max(...film.map((r) => r.lane.docIndex!));
  return rows.find((r) => y >= r.top && y < r.top + r.height)?.lane.docIndex ?? null;
}

/** The line's place while a header is dragged: the top edge of the row it would land on, or the
 *  bottom edge of the last when it goes below them (when it moves down, it goes after its target). */
export function reorderLine(rows: Row[], from: number, to: number): number {
  const target = rows.find((r) => r.lane.docIndex === to);
  if (!target) return 0;
  return to > from ? target.top + target.height : target.top;
}

export const ROW_MIN_PX = 28;
export const ROW_MAX_PX = 160;
export const clampRowHeight = (h: number) => Math.round(Math.min(ROW_MAX_PX, Math.max(ROW_MIN_PX, h)));

/** A row's usual height, with no height of its own. */
export const usualHeight = (l: Pick<TimelineLane, 'main' | 'kind'>) => (l.main ? 68 : l.kind === 'audio' ? 44 : 56);

export type RowSize = 'small' | 'medium' | 'large';
const SIZES: Record<Exclude<RowSize, 'medium'>, { picture: number; sound: number }> = {
  small: { picture: 36, sound: 30 },
  large: { picture: 104, sound: 76 },
};

/** The height of a size for a row (null for "medium": its usual height, no entry of its own). */
export function sizeHeight(l: Pick<TimelineLane, 'kind'>, size: RowSize): number | null {
  if (size === 'medium') return null;
  return SIZES[size][l.kind === 'audio' ? 'sound' : 'picture'];
}

/** Which size a row's height is, ticked in the header menu (a dragged height between them is none). */
export function sizeOf(l: Pick<TimelineLane, 'kind'>, height: number | undefined): RowSize | null {
  if (height === undefined) return 'medium';
  for (const s of ['small', 'large'] as const) if (sizeHeight(l, s) === height) return s;
  return null;
}

/** The height kept for a row after a drag or a pick: null when it equals its usual height. */
export const keptHeight = (l: Pick<TimelineLane, 'main' | 'kind'>, h: number | null) =>
  h === null || clampRowHeight(h) === usualHeight(l) ? null : clampRowHeight(h);
