// The stage tools' arithmetic: a clip's crop read from and written into its `style`, the crop
// rectangle in the drawn size's px, the largest rectangle of a ratio, the measure lines between two
// boxes, and the texts a region hands the chat.
//
//   const crop = cropOf('clip-path: inset(10% 0% 0% 0%)');   // [10, 0, 0, 0]
//   cropCss([0, 0, 0, 0], 0);                               // null: the declaration goes
//   mergeStyle('opacity: 0.5', { 'clip-path': 'inset(5% 0% 0% 0% round 12px)' });

import type { Rect, Size } from './geometry';

/** Four percentages: top, right, bottom, left. */
export type Crop = [number, number, number, number];

const r2 = (v: number) => Math.round(v * 100) / 100;

/** The declarations of a CSS declaration list in their order, names lower case. */
export function declarations(style: unknown): [string, string][] {
  if (typeof style !== 'string') return [];
  const out: [string, string][] = [];
  for (const part of style.split(';')) {
    const i = part.indexOf(':');
    if (i <= 0) continue;
    const name = part.slice(0, i).trim().toLowerCase();
    const value = part.slice(i + 1).trim();
    if (name && value) out.push([name, value]);
  }
  return out;
}

/** A style with the patch merged in: kept order, changed ones in place, null removes, new ones
 *  appended; the pairs joined by "; " (the empty text when nothing is left). */
export function mergeStyle(style: unknown, patch: Record<string, string | null>): string {
  const list = declarations(style);
  const done = new Set<string>();
  const out: string[] = [];
  for (const [name, value] of list) {
    if (Object.hasOwn(patch, name)) {
      if (done.has(name)) continue;
      done.add(name);
      const v = patch[name];
      if (v !== null && v !== '') out.push(`${name}: ${v}`);
    } else out.push(`${name}: ${value}`);
  }
  for (const [name, v] of Object.entries(patch)) {
    if (!done.has(name) && v !== null && v !== '') out.push(`${name}: ${v}`);
  }
  return out.join('; ');
}

const valueOf = (style: unknown, name: string) => declarations(style).filter(([n]) => n === name).pop()?.[1];

/** The crop of a clip's style: [0, 0, 0, 0] without a `clip-path` (or `none`); null when the
 *  `clip-path` is not an inset of percentages the stage can edit. */
export function cropOf(style: unknown): Crop | null {
  const v = valueOf(style, 'clip-path');
  if (v === undefined || v.toLowerCase() === 'none') return [0, 0, 0, 0];
  const m = /^inset\(\s*([^)]*?)\s*\)$/i.exec(v);
  if (!m) return null;
  const [sides] = m[1].split(/\s+round\s+/i);
  const parts = sides.trim().split(/\s+/);
  if (parts.length < 1 || parts.length > 4) return null;
  const nums: number[] = [];
  for (const p of parts) {
    const n = /^(-?\d*\.?\d+)%$/.exec(p);
    if (n) nums.push(Number(n[1]));
    else if (p === '0' || p === '0px') nums.push(0);
    else return null;
  }
  const [t, r = t, b = t, l = r] = nums;
  return [t, r, b, l];
}

/** The corner radius in px: `border-radius`, else the `round` part of the inset, else 0. */
export function radiusOf(style: unknown): number {
  const br = valueOf(style, 'border-radius');
  const px = br ? /^(\d*\.?\d+)px$/.exec(br) : null;
  if (px) return Number(px[1]);
  const round = /round\s+(\d*\.?\d+)px/i.exec(valueOf(style, 'clip-path') ?? '');
  return round ? Number(round[1]) : 0;
}

/** The `clip-path` value of a crop: null when all four sides are 0. */
export function cropCss(c: Crop, radius: number): string | null {
  const sides = c.map(r2);
  if (sides.every((v) => v === 0)) return null;
  const round = r2(radius) > 0 ? ` round ${r2(radius)}px` : '';
  return `inset(${sides.map((v) => `${v}%`).join(' ')}${round})`;
}

/** The `object-position` of a style as two percentages; 50% 50% when none can be read. */
export function positionOf(style: unknown): [number, number] {
  const m = /^(-?\d*\.?\d+)%\s+(-?\d*\.?\d+)%$/.exec(valueOf(style, 'object-position') ?? '');
  return m ? [Number(m[1]), Number(m[2])] : [50, 50];
}

/** The crop rectangle in the drawn size's px. */
export function cropRect(c: Crop, drawn: Size): Rect {
  const x = (drawn.w * c[3]) / 100;
  const y = (drawn.h * c[0]) / 100;
  return { x, y, w: drawn.w - x - (drawn.w * c[1]) / 100, h: drawn.h - y - (drawn.h * c[2]) / 100 };
}

/** The crop of a rectangle in the drawn size's px. */
export function cropFromRect(r: Rect, drawn: Size): Crop {
  return [(r.y / drawn.h) * 100, ((drawn.w - r.x - r.w) / drawn.w) * 100, ((drawn.h - r.y - r.h) / drawn.h) * 100, (r.x / drawn.w) * 100];
}

/** The largest rectangle of a ratio (width over height) inside the drawn size, centred on the
 *  current rectangle's centre and held inside. */
export function ratioRect(drawn: Size, current: Rect, ratio: number): Rect {
  const w = drawn.w / drawn.h > ratio ? drawn.h * ratio : drawn.w;
  const h = w / ratio;
  const cx = current.x + current.w / 2;
  const cy = current.y + current.h / 2;
  const x = Math.min(drawn.w - w, Math.max(0, cx - w / 2));
  const y = Math.min(drawn.h - h, Math.max(0, cy - h / 2));
  return { x, y, w, h };
}

/** The aspect choices of the crop bar: their ratio, `original` the clip's own, `free` none. */
export const RATIOS: [string, number | 'original' | null][] = [
  ['free', null], ['original', 'original'], ['16:9', 16 / 9], ['9:16', 9 / 16], ['1:1', 1], ['4:3', 4 / 3],
];

export type MeasureLine = { x1: number; y1: number; x2: number; y2: number; dashed: boolean; len?: number };

/** The distance lines between the selection's box A and another box B, in stage px: beyond or
 *  before A on each axis one line (with a dashed lead when they do not overlap across), two when
 *  they overlap both ways; solid lines carry their length in whole px; lines under 0.5 px go. */
export function measureLines(a: Rect, b: Rect): MeasureLine[] {
  const out: MeasureLine[] = [];
  axisLines(a, b, 'x', out);
  axisLines(a, b, 'y', out);
  return out.filter((l) => Math.hypot(l.x2 - l.x1, l.y2 - l.y1) >= 0.5).map((l) => (l.dashed ? l : { ...l, len: Math.round(Math.hypot(l.x2 - l.x1, l.y2 - l.y1)) }));
}

function axisLines(a: Rect, b: Rect, axis: 'x' | 'y', out: MeasureLine[]) {
  // Along `axis` (p) with the other axis (q); lines are built in (p, q) and turned back.
  const P = axis === 'x' ? (r: Rect) => [r.x, r.w] : (r: Rect) => [r.y, r.h];
  const Q = axis === 'x' ? (r: Rect) => [r.y, r.h] : (r: Rect) => [r.x, r.w];
  const [ap, aw] = P(a);
  const [bp, bw] = P(b);
  const [aq, ah] = Q(a);
  const [bq, bh] = Q(b);
  const lo = Math.max(aq, bq);
  const hi = Math.min(aq + ah, bq + bh);
  const across = hi > lo;
  const at = across ? (lo + hi) / 2 : aq + ah / 2;
  const line = (p1: number, p2: number, q1: number, q2: number, dashed: boolean) =>
    out.push(axis === 'x' ? { x1: p1, y1: q1, x2: p2, y2: q2, dashed } : { x1: q1, y1: p1, x2: q2, y2: p2, dashed });
  const lead = (p: number) => {
    if (!across) line(p, p, bq + bh < aq ? bq + bh : bq, at, true);
  };
  if (bp >= ap + aw) {
    line(ap + aw, bp, at, at, false);
    lead(bp);
  } else if (bp + bw <= ap) {
    line(bp + bw, ap, at, at, false);
    lead(bp + bw);
  } else if (across) {
    line(ap, bp, at, at, false);
    line(ap + aw, bp + bw, at, at, false);
  }
}

/** The words of the layers in a region: white space collapsed, no repeats, none contained in
 *  another, at most 10. */
export function regionTexts(layers: unknown): string[] {
  const words: string[] = [];
  for (const l of Array.isArray(layers) ? layers : []) {
    const v = l?.text?.value;
    if (typeof v !== 'string') continue;
    const w = v.replace(/\s+/g, ' ').trim();
    if (w && !words.includes(w)) words.push(w);
  }
  return words.filter((w) => !words.some((o) => o !== w && o.includes(w))).slice(0, 10);
}

/** A region in stage px from two points: held inside the stage and rounded. */
export function regionBox(x0: number, y0: number, x1: number, y1: number, stage: Size): Rect {
  const cl = (v: number, max: number) => Math.round(Math.min(max, Math.max(0, v)));
  const x = cl(Math.min(x0, x1), stage.w);
  const y = cl(Math.min(y0, y1), stage.h);
  return { x, y, w: cl(Math.max(x0, x1), stage.w) - x, h: cl(Math.max(y0, y1), stage.h) - y };
}

/** How far a picture of its own size overflows a box it covers (`object-fit: cover`), each way. */
export function coverOverflow(own: Size, box: Size): { x: number; y: number } {
  if (!(own.w > 0 && own.h > 0)) return { x: 0, y: 0 };
  const k = Math.max(box.w / own.w, box.h / own.h);
  return { x: own.w * k - box.w, y: own.h * k - box.h };
}

/** The crop rectangle moved by a travel, held inside the drawn size. */
export function moveCrop(r: Rect, dx: number, dy: number, drawn: Size): Rect {
  return { ...r, x: Math.min(drawn.w - r.w, Math.max(0, r.x + dx)), y: Math.min(drawn.h - r.h, Math.max(0, r.y + dy)) };
}

const MIN_CROP = 8;

/** The crop rectangle with the edges of a handle (hx, hy) moved by a travel: held inside the drawn
 *  size and at least 8 px from the opposite edge; with a ratio a corner keeps it anchored at the
 *  opposite corner, an edge sets the other side by it, centred. */
export function resizeCrop(r: Rect, hx: number, hy: number, dx: number, dy: number, drawn: Size, ratio: number | null): Rect {
  let x0 = r.x, y0 = r.y, x1 = r.x + r.w, y1 = r.y + r.h;
  if (hx < 0) x0 = Math.min(x1 - MIN_CROP, Math.max(0, x0 + dx));
  if (hx > 0) x1 = Math.max(x0 + MIN_CROP, Math.min(drawn.w, x1 + dx));
  if (hy < 0) y0 = Math.min(y1 - MIN_CROP, Math.max(0, y0 + dy));
  if (hy > 0) y1 = Math.max(y0 + MIN_CROP, Math.min(drawn.h, y1 + dy));
  if (!ratio) return { x: x0, y: y0, w: x1 - x0, h: y1 - y0 };
  if (hx !== 0 && hy !== 0) {
    // The opposite corner stays; the rectangle grows within the room on both axes.
    const ax = hx > 0 ? r.x : r.x + r.w;
    const ay = hy > 0 ? r.y : r.y + r.h;
    const roomW = hx > 0 ? drawn.w - ax : ax;
    const roomH = hy > 0 ? drawn.h - ay : ay;
    let w = Math.max(x1 - x0, (y1 - y0) * ratio);
    w = Math.min(w, roomW, roomH * ratio);
    w = Math.max(w, MIN_CROP, MIN_CROP * ratio);
    const h = w / ratio;
    return { x: hx > 0 ? ax : ax - w, y: hy > 0 ? ay : ay - h, w, h };
  }
  if (hx !== 0) {
    const w = Math.min(x1 - x0, drawn.h * ratio);
    const h = w / ratio;
    const cy = Math.min(drawn.h - h / 2, Math.max(h / 2, r.y + r.h / 2));
    return { x: hx > 0 ? x0 : x1 - w, y: cy - h / 2, w, h };
  }
  const h = Math.min(y1 - y0, drawn.w / ratio);
  const w = h * ratio;
  const cx = Math.min(drawn.w - w / 2, Math.max(w / 2, r.x + r.w / 2));
  return { x: cx - w / 2, y: hy > 0 ? y0 : y1 - h, w, h };
}
