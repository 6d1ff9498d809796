// The film's stage size changed: the one edit that sets the new size and keeps every picture clip
// where it was relative to the stage (its size against the largest frame of its shape that fits,
// its centre's offset as a fraction of the stage), and gives a page that reflows without a size of
// its own the old stage as its size, so that it draws as before.
//
//   const ops = canvasOps(film, { w: 1920, h: 1080 }, { w: 1080, h: 1920 }, { own, reflows });   // [] for the same size

import { kindOf } from '@film-doc';
import type { Clip, Film, Op } from '../filmops';

type Size = { w: number; h: number };
type Box = { x: number; y: number; w: number; h: number; r?: number };

/** The largest frame of aspect a that fits a stage. */
function fitting(a: number, s: Size): Size {
  return s.w / s.h > a ? { w: s.h * a, h: s.h } : { w: s.w, h: s.w / a };
}

/** A size given as a shape: "native" is the current size; a ratio q keeps the smaller side; even sides from 2 to 8192. */
export function sizeOfShape(shape: string | number, cur: Size): Size {
  const even = (v: number) => Math.min(8192, Math.max(2, Math.round(v / 2) * 2));
  if (shape === 'native') return { ...cur };
  const q = typeof shape === 'number' ? shape : (() => { const [a, b] = shape.split(':').map(Number); return a / b; })();
  if (!(q > 0) || !Number.isFinite(q)) return { ...cur };
  const s = Math.min(cur.w, cur.h);
  return q >= 1 ? { w: even(s * q), h: even(s) } : { w: even(s), h: even(s / q) };
}

/** The clip's frame on the old stage: its box (a missing side following its own aspect), or a page
 *  without a box at its own size, centred. */
function frameIn(clip: Clip, own: Size, T: Size): Box | null {
  const b = clip.box;
  if (b && typeof b === 'object') {
    const w = typeof b.w === 'number' ? b.w : typeof b.h === 'number' ? (b.h * own.w) / own.h : own.w;
    const h = typeof b.h === 'number' ? b.h : (w * own.h) / own.w;
    return { x: Number(b.x) || 0, y: Number(b.y) || 0, w, h, ...(typeof b.r === 'number' ? { r: b.r } : {}) };
  }
  if (kindOf(clip) !== 'page') return null;
  return { x: (T.w - own.w) / 2, y: (T.h - own.h) / 2, w: own.w, h: own.h };
}

/** The frame on the new stage N of a frame F on the old stage T, snapped within 2 px to N's edges. */
export function refit(F: Box, own: Size, T: Size, N: Size): Box {
  const A = own.w / own.h;
  let a = F.w / F.h;
  if (Math.abs(a / A - 1) < 0.01) a = A;
  const k = F.w / fitting(a, T).w;
  const n = fitting(a, N);
  const w = n.w * k;
  const h = n.h * k;
  const cx = N.w / 2 + ((F.x + F.w / 2 - T.w / 2) / T.w) * N.w;
  const cy = N.h / 2 + ((F.y + F.h / 2 - T.h / 2) / T.h) * N.h;
  let x = cx - w / 2, y = cy - h / 2, r = x + w, b = y + h;
  const snap = (v: number, edge: number) => (Math.abs(v - edge) <= 2 ? edge : Math.round(v));
  x = snap(x, 0); y = snap(y, 0); r = snap(r, N.w); b = snap(b, N.h);
  return { x, y, w: r - x, h: b - y, ...(F.r !== undefined ? { r: F.r } : {}) };
}

/** The edit of a new stage size: `stage` first, then each fitted clip's box and the sizes pages need; [] when it is the same size. */
export function canvasOps(film: Film | null, T: Size, N: Size, o: { own: (clip: Clip) => Size | null; reflows: (clip: Clip) => boolean }): Op[] {
  if (!film || (T.w === N.w && T.h === N.h)) return [];
  const ops: Op[] = [{ op: 'stage', w: N.w, h: N.h }];
  for (const t of Array.isArray(film.tracks) ? film.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) {
      const kind = kindOf(c);
      if (!c?.id || kind === 'sound') continue;
      const own = o.own(c) ?? T;
      const F = frameIn(c, own, T);
      if (!F) continue;
      ops.push({ op: 'set', clip: c.id, field: 'box', value: refit(F, own, T, N) });
      if (kind === 'page' && !c.size && o.reflows(c)) ops.push({ op: 'set', clip: c.id, field: 'size', value: { w: T.w, h: T.h } });
    }
  }
  return ops;
}
