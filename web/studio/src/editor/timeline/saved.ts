// Items of the person's Saved library dropped on the timeline. The item is first taken into the
// project by the studio, which answers one clip ready to insert, the project path of a file it
// brought in, or a bundle of clips with bundle-relative track numbers and times; this file reads
// that answer and works out the edit operations that put it on the timeline.
//
//   const got = await landSaved(resource, { landing, startMs, mode, hit }, deps);
//   if ('error' in got) say(got.error); else commit(got.ops);
//
//   placeBundle(items, { atMs: 5000, baseIndex: 3, trackCount: 4, links: new Set(['l1']) });
//   // → inserts opening tracks 3, 4, ... and links "saved-<old>" made unique

import type { InsertOp, LooseClip, LooseFilm, Op } from '../filmops';
import {
  defaultLengthMs, dropOps, resolveDrop, type EditMode, type Landing, type Resource,
} from './landing';
import type { EditTrack, GestureOpts } from './model';
import type { Words } from '../../lib/words';

/** One clip of a taken bundle: its bundle track number, its start in seconds within the bundle. */
export type BundleItem = { track: number; at: number; clip: LooseClip };

/** What taking a Saved item gave: one clip, a file now in the project, or a bundle of clips. */
export type Taken =
  | { kind: 'clip'; clip: LooseClip }
  | { kind: 'path'; path: string }
  | { kind: 'clips'; items: BundleItem[] };

const isObj = (v: unknown): v is Record<string, unknown> => v !== null && typeof v === 'object' && !Array.isArray(v);
const playable = (c: unknown): c is LooseClip => isObj(c) && typeof c.src === 'string' && c.src !== '';

/** The studio's answer to a take: a clip record, a path, or the bundle's usable clips (a track that
 *  is not a whole number ≥ 0, or a time that is not a finite number ≥ 0, reads as 0); null when the
 *  answer holds none of them. */
export function readTaken(j: unknown): Taken | null {
  if (!isObj(j)) return null;
  if (playable(j.clip)) return { kind: 'clip', clip: j.clip };
  if (typeof j.path === 'string' && j.path !== '') return { kind: 'path', path: j.path };
  if (Array.isArray(j.clips)) {
    type Item = { track?: unknown; at?: unknown; clip: LooseClip };
    const items = (j.clips as unknown[]).filter((x): x is Item => isObj(x) && playable(x.clip)).map((x) => ({
      track: Number.isInteger(x.track) && (x.track as number) >= 0 ? (x.track as number) : 0,
      at: typeof x.at === 'number' && Number.isFinite(x.at) && x.at >= 0 ? x.at : 0,
      clip: x.clip,
    }));
    return items.length > 0 ? { kind: 'clips', items } : null;
  }
  return null;
}

/** Every clip id and every link of a film. */
export function usedNames(film: LooseFilm | null | undefined): { ids: Set<string>; links: Set<string> } {
  const ids = new Set<string>();
  const links = new Set<string>();
  for (const t of Array.isArray(film?.tracks) ? film.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) {
      if (typeof c?.id === 'string') ids.add(c.id);
      const link = c?.attrs?.['data-link'];
      if (typeof link === 'string' && link !== '') links.add(link);
    }
  }
  return { ids, links };
}

// A taken clip keeps its id only when the film has no clip of that id: an insert whose id and src
// the film already holds counts as a retry and would add nothing.
function freshClip(clip: LooseClip, ids: Set<string>): LooseClip {
  if (typeof clip.id !== 'string' || !ids.has(clip.id)) return clip;
  const { id: _taken, ...rest } = clip;
  return rest;
}

// The link of a copy: "saved-" and the old link, else that and "-2", "-3", ... when it is taken.
function savedLink(old: string, taken: Set<string>): string {
  const base = `saved-${old}`;
  let link = base;
  for (let n = 2; taken.has(link); n++) link = `${base}-${n}`;
  taken.add(link);
  return link;
}

/** The inserts that place a taken bundle: its clips sorted by track then time, each at the drop time
 *  plus its own time (to the millisecond); the first clip of each bundle track opens a new track at
 *  the base index plus its track number (never past the tracks there are by then), the others go
 *  onto that track; each old link becomes one new link "saved-<link>" unique in the film. */
export function placeBundle(items: BundleItem[], o: { atMs: number; baseIndex: number; trackCount: number; links: Set<string>; ids?: Set<string> }): InsertOp[] {
  const sorted = [...items].sort((a, b) => a.track - b.track || a.at - b.at);
  const taken = new Set(o.links);
  const renamed = new Map<string, string>();
  const opened = new Map<number, number>();
  const ops: InsertOp[] = [];
  for (const it of sorted) {
    const clip: LooseClip = { ...freshClip(it.clip, o.ids ?? new Set()) };
    const old = clip.attrs?.['data-link'];
    if (typeof old === 'string' && old !== '') {
      if (!renamed.has(old)) renamed.set(old, savedLink(old, taken));
      clip.attrs = { ...clip.attrs, 'data-link': renamed.get(old) };
    }
    const at = Math.max(0, Math.round(o.atMs + it.at * 1000)) / 1000;
    let track: number | { insert: number };
    const place = opened.get(it.track);
    if (place === undefined) {
      // Each opened track lies past the ones opened before it, so their places stay put.
      const pos = Math.min(Math.max(0, o.baseIndex + it.track), o.trackCount + opened.size);
      opened.set(it.track, pos);
      track = { insert: pos };
    } else track = place;
    ops.push({ op: 'insert', clip, at, track });
  }
  return ops;
}

/** Where a drop was let go: its landing, its start and its edit mode. */
export type DropPlace = { landing: Landing | null; startMs: number; mode: EditMode };

export type SavedDeps = {
  /** Takes the Saved item at a path into the project; the studio's answer, or a throw with its message. */
  take: (path: string) => Promise<unknown>;
  tracks: EditTrack[];
  film: LooseFilm | null | undefined;
  stage: { w: number; h: number };
  opts: GestureOpts;
  words: Words;
};

const messageOf = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

// How long a taken clip plays: its time pair at its speed, else what the dropped item would.
function lengthOfClip(clip: LooseClip, r: Resource): number {
  const t = clip.time;
  const speed = typeof clip.speed === 'number' && clip.speed > 0 ? clip.speed : 1;
  if (Array.isArray(t) && typeof t[0] === 'number' && typeof t[1] === 'number' && t[1] > t[0]) return ((t[1] - t[0]) / speed) * 1000;
  return defaultLengthMs(r);
}

// The studio's answer to taking the item, or the failure's message.
async function askTake(r: Resource, d: Pick<SavedDeps, 'take' | 'words'>): Promise<{ value?: unknown; error?: string }> {
  try {
    return { value: await d.take(r.path) };
  } catch (e) {
    return { error: messageOf(e, d.words('editor.importFailed')) };
  }
}

/** The project file a Saved item becomes when it replaces a clip's media (Shift held over a block):
 *  the file taken, or the taken clip's file; a bundle cannot replace one clip's media. */
export async function takeForReplace(r: Resource, d: Pick<SavedDeps, 'take' | 'words'>): Promise<Resource | { error: string }> {
  const answer = await askTake(r, d);
  if (answer.error !== undefined) return { error: answer.error };
  const taken = readTaken(answer.value);
  if (!taken || taken.kind === 'clips') return { error: d.words('timeline.replaceKind') };
  const path = taken.kind === 'path' ? taken.path : String(taken.clip.src);
  const plain: Resource = { ...r, path, name: path.split('/').pop() || r.name };
  delete plain.saved;
  return plain;
}

/** The operations that land a Saved item dropped at a place: refused first as any drop there would
 *  be (a locked row, an item that cannot go on the timeline), then taken into the project and placed
 *  by what the studio answered. Every failure is a message and changes nothing. */
export async function landSaved(r: Resource, at: DropPlace, d: SavedDeps): Promise<{ ops: Op[] } | { error: string }> {
  const refused = (e: 'not-clip' | 'locked') => ({ error: d.words(e === 'locked' ? 'timeline.trackLocked' : 'timeline.notClip') });
  const first = resolveDrop(r, at.landing, at.startMs, d.stage);
  if ('error' in first) return refused(first.error);
  const answer = await askTake(r, d);
  if (answer.error !== undefined) return { error: answer.error };
  const taken = readTaken(answer.value);
  if (!taken) return refused('not-clip');
  const { ids, links } = usedNames(d.film);
  if (taken.kind === 'path') {
    const plain: Resource = { ...r, path: taken.path, name: taken.path.split('/').pop() || r.name };
    delete plain.saved;
    const again = resolveDrop(plain, at.landing, at.startMs, d.stage);
    if ('error' in again) return refused(again.error);
    return { ops: dropOps(again, defaultLengthMs(plain), at.mode, d.tracks, d.opts) };
  }
  if (taken.kind === 'clip') {
    const clip = freshClip(taken.clip, ids);
    return { ops: dropOps({ ...first, clip }, lengthOfClip(clip, r), at.mode, d.tracks, d.opts) };
  }
  const l = at.landing!;
  const baseIndex = l.action === 'new-track' ? l.docAt : l.docIndex ?? 0;
  const trackCount = Array.isArray(d.film?.tracks) ? d.film.tracks.length : 0;
  return { ops: placeBundle(taken.items, { atMs: Math.max(0, Math.round(at.startMs)), baseIndex, trackCount, links, ids }) };
}
