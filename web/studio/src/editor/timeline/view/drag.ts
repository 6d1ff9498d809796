// The live plans of a block drag: a trim (plain, or ripple on the magnet main track) of the block
// and its link group, and a move of the block with the selection and its link group, landing on the
// hovered row of the same kind and, with snapping, in the nearest clear place.
//
//   const pv = trimPreview(ctx, { block, lane, edge: 'end', deltaMs: 400, alone: false });
//   const pv = movePreview(ctx, { block, lane, deltaMs: 400, hover, pointerMs, carried: ['a', 'b'] });
//   const pv = speedPreview(ctx, { block, lane, edge: 'end', deltaMs: 400 });

import { changeSpeed, moveClips, rippleTrimBy, trimEdges } from '../gestures';
import type { TimelineBlock, TimelineLane } from '../lanes';
import { magnetOn, trimHitPx, type EditPlan, type EditTrack, type GestureOpts } from '../model';
import { clearPlace, trimDrag, type SnapTarget } from '../snap';
import { sameSpeedGroup, stepLabel, withGroups } from '../actions';
import { speedDrag, speedText } from '../speed';
import { copyEntries, duplicateByDrag } from '../paste';
import { rowOfTrack } from '../landing';
import type { LooseFilm } from '../../filmops';
import type { Words } from '../../../lib/words';

export type DragContext = {
  tracks: EditTrack[];
  links: Map<string, string>;
  targets: SnapTarget[];
  pxPerMs: number;
  opts: GestureOpts;
  snap: boolean;
  words: Words;
};

export type DragPreview = {
  ids: Set<string>;
  placed: EditPlan['placed'];
  dy: number;
  tip: string;
  plan: EditPlan | null;
  label: string;
  landed?: boolean;
  /** The speeds a speed drag is setting, by clip id: the blocks show their pictures at them. */
  speeds?: Record<string, number>;
  /** A move: how far the pointer took the moved blocks (ms along, px down), which follow it. */
  follow?: { deltaMs: number; dy: number };
};

const secs2 = (ms: number) => (ms / 1000).toFixed(2);
const signed = (ms: number) => `${ms >= 0 ? '+' : '−'}${secs2(Math.abs(ms))} s`;

function neighboursOf(b: TimelineBlock, lane: TimelineLane): { prevEndMs?: number; nextStartMs?: number } {
  let prevEndMs: number | undefined;
  let nextStartMs: number | undefined;
  for (const o of lane.blocks) {
    if (o === b) continue;
    if (o.endMs <= b.startMs + 1) prevEndMs = Math.max(prevEndMs ?? 0, o.endMs);
    if (o.startMs >= b.endMs - 1) nextStartMs = Math.min(nextStartMs ?? Infinity, o.startMs);
  }
  return { prevEndMs, nextStartMs };
}

/** A trim of one edge by the pointer's offset, snapped; the tip names it with the change and length. */
export function trimPreview(c: DragContext, d: { block: TimelineBlock; lane: TimelineLane; edge: 'start' | 'end'; deltaMs: number; alone: boolean }): DragPreview {
  const id = d.block.clipId!;
  const companions = d.alone ? [id] : withGroups([id], c.links);
  const ripple = magnetOn(c.tracks, d.lane.docIndex ?? -1, c.opts);
  const r = trimDrag({ block: d.block, kind: d.edge, deltaMs: d.deltaMs, targets: c.targets, pxPerMs: c.pxPerMs, room: d.block.room,
    fps: c.opts.fps, neighbours: ripple ? undefined : neighboursOf(d.block, d.lane) });
  const plan = ripple
    ? rippleTrimBy(c.tracks, companions, d.edge, d.edge === 'end' ? r.moves : -r.moves, c.opts)
    : trimEdges(c.tracks, companions.map((x) => ({ id: x, kind: d.edge })), r.moves, c.opts);
  const placed = plan.placed[id];
  const before = d.block.endMs - d.block.startMs;
  const lenMs = placed ? placed.endMs - placed.startMs : before;
  const change = lenMs - before;
  const atEnd = d.edge === 'end' && d.block.room && Math.abs(change - d.block.room.tailMs) <= 1;
  const tip = `${c.words(ripple ? 'timeline.ripple' : 'timeline.trim')} ${signed(change)} · ${secs2(lenMs)} s${atEnd ? ` · ${c.words('timeline.mediaEnd')}` : ''}`;
  return { ids: new Set(companions), placed: plan.placed, dy: 0, tip, plan,
    label: stepLabel(ripple ? 'history.stepRippleTrim' : 'history.stepTrim', [id]) };
}

/** A move of the carried clips by the pointer's offset, snapped, onto the hovered row when it is an
 *  unlocked row of the same kind, in the nearest clear place when snapping. */
export function movePreview(c: DragContext, d: { block: TimelineBlock; lane: TimelineLane; deltaMs: number; dy: number;
  hover: TimelineLane | null; pointerMs: number; carried: TimelineBlock[];
  /** An Alt-drag: the clips are duplicated at the new place instead (the film and rows to copy from). */
  duplicate?: { film: LooseFilm | null | undefined; lanes: TimelineLane[] } }): DragPreview {
  const id = d.block.clipId!;
  const ids = [id, ...d.carried.map((b) => b.clipId!).filter((x) => x !== id)];
  const r = trimDrag({ block: d.block, kind: 'move', deltaMs: d.deltaMs, targets: c.targets, pxPerMs: c.pxPerMs, fps: c.opts.fps, companions: d.carried });
  let shift = r.moves;
  const doc = d.lane.docIndex;
  const to: Record<string, number> = {};
  const h = d.hover;
  if (h && h.docIndex !== undefined && h.docIndex !== doc && !h.locked && (h.kind === 'audio') === (d.lane.kind === 'audio')) to[id] = h.docIndex;
  const onTrack = c.tracks.find((x) => x.index === (to[id] ?? doc));
  if (c.snap && onTrack && !magnetOn(c.tracks, onTrack.index, c.opts)) {
    const busy = onTrack.clips.filter((x) => !ids.includes(x.id));
    const clear = clearPlace({ startMs: d.block.startMs + shift, endMs: d.block.endMs + shift }, busy, c.pxPerMs);
    if (clear !== null) shift += clear;
  }
  if (d.duplicate) {
    const entries = copyEntries(d.duplicate.lanes, d.duplicate.film, ids);
    const lead = entries.filter((e) => e.clipId === id);
    const r = duplicateByDrag([...lead, ...entries.filter((e) => e.clipId !== id)], c.tracks,
      { ...c.opts, deltaMs: shift, to, pointerMs: d.pointerMs, film: d.duplicate.film });
    return { ids: new Set(ids), placed: {}, dy: d.dy, tip: '', plan: 'error' in r ? null : { ops: r.ops, placed: {}, shortMs: 0 },
      label: stepLabel('history.stepDuplicate', [id]), follow: { deltaMs: d.deltaMs, dy: d.dy } };
  }
  const plan = moveClips(c.tracks, { ids, deltaMs: shift, pointerMs: d.pointerMs, to, mode: 'place', ...c.opts });
  return { ids: new Set(ids), placed: plan?.placed ?? {}, dy: d.dy, tip: '', plan: plan ?? null, label: stepLabel('history.stepMove', [id]),
    follow: { deltaMs: d.deltaMs, dy: d.dy } };
}

/** The row id of the landing row that stands for a new track a move opens at film index `insert`. */
export const landingLane = (insert: number) => `landing-track@${insert}`;

/** The new tracks a move's preview opens, as "position:role" joined by ",", highest position first
 *  (the role that of the row the first clip going there comes from); empty when it opens none. */
export function movedOntoNewTracks(lanes: TimelineLane[], pv: DragPreview | null): string {
  if (!pv?.follow) return '';
  const roles = new Map<number, string>();
  for (const [id, placed] of Object.entries(pv.placed)) {
    if (!placed || typeof placed.track !== 'object' || roles.has(placed.track.insert)) continue;
    roles.set(placed.track.insert, lanes.find((l) => l.blocks.some((b) => b.clipId === id))?.role ?? 'video');
  }
  return [...roles].sort((a, b) => b[0] - a[0]).map(([at, role]) => `${at}:${role}`).join(',');
}

/** The rows with an empty landing row where each new track of `opened` (from `movedOntoNewTracks`)
 *  will show, so that a move's landing stands in a row of its own as the track it opens will. */
export function withLandingRows(lanes: TimelineLane[], opened: string): TimelineLane[] {
  if (opened === '') return lanes;
  const out = [...lanes];
  // From the highest place down, so the places of the ones above stay right.
  for (const entry of opened.split(',')) {
    const [at, role] = entry.split(':');
    const insert = Number(at);
    out.splice(rowOfTrack(lanes, insert), 0, {
      lane: landingLane(insert), role: role as TimelineLane['role'], kind: role === 'audio' ? 'audio' : 'visual', index: 1, name: null,
      muted: false, hidden: false, locked: false, incomplete: false, badge: '', main: false, blocks: [],
    });
  }
  return out;
}

/** A speed drag of one edge: the block and the members of its link group playing at the same speed
 *  change length and speed together; on the magnet main track a start edge works as the end edge
 *  moving the other way, and what follows moves along. A speed that would run into a neighbour
 *  becomes the slowest one that fits. */
export function speedPreview(c: DragContext, d: { block: TimelineBlock; lane: TimelineLane; edge: 'start' | 'end'; deltaMs: number }): DragPreview {
  const id = d.block.clipId!;
  const ripple = magnetOn(c.tracks, d.lane.docIndex ?? -1, c.opts);
  const edge = ripple ? 'end' : d.edge;
  const r = speedDrag({ block: d.block, edge, deltaMs: ripple && d.edge === 'start' ? -d.deltaMs : d.deltaMs, targets: c.targets,
    pxPerMs: c.pxPerMs, fps: c.opts.fps, neighbours: ripple ? undefined : neighboursOf(d.block, d.lane) });
  const ids = sameSpeedGroup(c.tracks, c.links, id);
  let speed = r.speed;
  let plan = changeSpeed(c.tracks, ids, speed, { ...c.opts, ripple, edge });
  if (plan.slowest !== undefined) {
    speed = plan.slowest;
    plan = changeSpeed(c.tracks, ids, speed, { ...c.opts, ripple, edge });
  }
  const placed = plan.placed[id];
  const lenMs = placed ? placed.endMs - placed.startMs : r.lengthMs;
  return { ids: new Set(ids), placed: plan.placed, dy: 0, tip: `${c.words('timeline.speed')} ${speedText(speed)} · ${secs2(lenMs)} s`,
    plan: plan.ops.length > 0 ? plan : null, label: stepLabel('history.stepSpeed', [id]), speeds: Object.fromEntries(ids.map((x) => [x, speed])) };
}

/** The trim handle under a point `x` px into a block `width` px wide: none for blocks of 6 px or less;
 *  the hit width is min(8, max(2, width / 4)) px inside each edge, doubled and centred on the edge
 *  when the block is selected and that edge does not touch a neighbour's. */
export function trimEdgeAt(x: number, width: number, selected: boolean, touchesNext: boolean, touchesPrev = false): 'start' | 'end' | null {
  if (width <= 6) return null;
  const hit = trimHitPx(width);
  if (x <= hit && (x >= 0 || (selected && !touchesPrev && x >= -hit))) return 'start';
  if (x >= width - hit && (x <= width || (selected && !touchesNext && x <= width + hit))) return 'end';
  return null;
}
