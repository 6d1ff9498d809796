// The texts like a layer elsewhere in the film: the same tag and classes, in every page clip whose
// page file holds one. Their look can be changed together; their words and places stay their own.
//
//   const { clips, count } = await lookAlikes(film, 'h2.title', (path) => readPageText(path));

import { applyOverride } from '../stage/geometry';
import type { LooseClip, LooseFilm } from '../filmops';

type Film = LooseFilm | null;

/** The page file a clip shows, without its time fragment; null for other clips. */
function pageOf(clip: LooseClip | undefined): string | null {
  const src = typeof clip?.src === 'string' ? clip.src.replace(/#.*$/, '') : '';
  return /\.html?$/i.test(src) ? src : null;
}

/** How many elements a selector finds in a page's text; 0 for a selector the browser refuses. */
export function countIn(html: string, selector: string): number {
  try {
    return new DOMParser().parseFromString(html, 'text/html').querySelectorAll(selector).length;
  } catch {
    return 0;
  }
}

/** The page clips whose page file holds an element like it, and how many such elements they show
 *  in all. Each file is read once; one that cannot be read holds none. */
export async function lookAlikes(film: Film, selector: string, read: (path: string) => Promise<string | null>,
  count: (html: string, selector: string) => number = countIn): Promise<{ clips: string[]; count: number }> {
  const found = new Map<string, Promise<number>>();
  const clips: string[] = [];
  let total = 0;
  const tracks = Array.isArray(film?.tracks) ? film.tracks : [];
  for (const clip of tracks.flatMap((t) => (Array.isArray(t?.clips) ? t.clips : []))) {
    const path = pageOf(clip);
    if (!path || typeof clip.id !== 'string') continue;
    if (!found.has(path)) found.set(path, read(path).then((html) => (html === null ? 0 : count(html, selector)), () => 0));
    const n = await found.get(path)!;
    if (n > 0) { clips.push(clip.id); total += n; }
  }
  return { clips, count: total };
}

/** The `overrides` edits that give every clip in `clips` the style patch for the elements `selector`
 *  finds (keyed without a copy number, so every one of them takes it). */
export function lookAlikeEdits(film: Film, clips: string[], selector: string, style: Record<string, string | null>) {
  const tracks = Array.isArray(film?.tracks) ? film.tracks : [];
  const all = tracks.flatMap((t) => (Array.isArray(t?.clips) ? t.clips : []));
  return clips.flatMap((id) => {
    const clip = all.find((c) => c?.id === id);
    return clip ? [{ clip: id, prop: 'overrides', value: applyOverride(clip.overrides, selector, undefined, { style }) }] : [];
  });
}
