// The stage's arithmetic in stage px: a clip's transform from its `box` and back, the drawn and
// bounding rectangles, snapping a moving rectangle to target lines, the resize of a (possibly
// turned) frame by a handle, and layer overrides laid over a clip's `overrides` list.
//
//   const t = transformOf('page', own, stage, clip.box);
//   const moved = { ...t, x: t.x + 12 };
//   boxValue(moved, own);            // { x, y, w?, h?, r? } as film.html keeps it

import { pictureRect, type FilmOverride } from '@film-doc';

export type Size = { w: number; h: number };
export type Rect = { x: number; y: number; w: number; h: number };
export type Transform = { x: number; y: number; scaleX: number; scaleY: number; rotate: number };
export type Frame = { cx: number; cy: number; w: number; h: number; r: number };

export const CLIP_SCALE = { min: 0.01, max: 8 };
export const LAYER_SCALE = { min: 0.02, max: 50 };
/** Snapping tolerance in screen px. */
export const SNAP_PX = 6;

/** The clip's placed position and drawn size as factors of its own size, by the film's placement rule. */
export function transformOf(kind: string | null, own: Size, stage: Size, box: unknown): Transform {
  const r = pictureRect(kind, own, stage, box && typeof box === 'object' ? box : null);
  return { x: r.x, y: r.y, scaleX: r.w / own.w, scaleY: r.h / own.h, rotate: r.r || 0 };
}

/** The `box` value that places the clip by this transform. */
export function boxValue(t: Transform, own: Size): { x: number; y: number; w?: number; h?: number; r?: number } {
  const w = Math.round(own.w * t.scaleX);
  const h = Math.round(own.h * t.scaleY);
  const out: { x: number; y: number; w?: number; h?: number; r?: number } = { x: Math.round(t.x), y: Math.round(t.y) };
  const writeH = Math.abs(h - Math.round((own.h * w) / own.w)) >= 1;
  if (w !== own.w || writeH) out.w = w;
  if (writeH) out.h = h;
  const r = Math.round(t.rotate * 10) / 10;
  if (r !== 0) out.r = r;
  return out;
}

/** The clip's drawn frame: its placed rectangle turned about its centre. */
export function frameOf(t: Transform, own: Size): Frame {
  const w = own.w * t.scaleX;
  const h = own.h * t.scaleY;
  return { cx: t.x + w / 2, cy: t.y + h / 2, w, h, r: t.rotate };
}

/** The upright rectangle around a (turned) frame. */
export function boundsOf(f: Frame): Rect {
  const a = (f.r * Math.PI) / 180;
  const c = Math.abs(Math.cos(a));
  const s = Math.abs(Math.sin(a));
  const w = f.w * c + f.h * s;
  const h = f.w * s + f.h * c;
  return { x: f.cx - w / 2, y: f.cy - h / 2, w, h };
}

const lines = (a: number, size: number) => [a, a + size / 2, a + size];

/** The shift on one axis that brings one of the moving lines onto a target line within `tol`
 *  (the smallest distance wins, the first found on a tie), with the target line; null when none. */
function snapAxis(moving: number[], targets: number[][], tol: number): { d: number; at: number } | null {
  let best: { d: number; at: number } | null = null;
  for (const set of targets) {
    for (const t of set) {
      for (const m of moving) {
        const d = t - m;
        if (Math.abs(d) <= tol && (!best || Math.abs(d) < Math.abs(best.d))) best = { d, at: t };
      }
    }
  }
  return best;
}

/** Snaps a moving rectangle to the targets' left, centre and right (top, middle, bottom) lines;
 *  the axes snap alone. Guides are the target lines met. */
export function snapRect(moving: Rect, targets: Rect[], tol: number): { dx: number; dy: number; gx: number | null; gy: number | null } {
  const x = snapAxis(lines(moving.x, moving.w), targets.map((r) => lines(r.x, r.w)), tol);
  const y = snapAxis(lines(moving.y, moving.h), targets.map((r) => lines(r.y, r.h)), tol);
  return { dx: x?.d ?? 0, dy: y?.d ?? 0, gx: x?.at ?? null, gy: y?.at ?? null };
}

/** The frame resized by a handle (hx, hy each -1, 0 or 1) and the pointer's travel: the travel is
 *  taken along the frame's turned axes, sides stay at least 2, a corner keeps the aspect by one
 *  factor when `proportional`, and the opposite handle (the centre when `fromCentre`) stays put. */
export function resizeFrame(f: Frame, hx: number, hy: number, travel: { x: number; y: number }, o: { proportional: boolean; fromCentre: boolean }): Frame {
  const a = (f.r * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  const tx = travel.x * cos + travel.y * sin;
  const ty = -travel.x * sin + travel.y * cos;
  const k = o.fromCentre ? 2 : 1;
  let w = hx !== 0 ? Math.max(2, f.w + tx * hx * k) : f.w;
  let h = hy !== 0 ? Math.max(2, f.h + ty * hy * k) : f.h;
  if (o.proportional) {
    const factor = hx !== 0 && hy !== 0 ? Math.max(0.02, (w * f.w + h * f.h) / (f.w * f.w + f.h * f.h)) : hx !== 0 ? w / f.w : h / f.h;
    w = f.w * factor;
    h = f.h * factor;
  }
  return pivoted(f, w, h, hx, hy, o.fromCentre);
}

/** The frame of the new size whose opposite handle (or centre) stays where it was. */
export function pivoted(f: Frame, w: number, h: number, hx: number, hy: number, fromCentre: boolean): Frame {
  if (fromCentre) return { ...f, w, h };
  const a = (f.r * Math.PI) / 180;
  const cos = Math.cos(a);
  const sin = Math.sin(a);
  // The opposite handle stays: in the frame's own axes the centre moves by half the growth.
  const ox = (hx * (w - f.w)) / 2;
  const oy = (hy * (h - f.h)) / 2;
  return { cx: f.cx + ox * cos - oy * sin, cy: f.cy + ox * sin + oy * cos, w, h, r: f.r };
}

/** Holds a uniform scale factor within [min, max]. */
export const held = (s: number, range: { min: number; max: number }) => Math.min(range.max, Math.max(range.min, s));

/** The transform whose drawn frame is `f` for a clip of this own size. */
export function transformFromFrame(f: Frame, own: Size): Transform {
  return { x: f.cx - f.w / 2, y: f.cy - f.h / 2, scaleX: f.w / own.w, scaleY: f.h / own.h, rotate: f.r };
}

const r2 = (v: number) => Math.round(v * 100) / 100;

export type LayerPatch = { t?: [number, number]; s?: number | [number, number]; r?: number; style?: Record<string, string | null>; lock?: boolean; text?: string };

/** Lays a layer patch over the clip's overrides: the entry keyed by `at` and `n` is rebuilt from the
 *  old one, compacted, and put back where it was (at the end when new); an empty list is null. */
export function applyOverride(list: unknown, at: string, n: number | undefined, patch: LayerPatch | null): unknown[] | null {
  const items = Array.isArray(list) ? [...list] : [];
  const same = (e: unknown): e is FilmOverride => !!e && typeof e === 'object' && !Array.isArray(e) && (e as FilmOverride).at === at && ((e as FilmOverride).n ?? undefined) === n;
  const i = items.findIndex(same);
  const old: FilmOverride = i >= 0 ? (items[i] as FilmOverride) : { at };
  if (i >= 0) items.splice(i, 1);
  if (patch) {
    const next: FilmOverride = { ...old };
    if (n !== undefined) next.n = n;
    if (patch.t !== undefined) next.t = patch.t;
    if (patch.s !== undefined) next.s = patch.s;
    if (patch.r !== undefined) next.r = patch.r;
    if (patch.style) {
      const style: Record<string, string | number> = { ...(old.style ?? {}) };
      for (const [k, v] of Object.entries(patch.style)) {
        if (v === null || v === undefined || v === '') delete style[k];
        else style[k] = v;
      }
      next.style = style;
    }
    if (patch.lock === true) next.lock = true;
    if (patch.lock === false) delete next.lock;
    if ('text' in patch) {
      if (patch.text === undefined) delete next.text;
      else next.text = patch.text;
    }
    const entry = compact(next);
    if (entry) items.splice(i >= 0 ? i : items.length, 0, entry);
  }
  return items.length ? items : null;
}

/** An entry with its travel, scale and turn rounded and dropped where they change nothing; null
 *  when it is left saying nothing of its layer. */
function compact(e: FilmOverride): FilmOverride | null {
  const out: FilmOverride = { ...e };
  if (Array.isArray(out.t)) {
    const t: [number, number] = [r2(out.t[0]), r2(out.t[1])];
    if (t[0] === 0 && t[1] === 0) delete out.t;
    else out.t = t;
  }
  if (out.s !== undefined) {
    const s = Array.isArray(out.s) ? out.s : [out.s, out.s];
    if (Math.abs(s[0] - 1) <= 0.0005 && Math.abs(s[1] - 1) <= 0.0005) delete out.s;
    else {
      const a = Math.round(s[0] * 10000) / 10000;
      const b = Math.round(s[1] * 10000) / 10000;
      out.s = a === b ? a : [a, b];
    }
  }
  if (out.r !== undefined) {
    const r = r2(out.r);
    if (r === 0) delete out.r;
    else out.r = r;
  }
  if (out.style && Object.keys(out.style).length === 0) delete out.style;
  const keys = Object.keys(out).filter((k) => k !== 'at' && k !== 'n');
  return keys.length ? out : null;
}

/** A resized upright frame whose moving edges meet the nearest target lines within `tol`: with the
 *  aspect kept the axis with the smaller distance wins (x on a tie) and the other follows, else each
 *  axis snaps alone; sides stay at least 2 and the opposite handle of `f0` stays put. */
export function snapResize(f0: Frame, f: Frame, hx: number, hy: number, targets: Rect[], tol: number, proportional: boolean): { f: Frame; gx: number | null; gy: number | null } {
  const nearest = (edge: number, sets: number[][]) => {
    let best: { d: number; at: number } | null = null;
    for (const set of sets) for (const t of set) {
      const d = t - edge;
      if (Math.abs(d) <= tol && (!best || Math.abs(d) < Math.abs(best.d))) best = { d, at: t };
    }
    return best;
  };
  const sx = hx !== 0 ? nearest(f.cx + (hx * f.w) / 2, targets.map((r) => lines(r.x, r.w))) : null;
  const sy = hy !== 0 ? nearest(f.cy + (hy * f.h) / 2, targets.map((r) => lines(r.y, r.h))) : null;
  let w = f.w;
  let h = f.h;
  let gx = sx?.at ?? null;
  let gy = sy?.at ?? null;
  if (proportional && (sx || sy)) {
    const useX = sx && (!sy || Math.abs(sx.d) <= Math.abs(sy.d));
    const k = useX ? Math.max(2, f.w + hx * sx!.d) / f.w : Math.max(2, f.h + hy * sy!.d) / f.h;
    w = f.w * k;
    h = f.h * k;
    if (useX) gy = null;
    else gx = null;
  } else {
    if (sx) w = Math.max(2, f.w + hx * sx.d);
    if (sy) h = Math.max(2, f.h + hy * sy.d);
  }
  return { f: pivoted(f0, w, h, hx, hy, false), gx, gy };
}
