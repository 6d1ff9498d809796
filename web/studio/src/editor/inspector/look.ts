// The CSS the look sections write and read back: crops as `inset` clip paths, crops to a shape,
// filter lists whose functions keep their places, masks as gradients and SVG pictures in
// `mask-image` with the stroke around them, edge fades, the font family list and weights, and the
// rule that turns a look change into a layer's override style.
//
//   holdCrop({ top: 60, right: 0, bottom: 0, left: 0 }, 'bottom', 50);   // bottom 39
//   setFilter('contrast(1.2) brightness(1.1)', 'brightness', 0);        // "contrast(1.2)"
//   maskCss({ shape: 'rect', x: 50, y: 50, w: 50, h: 50, ... }, { w: 100, h: 100 });

const to = (v: number, step: number) => Math.round(v / step) * step;
const fix = (v: number, step: number) => Number(to(v, step).toFixed(Math.max(0, Math.round(-Math.log10(step)))));
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));

// ---- crop --------------------------------------------------------------------------------------

export type Insets = { top: number; right: number; bottom: number; left: number };
export type Side = keyof Insets;
export const NO_CROP: Insets = { top: 0, right: 0, bottom: 0, left: 0 };
const OPPOSITE: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };

/** The crop with one side set: 0 to 99, held so that it and its opposite side add up to at most 99. */
export function holdCrop(c: Insets, side: Side, v: number): Insets {
  const room = 99 - c[OPPOSITE[side]];
  return { ...c, [side]: clamp(v, 0, Math.max(0, room)) };
}

/** The `clip-path` of a crop with its rounding in px; null (nothing) for no crop and no radius. */
export function insetText(c: Insets, radius = 0): string | null {
  if (c.top === 0 && c.right === 0 && c.bottom === 0 && c.left === 0) return null;
  const p = [c.top, c.right, c.bottom, c.left].map((v) => `${fix(v, 0.01)}%`).join(' ');
  return radius > 0 ? `inset(${p} round ${fix(radius, 0.1)}px)` : `inset(${p})`;
}

const PCT = /^(-?\d*\.?\d+)%$|^0$/;

/** The crop a `clip-path` holds: no crop for none or nothing, null for a shape of its own. */
export function readInset(text: string | undefined | null): { crop: Insets; radius: number } | null {
  const t = (text ?? '').trim();
  if (t === '' || t === 'none') return { crop: { ...NO_CROP }, radius: 0 };
  const m = /^inset\(\s*([^)]*?)\s*(?:round\s+(\d*\.?\d+)px\s*)?\)$/.exec(t);
  if (!m) return null;
  const parts = m[1].split(/\s+/);
  if (parts.length < 1 || parts.length > 4 || !parts.every((p) => PCT.test(p))) return null;
  const n = parts.map((p) => Number.parseFloat(p) || 0);
  const [top, right = top, bottom = top, left = right] = n;
  return { crop: { top, right, bottom, left }, radius: m[2] ? Number(m[2]) : 0 };
}

/** The centred crop that gives a w × h box the aspect r (to 0.01). */
export function ratioCrop(w: number, h: number, r: number): Insets {
  if (w / h > r) {
    const side = fix(((1 - (h * r) / w) / 2) * 100, 0.01);
    return { top: 0, bottom: 0, left: side, right: side };
  }
  const side = fix(((1 - w / (h * r)) / 2) * 100, 0.01);
  return { top: side, bottom: side, left: 0, right: 0 };
}

/** Whether the crop is the centred crop of aspect r (aspect within 0.5%, each side within 0.1). */
export function isRatioCrop(c: Insets, w: number, h: number, r: number): boolean {
  const want = ratioCrop(w, h, r);
  const cw = w * (1 - (c.left + c.right) / 100);
  const ch = h * (1 - (c.top + c.bottom) / 100);
  if (!(ch > 0) || Math.abs(cw / ch / r - 1) > 0.005) return false;
  return (Object.keys(want) as Side[]).every((k) => Math.abs(want[k] - c[k]) <= 0.1);
}

/** Where a picture sits in its box, in % of the room on each axis. */
export type PicturePlace = { x: number; y: number };

const PLACE_WORDS: Record<string, ['x' | 'y' | 'any', number]> = {
  left: ['x', 0], right: ['x', 100], top: ['y', 0], bottom: ['y', 100], center: ['any', 50],
};

/** An `object-position` read back: one or two tokens of left, center, right, top, bottom, a
 *  percentage or 0, in either order (one token sets its own axis and 50 the other); absent is the
 *  centre; null for anything else. */
export function readObjectPosition(text: string | undefined | null): PicturePlace | null {
  const t = String(text ?? '').trim().toLowerCase();
  if (t === '') return { x: 50, y: 50 };
  const parts = t.split(/\s+/);
  if (parts.length > 2) return null;
  const read = parts.map((p): ['x' | 'y' | 'any' | 'num', number] | null => {
    if (p in PLACE_WORDS) return PLACE_WORDS[p];
    return PCT.test(p) ? ['num', Number.parseFloat(p) || 0] : null;
  });
  if (read.some((r) => r === null)) return null;
  const [a, b] = read as ['x' | 'y' | 'any' | 'num', number][];
  if (!b) return a[0] === 'y' ? { x: 50, y: a[1] } : { x: a[1], y: 50 };
  // Two tokens: a vertical word first, or a horizontal one second, swaps them.
  if (a[0] === 'y' || b[0] === 'x') {
    if (a[0] === 'num' || b[0] === 'num' || a[0] === b[0]) return null;
    return { x: b[1], y: a[1] };
  }
  return { x: a[1], y: b[1] };
}

/** The `object-position` of a place: two percentages to 0.01, nothing at the centre. */
export function objectPositionText(p: PicturePlace): string | null {
  const x = fix(p.x, 0.01);
  const y = fix(p.y, 0.01);
  return x === 50 && y === 50 ? null : `${x}% ${y}%`;
}

// ---- filters -----------------------------------------------------------------------------------

export type FilterFn = { name: string; args: string };
const KNOWN = ['brightness', 'contrast', 'saturate', 'hue-rotate', 'grayscale', 'blur', 'drop-shadow'];
const ADJUST = ['brightness', 'contrast', 'saturate', 'hue-rotate', 'grayscale', 'blur'];
export const MASK_STROKE_ID = 'frindlewick-mask-stroke';
const isMaskStroke = (f: FilterFn) => f.name === 'url' && f.args.includes(MASK_STROKE_ID);

/** The functions of a `filter` list, or null when the list cannot be read (a text outside
 *  functions, unbalanced brackets, or a known function twice). */
export function readFilters(text: string | undefined | null): FilterFn[] | null {
  const t = (text ?? '').trim();
  if (t === '' || t === 'none') return [];
  const out: FilterFn[] = [];
  let i = 0;
  while (i < t.length) {
    while (/\s/.test(t[i] ?? '')) i++;
    if (i >= t.length) break;
    const m = /^([a-z-]+)\(/i.exec(t.slice(i));
    if (!m) return null;
    let depth = 0;
    let j = i + m[1].length;
    let quote = '';
    for (; j < t.length; j++) {
      const ch = t[j];
      if (quote) { if (ch === quote) quote = ''; continue; }
      if (ch === '"' || ch === "'") quote = ch;
      else if (ch === '(') depth++;
      else if (ch === ')' && --depth === 0) break;
    }
    if (depth !== 0 || j >= t.length) return null;
    out.push({ name: m[1].toLowerCase(), args: t.slice(i + m[1].length + 1, j).trim() });
    i = j + 1;
  }
  for (const k of KNOWN) if (out.filter((f) => f.name === k).length > 1) return null;
  return out;
}

const filterText = (list: FilterFn[]) => list.map((f) => `${f.name}(${f.args})`).join(' ');

/** The argument text an adjust function is written with for a slider value v. */
export function filterArgs(name: string, v: number): string {
  switch (name) {
    case 'brightness': case 'contrast': case 'saturate': return String(fix(1 + v / 100, 0.001));
    case 'hue-rotate': return `${fix(v, 0.1)}deg`;
    case 'grayscale': return `${fix(v, 0.1)}%`;
    case 'blur': return `${fix(v, 0.1)}px`;
    default: return String(v);
  }
}

/** The list with one function set to a slider value (0 removes it): a present function keeps its
 *  place, a new one goes before the drop shadow or mask stroke, whichever comes first. Null when
 *  the list cannot be read; "" when it is left empty. */
export function setFilter(text: string | undefined | null, name: string, v: number | string): string | null {
  const list = readFilters(text);
  if (!list) return null;
  const args = typeof v === 'string' ? v : v === 0 ? null : filterArgs(name, v);
  const at = list.findIndex((f) => f.name === name);
  if (args === null) {
    if (at >= 0) list.splice(at, 1);
  } else if (at >= 0) {
    list[at] = { name, args };
  } else {
    const before = ADJUST.includes(name)
      ? list.findIndex((f) => f.name === 'drop-shadow' || isMaskStroke(f))
      : list.findIndex(isMaskStroke);
    list.splice(before < 0 ? list.length : before, 0, { name, args });
  }
  return filterText(list);
}

/** An adjust function's slider value as the section shows it (to 0.1), 0 when absent, null when
 *  its argument cannot be read. */
export function filterValue(list: FilterFn[], name: string): number | null {
  const f = list.find((x) => x.name === name);
  if (!f) return 0;
  const m = /^(-?\d*\.?\d+)(%|deg|turn|rad|grad|px)?$/.exec(f.args.trim());
  if (!m) return null;
  const n = Number(m[1]);
  const unit = m[2] ?? '';
  let v: number;
  if (name === 'brightness' || name === 'contrast' || name === 'saturate') v = ((unit === '%' ? n / 100 : n) - 1) * 100;
  else if (name === 'grayscale') v = unit === '%' ? n : n * 100;
  else if (name === 'hue-rotate') v = unit === 'turn' ? n * 360 : unit === 'rad' ? (n * 180) / Math.PI : unit === 'grad' ? n * 0.9 : n;
  else v = n;
  return fix(v, 0.1);
}

// ---- masks -------------------------------------------------------------------------------------

export type MaskShape = 'linear' | 'mirror' | 'ellipse' | 'rect' | 'star' | 'heart';
export type Mask = { shape: MaskShape; x: number; y: number; w: number; h: number; rotate: number; feather: number; radius: number; invert: boolean };
type Layer = { image: string; op: 'intersect' | 'exclude' | 'add' };

const BOXED: MaskShape[] = ['ellipse', 'rect', 'star', 'heart'];
const TURNS: MaskShape[] = ['linear', 'mirror', 'rect', 'star', 'heart'];
const FEATHERS: MaskShape[] = ['linear', 'mirror', 'ellipse', 'rect'];

/** The mask frame of a target: its shorter side is 100 units. */
export function maskFrame(size: { w: number; h: number } | null): { W: number; H: number } {
  if (!size || !(size.w > 0) || !(size.h > 0)) return { W: 100, H: 100 };
  const m = Math.min(size.w, size.h);
  return { W: (size.w * 100) / m, H: (size.h * 100) / m };
}

/** The mask with every number within its range and kept to 0.01. */
export function normaliseMask(m: Mask, size: { w: number; h: number } | null = null): Mask {
  const { W, H } = maskFrame(size);
  const boxed = BOXED.includes(m.shape);
  const w = boxed ? clamp(m.w, 0.5, 1000) : 0;
  const h = boxed || m.shape === 'mirror' ? clamp(m.h, 0.5, 1000) : 0;
  let r = TURNS.includes(m.shape) ? ((m.rotate % 360) + 360) % 360 : 0;
  if (r > 180) r -= 360;
  const shorter = Math.min((w / 100) * W, (h / 100) * H);
  return {
    shape: m.shape, x: fix(clamp(m.x, -500, 600), 0.01), y: fix(clamp(m.y, -500, 600), 0.01), w: fix(w, 0.01), h: fix(h, 0.01),
    rotate: fix(r, 0.01), feather: FEATHERS.includes(m.shape) ? fix(clamp(m.feather, 0, 100), 0.01) : 0,
    radius: m.shape === 'rect' ? fix(clamp(m.radius, 0, shorter / 2), 0.01) : 0, invert: Boolean(m.invert),
  };
}

const rad = (deg: number) => (deg * Math.PI) / 180;
const pct = (v: number) => `${fix(v, 0.01)}%`;

/** Where the mask's centre lies along a gradient line at angle a (CSS: 0 points up), in units. */
function along(a: number, m: Mask, W: number, H: number) {
  const len = Math.abs(W * Math.sin(rad(a))) + Math.abs(H * Math.cos(rad(a)));
  const cx = (m.x / 100) * W - W / 2;
  const cy = (m.y / 100) * H - H / 2;
  const pos = cx * Math.sin(rad(a)) - cy * Math.cos(rad(a)) + len / 2;
  return { len, pos };
}

const deg360 = (a: number) => fix(((a % 360) + 360) % 360, 0.01);

function bandGradient(a: number, m: Mask, half: number, feather: number, W: number, H: number, invert: boolean): string {
  const { len, pos } = along(a, m, W, H);
  const e = Math.min(feather, half * 2);
  const [out, inn] = invert ? ['black', 'transparent'] : ['transparent', 'black'];
  const stops = [pos - half - e / 2, pos - half + e / 2, pos + half - e / 2, pos + half + e / 2].map((u) => pct((u / len) * 100));
  return `linear-gradient(${deg360(a)}deg, ${out} ${stops[0]}, ${inn} ${stops[1]}, ${inn} ${stops[2]}, ${out} ${stops[3]})`;
}

const svgUrl = (svg: string) => `url("data:image/svg+xml,${svg.replace(/[%#<>"]/g, (c) => encodeURIComponent(c))}")`;

function starPoints(): string {
  const pts: string[] = [];
  for (let i = 0; i < 10; i++) {
    const r = i % 2 === 0 ? 1 : 0.382;
    const a = rad(-90 + i * 36);
    pts.push(`${fix(r * Math.cos(a), 0.0001)},${fix(r * Math.sin(a), 0.0001)}`);
  }
  return pts.join(' ');
}
const HEART = 'M0,0.7 C-0.2,0.5 -1,0.05 -1,-0.4 C-1,-0.8 -0.55,-1 -0.25,-0.9 C-0.1,-0.85 0,-0.7 0,-0.6 C0,-0.7 0.1,-0.85 0.25,-0.9 C0.55,-1 1,-0.8 1,-0.4 C1,0.05 0.2,0.5 0,0.7 Z';

function svgShape(m: Mask, W: number, H: number): string {
  const cx = fix((m.x / 100) * W, 0.01);
  const cy = fix((m.y / 100) * H, 0.01);
  const w = (m.w / 100) * W;
  const h = (m.h / 100) * H;
  const turn = `translate(${cx} ${cy}) rotate(${fix(m.rotate, 0.01)})`;
  let body: string;
  let defs = '';
  if (m.shape === 'rect') {
    const rx = fix(Math.min(m.radius, w / 2, h / 2), 0.01);
    const blur = m.feather > 0 ? ' filter="url(#f)"' : '';
    if (m.feather > 0) defs = `<defs><filter id="f" x="-50%" y="-50%" width="200%" height="200%"><feGaussianBlur stdDeviation="${fix(m.feather / 3, 0.01)}"/></filter></defs>`;
    body = `<rect x="${fix(-w / 2, 0.01)}" y="${fix(-h / 2, 0.01)}" width="${fix(w, 0.01)}" height="${fix(h, 0.01)}" rx="${rx}" transform="${turn}" fill="#000"${blur}/>`;
  } else {
    const scale = `${turn} scale(${fix(w / 2, 0.01)} ${fix(h / 2, 0.01)})`;
    body = m.shape === 'star' ? `<polygon points="${starPoints()}" transform="${scale}" fill="#000"/>` : `<path d="${HEART}" transform="${scale}" fill="#000"/>`;
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${fix(W, 0.01)} ${fix(H, 0.01)}" preserveAspectRatio="none">${defs}${body}</svg>`;
}

/** The mask's own layers, each a CSS image with its compositing operation. */
export function maskLayers(mask: Mask, size: { w: number; h: number } | null = null): Layer[] {
  const m = normaliseMask(mask, size);
  const { W, H } = maskFrame(size);
  const inv = m.invert;
  switch (m.shape) {
    case 'linear': {
      const a = m.rotate;
      const { len, pos } = along(a, m, W, H);
      const [before, after] = inv ? ['transparent', 'black'] : ['black', 'transparent'];
      const s0 = pct(((pos - m.feather / 2) / len) * 100);
      const s1 = pct(((pos + m.feather / 2) / len) * 100);
      return [{ image: `linear-gradient(${deg360(a)}deg, ${before} ${s0}, ${after} ${s1})`, op: 'intersect' }];
    }
    case 'mirror':
      return [{ image: bandGradient(m.rotate, m, m.h / 2, m.feather, W, H, inv), op: 'intersect' }];
    case 'ellipse': {
      const r = ((m.w / 100) * W / 2 + (m.h / 100) * H / 2) / 2;
      const p = r > 0 ? (Math.min(m.feather, 2 * r) / 2 / r) * 100 : 0;
      const [inn, out] = inv ? ['transparent', 'black'] : ['black', 'transparent'];
      return [{
        image: `radial-gradient(ellipse ${pct(m.w / 2)} ${pct(m.h / 2)} at ${pct(m.x)} ${pct(m.y)}, ${inn} ${pct(100 - p)}, ${out} ${pct(100 + p)})`,
        op: 'intersect',
      }];
    }
    default: break;
  }
  if (m.shape === 'rect' && m.radius === 0 && !inv) {
    const w = (m.w / 100) * W;
    const h = (m.h / 100) * H;
    const e = Math.min(m.feather, Math.min(w, h));
    return [
      { image: bandGradient(m.rotate + 90, m, w / 2, e, W, H, false), op: 'intersect' },
      { image: bandGradient(m.rotate + 180, m, h / 2, e, W, H, false), op: 'intersect' },
    ];
  }
  const shape: Layer = { image: svgUrl(svgShape(m, W, H)), op: 'intersect' };
  return inv ? [{ image: 'linear-gradient(#000, #000)', op: 'exclude' }, shape] : [shape];
}

/** The `mask-image` and `mask-composite` of edge-fade layers followed by a mask's layers, with the
 *  mask stroke's layer (added, not intersected) just before the mask's own when there is a mask. */
export function maskCss(mask: Mask | null, size: { w: number; h: number } | null = null, fades: string[] = [], stroke: string | null = null):
  { 'mask-image': string | null; 'mask-composite': string | null } {
  const layers: Layer[] = [
    ...fades.map((image) => ({ image, op: 'intersect' as const })),
    ...(mask && stroke ? [{ image: stroke, op: 'add' as const }] : []),
    ...(mask ? maskLayers(mask, size) : []),
  ];
  if (layers.length === 0) return { 'mask-image': null, 'mask-composite': null };
  const image = layers.map((l) => l.image).join(', ');
  if (layers.length === 1) return { 'mask-image': image, 'mask-composite': null };
  const composite = layers.every((l) => l.op === 'intersect')
    ? 'intersect'
    : layers.map((l, i) => (i === layers.length - 1 ? 'intersect' : l.op)).join(', ');
  return { 'mask-image': image, 'mask-composite': composite };
}

export type Edges = { top: boolean; right: boolean; bottom: boolean; left: boolean };

/** The edge-fade layers of the chosen edges with a fade of s% (0.5 to 50, to 0.1). */
export function edgeFades(e: Edges, size: number): string[] {
  const s = fix(clamp(size, 0.5, 50), 0.1);
  const one = (a: boolean, b: boolean, dirA: string, dirB: string) => {
    if (a && b) return `linear-gradient(${dirA}, transparent, #000 ${s}%, #000 ${fix(100 - s, 0.1)}%, transparent)`;
    if (a) return `linear-gradient(${dirA}, transparent, #000 ${s}%)`;
    if (b) return `linear-gradient(${dirB}, transparent, #000 ${s}%)`;
    return null;
  };
  return [one(e.left, e.right, 'to right', 'to left'), one(e.top, e.bottom, 'to bottom', 'to top')].filter((x): x is string => x !== null);
}

// ---- fonts -------------------------------------------------------------------------------------

/** The family as `font-family` writes it: kept when quoted or a plain name, else quoted. */
export function familyToken(family: string): string {
  const t = family.trim();
  if (/^"[^"]*"$|^'[^']*'$/.test(t)) return t;
  if (/^-?[a-zA-Z_][\w-]*(\s+-?[a-zA-Z_][\w-]*)*$/.test(t) && !/^(inherit|initial|unset|default|revert)$/i.test(t)) return t;
  return `"${t.replace(/\\/g, '\\\\').replace(/"/g, '\\"')}"`;
}

const unquote = (s: string) => s.trim().replace(/^(["'])(.*)\1$/, '$2').replace(/\\(.)/g, '$1');

/** Splits a `font-family` list at its commas (not inside quotes). */
export function familyList(text: string): string[] {
  const out: string[] = [];
  let cur = '';
  let quote = '';
  for (const ch of text) {
    if (quote) { cur += ch; if (ch === quote) quote = ''; continue; }
    if (ch === '"' || ch === "'") { quote = ch; cur += ch; continue; }
    if (ch === ',') { out.push(cur.trim()); cur = ''; continue; }
    cur += ch;
  }
  if (cur.trim()) out.push(cur.trim());
  return out.filter(Boolean);
}

/** The `font-family` with the chosen family first and the rest of the old list without it. */
export function fontFamilyWith(family: string, old: string): string {
  const rest = familyList(old).filter((f) => unquote(f).toLowerCase() !== family.trim().toLowerCase());
  return [familyToken(family), ...rest].join(', ');
}

/** The weight to write for a family: the wanted one when it has it (or its variable range holds
 *  it), else the nearest by the CSS fallback order. */
export function nearestWeight(wanted: number, weights: number[], variable?: [number, number] | null): number {
  if (variable && wanted >= variable[0] && wanted <= variable[1]) return wanted;
  if (weights.length === 0 || weights.includes(wanted)) return wanted;
  const sorted = [...weights].sort((a, b) => a - b);
  const above = sorted.filter((w) => w > wanted);
  const below = sorted.filter((w) => w < wanted).reverse();
  if (wanted >= 400 && wanted <= 500) {
    const up = above.find((w) => w <= 500);
    if (up !== undefined) return up;
    return below[0] ?? above[0];
  }
  if (wanted < 400) return below[0] ?? above[0];
  return above[0] ?? below[0];
}

// ---- the layer look rule ------------------------------------------------------------------------

export const NEUTRAL: Record<string, string> = {
  opacity: '1', filter: 'none', 'clip-path': 'none', 'border-radius': '0', 'mix-blend-mode': 'normal', 'object-fit': 'contain',
  'object-position': '50% 50%', 'mask-image': 'none', border: 'none', 'text-transform': 'none', outline: 'none',
  'outline-offset': '0px', 'box-shadow': 'none', 'backdrop-filter': 'none', 'text-decoration-line': 'none',
  'border-top-left-radius': '0', 'border-top-right-radius': '0', 'border-bottom-right-radius': '0', 'border-bottom-left-radius': '0',
};

export const camelOf = (prop: string) => prop.replace(/^-(webkit|moz|ms)-/, (_, p) => `${p}-`).replace(/-([a-z])/g, (_, c) => c.toUpperCase()).replace(/^(webkit|moz)/, (p) => p[0].toUpperCase() + p.slice(1));

/** A look change (kebab-case property → value, null removes) as an override style patch (camel-case
 *  keys; null removes the key): a removed property the override does not hold, while the page's own
 *  value is not neutral, is written as its neutral value so that the override undoes the page. */
export function layerLookPatch(change: Record<string, string | null>, override: Record<string, string>, pageValue: (prop: string) => string | undefined):
  Record<string, string | null> {
  const out: Record<string, string | null> = {};
  for (const [prop, value] of Object.entries(change)) {
    const key = camelOf(prop);
    if (value !== null && value !== '') { out[key] = value; continue; }
    if (key in override) { out[key] = null; continue; }
    const page = pageValue(prop);
    const neutral = NEUTRAL[prop];
    if (neutral !== undefined && page !== undefined && page.trim() !== '' && !sameNeutral(prop, page, neutral)) out[key] = neutral;
  }
  return out;
}

const sameNeutral = (prop: string, v: string, neutral: string) => {
  const t = v.trim().toLowerCase();
  if (t === neutral) return true;
  if (/radius|outline-offset/.test(prop)) return /^0(px)?$/.test(t);
  return prop === 'object-position' && /^(50% 50%|center|center center)$/.test(t);
};

// ---- reading masks back ---------------------------------------------------------------------------

/** The layers of a `mask-image` list (split at top-level commas). */
export function maskImages(text: string | undefined | null): string[] {
  const t = (text ?? '').trim();
  if (t === '' || t === 'none') return [];
  const out: string[] = [];
  let cur = '';
  let depth = 0;
  let quote = '';
  for (const ch of t) {
    if (quote) { cur += ch; if (ch === quote) quote = ''; continue; }
    if (ch === '"' || ch === "'") quote = ch;
    else if (ch === '(') depth++;
    else if (ch === ')') depth--;
    else if (ch === ',' && depth === 0) { out.push(cur.trim()); cur = ''; continue; }
    cur += ch;
  }
  if (cur.trim()) out.push(cur.trim());
  return out;
}

const NUM = String.raw`(-?\d*\.?\d+)`;
const FADE_H = new RegExp(String.raw`^linear-gradient\(to (right|left), transparent, #000 ${NUM}%(?:, #000 ${NUM}%, transparent)?\)$`);
const FADE_V = new RegExp(String.raw`^linear-gradient\(to (bottom|top), transparent, #000 ${NUM}%(?:, #000 ${NUM}%, transparent)?\)$`);

function readFade(image: string, edges: Edges): number | null {
  const h = FADE_H.exec(image);
  const v = h ? null : FADE_V.exec(image);
  const m = h ?? v;
  if (!m) return null;
  const both = m[3] !== undefined;
  if (h) { if (both || m[1] === 'right') edges.left = true; if (both || m[1] === 'left') edges.right = true; }
  if (v) { if (both || m[1] === 'bottom') edges.top = true; if (both || m[1] === 'top') edges.bottom = true; }
  return Number(m[2]);
}

const LIN = new RegExp(String.raw`^linear-gradient\(${NUM}deg, (black|transparent) ${NUM}%, (black|transparent) ${NUM}%(?:, (black|transparent) ${NUM}%, (black|transparent) ${NUM}%)?\)$`);
const RAD = new RegExp(String.raw`^radial-gradient\(ellipse ${NUM}% ${NUM}% at ${NUM}% ${NUM}%, (black|transparent) ${NUM}%, (black|transparent) ${NUM}%\)$`);

type Band = { a: number; pos: number; half: number; e: number; len: number; invert: boolean };

function readBand(image: string, W: number, H: number): Band | { line: true; a: number; pos: number; e: number; len: number; invert: boolean } | null {
  const m = LIN.exec(image);
  if (!m) return null;
  const a = Number(m[1]);
  const len = Math.abs(W * Math.sin(rad(a))) + Math.abs(H * Math.cos(rad(a)));
  const u = (s: string) => (Number(s) / 100) * len;
  if (m[6] === undefined) {
    if (m[2] === m[4]) return null;
    const s0 = u(m[3]);
    const s1 = u(m[5]);
    return { line: true, a, pos: (s0 + s1) / 2, e: s1 - s0, len, invert: m[2] === 'transparent' };
  }
  if (m[2] !== m[8] || m[4] !== m[6] || m[2] === m[4]) return null;
  const [s0, s1, s2, s3] = [m[3], m[5], m[7], m[9]].map(u);
  return { a, pos: (s0 + s3) / 2, half: (s2 + s3 - s0 - s1) / 4, e: s1 - s0, len, invert: m[2] === 'black' };
}

/** The mask centre (in % of W and H) that lies `pos` along a line at angle a and `side` along its normal. */
function centreOf(a: number, pos: number, len: number, W: number, H: number, side = 0) {
  const d = pos - len / 2;
  const cx = d * Math.sin(rad(a)) + side * Math.cos(rad(a));
  const cy = -d * Math.cos(rad(a)) + side * Math.sin(rad(a));
  return { x: ((cx + W / 2) / W) * 100, y: ((cy + H / 2) / H) * 100 };
}

function readSvg(image: string, W: number, H: number): Omit<Mask, 'invert'> | null {
  const m = /^url\("data:image\/svg\+xml,(.*)"\)$/.exec(image);
  if (!m) return null;
  let svg: string;
  try { svg = decodeURIComponent(m[1]); } catch { return null; }
  const tr = new RegExp(String.raw`transform="translate\(${NUM} ${NUM}\) rotate\(${NUM}\)(?: scale\(${NUM} ${NUM}\))?"`).exec(svg);
  if (!tr) return null;
  const x = (Number(tr[1]) / W) * 100;
  const y = (Number(tr[2]) / H) * 100;
  const rotate = Number(tr[3]);
  const rect = new RegExp(String.raw`<rect x="${NUM}" y="${NUM}" width="${NUM}" height="${NUM}" rx="${NUM}"`).exec(svg);
  if (rect) {
    const blur = new RegExp(String.raw`stdDeviation="${NUM}"`).exec(svg);
    return { shape: 'rect', x, y, w: (Number(rect[3]) / W) * 100, h: (Number(rect[4]) / H) * 100, rotate, feather: blur ? Number(blur[1]) * 3 : 0, radius: Number(rect[5]) };
  }
  if (tr[4] === undefined) return null;
  const shape: MaskShape | null = svg.includes('<polygon') ? 'star' : svg.includes(`d="${HEART}"`) ? 'heart' : null;
  if (!shape) return null;
  return { shape, x, y, w: ((Number(tr[4]) * 2) / W) * 100, h: ((Number(tr[5]) * 2) / H) * 100, rotate, feather: 0, radius: 0 };
}

function readShape(layers: string[], W: number, H: number): Mask | null {
  let invert = false;
  let rest = layers;
  if (rest[0] === 'linear-gradient(#000, #000)' && rest.length === 2) { invert = true; rest = rest.slice(1); }
  if (rest.length === 1) {
    const svg = readSvg(rest[0], W, H);
    if (svg) return { ...svg, invert };
    if (invert) return null;
    const r = RAD.exec(rest[0]);
    if (r) {
      const w = Number(r[1]) * 2;
      const h = Number(r[2]) * 2;
      const radius = ((w / 100) * W / 2 + (h / 100) * H / 2) / 2;
      const p = (Number(r[8]) - Number(r[6])) / 2;
      return { shape: 'ellipse', x: Number(r[3]), y: Number(r[4]), w, h, rotate: 0, feather: (p / 100) * radius * 2, radius: 0, invert: r[5] === 'transparent' };
    }
    const b = readBand(rest[0], W, H);
    if (!b) return null;
    const c = centreOf(b.a, b.pos, b.len, W, H);
    if ('line' in b) return { shape: 'linear', ...c, w: 0, h: 0, rotate: b.a, feather: b.e, radius: 0, invert: b.invert };
    return { shape: 'mirror', ...c, w: 0, h: b.half * 2, rotate: b.a, feather: b.e, radius: 0, invert: b.invert };
  }
  if (rest.length !== 2 || invert) return null;
  const b1 = readBand(rest[0], W, H);
  const b2 = readBand(rest[1], W, H);
  if (!b1 || !b2 || 'line' in b1 || 'line' in b2 || b1.invert || b2.invert) return null;
  const turn = ((((b2.a - b1.a) % 360) + 360) % 360);
  if (Math.abs(turn - 90) > 0.05) return null;
  // The second band's axis is the first one's normal: the two positions fix the centre.
  const c = centreOf(b1.a, b1.pos, b1.len, W, H, b2.pos - b2.len / 2);
  return { shape: 'rect', ...c, w: ((b1.half * 2) / W) * 100, h: ((b2.half * 2) / H) * 100, rotate: b1.a - 90, feather: b1.e, radius: 0, invert: false };
}

/** The edge fades, the mask and the layer that shows the mask stroke's outer part (its image text,
 *  null without one). */
export type MaskRead = { fades: Edges; fadeSize: number; mask: Mask | null; stroke: string | null };

/** The edge fades, the mask and its stroke layer that a `mask-image` holds, or null when it is a mask
 *  of its own. */
export function readMaskCss(image: string | undefined | null, size: { w: number; h: number } | null = null): MaskRead | null {
  const layers = maskImages(image);
  const fades: Edges = { top: false, right: false, bottom: false, left: false };
  let fadeSize = 15;
  let i = 0;
  for (; i < layers.length && i < 2; i++) {
    const s = readFade(layers[i], fades);
    if (s === null) break;
    fadeSize = s;
  }
  let rest = layers.slice(i);
  if (rest.length === 0) return { fades, fadeSize, mask: null, stroke: null };
  // The stroke's layer stands just before the shape it outlines.
  const stroke = isStrokeLayer(rest[0]) ? rest[0] : null;
  if (stroke) rest = rest.slice(1);
  if (rest.length === 0) return null;
  const { W, H } = maskFrame(size);
  const mask = readShape(rest, W, H);
  return mask ? { fades, fadeSize, mask: normaliseMask(mask, size), stroke } : null;
}

// ---- the stroke around a mask -------------------------------------------------------------------
//
// The stroke is a picture laid over the element by an SVG filter at the end of its `filter` list:
// the mask's outline stroked in the mask frame (W × H units), the inner part clipped to what the
// mask shows and the outer part to what it hides. The element is masked after its filter, so the
// outer part also needs a mask layer of its own, added before the shape, to show through.

export type MaskStrokePosition = 'inside' | 'center' | 'outside';
/** A mask's stroke: its colour, where it lies against the outline, and its width in mask units
 *  (hundredths of the shorter side, so that it scales with the element). */
export type MaskStroke = { color: string; position: MaskStrokePosition; width: number };

/** A stroke's width in px for a target of the given size (the mask frame's units when unknown). */
export const strokePx = (width: number, size: { w: number; h: number } | null) =>
  fix((width * (size && size.w > 0 && size.h > 0 ? Math.min(size.w, size.h) : 100)) / 100, 0.1);
/** A width in px as mask units for a target of the given size (to 0.001). */
export const strokeUnits = (px: number, size: { w: number; h: number } | null) =>
  fix((clamp(px, 0, 1000) * 100) / (size && size.w > 0 && size.h > 0 ? Math.min(size.w, size.h) : 100), 0.001);

/** The stroke "Add stroke" puts on a mask: white, on the outline, 4 px wide. */
export const addedMaskStroke = (size: { w: number; h: number } | null): MaskStroke =>
  ({ color: '#ffffff', position: 'center', width: strokeUnits(4, size) });

/** The widths inside and outside what the mask shows. */
function strokeSplit(s: MaskStroke): { inner: number; outer: number } {
  if (s.position === 'inside') return { inner: s.width, outer: 0 };
  if (s.position === 'outside') return { inner: 0, outer: s.width };
  return { inner: s.width / 2, outer: s.width / 2 };
}

/** A colour as an opaque colour and its alpha, for hex, rgb() and rgba() colours; other colours are
 *  taken as opaque. */
function splitAlpha(c: string): { rgb: string; alpha: number } {
  const t = c.trim();
  const hex = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.exec(t);
  if (hex) {
    const d = hex[1].length <= 4 ? hex[1].replace(/./g, (x) => x + x) : hex[1];
    return { rgb: `#${d.slice(0, 6)}`, alpha: d.length === 8 ? fix(Number.parseInt(d.slice(6), 16) / 255, 0.001) : 1 };
  }
  const rgba = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)\s*(?:[,/]\s*([\d.]+)(%?))?\s*\)$/i.exec(t);
  if (rgba) {
    const a = rgba[4] === undefined ? 1 : Number(rgba[4]) / (rgba[5] ? 100 : 1);
    return { rgb: `rgb(${rgba[1]}, ${rgba[2]}, ${rgba[3]})`, alpha: fix(clamp(a, 0, 1), 0.001) };
  }
  return { rgb: t, alpha: 1 };
}

const attr = (v: string) => v.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/"/g, '&quot;');
const pt = (x: number, y: number) => `${fix(x, 0.01)},${fix(y, 0.01)}`;

/** The mask's outline as an SVG element of the mask frame, closed over its other attributes: what
 *  the shape shows before any invert (a line's shown half and a band as long polygons past the frame). */
function outlineOf(m: Mask, W: number, H: number): (attrs: string) => string {
  const cx = (m.x / 100) * W;
  const cy = (m.y / 100) * H;
  const a = rad(m.rotate);
  // A gradient at angle a runs towards (sin a, −cos a); its line lies along (cos a, sin a).
  const d = { x: Math.sin(a), y: -Math.cos(a) };
  const t = { x: Math.cos(a), y: Math.sin(a) };
  const far = 20 * (W + H);
  const poly = (near: number, away: number) => {
    const at = (u: number, v: number) => pt(cx + t.x * u + d.x * v, cy + t.y * u + d.y * v);
    return (attrs: string) => `<polygon points="${[at(far, near), at(-far, near), at(-far, away), at(far, away)].join(' ')}" ${attrs}/>`;
  };
  if (m.shape === 'linear') return poly(0, -far);
  if (m.shape === 'mirror') return poly(m.h / 2, -m.h / 2);
  if (m.shape === 'ellipse') {
    return (attrs) => `<ellipse cx="${fix(cx, 0.01)}" cy="${fix(cy, 0.01)}" rx="${fix(((m.w / 100) * W) / 2, 0.01)}" ry="${fix(((m.h / 100) * H) / 2, 0.01)}" ${attrs}/>`;
  }
  const w = (m.w / 100) * W;
  const h = (m.h / 100) * H;
  if (m.shape === 'rect') {
    const rx = fix(Math.min(m.radius, w / 2, h / 2), 0.01);
    return (attrs) => `<rect x="${fix(-w / 2, 0.01)}" y="${fix(-h / 2, 0.01)}" width="${fix(w, 0.01)}" height="${fix(h, 0.01)}" rx="${rx}" transform="translate(${fix(cx, 0.01)} ${fix(cy, 0.01)}) rotate(${fix(m.rotate, 0.01)})" ${attrs}/>`;
  }
  // The star and heart are drawn in a 2 × 2 box: their points are carried into the frame, as a
  // scaling transform would stretch the stroke with them.
  const place = (x: number, y: number) => {
    const sx = x * (w / 2);
    const sy = y * (h / 2);
    return pt(cx + sx * Math.cos(a) - sy * Math.sin(a), cy + sx * Math.sin(a) + sy * Math.cos(a));
  };
  if (m.shape === 'star') {
    const pts = starPoints().split(' ').map((p) => { const [x, y] = p.split(',').map(Number); return place(x, y); });
    return (attrs) => `<polygon points="${pts.join(' ')}" ${attrs}/>`;
  }
  const path = HEART.replace(/(-?\d*\.?\d+),(-?\d*\.?\d+)/g, (_, x, y) => place(Number(x), Number(y)));
  return (attrs) => `<path d="${path}" ${attrs}/>`;
}

const FAR = 'x="-100000" y="-100000" width="200000" height="200000"';

/** The SVG of the mask frame that paints the stroke: `paint` draws the parts (inner, outer) that
 *  have a width, each limited to its side of the outline, or reaching `grow` units past it. */
function strokeSvg(m: Mask, s: MaskStroke, W: number, H: number, paint: (part: 'inner' | 'outer', width: number) => string | null,
  { grow = 0, addOuter = false } = {}): string {
  const shape = outlineOf(m, W, H);
  const { inner, outer } = strokeSplit(s);
  // An inverted mask shows what lies outside the shape: its inside is the shape's outside.
  const side = (part: 'inner' | 'outer') => ((part === 'inner') !== m.invert ? (grow > 0 ? 'mask="url(#in)"' : 'clip-path="url(#in)"') : 'mask="url(#out)"');
  const parts = ([['inner', inner], ['outer', outer]] as const)
    .filter(([, width]) => width > 0)
    .map(([part, width]) => {
      const line = paint(part, width);
      const blend = part === 'outer' && addOuter ? ' style="mix-blend-mode:plus-lighter"' : '';
      return line ? `<g ${side(part)}${blend}>${line}</g>` : '';
    })
    .join('');
  const edge = grow > 0 ? ` stroke="#fff" stroke-width="${fix(grow * 2, 0.001)}"` : '';
  const inside = grow > 0
    ? `<mask id="in" maskUnits="userSpaceOnUse" ${FAR}><rect ${FAR} fill="#000"/>${shape(`fill="#fff"${edge}`)}</mask>`
    : `<clipPath id="in">${shape('')}</clipPath>`;
  const defs = `<defs>${inside}<mask id="out" maskUnits="userSpaceOnUse" ${FAR}><rect ${FAR} fill="#fff"/>${shape(`fill="#000"${edge}`)}</mask></defs>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${fix(W, 0.01)} ${fix(H, 0.01)}" preserveAspectRatio="none" data-stroke="${attr(strokeText(s))}">${defs}${parts}</svg>`;
}

const strokeText = (s: MaskStroke) => `${s.position} ${fix(s.width, 0.001)} ${s.color}`;

const toBase64 = (text: string) => btoa(Array.from(new TextEncoder().encode(text), (b) => String.fromCharCode(b)).join(''));
const fromBase64 = (text: string) => new TextDecoder().decode(Uint8Array.from(atob(text), (c) => c.charCodeAt(0)));

/** The picture of the stroke itself: the outer part drawn opaque (the mask layer below carries its
 *  alpha, so that what the mask hides does not show through it), and, when both parts are drawn,
 *  added as light so that their seam on the outline leaves no gap. */
function strokePicture(m: Mask, s: MaskStroke, W: number, H: number): string {
  const { rgb, alpha } = splitAlpha(s.color);
  const { inner, outer } = strokeSplit(s);
  const line = outlineOf(m, W, H);
  return strokeSvg(m, s, W, H, (part, width) => {
    const colour = part === 'inner' ? `stroke="${attr(rgb)}"${alpha < 1 ? ` stroke-opacity="${alpha}"` : ''}` : `stroke="${attr(rgb)}"`;
    return line(`fill="none" ${colour} stroke-width="${fix(width * 2, 0.001)}"`);
  }, { addOuter: inner > 0 && outer > 0 });
}

/** The filter function that draws a mask's stroke over the element's box. */
export function maskStrokeFilter(mask: Mask, stroke: MaskStroke, size: { w: number; h: number } | null = null): string {
  const m = normaliseMask(mask, size);
  const { W, H } = maskFrame(size);
  const picture = toBase64(strokePicture(m, stroke, W, H));
  const svg = `<svg xmlns="http://www.w3.org/2000/svg"><filter id="${MASK_STROKE_ID}" x="0" y="0" width="1" height="1" primitiveUnits="objectBoundingBox" color-interpolation-filters="sRGB">`
    + `<feImage href="data:image/svg+xml;base64,${picture}" x="0" y="0" width="1" height="1" preserveAspectRatio="none"/>`
    + '<feComposite in2="SourceGraphic" operator="over"/></filter></svg>';
  return `url("data:image/svg+xml,${svg.replace(/[%#<>"]/g, (c) => encodeURIComponent(c))}#${MASK_STROKE_ID}")`;
}

/** The mask layer that shows a stroke's outer part through the mask (with the colour's alpha), null
 *  when the stroke has no outer part. It reaches a px over the outline, so that its edge and the
 *  shape's do not leave a faint seam between them. */
export function maskStrokeLayer(mask: Mask, stroke: MaskStroke, size: { w: number; h: number } | null = null): string | null {
  const { outer } = strokeSplit(stroke);
  if (!(outer > 0)) return null;
  const m = normaliseMask(mask, size);
  const { W, H } = maskFrame(size);
  const { alpha } = splitAlpha(stroke.color);
  const line = outlineOf(m, W, H);
  return svgUrl(strokeSvg(m, stroke, W, H, (part, width) => (part === 'outer'
    ? line(`fill="none" stroke="#000"${alpha < 1 ? ` stroke-opacity="${alpha}"` : ''} stroke-width="${fix(width * 2, 0.001)}"`)
    : null), { grow: Math.min(outer, strokeUnits(1, size)) }));
}

function isStrokeLayer(image: string): boolean {
  const m = /^url\("data:image\/svg\+xml,(.*)"\)$/.exec(image);
  if (!m) return false;
  try { return /^<svg [^>]*data-stroke="/.test(decodeURIComponent(m[1])); } catch { return false; }
}

const STROKE_DATA = /^(inside|center|outside) (\d*\.?\d+) (\S.*)$/;

/** A mask stroke filter function read back from its `data-stroke`, null when it is not one. */
function readStrokeFilter(f: FilterFn): MaskStroke | null {
  const m = new RegExp(`^"data:image/svg\\+xml,(.*)#${MASK_STROKE_ID}"$`).exec(f.args);
  if (!m) return null;
  try {
    const svg = decodeURIComponent(m[1]);
    const href = /<feImage href="data:image\/svg\+xml;base64,([A-Za-z0-9+/=]+)"/.exec(svg);
    const data = href ? /^<svg [^>]*data-stroke="([^"]*)"/.exec(fromBase64(href[1])) : null;
    const d = data ? STROKE_DATA.exec(data[1].replace(/&quot;/g, '"').replace(/&lt;/g, '<').replace(/&amp;/g, '&')) : null;
    return d ? { position: d[1] as MaskStrokePosition, width: Number(d[2]), color: d[3].trim() } : null;
  } catch {
    return null;
  }
}

/** The mask stroke a `filter` list draws: null for none, 'hand' when the list or the stroke cannot
 *  be read (or there are two). */
export function readMaskStroke(filter: string | undefined | null): MaskStroke | null | 'hand' {
  const list = readFilters(filter);
  if (!list) return 'hand';
  const found = list.filter(isMaskStroke);
  if (found.length === 0) return null;
  if (found.length > 1) return 'hand';
  return readStrokeFilter(found[0]) ?? 'hand';
}

/** The `filter` list with the mask stroke set (in its place, else last) or taken out (null); null
 *  when the list cannot be read, "" when it is left empty. */
export function setMaskStroke(filter: string | undefined | null, fn: string | null): string | null {
  const list = readFilters(filter);
  if (!list) return null;
  const at = list.findIndex(isMaskStroke);
  const next = fn === null ? null : { name: 'url', args: fn.slice(4, -1) };
  if (next === null) { if (at >= 0) list.splice(at, 1); } else if (at >= 0) list[at] = next;
  else list.push(next);
  return filterText(list);
}

/** The change that writes a target's mask (null: none) with its stroke (null: none; 'keep': the
 *  one it has, which follows the new mask), its edge fades kept before them. A stroke that cannot be
 *  read is left as it is, with its mask layer; without a mask the stroke is dropped. */
export function maskLook(read: (prop: string) => string | undefined, size: { w: number; h: number } | null, mask: Mask | null,
  stroke: MaskStroke | null | 'keep'): Record<string, string | null> {
  const r = readMaskCss(read('mask-image'), size);
  const fades = r && (r.fades.top || r.fades.right || r.fades.bottom || r.fades.left) ? edgeFades(r.fades, r.fadeSize) : [];
  const m = mask ? normaliseMask(mask, size) : null;
  const had = readMaskStroke(read('filter'));
  const want = stroke === 'keep' ? had : stroke;
  if (want === 'hand') return maskCss(m, size, fades, r?.stroke ?? null);
  const filter = setMaskStroke(read('filter'), m && want ? maskStrokeFilter(m, want, size) : null);
  if (filter === null) return maskCss(m, size, fades, null);
  return { ...maskCss(m, size, fades, m && want ? maskStrokeLayer(m, want, size) : null), ...(had === null && !want ? {} : { filter: filter || null }) };
}

// ---- shadows and strokes ------------------------------------------------------------------------

export type Shadow = { x: number; y: number; blur: number; color: string };
const SHADOW = /^(-?\d*\.?\d+)(?:px)? (-?\d*\.?\d+)(?:px)? (\d*\.?\d+)(?:px)? (.+)$/;

/** The drop shadow of a filter list (x, y and blur in px, then the colour), null when it has none
 *  or writes it another way. */
export function readShadow(list: FilterFn[]): Shadow | null {
  const f = list.find((x) => x.name === 'drop-shadow');
  const m = f ? SHADOW.exec(f.args.trim()) : null;
  return m ? { x: Number(m[1]), y: Number(m[2]), blur: Number(m[3]), color: m[4].trim() } : null;
}

/** The arguments a drop shadow is written with (to 0.1 px, blur at least 0). */
export const shadowArgs = (s: Shadow) => `${fix(s.x, 0.1)}px ${fix(s.y, 0.1)}px ${fix(Math.max(0, s.blur), 0.1)}px ${s.color}`;

export type Stroke = { width: number; style: 'solid' | 'dashed' | 'dotted'; color: string; position: 'inside' | 'center' | 'outside'; fromBorder: boolean };
/** A line shorthand in any order (the browser reports the colour first): its width, style and
 *  colour; null for no line, 'hand' for a form the section does not write. */
function readLine(text: string): Omit<Stroke, 'position' | 'fromBorder'> | null | 'hand' {
  const tokens: string[] = [];
  let cur = '';
  let depth = 0;
  for (const ch of text.trim()) {
    if (ch === '(') depth++;
    if (ch === ')') depth--;
    if (/\s/.test(ch) && depth === 0) { if (cur) tokens.push(cur); cur = ''; continue; }
    cur += ch;
  }
  if (cur) tokens.push(cur);
  let width: number | null = null;
  let named = false;
  let style: string | null = null;
  const colour: string[] = [];
  for (const tk of tokens) {
    if (width === null && /^(\d*\.?\d+)(px)?$/.test(tk)) width = Number.parseFloat(tk);
    else if (style === null && /^(none|hidden|solid|dashed|dotted|double|groove|ridge|inset|outset|auto)$/.test(tk)) style = tk;
    else if (/^(thin|medium|thick)$/.test(tk)) named = true;
    else colour.push(tk);
  }
  if (style === null || style === 'none' || style === 'hidden' || width === 0) return null;
  if (!['solid', 'dashed', 'dotted'].includes(style) || width === null || named || colour.length > 1) return 'hand';
  return { width, style: style as Stroke['style'], color: colour[0] ?? 'currentcolor' };
}

/** The stroke of a target: its outline (the position from its offset) or, failing that, a simple
 *  border (inside); null for none, 'hand' when it is written another way. */
export function readStroke(read: (p: string) => string | undefined): Stroke | null | 'hand' {
  const outline = readLine(read('outline') ?? '');
  if (outline === 'hand') return 'hand';
  if (outline) {
    const off = Number.parseFloat(read('outline-offset') ?? '0') || 0;
    const position = off <= -0.75 * outline.width ? 'inside' : off <= -0.25 * outline.width ? 'center' : 'outside';
    return { ...outline, position, fromBorder: false };
  }
  const border = readLine(read('border') ?? '');
  if (border === 'hand' || border === null) return border;
  return { ...border, position: 'inside', fromBorder: true };
}

/** The CSS of a stroke: an outline with its offset (−width inside, −width/2 centre, none outside),
 *  the border it was read from removed; nothing at all for none. */
export function strokeCss(s: Stroke | null, wasBorder = false): Record<string, string | null> {
  const out: Record<string, string | null> = {};
  if (wasBorder) out.border = null;
  if (!s) return { ...out, outline: null, 'outline-offset': null };
  out.outline = `${fix(s.width, 0.1)}px ${s.style} ${s.color}`;
  out['outline-offset'] = s.position === 'inside' ? `${fix(-s.width, 0.1)}px` : s.position === 'center' ? `${fix(-s.width / 2, 0.1)}px` : null;
  return out;
}

export type InnerShadow = { x: number; y: number; blur: number; spread: number; color: string };

/** A single inset box shadow with 2 to 4 lengths and at most one colour (currentcolor by default);
 *  null for none, 'hand' for any other shadow. */
export function readInnerShadow(text: string | undefined): InnerShadow | null | 'hand' {
  const t = (text ?? '').trim();
  if (t === '' || t === 'none') return null;
  if (/,(?![^(]*\))/.test(t) || !/\binset\b/.test(t)) return 'hand';
  const rest = t.replace(/\binset\b/, ' ').trim();
  const lengths: number[] = [];
  const colour: string[] = [];
  for (const tk of rest.match(/[a-z-]+\([^)]*\)|\S+/gi) ?? []) {
    if (/^-?\d*\.?\d+(px)?$/.test(tk)) lengths.push(Number.parseFloat(tk));
    else colour.push(tk);
  }
  if (lengths.length < 2 || lengths.length > 4 || colour.length > 1) return 'hand';
  return { x: lengths[0], y: lengths[1], blur: Math.max(0, lengths[2] ?? 0), spread: lengths[3] ?? 0, color: colour[0] ?? 'currentcolor' };
}

/** The inset box shadow's CSS (to 0.1 px, blur at least 0). */
export const innerShadowCss = (s: InnerShadow) =>
  `inset ${fix(s.x, 0.1)}px ${fix(s.y, 0.1)}px ${fix(Math.max(0, s.blur), 0.1)}px ${fix(s.spread, 0.1)}px ${s.color}`;

export type Corners = [number, number, number, number];

/** A `border-radius` as its four px corners (top left, top right, bottom right, bottom left), the
 *  shorthand of one to four values spread as CSS spreads it; a radius after "/" is ignored; null
 *  for anything but px numbers. */
export function readCorners(text: string | undefined | null): Corners | null {
  const first = String(text ?? '').split('/')[0].trim();
  if (!first) return [0, 0, 0, 0];
  const parts = first.split(/\s+/).map((p) => /^(-?\d*\.?\d+)(px)?$/.exec(p));
  if (parts.length > 4 || parts.some((m) => !m || (m[2] === undefined && Number(m[1]) !== 0))) return null;
  const v = parts.map((m) => Number(m![1]));
  const [a, b = a, c = a, d = b] = v;
  return [a, b, c, d];
}

/** Four corners written back: one px value when they agree, four otherwise, nothing when all are 0. */
export function cornersText(c: Corners): string | null {
  const r = c.map((v) => Math.round(Math.max(0, v) * 10) / 10) as Corners;
  if (r.every((v) => v === 0)) return null;
  if (r.every((v) => v === r[0])) return `${r[0]}px`;
  return r.map((v) => `${v}px`).join(' ');
}
