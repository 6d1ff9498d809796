// Sound waveforms of the media pool and the media viewer: the peaks the page's wave asks bring
// (shared with the timeline), scaled so that the loudest few do not flatten the rest, and drawn as
// bars at the device's pixel ratio.
//
//   const peaks = await wavePeaks('/api/projects/p/media?what=wave&path=assets%2Fa.mp3&v=1');
//   drawPeaks(canvas, scalePeaks(peaks));

import { waveAt } from '../timeline/waves';

/** The peaks at a wave address, asked through the page's one set of wave asks; rejects when there is
 *  no wave. */
export async function wavePeaks(url: string): Promise<number[]> {
  const w = await waveAt(url);
  if (!w) throw new Error('no wave');
  return w.peaks;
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
