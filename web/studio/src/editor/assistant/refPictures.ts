// The pictures of a message's studio references: where each comes from (a frame of the film or of a
// file, cropped to the reference's box), fetched in the background as references are inserted (2 at
// a time, a frame fetched once), cut and encoded as JPEG, and kept in the chat store under the turn.
//
//   const src = pictureSource(ref, projectId, stage);        // { url, film, crop, stage } or null
//   frames.prefetch(src);                                     // as the chip is inserted
//   const jpeg = await cutPicture(await frames.get(src, signal), src);

import { base64Of } from './attachments';
import { isFrameAddress, type Picture } from './compose';

import type { Obj } from './wire';
type Box = { x: number; y: number; w: number; h: number };
type Size = { w: number; h: number };
export type PictureSource = { url: string; film: boolean; crop?: Box; stage?: Size };

export const FRAME_WIDTH = 1280;
export const FILM_FRAME_TIMEOUT_MS = 40000;
export const FRAME_TIMEOUT_MS = 15000;
const IMAGE_EXT = /\.(png|jpe?g|webp|gif|bmp|avif)$/i;

const num = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const isBox = (b: unknown): b is Box => Boolean(b) && ['x', 'y', 'w', 'h'].every((k) => num((b as Obj)[k])) && (b as Box).w > 0 && (b as Box).h > 0;
const isSize = (s: unknown): s is Size => Boolean(s) && num((s as Obj).w) && num((s as Obj).h) && (s as Size).w > 0 && (s as Size).h > 0;

/** A frame address with its width set to 1,280. */
export function withWidth(src: string): string {
  const [path, query = ''] = src.split('?');
  const q = new URLSearchParams(query);
  q.set('w', String(FRAME_WIDTH));
  return `${path}?${q.toString()}`;
}

const filmFrame = (projectId: string, sec: number) =>
  `/api/projects/${encodeURIComponent(projectId)}/media?what=frame&path=film.html&ms=${Math.round(sec * 1000)}&w=${FRAME_WIDTH}`;

/** A box clipped to the stage; null when nothing of it is left. */
export function clipBox(b: Box, stage?: Size): Box | null {
  if (!stage) return b;
  const x = Math.max(0, b.x);
  const y = Math.max(0, b.y);
  const w = Math.min(stage.w, b.x + b.w) - x;
  const h = Math.min(stage.h, b.y + b.h) - y;
  return w > 0 && h > 0 ? { x, y, w, h } : null;
}

/** Where a reference's picture comes from; null for kinds that have none. */
export function pictureSource(ref: Obj, projectId: string, stage?: Size | null): PictureSource | null {
  const st = isSize(ref.image?.stage) ? ref.image.stage : isSize(stage) ? stage : undefined;
  const own = isFrameAddress(ref.image?.src, projectId) ? withWidth(ref.image.src) : null;
  switch (ref.kind) {
    case 'clip': return own ? { url: own, film: false } : null;
    case 'time': return num(ref.time) ? { url: filmFrame(projectId, ref.time), film: true } : null;
    case 'region': {
      if (!num(ref.time) || !isBox(ref.box)) return null;
      const crop = clipBox(ref.box, st);
      return { url: filmFrame(projectId, ref.time), film: true, ...(crop ? { crop } : {}), ...(st ? { stage: st } : {}) };
    }
    case 'layer': {
      if (!num(ref.time)) return null;
      if (!isBox(ref.box)) return { url: filmFrame(projectId, ref.time), film: true };
      const grow = Math.max(120, Math.max(ref.box.w, ref.box.h) / 2);
      const crop = clipBox({ x: ref.box.x - grow, y: ref.box.y - grow, w: ref.box.w + 2 * grow, h: ref.box.h + 2 * grow }, st);
      return { url: filmFrame(projectId, ref.time), film: true, ...(crop ? { crop } : {}), ...(st ? { stage: st } : {}) };
    }
    case 'file': {
      if (own) return { url: own, film: false };
      if (typeof ref.path !== 'string' || !(ref.fileKind === 'image' || IMAGE_EXT.test(ref.path))) return null;
      return { url: `/api/projects/${encodeURIComponent(projectId)}/media?what=frame&path=${encodeURIComponent(ref.path)}&ms=0&w=${FRAME_WIDTH}`, film: false };
    }
    default: return null;
  }
}

type Entry = { done: Promise<Blob>; abort: AbortController; background: boolean; settled: boolean };

/** Frames by address: fetched once, at most 2 at a time in the background (the oldest background
 *  fetch is given up when a third is needed, and fetched again when asked for). */
export class FrameFetcher {
  private entries = new Map<string, Entry>();
  constructor(private fetcher: typeof fetch = (...a) => fetch(...a)) {}

  private start(src: PictureSource, background: boolean): Entry {
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), src.film ? FILM_FRAME_TIMEOUT_MS : FRAME_TIMEOUT_MS);
    const e: Entry = { abort, background, settled: false, done: Promise.resolve(new Blob()) };
    e.done = this.fetcher(src.url, { signal: abort.signal }).then(async (r) => {
      if (!r.ok) throw new Error(`the frame was answered with ${r.status}`);
      return r.blob();
    }).finally(() => { clearTimeout(timer); e.settled = true; });
    e.done.catch(() => { if (this.entries.get(src.url) === e) this.entries.delete(src.url); });
    this.entries.set(src.url, e);
    return e;
  }

  /** Starts fetching a frame the message will likely need. */
  prefetch(src: PictureSource) {
    if (this.entries.has(src.url)) return;
    const busy = [...this.entries.values()].filter((e) => e.background && !e.settled);
    if (busy.length >= 2) busy[0].abort.abort();
    this.start(src, true);
  }

  /** The frame's bytes (the fetched one when there is one); `signal` gives it up. */
  async get(src: PictureSource, signal?: AbortSignal): Promise<Blob> {
    const e = this.entries.get(src.url) ?? this.start(src, false);
    e.background = false;
    if (!signal) return e.done;
    return new Promise<Blob>((resolve, reject) => {
      const stop = () => reject(new DOMException('aborted', 'AbortError'));
      if (signal.aborted) { stop(); return; }
      signal.addEventListener('abort', stop, { once: true });
      e.done.then(resolve, reject);
    });
  }
}

/** The reference's crop of a frame (scaled from stage pixels), at most 1,280 pixels wide, on white,
 *  as a JPEG at quality 0.85. */
export async function cutPicture(frame: Blob, src: PictureSource): Promise<Blob> {
  const bm = await createImageBitmap(frame);
  try {
    let sx = 0, sy = 0, sw = bm.width, sh = bm.height;
    if (src.crop) {
      const kx = src.stage ? bm.width / src.stage.w : 1;
      const ky = src.stage ? bm.height / src.stage.h : 1;
      sx = Math.max(0, Math.round(src.crop.x * kx));
      sy = Math.max(0, Math.round(src.crop.y * ky));
      sw = Math.max(1, Math.min(bm.width - sx, Math.round(src.crop.w * kx)));
      sh = Math.max(1, Math.min(bm.height - sy, Math.round(src.crop.h * ky)));
    }
    const scale = Math.min(1, FRAME_WIDTH / sw);
    const c = document.createElement('canvas');
    c.width = Math.max(1, Math.round(sw * scale));
    c.height = Math.max(1, Math.round(sh * scale));
    const g = c.getContext('2d')!;
    g.fillStyle = '#fff';
    g.fillRect(0, 0, c.width, c.height);
    g.drawImage(bm, sx, sy, sw, sh, 0, 0, c.width, c.height);
    const out = await new Promise<Blob | null>((r) => c.toBlob(r, 'image/jpeg', 0.85));
    if (!out) throw new Error('the picture could not be encoded');
    return out;
  } finally {
    bm.close();
  }
}

export type RefPictureDeps = {
  projectId: string; stage?: Size | null; frames: FrameFetcher;
  keep: (n: number, jpeg: Blob) => Promise<string>;
  cut?: typeof cutPicture;
};

/** Makes the pictures of the first 8 numbered references that have a source, 2 at a time, keeps each
 *  under its number and gives their kept paths by number and the pictures for the model in order; a
 *  picture that fails is simply missing. */
export async function makeRefPictures(refs: readonly Obj[], d: RefPictureDeps, signal?: AbortSignal): Promise<{ paths: Map<number, string>; pictures: Picture[] }> {
  const jobs = refs.map((r, i) => ({ n: i + 1, src: pictureSource(r, d.projectId, d.stage) }))
    .filter((j): j is { n: number; src: PictureSource } => j.src !== null).slice(0, 8);
  const made = new Map<number, { path: string; data: string }>();
  const cut = d.cut ?? cutPicture;
  let next = 0;
  const worker = async () => {
    while (next < jobs.length && !signal?.aborted) {
      const j = jobs[next++];
      try {
        const jpeg = await cut(await d.frames.get(j.src, signal), j.src);
        const [path, data] = await Promise.all([d.keep(j.n, jpeg), base64Of(jpeg)]);
        made.set(j.n, { path, data });
      } catch { /* this reference goes without a picture */ }
    }
  };
  await Promise.all([worker(), worker()]);
  const order = [...made.keys()].sort((a, b) => a - b);
  return {
    paths: new Map(order.map((n) => [n, made.get(n)!.path])),
    pictures: order.map((n) => ({ mimeType: 'image/jpeg', data: made.get(n)!.data })),
  };
}
