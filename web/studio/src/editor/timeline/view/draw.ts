// What the timeline draws outside React on every scroll or wheel frame: the ruler canvas, the
// sheet's transform, the playhead line and the scroll bar's thumb.
//
//   drawRuler(canvas, { width: 800, fps: 30, fromMs: 0, pxPerMs: 0.05, range: null });

import { useEffect, useState } from 'react';
import { rulerTicks } from '../scale';
import type { Range } from '../../player/transport';

export const RULER_PX = 20;

/** The ruler's ticks and labels over the visible window, and the range's darker band. */
export function drawRuler(c: HTMLCanvasElement, o: { width: number; fps: number; fromMs: number; pxPerMs: number; range: Range | null }) {
  const dpr = globalThis.devicePixelRatio || 1;
  const w = o.width;
  if (c.width !== Math.round(w * dpr)) { c.width = Math.round(w * dpr); c.height = Math.round(RULER_PX * dpr); }
  const ctx = c.getContext('2d');
  if (!ctx) return;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, RULER_PX);
  const colour = rulerColour(c);
  ctx.strokeStyle = colour;
  ctx.fillStyle = colour;
  ctx.font = '10px system-ui, sans-serif';
  const k = o.pxPerMs;
  if (o.range) {
    ctx.save();
    ctx.fillStyle = 'rgba(90,140,255,0.45)';
    ctx.fillRect((o.range.startMs - o.fromMs) * k, 0, (o.range.endMs - o.range.startMs) * k, RULER_PX);
    ctx.restore();
  }
  ctx.beginPath();
  for (const tick of rulerTicks(o.fps, k, o.fromMs, o.fromMs + w / k)) {
    const x = Math.round((tick.ms - o.fromMs) * k) + 0.5;
    ctx.moveTo(x, tick.label ? 0 : RULER_PX - 6);
    ctx.lineTo(x, RULER_PX);
    if (tick.label) ctx.fillText(tick.label, x + 3, 10);
  }
  ctx.stroke();
}

// The ruler's colour comes from the theme; reading the computed style on every frame would make the
// browser work out the styles of every block again, so it is read once per theme.
const colours = new WeakMap<HTMLCanvasElement, { theme: string; colour: string }>();
function rulerColour(c: HTMLCanvasElement): string {
  const theme = document.documentElement.getAttribute('data-theme') ?? '';
  const known = colours.get(c);
  if (known && known.theme === theme) return known.colour;
  const colour = getComputedStyle(c).color || '#888';
  colours.set(c, { theme, colour });
  return colour;
}

/** The rows' transform: a translation by the scroll, and a horizontal scale when the blocks are laid
 *  out at another scale than the view's (`ratio`, view over layout) or during a wheel zoom (`scale`,
 *  around the pointer); the translation is rounded to 0.001 px and the scale to 0.000001. */
export function sheetTransform(scrollPx: number, scale: number, pointPx: number, ratio = 1): string {
  const k = Math.round(scale * ratio * 1e6) / 1e6;
  if (scale === 1 && k === 1) return `translateX(${Math.round(-scrollPx * 1000) / 1000}px)`;
  const shift = Math.round((pointPx - (pointPx + scrollPx) * scale) * 1000) / 1000;
  return `translateX(${shift}px) scaleX(${k})`;
}

/** Puts the playhead line at a time; hidden outside the panel and while the rows are scaled. */
export function placePlayhead(el: HTMLElement, o: { ms: number; pxPerMs: number; scrollPx: number; panelW: number; headerPx: number; scaled: boolean }) {
  const x = o.ms * o.pxPerMs - o.scrollPx;
  el.style.transform = `translateX(${o.headerPx + x}px)`;
  el.style.visibility = x < -1 || x > o.panelW + 1 || o.scaled ? 'hidden' : 'visible';
  el.dataset.ms = String(Math.round(o.ms));
}

/** Sizes and places the scroll bar's thumb (at least 16 px); the bar hides when nothing scrolls. */
export function placeScrollThumb(el: HTMLElement, o: { panelW: number; canvasW: number; scrollPx: number }) {
  const maxScroll = Math.max(0, o.canvasW - o.panelW);
  const w = Math.max(16, (o.panelW * o.panelW) / o.canvasW);
  el.style.width = `${w}px`;
  el.style.transform = `translateX(${maxScroll > 0 ? (o.scrollPx / maxScroll) * (o.panelW - w) : 0}px)`;
  if (el.parentElement) el.parentElement.style.visibility = maxScroll > 0 ? 'visible' : 'hidden';
}

/** The page's theme, followed as it changes (the waveforms read their colours per theme). */
export function useTheme(): string {
  const read = () => globalThis.document?.documentElement.getAttribute('data-theme') ?? '';
  const [theme, setTheme] = useState(read);
  useEffect(() => {
    const o = new MutationObserver(() => setTheme(read()));
    o.observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
    return () => o.disconnect();
  }, []);
  return theme;
}
