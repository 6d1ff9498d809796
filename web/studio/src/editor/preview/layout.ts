// Where the preview's picture sits and at what resolution its pages draw, and the stage viewer's
// zoom: a view {z, cx, cy} kept in a small store that the viewer changes and the preview reads, and
// where the viewer lays out the picture and its notices, fitted or zoomed.
//
//   const fit = fitFrame({ w: 1920, h: 1080 }, 960, 600);    // k 0.5, shown 960×540
//   pageRatio({ k: fit.k, z: 1, drawn: 1, screen: 2, stage }); // 1
//   const view = new ViewStore(); view.wheel(-100, 0, 0.5, 0.5, 8);

export type Size = { w: number; h: number };

/** The fit scale of a stage in a box, the picture shown, and the frame's transform hiding its edges. */
export function fitFrame(stage: Size, boxW: number, boxH: number) {
  const k = Math.max(0.01, Math.min(boxW / stage.w, boxH / stage.h));
  const shownW = Math.floor(stage.w * k);
  const shownH = Math.floor(stage.h * k);
  return { k, shownW, shownH, sx: (shownW + 2) / stage.w, sy: (shownH + 2) / stage.h };
}

const quarterUp = (v: number) => Math.ceil(v * 4 - 1e-9) / 4;
const quarterDown = (v: number) => Math.floor(v * 4 + 1e-9) / 4;

/**
 * The device pixel ratio the pages of a load draw at: the picture's own scale on the screen in quarter
 * steps, never below 0.25 nor above the screen's (or, zoomed in, a cap that keeps huge stages drawable).
 */
export function pageRatio(o: { k: number; z: number; drawn: number; screen: number; stage: Size }): number {
  const d = o.screen > 0 && Number.isFinite(o.screen) ? o.screen : 1;
  const z = o.z > 0 ? o.z : 1;
  const drawn = o.drawn > 0 ? o.drawn : 1;
  const wanted = Math.max(0.25, quarterUp((o.k / z) * drawn * d));
  if (drawn <= 1) return Math.min(wanted, d);
  const cap = quarterDown(Math.min(16384 / Math.max(o.stage.w, o.stage.h), Math.sqrt(64_000_000 / (o.stage.w * o.stage.h))));
  return Math.min(wanted, Math.max(d, cap));
}

export type View = { z: number; cx: number; cy: number };
export const FITTED: View = Object.freeze({ z: 1, cx: 0.5, cy: 0.5 });

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The wheel delta in pixels: lines count 16, pages 400. */
export function wheelPixels(delta: number, mode: number): number {
  return mode === 1 ? delta * 16 : mode === 2 ? delta * 400 : delta;
}

/**
 * The view after a wheel step of `delta` pixels with the pointer at (px, py) as fractions of the
 * visible part: the zoom scales by e^(-Δ/100), Δ within ±25, and the point under the pointer stays.
 */
export function wheelZoom(view: View, delta: number, px: number, py: number, limit: number): View {
  const d = Math.max(-25, Math.min(25, delta));
  const top = Math.max(0.25, limit, view.z);
  const z = Math.min(top, Math.max(0.25, view.z * Math.exp(-d / 100)));
  // The visible part spans 1/z of the picture around the centre (the whole of it when zoomed out).
  const span = (zz: number) => Math.min(1, 1 / zz);
  const pointX = view.cx + (px - 0.5) * span(view.z);
  const pointY = view.cy + (py - 0.5) * span(view.z);
  return {
    z,
    cx: clamp01(pointX - (px - 0.5) * span(z)),
    cy: clamp01(pointY - (py - 0.5) * span(z)),
  };
}

/** The view moved by a pixel offset over the shown picture's size. */
export function pan(view: View, dx: number, dy: number, pictureW: number, pictureH: number): View {
  return {
    z: view.z,
    cx: clamp01(view.cx + (pictureW > 0 ? dx / pictureW : 0)),
    cy: clamp01(view.cy + (pictureH > 0 ? dy / pictureH : 0)),
  };
}

/** The largest rectangle of the stage's proportions inside a box, centred. */
export function fittedRect(stage: Size, boxW: number, boxH: number) {
  const k = Math.max(0, Math.min(boxW / stage.w, boxH / stage.h));
  const w = stage.w * k;
  const h = stage.h * k;
  return { x: (boxW - w) / 2, y: (boxH - h) / 2, w, h, k };
}

/**
 * The zoomed layout in a viewport: the scrollable size (picture plus viewport), the picture's place
 * (half the viewport in), the scroll position (centre × picture size) and the visible rectangle of
 * the picture in picture pixels.
 */
export function zoomedLayout(stage: Size, view: View, viewW: number, viewH: number) {
  const fit = fittedRect(stage, viewW, viewH);
  const pw = fit.w * view.z;
  const ph = fit.h * view.z;
  const scrollX = view.cx * pw;
  const scrollY = view.cy * ph;
  const left = viewW / 2;
  const top = viewH / 2;
  const x0 = Math.max(0, scrollX - viewW / 2);
  const y0 = Math.max(0, scrollY - viewH / 2);
  return {
    scrollW: pw + viewW,
    scrollH: ph + viewH,
    picture: { x: left, y: top, w: pw, h: ph },
    scroll: { x: scrollX, y: scrollY },
    visible: { x: x0, y: y0, w: Math.min(pw, scrollX + viewW / 2) - x0, h: Math.min(ph, scrollY + viewH / 2) - y0 },
  };
}

/** The stage viewer's view and fit scale, with listeners told of every change (on the page's thread). */
export class ViewStore {
  view: View = FITTED;
  fit = 1;
  private listeners = new Set<() => void>();

  set(view: View) {
    if (view.z === this.view.z && view.cx === this.view.cx && view.cy === this.view.cy) return;
    this.view = { ...view };
    this.tell();
  }

  setFit(k: number) {
    if (k === this.fit) return;
    this.fit = k;
    this.tell();
  }

  wheel(delta: number, mode: number, px: number, py: number, limit = 8) {
    this.set(wheelZoom(this.view, wheelPixels(delta, mode), px, py, limit));
  }

  reset() {
    this.set(FITTED);
  }

  onChange(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => { this.listeners.delete(listener); };
  }

  private tell() {
    for (const l of [...this.listeners]) l();
  }
}

/** Where the picture and the notices sit in the viewer's box, fitted or zoomed. */
export function pictureLayout(stage: Size, view: { z: number; cx: number; cy: number }, boxW: number, boxH: number, zoomed: boolean) {
  const fit = fittedRect(stage, boxW, boxH);
  if (!zoomed) {
    const rect = { x: fit.x, y: fit.y, w: fit.w, h: fit.h };
    return { zoomed, content: null, picture: rect, scroll: { x: 0, y: 0 }, visible: rect };
  }
  const z = zoomedLayout(stage, view, boxW, boxH);
  // The part of the picture in view, in the viewer's own coordinates.
  const visible = { x: z.picture.x + z.visible.x - z.scroll.x, y: z.picture.y + z.visible.y - z.scroll.y, w: z.visible.w, h: z.visible.h };
  return { zoomed, content: { w: z.scrollW, h: z.scrollH }, picture: z.picture, scroll: z.scroll, visible };
}
