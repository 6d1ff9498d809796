// The writer of layer copies: it makes the new page text from the old one by inserting each copy
// (new ids, the copied layer's look as rules of its own, its tweaks, its place and the paste's
// shift written in) and nothing else, and the snapshot writer for pastes into another page. Pure
// functions over the page text model (pagetext.ts).
//
//   const r = writeCopies(text, [{ layer, target, place, look }], 24);   // r.text, r.ats, r.inserted
//   const s = writeSnapshots(text, [layer], { shift: 0, page: 'shots/b.html', map });

import { allUnder, attrOf, atTarget, bodyElement, elements, parsePage, type El, type Target } from './pagetext';

/** What the film page told of a copied layer (its `layerSource` answer). */
export type LayerSource = {
  at: string | null; tag: string; id: string | null; classes: string[]; text: string;
  place: { position?: string; left: number; top: number; width: number; height: number } | null;
  tweaks: { path: number[]; tag: string; t?: [number, number]; s?: number | [number, number]; r?: number; style?: Record<string, unknown>; text?: string }[];
  snapshot: { html: string; fonts: string[]; base: string } | null;
};
export type LookRule = { sheet: number | null; within: string[]; pseudo: string | null; weight: [number, number, number]; decls: [string, string][] };
export type CopyItem = {
  layer: LayerSource; target: Target;
  /** Where the film page would put the copy among its siblings (after the one at `after`, −1 first). */
  place: { after: number; siblings: string[] } | null;
  look: { path: number[]; rules: LookRule[] }[];
};
export type Written = { text: string; ats: string[]; inserted: string[] };

type Insert = { at: number; text: string; order: number };

/** An identifier as the CSS Object Model serialises it. */
export function cssEscape(id: string): string {
  let out = '';
  for (let i = 0; i < id.length; i++) {
    const c = id.charCodeAt(i);
    const ch = id[i];
    if (c === 0) out += '\ufffd';
    else if ((c >= 1 && c <= 0x1f) || c === 0x7f || (i === 0 && c >= 0x30 && c <= 0x39) || (i === 1 && c >= 0x30 && c <= 0x39 && id[0] === '-')) {
      out += `\\${c.toString(16)} `;
    } else if (i === 0 && ch === '-' && id.length === 1) out += '\\-';
    else if (c >= 0x80 || ch === '-' || ch === '_' || /[0-9a-zA-Z]/.test(ch)) out += ch;
    else out += `\\${ch}`;
  }
  return out;
}

/** Every id the page text uses. */
export function idsIn(root: El): Set<string> {
  const out = new Set<string>();
  for (const e of allUnder(root)) {
    const v = attrOf(e, 'id')?.value;
    if (v) out.add(v);
  }
  return out;
}

/** A new id from an old one (or a class or tag): its base without a trailing copy suffix, then
 *  "-copy", "-copy-2", … until one is used nowhere; the new one counts as used. */
export function copyId(old: string, used: Set<string>): string {
  const base = old.replace(/-copy(-?\d+)?$/, '') || 'layer';
  let id = `${base}-copy`;
  for (let n = 2; used.has(id); n++) id = `${base}-copy-${n}`;
  used.add(id);
  return id;
}

const UNITLESS = new Set(['opacity', 'z-index', 'font-weight', 'line-height', 'flex']);
const kebab = (k: string) => (k.startsWith('--') ? k : k.replace(/[A-Z]/g, (c) => `-${c.toLowerCase()}`));
const escAttr = (v: string) => v.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
const escText = (v: string) => v.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

/** The declarations a tweak writes onto an element, in order. */
export function tweakDecls(tw: LayerSource['tweaks'][number]): [string, string][] {
  const out: [string, string][] = [];
  if (Array.isArray(tw.t)) out.push(['translate', `${tw.t[0]}px ${tw.t[1]}px`]);
  if (tw.s !== undefined) out.push(['scale', Array.isArray(tw.s) ? `${tw.s[0]} ${tw.s[1]}` : String(tw.s)]);
  if (typeof tw.r === 'number') out.push(['rotate', `${tw.r}deg`]);
  for (const [k, v] of Object.entries(tw.style ?? {})) {
    if (v === null || v === undefined || v === '') continue;
    const name = kebab(k);
    out.push([name, typeof v === 'number' && !UNITLESS.has(name) ? `${v}px` : String(v)]);
  }
  return out;
}

/** The `translate` a style attribute sets, as two px numbers, else [0, 0]. */
export function translateOf(style: string | null | undefined): [number, number] {
  const m = /(?:^|;)\s*translate\s*:\s*(-?[\d.]+)px(?:\s+(-?[\d.]+)px)?/i.exec(style ?? '');
  return m ? [Number(m[1]), Number(m[2] ?? 0)] : [0, 0];
}

type ElementPlan = {
  ids: Map<string, string>;
  /** Per element (by its place in allUnder of the copied root): declarations to append, words, a new id to add. */
  decls: Map<El, [string, string][]>;
  words: Map<El, string>;
  addId: Map<El, string>;
  rootId: string;
  /** Addresses mapped when the copy goes elsewhere; null keeps them. */
  mapAddress: ((a: string) => string) | null;
};

const ID_LISTS = new Set(['for', 'aria-labelledby', 'aria-describedby', 'aria-controls', 'aria-owns', 'list', 'form', 'headers']);
const ADDRESSES = new Set(['src', 'href', 'poster', 'xlink:href']);

function rewriteAttr(name: string, v: string, p: ElementPlan): string {
  if (ID_LISTS.has(name)) return v.split(/(\s+)/).map((w) => p.ids.get(w) ?? w).join('');
  if (ADDRESSES.has(name)) {
    if (v.startsWith('#') && p.ids.has(v.slice(1))) return `#${p.ids.get(v.slice(1))}`;
    return p.mapAddress ? p.mapAddress(v) : v;
  }
  return v.replace(/url\(\s*(['"]?)([^'")]*)\1\s*\)/g, (m, q: string, u: string) => {
    if (u.startsWith('#') && p.ids.has(u.slice(1))) return `url(${q}#${p.ids.get(u.slice(1))}${q})`;
    return p.mapAddress ? `url(${q}${p.mapAddress(u)}${q})` : m;
  });
}

const onlyTextAndBr = (e: El) => e.children.every((c) => c.kind === 'text' || c.tag === 'br');

/** The copy of one element as text: scripts and `on…` attributes left out, ids and references
 *  renewed, declarations and words written in. */
function writeElement(text: string, e: El, p: ElementPlan): string {
  if (e.tag === 'script') return '';
  let out = text.slice(e.start, e.nameEnd);
  const newId = p.addId.get(e);
  if (newId) out += ` id="${escAttr(newId)}"`;
  const decls = p.decls.get(e) ?? [];
  let last = e.nameEnd;
  let styled = false;
  for (const a of e.attrs) {
    const gap = text.slice(last, a.start);
    last = a.end;
    if (/^on/.test(a.name)) continue;
    let v = a.value;
    if (a.name === 'id' && v !== null && p.ids.has(v)) v = p.ids.get(v)!;
    else if (v !== null) v = rewriteAttr(a.name, v, p);
    if (a.name === 'style') {
      styled = true;
      const extra = decls.map(([k, x]) => `${k}: ${x}`).join('; ');
      if (extra) {
        const base = (v ?? '').trim();
        v = base ? `${base}${base.endsWith(';') ? ' ' : '; '}${extra}` : extra;
      }
    }
    out += gap + (v === a.value ? text.slice(a.start, a.end) : `${a.name}="${escAttr(v ?? '')}"`);
  }
  if (!styled && decls.length) out += ` style="${escAttr(decls.map(([k, x]) => `${k}: ${x}`).join('; '))}"`;
  out += text.slice(last, e.openEnd);
  if (e.end === e.openEnd) return out;
  const words = p.words.get(e);
  if (words !== undefined && onlyTextAndBr(e)) {
    out += escText(words).replace(/\r?\n/g, '<br>');
  } else {
    let given = words === undefined;
    for (const c of e.children) {
      if (c.kind === 'el') { out += writeElement(text, c, p); continue; }
      const run = text.slice(c.start, c.end);
      if (words === undefined || e.tag === 'style') { out += run; continue; }
      if (run.trim() === '') { out += run; continue; }
      if (!given) { out += escText(words); given = true; }
    }
  }
  return out + text.slice(e.closeStart, e.end);
}

const pathIn = (root: El, path: number[]): El | null => {
  let e: El | null = root;
  for (const i of path) e = e ? elements(e)[i] ?? null : null;
  return e;
};

/** Plans the new ids, tweaks, place and shift of one copied element. */
function planCopy(root: El, layer: LayerSource, used: Set<string>, shift: number, withPlace: boolean, lookIds: number[][]): ElementPlan {
  const p: ElementPlan = { ids: new Map(), decls: new Map(), words: new Map(), addId: new Map(), rootId: '', mapAddress: null };
  for (const e of allUnder(root)) {
    if (e.tag === 'script') continue;
    const id = attrOf(e, 'id')?.value;
    if (id && !p.ids.has(id)) p.ids.set(id, copyId(id, used));
  }
  const rid = attrOf(root, 'id')?.value;
  const idFor = (e: El) => {
    const own = attrOf(e, 'id')?.value;
    if (own && p.ids.has(own)) return p.ids.get(own)!;
    if (p.addId.has(e)) return p.addId.get(e)!;
    const cls = (attrOf(e, 'class')?.value ?? '').trim().split(/\s+/)[0];
    const made = copyId(cls || e.tag, used);
    p.addId.set(e, made);
    return made;
  };
  p.rootId = rid && p.ids.has(rid) ? p.ids.get(rid)! : idFor(root);
  for (const path of lookIds) { const e = pathIn(root, path); if (e) idFor(e); }
  const push = (e: El, d: [string, string][]) => p.decls.set(e, [...(p.decls.get(e) ?? []), ...d]);
  let moved: [number, number] | null = null;
  for (const tw of layer.tweaks ?? []) {
    const e = pathIn(root, tw.path ?? []);
    if (!e || e.tag !== tw.tag) continue;
    const d = tweakDecls(tw);
    if (e === root && Array.isArray(tw.t)) moved = [tw.t[0], tw.t[1]];
    push(e, e === root ? d.filter(([k]) => k !== 'translate') : d);
    if (typeof tw.text === 'string') p.words.set(e, tw.text);
  }
  const pl = layer.place;
  if (withPlace && pl && pl.position !== 'absolute' && pl.position !== 'fixed') {
    push(root, [['position', 'absolute'], ['left', `${pl.left}px`], ['top', `${pl.top}px`], ['width', `${pl.width}px`],
      ['height', `${pl.height}px`], ['margin', '0'], ['box-sizing', 'border-box']]);
  }
  const base = moved ?? translateOf(attrOf(root, 'style')?.value);
  if (moved || shift !== 0) push(root, [['translate', `${base[0] + shift}px ${base[1] + shift}px`]]);
  return p;
}

/** A look rule as CSS that weighs as the rule it copies and finds only the copy's element. */
export function ruleText(id: string, r: LookRule): string {
  const sel = `#${cssEscape(id)}`;
  const [a, b, c] = r.weight;
  let css = `:where(${sel})${sel.repeat(a)}${':not(.frindlewick-none)'.repeat(b)}${':not(frindlewick-none)'.repeat(c)}${r.pseudo ?? ''} { ${r.decls.map(([k, v]) => `${k}: ${v}`).join('; ')} }`;
  for (const w of [...r.within].reverse()) css = `${w} { ${css} }`;
  return css;
}

const eolOf = (text: string) => (text.includes('\r\n') ? '\r\n' : '\n');
const indentAt = (text: string, at: number) => {
  const line = text.lastIndexOf('\n', at - 1) + 1;
  const lead = text.slice(line, at);
  return /^[ \t]*$/.test(lead) ? lead : '';
};

/** Where a block of head text goes: the end of the head, else after the html start tag, else after
 *  the doctype, else the start; and whether the line ending comes after it (else before). */
function headPlace(text: string, root: El): { at: number; after: boolean } {
  const html = elements(root).find((e) => e.tag === 'html');
  const head = (html ? elements(html) : elements(root)).find((e) => e.tag === 'head');
  if (head) return { at: head.closeStart, after: true };
  if (html) return { at: html.openEnd, after: false };
  const doc = /^\s*<!doctype[^>]*>/i.exec(text);
  return doc ? { at: doc[0].length, after: false } : { at: 0, after: true };
}

/** The page's style elements and stylesheet links, in order (the film page counts its sheets so). */
function sheetElements(root: El): El[] {
  return allUnder(root).filter((e) => e.tag === 'style' || (e.tag === 'link' && /(^|\s)stylesheet(\s|$)/i.test(attrOf(e, 'rel')?.value ?? '')));
}

function applyInserts(text: string, inserts: Insert[]): string {
  // From the end backwards; at one place the later insertion goes first.
  const sorted = [...inserts].sort((a, b) => b.at - a.at || b.order - a.order);
  let out = text;
  for (const i of sorted) out = out.slice(0, i.at) + i.text + out.slice(i.at);
  return out;
}

/** Writes copies of layers found in their own page; null when a target is not found (the caller
 *  falls back to the snapshots). `earlier` names copies a previous paste of this spot made. */
export function writeCopies(text: string, items: CopyItem[], shift: number, earlier: string[] = []): Written | null {
  const root = parsePage(text);
  const found = items.map((it) => atTarget(root, it.target));
  if (found.some((e) => !e)) return null;
  const used = idsIn(root);
  const eol = eolOf(text);
  const inserts: Insert[] = [];
  const ats: string[] = [];
  const inserted: string[] = [];
  const sheets = sheetElements(root);
  const rulesBySheet = new Map<number | null, string[]>();
  let order = 0;
  items.forEach((it, k) => {
    const el = found[k]!;
    if (found.some((o, j) => j !== k && o !== el && o!.start <= el.start && el.end <= o!.end)) return;
    const plan = planCopy(el, it.layer, used, shift, true, it.look.map((l) => l.path));
    for (const l of it.look) {
      const e = pathIn(el, l.path);
      if (!e) continue;
      const own = attrOf(e, 'id')?.value;
      const id = own && plan.ids.has(own) ? plan.ids.get(own)! : plan.addId.get(e)!;
      for (const r of l.rules) {
        const list = rulesBySheet.get(r.sheet) ?? [];
        list.push(ruleText(id, r));
        rulesBySheet.set(r.sheet, list);
      }
    }
    const copy = writeElement(text, el, plan);
    const at = copyPlace(root, el, it.place, earlier);
    const block = eol + indentAt(text, el.start) + copy;
    inserts.push({ at, text: block, order: order++ });
    inserted.push(block);
    ats.push(`#${cssEscape(plan.rootId)}`);
  });
  for (const [sheet, rules] of rulesBySheet) {
    const owner = typeof sheet === 'number' ? sheets[sheet] : undefined;
    const body = bodyElement(root);
    const inBody = owner && body && body.start <= owner.start && owner.end <= body.end;
    const style = `<style>${eol}${rules.join(eol)}${eol}</style>`;
    if (owner && !inBody) {
      const block = eol + style;
      inserts.push({ at: owner.end, text: block, order: order++ });
      inserted.push(block);
    } else {
      const h = headPlace(text, root);
      const block = h.after ? style + eol : eol + style;
      inserts.push({ at: h.at, text: block, order: order++ });
      inserted.push(block);
    }
  }
  return { text: applyInserts(text, inserts), ats, inserted };
}

// After an earlier copy of this spot still in the page; else after the sibling the film page chose,
// when the parent still has the siblings it saw; else right after the copied layer.
function copyPlace(root: El, el: El, place: CopyItem['place'], earlier: string[]): number {
  for (const sel of [...earlier].reverse()) {
    const id = sel.startsWith('#') ? sel.slice(1).replace(/\\(.)/g, '$1') : sel;
    const prev = allUnder(root).find((e) => attrOf(e, 'id')?.value === id);
    if (prev && prev.parent === el.parent) return prev.end;
  }
  const parent = el.parent;
  if (place && parent) {
    const sibs = elements(parent);
    if (sibs.length === place.siblings.length && sibs.every((s, i) => s.tag === place.siblings[i])) {
      if (place.after < 0) return parent.openEnd;
      if (sibs[place.after]) return sibs[place.after].end;
    }
  }
  return el.end;
}

/** Maps a snapshot's address: one under its base is decoded, put under `folder` (the folder a bring
 *  gave, '' for none) and made relative to the target page; other addresses stay. */
export function snapshotAddress(a: string, base: string, folder: string, page: string): string {
  if (!base || !a.startsWith(base)) return a;
  let rest: string;
  try {
    rest = decodeURIComponent(a.slice(base.length).replace(/[?#].*$/, ''));
  } catch {
    return a;
  }
  const file = (folder ? `${folder.replace(/\/+$/, '')}/` : '') + rest;
  const from = page.split('/').slice(0, -1);
  const to = file.split('/');
  let k = 0;
  while (k < from.length && k < to.length - 1 && from[k] === to[k]) k++;
  return [...from.slice(k).map(() => '..'), ...to.slice(k)].join('/');
}

/** Writes layers from their snapshots before the page's `</body>` (or at its end), their fonts as
 *  one style element in the head; null when a layer has no snapshot. */
export function writeSnapshots(text: string, layers: LayerSource[], o: { shift: number; page: string; folder: string }): Written | null {
  if (layers.some((l) => !l.snapshot || typeof l.snapshot.html !== 'string')) return null;
  const root = parsePage(text);
  const used = idsIn(root);
  const eol = eolOf(text);
  const body = bodyElement(root);
  const at = body && body.closeStart < body.end ? body.closeStart : text.length;
  const inserts: Insert[] = [];
  const ats: string[] = [];
  const inserted: string[] = [];
  const fonts: string[] = [];
  let order = 0;
  for (const l of layers) {
    const snap = l.snapshot!;
    const doc = parsePage(snap.html);
    const el = allUnder(doc).find((e) => e !== doc && e.tag !== 'html' && e.tag !== 'head' && e.tag !== 'body');
    if (!el) return null;
    const plan = planCopy(el, { ...l, tweaks: [], place: null }, used, o.shift, false, []);
    plan.mapAddress = (a) => snapshotAddress(a, snap.base, o.folder, o.page);
    const block = writeElement(snap.html, el, plan) + eol;
    inserts.push({ at, text: block, order: order++ });
    inserted.push(block);
    ats.push(`#${cssEscape(plan.rootId)}`);
    for (const f of snap.fonts ?? []) {
      const mapped = f.replace(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g, (_m, q: string, u: string) => `url(${q}${snapshotAddress(u, snap.base, o.folder, o.page)}${q})`);
      if (!fonts.includes(mapped)) fonts.push(mapped);
    }
  }
  if (fonts.length) {
    const h = headPlace(text, root);
    const style = `<style>${eol}${fonts.join(eol)}${eol}</style>`;
    const block = h.after ? style + eol : eol + style;
    inserts.push({ at: h.at, text: block, order: order++ });
    inserted.push(block);
  }
  return { text: applyInserts(text, inserts), ats, inserted };
}

