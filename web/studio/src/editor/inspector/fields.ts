// What the inspector's fields take from typing and what they show: expressions with units, shares
// of the stage and timecodes; hex colours; sound levels in decibels; speeds held at their floor; and
// one value shown for several targets ("Mixed" when they differ).
//
//   const f = fieldOf('*2', { min: 1 });          // a change: f(120) === 240
//   evaluateField('50%', 0, { ref: 1920 });        // 960
//   evaluateField('1:00:00:15', 0, { time: { fps: 30 } });   // 3600.5
//   colourFromText('fff', '#000000');               // "#ffffff"

/** How a numeric field reads what is typed. */
export type FieldSpec = {
  min?: number;
  max?: number;
  /** The field's own unit ("°", "×", "%", "px"...); "%" makes a percentage the number itself. */
  unit?: string;
  /** The length a percentage is a share of (the stage width for X and W, its height for Y and H). */
  ref?: number;
  /** Time fields take seconds, ms, frames at this rate and timecodes. */
  time?: { fps: number };
};

/** A value typed into a field as a change of a target's own value. */
export type FieldChange = (current: number) => number;

type Token = { kind: 'num'; value: number; percent: boolean } | { kind: 'op'; op: string };

const round3 = (v: number) => Math.round(v * 1000) / 1000;
export const roundTo = (v: number, step: number) => {
  const k = 1 / step;
  return Math.round(v * k) / k;
};

const UNIT_ALIASES: Record<string, string[]> = { '°': ['°', 'deg'], '×': ['×', 'x'] };

/** The factor a unit word gives a number in this field, or null when the field refuses it. */
function unitFactor(unit: string, spec: FieldSpec): number | 'percent' | null {
  if (unit === '') return 1;
  if (unit === '%') return 'percent';
  if (unit === 'px') return 1;
  const own = spec.unit ? (UNIT_ALIASES[spec.unit] ?? [spec.unit]) : [];
  if (own.includes(unit)) return 1;
  if (spec.time) {
    if (unit === 's') return 1;
    if (unit === 'ms') return 0.001;
    if (unit === 'f') return 1 / spec.time.fps;
  }
  return null;
}

/** Hours, minutes, seconds and frames joined by colons (the last part always frames). */
function timecodeSeconds(parts: string[], fps: number): number | null {
  if (parts.length < 2 || parts.length > 4 || parts.some((p) => !/^\d+$/.test(p))) return null;
  const n = parts.map(Number);
  const frames = n.pop()!;
  let secs = 0;
  for (const v of n) secs = secs * 60 + v;
  return secs + frames / fps;
}

/** Longer texts are refused outright: a field holds a number, and deep brackets would exhaust the stack. */
export const MAX_FIELD_TEXT = 200;

function tokenize(text: string, spec: FieldSpec): Token[] | null {
  if (text.length > MAX_FIELD_TEXT) return null;
  const src = text.replace(/[−–]/g, '-').trim();
  const out: Token[] = [];
  let i = 0;
  while (i < src.length) {
    const ch = src[i];
    if (/\s/.test(ch)) { i++; continue; }
    if ('+-*/()'.includes(ch)) { out.push({ kind: 'op', op: ch }); i++; continue; }
    const m = /^(\d+(?::\d+){1,3})|^(\d*[.,]?\d+|\d+[.,])\s*([a-zA-Z°×%]*)/.exec(src.slice(i));
    if (!m) return null;
    i += m[0].length;
    if (m[1] !== undefined) {
      if (!spec.time) return null;
      const secs = timecodeSeconds(m[1].split(':'), spec.time.fps);
      if (secs === null) return null;
      out.push({ kind: 'num', value: secs, percent: false });
      continue;
    }
    const value = Number(m[2].replace(',', '.'));
    const factor = unitFactor(m[3], spec);
    if (factor === null || !Number.isFinite(value)) return null;
    out.push(factor === 'percent' ? { kind: 'num', value, percent: true } : { kind: 'num', value: value * factor, percent: false });
  }
  return out;
}

/** A recursive-descent reading of + - * / and brackets; a percentage after * or / is a factor. */
class Reader {
  private i = 0;
  constructor(private tokens: Token[], private spec: FieldSpec) {}
  done() { return this.i === this.tokens.length; }
  private peek() { return this.tokens[this.i]; }
  private isOp(op: string) {
    const t = this.peek();
    return t?.kind === 'op' && t.op === op;
  }
  /** With `factorFirst`, the first operand stands where a factor does (after a leading * or /). */
  sum(factorFirst = false): number | null {
    let v = this.product(factorFirst);
    while (v !== null && (this.isOp('+') || this.isOp('-'))) {
      const op = (this.tokens[this.i++] as { op: string }).op;
      const r = this.product();
      if (r === null) return null;
      v = op === '+' ? v + r : v - r;
    }
    return v;
  }
  product(factorFirst = false): number | null {
    let v = this.unary(factorFirst);
    while (v !== null && (this.isOp('*') || this.isOp('/'))) {
      const op = (this.tokens[this.i++] as { op: string }).op;
      const r = this.unary(true);
      if (r === null) return null;
      if (op === '/' && r === 0) return null;
      v = op === '*' ? v * r : v / r;
    }
    return v;
  }
  unary(factor: boolean): number | null {
    if (this.isOp('-')) { this.i++; const v = this.unary(factor); return v === null ? null : -v; }
    if (this.isOp('+')) { this.i++; return this.unary(factor); }
    return this.atom(factor);
  }
  atom(factor: boolean): number | null {
    const t = this.peek();
    if (!t) return null;
    if (t.kind === 'op') {
      if (t.op !== '(') return null;
      this.i++;
      const v = this.sum();
      if (v === null || !this.isOp(')')) return null;
      this.i++;
      return v;
    }
    this.i++;
    if (!t.percent) return t.value;
    return percentValue(t.value, factor, this.spec);
  }
}

function percentValue(v: number, factor: boolean, spec: FieldSpec): number | null {
  if (factor) return v / 100;
  if (spec.unit === '%') return v;
  if (spec.ref !== undefined && spec.ref > 0) return (v / 100) * spec.ref;
  return null;
}

function evaluate(tokens: Token[], spec: FieldSpec, factorFirst = false): number | null {
  const r = new Reader(tokens, spec);
  const v = r.sum(factorFirst);
  return v !== null && r.done() && Number.isFinite(v) ? v : null;
}

const hold = (v: number, spec: FieldSpec) => round3(Math.min(spec.max ?? Infinity, Math.max(spec.min ?? -Infinity, v)));

/** What the typed text does to a target's value, or null when it does not evaluate (an empty
 *  text, an unknown unit, a refused percentage, a division by zero). A text that starts with an
 *  operator is relative to each target's own value; the result is held within the field's limits
 *  and rounded to 0.001. */
export function fieldOf(text: string, spec: FieldSpec = {}): FieldChange | null {
  const tokens = tokenize(text, spec);
  if (!tokens || tokens.length === 0) return null;
  const first = tokens[0];
  if (first.kind === 'op' && '+-*/'.includes(first.op)) {
    const operand = evaluate(tokens.slice(1), spec, first.op === '*' || first.op === '/');
    if (operand === null || (first.op === '/' && operand === 0)) return null;
    const op = first.op;
    return (cur) => hold(op === '+' ? cur + operand : op === '-' ? cur - operand : op === '*' ? cur * operand : cur / operand, spec);
  }
  const v = evaluate(tokens, spec);
  return v === null ? null : () => hold(v, spec);
}

/** The value the typed text commits for a field showing `current`, or null (the value stays). */
export function evaluateField(text: string, current: number, spec: FieldSpec = {}): number | null {
  const f = fieldOf(text, spec);
  return f ? f(current) : null;
}

/** A field's text for a value: rounded to 0.001, or "" for a mixed one (shown as "Mixed"). */
export function fieldText(v: number | Mixed): string {
  return v === MIXED ? '' : String(round3(v));
}

// ---- several targets ---------------------------------------------------------------------------

export const MIXED = Symbol('mixed');
export type Mixed = typeof MIXED;

/** The one value of the targets, or MIXED when they differ. */
export function commonValue<T>(values: T[], same: (a: T, b: T) => boolean = Object.is): T | Mixed {
  if (values.length === 0) return MIXED;
  return values.every((v) => same(v, values[0])) ? values[0] : MIXED;
}

/** Each target's value after the typed text: relative texts move each by its own value. */
export function applyToEach(text: string, values: number[], spec: FieldSpec = {}): number[] | null {
  const f = fieldOf(text, spec);
  return f ? values.map((v) => f(v)) : null;
}

// ---- colours -----------------------------------------------------------------------------------

/** A colour typed into a colour field: 3, 4, 6 or 8 hex digits become "#" and lower-case digits
 *  (six keep the old colour's alpha byte); any other text is taken when `accepts` (the browser's
 *  colour check) says so; null puts the old value back. */
export function colourFromText(text: string, old: string, accepts: (t: string) => boolean = () => false): string | null {
  const t = text.trim();
  const hex = t.replace(/^#/, '');
  if (/^[0-9a-f]+$/i.test(hex) && [3, 4, 6, 8].includes(hex.length)) {
    let digits = hex.toLowerCase();
    if (digits.length <= 4) digits = [...digits].map((c) => c + c).join('');
    if (digits.length === 6) {
      const alpha = /^#[0-9a-f]{8}$/i.test(old) ? old.slice(7, 9).toLowerCase() : '';
      if (alpha && alpha !== 'ff') digits += alpha;
    }
    const next = `#${digits}`;
    return next.toLowerCase() === old.toLowerCase() ? null : next;
  }
  if (t === '' || t === old || !accepts(t)) return null;
  return t;
}

// ---- sound -------------------------------------------------------------------------------------

export const DB_MIN = -60;
export const DB_MAX = 14;
export const VOLUME_MAX = 5;

/** The factor written for a slider level: 10^(dB/20) held at most 5, to 0.001; 0 at −60 dB or below. */
export function volumeOfDb(db: number): number {
  if (!(db > DB_MIN)) return 0;
  return round3(Math.min(VOLUME_MAX, 10 ** (db / 20)));
}

/** The slider level a factor shows: 20·log10 to 0.1, within −60 to +14. */
export function dbOfVolume(v: number): number {
  if (!(v > 0)) return DB_MIN;
  return Math.min(DB_MAX, Math.max(DB_MIN, Math.round(20 * Math.log10(v) * 10) / 10));
}

/** The sound edit of a level: a film clip's `volume` factor, another clip's `gainDb` (to 0.001,
 *  nothing at 0 dB or for silence); null when it would not change what the clip has. */
export function soundEdit(db: number, clip: { inFilm: boolean; volume?: number; gainDb?: number }):
  { prop: 'volume' | 'gainDb'; value: number | undefined } | null {
  const factor = volumeOfDb(db);
  if (clip.inFilm) {
    const was = clip.volume ?? 1;
    return factor === was ? null : { prop: 'volume', value: factor === 1 ? undefined : factor };
  }
  const gain = factor > 0 ? round3(20 * Math.log10(factor)) : 0;
  const value = gain === 0 ? undefined : gain;
  return value === clip.gainDb ? null : { prop: 'gainDb', value };
}

// ---- speed -------------------------------------------------------------------------------------

export const SPEED_FLOOR = 0.1;
export const SPEED_TOP = 100;
const SPEED_STOPS = [0.1, 1, 2, 5, 10, 100];

/** The lowest speed the clip may take: 0.1 on the main track with the magnet on; else the project
 *  editor's floor, else the speed at which the clip just reaches the next clip on its track
 *  (rounded up to 0.01); never below 0.1. */
export function speedFloorOf(a: { magnet: boolean; mainTrack: boolean; given?: number; lengthMs: number; speed: number; roomMs?: number }): number {
  if (a.magnet && a.mainTrack) return SPEED_FLOOR;
  if (a.given !== undefined && Number.isFinite(a.given)) return Math.max(SPEED_FLOOR, a.given);
  if (a.roomMs === undefined || !(a.roomMs > 0)) return SPEED_FLOOR;
  const reach = (a.lengthMs * a.speed) / a.roomMs;
  return Math.max(SPEED_FLOOR, Math.ceil(reach * 100 - 1e-6) / 100);
}

/** A typed speed held within the floor and 100×, to 0.0001. */
export function heldSpeed(s: number, floor = SPEED_FLOOR): number {
  return Math.round(Math.min(SPEED_TOP, Math.max(floor, s)) * 1e4) / 1e4;
}

const LOG_SPAN = Math.log10(SPEED_TOP / SPEED_FLOOR);

/** The slider's place (0 to 1) of a speed on its logarithmic scale. */
export const sliderOfSpeed = (s: number) => Math.log10(Math.min(SPEED_TOP, Math.max(SPEED_FLOOR, s)) / SPEED_FLOOR) / LOG_SPAN;

/** The speed at a slider place: a stop when within 0.012 of it, else three significant digits. */
export function speedOfSlider(p: number): number {
  const q = Math.min(1, Math.max(0, p));
  for (const s of SPEED_STOPS) if (Math.abs(sliderOfSpeed(s) - q) <= 0.012) return s;
  return Number((SPEED_FLOOR * 10 ** (q * LOG_SPAN)).toPrecision(3));
}

/** A length in seconds as the speed header shows it: two decimals below 1 s, else one, and " s". */
export const lengthText = (ms: number) => `${(ms / 1000).toFixed(ms < 1000 ? 2 : 1)} s`;

// ---- CSS lengths (line height, letter spacing) ----------------------------------------------------

export type CssLength = { auto: true } | { auto: false; value: number; unit: '' | 'px' | '%' };

/** A CSS length as its field shows it: auto for `auto` or `normal`, em as % (×100); null when unreadable. */
export function readCssLength(text: string | undefined, kind: 'lineHeight' | 'letterSpacing'): CssLength | null {
  const t = (text ?? '').trim().toLowerCase();
  if (t === '' || t === 'auto' || t === 'normal') return { auto: true };
  const m = /^(-?\d*\.?\d+)(px|%|em)?$/.exec(t);
  if (!m) return null;
  const n = Number(m[1]);
  if (m[2] === 'em') return { auto: false, value: round3(n * 100), unit: '%' };
  if (!m[2]) return { auto: false, value: n, unit: kind === 'lineHeight' ? '' : 'px' };
  return { auto: false, value: n, unit: m[2] as 'px' | '%' };
}

/** What a CSS length field takes from typing: auto, a number with an optional unit (the field's own
 *  when none), or a change of the current value; null when it does not read. */
export function typedCssLength(text: string, cur: CssLength, kind: 'lineHeight' | 'letterSpacing'): CssLength | null {
  const t = text.trim().toLowerCase();
  if (t === 'auto' || t === 'normal') return { auto: true };
  const m = /^(-?\d*\.?\d+)\s*(px|%|em)?$/.exec(t.replace(',', '.'));
  if (m) {
    const own = readCssLength(`${m[1]}${m[2] ?? ''}`, kind);
    if (own && !own.auto && !m[2] && !cur.auto) return holdLength({ auto: false, value: own.value, unit: cur.unit }, kind);
    return own && !own.auto ? holdLength(own, kind) : own;
  }
  if (cur.auto) return null;
  const f = fieldOf(t, {});
  return f ? holdLength({ auto: false, value: f(cur.value), unit: cur.unit }, kind) : null;
}

const holdLength = (l: CssLength, kind: 'lineHeight' | 'letterSpacing'): CssLength => {
  if (l.auto || kind !== 'lineHeight') return l;
  return { ...l, value: Math.max(l.unit === '' ? 0.05 : 1, l.value) };
};

/** The CSS a length field writes: `normal` for auto, a letter spacing in % as em (÷100, to 4
 *  decimals), a letter spacing of 0 as "0px", else the number with its unit. */
export function cssLengthText(l: CssLength, kind: 'lineHeight' | 'letterSpacing'): string {
  if (l.auto) return 'normal';
  if (kind === 'letterSpacing') {
    if (l.value === 0) return '0px';
    if (l.unit === '%') return `${Number((l.value / 100).toFixed(4))}em`;
  }
  return `${round3(l.value)}${l.unit}`;
}

/** A value scrubbed by dragging a field's label: after 2 px of travel, the start plus one step per
 *  6 px (the step ×10 with Shift, ×0.1 with Alt), on whole steps; null until then. */
export function scrubValue(start: number, travelPx: number, step: number, mods: { shift?: boolean; alt?: boolean } = {}): number | null {
  if (Math.abs(travelPx) < 2) return null;
  const k = step * (mods.shift ? 10 : mods.alt ? 0.1 : 1);
  const decimals = k >= 1 ? 2 : Math.min(4, (String(k).split('.')[1] ?? '').length);
  const v = Math.round((start + (travelPx / 6) * k) / k) * k;
  return Number(v.toFixed(decimals));
}
