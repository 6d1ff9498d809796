// Thumbnails of the timeline's picture blocks: where a block's 80 px slots lie, which frame of the
// source each shows, the frame addresses of the media route, and the loading queues (pages one at a
// time, other sources two at a time, all within the editor's shared picture slots; up to 2000 loaded addresses remembered; a failed picture tried
// again after min(8 s, 2^(n−1) s) up to 6 times).
//
//   const slots = thumbSlots(block, pxPerMs, { fromPx, toPx });   // [{ leftPx, sourceMs }]
//   pictures.load(url, isPage).then(() => show(url));
//   frameUrl(project, 'shots/a.html', 500, 160, mtime, { id: 'a', print: overridesPrint(clip.overrides) });

import type { TimelineBlock } from './lanes';
import { fetchPicture } from '../../lib/pictureRequests';

export const SLOT_PX = 80;
const STEPS = [1, 2, 2.5, 5];

/** The source step between planned frames: the smallest of 1, 2, 2.5, 5 × 10^k at least 80 px of
 *  timeline time at the clip's speed. */
export function frameStepMs(pxPerMs: number, speed = 1): number {
  const want = (SLOT_PX / pxPerMs) * speed;
  for (let k = -1; k < 8; k++) for (const s of STEPS) if (s * 10 ** k >= want) return s * 10 ** k;
  return want;
}

export type Slot = { leftPx: number; sourceMs: number };

/** The frame of a source stretch that no planned frame falls in: its middle when it lasts at most
 *  240 ms, else 28 % in but at least 240 ms in and at least 40 ms before its end. */
export function extraFrameMs(fromMs: number, toMs: number): number {
  const length = toMs - fromMs;
  if (length <= 240) return fromMs + length / 2;
  return fromMs + Math.min(Math.max(240, 0.28 * length), length - 40);
}

/** The block's thumbnail slots inside the visible pixels: every 80 px of timeline time from the
 *  multiple of 80 px at or before its start; each shows the planned frame nearest its time inside the
 *  block's source range (pages half a step later, never within 40 ms of the end), else the extra
 *  frame of that range. */
export function thumbSlots(b: TimelineBlock, pxPerMs: number, visible: { fromPx: number; toPx: number }, page: boolean): Slot[] {
  const speed = b.speed ?? 1;
  const step = frameStepMs(pxPerMs, speed);
  const slotMs = SLOT_PX / pxPerMs;
  const srcFrom = b.inMs;
  const srcTo = b.inMs + (b.endMs - b.startMs) * speed;
  const out: Slot[] = [];
  const first = Math.floor(b.startMs / slotMs) * slotMs;
  for (let t = first; t < b.endMs && out.length < 400; t += slotMs) {
    const leftPx = t * pxPerMs;
    if (leftPx + SLOT_PX < visible.fromPx || leftPx > visible.toPx) continue;
    const mid = Math.max(b.startMs, t);
    const src = srcFrom + (mid - b.startMs) * speed;
    let at = Math.round(src / step) * step;
    if (at < srcFrom) at += step;
    if (at > srcTo) at -= step;
    if (at < srcFrom || at > srcTo) at = extraFrameMs(srcFrom, srcTo);
    else if (page) at = Math.min(at + step / 2, Math.max(srcFrom, srcTo - 40));
    out.push({ leftPx: leftPx - b.startMs * pxPerMs, sourceMs: Math.max(0, Math.round(at)) });
  }
  return out;
}

/** A page clip's whose pictures: its id, and the fingerprint of its overrides (empty without any). */
export type PictureClip = { id: string; print: string };

/** A frame of a source at a time and width, from the media route, versioned; a page's frame as a
 *  clip shows it names the clip and its overrides' fingerprint, so that a changed override loads
 *  new pictures. */
export function frameUrl(project: string, path: string, ms: number, w: number, version: string | number, clip?: PictureClip) {
  const base = `/api/projects/${encodeURIComponent(project)}/media?what=frame&path=${encodeURIComponent(path)}&ms=${Math.round(ms)}&w=${Math.round(w)}&v=${encodeURIComponent(String(version))}`;
  return clip ? `${base}&clip=${encodeURIComponent(clip.id)}${clip.print ? `&o=${clip.print}` : ''}` : base;
}

/** The fingerprint of a page clip's overrides: FNV-1a (32 bits) of their JSON's UTF-8, in base 36;
 *  empty for none (no list, or an empty one). */
export function overridesPrint(overrides: unknown): string {
  if (!Array.isArray(overrides) || overrides.length === 0) return '';
  let h = 0x811c9dc5;
  for (const byte of new TextEncoder().encode(JSON.stringify(overrides))) {
    h ^= byte;
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(36);
}

export const RETRIES = 6;
export const retryDelayMs = (n: number) => Math.min(8000, 2 ** (n - 1) * 1000);
const REMEMBERED = 2000;

type Job = { url: string; done: (ok: boolean) => void };

/** Loads pictures through two queues (inside the editor's shared picture slots) and remembers the
 *  address each loaded one is shown from. */
export class PictureQueue {
  private loaded = new Map<string, string>();
  private queues = { page: [] as Job[], other: [] as Job[] };
  private running = { page: 0, other: 0 };
  private limits = { page: 1, other: 2 };
  private stop = new AbortController();
  private pagesHeld = false;

  /** `loadOne` gives the address to show a picture from (an object URL of its bytes), or null. */
  constructor(private loadOne: (url: string, signal: AbortSignal) => Promise<string | null> = (url, signal) => fetchPicture(url, signal)) {}

  has(url: string) { return this.loaded.has(url); }
  /** Where a loaded picture is shown from. */
  shown(url: string) { return this.loaded.get(url); }

  load(url: string, page: boolean): Promise<boolean> {
    if (this.loaded.has(url)) return Promise.resolve(true);
    const lane = page ? 'page' : 'other';
    return new Promise((done) => {
      this.queues[lane].push({ url, done });
      this.pump(lane);
    });
  }

  /** Holds back the page pictures not started yet while an edit of the film is on its way: film.html
   *  may hold other overrides than those they name by the time they are asked. Letting go starts them. */
  holdPages(on: boolean) {
    if (this.pagesHeld === on) return;
    this.pagesHeld = on;
    if (!on) this.pump('page');
  }

  /** Forgets the jobs not started yet (the view moved on). */
  drop(url: string) {
    for (const lane of ['page', 'other'] as const) {
      const at = this.queues[lane].findIndex((j) => j.url === url);
      if (at >= 0) this.queues[lane].splice(at, 1)[0].done(false);
    }
  }

  /** Ends every load, waiting or under way, and lets the pictures go (the view closed); later loads
   *  start afresh. */
  close() {
    this.stop.abort();
    this.stop = new AbortController();
    for (const lane of ['page', 'other'] as const) for (const j of this.queues[lane].splice(0)) j.done(false);
    for (const shown of this.loaded.values()) if (shown.startsWith('blob:')) URL.revokeObjectURL(shown);
    this.loaded.clear();
  }

  private pump(lane: 'page' | 'other') {
    while (this.running[lane] < this.limits[lane] && this.queues[lane].length > 0 && !(lane === 'page' && this.pagesHeld)) {
      const job = this.queues[lane].shift()!;
      this.running[lane]++;
      const signal = this.stop.signal;
      this.loadOne(job.url, signal).then((shown) => {
        if (shown && !signal.aborted) {
          this.loaded.set(job.url, shown);
          if (this.loaded.size > REMEMBERED) {
            const [oldest, was] = this.loaded.entries().next().value!;
            this.loaded.delete(oldest);
            if (was.startsWith('blob:')) URL.revokeObjectURL(was);
          }
        }
        job.done(!!shown && !signal.aborted);
      }, () => job.done(false)).finally(() => {
        this.running[lane]--;
        this.pump(lane);
      });
    }
  }
}
