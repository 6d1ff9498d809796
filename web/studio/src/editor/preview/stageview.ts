// The stage viewer's zoom and pan as gestures meet them: Ctrl/⌘ + wheel (and pinch) zooms about the
// pointer, a plain wheel pans while zoomed, the middle button drags the picture; steps are gathered
// and applied once per animation frame into the one view store (layout.ts) that the viewer lays the
// picture out from and the preview reads. It also keeps the viewer's busy flag and the zoom the
// pages are drawn for, which follows the zoom once it has held for 700 ms and the viewer is idle.
//
//   const sv = new StageView();
//   sv.setBox(960, 540, { w: 1920, h: 1080 });        // the fit scale goes to the store
//   el.addEventListener('wheel', (e) => { if (sv.wheel(e, el.getBoundingClientRect())) e.preventDefault(); }, { passive: false });
//   sv.onDrawn(() => preview.viewChanged());
//
// Everything runs on the page's thread; the timers and animation frames come from `deps`.

import { FITTED, fittedRect, pan, ViewStore, wheelPixels, wheelZoom, type Size, type View } from './layout';

export const BUSY_AFTER_MS = 600;
export const DRAWN_AFTER_MS = 700;
const BUSY_CHECK_MS = 100;
/** A stage pixel shows at most this many screen pixels. */
const MOST_SCREEN_PX = 8;

export type StageViewDeps = {
  now: () => number;
  frame: (fn: () => void) => number;
  cancelFrame: (id: number) => void;
  later: (fn: () => void, ms: number) => ReturnType<typeof setTimeout>;
  cancel: (t: ReturnType<typeof setTimeout>) => void;
  /** Whether an element of the stage marks itself busy (`data-stage-busy` on the selection). */
  stageBusy: () => boolean;
};

const pageDeps = (): StageViewDeps => ({
  now: () => performance.now(),
  frame: (fn) => requestAnimationFrame(fn),
  cancelFrame: (id) => cancelAnimationFrame(id),
  later: (fn, ms) => setTimeout(fn, ms),
  cancel: (t) => clearTimeout(t),
  stageBusy: () => false,
});

export type WheelLike = {
  clientX: number; clientY: number; deltaX: number; deltaY: number; deltaMode: number;
  ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; buttons: number;
};
type Box = { left: number; top: number };

const isFitted = (v: View) => v.z === FITTED.z && v.cx === FITTED.cx && v.cy === FITTED.cy;

export class StageView {
  readonly store = new ViewStore();
  /** The zoom the pages are drawn for. */
  drawn = 1;
  private box = { w: 0, h: 0 };
  private stage: Size = { w: 1920, h: 1080 };
  private zoomSteps: { delta: number; px: number; py: number }[] = [];
  private panX = 0;
  private panY = 0;
  private frameId: number | null = null;
  private held = false;
  private releasedAt = -Infinity;
  private drag: { x: number; y: number } | null = null;
  private drawnTimer: ReturnType<typeof setTimeout> | null = null;
  private drawnListeners = new Set<() => void>();
  private deps: StageViewDeps;
  private offStore: () => void;

  constructor(deps: Partial<StageViewDeps> = {}) {
    this.deps = { ...pageDeps(), ...deps };
    let lastZ = this.store.view.z;
    this.offStore = this.store.onChange(() => {
      if (this.store.view.z === lastZ) return;
      lastZ = this.store.view.z;
      this.followLater(DRAWN_AFTER_MS);
    });
  }

  /** The viewer's inner size and the stage: the fit scale k goes to the store. */
  setBox(w: number, h: number, stage: Size) {
    this.box = { w, h };
    this.stage = stage;
    if (w > 0 && h > 0) this.store.setFit(fittedRect(stage, w, h).k);
  }

  get view(): View {
    return this.store.view;
  }

  get zoomed(): boolean {
    return !isFitted(this.store.view);
  }

  /** The largest zoom: 1, or more so that a stage pixel shows at most 8 screen pixels. */
  get limit(): number {
    const k = this.store.fit;
    return k > 0 ? Math.max(1, MOST_SCREEN_PX / k) : 1;
  }

  /** The zoom and the zoom the pages are drawn for, as the preview reads them. */
  zoom(): { z: number; drawn: number } {
    return { z: this.store.view.z, drawn: this.drawn };
  }

  /** Busy while a button is held, 600 ms after its release, and while the stage marks itself busy. */
  busy(): boolean {
    return this.held || this.deps.now() - this.releasedAt < BUSY_AFTER_MS || this.deps.stageBusy();
  }

  /** Hears the change of the zoom the pages are drawn for; returns its removal. */
  onDrawn(fn: () => void): () => void {
    this.drawnListeners.add(fn);
    return () => { this.drawnListeners.delete(fn); };
  }

  /**
   * A wheel turn over the viewer (`box`: the viewer's screen place); true when it zoomed or panned,
   * so the caller prevents its default.
   */
  wheel(e: WheelLike, box: Box): boolean {
    const ctrl = e.ctrlKey || e.metaKey;
    if (ctrl) {
      if (e.buttons) return true;
      const fit = fittedRect(this.stage, this.box.w, this.box.h);
      if (!(fit.w > 0 && fit.h > 0)) return true;
      this.zoomSteps.push({
        delta: wheelPixels(e.deltaY, e.deltaMode),
        px: (e.clientX - box.left - fit.x) / fit.w,
        py: (e.clientY - box.top - fit.y) / fit.h,
      });
    } else {
      if (!this.zoomed) return false;
      const dx = wheelPixels(e.deltaX, e.deltaMode);
      const dy = wheelPixels(e.deltaY, e.deltaMode);
      if (e.shiftKey && dx === 0) this.panX += dy;
      else {
        this.panX += dx;
        this.panY += dy;
      }
    }
    this.schedule();
    return true;
  }

  /** A pointer button pressed over the viewer; the middle one starts a drag that pans. */
  pointerDown(button: number, x: number, y: number) {
    this.held = true;
    if (button === 1 && this.zoomed) this.drag = { x, y };
  }

  /** A pointer move; while the middle button drags, the picture follows the pointer. */
  pointerMove(x: number, y: number) {
    if (!this.drag) return;
    this.panX -= x - this.drag.x;
    this.panY -= y - this.drag.y;
    this.drag = { x, y };
    this.schedule();
  }

  pointerUp() {
    this.held = false;
    this.drag = null;
    this.releasedAt = this.deps.now();
  }

  /** Back to the fitted view (the zoom button). */
  fit() {
    this.store.reset();
  }

  close() {
    this.offStore();
    if (this.frameId !== null) this.deps.cancelFrame(this.frameId);
    if (this.drawnTimer !== null) this.deps.cancel(this.drawnTimer);
    this.frameId = null;
    this.drawnTimer = null;
    this.drawnListeners.clear();
  }

  private schedule() {
    if (this.frameId !== null) return;
    this.frameId = this.deps.frame(() => {
      this.frameId = null;
      this.apply();
    });
  }

  /** The gathered steps, applied at once. */
  private apply() {
    let view = this.store.view;
    for (const s of this.zoomSteps) view = wheelZoom(view, s.delta, s.px, s.py, this.limit);
    this.zoomSteps = [];
    if (this.panX || this.panY) {
      const fit = fittedRect(this.stage, this.box.w, this.box.h);
      view = pan(view, this.panX, this.panY, fit.w * view.z, fit.h * view.z);
    }
    this.panX = 0;
    this.panY = 0;
    this.store.set(view);
  }

  /** The drawn zoom follows the zoom once it held for `ms` and the viewer is not busy. */
  private followLater(ms: number) {
    if (this.drawnTimer !== null) this.deps.cancel(this.drawnTimer);
    this.drawnTimer = this.deps.later(() => {
      this.drawnTimer = null;
      if (this.busy()) return this.followLater(BUSY_CHECK_MS);
      const z = this.store.view.z;
      if (z === this.drawn) return;
      this.drawn = z;
      for (const l of [...this.drawnListeners]) l();
    }, ms);
  }
}
