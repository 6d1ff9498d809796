// Waveforms of sounds: each source's peaks fetched once a page from the media route (a 503 is asked
// again after its Retry-After, held within 0.5–5 s, up to 30 times), at most 256 kept, and the
// columns the timeline draws for the visible part of a block.
//
//   const waves = new WaveStore();
//   const off = waves.subscribe(redraw);
//   const w = waves.get(url);            // undefined while loading, null when it failed
//   const bars = waveColumns(w, { fromMs: 0, toMs: 4000 }, 300, 1);

export type Wave = { peaks: number[]; durationMs: number };

export type WaveDeps = {
  fetch: (url: string) => Promise<Response>;
  wait: (ms: number) => Promise<void>;
};

export const WAVE_RETRIES = 30;
export const WAVES_KEPT = 256;

/** The wait before asking again after a 503: Retry-After seconds held within 0.5–5 s, 1 s without one. */
export function retryWaitMs(header: string | null): number {
  const s = header === null ? NaN : Number(header);
  if (!Number.isFinite(s)) return 1000;
  return Math.min(5000, Math.max(500, s * 1000));
}

/** The wave from the route's JSON: peaks held within 0–1, the length from `durationMs`, `duration`
 *  in seconds, else 40 peaks a second. */
export function readWave(reply: unknown): Wave | null {
  const j = reply as { peaks?: unknown; durationMs?: unknown; duration?: unknown } | null | undefined;
  if (!j || !Array.isArray(j.peaks)) return null;
  const peaks = (j.peaks as unknown[]).map((p) => (typeof p === 'number' && Number.isFinite(p) ? Math.min(1, Math.max(0, p)) : 0));
  let durationMs = Number(j.durationMs);
  if (!(durationMs > 0)) durationMs = Number(j.duration) * 1000;
  if (!(durationMs > 0)) durationMs = (peaks.length / 40) * 1000;
  return { peaks, durationMs };
}

/** The wave at an address, a 503 asked again after its Retry-After up to 30 times; null when the
 *  route fails or answers something that is not a wave. */
export async function askWave(url: string, deps: WaveDeps): Promise<Wave | null> {
  for (let tries = 0; ; tries++) {
    let res: Response;
    try {
      res = await deps.fetch(url);
    } catch {
      return null;
    }
    if (res.status === 503 && tries < WAVE_RETRIES) { await deps.wait(retryWaitMs(res.headers.get('retry-after'))); continue; }
    return res.ok ? readWave(await res.json().catch(() => null)) : null;
  }
}

const pageDeps: WaveDeps = {
  fetch: (url) => globalThis.fetch(url, { credentials: 'same-origin' }),
  wait: (ms) => new Promise((r) => globalThis.setTimeout(r, ms)),
};

// One page-wide set of asks, so the timeline, the media pool and the viewer showing the same sound
// ask the studio once between them (and retry once, not once each).
const kept = new Map<string, Promise<Wave | null>>();

/** The wave at an address, asked once while kept (the latest 256); a failure is not kept, so a
 *  later view asks again. */
export function waveAt(url: string, deps: WaveDeps = pageDeps): Promise<Wave | null> {
  const known = kept.get(url);
  if (known) {
    kept.delete(url);
    kept.set(url, known);
    return known;
  }
  const asked = askWave(url, deps);
  kept.set(url, asked);
  void asked.then((w) => { if (w === null && kept.get(url) === asked) kept.delete(url); });
  while (kept.size > WAVES_KEPT) kept.delete(kept.keys().next().value!);
  return asked;
}

type Entry = { wave: Wave | null | undefined };

/** The waves one view draws, told to its listeners as each arrives. */
export class WaveStore {
  private entries = new Map<string, Entry>();
  private listeners = new Set<() => void>();
  private load: (url: string) => Promise<Wave | null>;

  constructor(load: (url: string) => Promise<Wave | null> = (u) => waveAt(u)) {
    this.load = load;
  }

  subscribe(fn: () => void): () => void {
    this.listeners.add(fn);
    return () => { this.listeners.delete(fn); };
  }

  /** The wave of an address: undefined while it loads (the first call starts it), null on failure. */
  get(url: string): Wave | null | undefined {
    const e = this.entries.get(url);
    if (e) {
      this.entries.delete(url);
      this.entries.set(url, e);
      return e.wave;
    }
    const entry: Entry = { wave: undefined };
    this.entries.set(url, entry);
    while (this.entries.size > WAVES_KEPT) this.entries.delete(this.entries.keys().next().value!);
    void this.load(url).then((w) => this.settle(entry, w), () => this.settle(entry, null));
    return undefined;
  }

  private settle(entry: Entry, wave: Wave | null) {
    entry.wave = wave;
    for (const l of [...this.listeners]) l();
  }
}

/** The bar heights 0..(volume) of `columns` pixel columns over a stretch of the source: the highest
 *  peak over each column's slice, or between the two nearest peaks when a column covers less than one. */
export function waveColumns(w: Wave, src: { fromMs: number; toMs: number }, columns: number, volume = 1): Float32Array {
  const n = Math.max(0, Math.min(4096, Math.floor(columns)));
  const out = new Float32Array(n);
  const P = w.peaks.length;
  if (n === 0 || P === 0) return out;
  const perMs = P / w.durationMs;
  const span = (src.toMs - src.fromMs) / n;
  for (let i = 0; i < n; i++) {
    const a = (src.fromMs + i * span) * perMs;
    const b = (src.fromMs + (i + 1) * span) * perMs;
    let v = 0;
    if (b - a < 1) {
      const x = Math.min(P - 1, Math.max(0, (a + b) / 2 - 0.5));
      const lo = Math.floor(x);
      const hi = Math.min(P - 1, lo + 1);
      v = w.peaks[lo] + (w.peaks[hi] - w.peaks[lo]) * (x - lo);
    } else {
      for (let k = Math.max(0, Math.floor(a)); k < Math.min(P, Math.ceil(b)); k++) v = Math.max(v, w.peaks[k]);
    }
    out[i] = v * volume;
  }
  return out;
}

// ---- Drawing ------------------------------------------------------------------------------------------

export const WAVE_MAX_PX = 4096;

/** A bar's height in pixels: the level (held at full scale) times the height, at least 1 px. */
export const barPx = (level: number, height: number) => Math.max(1, Math.min(1, level) * height);

/** The clipping band at the top of a bar pushed over full scale: max(2, min(1/3, 1 − 1/level) ×
 *  height) px, never more than the bar; 0 while the level stays within full scale. */
export function clipBandPx(level: number, height: number): number {
  if (!(level > 1)) return 0;
  return Math.min(barPx(level, height), Math.max(2, Math.min(1 / 3, 1 - 1 / level) * height));
}

/** The canvas of a wave `width` × `height` CSS pixels: one column per pixel (at most 4096), and the
 *  device pixel ratio lowered so that neither side passes 4096 device pixels. */
export function waveCanvas(width: number, height: number, dpr: number): { columns: number; dpr: number; w: number; h: number } {
  const columns = Math.max(1, Math.min(WAVE_MAX_PX, Math.round(width)));
  const ratio = Math.max(1e-3, Math.min(dpr > 0 ? dpr : 1, WAVE_MAX_PX / columns, WAVE_MAX_PX / Math.max(1, height)));
  return { columns, dpr: ratio, w: Math.min(WAVE_MAX_PX, Math.round(columns * ratio)), h: Math.min(WAVE_MAX_PX, Math.round(height * ratio)) };
}

export type DrawDeps = {
  now: () => number;
  frame: (fn: () => void) => unknown;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (h: unknown) => void;
};

export const DRAW_BUDGET_MS = 6;
export const REDRAW_PAUSE_MS = 150;

/** Waveform drawings spread over animation frames: each frame draws from the queue until 6 ms have
 *  gone (at least one drawing a frame), and a canvas asked to draw again within 150 ms of its last
 *  drawing waits 150 ms first (the asks meanwhile fold into one). Everything runs on the page's
 *  thread; the draw functions are called from animation frames. */
export class WaveDraws {
  private queue = new Map<object, () => void>();
  private waiting = new Map<object, { draw: () => void; timer: unknown }>();
  private last = new WeakMap<object, number>();
  private framed = false;
  private deps: DrawDeps;

  constructor(deps: Partial<DrawDeps> = {}) {
    this.deps = {
      now: () => performance.now(),
      frame: (fn) => requestAnimationFrame(fn),
      setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
      clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
      ...deps,
    };
  }

  /** Asks for `key` to be drawn by `draw` (replacing a drawing asked before and not yet made). */
  ask(key: object, draw: () => void): void {
    const held = this.waiting.get(key);
    if (held) { held.draw = draw; return; }
    const last = this.last.get(key);
    if (last !== undefined && this.deps.now() - last < REDRAW_PAUSE_MS) {
      this.queue.delete(key);
      const entry = { draw, timer: null as unknown };
      entry.timer = this.deps.setTimeout(() => {
        this.waiting.delete(key);
        this.enqueue(key, entry.draw);
      }, REDRAW_PAUSE_MS);
      this.waiting.set(key, entry);
      return;
    }
    this.enqueue(key, draw);
  }

  /** Forgets a drawing asked for `key` (its canvas went away). */
  cancel(key: object): void {
    this.queue.delete(key);
    const held = this.waiting.get(key);
    if (held) this.deps.clearTimeout(held.timer);
    this.waiting.delete(key);
  }

  /** Drawings asked for and not made yet. */
  get pending(): number { return this.queue.size + this.waiting.size; }

  private enqueue(key: object, draw: () => void) {
    this.queue.delete(key);
    this.queue.set(key, draw);
    if (!this.framed) {
      this.framed = true;
      this.deps.frame(() => this.run());
    }
  }

  private run() {
    this.framed = false;
    const start = this.deps.now();
    for (const [key, draw] of this.queue) {
      if (this.deps.now() - start >= DRAW_BUDGET_MS) break;
      this.queue.delete(key);
      this.last.set(key, this.deps.now());
      draw();
    }
    if (this.queue.size > 0) {
      this.framed = true;
      this.deps.frame(() => this.run());
    }
  }
}

export const THEMES_KEPT = 64;

/** The waveform's colours of a theme, read from an element's computed style (`--wave` and
 *  `--wave-clip`) once per theme and kept for at most 64 themes. */
export class WaveColours {
  private byTheme = new Map<string, { wave: string; clip: string }>();

  of(theme: string, el: Element): { wave: string; clip: string } {
    const known = this.byTheme.get(theme);
    if (known) return known;
    const style = getComputedStyle(el);
    const c = {
      wave: style.getPropertyValue('--wave').trim() || 'rgba(255,255,255,0.55)',
      clip: style.getPropertyValue('--wave-clip').trim() || '#f43',
    };
    this.byTheme.set(theme, c);
    while (this.byTheme.size > THEMES_KEPT) this.byTheme.delete(this.byTheme.keys().next().value!);
    return c;
  }
}
