// The media pool's entries and the rules of its file actions: entries made from the listing with
// their facts and proxy states, the folders of the open folder, the cleaning of a new name, and the
// clips a deletion takes with it.
//
//   const entries = poolEntries(listing, facts, proxies);
//   const shown = entriesIn(entries, listing, 'music');   // { folders: [...], files: [...] }
//   renameTo('talk.mp4', 'talk');                          // { to: 'talk.mp4', same: true }

import { clipKind } from '@film-doc';
import type { ListedLink, Listing, MediaFact } from '../page/media';
import type { ProxyState } from '../page/proxies';
import type { LooseFilm } from '../filmops';
import { overridesPrint, type PictureClip } from '../timeline/pictures';

export type PoolKind = 'video' | 'image' | 'audio' | 'mg' | 'other';
export type PoolEntry = {
  path: string; name: string; dir: string; size: number; kind: PoolKind; mtimeMs: number; addedMs: number;
  durationMs?: number; w?: number; h?: number; fps?: number; codec?: string; proxy?: ProxyState; link?: ListedLink;
  /** A Saved bundle's summary (the Saved scope's clips, groups and pages). */
  saved?: unknown;
};

export const inFontFolder = (path: string) => path.split('/').slice(0, -1).some((seg) => /^fonts?$/i.test(seg));

/** A page's title: its folder's name for an index page inside a folder, else its name without the ending. */
export function pageTitle(path: string): string {
  const segs = path.split('/');
  const file = segs[segs.length - 1];
  if (/^index\.html?$/i.test(file) && segs.length > 1) return segs[segs.length - 2];
  return file.replace(/\.html?$/i, '');
}

const kindOfListing = (kind: string): PoolKind => (kind === 'page' ? 'mg' : kind === 'video' || kind === 'image' || kind === 'audio' ? kind : 'other');

/** The pool's entries: the listing's files under the root folder (assets/, or saved/ for the Saved
 *  scope; none inside a font folder) and its pages, with their facts and proxy states. */
export function poolEntries(listing: Listing | null, facts: Map<string, MediaFact>, proxies: Record<string, ProxyState>, root = 'assets'): PoolEntry[] {
  if (!listing) return [];
  const out: PoolEntry[] = [];
  const add = (f: { path: string; kind: string; size?: number; mtime?: number; added?: number; saved?: unknown }, top: boolean) => {
    if (inFontFolder(f.path)) return;
    const kind = kindOfListing(f.kind);
    const segs = f.path.split('/');
    const dir = top ? '' : segs.slice(1, -1).join('/');
    const fact = facts.get(f.path);
    const e: PoolEntry = {
      path: f.path, name: kind === 'mg' ? pageTitle(f.path) : segs[segs.length - 1], dir, size: f.size ?? 0, kind,
      mtimeMs: f.mtime ?? 0, addedMs: f.added ?? f.mtime ?? 0,
    };
    if (fact) withFact(e, fact);
    if (proxies[f.path]) e.proxy = proxies[f.path];
    if (listing.links?.[f.path]) e.link = listing.links[f.path];
    if (f.saved !== undefined) Object.assign(e, savedFacts(f.saved));
    out.push(e);
  };
  for (const f of listing.files) if (f.path.startsWith(`${root}/`)) add(f, false);
  for (const p of listing.pages) if (!p.path.startsWith(`${root}/`)) add({ ...p, kind: 'page' }, true);
  return out;
}

/** Writes what a probe tells of a file (length, size, rate, codec) into its entry; gives the entry. */
export function withFact(e: PoolEntry, fact: MediaFact): PoolEntry {
  if (fact.durationMs && fact.durationMs > 0) e.durationMs = Math.round(fact.durationMs);
  if (fact.w !== undefined) e.w = fact.w;
  if (fact.h !== undefined) e.h = fact.h;
  if (fact.fps !== undefined) e.fps = fact.fps;
  if (fact.codec !== undefined) e.codec = fact.codec;
  return e;
}

const collator = new Intl.Collator(undefined, { numeric: true });

/** The folders directly inside the open folder and the files in it, oldest first. */
export function entriesIn(entries: PoolEntry[], listing: Listing | null, open: string) {
  const prefix = open === '' ? '' : `${open}/`;
  const folders = (listing?.folders ?? [])
    .map((f) => f.replace(/^assets\//, ''))
    .filter((f) => f.startsWith(prefix) && f !== open && !f.slice(prefix.length).includes('/') && !/^fonts?$/i.test(f.split('/').pop()!))
    .sort(collator.compare);
  const files = entries.filter((e) => e.dir === open)
    .sort((a, b) => a.addedMs - b.addedMs || collator.compare(a.name, b.name));
  return { folders, files };
}

const positive = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? v : undefined);

/** What a Saved bundle's summary tells of it: the summary itself, and its length and size. */
function savedFacts(saved: unknown): Partial<PoolEntry> {
  const s = (saved && typeof saved === 'object' ? saved : {}) as Record<string, unknown>;
  const out: Partial<PoolEntry> = { saved };
  const d = positive(s.durationMs);
  if (d !== undefined) out.durationMs = Math.round(d);
  if (positive(s.w) !== undefined) out.w = s.w as number;
  if (positive(s.h) !== undefined) out.h = s.h as number;
  return out;
}

/** How a Saved bundle is shown: its type ("clip", "group" or "page"), whether it carries props (a
 *  component), and a group's number of clips; null for a plain file. */
export function savedMarks(e: PoolEntry): { type: 'clip' | 'group' | 'page'; component: boolean; count?: number } | null {
  if (e.saved === undefined) return null;
  const s = (e.saved && typeof e.saved === 'object' ? e.saved : {}) as Record<string, unknown>;
  const type = s.kind === 'group' ? 'group' : s.kind === 'page' || (s.kind !== 'clip' && e.kind === 'mg') ? 'page' : 'clip';
  const marks: { type: 'clip' | 'group' | 'page'; component: boolean; count?: number } = { type, component: positive(s.props) !== undefined };
  if (type === 'group' && typeof s.count === 'number') marks.count = s.count;
  return marks;
}

/** A file's ending as the pool shows it on an icon: up to 8 characters after the last dot, in capitals. */
export function endingOf(name: string): string {
  const m = /\.([^./\s]{1,8})$/.exec(name);
  return m ? m[1].toUpperCase() : '';
}

/** A name made safe for a file: forbidden characters and the blanks around them become one space,
 *  leading dots go, and a long name is cut to 120 characters keeping its ending. */
export function cleanName(raw: string): string {
  // eslint-disable-next-line no-control-regex
  let s = raw.replace(/\s*[/\\:*?"<>|\u0000-\u001f]+\s*/g, ' ').trim().replace(/^[.\s]+/, '');
  if (s.length > 120) {
    const m = /(\.[^.]{1,12})$/.exec(s);
    const ending = m && m.index > 0 ? m[1] : '';
    s = s.slice(0, 120 - ending.length) + ending;
  }
  return s;
}

const ENDING = /\.[A-Za-z0-9]{1,12}$/;

/** What renaming `from` (a file name) to the typed name gives: the new name (with the old ending
 *  when the typed one has none), whether nothing changes, or a refusal because the kind would change. */
export function renameTo(from: string, typed: string, folder = false): { to: string; same: boolean; kindChange: boolean } {
  const clean = cleanName(typed);
  if (clean === '') return { to: from, same: true, kindChange: false };
  let to = clean;
  if (!folder && !ENDING.test(to)) to += ENDING.exec(from)?.[0] ?? '';
  const kindChange = !folder && clipKind(from) !== clipKind(to);
  return { to, same: to === from, kindChange };
}

/** The ids of the film's clips whose source is one of the paths or lies inside one of them. */
export function clipsUsing(film: LooseFilm | null | undefined, paths: string[]): string[] {
  const ids: string[] = [];
  const hit = (src: string) => paths.some((p) => src === p || src === `${p}/` || `${src}/` === p || src.startsWith(`${p.replace(/\/$/, '')}/`));
  for (const t of Array.isArray(film?.tracks) ? film.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) if (typeof c?.src === 'string' && typeof c.id === 'string' && hit(c.src)) ids.push(c.id);
  }
  return ids;
}

/** The first clip of the film (in track order) showing each page, by the page's path, with the
 *  fingerprint of its overrides: the pool draws a page as that clip shows it. */
export function firstPageClips(film: LooseFilm | null | undefined): Map<string, PictureClip> {
  const out = new Map<string, PictureClip>();
  for (const track of Array.isArray(film?.tracks) ? film.tracks : []) {
    for (const c of Array.isArray(track?.clips) ? track.clips : []) {
      if (typeof c?.id !== 'string' || typeof c?.src !== 'string' || !/\.html?$/i.test(c.src) || out.has(c.src)) continue;
      out.set(c.src, { id: c.id, print: overridesPrint(c.overrides) });
    }
  }
  return out;
}
