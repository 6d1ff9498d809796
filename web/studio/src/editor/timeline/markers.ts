// The film's markers as the timeline places them: the list read from the project's markers file
// (valid entries only, at most 1,000), film markers at their time and clip markers at the place of
// their source time inside their clip's block, sorted by time.
//
//   const list = readMarkers(await studioApi.markers(id));
//   const placed = placeMarkers(list, lanes);        // [{ marker, ms, block? }]
//   markerLaneShown(list);                           // the marker lane shows

import type { TimelineBlock, TimelineLane } from './lanes';

export const MARKER_COLOURS = ['blue', 'green', 'yellow', 'orange', 'red', 'purple'] as const;
export type MarkerColour = (typeof MARKER_COLOURS)[number];
export const MARKER_HEX: Record<MarkerColour, string> = {
  blue: '#4c8dff', green: '#3fbf6f', yellow: '#e8c547', orange: '#f08a3c', red: '#e5484d', purple: '#a57cf0',
};
export const MARKERS_KEPT = 1000;

export type Marker = { id: string; t: number; clip?: string; name?: string; color: MarkerColour };
export type PlacedMarker = { marker: Marker; ms: number; block?: TimelineBlock };

/** The valid markers of a list read from disk: objects with a non-empty id not seen before and a
 *  finite time of at least 0, at most 1,000; an unknown colour reads as blue. */
export function readMarkers(list: unknown): Marker[] {
  if (!Array.isArray(list)) return [];
  const out: Marker[] = [];
  const seen = new Set<string>();
  for (const m of list) {
    if (out.length >= MARKERS_KEPT) break;
    if (!m || typeof m !== 'object') continue;
    const { id, t, clip, name, color } = m as Record<string, unknown>;
    if (typeof id !== 'string' || id === '' || seen.has(id)) continue;
    if (typeof t !== 'number' || !Number.isFinite(t) || t < 0) continue;
    seen.add(id);
    out.push({
      id, t,
      ...(typeof clip === 'string' && clip !== '' ? { clip } : {}),
      ...(typeof name === 'string' && name.trim() !== '' ? { name: name.trim().slice(0, 80) } : {}),
      color: (MARKER_COLOURS as readonly string[]).includes(color as string) ? (color as MarkerColour) : 'blue',
    });
  }
  return out;
}

/** Whether the marker lane shows: while the film has a marker not tied to a clip. */
export const markerLaneShown = (markers: Marker[]) => markers.some((m) => m.clip === undefined);

/** Where each marker sits on the timeline: a film marker at t × 1000; a clip marker at its block's
 *  start + (t × 1000 − in-point) / speed, only while that lies within the block (0.5 ms leeway). */
export function placeMarkers(markers: Marker[], lanes: TimelineLane[]): PlacedMarker[] {
  const blocks = new Map<string, TimelineBlock>();
  for (const l of lanes) for (const b of l.blocks) if (b.clipId && !blocks.has(b.clipId)) blocks.set(b.clipId, b);
  const out: PlacedMarker[] = [];
  for (const marker of markers) {
    if (marker.clip === undefined) { out.push({ marker, ms: marker.t * 1000 }); continue; }
    const block = blocks.get(marker.clip);
    if (!block) continue;
    const ms = block.startMs + (marker.t * 1000 - block.inMs) / (block.speed ?? 1);
    if (ms < block.startMs - 0.5 || ms > block.endMs + 0.5) continue;
    out.push({ marker, ms, block });
  }
  return out.sort((a, b) => a.ms - b.ms);
}

/** A marker's id: "m" with the first number from the list's length + 1 that no marker has. */
export function nextMarkerId(list: Marker[]): string {
  const used = new Set(list.map((m) => m.id));
  let n = list.length + 1;
  while (used.has(`m${n}`)) n++;
  return `m${n}`;
}

const ms3 = (s: number) => Math.max(0, Math.round(s * 1000) / 1000);

/** Where a marker added at a timeline time goes: on the given block (or the selected block holding
 *  that time) at its source time, else on the film; when one with the same clip and time exists
 *  (0.5 ms leeway) the list stays and `open` names it, so its name field opens instead. */
export function addMarkerAt(list: Marker[], atMs: number, blocks: TimelineBlock[]): { list: Marker[]; open: string; added: boolean; clip?: string } {
  const b = blocks.find((x) => x.clipId && atMs >= x.startMs && atMs <= x.endMs);
  const t = b ? ms3((b.inMs + (atMs - b.startMs) * (b.speed ?? 1)) / 1000) : ms3(atMs / 1000);
  const clip = b?.clipId;
  const same = list.find((m) => m.clip === clip && Math.abs(m.t - t) <= 0.0005);
  if (same) return { list, open: same.id, added: false, clip };
  const id = nextMarkerId(list);
  return { list: [...list, { id, t, ...(clip ? { clip } : {}), color: 'blue' }], open: id, added: true, clip };
}

/** The list with one marker changed: a name trimmed and cut to 80 characters (empty removes it),
 *  a colour, or a time in seconds rounded to the millisecond and never negative. */
export function changeMarker(list: Marker[], id: string, change: { name?: string; color?: MarkerColour; t?: number }): Marker[] {
  return list.map((m) => {
    if (m.id !== id) return m;
    const out: Marker = { ...m };
    if (change.name !== undefined) {
      const name = change.name.trim().slice(0, 80);
      if (name) out.name = name; else delete out.name;
    }
    if (change.color !== undefined) out.color = change.color;
    if (change.t !== undefined && Number.isFinite(change.t)) out.t = ms3(change.t);
    return out;
  });
}

/** The placed marker the playhead jumps to: the first more than 1 ms after it, or the last more
 *  than 1 ms before it; null when there is none. */
export function markerStep(placed: PlacedMarker[], playheadMs: number, direction: -1 | 1): number | null {
  if (direction > 0) return placed.find((p) => p.ms > playheadMs + 1)?.ms ?? null;
  for (let i = placed.length - 1; i >= 0; i--) if (placed[i].ms < playheadMs - 1) return placed[i].ms;
  return null;
}
