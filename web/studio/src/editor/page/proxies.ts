// The proxy states of the project's videos: the page posts the videos this browser cannot decode,
// tests the media descriptions the studio answers with, and asks again at once when it found a new
// undecodable video, or after 1.5 s while a proxy is on its way.
//
//   const px = new ProxyWatch(id, { onStates: (s, reload) => { show(s); if (reload) preview.reload(); } });
//   px.ask(clipSources(film));   // on opening, on every listing and preference change
//   px.close();

import { kindOf } from '@film-doc';
import { apiCall } from '../../lib/api';
import type { LooseFilm } from '../filmops';

export type ProxyState = { state: 'waiting' | 'making' | 'ready' | 'failed'; needed?: boolean; ratio?: number; reason?: string };
export type PlayCheck = { type: string; width?: number; height?: number; fps?: number };
export type ProxyAnswer = { on?: boolean; height?: number; states: Record<string, ProxyState>; checks: Record<string, PlayCheck> };

export type ProxyDeps = {
  post: (id: string, undecoded: string[]) => Promise<ProxyAnswer>;
  /** Whether this browser can decode a video of that description. */
  plays: (check: PlayCheck) => Promise<boolean>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (h: unknown) => void;
};

/** How long the page waits before asking again while a proxy is waiting or being made. */
export const PROXY_POLL_MS = 1500;

const answers = new Map<string, Promise<boolean>>();

/** The browser's own test: the video element must know the type, and, when it can tell, the media
 *  capabilities of a file of that size and rate must be supported. A failing query counts as
 *  supported; each answer is kept per type, size and rate. */
export function browserPlays(check: PlayCheck): Promise<boolean> {
  const key = `${check.type}|${check.width}x${check.height}@${check.fps}`;
  let known = answers.get(key);
  if (known) return known;
  known = (async () => {
    if (typeof document === 'undefined') return true;
    if (check.type === '' || document.createElement('video').canPlayType(check.type) === '') return false;
    const caps = (globalThis.navigator as Navigator | undefined)?.mediaCapabilities;
    const { width: w, height: h } = check;
    if (!caps || !(w! > 0) || !(h! > 0)) return true;
    const fps = check.fps && check.fps > 0 ? check.fps : 30;
    try {
      const info = await caps.decodingInfo({
        type: 'file', video: { contentType: check.type, width: w!, height: h!, framerate: fps, bitrate: Math.round(w! * h! * fps * 0.1) },
      });
      return info.supported;
    } catch {
      return true;
    }
  })();
  answers.set(key, known);
  return known;
}

const proxyDeps: ProxyDeps = {
  post: (id, undecoded) => apiCall<ProxyAnswer>(`projects/${encodeURIComponent(id)}/proxies`, { method: 'POST', json: { undecoded } }),
  plays: browserPlays,
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** The sources of the film's clips that show a video's picture, wherever in the project they are (a
 *  clip of a video's sound alone shows none). */
export function filmVideos(film: LooseFilm | null | undefined): Set<string> {
  const out = new Set<string>();
  for (const t of Array.isArray(film?.tracks) ? film.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) if (kindOf(c) === 'video' && typeof c.src === 'string') out.add(c.src);
  }
  return out;
}

/** Whether a film that arrives shows a video the one before did not: its proxy state is asked for,
 *  as the listing, which holds only assets/, may not change with it. */
export function showsNewVideo(before: LooseFilm | null | undefined, after: LooseFilm | null | undefined): boolean {
  const had = filmVideos(before);
  return [...filmVideos(after)].some((src) => !had.has(src));
}

/** Whether the new states make the preview load again: a source a clip uses got a ready proxy, or
 *  became one the browser needs a proxy for. */
export function proxiesReload(before: Record<string, ProxyState>, after: Record<string, ProxyState>, sources: Set<string>): boolean {
  for (const src of sources) {
    const a = before[src], b = after[src];
    if (!b) continue;
    if (b.state === 'ready' && a?.state !== 'ready') return true;
    if (b.needed && !a?.needed) return true;
  }
  return false;
}

/** The notice for a clip whose proxy is needed and not ready: null when it plays as it is. */
export function preparingOf(state: ProxyState | undefined): { kind: 'waiting' | 'making' | 'failed'; percent: number; reason: string } | null {
  if (!state || !state.needed || state.state === 'ready') return null;
  if (state.state === 'failed') return { kind: 'failed', percent: 0, reason: state.reason ?? '' };
  return { kind: state.state, percent: Math.round((state.ratio ?? 0) * 100), reason: '' };
}

export class ProxyWatch {
  states: Record<string, ProxyState> = {};
  private undecoded: string[] = [];
  private timer: unknown = null;
  private sources = new Set<string>();
  private asking = false;
  private again = false;
  private closed = false;

  constructor(private id: string, private hooks: { onStates: (states: Record<string, ProxyState>, reload: boolean) => void },
    private deps: ProxyDeps = proxyDeps) {}

  /** Asks for the states now; `sources` are the film's clip sources, for the preview's reloads. */
  ask(sources?: Set<string>) {
    if (sources) this.sources = sources;
    if (this.closed) return;
    if (this.asking) { this.again = true; return; }
    if (this.timer !== null) { this.deps.clearTimeout(this.timer); this.timer = null; }
    this.asking = true;
    this.deps.post(this.id, this.undecoded).then((a) => this.answered(a), () => this.settle(false));
  }

  close() {
    this.closed = true;
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
  }

  private async answered(a: ProxyAnswer) {
    if (this.closed) return;
    const states = a && typeof a.states === 'object' && a.states ? a.states : {};
    const checks = a && typeof a.checks === 'object' && a.checks ? a.checks : {};
    const reload = proxiesReload(this.states, states, this.sources);
    this.states = states;
    this.hooks.onStates(states, reload);
    const failing: string[] = [];
    for (const [path, check] of Object.entries(checks)) {
      if (this.undecoded.includes(path)) continue;
      if (!(await this.deps.plays(check).catch(() => true))) failing.push(path);
    }
    if (this.closed) return;
    const grew = failing.length > 0;
    if (grew) this.undecoded = [...this.undecoded, ...failing];
    this.settle(grew || Object.values(states).some((s) => s.state === 'waiting' || s.state === 'making'), grew);
  }

  private settle(later: boolean, now = false) {
    this.asking = false;
    if (this.closed) return;
    if (now || this.again) { this.again = false; this.ask(); return; }
    if (later) this.timer = this.deps.setTimeout(() => { this.timer = null; this.ask(); }, PROXY_POLL_MS);
  }
}
