// The pool's pictures warmed the first time a project's listing is shown after the page loads: up to
// 48 video posters asked at low priority, then the waveforms of all sounds one after another, so
// that scrolling the pool finds them ready without crowding the first view's own requests.
//
//   preloadPool(id, entries, { poster: (e) => posterUrl(e), wave: (e) => waveUrl(e) });

import { waveAt } from '../timeline/waves';
import type { PoolEntry } from './pool';

export const POSTER_PRELOADS = 48;

/** How a picture is asked for: a poster's load (settled either way) and a wave's. */
export type Warmers = { poster: (url: string) => Promise<void>; wave: (url: string) => Promise<unknown> };

const browserWarmers: Warmers = {
  poster: (url) => new Promise<void>((done) => {
    const img = new Image();
    img.fetchPriority = 'low';
    img.decoding = 'async';
    img.onload = img.onerror = () => done();
    img.src = url;
  }),
  wave: (url) => waveAt(url),
};

/** The projects whose pictures this page has warmed. */
const warmed = new Set<string>();

/** Warms the posters of the first 48 videos (all at once) and then each sound's wave in turn, once a
 *  page per project; answers when done (at once when the project was warmed before). A failed
 *  picture is left to the thumbnail that asks again. */
export async function preloadPool(id: string, entries: PoolEntry[], urls: { poster: (e: PoolEntry) => string; wave: (e: PoolEntry) => string },
  w: Warmers = browserWarmers): Promise<void> {
  if (warmed.has(id)) return;
  warmed.add(id);
  const videos = entries.filter((e) => e.kind === 'video' && !e.link?.missing).slice(0, POSTER_PRELOADS);
  await Promise.all(videos.map((e) => w.poster(urls.poster(e)).catch(() => {})));
  for (const e of entries) if (e.kind === 'audio' && !e.link?.missing) await w.wave(urls.wave(e)).catch(() => {});
}
