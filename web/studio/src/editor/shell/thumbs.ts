// The frame pictures the timeline shows in its video and page clips for the visible time window:
// frames every "nice" step of source time worth 80 px, listed for the window widened by its own
// length on each side, the frames inside the clip's own stretch first.
//
//   const frames = timelineFrames(blocks, { fromMs: 0, toMs: 8000, pxPerMs: 0.1 }, addressOf);
//   // [{ clipId: 'a', frames: [{ ms: 0, url: '/api/projects/p/media?what=frame&...' }, ...] }]

/** A clip of the timeline as the frames need it. */
export type FrameClip = {
  clipId: string; src: string; kind: string; still?: boolean;
  startMs: number; endMs: number; inMs: number; speed?: number;
};
export type FrameWindow = { fromMs: number; toMs: number; pxPerMs: number };
/** The address of a frame of a clip's source at a source moment; for a still, its file. */
export type FrameAddress = (clip: FrameClip, ms: number | null) => string;

/** The smallest of 1, 2, 2.5 and 5 times a power of ten at or above `v`. */
export function niceStep(v: number): number {
  if (!(v > 0)) return 1;
  const p = 10 ** Math.floor(Math.log10(v));
  for (const m of [1, 2, 2.5, 5, 10]) if (m * p >= v - 1e-9 * p) return m * p;
  return 10 * p;
}

/** The extra frame of a clip too short for a listed one: half way for 240 ms or less, else 28 %
 *  in, at least 240 ms in and 40 ms before the end. */
export function innerFrame(a: number, b: number): number {
  const len = b - a;
  if (len <= 240) return a + len / 2;
  return Math.min(b - 40, Math.max(a + 240, a + len * 0.28));
}

export function timelineFrames(clips: FrameClip[], w: FrameWindow, address: FrameAddress) {
  const span = Math.max(0, w.toMs - w.fromMs);
  const lo = w.fromMs - span, hi = w.toMs + span;
  const out: { clipId: string; frames: { ms: number | null; url: string }[] }[] = [];
  for (const c of clips) {
    if (c.kind !== 'video' && c.kind !== 'mg') continue;
    if (c.endMs <= lo || c.startMs >= hi) continue;
    if (c.still) { out.push({ clipId: c.clipId, frames: [{ ms: null, url: address(c, null) }] }); continue; }
    const speed = c.speed && c.speed > 0 ? c.speed : 1;
    const step = niceStep((80 / (w.pxPerMs > 0 ? w.pxPerMs : 0.1)) * speed);
    const ownA = c.inMs, ownB = c.inMs + (c.endMs - c.startMs) * speed;
    const srcA = ownA + (Math.max(lo, c.startMs) - c.startMs) * speed;
    const srcB = ownA + (Math.min(hi, c.endMs) - c.startMs) * speed;
    const inside: number[] = [], outside: number[] = [];
    for (let ms = Math.floor(srcA / step) * step; ms < srcB; ms += step) (ms >= ownA && ms < ownB ? inside : outside).push(ms);
    if (inside.length === 0) inside.push(innerFrame(ownA, ownB));
    out.push({ clipId: c.clipId, frames: [...inside, ...outside].map((ms) => ({ ms, url: address(c, ms) })) });
  }
  return out;
}

/** The studio's address of a frame: `v` the file's version, and for pages the files tick, the
 *  clip's override signature and the clip. */
export function frameUrl(id: string, c: FrameClip, ms: number, version: string | number, page?: { tick: number; overrides: string }) {
  const v = page ? `${version}.${page.tick}.${page.overrides}` : String(version);
  return `/api/projects/${encodeURIComponent(id)}/media?what=frame&path=${encodeURIComponent(c.src)}&ms=${Math.round(ms)}&w=160&v=${encodeURIComponent(v)}${page ? `&clip=${encodeURIComponent(c.clipId)}` : ''}`;
}

/** A short text that changes whenever a clip's overrides change (8 hex digits of a string hash). */
export function overrideSignature(overrides: unknown): string {
  const text = Array.isArray(overrides) && overrides.length > 0 ? JSON.stringify(overrides) : '';
  let h = 5381;
  for (let i = 0; i < text.length; i++) h = ((h * 33) ^ text.charCodeAt(i)) >>> 0;
  return h.toString(16).padStart(8, '0');
}
