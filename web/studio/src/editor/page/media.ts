// The project page's view of its files: which file changes the preview must load again for, the
// addresses of files and their pictures, the facts probed of each file once per version, missing
// clips, and the film's frame rate.
//
//   if (filesEventReloads(ev.paths, clipSources(film))) preview.reload();
//   const facts = new MediaFacts(id, (batch) => apply(batch));  facts.want(listing);
//   const fps = filmFrameRate(settings.fps, film, listing, facts.all());

import { clipKind } from '@film-doc';
import type { LooseFilm } from '../filmops';
import { studioApi } from '../../lib/api';
import { preparingOf, type ProxyState } from './proxies';
import { pictureRequests } from '../../lib/pictureRequests';
import { RATES } from '../../lib/rates';

const PLAIN_TEXT = new Set(['md', 'markdown', 'txt', 'log', 'py', 'sh', 'bash', 'zsh', 'rb', 'go', 'rs', 'java', 'c',
  'cc', 'cpp', 'h', 'hpp', 'swift', 'kt', 'toml', 'yaml', 'yml', 'ini', 'cfg', 'env', 'lock', 'patch', 'diff', 'bak',
  'tmp', 'swp']);

const extOf = (p: string) => {
  const name = p.split('/').pop() ?? p;
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
};

/** Every clip's source in the film. */
export function clipSources(film: LooseFilm | null | undefined): Set<string> {
  const out = new Set<string>();
  for (const t of Array.isArray(film?.tracks) ? film.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) if (typeof c?.src === 'string') out.add(c.src);
  }
  return out;
}

/** Whether a `files` event changes what the film page draws: no paths (anything may have changed),
 *  a clip's source under assets/, or any file outside assets/ but plain text. */
export function filesEventReloads(paths: unknown, sources: Set<string>): boolean {
  if (!Array.isArray(paths) || paths.length === 0) return true;
  return paths.some((p) => {
    if (typeof p !== 'string') return false;
    if (p.startsWith('assets/')) return sources.has(p);
    return !PLAIN_TEXT.has(extOf(p));
  });
}

export type ListedFile = { path: string; kind: string; size?: number; mtime?: number; added?: number; saved?: unknown };
export type ListedLink = { to: string; missing: boolean };
export type Listing = { files: ListedFile[]; pages: ListedFile[]; folders?: string[]; made?: string[]; links?: Record<string, ListedLink>;
  /** The film-origin address of the listed root (the Saved library's listing gives it). */
  folder?: string };

/** A listing from the studio's reply, pages given the kind "page". */
export function readListing(reply: unknown): Listing {
  const r = reply as Partial<Record<'files' | 'pages' | 'links' | 'folders' | 'made', unknown>> | null | undefined;
  const listed = (f: unknown): f is ListedFile => typeof (f as ListedFile | null | undefined)?.path === 'string';
  const files = Array.isArray(r?.files) ? r.files.filter(listed) : [];
  const pages = Array.isArray(r?.pages) ? r.pages.filter(listed).map((p) => ({ ...p, kind: 'page' })) : [];
  const links: Record<string, ListedLink> = {};
  for (const [path, l] of Object.entries(r?.links && typeof r.links === 'object' ? r.links : {})) {
    const link = l as Partial<ListedLink> | null;
    if (link && typeof link.to === 'string') links[path] = { to: link.to, missing: !!link.missing };
  }
  return { files, pages, folders: Array.isArray(r?.folders) ? r.folders : [], made: Array.isArray(r?.made) ? r.made : [], links };
}

const encPath = (p: string) => p.split('/').map(encodeURIComponent).join('/');

/** A file's address on the film origin, versioned by its modification time. */
export const fileUrl = (folder: string, path: string, mtime?: number) =>
  `${folder}${encPath(path)}${mtime !== undefined ? `?v=${Math.round(mtime)}` : ''}`;

/** The studio address of a file's poster or waveform. */
export const mediaPictureUrl = (id: string, what: 'poster' | 'wave', path: string, version: string | number) =>
  `/api/projects/${encodeURIComponent(id)}/media?what=${what}&path=${encodeURIComponent(path)}&v=${encodeURIComponent(String(version))}`;

/** The Saved library's address of a file, a bundle's poster, or a file's derived poster, wave or probe. */
export const savedUrl = (route: 'file' | 'poster' | 'media', path: string, mtime: number, what?: string) =>
  `/api/saved/${route}?${what ? `what=${what}&` : ''}path=${encodeURIComponent(path)}&v=${encodeURIComponent(String(mtime))}`;

/** What a probe tells of a file. */
export type MediaFact = { durationMs?: number; w?: number; h?: number; fps?: number; codec?: string; audio?: boolean; endless?: boolean; reflows?: boolean };

/** A probe reply in the page's terms; a page without a positive duration is endless. */
export function factOf(probed: unknown, page: boolean): MediaFact {
  const reply = probed as Partial<Record<'duration' | 'width' | 'height' | 'fps' | 'codec' | 'audio' | 'reflows', unknown>> | null | undefined;
  const n = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
  const d = n(reply?.duration);
  const [w, h, fps] = [n(reply?.width), n(reply?.height), n(reply?.fps)];
  const fact: MediaFact = {};
  if (d !== undefined && d > 0) fact.durationMs = d * 1000;
  if (w !== undefined) fact.w = w;
  if (h !== undefined) fact.h = h;
  if (fps !== undefined && fps > 0) fact.fps = fps;
  if (typeof reply?.codec === 'string' && reply.codec !== '') fact.codec = reply.codec;
  if (typeof reply?.audio === 'boolean') fact.audio = reply.audio;
  if (page) {
    fact.endless = !(d !== undefined && d > 0);
    if (typeof reply?.reflows === 'boolean') fact.reflows = reply.reflows;
  }
  return fact;
}

const PROBED = new Set(['video', 'image', 'audio', 'page']);

export type ProbeDeps = {
  /** Probes a file; given up when `signal` aborts (the page closed). */
  probe: (id: string, path: string, mtime: number, signal: AbortSignal) => Promise<unknown>;
  setTimeout: (fn: () => void, ms: number) => unknown;
};
// A page's probe is drawn in the studio's page browser and may wait its turn there for long: it
// takes one of the editor's picture slots.
const pageProbeDeps: ProbeDeps = {
  probe: (id, path, mtime, signal) => pictureRequests.run(() => studioApi.probe(id, path, mtime, signal), signal),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
};

/** Media facts by path: each file probed once per modification time, the answers handed on together
 *  250 ms after the first of a batch. A failed probe leaves the previous fact. */
export class MediaFacts {
  private facts = new Map<string, MediaFact>();
  private asked = new Set<string>();
  private ready = new Map<string, MediaFact>();
  private flushing = false;
  private closed = false;
  private stop = new AbortController();

  constructor(private id: string, private onFacts: (all: Map<string, MediaFact>) => void, private deps: ProbeDeps = pageProbeDeps) {}

  all() { return this.facts; }
  /** Stops handing facts on and gives up the probes under way. */
  close() { this.closed = true; this.stop.abort(); }

  /** Probes what the listing holds that was not probed at its version. */
  want(listing: Listing) {
    for (const f of [...listing.files, ...listing.pages]) {
      if (!PROBED.has(f.kind)) continue;
      const key = `${f.path}\u0000${f.mtime ?? 0}`;
      if (this.asked.has(key)) continue;
      this.asked.add(key);
      this.deps.probe(this.id, f.path, f.mtime ?? 0, this.stop.signal).then((r) => this.arrived(f.path, factOf(r, f.kind === 'page')), () => {});
    }
  }

  private arrived(path: string, fact: MediaFact) {
    if (this.closed) return;
    this.ready.set(path, fact);
    if (this.flushing) return;
    this.flushing = true;
    this.deps.setTimeout(() => {
      this.flushing = false;
      if (this.closed) return;
      for (const [p, f] of this.ready) this.facts.set(p, f);
      this.ready.clear();
      this.onFacts(new Map(this.facts));
    }, 250);
  }
}

const known = (fps: unknown) => typeof fps === 'number' && RATES.some((r) => Math.abs(r - fps) <= 0.01);

/** The film's footage: the facts of the first video with a usual frame rate among the timeline's
 *  clips in time order, then among the listing's videos; null when none has one. */
export function footageOf(film: LooseFilm | null | undefined, listing: Listing | null, facts: Map<string, MediaFact>): MediaFact | null {
  const clips: { at: number; src: string }[] = [];
  for (const t of Array.isArray(film?.tracks) ? film.tracks : []) {
    for (const c of Array.isArray(t?.clips) ? t.clips : []) {
      // A still's probe may give a rate too: only videos are footage.
      if (typeof c?.src === 'string' && clipKind(c.src) === 'video') clips.push({ at: typeof c.at === 'number' ? c.at : 0, src: c.src });
    }
  }
  clips.sort((a, b) => a.at - b.at);
  const paths = [...clips.map((c) => c.src), ...(listing?.files ?? []).filter((f) => f.kind === 'video').map((f) => f.path)];
  for (const path of paths) {
    const fact = facts.get(path);
    if (fact && known(fact.fps)) return fact;
  }
  return null;
}

/** The film's frame rate: the settings' when set, else the footage's, else 30. */
export function filmFrameRate(settingsFps: unknown, film: LooseFilm | null | undefined, listing: Listing | null, facts: Map<string, MediaFact>): number {
  if (typeof settingsFps === 'number' && Number.isFinite(settingsFps) && settingsFps > 0) return settingsFps;
  return footageOf(film, listing, facts)?.fps ?? 30;
}

/** Whether the film's rate is the footage's: no rate set in the settings, and footage with one. A
 *  still, a page or a sound is no footage, whatever a probe of it says (a picture probes as 25 fps). */
export function rateFromFootage(settingsFps: unknown, film: LooseFilm | null | undefined, listing: Listing | null, facts: Map<string, MediaFact>): boolean {
  const set = typeof settingsFps === 'number' && Number.isFinite(settingsFps) && settingsFps > 0;
  return !set && footageOf(film, listing, facts) !== null;
}

/** Whether a clip's source counts as missing: a project file or page that the listing lacks. */
export function isMissing(src: string, listing: Listing | null): boolean {
  if (!listing) return false;
  const own = src.startsWith('assets/') || /\.html?$/i.test(src.split(/[?#]/)[0]);
  if (!own) return false;
  const path = src.split(/[?#]/)[0];
  return !listing.files.some((f) => f.path === path) && !listing.pages.some((p) => p.path === path);
}

/** Files of the listing with the same name (any case) as a missing source, elsewhere. */
export function relinkCandidates(src: string, listing: Listing | null): string[] {
  const name = (src.split('/').pop() ?? '').toLowerCase();
  return (listing?.files ?? []).filter((f) => f.path !== src && (f.path.split('/').pop() ?? '').toLowerCase() === name).map((f) => f.path);
}

/** What troubles a clip's media on the timeline: "missing" when the file is gone, "decode" when this
 *  browser cannot play it and its playable copy failed, "proxy" while that copy is being made (it
 *  comes back on its own); null when it plays. */
export function troubleOf(src: string, listing: Listing | null, proxy: ProxyState | undefined): string | null {
  if (isMissing(src, listing)) return 'missing';
  const p = preparingOf(proxy);
  if (!p) return null;
  return p.kind === 'failed' ? 'decode' : 'proxy';
}
