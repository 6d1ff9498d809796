// The look sections' targets: one clip, several clips or a layer, each read by kebab-case CSS
// property and changed by a change function ({property: value, or null to remove}). The editor of
// several targets previews a change on each, remembering what each had before the first preview,
// commits it against those remembered values writing only what differs, and reverts the previews.
//
//   const ed = new LookEditor([clipTarget(clip, hooks)]);
//   ed.preview((t) => ({ opacity: '0.5' }));  ed.commit((t) => ({ opacity: '0.5' }));

import { MIXED, type Mixed } from './fields';
import { NEUTRAL, camelOf, readCorners, readFilters, readInset, readMaskCss, readStroke } from './look';

export type LookChange = Record<string, string | null>;
export type ChangeFn = (t: LookTarget) => LookChange;

export type LookTarget = {
  id: string;
  /** A property's value as the target has it now (kebab-case name); undefined when unset. */
  read: (prop: string) => string | undefined;
  /** The target's size in px when known (masks are laid out in it). */
  size: { w: number; h: number } | null;
  /** The aspect (width / height) of what it shows as made, when known: the crop to its "Original" shape. */
  aspect?: number;
  preview: (change: LookChange | null) => void;
  /** Writes the change; answers the refusal's message, or null. */
  write: (change: LookChange) => Promise<string | null>;
};

// ---- a clip's style declarations ----------------------------------------------------------------

/** The declarations of a `style` text in order (property names in lower case); semicolons inside
 *  brackets or quotes belong to their value. */
export function parseDecls(text: string | undefined | null): [string, string][] {
  const out: [string, string][] = [];
  let cur = '';
  let depth = 0;
  let quote = '';
  const push = () => {
    const i = cur.indexOf(':');
    if (i > 0) {
      const name = cur.slice(0, i).trim().toLowerCase();
      const value = cur.slice(i + 1).trim();
      if (name && value) out.push([name, value]);
    }
    cur = '';
  };
  for (const ch of text ?? '') {
    if (quote) { cur += ch; if (ch === quote) quote = ''; continue; }
    if (ch === '"' || ch === "'") quote = ch;
    else if (ch === '(') depth++;
    else if (ch === ')') depth = Math.max(0, depth - 1);
    else if (ch === ';' && depth === 0) { push(); continue; }
    cur += ch;
  }
  push();
  return out;
}

/** The `style` text after a change: changed declarations keep their place, new ones go last,
 *  null removes; nothing (undefined) when no declaration is left. */
export function mergeDecls(text: string | undefined | null, change: LookChange): string | undefined {
  const decls = parseDecls(text);
  for (const [prop, value] of Object.entries(change)) {
    const at = decls.findIndex(([n]) => n === prop);
    if (value === null || value === '') { if (at >= 0) decls.splice(at, 1); continue; }
    if (at >= 0) decls[at] = [prop, value];
    else decls.push([prop, value]);
  }
  return decls.length === 0 ? undefined : decls.map(([n, v]) => `${n}: ${v}`).join('; ');
}

/** A clip's removed look property written as its neutral value where the clip's look default is
 *  not neutral (the film draws the default when the style says nothing). */
export function clipLookChange(change: LookChange, style: string | undefined, defaults: Record<string, string>): LookChange {
  const has = new Set(parseDecls(style).map(([n]) => n));
  const out: LookChange = {};
  for (const [prop, value] of Object.entries(change)) {
    if (value === null && !has.has(prop) && defaults[prop] !== undefined && defaults[prop] !== NEUTRAL[prop]) out[prop] = NEUTRAL[prop] ?? null;
    else out[prop] = value;
  }
  return out;
}

// ---- several targets ----------------------------------------------------------------------------

/** What each target held before the first preview of a change, by target id. A view keeps it across
 *  its renders: the stage measures a layer again while a change is previewed and then reads the
 *  previewed values as the layer's own. */
export type LookMemory = Map<string, Record<string, string | undefined>>;

/** A target's value of a property before the previews: the remembered one, else its value now. */
export function rememberedValue(memory: LookMemory, id: string, prop: string, now: () => string | undefined): string | undefined {
  const b = memory.get(id);
  return b && prop in b ? b[prop] : now();
}

export class LookEditor {
  constructor(public targets: LookTarget[], private before: LookMemory = new Map()) {}

  /** The targets' common value of a property, MIXED when they differ. */
  common(prop: string): string | undefined | Mixed {
    const values = this.targets.map((t) => t.read(prop));
    return values.every((v) => v === values[0]) ? values[0] : MIXED;
  }

  private was(t: LookTarget, prop: string): string | undefined {
    return rememberedValue(this.before, t.id, prop, () => t.read(prop));
  }

  /** A view of a target as it was before the previews, for change functions. */
  private asWas(t: LookTarget): LookTarget {
    return { ...t, read: (p) => this.was(t, p) };
  }

  preview(fn: ChangeFn) {
    for (const t of this.targets) {
      const change = fn(this.asWas(t));
      const b = this.before.get(t.id) ?? {};
      for (const p of Object.keys(change)) if (!(p in b)) b[p] = t.read(p);
      this.before.set(t.id, b);
      t.preview(change);
    }
  }

  revert() {
    for (const t of this.targets) if (this.before.has(t.id)) t.preview(null);
    this.before.clear();
  }

  /** Applies the change to every target against its remembered values and writes, per target, only
   *  the properties whose value differs from what it held before the previews; the first refusal is
   *  answered. */
  async commit(fn: ChangeFn): Promise<string | null> {
    let failed: string | null = null;
    for (const t of this.targets) {
      const change = fn(this.asWas(t));
      const diff: LookChange = {};
      for (const [p, v] of Object.entries(change)) if ((v ?? undefined) !== this.was(t, p)) diff[p] = v;
      if (Object.keys(diff).length === 0) { if (this.before.has(t.id)) t.preview(null); continue; }
      const msg = await t.write(diff);
      if (msg) { failed ??= msg; t.preview(null); }
    }
    this.before.clear();
    return failed;
  }
}

const kebabOf = (key: string) => (key.startsWith('--') ? key : key.replace(/^(Webkit|Moz)/, (p) => `-${p.toLowerCase()}`).replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`));
const camelKey = (prop: string) => (prop.startsWith('--') ? prop : prop.replace(/^-(webkit|moz)-/, (_, p) => `${p[0].toUpperCase()}${p.slice(1)}-`).replace(/-([a-z])/g, (_, c) => c.toUpperCase()));
const UNITLESS = new Set(['opacity', 'fontWeight', 'lineHeight', 'zIndex', 'flex', 'flexGrow', 'flexShrink', 'order', 'zoom', 'scale']);

const shownValue = (k: string, v: unknown) => (typeof v === 'number' && !UNITLESS.has(k) ? `${v}px` : String(v));

/** A kebab-case property of a layer as the stage measured it, as CSS text: the stage answers lengths
 *  as bare px numbers and unitless properties as numbers, which the readers and the layer rule take
 *  only as text. */
export function layerReader(style: Record<string, unknown> | undefined): (prop: string) => string | undefined {
  return (prop) => {
    const key = camelOf(prop);
    const v = style?.[key];
    return v === undefined || v === null || v === '' ? undefined : shownValue(key, v);
  };
}

/** An override style as CSS text, one declaration a line; bare numbers of length properties get px. */
export function overrideCss(style: Record<string, unknown> | undefined): string {
  return Object.entries(style ?? {}).map(([k, v]) => `${kebabOf(k)}: ${shownValue(k, v)}`).join('\n');
}

/** The override style patch that turns `old` into the declarations of `text`: new and changed keys
 *  set, dropped keys removed (null). */
export function overrideCssPatch(old: Record<string, unknown> | undefined, text: string): Record<string, string | null> {
  const next = new Map(parseDecls(text.replace(/\n/g, ';')).map(([n, v]) => [camelKey(n), v]));
  const out: Record<string, string | null> = {};
  for (const k of Object.keys(old ?? {})) if (!next.has(k)) out[k] = null;
  for (const [k, v] of next) if (!(k in (old ?? {})) || shownValue(k, (old ?? {})[k]) !== v) out[k] = v;
  return out;
}

const BLENDS = ['normal', 'multiply', 'screen', 'overlay', 'darken', 'lighten', 'color-dodge', 'color-burn', 'soft-light', 'hard-light',
  'difference', 'exclusion', 'hue', 'saturation', 'color', 'luminosity'];
const POSITION_WORD = /^(left|center|right|top|bottom|0|-?\d*\.?\d+%)$/;

/** Whether the look sections manage a clip's declaration and can read it back, so that Custom CSS
 *  leaves it to them. */
export function lookManaged(name: string, value: string): boolean {
  const v = value.trim();
  switch (name) {
    case 'object-fit': return ['contain', 'cover', 'fill'].includes(v);
    case 'object-position': { const p = v.split(/\s+/); return p.length <= 2 && p.every((w) => POSITION_WORD.test(w)); }
    case 'clip-path': return readInset(v) !== null;
    case 'border-radius': return readCorners(v) !== null;
    case 'opacity': return /^\d*\.?\d+$/.test(v);
    case 'mix-blend-mode': return BLENDS.includes(v);
    case 'filter': return readFilters(v) !== null;
    case 'border': { const s = readStroke((p) => (p === 'border' ? v : undefined)); return s !== 'hand'; }
    case 'mask-image': case '-webkit-mask-image': return readMaskCss(v) !== null;
    // The operations that join the mask's layers are written with them.
    case 'mask-composite': case '-webkit-mask-composite': return /^(add|subtract|intersect|exclude)(\s*,\s*(add|subtract|intersect|exclude))*$/.test(v);
    default: return false;
  }
}

/** A clip style's declarations that Custom CSS shows: those the look sections do not read, one a line. */
export function customCss(style: string | undefined): string {
  return parseDecls(style).filter(([n, v]) => !lookManaged(n, v)).map(([n, v]) => `${n}: ${v}`).join('\n');
}

/** The style after Custom CSS was edited: the declarations it showed replaced by those typed,
 *  the look sections' own kept; nothing when none is left. */
export function withCustomCss(style: string | undefined, text: string): string | undefined {
  const kept = parseDecls(style).filter(([n, v]) => lookManaged(n, v));
  const typed = parseDecls(text.replace(/\n/g, ';'));
  const all = [...kept, ...typed];
  return all.length === 0 ? undefined : all.map(([n, v]) => `${n}: ${v}`).join('; ');
}
