// Sound waveforms of the media pool and the media viewer: the peaks the wave route answers (kept for
// the latest 256 addresses; a busy answer asked again after its Retry-After), scaled so that the
// loudest few do not flatten the rest, and drawn as bars at the device's pixel ratio.
//
//   const peaks = await wavePeaks('/api/projects/p/media?what=wave&path=assets%2Fa.mp3&v=1');
//   drawPeaks(canvas, scalePeaks(peaks));

const KEPT = 256;
const kept = new Map<string, Promise<number[]>>();

export type WaveDeps = {
  fetch: (url: string) => Promise<Response>;
  wait: (ms: number) => Promise<void>;
};
const pageDeps: WaveDeps = {
  fetch: (url) => globalThis.fetch(url, { credentials: 'same-origin' }),
  wait: (ms) => new Promise((r) => setTimeout(r, ms)),
};

/** The wait a busy answer asks for, in milliseconds, held to 0.5..5 s. */
export function retryAfterMs(header: string | null): number {
  const s = header === null ? 1 : Number(header);
  return Math.round(Math.min(5, Math.max(0.5, Number.isFinite(s) ? s : 1)) * 1000);
}

async function askPeaks(url: string, deps: WaveDeps): Promise<number[]> {
  for (let tries = 0; ; tries++) {
    const res = await deps.fetch(url);
    if (res.status === 503 && tries < 30) { await deps.wait(retryAfterMs(res.headers.get('Retry-After'))); continue; }
    if (!res.ok) throw new Error(`wave ${res.status}`);
    const body = await res.json();
    return Array.isArray(body?.peaks) ? body.peaks.filter((p: unknown) => typeof p === 'number' && Number.isFinite(p)) : [];
  }
}

/** The peaks at a wave address, asked once while kept; a failure is not kept. */
export function wavePeaks(url: string, deps: WaveDeps = pageDeps): Promise<number[]> {
  const known = kept.get(url);
  if (known) return known;
  const asked = askPeaks(url, deps);
  kept.set(url, asked);
  asked.catch(() => kept.delete(url));
  while (kept.size > KEPT) kept.delete(kept.keys().next().value!);
  return asked;
}

/** Peaks scaled so that the value at the 0.5 % rank from the top becomes 1 (unless it is below 0.004),
 *  capped at 1. */
export function scalePeaks(peaks: number[]): number[] {
  if (peaks.length === 0) return [];
  const sorted = [...peaks].sort((a, b) => b - a);
  const ref = sorted[Math.floor(peaks.length * 0.005)];
  const k = ref >= 0.004 ? 1 / ref : 1;
  return peaks.map((p) => Math.min(1, Math.max(0, p * k)));
}

/** The largest peak falling into each of `columns` columns; with fewer peaks than columns each
 *  column takes the peak it lies over. */
export function peakColumns(peaks: number[], columns: number): number[] {
  const out = new Array<number>(Math.max(0, columns)).fill(0);
  const n = peaks.length;
  if (n === 0 || columns <= 0) return out;
  for (let c = 0; c < columns; c++) {
    const from = Math.floor((c * n) / columns);
    const to = Math.max(from + 1, Math.floor(((c + 1) * n) / columns));
    let top = 0;
    for (let i = from; i < to && i < n; i++) if (peaks[i] > top) top = peaks[i];
    out[c] = top;
  }
  return out;
}

/** Draws the scaled peaks over the canvas's box: a bar from the bottom (at least 1 px) per pixel column. */
export function drawPeaks(canvas: HTMLCanvasElement, scaled: number[]) {
  const dpr = globalThis.devicePixelRatio || 1;
  const w = Math.max(1, Math.round(canvas.clientWidth * dpr));
  const h = Math.max(1, Math.round(canvas.clientHeight * dpr));
  canvas.width = w;
  canvas.height = h;
  const g = canvas.getContext('2d');
  if (!g) return;
  g.fillStyle = 'rgb(15, 23, 42)';
  g.fillRect(0, 0, w, h);
  g.fillStyle = 'rgba(96, 165, 250, 0.95)';
  const cols = peakColumns(scaled, w);
  for (let x = 0; x < w; x++) {
    const bar = Math.max(1, Math.round(cols[x] * h));
    g.fillRect(x, h - bar, 1, bar);
  }
}
