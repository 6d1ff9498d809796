// What the media pool shows of its entries: the view kept per project (sort, filter, layout), the
// entries of the open folder or of a search in the chosen order, the folder cards with their counts
// and covers, the texts of sizes, lengths, kinds and proxy states, a file's chat reference, the
// share sent of a folder's uploads and the scroll step at the list's edges.
//
//   const view = readPoolView(id);                       // { sort: 'time', filter: 'all', layout: 'grid' }
//   const shown = shownItems(entries, folders, { open: '', search: 'clip', ...view });
//   sizeText(1536);                                     // "1.5 KB"

import { mediaKey, readLocal, writeLocal } from '../../lib/storage';
import type { ChatRef } from '../../lib/host';
import type { PoolEntry, PoolKind } from './pool';
import type { ProxyState } from '../page/proxies';
import type { WordKey } from '../../lib/words';

export const SORTS = ['name', 'time', 'duration', 'type'] as const;
export const FILTERS = ['all', 'video', 'image', 'audio', 'page', 'other'] as const;
export type PoolSort = (typeof SORTS)[number];
export type PoolFilter = (typeof FILTERS)[number];
export type PoolLayout = 'grid' | 'list';
export type PoolView = { sort: PoolSort; filter: PoolFilter; layout: PoolLayout };

const DEFAULT_VIEW: PoolView = { sort: 'time', filter: 'all', layout: 'grid' };

function parsed(text: string | null): Record<string, unknown> | null {
  if (text === null) return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' ? v : null;
  } catch {
    return null;
  }
}

/** The project's view state; the older key gives its filter and layout only, anything unreadable the defaults. */
export function readPoolView(projectId: string): PoolView {
  const now = parsed(readLocal(mediaKey(projectId)));
  const old = now ? null : parsed(readLocal(`frindlewick.media.${projectId}`));
  const from = now ?? old ?? {};
  const pick = <T extends string>(v: unknown, list: readonly T[], d: T) => (list.includes(v as T) ? (v as T) : d);
  return {
    sort: now ? pick(from.sort, SORTS, DEFAULT_VIEW.sort) : DEFAULT_VIEW.sort,
    filter: pick(from.filter, FILTERS, DEFAULT_VIEW.filter),
    layout: pick(from.layout, ['grid', 'list'] as const, DEFAULT_VIEW.layout),
  };
}

/** Stores the project's view state. */
export function writePoolView(projectId: string, view: PoolView) {
  writeLocal(mediaKey(projectId), JSON.stringify({ sort: view.sort, filter: view.filter, layout: view.layout }));
}

const collator = new Intl.Collator(undefined, { numeric: true });
/** Names and folder paths compared as the person's language orders them, digit runs by value. */
export const collate = (a: string, b: string) => collator.compare(a, b);

const kindText = (k: PoolKind) => (k === 'mg' ? 'page' : k);

/** The entries in the chosen order; the sort is stable, so equal entries keep the listing's order. */
export function sortEntries(list: PoolEntry[], sort: PoolSort): PoolEntry[] {
  const by: Record<PoolSort, (a: PoolEntry, b: PoolEntry) => number> = {
    time: (a, b) => (a.addedMs || a.mtimeMs) - (b.addedMs || b.mtimeMs) || collate(a.name, b.name),
    duration: (a, b) => (b.durationMs ?? -1) - (a.durationMs ?? -1),
    type: (a, b) => {
      const ka = kindText(a.kind), kb = kindText(b.kind);
      if (ka !== kb) return ka < kb ? -1 : 1;
      return a.name < b.name ? -1 : a.name > b.name ? 1 : 0;
    },
    name: (a, b) => collate(a.name, b.name),
  };
  return [...list].sort(by[sort]);
}

const squash = (s: string) => s.toLowerCase().replace(/\s+/g, ' ');
/** Whether a name holds the search text, both lower-cased with runs of white space made one space. */
export const searchMatches = (name: string, search: string) => squash(name).includes(squash(search.trim()));

/** Whether an entry passes the filter (a page counts as `page`). */
export const filterPasses = (e: PoolEntry, filter: PoolFilter) => filter === 'all' || kindText(e.kind) === filter;

export type FolderEntry = { key: string; name: string; count: number; covers: PoolEntry[] };

/** The cards of the folders directly inside the open folder, each with the number of shown files
 *  below it and up to four covers (pictures and videos before sounds, then by name). */
export function folderEntries(entries: PoolEntry[], folders: string[], open: string): FolderEntry[] {
  const prefix = open === '' ? '' : `${open}/`;
  return folders
    .filter((f) => f.startsWith(prefix) && f !== open && !f.slice(prefix.length).includes('/'))
    .sort(collate)
    .map((key) => {
      const below = entries.filter((e) => e.dir === key || e.dir.startsWith(`${key}/`));
      const covers = [...below].sort((a, b) => Number(a.kind === 'audio') - Number(b.kind === 'audio') || collate(a.name, b.name)).slice(0, 4);
      return { key, name: key.split('/').pop()!, count: below.length, covers };
    });
}

export type ShownItems = { folders: FolderEntry[]; files: PoolEntry[]; searching: boolean; repeated: Set<string> };

/** What the open folder shows (its folder cards, then its files), or with a search or a filter every
 *  matching file; `repeated` holds the names that occur more than once among the results. */
export function shownItems(entries: PoolEntry[], folders: string[], o: { open: string; search: string; filter: PoolFilter; sort: PoolSort }): ShownItems {
  const searching = o.search.trim() !== '' || o.filter !== 'all';
  if (!searching) {
    return { folders: folderEntries(entries, folders, o.open), files: sortEntries(entries.filter((e) => e.dir === o.open), o.sort), searching, repeated: new Set() };
  }
  const files = sortEntries(entries.filter((e) => filterPasses(e, o.filter) && searchMatches(e.name, o.search)), o.sort);
  const seen = new Map<string, number>();
  for (const f of files) seen.set(f.name, (seen.get(f.name) ?? 0) + 1);
  return { folders: [], files, searching, repeated: new Set([...seen].filter(([, n]) => n > 1).map(([name]) => name)) };
}

/** The number of shown files of each filter. */
export function filterCounts(entries: PoolEntry[]): Record<PoolFilter, number> {
  const out = Object.fromEntries(FILTERS.map((f) => [f, 0])) as Record<PoolFilter, number>;
  for (const e of entries) { out.all++; out[kindText(e.kind) as PoolFilter]++; }
  return out;
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];
/** A size in the largest unit that keeps it under 1024: bytes and values of 100 or more whole, others
 *  with one decimal ("1.0" of the next unit where the shown value would reach 1024). */
export function sizeText(bytes: number | undefined): string {
  if (!bytes || !(bytes > 0)) return '0 B';
  let v = bytes;
  let u = 0;
  while (v >= 1024 && u < UNITS.length - 1) { v /= 1024; u++; }
  if (u === 0) return `${Math.round(v)} B`;
  let text = v >= 100 ? String(Math.round(v)) : v.toFixed(1);
  if (Number(text) >= 1024 && u < UNITS.length - 1) { u++; text = '1.0'; }
  return `${text} ${UNITS[u]}`;
}

/** A length as h:mm:ss, or m:ss under an hour, from whole seconds. */
export function durationText(ms: number): string {
  const s = Math.floor(ms / 1000);
  const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), sec = s % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${h}:${two(m)}:${two(sec)}` : `${m}:${two(sec)}`;
}

/** The ending in capitals (the dot not first), or "". */
export const upperEnding = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toUpperCase() : '';
};

/** The word key and values of a video's proxy text; null without a state. */
export function proxyWords(p: ProxyState | undefined): { key: WordKey; values: Record<string, string | number> } | null {
  if (!p) return null;
  const pct = Math.round((p.ratio ?? 0) * 100);
  const side = p.needed ? 'decode' : 'heavy';
  if (p.state === 'failed' && !p.needed && !p.reason) return { key: 'pool.proxyText.heavy.failedBare', values: {} };
  return { key: `pool.proxyText.${side}.${p.state}`, values: { p: pct, reason: p.reason ?? '' } };
}

/** The mark of a card: "ready" with a proxy, "preparing" while a needed copy is not ready, "failed"
 *  when making it failed; null otherwise. */
export function proxyMark(p: ProxyState | undefined): 'ready' | 'preparing' | 'failed' | null {
  if (!p) return null;
  if (p.state === 'ready') return 'ready';
  if (!p.needed) return null;
  return p.state === 'failed' ? 'failed' : 'preparing';
}

/** The items a move into `target` takes: not those already in it, nor the target itself or folders
 *  holding it. Paths are project-relative; a folder's path has no trailing "/". */
export function movesInto(paths: string[], target: string): string[] {
  return paths.filter((p) => {
    const parent = p.split('/').slice(0, -1).join('/');
    return parent !== target && p !== target && !target.startsWith(`${p}/`);
  });
}

/** The folders a "Move to" offers (the top first): none of the moved folders or those inside them;
 *  `here` marks the folder holding every moved item. */
export function moveChoices(root: string, folders: string[], moved: string[]): { path: string; label: string; here: boolean }[] {
  const parents = new Set(moved.map((p) => p.split('/').slice(0, -1).join('/')));
  const list = [root, ...folders.filter((f) => !moved.some((m) => f === m || f.startsWith(`${m}/`))).sort(collate)];
  return list.map((path) => ({ path, label: path === root ? '' : path.slice(root.length + 1).split('/').join(' / '), here: parents.size === 1 && parents.has(path) }));
}

export type ToolbarFit = 'words' | 'icon' | 'cramped' | 'button';
/** How the toolbar fits `w` px: the search field and the word "Upload", the field with an icon-only
 *  import button (cramped below 72 px of spare room, 18 more while searching), or a search button. */
export function toolbarFit(w: number, uploadW: number, searchW: number, searching: boolean): ToolbarFit {
  const free = (r: number) => w - 20 - r - 5 * 28 - 6 * 4;
  const extra = searching ? 18 : 0;
  if (free(39 + uploadW) >= 39 + searchW + extra) return 'words';
  if (free(28) >= 44) return free(28) < 72 + extra ? 'cramped' : 'icon';
  return 'button';
}

let measurer: CanvasRenderingContext2D | null = null;
/** The width of a text in the panel's font at 12.5 px, or an estimate where no canvas can tell. */
export function textWidth(text: string, weight: number, family: string): number {
  try {
    measurer ??= document.createElement('canvas').getContext('2d');
  } catch {
    measurer = null;
  }
  if (!measurer) return text.length * 7;
  measurer.font = `${weight} 12.5px ${family}`;
  return measurer.measureText(text).width;
}

/** A file's chat reference. */
export function fileRef(e: PoolEntry, imageUrl?: string): ChatRef {
  const ref: ChatRef = { kind: 'file', path: e.path, fileKind: e.kind === 'mg' ? 'page' : e.kind };
  if (e.durationMs) ref.duration = e.durationMs / 1000;
  if (e.w) ref.w = e.w;
  if (e.h) ref.h = e.h;
  if (imageUrl) ref.image = { src: imageUrl };
  return ref;
}

/** The mean share sent of the uploads going into a folder or below it whose share is known; null
 *  when there are none. */
export function meanProgress(rows: { folder: string; progress?: number }[], folder: string): number | null {
  const known = rows.filter((r) => (r.folder === folder || r.folder.startsWith(`${folder}/`)) && r.progress !== undefined);
  return known.length === 0 ? null : known.reduce((sum, r) => sum + r.progress!, 0) / known.length;
}

/** How far the list scrolls in a step while the pointer is past the 24 px line at its top or bottom edge. */
export const edgeScroll = (beyond: number) => (beyond > 0 ? Math.min(20, Math.ceil(beyond / 3)) : 0);
