// The project page's transport on the preview's play clock: play, pause, seek, scrub, the in/out
// range, loop, playing a range once, the J/K/L shuttle, frame steps and jumps to cuts. Every
// animation frame while playing it loops at the span's end, stops at a pending stop point and ends
// at the film's end; the shown playhead follows at most every 250 ms.
//
//   const tr = new Transport({ clock: () => engine, setPlayhead: (ms) => page.setPlayhead(ms) });
//   tr.setFilm(totalMs, fps); tr.toggleLoop(); tr.setRange({ startMs: 2000, endMs: 5000 }); tr.togglePlay();
//
// Everything runs on the page's thread; animation-frame callbacks check that playing still holds.

import { frameRate } from '../timeline/model';

/** What the transport uses of the play clock (the sound engine): seconds, rate and playing. */
export type Clock = {
  readonly time: number;
  readonly playing: boolean;
  readonly rate: number;
  play(t?: number): void;
  pause(): void;
  seek(t: number): void;
  setRate(r: number): void;
  setVolume?(v: number): void;
  setMuted?(m: boolean): void;
  readonly volume?: number;
  readonly muted?: boolean;
};

export type Range = { startMs: number; endMs: number };

export type TransportDeps = {
  clock: () => Clock | null;
  setPlayhead: (ms: number) => void;
  frame?: (fn: () => void) => unknown;
  cancelFrame?: (h: unknown) => void;
  now?: () => number;
};

export const SHUTTLE_MAX = 4;
const SHOWN_MS = 250;
const BACK_SEEK_MS = 40;
const SCRUB_SHOWN_MS = 100;

export class Transport {
  playheadMs = 0;
  playing = false;
  loop = false;
  range: Range | null = null;
  rate = 1;
  shuttle = 0;
  stopAtMs: number | null = null;
  stopHeld = false;
  lengthMs = 0;
  fps = 30;

  private raf: unknown = null;
  private shownAt = -Infinity;
  private scrubShownAt = -Infinity;
  private backAt = 0;
  private backSeekAt = -Infinity;
  private listeners = new Set<() => void>();
  private version = 0;
  private deps: Required<TransportDeps>;

  constructor(deps: TransportDeps) {
    this.deps = {
      frame: (fn) => globalThis.requestAnimationFrame(fn),
      cancelFrame: (h) => globalThis.cancelAnimationFrame(h as number),
      now: () => performance.now(),
      ...deps,
    };
  }

  // ---- Screens hear of changes -------------------------------------------------------------------

  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    return () => { this.listeners.delete(fn); };
  };
  snapshot = () => this.version;
  private changed() {
    this.version++;
    for (const l of [...this.listeners]) l();
  }

  /** The film's length and frame rate (the page's). */
  setFilm(lengthMs: number, fps: number) {
    this.lengthMs = Math.max(0, lengthMs || 0);
    this.fps = frameRate(fps);
  }

  get frameMs() { return 1000 / this.fps; }
  private within(ms: number) { return Math.min(this.lengthMs, Math.max(0, ms)); }
  private roundFrame(ms: number) { return Math.round(Math.round(ms / this.frameMs) * this.frameMs * 1e6) / 1e6; }

  /** The time now: the clock's while it plays forward, else the playhead. */
  timeMs(): number {
    const c = this.deps.clock();
    if (this.playing && this.shuttle >= 0 && c?.playing) return c.time * 1000;
    return this.playheadMs;
  }

  /** The span a loop runs over: the range when set, else the whole film. */
  loopSpan(): Range {
    return this.range ?? { startMs: 0, endMs: this.lengthMs };
  }

  private show(ms: number) {
    this.playheadMs = ms;
    this.deps.setPlayhead(ms);
  }

  // ---- Play and pause ------------------------------------------------------------------------------

  seek(ms: number) {
    const to = this.within(ms);
    const c = this.deps.clock();
    c?.seek(to / 1000);
    this.show(to);
    this.changed();
  }

  pause() {
    this.stopAtMs = null;
    const wasBack = this.shuttle < 0;
    if (wasBack) this.shuttle = 0;
    if (!this.playing) {
      if (wasBack) this.changed();
      return;
    }
    const c = this.deps.clock();
    const at = this.roundFrame(this.timeMs());
    if (c?.playing) c.pause();
    c?.seek(at / 1000);
    this.playing = false;
    this.stopLoop();
    this.show(this.within(at));
    this.changed();
  }

  private endShuttle() {
    if (this.shuttle === 0) return;
    const wasForward = this.shuttle > 0;
    this.shuttle = 0;
    if (wasForward) this.deps.clock()?.setRate(this.rate);
  }

  togglePlay() {
    this.endShuttle();
    if (this.playing) {
      this.pause();
      return;
    }
    if (!(this.lengthMs > 0)) return;
    this.stopAtMs = null;
    let from = this.playheadMs;
    if (this.loop) {
      const span = this.loopSpan();
      if (from < span.startMs || from > span.endMs || span.endMs - from <= 1) from = span.startMs;
    }
    this.start(from);
  }

  private start(fromMs: number) {
    const c = this.deps.clock();
    if (!c) return;
    this.playing = true;
    c.play(fromMs / 1000);
    this.show(fromMs);
    this.shownAt = this.deps.now();
    this.startLoop();
    this.changed();
  }

  /** Plays the range once (pausing at its end); without a range, toggles play. */
  playRange() {
    if (!this.range) {
      this.togglePlay();
      return;
    }
    this.endShuttle();
    this.pause();
    const { startMs, endMs } = this.range;
    this.start(startMs);
    this.stopAtMs = endMs;
  }

  setRate(r: number) {
    this.rate = r;
    if (this.shuttle === 0) this.deps.clock()?.setRate(r);
    this.changed();
  }

  // ---- The shuttle ---------------------------------------------------------------------------------

  /** J, K or L: K stops; L plays forward at 1, then doubles up to 4; J the same backward. While K is
   *  held, J and L step one frame. */
  shuttleKey(key: 'j' | 'k' | 'l') {
    if (!(this.lengthMs > 0)) return;
    if (key === 'k') {
      this.stopHeld = true;
      this.endShuttle();
      this.pause();
      return;
    }
    if (this.stopHeld) {
      this.step(key === 'l' ? 1 : -1);
      return;
    }
    const c = this.deps.clock();
    const current = this.shuttle !== 0 ? this.shuttle : this.playing && c ? c.rate : 0;
    let next: number;
    if (key === 'l') next = current > 0 ? Math.min(SHUTTLE_MAX, current * 2) : 1;
    else next = current < 0 ? Math.max(-SHUTTLE_MAX, current * 2) : -1;
    if (next > 0) {
      const from = this.timeMs();
      this.stopAtMs = null;
      this.shuttle = next;
      c?.setRate(next);
      if (!this.playing || !c?.playing) this.start(from);
      else this.changed();
      return;
    }
    const wasForward = this.shuttle > 0;
    this.pause();
    if (wasForward) c?.setRate(this.rate);
    this.shuttle = next;
    this.playing = true;
    this.backAt = this.deps.now();
    this.startLoop();
    this.changed();
  }

  /** The stop key let go (or the window lost the focus). */
  releaseStop() {
    this.stopHeld = false;
  }

  // ---- Steps, range and cuts -----------------------------------------------------------------------

  /** Moves by whole frames from the playhead's frame, pausing first. */
  step(frames: number) {
    this.pause();
    const frame = Math.round(this.playheadMs / this.frameMs);
    this.seek(Math.round(Math.max(0, frame + frames) * this.frameMs * 1e6) / 1e6);
  }

  seekPaused(ms: number) {
    this.pause();
    this.seek(ms);
  }

  setRange(r: Range | null) {
    this.range = r && r.endMs - r.startMs >= 1 ? { startMs: r.startMs, endMs: r.endMs } : null;
    this.changed();
  }

  markIn() {
    const at = this.roundFrame(this.playheadMs);
    const end = this.range && this.range.endMs > at ? this.range.endMs : this.lengthMs;
    if (end - at >= 1) this.setRange({ startMs: at, endMs: end });
  }

  markOut() {
    const at = this.roundFrame(this.playheadMs);
    const start = this.range && this.range.startMs < at ? this.range.startMs : 0;
    if (at - start >= 1) this.setRange({ startMs: start, endMs: at });
  }

  toggleLoop() {
    this.loop = !this.loop;
    this.changed();
  }

  /** The previous or next cut point more than 1 ms from the playhead, else none. */
  cutFrom(points: number[], direction: -1 | 1): number | null {
    const t = this.playheadMs;
    if (direction > 0) return points.find((p) => p > t + 1) ?? null;
    const before = points.filter((p) => p < t - 1);
    return before.length > 0 ? before[before.length - 1] : null;
  }

  // ---- Scrubbing ---------------------------------------------------------------------------------

  scrubPreview(ms: number) {
    if (this.playing) this.pause();
    const to = this.within(ms);
    this.deps.clock()?.seek(to / 1000);
    this.playheadMs = to;
    const now = this.deps.now();
    if (now - this.scrubShownAt >= SCRUB_SHOWN_MS) {
      this.scrubShownAt = now;
      this.deps.setPlayhead(to);
    }
    this.changed();
  }

  scrubCommit(ms: number) {
    this.scrubShownAt = -Infinity;
    this.seekPaused(ms);
  }

  // ---- Every animation frame while playing -------------------------------------------------------

  private startLoop() {
    if (this.raf === null) this.raf = this.deps.frame(() => this.tick());
  }

  private stopLoop() {
    if (this.raf !== null) this.deps.cancelFrame(this.raf);
    this.raf = null;
  }

  /** One animation frame of playing (public for tests that drive frames themselves). */
  tick() {
    this.raf = null;
    if (!this.playing) return;
    if (this.shuttle < 0) this.tickBackward();
    else this.tickForward();
    if (this.playing) this.startLoop();
  }

  private tickForward() {
    const c = this.deps.clock();
    if (!c) return;
    let ms = c.time * 1000;
    if (this.loop) {
      const span = this.loopSpan();
      if (ms >= span.endMs - 1) {
        c.seek(span.startMs / 1000);
        ms = span.startMs;
        this.show(ms);
        this.changed();
        return;
      }
    }
    if (this.stopAtMs !== null && ms >= this.stopAtMs) {
      const at = this.stopAtMs;
      this.stopAtMs = null;
      c.pause();
      c.seek(at / 1000);
      this.end(at);
      return;
    }
    if (!c.playing || ms >= this.lengthMs - 1) {
      this.end(Math.min(ms, this.lengthMs));
      return;
    }
    this.playheadMs = ms;
    const now = this.deps.now();
    if (now - this.shownAt >= SHOWN_MS) {
      this.shownAt = now;
      this.deps.setPlayhead(ms);
    }
  }

  private tickBackward() {
    const now = this.deps.now();
    const dt = now - this.backAt;
    this.backAt = now;
    const ms = Math.max(0, this.playheadMs + dt * this.shuttle);
    this.playheadMs = ms;
    if (now - this.backSeekAt >= BACK_SEEK_MS || ms <= 0) {
      this.backSeekAt = now;
      this.deps.clock()?.seek(ms / 1000);
      this.deps.setPlayhead(ms);
    }
    if (ms <= 0) {
      this.shuttle = 0;
      this.end(0);
    }
  }

  private end(ms: number) {
    const c = this.deps.clock();
    if (c?.playing) c.pause();
    if (this.shuttle > 0) this.endShuttle();
    this.shuttle = 0;
    this.playing = false;
    this.stopLoop();
    this.show(this.within(ms));
    this.changed();
  }

  close() {
    this.stopLoop();
    this.listeners.clear();
  }
}
