// A page clip's properties: the named controls its `data-props` attribute declares (the words of a
// layer, its picture, whether it shows, a variable of the page's `:root`), their values kept in the
// clip's overrides, and how a variable's value is edited.
//
//   const list = readProps(clip.attrs?.['data-props']);
//   const overrides = setPropValue(clip.overrides, list[0], 'Hello');

import { applyOverride } from '../stage/geometry';
import type { FilmOverride, Loose } from '../filmops';

export type PropType = 'text' | 'image' | 'boolean' | 'var';
export type PageProp = { name: string; type: PropType; at?: string; n?: number; kind?: 'img' | 'bg'; var?: string };

const TYPES: PropType[] = ['text', 'image', 'boolean', 'var'];
export const ROOT = ':root';

/** The properties a `data-props` text declares: entries without a name, with a name used before,
 *  of an unknown type or with an invalid target are left out; anything unreadable is none. */
export function readProps(text: unknown): PageProp[] {
  let raw: unknown;
  try { raw = typeof text === 'string' ? JSON.parse(text) : null; } catch { return []; }
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const out: PageProp[] = [];
  for (const e of raw) {
    if (!e || typeof e !== 'object' || Array.isArray(e)) continue;
    const { name, type, at, n, kind } = e as Record<string, unknown>;
    if (typeof name !== 'string' || !name || seen.has(name) || !TYPES.includes(type as PropType)) continue;
    const p: PageProp = { name, type: type as PropType };
    if (type === 'var') {
      const v = (e as Record<string, unknown>).var;
      if (typeof v !== 'string' || !v.startsWith('--')) continue;
      p.var = v;
    } else {
      if (typeof at !== 'string' || !at || (n !== undefined && !(Number.isInteger(n) && (n as number) > 0))) continue;
      p.at = at;
      if (n !== undefined) p.n = n as number;
      if (type === 'image') p.kind = kind === 'bg' ? 'bg' : 'img';
    }
    seen.add(name);
    out.push(p);
  }
  return out;
}

/** The `props` value that stores a list: its JSON text, nothing when empty. */
export const propsText = (list: PageProp[]) => (list.length > 0 ? JSON.stringify(list) : undefined);

const entryOf = (overrides: unknown, at: string, n?: number): Loose<FilmOverride> | undefined =>
  (Array.isArray(overrides) ? (overrides as (Loose<FilmOverride> | null)[]) : []).find((e) => e && typeof e === 'object' && e.at === at && (e.n ?? undefined) === n) ?? undefined;

const styleKey = (p: PageProp) => (p.type === 'image' ? (p.kind === 'bg' ? 'backgroundImage' : 'content') : p.type === 'boolean' ? 'visibility' : p.var!);

/** The clip's own value of a property, undefined when the page's own shows. */
export function propValue(p: PageProp, overrides: unknown): string | boolean | undefined {
  const e = p.type === 'var' ? entryOf(overrides, ROOT) : entryOf(overrides, p.at!, p.n);
  if (!e) return undefined;
  if (p.type === 'text') return typeof e.text === 'string' ? e.text : undefined;
  const v = e.style && typeof e.style === 'object' ? e.style[styleKey(p)] : undefined;
  if (p.type === 'boolean') return v === 'hidden' ? false : undefined;
  return typeof v === 'string' ? v : undefined;
}

/** The override patch of a property's value (undefined takes the page's own back). */
function patchOf(p: PageProp, value: string | boolean | undefined): { text?: string; style?: Record<string, string | null> } {
  if (p.type === 'text') return { text: typeof value === 'string' ? value : undefined };
  if (p.type === 'boolean') return { style: { visibility: value === false ? 'hidden' : null } };
  return { style: { [styleKey(p)]: typeof value === 'string' && value !== '' ? value : null } };
}

/** The clip's overrides with a property's value set or taken back; an entry left with nothing is
 *  removed, and an empty list is nothing. */
export function setPropValue(overrides: unknown, p: PageProp, value: string | boolean | undefined): unknown[] | undefined {
  const at = p.type === 'var' ? ROOT : p.at!;
  const n = p.type === 'var' ? undefined : p.n;
  const list = applyOverride(overrides, at, n, patchOf(p, value)) ?? [];
  const e = entryOf(list, at, n);
  if (e && e.style && Object.keys(e.style).length === 0) delete e.style;
  const bare = e && Object.keys(e).every((k) => k === 'at' || k === 'n');
  const out = bare ? list.filter((x) => x !== e) : list;
  return out.length > 0 ? out : undefined;
}

/** A CSS `url` of a path relative to the page, quotes and backslashes escaped. */
export const cssUrl = (path: string) => `url("${path.replace(/["\\]/g, (c) => `\\${c}`)}")`;

/** A project path as seen from a page's folder. */
export function relativeTo(pagePath: string, file: string): string {
  const from = pagePath.split('/').slice(0, -1);
  const to = file.split('/');
  let i = 0;
  while (i < from.length && i < to.length - 1 && from[i] === to[i]) i++;
  return [...from.slice(i).map(() => '..'), ...to.slice(i)].join('/');
}

/** The row name of a variable: hyphens dropped at the front, hyphens and underscores as blanks,
 *  camel case split, lower case with a capital first letter. */
export function varRowName(v: string): string {
  const words = v.replace(/^-+/, '').replace(/[-_]+/g, ' ').replace(/([a-z0-9])([A-Z])/g, '$1 $2').trim().toLowerCase();
  return words ? words[0].toUpperCase() + words.slice(1) : v;
}

const COLOUR_FN = /^(rgba?|hsla?|hwb|lab|lch|oklab|oklch|color)\(/i;
const NUMBER = /^(-?(?:\d+\.?\d*|\.\d+))([a-z%]*)$/i;

export type VarEditor = { kind: 'font' } | { kind: 'colour' } | { kind: 'number'; n: number; unit: string; step: number } | { kind: 'quoted'; text: string } | { kind: 'text' };

/** How a variable's value is edited: a font, a colour, a number with its unit, a quoted string or
 *  plain text; `isColour` is the browser's own test of a bare word. */
export function varEditor(name: string, value: string, isColour: (word: string) => boolean): VarEditor {
  const v = value.trim();
  const num = NUMBER.exec(v);
  const colour = /^#([0-9a-f]{3,4}|[0-9a-f]{6}|[0-9a-f]{8})$/i.test(v) || COLOUR_FN.test(v) || (/^[a-z]+$/i.test(v) && isColour(v));
  if (/font|family|typeface/i.test(name) && !num && !colour) return { kind: 'font' };
  if (colour) return { kind: 'colour' };
  if (num) {
    const n = Number(num[1]);
    return { kind: 'number', n, unit: num[2], step: Number.isInteger(n) && Math.abs(n) >= 2 ? 1 : 0.1 };
  }
  const q = /^(["'])([\s\S]*)\1$/.exec(v);
  if (q) return { kind: 'quoted', text: q[2].replace(/\\([0-9a-f]{1,6}) ?|\\([\s\S])/gi, (_, hex, ch) => (hex ? String.fromCodePoint(parseInt(hex, 16)) : ch)) };
  return { kind: 'text' };
}

/** A number written back with its unit, to 0.001. */
export const varNumber = (n: number, unit: string) => `${Math.round(n * 1000) / 1000}${unit}`;
/** A string written back in double quotes, backslashes, quotes and line breaks escaped. */
export const varQuoted = (text: string) => `"${text.replace(/\\/g, '\\\\').replace(/"/g, '\\"').replace(/\n/g, '\\A ')}"`;

/** A name not yet taken: the base, else with " 2", " 3", …; "Property" for an empty base. */
export function uniqueName(base: string, taken: string[]): string {
  const b = base.trim() || 'Property';
  if (!taken.includes(b)) return b;
  for (let i = 2; ; i++) if (!taken.includes(`${b} ${i}`)) return `${b} ${i}`;
}

/** A property's name made of a layer's words: the first 24 characters and "…". */
export const wordsName = (words: string) => {
  const w = words.trim().replace(/\s+/g, ' ');
  return w.length > 24 ? `${w.slice(0, 24)}…` : w;
};

/** A rename typed for a property: trimmed, at most 40 characters; null when empty or taken. */
export function renamed(text: string, was: string, taken: string[]): string | null {
  const v = text.trim().slice(0, 40);
  if (!v || v === was || taken.includes(v)) return null;
  return v;
}
