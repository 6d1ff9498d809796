// Speed mode's arithmetic: dragging a clip's edge changes its length and its speed together, the
// stretch of source it plays staying the same. The new speed is rounded to three significant digits,
// or rounded up to four decimals when the edge snapped or stopped at a limit (so the clip never
// reaches past the place it stopped at), and kept within 0.1–100.
//
//   const r = speedDrag({ block, edge: 'end', deltaMs: 500, targets, pxPerMs, fps: 30 });
//   // { speed: 0.8, lengthMs: 2500, snapped: false, limited: false }

import { SPEED_MAX, SPEED_MIN, snapToFrame } from './model';
import { snapTo, type SnapTarget } from './snap';
import type { TimelineBlock } from './lanes';

/** Whether a block can change speed: a video that is not a still, or a sound, that is a film clip. */
export function canChangeSpeed(b: TimelineBlock): boolean {
  if (!b.clipId || !b.loc) return false;
  if (b.kind === 'video') return !b.anchor.still;
  return b.kind === 'voice' || b.kind === 'sfx' || b.kind === 'music';
}

/** Three significant digits (2.34567 → 2.35, 0.123456 → 0.123). */
export function roundSpeed(s: number): number {
  return Number(s.toPrecision(3));
}

/** Up to the next four decimals, an excess of less than 10^−10 over a step not counting. */
export function ceilSpeed(s: number): number {
  return Math.ceil(s * 1e4 - 1e-6) / 1e4;
}

const clampSpeed = (s: number) => Math.min(SPEED_MAX, Math.max(SPEED_MIN, s));

/** A speed as the block shows it: the number followed by "×". */
export const speedText = (s: number) => `${Number(s.toFixed(4))}×`;

export type SpeedDragArgs = {
  block: { startMs: number; endMs: number; speed?: number };
  edge: 'start' | 'end';
  deltaMs: number;
  targets: SnapTarget[];
  pxPerMs: number;
  fps?: number;
  /** Where the neighbours on the row stop the edge (left out when what follows moves along). */
  neighbours?: { prevEndMs?: number; nextStartMs?: number };
};

export type SpeedDragResult = { speed: number; lengthMs: number; snapped: boolean; limited: boolean };

/** The speed and length an edge dragged by `deltaMs` gives: the edge snaps (else lands on a frame),
 *  stops at the neighbours, at 0 and where the speed would leave 0.1–100. */
export function speedDrag(a: SpeedDragArgs): SpeedDragResult {
  const { block } = a;
  const was = Math.max(1e-6, block.endMs - block.startMs);
  const used = was * (block.speed ?? 1);
  const edgeMs = a.edge === 'start' ? block.startMs : block.endMs;
  const raw = edgeMs + a.deltaMs;
  const snap = snapTo(raw, a.targets, a.pxPerMs, edgeMs);
  let ms = snap.target ? snap.ms : snapToFrame(raw, a.fps);
  const shortest = used / SPEED_MAX;
  const longest = used / SPEED_MIN;
  let lo: number;
  let hi: number;
  if (a.edge === 'start') {
    lo = Math.max(0, a.neighbours?.prevEndMs ?? 0, block.endMs - longest);
    hi = block.endMs - shortest;
  } else {
    lo = block.startMs + shortest;
    hi = Math.min(block.startMs + longest, a.neighbours?.nextStartMs ?? Infinity);
  }
  const limited = ms < lo || ms > hi;
  if (limited) ms = Math.min(hi, Math.max(lo, ms));
  const lengthMs = a.edge === 'start' ? block.endMs - ms : ms - block.startMs;
  const exact = used / lengthMs;
  const speed = clampSpeed(snap.target || limited ? ceilSpeed(exact) : roundSpeed(exact));
  return { speed, lengthMs: used / speed, snapped: Boolean(snap.target) && !limited, limited };
}
