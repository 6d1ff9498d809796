// The timeline's time scale: the zoom as a factor of the fit scale with its limits, the visible span
// and pixels per millisecond, zooming around a point, and the ruler's label and tick steps, ticks and
// labels at a frame rate.
//
//   const z = zoomLimits(lengthMs);                       // { min: 0.25, max: lengthMs / 1000 }
//   const px = pxPerMs(panelPx, lengthMs, 0.8);
//   const r = rulerSteps(30, 0.05);                       // { labelFrames: 60, tickFrames: 10 }

import { frameOf } from '@film-doc';

export const FIT_ZOOM = 0.8;
export const ZOOM_STEP = 1.6;
export const EMPTY_MS = 30000;

/** The length the zoom is a factor of: the film's, or 30 s for an empty film. */
export const scaleLength = (lengthMs: number) => (lengthMs > 0 ? lengthMs : EMPTY_MS);

/** The zoom's range: from a view of max(4L, 1 s) out to one second across the panel. */
export function zoomLimits(lengthMs: number): { min: number; max: number } {
  const L = scaleLength(lengthMs);
  const min = L / Math.max(4 * L, 1000);
  return { min, max: Math.max(min, L / 1000) };
}

export const clampZoom = (z: number, lengthMs: number) => {
  const { min, max } = zoomLimits(lengthMs);
  return Math.min(max, Math.max(min, Number.isFinite(z) ? z : FIT_ZOOM));
};

/** The milliseconds the panel shows at a zoom, kept within 1 s and max(4L, 1 s). */
export function visibleMs(lengthMs: number, zoom: number): number {
  const L = scaleLength(lengthMs);
  return Math.min(Math.max(4 * L, 1000), Math.max(1000, L / zoom));
}

export const pxPerMsAt = (panelPx: number, lengthMs: number, zoom: number) => Math.max(1, panelPx) / visibleMs(lengthMs, zoom);

/** The zoom that gives a scale in pixels per millisecond. */
export const zoomFor = (panelPx: number, lengthMs: number, pxPerMs: number) => clampZoom((scaleLength(lengthMs) * pxPerMs) / Math.max(1, panelPx), lengthMs);

/** The scroll that keeps the time under a point of the panel in place after a change of scale. */
export function scrollKeeping(pointMs: number, pointPx: number, pxPerMs: number): number {
  return Math.max(0, pointMs * pxPerMs - pointPx);
}

/** The zoom factor of a wheel step (a line counts 16 px, a page 400 px). */
export function wheelFactor(deltaY: number, deltaMode: number): number {
  const px = deltaMode === 1 ? deltaY * 16 : deltaMode === 2 ? deltaY * 400 : deltaY;
  return Math.exp(-px / 180);
}

/** The slider position 0..1 of a zoom, logarithmic between the limits; and back. */
export function sliderOf(zoom: number, lengthMs: number): number {
  const { min, max } = zoomLimits(lengthMs);
  return max <= min ? 0 : Math.log(zoom / min) / Math.log(max / min);
}
export function zoomOfSlider(v: number, lengthMs: number): number {
  const { min, max } = zoomLimits(lengthMs);
  return min * Math.pow(max / min, Math.min(1, Math.max(0, v)));
}

// ---- The ruler ----------------------------------------------------------------------------------------

const SECOND_MULTIPLES = [1, 2, 3, 5, 10, 15, 30, 60, 120, 300, 600, 900, 1800, 3600];

function candidates(n: number, from: number): number[] {
  const out: number[] = [];
  for (let d = from; d < n; d++) if (n % d === 0) out.push(d);
  return [...out, ...SECOND_MULTIPLES.map((m) => m * n)];
}

/** The label and tick steps in frames at a frame rate and scale. */
export function rulerSteps(fps: number, pxPerMs: number): { labelFrames: number; tickFrames: number; n: number } {
  const n = Math.max(1, Math.round(fps || 0));
  const framePx = (1000 / n) * pxPerMs;
  const first = (list: number[], px: number) => list.find((f) => f * framePx >= px) ?? list[list.length - 1];
  const labels = candidates(n, 2);
  const ticks = candidates(n, 1);
  const labelFrames = first(labels, 96);
  let tickFrames = first(ticks, 12);
  if (labelFrames % tickFrames !== 0) tickFrames = ticks.find((f) => f >= tickFrames && labelFrames % f === 0) ?? labelFrames;
  return { labelFrames, tickFrames, n };
}

export type Tick = { ms: number; label: string | null };

const two = (v: number) => String(Math.floor(v)).padStart(2, '0');

/** A label: minutes and seconds at a whole second (hours in front from one hour), else the frame
 *  within its second followed by "f". */
export function tickLabel(second: number, frame: number): string {
  if (frame > 0) return `${frame}f`;
  const h = Math.floor(second / 3600);
  const m = Math.floor((second % 3600) / 60);
  const s = second % 60;
  return h > 0 ? `${h}:${two(m)}:${two(s)}` : `${two(m)}:${two(s)}`;
}

/** The ruler's ticks from `fromMs` to `toMs`: steps of a second or more on whole multiples, shorter
 *  ones on the frames of each second at the exact rate; labels on the label step. */
export function rulerTicks(fps: number, pxPerMs: number, fromMs: number, toMs: number): Tick[] {
  const { labelFrames, tickFrames, n } = rulerSteps(fps, pxPerMs);
  const exact = fps > 0 ? fps : n;
  const out: Tick[] = [];
  if (tickFrames >= n) {
    const stepS = tickFrames / n;
    const labelS = labelFrames / n;
    for (let k = Math.max(0, Math.floor(fromMs / 1000 / stepS)); k * stepS * 1000 <= toMs; k++) {
      const s = Math.round(k * stepS);
      out.push({ ms: s * 1000, label: s % Math.round(labelS) === 0 ? tickLabel(s, 0) : null });
    }
    return out;
  }
  for (let s = Math.max(0, Math.floor(fromMs / 1000)); s * 1000 <= toMs; s++) {
    for (let f = 0; f < n; f += tickFrames) {
      const ms = s * 1000 + (f * 1000) / exact;
      if (ms < fromMs || ms > toMs) continue;
      const labelled = labelFrames < n ? f % labelFrames === 0 : f === 0 && s % Math.round(labelFrames / n) === 0;
      out.push({ ms, label: labelled ? tickLabel(s, f) : null });
    }
  }
  return out;
}

/** A timecode: hours, minutes, seconds and frames, two digits each, joined by ":". */
// The frame is the last one whose time is at or before ms on the film's millisecond grid (the
// film's cut rule): a clip stored at 1.033 s of a 30 fps film starts on frame 31, 01:01, although
// 0.033 s is a hair under one frame.
export function timecode(ms: number, fps: number, hours = true): string {
  const n = Math.max(1, Math.round(fps || 30));
  const rate = fps || n;
  const grid = Math.max(0, Math.round(ms));
  const whole = Math.floor(grid / 1000);
  const shown = frameOf((grid + 1) / 1000, rate) - 1;
  const frame = Math.max(0, Math.min(n - 1, shown - frameOf(whole, rate)));
  const parts = [Math.floor(whole / 3600), Math.floor((whole % 3600) / 60), whole % 60, frame].map(two);
  return (hours ? parts : parts.slice(1)).join(':');
}
