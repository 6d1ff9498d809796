// The timeline's keyboard commands as plans over the rows: the split targets at the playhead, the
// cut points, selecting everything to one side, link groups, and the gap a click picks.
//
//   const ids = splitTargets(lanes, { selected, playheadMs, targetDoc, all: false, links });
//   const plan = splitPlanAt(tracks, ids, playheadMs, 30);  // one `split` operation per clip

import { EDGE_MS, SHORTEST_MS, planOps, splitAt, workingCopy, type EditPlan, type EditTrack } from './model';
import { gapAt } from './ripple';
import type { TimelineBlock, TimelineLane } from './lanes';

/** The clip ids sharing a link with any of the ids, the ids included. */
export function withGroups(ids: string[], links: Map<string, string>): string[] {
  const groups = new Set(ids.map((id) => links.get(id)).filter((l): l is string => Boolean(l)));
  const out = new Set(ids);
  for (const [id, link] of links) if (groups.has(link)) out.add(id);
  return [...out];
}

/** The clip and the members of its link group that play at its speed and are no stills: they keep
 *  time together when its speed changes. */
export function sameSpeedGroup(tracks: EditTrack[], links: Map<string, string>, id: string): string[] {
  const clips = new Map(tracks.flatMap((t) => t.clips.map((c) => [c.id, c] as const)));
  const was = clips.get(id)?.speed ?? 1;
  return withGroups([id], links).filter((x) => x === id || (clips.get(x) && !clips.get(x)!.still && Math.abs(clips.get(x)!.speed - was) < 1e-9));
}

const holds = (b: TimelineBlock, t: number) => b.clipId !== undefined && t > b.startMs + SHORTEST_MS && t < b.endMs - SHORTEST_MS;

/** The blocks "split" cuts at the playhead: the selected ones holding it, else the first on the main
 *  track's visible rows, the last clicked row or the first visible row that has one; "split-all":
 *  every such block on unlocked rows. Grown by link groups and filtered again. */
export function splitTargets(lanes: TimelineLane[], o: { selected: string[]; playheadMs: number; targetDoc?: number | null; all?: boolean; links: Map<string, string> }): string[] {
  const t = o.playheadMs;
  const open = lanes.filter((l) => !l.locked);
  const holding = (ls: TimelineLane[]) => ls.flatMap((l) => l.blocks.filter((b) => holds(b, t)).map((b) => b.clipId!));
  let ids: string[];
  if (o.all) ids = holding(open);
  else if (o.selected.length > 0) ids = holding(open).filter((id) => o.selected.includes(id));
  else {
    const visible = open.filter((l) => !l.hidden);
    const first = (ls: TimelineLane[]) => holding(ls).slice(0, 1);
    ids = first(visible.filter((l) => l.main));
    if (ids.length === 0 && o.targetDoc !== undefined && o.targetDoc !== null) ids = first(visible.filter((l) => l.docIndex === o.targetDoc));
    if (ids.length === 0) ids = first(visible);
  }
  const all = new Set(holding(open));
  return withGroups(ids, o.links).filter((id) => all.has(id));
}

/** The plan cutting the clips at the time (one `split` operation each), its times on the grid of
 *  the frame rate when given. */
export function splitPlanAt(tracks: EditTrack[], ids: string[], atMs: number, fps?: number): EditPlan {
  const wc = workingCopy(tracks, fps);
  for (const id of ids) splitAt(wc, id, atMs);
  return planOps(wc);
}

/** The distinct rounded starts and ends of the blocks on rows neither locked nor hidden, sorted. */
export function cutPoints(lanes: TimelineLane[]): number[] {
  const set = new Set<number>();
  for (const l of lanes) {
    if (l.locked || l.hidden) continue;
    for (const b of l.blocks) {
      if (!b.loc) continue;
      set.add(Math.round(b.startMs));
      set.add(Math.round(b.endMs));
    }
  }
  return [...set].sort((x, y) => x - y);
}

/** "select-left" (-1) and "select-right" (1): the blocks on unlocked rows starting more than 1 ms
 *  before the playhead, or ending more than 1 ms after it. */
export function selectSide(lanes: TimelineLane[], playheadMs: number, direction: -1 | 1): string[] {
  return lanes.filter((l) => !l.locked).flatMap((l) => l.blocks.filter((b) => b.clipId !== undefined
    && (direction < 0 ? b.startMs < playheadMs - EDGE_MS : b.endMs > playheadMs + EDGE_MS)).map((b) => b.clipId!));
}

/** Every block with a clip id on unlocked rows. */
export const selectAll = (lanes: TimelineLane[]) => lanes.filter((l) => !l.locked).flatMap((l) => l.blocks.filter((b) => b.clipId).map((b) => b.clipId!));

export type PickedGap = { doc: number; startMs: number; endMs: number };

/** The gap under a time on a row's film track, when the track is unlocked. */
export function gapUnder(tracks: EditTrack[], lane: TimelineLane, ms: number): PickedGap | null {
  if (lane.locked || lane.docIndex === undefined) return null;
  const track = tracks.find((t) => t.index === lane.docIndex);
  if (!track || track.locked) return null;
  const gap = gapAt(track, ms);
  return gap ? { doc: lane.docIndex, startMs: gap[0], endMs: gap[1] } : null;
}

/** Whether a picked gap still exists on the film's track. */
export function gapStands(tracks: EditTrack[], g: PickedGap): boolean {
  const track = tracks.find((t) => t.index === g.doc);
  const now = track ? gapAt(track, (g.startMs + g.endMs) / 2) : null;
  return Boolean(now && Math.abs(now[0] - g.startMs) <= EDGE_MS && Math.abs(now[1] - g.endMs) <= EDGE_MS);
}

/** A history label: the key and up to two clip ids. */
export const stepLabel = (key: string, ids: string[]) => (ids.length > 0 ? `${key}|${ids.slice(0, 2).join(', ')}` : key);
