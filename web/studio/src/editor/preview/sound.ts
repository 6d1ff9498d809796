// The editor's sound engine and play clock: it mixes the film's sounds on Web Audio, and the moment
// the speakers play is where the film is. The preview's page draws its frames from the play lines
// this engine hands out, so picture and sound meet on the same clock.
//
//   const engine = new SoundEngine();
//   engine.onAnchor = (line) => preview.play(line);   // told of every new play line
//   engine.load(folder, facts.sounds, facts.duration); engine.play(0);
//
// Everything runs on the page's thread; the 250 ms watch, voice timers and fetches interleave, and
// each continuation checks that it still belongs to the current play line (`starts`, `heardLine`).

import { MEDIA_RATE_MAX, MEDIA_RATE_MIN } from '@film-doc';
import {
  clampRate, fadePoints, lineAt, smoothLead, soundAddress, soundDistance, soundEnd, soundLength, sourceSecond,
  type PlayLine, type Sound,
} from './playline';

export type { PlayLine, Sound } from './playline';

const PARALLEL_FETCHES = 3;
const LOOK_AHEAD = 8;
const WATCH_MS = 250;
const MARGIN = 0.03;
const VOICE_DRIFT = 0.12;
const VOICE_FIX_MS = 1000;
const METER_SIZE = 2048;

type Version = string | number | undefined;

/** What the engine takes from the page; tests pass their own clock or audio engine. */
export type SoundDeps = {
  /** The editor's clock in milliseconds (the clock of the preview's play lines). */
  now: () => number;
  audio: () => AudioContext;
  fetch: (url: string) => Promise<Response>;
  media: () => HTMLAudioElement;
};

const pageDeps = (): SoundDeps => ({
  now: () => performance.now(),
  audio: () => new AudioContext({ latencyHint: 'interactive' }),
  fetch: (url) => fetch(url),
  media: () => new Audio(),
});

type Buffer = { version: Version; buffer: Promise<AudioBuffer | null> | null };
type Fetch = { src: string; version: Version; done: (b: AudioBuffer | null) => void };
type Voice = {
  sound: Sound;
  el: HTMLAudioElement;
  node: MediaElementAudioSourceNode;
  gain: GainNode;
  timer: ReturnType<typeof setTimeout> | null;
  fixed: number;
  off: () => void;
};
type Graph = { ctx: AudioContext; master: GainNode; mix: GainNode; meters: [AnalyserNode, AnalyserNode] };

const round4 = (v: number) => Math.round(v * 1e4) / 1e4;
const hearable = (rate: number) => rate >= MEDIA_RATE_MIN - 1e-9 && rate <= MEDIA_RATE_MAX + 1e-9;

export class SoundEngine {
  origin = '';
  sounds: Sound[] = [];
  duration = 0;
  versionOf: (src: string) => Version = () => undefined;
  buffers = new Map<string, Buffer>();
  line: PlayLine = { t: 0, at: 0, rate: 1 };
  heardLine: { t: number; at: number } | null = null;
  lead: number | null = null;
  pausedT = 0;
  playing = false;
  rate = 1;
  volume = 1;
  muted = false;
  heard: Set<string> | null = null;
  started = new Set<Sound>();
  starts = 0;
  playingNodes = new Set<AudioBufferSourceNode>();
  voices: Voice[] = [];
  fetching = 0;
  queued: Fetch[] = [];
  /** Told of every new play line, on the page's thread (the preview's `play`). */
  onAnchor: ((line: PlayLine) => void) | null = null;
  /** Told of the film second to show still after every pause and every seek while paused, on the
   *  page's thread (the preview's `seek`): a clock already at the playhead still has to draw it. */
  onStill: ((t: number) => void) | null = null;
  private playListeners = new Set<(playing: boolean) => void>();

  private graph: Graph | null = null;
  private watch: ReturnType<typeof setInterval> | null = null;
  private deps: SoundDeps;

  constructor(deps: Partial<SoundDeps> = {}) {
    this.deps = { ...pageDeps(), ...deps };
  }

  /** Takes the film's sounds and length, fetches what is missing, and restarts playback when playing. */
  load(origin: string, sounds: Sound[], duration: number) {
    this.origin = origin;
    this.sounds = Array.isArray(sounds) ? sounds.filter((s) => s && typeof s.src === 'string') : [];
    this.duration = Number.isFinite(duration) && duration > 0 ? duration : 0;
    this.fetchSounds();
    if (this.playing) this.restart(this.time);
  }

  /** Takes new file versions; a changed file is fetched again, and playing restarts to hear it. */
  setVersions(versionOf: (src: string) => Version) {
    this.versionOf = versionOf;
    if (this.fetchSounds() && this.playing) this.restart(this.time);
  }

  /** The current film second: on the play line while playing, within 0..duration; else where it stopped. */
  get time(): number {
    if (!this.playing) return this.pausedT;
    return Math.min(this.duration, Math.max(0, lineAt(this.line, this.deps.now())));
  }

  /** A copy of the play line while playing, else null. */
  get anchor(): PlayLine | null {
    return this.playing ? { ...this.line } : null;
  }

  /** Hears every start and stop of playing, on the page's thread; returns its removal. */
  onPlaying(listener: (playing: boolean) => void): () => void {
    this.playListeners.add(listener);
    return () => { this.playListeners.delete(listener); };
  }

  private tellPlaying() {
    for (const l of [...this.playListeners]) l(this.playing);
  }

  /** Plays from t (the current second by default; from 0 when t is within 1 ms of the end). */
  play(t: number = this.time) {
    let from = this.within(t);
    if (this.duration - from <= 0.001) from = 0;
    this.stopNodes();
    const mine = ++this.starts;
    this.playing = true;
    const g = this.ensureGraph();
    const lead = g && g.ctx.state === 'running' ? this.measure() : null;
    if (g && lead !== null) {
      this.lead = lead;
      const start = g.ctx.currentTime + MARGIN;
      this.heardLine = { t: from, at: start };
      this.line = { t: from, at: (start - lead) * 1000, rate: this.rate };
      this.startDue();
    } else {
      this.heardLine = null;
      this.line = { t: from, at: this.deps.now(), rate: this.rate };
      this.resume(mine);
    }
    this.startWatch();
    this.onAnchor?.({ ...this.line });
    this.tellPlaying();
  }

  /** Stops playing and keeps the current second. */
  pause() {
    if (!this.playing) return;
    this.pausedT = this.time;
    this.playing = false;
    this.starts++;
    this.stopWatch();
    this.stopNodes();
    this.heardLine = null;
    this.tellPlaying();
    this.still();
  }

  /** Moves to t within 0..duration, playing on from there when playing, else drawn still there. */
  seek(t: number) {
    const to = this.within(t);
    if (this.playing) this.restart(to);
    else {
      this.pausedT = to;
      this.still();
    }
  }

  // The film's end itself shows no clip: the still picture there is the last millisecond's.
  private still() {
    const t = this.duration > 0 ? Math.min(this.pausedT, this.duration - 0.001) : this.pausedT;
    this.onStill?.(Math.max(0, t));
  }

  /** Starts the sounds again at t without stopping (after a change of sounds, heard set or rate). */
  restart(t: number = this.time) {
    if (!this.playing) {
      this.pausedT = this.within(t);
      return;
    }
    this.stopNodes();
    const mine = ++this.starts;
    this.line = { t: this.within(t), at: this.deps.now(), rate: this.rate };
    this.heardLine = null;
    if (this.graph?.ctx.state === 'running') this.join();
    else this.resume(mine);
    this.onAnchor?.({ ...this.line });
  }

  /** Sets the rate, held within 0.25..4, keeping the current second. */
  setRate(r: number) {
    const next = clampRate(r);
    if (next === this.rate) return;
    const t = this.time;
    this.rate = next;
    if (this.playing) this.restart(t);
  }

  /** The master volume 0..1; a volume above 0 unmutes. */
  setVolume(v: number) {
    this.volume = Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));
    if (this.volume > 0) this.muted = false;
    this.applyVolume();
  }

  setMuted(m: boolean) {
    this.muted = !!m;
    this.applyVolume();
  }

  /** Hears only the clips in the set (null: all); restarts playback when the set changed. */
  setHeard(set: Set<string> | null) {
    const same = set === this.heard || (!!set && !!this.heard && set.size === this.heard.size && [...set].every((c) => this.heard!.has(c)));
    this.heard = set ? new Set(set) : null;
    if (!same && this.playing) this.restart(this.time);
  }

  /** Resumes the audio engine when it is not running (browsers let sound start only after a gesture). */
  wake() {
    const ctx = this.graph?.ctx;
    if (ctx && ctx.state !== 'running' && ctx.state !== 'closed') ctx.resume().catch(() => {});
  }

  /** The left and right output samples while playing and heard, else null. */
  levels(): { left: Float32Array; right: Float32Array } | null {
    if (!this.playing || !this.heardLine || !this.graph) return null;
    const left = new Float32Array(METER_SIZE);
    const right = new Float32Array(METER_SIZE);
    this.graph.meters[0].getFloatTimeDomainData(left);
    this.graph.meters[1].getFloatTimeDomainData(right);
    return { left, right };
  }

  /** Pauses, closes the audio engine and forgets its nodes (a later play starts a new one). */
  close() {
    this.pause();
    this.queued = [];
    const ctx = this.graph?.ctx;
    this.graph = null;
    this.buffers.clear();
    ctx?.close().catch(() => {});
  }

  // ---- the audio graph and the lead ----

  private ensureGraph(): Graph | null {
    if (this.graph) return this.graph;
    let ctx: AudioContext;
    try {
      ctx = this.deps.audio();
    } catch {
      return null;
    }
    const master = ctx.createGain();
    master.connect(ctx.destination);
    const mix = ctx.createGain();
    mix.connect(master);
    const split = ctx.createChannelSplitter(2);
    mix.connect(split);
    const meters: [AnalyserNode, AnalyserNode] = [ctx.createAnalyser(), ctx.createAnalyser()];
    meters.forEach((m, i) => {
      m.fftSize = METER_SIZE;
      split.connect(m, i);
    });
    this.graph = { ctx, master, mix, meters };
    this.applyVolume();
    ctx.addEventListener('statechange', () => {
      if (ctx.state === 'running' && this.playing && !this.heardLine && this.graph?.ctx === ctx) this.join();
    });
    return this.graph;
  }

  private applyVolume() {
    if (this.graph) this.graph.master.gain.value = this.muted ? 0 : this.volume;
  }

  private resume(mine: number) {
    const ctx = this.graph?.ctx;
    if (!ctx) return;
    ctx.resume().then(() => {
      if (this.starts === mine && this.playing && !this.heardLine && ctx.state === 'running') this.join();
    }, () => {});
  }

  /** Audio clock minus the editor's clock in seconds, output delay included; null while not running. */
  private measure(): number | null {
    const ctx = this.graph?.ctx;
    if (!ctx || ctx.state !== 'running') return null;
    const ts = typeof ctx.getOutputTimestamp === 'function' ? ctx.getOutputTimestamp() : null;
    if (ts && (ts.contextTime ?? 0) > 0 && (ts.performanceTime ?? 0) > 0) return ts.contextTime! - ts.performanceTime! / 1000;
    return ctx.currentTime - (ctx.baseLatency || 0) - (ctx.outputLatency || 0) - this.deps.now() / 1000;
  }

  /** Puts the line on the audio clock once the engine runs: from now on the line is what is heard. */
  private join() {
    const ctx = this.graph?.ctx;
    const lead = this.measure();
    if (!ctx || lead === null) return;
    this.lead = lead;
    const start = ctx.currentTime + MARGIN;
    this.heardLine = { t: lineAt(this.line, (start - lead) * 1000), at: start };
    this.started.clear();
    this.startDue();
  }

  private startWatch() {
    if (this.watch !== null) return;
    this.watch = setInterval(() => this.tick(), WATCH_MS);
  }

  private stopWatch() {
    if (this.watch !== null) clearInterval(this.watch);
    this.watch = null;
  }

  private tick() {
    if (!this.playing) return this.stopWatch();
    if (!this.heardLine) {
      if (this.graph?.ctx.state === 'running') this.join();
      return;
    }
    const measured = this.measure();
    if (measured !== null) {
      const next = smoothLead(this.lead, measured);
      if (next !== this.lead) {
        this.lead = next;
        this.line = { t: this.heardLine.t, at: (this.heardLine.at - next) * 1000, rate: this.rate };
        this.onAnchor?.({ ...this.line });
      }
    }
    this.startDue();
    this.keepVoices();
  }

  /** The film second heard at audio-clock second a. */
  private heardAt(a: number): number {
    const h = this.heardLine!;
    return h.t + Math.max(0, a - h.at) * this.rate;
  }

  /** The audio-clock second at which film second t is heard. */
  private audioAt(t: number): number {
    const h = this.heardLine!;
    return h.at + (t - h.t) / this.rate;
  }

  private within(t: number): number {
    const v = Number.isFinite(t) ? t : 0;
    return Math.min(this.duration, Math.max(0, v));
  }

  // ---- scheduling ----

  private startDue() {
    const ctx = this.graph?.ctx;
    if (!ctx || !this.heardLine || !this.playing) return;
    const s = this.heardAt(ctx.currentTime + MARGIN);
    const until = s + LOOK_AHEAD * this.rate;
    for (const sound of this.sounds) {
      if (this.started.has(sound)) continue;
      if (this.heard && !this.heard.has(sound.clip)) continue;
      if (soundEnd(sound) <= s || sound.at >= until || soundLength(sound) <= 0) continue;
      this.started.add(sound);
      const effective = sound.speed * this.rate;
      if (!hearable(effective)) continue;
      if (round4(effective) === 1) this.fromBuffer(sound);
      else this.voice(sound);
    }
  }

  private fromBuffer(sound: Sound) {
    let entry = this.buffers.get(sound.src);
    if (!entry) {
      this.want(sound);
      entry = this.buffers.get(sound.src);
    }
    const mine = this.starts;
    const heard = this.heardLine;
    entry?.buffer?.then((b) => {
      if (b && this.playing && this.starts === mine && this.heardLine === heard) this.schedule(sound, b);
    });
  }

  private schedule(sound: Sound, buffer: AudioBuffer) {
    const g = this.graph!;
    const nowA = g.ctx.currentTime + MARGIN;
    const first = Math.max(sound.at, this.heardAt(nowA));
    const end = soundEnd(sound);
    if (first >= end) return;
    const startA = Math.max(nowA, this.audioAt(first));
    const node = g.ctx.createBufferSource();
    node.buffer = buffer;
    const gain = this.fadeGain(sound, startA, first);
    node.connect(gain);
    node.start(startA, Math.max(0, sourceSecond(sound, first)), (end - first) * sound.speed);
    this.playingNodes.add(node);
    node.onended = () => {
      this.playingNodes.delete(node);
      gain.disconnect();
    };
  }

  /** A gain node into the mix that carries the sound's volume and fade from film second `first` on. */
  private fadeGain(sound: Sound, startA: number, first: number): GainNode {
    const g = this.graph!;
    const gain = g.ctx.createGain();
    const L = soundLength(sound);
    const volume = Number.isFinite(sound.volume) ? Math.max(0, sound.volume) : 1;
    const l0 = first - sound.at;
    const points = fadePoints(l0, L, volume, Array.isArray(sound.fade) ? sound.fade : null);
    gain.gain.setValueAtTime(points[0][1], startA);
    for (const [l, v] of points.slice(1)) gain.gain.linearRampToValueAtTime(v, startA + (l - l0) / this.rate);
    gain.connect(g.mix);
    return gain;
  }

  // ---- media-element voices (other rates, pitch kept) ----

  private voice(sound: Sound) {
    const g = this.graph!;
    const el = this.deps.media();
    el.crossOrigin = 'anonymous';
    el.preload = 'auto';
    el.preservesPitch = true;
    el.src = soundAddress(this.origin, sound.src, this.versionOf(sound.src));
    const effective = Math.min(MEDIA_RATE_MAX, Math.max(MEDIA_RATE_MIN, sound.speed * this.rate));
    el.defaultPlaybackRate = effective;
    el.playbackRate = effective;
    const nowA = g.ctx.currentTime + MARGIN;
    const first = Math.max(sound.at, this.heardAt(nowA));
    const startA = Math.max(nowA, this.audioAt(first));
    try {
      el.currentTime = Math.max(0, sourceSecond(sound, first));
    } catch {
      // positioned again once its data arrives
    }
    let node: MediaElementAudioSourceNode;
    try {
      node = g.ctx.createMediaElementSource(el);
    } catch {
      return;
    }
    const gain = this.fadeGain(sound, startA, first);
    node.connect(gain);
    const v: Voice = { sound, el, node, gain, timer: null, fixed: 0, off: () => {} };
    this.voices.push(v);
    const begin = () => this.beginVoice(v);
    v.timer = setTimeout(() => {
      v.timer = null;
      if (el.readyState >= 2) return begin();
      el.addEventListener('canplay', begin, { once: true });
      v.off = () => el.removeEventListener('canplay', begin);
    }, Math.max(0, (startA - g.ctx.currentTime) * 1000));
  }

  private beginVoice(v: Voice) {
    if (!this.voices.includes(v) || !this.heardLine || !this.graph) return;
    const t = this.heardAt(this.graph.ctx.currentTime);
    if (t >= soundEnd(v.sound)) return this.dropVoice(v);
    const want = sourceSecond(v.sound, Math.max(v.sound.at, t));
    if (Math.abs(v.el.currentTime - want) > VOICE_DRIFT) v.el.currentTime = want;
    v.el.play().catch(() => {});
  }

  private keepVoices() {
    if (!this.heardLine || !this.graph) return;
    const t = this.heardAt(this.graph.ctx.currentTime);
    const now = this.deps.now();
    for (const v of [...this.voices]) {
      if (t >= soundEnd(v.sound)) {
        this.dropVoice(v);
        continue;
      }
      if (v.el.paused || v.el.seeking || v.el.readyState < 3 || t < v.sound.at) continue;
      const want = sourceSecond(v.sound, t);
      if (Math.abs(v.el.currentTime - want) > VOICE_DRIFT && now - v.fixed >= VOICE_FIX_MS) {
        v.fixed = now;
        v.el.currentTime = want;
      }
    }
  }

  private dropVoice(v: Voice) {
    const i = this.voices.indexOf(v);
    if (i >= 0) this.voices.splice(i, 1);
    if (v.timer !== null) clearTimeout(v.timer);
    v.off();
    v.el.pause();
    v.el.removeAttribute('src');
    try {
      v.el.load();
    } catch {
      // nothing more to let go
    }
    v.node.disconnect();
    v.gain.disconnect();
  }

  private stopNodes() {
    for (const n of this.playingNodes) {
      try {
        n.stop();
      } catch {
        // never started
      }
      n.disconnect();
    }
    this.playingNodes.clear();
    for (const v of [...this.voices]) this.dropVoice(v);
    this.started.clear();
  }

  // ---- fetching ----

  /** Queues the fetches the film's speed-1 sounds need, nearest first; true when any was queued. */
  private fetchSounds(): boolean {
    if (!this.origin) return false;
    const now = this.time;
    const order = this.sounds.filter((s) => s.speed === 1).sort((a, b) => soundDistance(a, now) - soundDistance(b, now));
    let made = false;
    for (const s of order) made = this.want(s) || made;
    return made;
  }

  /** Queues a fetch of a sound's file unless its decoded sound is there for this version. */
  private want(sound: Sound): boolean {
    if (!this.origin) return false;
    const version = this.versionOf(sound.src);
    const have = this.buffers.get(sound.src);
    if (have && (have.version === version || version === undefined)) return false;
    if (have && have.version === undefined) {
      // A buffer of an unknown version takes the new version as its own.
      have.version = version;
      return false;
    }
    if (!this.ensureGraph()) return false;
    this.queued = this.queued.filter((q) => q.src !== sound.src);
    let done: (b: AudioBuffer | null) => void = () => {};
    const buffer = new Promise<AudioBuffer | null>((r) => { done = r; });
    this.buffers.set(sound.src, { version, buffer });
    this.queued.push({ src: sound.src, version, done });
    this.pump();
    return true;
  }

  private pump() {
    while (this.fetching < PARALLEL_FETCHES && this.queued.length) {
      const now = this.time;
      const distance = (src: string) => Math.min(...this.sounds.filter((s) => s.src === src).map((s) => soundDistance(s, now)), Infinity);
      let best = 0;
      for (let i = 1; i < this.queued.length; i++) if (distance(this.queued[i].src) < distance(this.queued[best].src)) best = i;
      const [job] = this.queued.splice(best, 1);
      this.fetching++;
      this.fetchOne(job).then((b) => job.done(b), () => job.done(null)).finally(() => {
        this.fetching--;
        this.pump();
      });
    }
  }

  private async fetchOne(job: Fetch): Promise<AudioBuffer | null> {
    const res = await this.deps.fetch(soundAddress(this.origin, job.src, job.version));
    if (res.status === 204 || !res.ok) return null;
    const bytes = await res.arrayBuffer();
    const ctx = this.graph?.ctx;
    if (!ctx || ctx.state === 'closed') return null;
    return await ctx.decodeAudioData(bytes);
  }
}
