// Waveforms of the timeline's sound blocks: each source's peaks fetched once from the media route
// (a 503 is asked again after its Retry-After, held within 0.5–5 s, up to 30 times), at most 256 kept,
// and the columns drawn for the visible part of a block.
//
//   const waves = new WaveStore();
//   const off = waves.subscribe(redraw);
//   const w = waves.get(url);            // undefined while loading, null when it failed
//   const bars = waveColumns(w, { fromMs: 0, toMs: 4000 }, 300, 1);

export type Wave = { peaks: number[]; durationMs: number };

export type WaveDeps = {
  fetch: (url: string) => Promise<Response>;
  setTimeout: (fn: () => void, ms: number) => unknown;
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
export function readWave(j: any): Wave | null {
  if (!j || !Array.isArray(j.peaks)) return null;
  const peaks = j.peaks.map((p: unknown) => (typeof p === 'number' && Number.isFinite(p) ? Math.min(1, Math.max(0, p)) : 0));
  let durationMs = Number(j.durationMs);
  if (!(durationMs > 0)) durationMs = Number(j.duration) * 1000;
  if (!(durationMs > 0)) durationMs = (peaks.length / 40) * 1000;
  return { peaks, durationMs };
}

type Entry = { wave: Wave | null | undefined; tries: number };

export class WaveStore {
  private entries = new Map<string, Entry>();
  private listeners = new Set<() => void>();
  private deps: WaveDeps;

  constructor(deps: Partial<WaveDeps> = {}) {
    this.deps = { fetch: (u) => fetch(u), setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms), ...deps };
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
    this.entries.set(url, { wave: undefined, tries: 0 });
    while (this.entries.size > WAVES_KEPT) this.entries.delete(this.entries.keys().next().value!);
    void this.load(url);
    return undefined;
  }

  private async load(url: string) {
    const e = this.entries.get(url);
    if (!e) return;
    e.tries++;
    let res: Response;
    try {
      res = await this.deps.fetch(url);
    } catch {
      this.settle(url, null);
      return;
    }
    if (res.status === 503 && e.tries <= WAVE_RETRIES) {
      this.deps.setTimeout(() => void this.load(url), retryWaitMs(res.headers.get('retry-after')));
      return;
    }
    const json = res.ok ? await res.json().catch(() => null) : null;
    this.settle(url, readWave(json));
  }

  private settle(url: string, wave: Wave | null) {
    const e = this.entries.get(url);
    if (!e) return;
    e.wave = wave;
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
