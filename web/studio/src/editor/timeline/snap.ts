// Snapping for timeline drags: the targets a dragged edge snaps to, the snap itself, the live trim
// and move computation of a drag, and the nearest clear place for a move onto a busy row.
//
//   const targets = snapTargets(lanes, { playheadMs, markers: [2000], dragged: new Set([block.id]) });
//   const r = trimDrag({ block, kind: 'end', deltaMs, targets, pxPerMs });   // { startMs, endMs, snappedTo }

import { EDGE_MS, SHORTEST_MS, SNAP_PX, snapToFrame } from './model';
import { mergeSpans } from './ripple';
import type { TimelineLane } from './lanes';

export type SnapKind = 'zero' | 'playhead' | 'marker' | 'edge';
export type SnapTarget = { ms: number; kind: SnapKind };

/** Zero, the playhead, the markers and the edges of every block not being dragged; none when
 *  snapping is off. */
export function snapTargets(lanes: TimelineLane[], o: { playheadMs?: number; markers?: number[]; dragged?: Set<string>; snap?: boolean }): SnapTarget[] {
  if (o.snap === false) return [];
  const out: SnapTarget[] = [{ ms: 0, kind: 'zero' }];
  if (o.playheadMs !== undefined) out.push({ ms: o.playheadMs, kind: 'playhead' });
  for (const m of o.markers ?? []) out.push({ ms: m, kind: 'marker' });
  for (const lane of lanes) {
    for (const b of lane.blocks) {
      if (o.dragged?.has(b.id)) continue;
      out.push({ ms: b.startMs, kind: 'edge' }, { ms: b.endMs, kind: 'edge' });
    }
  }
  return out;
}

/** The nearest target within 8 px at the zoom (targets within 1 ms of the edge's own place left
 *  out); the time as it is when none is near. */
export function snapTo(ms: number, targets: SnapTarget[], pxPerMs: number, ownMs = ms): { ms: number; target: SnapTarget | null } {
  const radius = SNAP_PX / pxPerMs;
  let best: SnapTarget | null = null;
  for (const t of targets) {
    if (Math.abs(t.ms - ownMs) <= EDGE_MS) continue;
    const d = Math.abs(t.ms - ms);
    if (d <= radius && (!best || d < Math.abs(best.ms - ms))) best = t;
  }
  return best ? { ms: best.ms, target: best } : { ms, target: null };
}

export type DragArgs = {
  block: { startMs: number; endMs: number };
  kind: 'move' | 'start' | 'end';
  deltaMs: number;
  targets: SnapTarget[];
  pxPerMs: number;
  room?: { headMs: number; tailMs: number };
  /** The other blocks that move with it (a move never takes any of them before 0). */
  companions?: { startMs: number; endMs: number }[];
  neighbours?: { prevEndMs?: number; nextStartMs?: number };
  fps?: number;
};

export type DragResult = { startMs: number; endMs: number; snappedTo: SnapTarget | null; moves: number };

function dragMove(a: DragArgs): DragResult {
  const { block } = a;
  const s = block.startMs + a.deltaMs;
  const e = block.endMs + a.deltaMs;
  const bs = snapTo(s, a.targets, a.pxPerMs, block.startMs);
  const be = snapTo(e, a.targets, a.pxPerMs, block.endMs);
  let shift: number;
  let snapped: SnapTarget | null = null;
  if (bs.target && (!be.target || Math.abs(bs.ms - s) <= Math.abs(be.ms - e))) {
    shift = bs.ms - block.startMs;
    snapped = bs.target;
  } else if (be.target) {
    shift = be.ms - block.endMs;
    snapped = be.target;
  } else shift = snapToFrame(s, a.fps) - block.startMs;
  const earliest = Math.min(block.startMs, ...(a.companions ?? []).map((c) => c.startMs));
  if (earliest + shift < 0) {
    shift = -earliest;
    snapped = null;
  }
  return { startMs: block.startMs + shift, endMs: block.endMs + shift, snappedTo: snapped, moves: shift };
}

/** The live result of a drag: a move snaps its start or end (the closer wins, the start on a tie),
 *  else its start to the frame grid, never before 0; a trim snaps or frame-snaps its edge and keeps
 *  it within the source's room, the neighbours and 100 ms of length. */
export function trimDrag(a: DragArgs): DragResult {
  if (a.kind === 'move') return dragMove(a);
  const { block } = a;
  const head = a.room?.headMs ?? Infinity;
  const tail = a.room?.tailMs ?? Infinity;
  const edge = a.kind === 'start' ? block.startMs : block.endMs;
  const raw = edge + a.deltaMs;
  const snap = snapTo(raw, a.targets, a.pxPerMs, edge);
  let ms = snap.target ? snap.ms : snapToFrame(raw, a.fps);
  let snapped = snap.target;
  let lo: number;
  let hi: number;
  if (a.kind === 'start') {
    lo = Math.max(0, block.startMs - head, a.neighbours?.prevEndMs ?? 0);
    hi = block.endMs - SHORTEST_MS;
  } else {
    lo = block.startMs + SHORTEST_MS;
    hi = Math.min(block.endMs + tail, a.neighbours?.nextStartMs ?? Infinity);
  }
  if (ms < lo || ms > hi) {
    ms = Math.min(hi, Math.max(lo, ms));
    snapped = null;
  }
  const n = a.neighbours;
  if (n?.prevEndMs !== undefined && a.kind === 'start' && Math.abs(ms - n.prevEndMs) <= EDGE_MS) snapped = { ms: n.prevEndMs, kind: 'edge' };
  if (n?.nextStartMs !== undefined && a.kind === 'end' && Math.abs(ms - n.nextStartMs) <= EDGE_MS) snapped = { ms: n.nextStartMs, kind: 'edge' };
  const r = a.kind === 'start' ? { startMs: ms, endMs: block.endMs } : { startMs: block.startMs, endMs: ms };
  return { ...r, snappedTo: snapped, moves: ms - edge };
}

/** The nearest clear place for a dragged span over busy blocks of its row: the shift that puts it
 *  flush after or before a busy stretch, smallest first, within 8 px, at or after 0 and clear of
 *  everything; null when none is. */
export function clearPlace(span: { startMs: number; endMs: number }, busy: { startMs: number; endMs: number }[], pxPerMs: number): number | null {
  const merged = mergeSpans(busy.map((b) => [b.startMs, b.endMs]));
  const len = span.endMs - span.startMs;
  const hits = (s: number) => merged.some(([a, b]) => Math.min(b, s + len) - Math.max(a, s) > EDGE_MS);
  if (!hits(span.startMs)) return 0;
  const shifts: number[] = [];
  for (const [a, b] of merged) {
    if (Math.min(b, span.endMs) - Math.max(a, span.startMs) <= EDGE_MS) continue;
    shifts.push(b - span.startMs, a - span.endMs);
  }
  shifts.sort((x, y) => Math.abs(x) - Math.abs(y));
  for (const d of shifts) {
    if (Math.abs(d) * pxPerMs > SNAP_PX) break;
    if (span.startMs + d >= 0 && !hits(span.startMs + d)) return d;
  }
  return null;
}
