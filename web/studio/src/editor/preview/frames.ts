// The preview's page loads: every load is an iframe of the project's film.html on the film origin,
// driven by window messages. A change the page cannot take in place gets a fresh load drawn behind
// the shown one, which takes its place only once it drew the moment asked of it, so the picture is
// never blank and a stale picture never replaces a current one.
//
//   const frames = new PreviewFrames(host, { folder, stage, time: () => engine.time, fps: 30 }, listeners);
//   frames.measure(960, 540);            // no frame is made before the first measure
//   frames.update(film); frames.play(engine.anchor!); await frames.pick(100, 200);
//
// Everything runs on the page's thread. Listeners are called on it too, from message events.

import type { PlayLine } from './playline';
import { fitFrame, pageRatio, type Size } from './layout';
import { readPlayed, type Played } from './renders';

export const ANSWER_MS = 1500;
const PINGS = 5;
const PING_GAP_MS = 40;
const HOLD_CHECK_MS = 100;
const HOLD_MAX_MS = 3000;
const RATIO_WAIT_MS = 600;

/** Film facts as the page reports them in `ready` and in an in-place `updated`. */
/** Where the film page placed one clip (seconds), the length of its file and a page clip's size. */
export type FilmSpan = { id?: string; src?: string; track?: number; at: number; end: number; native?: number | null; w?: number; h?: number };

export type FilmFacts = {
  duration: number;
  width: number;
  height: number;
  sounds: unknown[];
  spans: FilmSpan[];
  origin?: number;
};

export type StageEvent =
  | { event: 'reset' }
  | { event: 'key'; key: KeyboardEvent }
  | { event: 'typing'; handle: unknown; value: unknown }
  | { event: 'text'; handle: unknown; commit: unknown; value?: unknown; before?: unknown; hold?: unknown };

export type PreviewListeners = {
  onInfo?: (facts: FilmFacts) => void;
  onKey?: (e: KeyboardEvent) => void;
  onError?: (message: string) => void;
  onPlayed?: (report: Played) => void;
  onSpans?: (spans: FilmSpan[]) => void;
  onShown?: () => void;
};

export type PreviewOptions = {
  folder: string;
  stage: Size;
  time: () => number;
  fps: number;
  /** The stage viewer's zoom and the zoom the page is drawn for (1 and 1 without a viewer). */
  zoom?: () => { z: number; drawn: number };
  /** Whether the viewer is being dragged or zoomed: a swap waits for it. */
  busy?: () => boolean;
  /** Whether pages draw at the preview's resolution (the `fitPages` switch). */
  fitPages?: () => boolean;
  /** The screen's device pixel ratio. */
  screen?: () => number;
};

export type Load = {
  key: number;
  ready: boolean;
  error: string | null;
  frame: HTMLIFrameElement;
  talking: boolean;
  clock: { offset: number; rtt: number } | null;
  updateSeq: number;
  /** The updates made before this load; a load made for an update counts one less (see `newLoad`). */
  updates: number;
  /** Made for an update: the film it asked for may not have been saved when the page was served. */
  forUpdate: boolean;
  ratio: number | null;
  /** The last seek sent to it, and the last moment it said it drew ({t, seq} of `seeked`). */
  lastSeek: number | null;
  seen: { t: number; seq: number } | null;
  held: boolean;
};

type Waiting = { resolve: (v: unknown) => void; timer: ReturnType<typeof setTimeout> };

const num = (v: unknown) => (typeof v === 'number' ? v : Number(v));

/** The address of one load of the film page. */
export function loadAddress(folder: string, key: number, ratio: number | null): string {
  let url = `${folder}film.html?load=${key}&film-missing=skip`;
  if (ratio !== null) url += `&film-dpr=${ratio}`;
  return url;
}

/** Whether the browser is Chromium-based, by its brands or, without them, by its user agent. */
export function chromiumBased(nav: { userAgent?: string; userAgentData?: { brands?: { brand: string }[] } } = globalThis.navigator ?? {}): boolean {
  const brands = nav.userAgentData?.brands;
  if (Array.isArray(brands) && brands.length) return brands.some((b) => /Chromium/.test(b.brand));
  const ua = nav.userAgent ?? '';
  return /Chrome|Chromium|CriOS|Edg/.test(ua) && !/Firefox/.test(ua);
}

export class PreviewFrames {
  loads: Load[] = [];
  private seq = 0;
  private maxKey = 0;
  private anchor: PlayLine | null = null;
  private renderList: unknown[] | null = null;
  private latest: unknown = undefined;
  private head: string | undefined;
  private updates = 0;
  private box: { w: number; h: number } | null = null;
  private waiting = new Map<number, Waiting>();
  private stageListeners = new Set<(e: StageEvent) => void>();
  private changeListeners = new Set<() => void>();
  private lastShown: Load | null = null;
  private ratioTimer: ReturnType<typeof setTimeout> | null = null;
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private lastBusy = 0;
  private closed = false;
  private onMessage = (e: MessageEvent) => this.receive(e);

  constructor(private host: HTMLElement, private o: PreviewOptions, private l: PreviewListeners = {}) {
    window.addEventListener('message', this.onMessage);
  }

  // ---- what the owner sees ----

  get shown(): Load | null {
    return this.loads.find((x) => x.ready) ?? null;
  }

  /** The shown load's iframe, or null. */
  get frame(): HTMLIFrameElement | null {
    return this.shown?.frame ?? null;
  }

  /** The error to cover the picture with: the shown load's, or without one the newest load's. */
  get error(): string | null {
    const shown = this.shown;
    if (shown) return shown.error;
    return this.loads[this.loads.length - 1]?.error ?? null;
  }

  /** Re-renders screens that show the loads (shown, error). */
  onChange(fn: () => void): () => void {
    this.changeListeners.add(fn);
    return () => { this.changeListeners.delete(fn); };
  }

  /** Registers a listener of stage events; returns its removal. */
  onStage(fn: (e: StageEvent) => void): () => void {
    this.stageListeners.add(fn);
    return () => { this.stageListeners.delete(fn); };
  }

  setListeners(l: PreviewListeners) {
    this.l = l;
  }

  /** Takes new options; another folder (another project) starts again from load 1. */
  setOptions(o: PreviewOptions) {
    const folderChanged = o.folder !== this.o.folder;
    const stageChanged = o.stage.w !== this.o.stage.w || o.stage.h !== this.o.stage.h;
    this.o = o;
    if (folderChanged) return this.restart();
    if (stageChanged) this.layout();
    this.checkRatio();
  }

  /** The box's inner size; the first measure makes the first load. */
  measure(w: number, h: number) {
    if (!(w > 0 && h > 0)) return;
    const first = this.box === null;
    this.box = { w, h };
    if (first && this.loads.length === 0) this.newLoad();
    this.layout();
    this.checkRatio();
  }

  close() {
    this.closed = true;
    window.removeEventListener('message', this.onMessage);
    for (const t of this.timers) clearTimeout(t);
    this.timers.clear();
    if (this.ratioTimer) clearTimeout(this.ratioTimer);
    for (const w of this.waiting.values()) { clearTimeout(w.timer); w.resolve(null); }
    this.waiting.clear();
    for (const x of this.loads) x.frame.remove();
    this.loads = [];
  }

  // ---- the members ----

  /** Forgets the play anchor and draws the film still at t. */
  seek(t: number) {
    this.anchor = null;
    const shown = this.shown;
    if (shown) this.post(shown, { type: 'seek', t, seq: ++this.seq });
  }

  /** Plays on the page from the anchor (film second t at moment `at` of the editor's clock). */
  play(anchor: PlayLine) {
    this.anchor = { ...anchor };
    const shown = this.shown;
    if (shown) this.sendPlay(shown);
  }

  /** The pre-rendered stretches the pages play in place of drawing them. */
  renders(list: { a: number; b: number; src: string }[]) {
    this.renderList = list;
    for (const x of this.loads) if (x.talking) this.post(x, { type: 'renders', list });
  }

  /** A changed film: to every page that talks, in place where it can; else a new load. */
  update(film: unknown, head?: string) {
    this.updates++;
    this.latest = film;
    if (head !== undefined) this.head = head;
    const shown = this.shown;
    if (!shown || this.loads.some((x) => x.error)) return this.newLoad(true);
    const order = [shown, ...this.loads.filter((x) => x !== shown && x.talking)];
    for (const x of order) this.sendUpdate(x);
  }

  /** A change of a page clip's overrides shown and not kept (null stops it). */
  preview(clip: string, overrides: unknown) {
    const shown = this.shown;
    if (shown) this.post(shown, { type: 'preview', clip, overrides });
  }

  /** What is under a stage point, or null without a shown page or an answer within 1.5 s. */
  pick(x: number, y: number): Promise<unknown> {
    return this.ask((seq) => ({ type: 'pick', x, y, seq }));
  }

  /** A stage operation on the shown page; its result, or null without an answer within 1.5 s. */
  stage(op: string, args: Record<string, unknown> = {}): Promise<unknown> {
    return this.ask((seq) => ({ ...args, type: 'stage', op, seq }));
  }

  /** Makes a new load of the page. */
  reload() {
    this.newLoad();
  }

  /** Focuses the shown iframe and its window. */
  focus() {
    const f = this.frame;
    if (!f) return;
    f.focus();
    try {
      f.contentWindow?.focus();
    } catch {
      // another origin's window may refuse
    }
  }

  /**
   * The zoom the pages are drawn for changed (the viewer waited for the zoom to hold): a load at the
   * resolution needed now is made at once, unless a load is pending.
   */
  viewChanged() {
    if (this.ratioTimer) clearTimeout(this.ratioTimer);
    this.ratioTimer = null;
    const shown = this.shown;
    if (shown && !this.closed && !this.loads.some((x) => !x.ready) && this.ratioNeeded() !== shown.ratio) return this.newLoad();
    this.checkRatio();
  }

  // ---- loads ----

  private restart() {
    for (const x of this.loads) x.frame.remove();
    for (const w of this.waiting.values()) { clearTimeout(w.timer); w.resolve(null); }
    this.waiting.clear();
    this.loads = [];
    this.maxKey = 0;
    this.lastShown = null;
    this.anchor = null;
    this.latest = undefined;
    this.head = undefined;
    this.updates = 0;
    if (this.box) this.newLoad();
    this.changed();
  }

  private ratioNeeded(): number | null {
    if (!this.box || !(this.o.fitPages?.() ?? true)) return null;
    const fit = fitFrame(this.o.stage, this.box.w, this.box.h);
    const zoom = this.o.zoom?.() ?? { z: 1, drawn: 1 };
    const screen = this.o.screen?.() ?? (globalThis.devicePixelRatio || 1);
    return pageRatio({ k: fit.k, z: zoom.z, drawn: zoom.drawn, screen, stage: this.o.stage });
  }

  /**
   * Makes a new load and keeps only it and the last ready one. `forUpdate`: made to show the latest
   * update, whose film the editor saves after handing it over, so the page may be served the file
   * before it; such a load is sent the latest film once ready. A load made for an update that the
   * page then refuses makes a plain load, so a film that never reaches the disk cannot reload forever.
   */
  private newLoad(forUpdate = false) {
    if (this.closed || !this.box) return;
    const lastReady = [...this.loads].reverse().find((x) => x.ready);
    for (const x of this.loads) if (x !== lastReady) this.drop(x);
    const key = ++this.maxKey;
    const ratio = this.ratioNeeded();
    const frame = document.createElement('iframe');
    frame.title = 'film';
    frame.className = 'preview-frame';
    frame.allow = 'autoplay';
    frame.setAttribute('scrolling', 'no');
    frame.dataset.load = String(key);
    frame.src = loadAddress(this.o.folder, key, ratio);
    const load: Load = {
      key, ready: false, error: null, frame, talking: false, clock: null, updateSeq: 0,
      updates: forUpdate && this.latest !== undefined ? this.updates - 1 : this.updates, forUpdate, ratio, lastSeek: null, seen: null, held: false,
    };
    this.loads = lastReady ? [lastReady, load] : [load];
    this.host.appendChild(frame);
    this.layout();
    this.changed();
  }

  private drop(x: Load) {
    x.frame.remove();
    this.loads = this.loads.filter((y) => y !== x);
  }

  private show(load: Load, t: number) {
    const i = this.loads.indexOf(load);
    if (i < 0) return;
    load.ready = true;
    load.held = false;
    for (const x of this.loads.slice(0, i)) x.frame.remove();
    this.loads = this.loads.slice(i);
    if (this.anchor) this.sendPlay(load);
    else {
      const now = this.o.time();
      if (Math.abs(now - t) > 1e-6) this.post(load, { type: 'seek', t: now, seq: ++this.seq });
    }
    if (this.lastShown && this.lastShown !== load) this.tellStage({ event: 'reset' });
    this.lastShown = load;
    this.layout();
    this.changed();
    // A load behind draws its pages before it takes the stage, and what it tells of them then is not
    // passed on: for the owner they appear now.
    this.l.onShown?.();
    this.checkRatio();
  }

  /** Sizes every frame to the stage, scaled into the box; loads not shown stay there almost clear. */
  private layout() {
    if (!this.box) return;
    const fit = fitFrame(this.o.stage, this.box.w, this.box.h);
    const shown = this.shown;
    const left = Math.floor((this.box.w - fit.shownW) / 2);
    const top = Math.floor((this.box.h - fit.shownH) / 2);
    for (const x of this.loads) {
      const s = x.frame.style;
      s.position = 'absolute';
      s.left = `${left}px`;
      s.top = `${top}px`;
      s.width = `${this.o.stage.w}px`;
      s.height = `${this.o.stage.h}px`;
      s.border = '0';
      s.transformOrigin = '0 0';
      s.transform = `translate(-1px, -1px) scale(${fit.sx}, ${fit.sy})`;
      s.opacity = x === shown ? '1' : '0.001';
      s.pointerEvents = x === shown ? 'auto' : 'none';
    }
  }

  /** A new load at the resolution needed now, 600 ms after it changed, unless a load is pending. */
  private checkRatio() {
    const shown = this.shown;
    if (!shown || this.ratioTimer) return;
    if (this.ratioNeeded() === shown.ratio) return;
    this.ratioTimer = setTimeout(() => {
      this.ratioTimer = null;
      const now = this.shown;
      if (!now || this.closed) return;
      const pending = this.loads.some((x) => !x.ready);
      if (!pending && this.ratioNeeded() !== now.ratio) this.newLoad();
    }, RATIO_WAIT_MS);
  }

  // ---- messages ----

  private post(x: Load, msg: Record<string, unknown>) {
    if (msg.type === 'seek') x.lastSeek = msg.t as number;
    let target = '*';
    try {
      target = new URL(this.o.folder, location.href).origin;
    } catch {
      return;
    }
    x.frame.contentWindow?.postMessage({ source: 'frindlewick-studio', ...msg }, target);
  }

  private sendPlay(x: Load) {
    const a = this.anchor!;
    this.post(x, { type: 'play', t: a.t, at: a.at + (x.clock?.offset ?? 0), rate: a.rate, fps: this.o.fps > 0 ? this.o.fps : 0 });
  }

  private sendUpdate(x: Load) {
    const seq = ++this.seq;
    x.updateSeq = seq;
    this.post(x, { type: 'update', film: this.latest, head: this.head, seq });
  }

  private ask(make: (seq: number) => Record<string, unknown>): Promise<unknown> {
    const shown = this.shown;
    if (!shown) return Promise.resolve(null);
    const seq = ++this.seq;
    return new Promise((resolve) => {
      const timer = setTimeout(() => {
        this.waiting.delete(seq);
        resolve(null);
      }, ANSWER_MS);
      this.waiting.set(seq, { resolve, timer });
      this.post(shown, make(seq));
    });
  }

  private answer(seq: unknown, value: unknown) {
    const w = this.waiting.get(num(seq));
    if (!w) return;
    clearTimeout(w.timer);
    this.waiting.delete(num(seq));
    w.resolve(value ?? null);
  }

  private receive(e: MessageEvent) {
    let origin: string;
    try {
      origin = new URL(this.o.folder, location.href).origin;
    } catch {
      return;
    }
    const m = e.data;
    if (e.origin !== origin || !m || typeof m !== 'object' || m.source !== 'frindlewick-film') return;
    const load = this.loads.find((x) => x.frame.contentWindow === e.source);
    if (!load) return;
    const isShown = load === this.shown;
    switch (m.type) {
      case 'ready': return this.onReady(load, m);
      case 'clock': return this.onClock(load, m);
      case 'seeked': return this.onSeeked(load, m);
      case 'updated':
        if (m.inPlace) this.l.onInfo?.(facts(m));
        else if (num(m.seq) === load.updateSeq) this.newLoad(!load.forUpdate);
        return;
      case 'played':
        if (isShown) this.l.onPlayed?.(readPlayed(m));
        return;
      case 'spans':
        if (isShown) this.l.onSpans?.(Array.isArray(m.spans) ? m.spans : []);
        return;
      case 'shown':
        if (isShown) this.l.onShown?.();
        return;
      case 'picked': return this.answer(m.seq, m.target);
      case 'stage': return this.answer(m.seq, m.result);
      case 'stage-event':
        if (isShown) this.onStageEvent(load, m);
        return;
      case 'error': return this.onPageError(load, m);
    }
  }

  private onReady(load: Load, m: Record<string, unknown>) {
    this.l.onInfo?.(facts(m));
    load.talking = true;
    if (this.renderList) this.post(load, { type: 'renders', list: this.renderList });
    const origin = num(m.origin);
    if (origin > 0) load.clock = { offset: performance.timeOrigin - origin, rtt: Infinity };
    for (let i = 0; i < PINGS; i++) {
      this.after(i * PING_GAP_MS, () => this.post(load, { type: 'clock', ping: performance.now() }));
    }
    if (this.updates > load.updates && this.latest !== undefined) this.sendUpdate(load);
    const shown = this.shown;
    const msg: Record<string, unknown> = { type: 'seek', t: this.o.time(), seq: ++this.seq };
    if (shown && shown !== load) msg.behind = true;
    this.post(load, msg);
  }

  private onClock(load: Load, m: Record<string, unknown>) {
    const ping = num(m.ping);
    const now = num(m.now);
    const rtt = performance.now() - ping;
    if (!(rtt >= 0) || !Number.isFinite(now)) return;
    if (load.clock && load.clock.rtt <= rtt) return;
    load.clock = { offset: now - (ping + rtt / 2), rtt };
    if (this.anchor && load === this.shown) this.sendPlay(load);
  }

  private onSeeked(load: Load, m: Record<string, unknown>) {
    const seq = num(m.seq);
    const t = num(m.t);
    load.seen = { t, seq: Number.isFinite(seq) ? seq : 0 };
    if (load.ready) return;
    const shown = this.shown;
    if (!shown) return this.show(load, t);
    const stale = load.updateSeq > load.seen.seq;
    if (load.held || stale || this.o.busy?.()) return this.hold(load, stale);
    this.show(load, t);
  }

  /** Keeps a drawn load waiting while the viewer is busy or a newer update is on its way to it. */
  private hold(load: Load, stale: boolean) {
    if (load.held) return;
    load.held = true;
    const since = performance.now();
    if (stale) this.lastBusy = Math.max(this.lastBusy, since);
    const check = () => {
      if (!this.loads.includes(load) || load.ready || this.closed) return;
      const busy = this.o.busy?.() ?? false;
      if (busy) this.lastBusy = performance.now();
      const newer = load.updateSeq > (load.seen?.seq ?? 0);
      const waited = performance.now() - this.lastBusy;
      if (busy || this.ratioTimer || (newer && waited < HOLD_MAX_MS)) return this.after(HOLD_CHECK_MS, check);
      if (load.ratio !== this.ratioNeeded()) return this.newLoad();
      this.show(load, load.seen?.t ?? this.o.time());
    };
    this.after(HOLD_CHECK_MS, check);
  }

  private onStageEvent(load: Load, m: Record<string, unknown>) {
    const ev = m.event;
    if (ev === 'key') {
      const key = new KeyboardEvent('keydown', {
        key: String(m.key ?? ''), code: String(m.code ?? ''), repeat: !!m.repeat, cancelable: true, bubbles: true,
        ctrlKey: !!m.ctrlKey, altKey: !!m.altKey, shiftKey: !!m.shiftKey, metaKey: !!m.metaKey,
      });
      this.tellStage({ event: 'key', key });
      this.l.onKey?.(key);
    } else if (ev === 'wheel') {
      const r = load.frame.getBoundingClientRect();
      const wheel = new WheelEvent('wheel', {
        clientX: r.left + num(m.x) * (r.width / this.o.stage.w),
        clientY: r.top + num(m.y) * (r.height / this.o.stage.h),
        deltaX: num(m.deltaX) || 0, deltaY: num(m.deltaY) || 0, deltaMode: num(m.deltaMode) || 0,
        ctrlKey: !!m.ctrlKey, metaKey: !!m.metaKey, shiftKey: !!m.shiftKey, buttons: num(m.buttons) || 0,
        bubbles: true, cancelable: true,
      });
      load.frame.dispatchEvent(wheel);
    } else if (ev === 'typing') {
      this.tellStage({ event: 'typing', handle: m.handle, value: m.value });
    } else if (ev === 'text') {
      this.tellStage({ event: 'text', handle: m.handle, commit: m.commit, value: m.value, before: m.before, hold: m.hold });
    }
  }

  private onPageError(load: Load, m: Record<string, unknown>) {
    load.error = typeof m.message === 'string' && m.message ? m.message : 'the film failed';
    const newestPending = [...this.loads].reverse().find((x) => !x.ready);
    if (load === (newestPending ?? this.shown)) this.l.onError?.(load.error);
    this.changed();
  }

  private tellStage(e: StageEvent) {
    for (const f of [...this.stageListeners]) f(e);
  }

  private changed() {
    for (const f of [...this.changeListeners]) f();
  }

  private after(ms: number, fn: () => void) {
    const t = setTimeout(() => {
      this.timers.delete(t);
      if (!this.closed) fn();
    }, ms);
    this.timers.add(t);
  }
}

function facts(m: Record<string, unknown>): FilmFacts {
  const out: FilmFacts = {
    duration: num(m.duration),
    width: num(m.width),
    height: num(m.height),
    sounds: Array.isArray(m.sounds) ? m.sounds : [],
    spans: Array.isArray(m.spans) ? m.spans : [],
  };
  if (m.origin !== undefined) out.origin = num(m.origin);
  return out;
}
