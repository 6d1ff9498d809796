// Copying layers and pasting them into a page: the layer clipboard (kept in local storage, so every
// editor window shares it), the choice of the page clips to paste into, and the paste itself, which
// writes the page file through the page text routes with undo and redo steps of its own. Pastes run
// one at a time in the order asked.
//
//   const desk = new LayerDesk(deps);
//   await desk.copy([{ clip: 'a', at: 'h1' }]);        // null, or the message to show
//   await desk.paste(null);                            // into the page under the playhead

import { ApiError } from '../../lib/api';
import { LOCAL } from '../../lib/storage';
import type { Film, Op } from '../filmops';
import { lastCopied } from '../timeline/paste';
import { writeCopies, writeSnapshots, type CopyItem, type LayerSource, type Written } from './copywriter';
import { allUnder, attrOf, bodyChildren, parsePage, targetOf, wordsOf, type El } from './pagetext';
import type { Words } from '../../lib/words';

export type LayerClipboard = {
  project: string; atMs: number;
  clips: { from: string; src: string; layers: LayerSource[] }[];
  pasted?: { spot: string; n: number; ats: string[] };
};
export type PasteTarget = { kind: 'own' | 'other'; clip: string; src: string; layers: LayerSource[]; from: string };

/** The copy shift per paste, in px on both axes. */
export const SHIFT_PX = 24;
/** A shared page's copy takes " 2" … up to this number before giving up. */
export const MAX_NAME = 50;

const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);

/** The clipboard in storage when it is valid, else null. */
export function readClipboard(storage: Pick<Storage, 'getItem'>): LayerClipboard | null {
  let v: unknown;
  try {
    v = JSON.parse(storage.getItem(LOCAL.layerClipboard) ?? 'null');
  } catch {
    return null;
  }
  if (!isObj(v) || typeof v.project !== 'string' || !Array.isArray(v.clips) || v.clips.length === 0) return null;
  if (!v.clips.every((c: unknown) => isObj(c) && Array.isArray(c.layers))) return null;
  return v as LayerClipboard;
}

export function writeClipboard(storage: Pick<Storage, 'setItem' | 'removeItem'>, c: LayerClipboard | null) {
  try {
    if (c) storage.setItem(LOCAL.layerClipboard, JSON.stringify(c));
    else storage.removeItem(LOCAL.layerClipboard);
  } catch {
    // a full or refused storage keeps the clipboard it had
  }
}

type FilmClip = { id: string; src: string; page: boolean; locked: boolean };

/** Every clip of the film with its page path and its track's lock. */
export function filmClips(film: Film | null): FilmClip[] {
  const out: FilmClip[] = [];
  for (const t of Array.isArray(film?.tracks) ? film!.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) {
      if (typeof c?.id !== 'string') continue;
      const src = typeof c.src === 'string' ? c.src : '';
      out.push({ id: c.id, src, page: /\.html?$/i.test(src), locked: !!t.locked });
    }
  }
  return out;
}

/** Where a paste goes: the targets, or the reason there are none ('locked' or 'none'). */
export function chooseTargets(cb: LayerClipboard, o: { project: string; film: Film | null; given: string | null; under: string[] }):
  PasteTarget[] | 'locked' | 'none' {
  const clips = filmClips(o.film);
  const byId = new Map(clips.map((c) => [c.id, c]));
  const usable = (id: string | null) => {
    const c = id ? byId.get(id) : undefined;
    return c && c.page && !c.locked ? c : null;
  };
  const all = cb.clips.flatMap((c) => c.layers);
  const first = cb.clips[0];
  const target = (kind: 'own' | 'other', c: FilmClip, layers = all, from = first.from): PasteTarget => ({ kind, clip: c.id, src: c.src, layers, from });
  let out: PasteTarget[] = [];
  if (cb.project !== o.project) {
    const c = usable(o.given) ?? o.under.map(usable).find(Boolean) ?? null;
    if (c) out = [target('other', c)];
  } else if (cb.clips.length > 1) {
    out = cb.clips.map((k) => { const c = usable(k.from); return c ? target('own', c, k.layers, k.from) : null; }).filter((x): x is PasteTarget => !!x);
  } else {
    const given = usable(o.given);
    const same = (c: FilmClip) => c.id === first.from || c.src === first.src;
    if (given) out = [target(same(given) ? 'own' : 'other', given)];
    else {
      const under = o.under.map(usable).filter((c): c is FilmClip => !!c);
      const mine = under.find(same);
      if (mine) out = [target('own', mine)];
      else if (under[0]) out = [target('other', under[0])];
      else { const c = usable(first.from); if (c) out = [target('own', c)]; }
    }
  }
  if (out.length) return out;
  const lockedCopy = cb.project === o.project && cb.clips.some((k) => byId.get(k.from)?.locked);
  return lockedCopy ? 'locked' : 'none';
}

/** The paste's spot and count: the same spot as the last paste counts on, else 1 when any target is
 *  the copied page (a copy must not lie on what it copies), else 0. */
export function pasteCount(cb: LayerClipboard, targets: PasteTarget[]): { spot: string; n: number } {
  const spot = targets.map((t) => [t.kind, t.clip, ...t.layers.map((l) => l.at ?? '')].join(' ')).join('\n');
  if (cb.pasted && cb.pasted.spot === spot) return { spot, n: cb.pasted.n + 1 };
  return { spot, n: targets.some((t) => t.kind === 'own') ? 1 : 0 };
}

/** Finds a copied layer in its page's text: by tag, id, classes and words; among several the one its
 *  selector finds (through `select`), else the first; none: the only element the selector finds. */
export function findLayer(text: string, root: El, l: LayerSource, select: (sel: string) => El[] | null): El | null {
  const under = bodyChildren(root).flatMap(allUnder);
  const classes = (e: El) => (attrOf(e, 'class')?.value ?? '').split(/\s+/).filter(Boolean);
  const like = under.filter((e) => e.tag === l.tag && (attrOf(e, 'id')?.value ?? null) === (l.id ?? null)
    && l.classes.every((c) => classes(e).includes(c)) && wordsOf(text, e) === l.text);
  const bySel = l.at ? select(l.at) : null;
  if (like.length === 1) return like[0];
  if (like.length > 1) return like.find((e) => bySel?.includes(e)) ?? like[0];
  return bySel && bySel.length === 1 ? bySel[0] : null;
}

/** The elements of the page text a selector finds, through the browser's parser; null without one. */
export function selectInText(text: string, root: El, sel: string): El[] | null {
  if (typeof DOMParser === 'undefined') return null;
  let found: Element[];
  try {
    found = Array.from(new DOMParser().parseFromString(text, 'text/html').querySelectorAll(sel));
  } catch {
    return null;
  }
  const base = bodyChildren(root);
  return found.map((f) => {
    const path: number[] = [];
    for (let e: Element | null = f; e && e.parentElement && e.localName !== 'body'; e = e.parentElement) path.unshift(Array.from(e.parentElement.children).indexOf(e));
    let el: El | null = base[path[0]] ?? null;
    for (const i of path.slice(1)) el = el ? el.children.filter((c): c is El => c.kind === 'el')[i] ?? null : null;
    return el && el.tag === f.localName ? el : null;
  }).filter((e): e is El => !!e);
}

/** The clip's overrides once the copies exist: entries whose selector would find the copies too
 *  take the selectors the film page answered (their `n` dropped); null when none changes. */
export function renamedOverrides(film: Film | null, clip: string, moved: unknown[] | undefined): unknown[] | null {
  if (!Array.isArray(moved) || !moved.some((m) => typeof m === 'string' && m)) return null;
  let list: unknown[] | null = null;
  for (const t of Array.isArray(film?.tracks) ? film!.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) if (c?.id === clip && Array.isArray(c.overrides)) list = c.overrides;
  }
  if (!list) return null;
  return list.map((e, i) => {
    const to = moved[i];
    if (!isObj(e) || typeof to !== 'string' || !to) return e;
    const { n: _n, ...rest } = e;
    return { ...rest, at: to };
  });
}

/** A free name for a shared page's copy: " 2", " 3", … before its extension (".html" when none). */
export function copyName(path: string, n: number): string {
  const slash = path.lastIndexOf('/');
  const dot = path.lastIndexOf('.');
  return dot > slash ? `${path.slice(0, dot)} ${n}${path.slice(dot)}` : `${path} ${n}.html`;
}

/** Takes each inserted text out of a page text once; null when one is not found exactly once. */
export function takeOut(text: string, inserted: string[]): { text: string; at: number[] } | null {
  let out = text;
  const at: number[] = [];
  for (const piece of inserted) {
    const i = out.indexOf(piece);
    if (i < 0 || out.indexOf(piece, i + 1) >= 0) return null;
    out = out.slice(0, i) + out.slice(i + piece.length);
    at.push(i);
  }
  return { text: out, at };
}

/** Puts taken-out texts back at the places they were taken from (the reverse of takeOut). */
export function putBack(text: string, inserted: string[], at: number[]): string {
  let out = text;
  for (let k = inserted.length - 1; k >= 0; k--) out = out.slice(0, at[k]) + inserted[k] + out.slice(at[k]);
  return out;
}

export type DeskDeps = {
  project: string;
  film: () => Film | null;
  playheadMs: () => number;
  ask: (op: string, args?: Record<string, unknown>) => Promise<unknown>;
  readPage: (path: string) => Promise<{ text: string; rev: string }>;
  /** Writes a page against the revision seen (null: it must not exist; text null deletes); the new revision. */
  writePage: (path: string, text: string | null, expect: string | null, undo?: boolean) => Promise<string | null>;
  bring: (from: string, clip: { src: string }) => Promise<{ src?: string }>;
  /** One film edit with the pages' undo and redo attached, or a step of those alone (no ops). */
  edit: (ops: Op[], label: string, outside: { undo: () => Promise<string | null>; redo: () => Promise<string | null> }) => Promise<string | null>;
  select: (clip: string, locs: string[]) => void;
  storage: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>;
  words: Words;
  wait: (ms: number) => Promise<void>;
};

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const conflict = (e: unknown) => e instanceof ApiError && e.status === 409;

type PageWrite = { path: string; undo: () => Promise<string | null>; redo: () => Promise<string | null>; setSrc?: { clip: string; src: string } };

export class LayerDesk {
  private queue: Promise<unknown> = Promise.resolve();

  constructor(private d: DeskDeps) {}

  get clipboard() { return readClipboard(this.d.storage); }

  /** Empties the layer clipboard (copying clips does). */
  clear() { writeClipboard(this.d.storage, null); }

  /** Copies layers ({clip, at, n}) to the clipboard; the message of a failure, null when copied. */
  async copy(layers: { clip: string; at: string; n?: number }[]): Promise<string | null> {
    const byClip = new Map<string, { at: string; n?: number }[]>();
    for (const l of layers) byClip.set(l.clip, [...(byClip.get(l.clip) ?? []), typeof l.n === 'number' ? { at: l.at, n: l.n } : { at: l.at }]);
    const clips: LayerClipboard['clips'] = [];
    const srcOf = new Map(filmClips(this.d.film()).map((c) => [c.id, c.src]));
    for (const [clip, of] of byClip) {
      const got = await this.d.ask('layerSource', { clip, of }).catch(() => null);
      if (!Array.isArray(got) || got.length !== of.length || got.some((x) => !isObj(x))) return this.d.words('layers.cantCopy');
      clips.push({ from: clip, src: srcOf.get(clip) ?? '', layers: got as LayerSource[] });
    }
    if (clips.length === 0) return null;
    writeClipboard(this.d.storage, { project: this.d.project, atMs: this.d.playheadMs(), clips });
    // Copying layers empties the clip clipboard.
    lastCopied.current = null;
    return null;
  }

  /** Pastes the clipboard (into `given` when it is a page clip); runs after the pastes asked before. */
  paste(given: string | null): Promise<string | null> {
    const go = async () => {
      const tree = await this.d.ask('tree').catch(() => null);
      const under = Array.isArray(tree) ? tree.filter((c) => isObj(c) && typeof c.clip === 'string').map((c) => c.clip as string) : [];
      return this.pasteNow(given, under);
    };
    const run = this.queue.then(go, go);
    this.queue = run.catch(() => {});
    return run;
  }

  private async pasteNow(given: string | null, under: string[]): Promise<string | null> {
    const t = this.d.words;
    const cb = this.clipboard;
    if (!cb) return t('layers.nothingCopied');
    const targets = chooseTargets(cb, { project: this.d.project, film: this.d.film(), given, under });
    if (targets === 'locked') return t('timeline.trackLocked');
    if (targets === 'none') return t('layers.noPage');
    const { spot, n } = pasteCount(cb, targets);
    const shift = SHIFT_PX * n;
    const writes: PageWrite[] = [];
    const ats: string[] = [];
    const selected: { clip: string; ats: string[] }[] = [];
    const sets: Op[] = [];
    try {
      for (const tg of targets) {
        const written = await this.pasteInto(cb, tg, shift, n > 1 && cb.pasted ? cb.pasted.ats : []);
        writes.push(written.write);
        if (written.overrides) sets.push({ op: 'set', clip: tg.clip, field: 'overrides', value: written.overrides });
        ats.push(...written.ats);
        selected.push({ clip: tg.clip, ats: written.ats });
      }
    } catch (e) {
      for (const w of [...writes].reverse()) await w.undo().catch(() => null);
      return messageOf(e);
    }
    const ops: Op[] = [...writes.filter((w) => w.setSrc).map((w): Op => ({ op: 'set', clip: w.setSrc!.clip, field: 'src', value: w.setSrc!.src })), ...sets];
    const outside = {
      undo: async () => { for (const w of [...writes].reverse()) { const m = await w.undo(); if (m) return m; } return null; },
      redo: async () => { for (const w of writes) { const m = await w.redo(); if (m) return m; } return null; },
    };
    const failed = await this.d.edit(ops, 'history.stepPaste', outside);
    if (failed) return failed;
    const moved = new Map(writes.filter((w) => w.setSrc).map((w) => [w.setSrc!.clip, w.setSrc!.src]));
    writeClipboard(this.d.storage, {
      ...cb, clips: cb.clips.map((c) => (moved.has(c.from) ? { ...c, src: moved.get(c.from)! } : c)), pasted: { spot, n, ats },
    });
    void this.selectCopies(selected);
    return null;
  }

  // The new text of one target page: the own paste when every layer is found in the file, else the snapshots.
  private async pasteInto(cb: LayerClipboard, tg: PasteTarget, shift: number, earlier: string[]) {
    const page = await this.d.readPage(tg.src);
    let written: (Written & { moved?: unknown[] }) | null = null;
    if (tg.kind === 'own') written = await this.ownText(page.text, tg, shift, earlier);
    if (!written) {
      if (tg.layers.some((l) => !l.snapshot)) throw new Error(this.d.words('layers.cantCopy'));
      let folder = '';
      if (cb.project !== this.d.project && tg.layers.some((l) => /url\(|src=|href=/.test(l.snapshot!.html + l.snapshot!.fonts.join('')))) {
        const copied = cb.clips.find((c) => c.from === tg.from) ?? cb.clips[0];
        const brought = await this.d.bring(cb.project, { src: copied.src });
        const src = typeof brought?.src === 'string' ? brought.src : '';
        const tail = copied.src;
        folder = src.endsWith(tail) ? src.slice(0, src.length - tail.length).replace(/\/+$/, '') : '';
      }
      written = writeSnapshots(page.text, tg.layers, { shift, page: tg.src, folder });
      if (!written) throw new Error(this.d.words('layers.cantCopy'));
    }
    const shared = filmClips(this.d.film()).some((c) => c.id !== tg.clip && c.src === tg.src);
    const write = shared ? await this.writeNew(tg, written) : await this.writeOver(tg.src, page, written);
    const overrides = renamedOverrides(this.d.film(), tg.clip, written.moved);
    return { write, ats: written.ats, overrides };
  }

  private async ownText(text: string, tg: PasteTarget, shift: number, earlier: string[]): Promise<(Written & { moved?: unknown[] }) | null> {
    const root = parsePage(text);
    const els = tg.layers.map((l) => findLayer(text, root, l, (sel) => selectInText(text, root, sel)));
    if (els.some((e) => !e)) return null;
    const of = tg.layers.map((l) => l.at);
    if (of.some((a) => !a)) return null;
    const after = await this.d.ask('afterCopy', { clip: tg.clip, of: of.map((at) => ({ at })) }).catch(() => null) as
      { places?: CopyItem['place'][]; looks?: CopyItem['look'][]; moved?: unknown[] } | null;
    const items: CopyItem[] = tg.layers.map((layer, i) => ({
      layer, target: targetOf(root, els[i]!)!,
      place: after?.places?.[i] && Array.isArray(after.places[i].siblings) ? after.places[i] : null,
      look: Array.isArray(after?.looks?.[i]) ? after!.looks![i] : [],
    }));
    if (items.some((it) => !it.target)) return null;
    const w = writeCopies(text, items, shift, earlier);
    return w && Array.isArray(after?.moved) ? { ...w, moved: after!.moved } : w;
  }

  // A page shown by another clip too: the copy goes into a new file that only this clip shows.
  private async writeNew(tg: PasteTarget, w: Written): Promise<PageWrite> {
    for (let n = 2; n <= MAX_NAME; n++) {
      const path = copyName(tg.src, n);
      let rev: string | null;
      try {
        rev = await this.d.writePage(path, w.text, null);
      } catch (e) {
        if (conflict(e) && n < MAX_NAME) continue;
        throw e;
      }
      let now = rev;
      return {
        path, setSrc: { clip: tg.clip, src: path },
        undo: async () => { await this.d.writePage(path, null, now, true); now = null; return null; },
        redo: async () => { now = await this.d.writePage(path, w.text, null); return null; },
      };
    }
    throw new Error('unreachable');
  }

  // The page written over against the revision read; undo writes the old text back, or takes the
  // inserted texts out of a page changed since.
  private async writeOver(path: string, page: { text: string; rev: string }, w: Written): Promise<PageWrite> {
    let rev = await this.d.writePage(path, w.text, page.rev);
    let taken: number[] | null = null;
    const t = this.d.words;
    return {
      path,
      undo: async () => {
        try {
          rev = await this.d.writePage(path, page.text, rev, true);
          taken = null;
          return null;
        } catch (e) {
          if (!conflict(e)) throw e;
        }
        const now = await this.d.readPage(path);
        const out = takeOut(now.text, w.inserted);
        if (!out) return t('layers.pageChanged');
        rev = await this.d.writePage(path, out.text, now.rev, true);
        taken = out.at;
        return null;
      },
      redo: async () => {
        if (!taken) {
          try {
            rev = await this.d.writePage(path, w.text, rev);
            return null;
          } catch (e) {
            if (!conflict(e)) throw e;
          }
        }
        const now = await this.d.readPage(path);
        const back = taken ? putBack(now.text, w.inserted, taken) : null;
        if (back === null) return t('layers.pageChanged');
        rev = await this.d.writePage(path, back, now.rev);
        return null;
      },
    };
  }

  // The copies are selected once the film page shows them: asked up to 40 times, 150 ms apart.
  private async selectCopies(list: { clip: string; ats: string[] }[]) {
    for (const { clip, ats } of list) {
      for (let k = 0; k < 40; k++) {
        const got = await Promise.all(ats.map((loc) => this.d.ask('layer', { clip, loc, any: true }).catch(() => null)));
        if (got.every(Boolean) || k === 39) {
          const found = ats.filter((_a, i) => got[i]);
          if (found.length) this.d.select(clip, found);
          break;
        }
        await this.d.wait(150);
      }
    }
  }
}
