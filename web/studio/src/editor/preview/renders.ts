// The renders keeper: it counts, per half second of film, the screen refreshes that got no new frame
// while playing, finds the stretches that play too slowly, asks the studio for pre-rendered videos of
// them once playback stops, and hands the ready ones to the preview to play in place of drawing.
//
//   const keeper = new RendersKeeper({ project, folder, fps: 30, preview, studio });
//   preview.onPlayed = (r) => keeper.onPlayed(r);
//   keeper.setPlaying(false);                      // asks 2 s later, then every 1.5 s while making

import { apiCall } from '../../lib/api';
import { format } from '../../lib/words';
import type { Words } from '../../lib/words';

export type Stretch = [number, number];
export type Range = { a: number; b: number; key: string; state: string };
export type Bucket = { frames: number; late: number };
export type Played = { frames: number; drawn: number; late: number; rendered: boolean; ms: number; spans: [number, number, number][] };

const BUCKET_CAP = 120;
const MIN_FRAMES = 20;
const LATE_SHARE = 0.12;
const ASK_AFTER_MS = 2000;
const ASK_AGAIN_MS = 1500;

const ms3 = (v: number) => Math.round(v * 1000) / 1000;

/** Adds a report's spans [half-second start, refreshes, late] to the buckets, skipping ready ranges. */
export function addSpans(buckets: Map<number, Bucket>, spans: unknown, ready: Range[]) {
  if (!Array.isArray(spans)) return;
  for (const s of spans) {
    if (!Array.isArray(s)) continue;
    const [start, refreshes, late] = s.map(Number);
    if (!Number.isFinite(start) || !(refreshes > 0)) continue;
    if (ready.some((r) => start >= r.a && start + 0.5 <= r.b)) continue;
    const b = buckets.get(start) ?? { frames: 0, late: 0 };
    b.frames += refreshes;
    b.late += Math.max(0, Math.min(Number.isFinite(late) ? late : 0, refreshes));
    if (b.frames > BUCKET_CAP) {
      b.late = (b.late / b.frames) * BUCKET_CAP;
      b.frames = BUCKET_CAP;
    }
    buckets.set(start, b);
  }
}

/** The late stretches of the buckets: late halves joined, widened by 0.25 s, at least 1 s long. */
export function lateStretches(buckets: Map<number, Bucket>): Stretch[] {
  const late = [...buckets.entries()]
    .filter(([, b]) => b.frames >= MIN_FRAMES && b.late / b.frames >= LATE_SHARE)
    .map(([start]) => start)
    .sort((a, b) => a - b);
  const joined: Stretch[] = [];
  for (const start of late) {
    const last = joined[joined.length - 1];
    if (last && start - last[1] <= 0.5) last[1] = Math.max(last[1], start + 0.5);
    else joined.push([start, start + 0.5]);
  }
  return joined.map(([a, b]) => {
    let lo = Math.max(0, a - 0.25);
    let hi = b + 0.25;
    if (hi - lo < 1) {
      const mid = (lo + hi) / 2;
      lo = Math.max(0, mid - 0.5);
      hi = lo + 1;
    }
    return [ms3(lo), ms3(hi)] as Stretch;
  });
}

/** Stretches sorted with overlapping ones merged. */
export function mergeStretches(list: Stretch[]): Stretch[] {
  const sorted = list.filter((s) => Number.isFinite(s[0]) && Number.isFinite(s[1]) && s[1] > s[0]).map((s) => [s[0], s[1]] as Stretch).sort((a, b) => a[0] - b[0]);
  const out: Stretch[] = [];
  for (const s of sorted) {
    const last = out[out.length - 1];
    if (last && s[0] <= last[1]) last[1] = Math.max(last[1], s[1]);
    else out.push(s);
  }
  return out;
}

const sameStretches = (a: Stretch[], b: Stretch[]) => a.length === b.length && a.every((s, i) => s[0] === b[i][0] && s[1] === b[i][1]);

/** A `played` report with its numbers read as numbers. */
export function readPlayed(m: Record<string, unknown>): Played {
  const n = (v: unknown) => (Number.isFinite(Number(v)) ? Number(v) : 0);
  return {
    frames: n(m.frames),
    drawn: n(m.drawn),
    late: n(m.late),
    rendered: !!m.rendered,
    ms: n(m.ms),
    spans: Array.isArray(m.spans) ? (m.spans as [number, number, number][]) : [],
  };
}

function readRanges(v: unknown): Range[] {
  if (!Array.isArray(v)) return [];
  return v.filter((r) => r && typeof r === 'object').map((r) => ({
    a: Number(r.a), b: Number(r.b), key: String(r.key ?? ''), state: String(r.state ?? ''),
  })).filter((r) => Number.isFinite(r.a) && Number.isFinite(r.b) && r.b > r.a);
}

function readStretches(v: unknown): Stretch[] {
  if (!Array.isArray(v)) return [];
  return v.filter((s) => Array.isArray(s) && s.length >= 2).map((s) => [Number(s[0]), Number(s[1])] as Stretch);
}

/** The studio's preview-cache route; tests pass their own. */
export type CacheCalls = {
  get: (project: string, fps: number) => Promise<Record<string, unknown>>;
  post: (project: string, ranges: Stretch[], fps: number) => Promise<Record<string, unknown>>;
};

export const studioCache: CacheCalls = {
  get: (project, fps) => apiCall(`projects/${encodeURIComponent(project)}/preview-cache?fps=${encodeURIComponent(String(fps))}`),
  post: (project, ranges, fps) => apiCall(`projects/${encodeURIComponent(project)}/preview-cache`, { method: 'POST', json: { ranges, fps } }),
};

export type KeeperOptions = {
  project: string;
  folder: string;
  /** The film's frame rate on the frame grid; renders are made only while it is positive. */
  fps: number;
  /** Whether renders are on (the `renders` switch). */
  on: boolean;
  /** Takes the ready renders: the preview's `renders`. */
  renders: (list: { a: number; b: number; src: string }[]) => void;
  calls?: CacheCalls;
};

/**
 * One keeper lives as long as its project, switch and frame rate; the owner makes a new one when
 * any of them changes. All of it runs on the page's thread.
 */
export class RendersKeeper {
  buckets = new Map<number, Bucket>();
  stretches: Stretch[] = [];
  ranges: Range[] = [];
  private cached: Stretch[] = [];
  private playing = false;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private closed = false;
  private calls: CacheCalls;

  constructor(private o: KeeperOptions) {
    this.calls = o.calls ?? studioCache;
    if (!this.active) return;
    this.calls.get(o.project, o.fps).then((r) => {
      if (this.closed) return;
      const late = readStretches(r.late);
      if (!late.length) return;
      this.cached = late;
      this.takeRanges(readRanges(r.ranges));
      this.findStretches();
    }, () => {});
  }

  private get active() {
    return this.o.on && this.o.fps > 0 && !this.closed;
  }

  /** The film or the file list changed: the renders made so far no longer match it. */
  voidRanges() {
    if (!this.active) return;
    this.takeRanges([]);
    this.later(ASK_AFTER_MS);
  }

  /** One `played` report of the shown page. */
  onPlayed(report: Played) {
    if (!this.active) return;
    addSpans(this.buckets, report.spans, this.ranges.filter((r) => r.state === 'ready'));
    this.findStretches();
  }

  setPlaying(playing: boolean) {
    if (playing === this.playing) return;
    this.playing = playing;
    if (playing) this.stop();
    else this.later(ASK_AFTER_MS);
  }

  close() {
    this.closed = true;
    this.stop();
  }

  private findStretches() {
    const next = mergeStretches([...lateStretches(this.buckets), ...this.cached]);
    if (sameStretches(next, this.stretches)) return;
    this.stretches = next;
    if (!this.playing) this.later(ASK_AFTER_MS);
  }

  private takeRanges(list: Range[]) {
    this.ranges = list;
    const folder = this.o.folder.endsWith('/') ? this.o.folder : `${this.o.folder}/`;
    this.o.renders(list.filter((r) => r.state === 'ready' && r.key)
      .map((r) => ({ a: r.a, b: r.b, src: `${folder}__film/preview/${r.key}.mp4` })));
  }

  private stop() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private later(ms: number) {
    this.stop();
    if (!this.active || this.playing || !this.stretches.length) return;
    this.timer = setTimeout(() => this.ask(), ms);
  }

  private ask() {
    this.timer = null;
    if (!this.active || this.playing || !this.stretches.length) return;
    const asked = this.stretches;
    this.calls.post(this.o.project, asked, this.o.fps).then((r) => {
      if (!this.active || this.playing) return;
      const ranges = readRanges(r.ranges);
      this.takeRanges(ranges);
      if (ranges.some((x) => x.state === 'waiting' || x.state === 'making')) this.later(ASK_AGAIN_MS);
    }, () => {});
  }
}

/** One `played` report as the stats line shows it: the film's frames drawn per second, the late refreshes. */
export function statsText(t: Words, r: Played): string {
  const fps = r.ms > 0 ? (r.drawn * 1000) / r.ms : 0;
  const line = format(t('viewer.stats'), { fps: fps.toFixed(1), late: String(r.late), frames: String(r.frames) });
  return r.rendered ? `${line} · ${t('viewer.statsRendered')}` : line;
}
