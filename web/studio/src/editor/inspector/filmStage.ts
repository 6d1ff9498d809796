// The film view's stage: the shapes a film can take and the size a typed side gives, in even px
// from 16 to 8192, each side at most four times and at least a quarter of the other.
//
//   heldStage(1921, 300);                           // { w: 1200, h: 300 }: the width typed, held

export const WIDE_SHAPES: [string, number][] = [['16:9', 16 / 9], ['21:9', 21 / 9], ['4:3', 4 / 3], ['2.35:1', 2.35], ['2:1', 2], ['1.85:1', 1.85]];
export const TALL_SHAPES: [string, number][] = [['9:16', 9 / 16], ['3:4', 3 / 4], ['5.8″ phone', 9 / 19.5], ['1:1', 1], ['1:2', 1 / 2]];
export const SHAPES = [...WIDE_SHAPES, ...TALL_SHAPES];

const even = (v: number) => Math.min(8192, Math.max(16, Math.round(v / 2) * 2));
/** The even number nearest v within lo to hi (and 16 to 8192). */
function evenWithin(v: number, lo: number, hi: number): number {
  const e = even(Math.min(hi, Math.max(lo, v)));
  if (e < lo) return Math.min(8192, Math.ceil(lo / 2) * 2);
  if (e > hi) return Math.max(16, Math.floor(hi / 2) * 2);
  return e;
}

/** A stage size held to even px within 16 to 8192, the side typed (`keep` names the other, which
 *  stays) held within a quarter to four times of the other. */
export function heldStage(w: number, h: number, keep: 'w' | 'h' = 'h'): { w: number; h: number } {
  if (keep === 'h') {
    const H = even(h);
    return { w: evenWithin(w, H / 4, H * 4), h: H };
  }
  const W = even(w);
  return { w: W, h: evenWithin(h, W / 4, W * 4) };
}

/** The shape name of a stage when its ratio is one of the shapes (within 0.5%), else null. */
export function shapeOf(s: { w: number; h: number }): string | null {
  const r = s.w / s.h;
  return SHAPES.find(([, x]) => Math.abs(r / x - 1) <= 0.005)?.[0] ?? null;
}
