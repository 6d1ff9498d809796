// The state of one open project page that every screen of the editor shares: the project reply, the
// film through its edit store, the file listing with its media facts, the settings, the playhead and
// the selection, the toast, and the edits an outside write undid. It loads the project, follows the
// project's events and tells its screens of every change.
//
//   const page = new ProjectPage(id, { onGone: leave });
//   page.open();  page.subscribe(redraw);
//   page.setPlayhead(1200);  page.close();

import { ApiError, studioApi } from '../../lib/api';
import { pictureRequests } from '../../lib/pictureRequests';
import { subscribeProject, type StudioEvent } from '../../lib/sockets';
import { clipGoneRefusal, type Film, type Op } from '../filmops';
import type { Clock } from '../player/transport';
import type { FilmSpan } from '../preview/frames';
import type { ClipActs, MaskEditing, PickedTransition, StageControl, StageGeometry, StageHover, StageLayer, StageLayers, SubtitleLine } from './contracts';
import type { ChatRef } from '../../lib/host';
import { FilmEditStore, type Source, type StoreDeps } from '../store';
import { MediaFacts, clipSources, mediaPictureUrl, filesEventReloads, filmFrameRate, footageOf, readListing, type Listing, type MediaFact, type ProbeDeps } from './media';
import { mergeUndone, restoreOps, undoneEdits, type Undone } from './undone';
import { VersionsFeed, type VersionsDeps } from './versions';
import { ProxyWatch, filmVideos, showsNewVideo, type ProxyDeps, type ProxyState } from './proxies';
import { mergeJobs, type ExportBatch, type ExportJob } from '../exports/exportAsks';
import { FilmCaptions, type CaptionsDeps } from '../captions/captions';
import { spendAfter, type SpendState } from './spend';

export type ProjectReply = {
  project: Record<string, unknown> | null;
  folder: string;
  text: string;
  rev: string;
  value: Film | null;
  doc: unknown;
  problems: string[];
  filmMissing?: boolean;
};

/** What the preview reported of the film when it loaded (the page's own facts). */
export type FilmInfo = { duration?: number; width?: number; height?: number; sounds?: unknown[]; spans?: FilmSpan[] };
export type { ClipActs, PickedTransition, StageLayer } from './contracts';
export type Toast = { text: string; error: boolean; at: number };
/** The studio calls and timers of the page; tests pass their own. */
export type PageDeps = {
  film: (id: string) => Promise<Record<string, unknown>>;
  opened: (id: string) => Promise<unknown>;
  files: (id: string) => Promise<unknown>;
  settings: (id: string) => Promise<unknown>;
  subscribe: (id: string, l: (ev: StudioEvent) => void) => () => void;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (h: unknown) => void;
  /** Asks for pictures to fill the studio's caches: `first` all at once at low priority (within the
   *  editor's picture slots), then `inTurn` one after another; given up when `signal` aborts. */
  warm: (first: string[], inTurn: string[], signal: AbortSignal) => void;
  store?: StoreDeps;
  probe?: ProbeDeps;
  versions?: VersionsDeps;
  proxies?: ProxyDeps;
  captions?: CaptionsDeps;
};

async function warmCaches(first: string[], inTurn: string[], signal: AbortSignal) {
  const get = (url: string) => pictureRequests.run(() => fetch(url, { priority: 'low', signal } as RequestInit).then((r) => r.arrayBuffer()), signal).catch(() => null);
  await Promise.all(first.map(get));
  for (const url of inTurn) if (!signal.aborted) await get(url);
}

const pageDeps: PageDeps = {
  film: studioApi.film,
  opened: studioApi.opened,
  files: studioApi.files,
  settings: studioApi.settings,
  subscribe: subscribeProject,
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
  warm: (first, inTurn, signal) => { void warmCaches(first, inTurn, signal); },
};

/** How many posters the page asks for ahead when it opens. */
export const WARM_POSTERS = 48;

export const TOAST_MS = 4000;

function replyOf(r: Record<string, unknown>): ProjectReply {
  return {
    project: r.project && typeof r.project === 'object' ? (r.project as Record<string, unknown>) : null,
    folder: typeof r.folder === 'string' ? r.folder : '',
    text: typeof r.text === 'string' ? r.text : '',
    rev: typeof r.rev === 'string' ? r.rev : '',
    // The studio sends the film it checked, or none.
    value: r.value && typeof r.value === 'object' ? (r.value as Film) : null,
    doc: r.doc ?? null,
    problems: Array.isArray(r.problems) ? r.problems.map(String) : [],
    ...(r.filmMissing === true ? { filmMissing: true } : {}),
  };
}

export class ProjectPage {
  reply: ProjectReply | null = null;
  project: Record<string, unknown> | null = null;
  filmMissing = false;
  loadError: string | null = null;
  store: FilmEditStore | null = null;
  film: Film | null = null;
  listing: Listing | null = null;
  filesTick = 0;
  /** Counts the times the working copy was replaced (a version restored, changes discarded): what
   *  the screens read beside the film (the markers) is read again. */
  replacedTick = 0;
  facts = new Map<string, MediaFact>();
  settings: Record<string, unknown> = {};
  info: FilmInfo = {};
  playheadMs = 0;
  playing = false;
  selected: string[] = [];
  /** The layer selected on the stage (the film page's record of it), null when none. */
  layer: StageLayer | null = null;
  /** The layers selected together on the stage (two or more), empty when there is no layer group. */
  layers: StageLayer[] = [];
  /** Where the stage's selection is drawn, for the inspector's geometry fields; null with none. */
  geometry: StageGeometry | null = null;
  /** What the stage offers the other screens while it is shown (placing a layer group, select-all). */
  stageControl: StageControl | null = null;
  /** Hears of the layer or clip under the pointer on the stage (null when none); set by the chat link. */
  onHover: ((h: StageHover | null) => void) | null = null;
  /** The transition picked on the timeline, null when none. */
  transition: PickedTransition | null = null;
  /** Asks the film page's stage (previews, layer records); set by the stage while it is shown. */
  stageAsk: ((op: string, args?: Record<string, unknown>) => Promise<unknown>) | null = null;
  /** Drives the stage's selection and pointing from other panes; set by the stage while it is shown. */
  stageLayers: StageLayers | null = null;
  /** The timeline's clip commands for the stage's clip menu (they act on the selected clips); set by
   *  the project editor. */
  clipActs: ClipActs | null = null;
  /** The mask being edited on the picture, null when none; set by whoever offers it (the inspector,
   *  the stage's menu). */
  maskEdit: MaskEditing | null = null;
  toast: Toast | null = null;
  /** The film's captions, read again whenever the project's files or film change. */
  captions: FilmCaptions;
  /** The film's subtitle lines for the subtitles panel, the timeline's row and the preview. */
  get subtitles(): SubtitleLine[] {
    return this.captions.cues.map((c) => ({ startMs: c.startMs, endMs: c.startMs + c.durMs, text: c.text }));
  }
  /** Hands a reference to the chat; set by the chat link while the chat offers it. */
  refer: ((ref: ChatRef) => void) | null = null;
  undone: Undone | null = null;
  /** The spend questions open for this project, oldest first, and the last notice not yet dismissed. */
  spend: SpendState = { asks: [], notice: null };
  /** Raised whenever the preview must load the film page afresh. */
  reloads = 0;
  /** Raised whenever a page clip in the preview draws its first frame: its layers are there from then. */
  appeared = 0;
  /** The preview's latest failure, null while it draws. */
  previewError: string | null = null;
  /** The versions panel's list, following the project's history. */
  versions: VersionsFeed;
  /** The proxy states of the project's videos, by path. */
  proxyStates: Record<string, ProxyState> = {};
  proxies: ProxyWatch;
  /** The project's exports of this studio run, newest first, following `export` events. */
  exports: ExportJob[] = [];
  /** The batches started from this page, oldest first: each its jobs' ids in the order asked and
   *  the titles of the rows they were asked from; a batch leaves once its summary is dismissed. */
  exportBatches: ExportBatch[] = [];

  private version = 0;
  private listeners = new Set<() => void>();
  private offEvents: (() => void) | null = null;
  private offStore: (() => void) | null = null;
  private toastTimer: unknown = null;
  private mediaFacts: MediaFacts;
  private goneEdits = new Set<string>();
  private closed = false;
  private warmed = false;
  /** Ends the warming of the studio's caches when the page closes. */
  private stopWarming = new AbortController();
  /** The preview's play clock while the preview is mounted. */
  clock: Clock | null = null;
  /** Hears every film the page shows, with its head when the studio gave one (the preview). */
  onFilm: ((film: Film, head?: string) => void) | null = null;
  /** The film being tried in the preview without being saved (a stage size scrubbed), or null. */
  tried: Film | null = null;

  constructor(public id: string, private hooks: { onGone: () => void }, private deps: PageDeps = pageDeps) {
    this.mediaFacts = new MediaFacts(id, (all) => { this.facts = all; this.changed(); }, deps.probe);
    this.versions = new VersionsFeed(id, () => this.changed(), deps.versions);
    this.captions = new FilmCaptions(id, () => this.changed(), deps.captions);
    this.proxies = new ProxyWatch(id, {
      onStates: (states, reload) => {
        this.proxyStates = states;
        if (reload) this.reloadPreview();
        this.changed();
      },
    }, deps.proxies);
  }

  // ---- Screens hear of changes through an external store --------------------------------------

  subscribe = (l: () => void) => {
    this.listeners.add(l);
    return () => { this.listeners.delete(l); };
  };
  snapshot = () => this.version;
  private changed() {
    this.version++;
    for (const l of [...this.listeners]) l();
  }

  get fps() { return filmFrameRate(this.settings.fps, this.film, this.listing, this.facts); }
  /** The facts of the film's footage (the video its frame rate is taken from), or null. */
  get footage() { return footageOf(this.film, this.listing, this.facts); }

  /** Shows a film in the preview without saving it, as a trial; null shows the film again. */
  tryFilm(film: Film | null) {
    if (!this.film || (film === null && this.tried === null)) return;
    this.tried = film;
    this.onFilm?.(film ?? this.film);
    this.changed();
  }
  get name() { return String(this.project?.name ?? ''); }

  // ---- Opening -------------------------------------------------------------------------------

  /** Loads the project, marks it opened, reads its files and settings, and follows its events. */
  open() {
    this.deps.film(this.id).then((r) => this.adoptReply(replyOf(r)), (e) => this.failedLoad(e));
    this.deps.opened(this.id).catch(() => {});
    this.readFiles();
    this.readSettings();
    this.captions.reload();
    this.captions.readStyle();
    this.offEvents = this.deps.subscribe(this.id, (ev) => this.onEvent(ev));
  }

  close() {
    this.closed = true;
    this.offEvents?.();
    this.offStore?.();
    this.store?.close();
    this.mediaFacts.close();
    this.stopWarming.abort();
    this.versions.close();
    this.proxies.close();
    if (this.toastTimer !== null) this.deps.clearTimeout(this.toastTimer);
    this.listeners.clear();
  }

  private failedLoad(e: unknown) {
    if (this.closed) return;
    if (e instanceof ApiError && (e.status === 404 || e.status === 410)) {
      this.hooks.onGone();
      return;
    }
    this.loadError = e instanceof Error ? e.message : String(e);
    this.changed();
  }

  private adoptReply(r: ProjectReply) {
    if (this.closed) return;
    this.reply = r;
    this.project = r.project;
    this.filmMissing = r.filmMissing === true;
    if (!this.store && r.doc && r.value) this.makeStore(r);
    this.changed();
  }

  private makeStore(r: ProjectReply) {
    const store = new FilmEditStore(this.id, { value: r.value!, rev: r.rev }, (film, source, head) => this.filmChanged(film, source, head), this.deps.store);
    this.store = store;
    this.film = r.value;
    // An undo or redo that failed is said, whoever ran it (a key, the toolbar, the history list).
    let failures = 0;
    this.offStore = store.onChange(() => {
      const failed = store.stepFailure;
      if (failed && failed.count !== failures) {
        failures = failed.count;
        this.say(failed.message, true);
      }
      this.changed();
    });
    // Subtitle edits are steps of the same history as the film's, so Undo takes them back in order.
    this.captions.history = {
      record: (outside) => store.record('history.stepSubtitles', outside),
      next: (which) => {
        const list = which === 'undo' ? store.steps.done : store.steps.undone;
        return list[list.length - 1]?.outside ?? null;
      },
      run: (which) => (which === 'undo' ? store.undo() : store.redo()),
    };
  }

  // The store adopted a film: a film from the studio that is not the echo of the person's own edit
  // is checked for the person's edits it took away.
  private filmChanged(film: Film, source: Source, head?: string) {
    const before = this.film;
    this.film = film;
    // A film that arrives ends any trial: the trial was of the film before it.
    this.tried = null;
    if (source === 'server' && this.store) {
      const found = undoneEdits(before, film, this.store.steps.done, this.goneEdits);
      if (found.count > 0) this.undone = mergeUndone(this.undone, found);
    }
    if (showsNewVideo(before, film)) this.askProxies();
    this.onFilm?.(film, head);
    this.changed();
  }

  private readFiles() {
    this.deps.files(this.id).then((r) => {
      if (this.closed) return;
      this.listing = readListing(r);
      this.mediaFacts.want(this.listing);
      this.warm(this.listing);
      this.askProxies();
      this.changed();
    }, () => {});
  }

  // Once per page: the posters of the first pictures and videos, then every sound's waveform.
  private warm(l: Listing) {
    if (this.warmed) return;
    this.warmed = true;
    const url = (what: 'poster' | 'wave', f: { path: string; mtime?: number }) => mediaPictureUrl(this.id, what, f.path, f.mtime ?? 0);
    const posters = l.files.filter((f) => f.kind === 'video' || f.kind === 'image').slice(0, WARM_POSTERS).map((f) => url('poster', f));
    const waves = l.files.filter((f) => f.kind === 'audio').map((f) => url('wave', f));
    if (posters.length > 0 || waves.length > 0) this.deps.warm(posters, waves, this.stopWarming.signal);
  }

  /** Changes the project's settings at once and then on disk; a refusal is shown and the stored
   *  settings are read again. */
  async patchSettings(patch: Record<string, unknown>) {
    this.settings = { ...this.settings, ...patch };
    this.changed();
    try {
      const s = await studioApi.patchSettings(this.id, patch);
      if (s && typeof s === 'object') this.settings = s as Record<string, unknown>;
      this.changed();
    } catch (e) {
      this.say(e instanceof Error ? e.message : String(e), true);
      this.readSettings();
    }
  }

  private readSettings() {
    this.deps.settings(this.id).then((s) => {
      if (this.closed) return;
      this.settings = s && typeof s === 'object' ? (s as Record<string, unknown>) : {};
      this.changed();
    }, () => { this.settings = {}; });
  }

  // ---- The project's events ------------------------------------------------------------------

  private onEvent(ev: StudioEvent) {
    if (this.closed) return;
    this.versions.onEvent(ev);
    if ((ev.type === 'film' || ev.type === 'files') && this.previewError !== null) this.reloadPreview();
    if (ev.type === 'film' || ev.type === 'files') this.captions.reload();
    switch (ev.type) {
      case 'gone':
        this.hooks.onGone();
        return;
      case 'film-missing':
        this.filmMissing = true;
        break;
      case 'film':
        if (typeof ev.rev === 'string' && ev.rev !== '' && this.filmMissing) {
          this.filmMissing = false;
          this.deps.film(this.id).then((r) => {
            if (this.reply && this.reply.doc) return;
            this.adoptReply(replyOf(r));
          }, () => {});
        }
        break;
      case 'project':
        if (ev.project && typeof ev.project === 'object') this.project = ev.project as Record<string, unknown>;
        break;
      case 'files':
        this.filesTick++;
        this.readFiles();
        if (filesEventReloads(ev.paths, clipSources(this.film))) this.reloadPreview();
        break;
      case 'ask':
      case 'asked':
      case 'notice':
        this.spend = spendAfter(this.spend, ev);
        break;
      case 'export':
        if (ev.job && typeof ev.job === 'object') this.exports = mergeJobs(this.exports, [ev.job as ExportJob]);
        break;
      case 'back':
        // The socket was down: the settings may have changed meanwhile (the film and the files are
        // read again on the events that come with the reconnect).
        this.readSettings();
        break;
      case 'history':
        if (ev.moved === true) {
          this.store?.forget();
          this.undone = null;
          this.replacedTick++;
          this.deps.film(this.id).then((r) => { if (!this.closed) { this.reply = replyOf(r); this.project = this.reply.project; this.changed(); } }, () => {});
          this.readSettings();
        }
        break;
      default:
        return;
    }
    this.changed();
  }

  // ---- What the screens change ----------------------------------------------------------------

  /** Shows a name at once (a rename on its way); the studio's `project` event confirms it. */
  setName(name: string) {
    this.project = { ...this.project, name };
    this.changed();
  }

  /** Forgets a spend question the person answered here, or the notice they dismissed. */
  spendDone(askId: string | null) {
    this.spend = askId === null ? { ...this.spend, notice: null } : { ...this.spend, asks: this.spend.asks.filter((a) => a.id !== askId) };
    this.changed();
  }

  /** Takes the jobs the export routes answered; `titles` (the rows' titles, in order) when they were
   *  started as one batch, whose summary the tray shows once they have all ended. */
  setExports(jobs: ExportJob[], titles?: string[]) {
    this.exports = mergeJobs(this.exports, jobs);
    if (titles && jobs.length) this.exportBatches = [...this.exportBatches, { ids: jobs.map((j) => j.id), titles }];
    this.changed();
  }

  /** Forgets a batch whose summary the person dismissed. */
  dismissBatch(batch: ExportBatch) {
    this.exportBatches = this.exportBatches.filter((b) => b !== batch);
    this.changed();
  }

  /** Asks for the videos' proxy states again (a new listing, changed preferences). */
  askProxies() {
    const videos = this.listing?.files.some((f) => f.kind === 'video') || filmVideos(this.film).size > 0;
    if (videos || Object.keys(this.proxyStates).length > 0) this.proxies.ask(clipSources(this.film));
  }

  reloadPreview() {
    this.reloads++;
    this.changed();
  }

  pageAppeared() {
    this.appeared++;
    this.changed();
  }

  setPreviewError(message: string | null) {
    if (this.previewError === message) return;
    this.previewError = message;
    this.changed();
  }

  setInfo(info: FilmInfo) {
    this.info = info;
    this.changed();
  }

  setPlayhead(ms: number) {
    const v = Math.max(0, Number.isFinite(ms) ? ms : 0);
    if (v === this.playheadMs) return;
    this.playheadMs = v;
    this.changed();
  }

  select(ids: string[]) {
    this.selected = ids;
    // Picking clips (on the timeline, or a clip as a whole on the stage) leaves the layer.
    this.layer = null;
    this.layers = [];
    this.changed();
  }

  /** The stage's layer selection, which the inspector follows; its clip becomes the selected one. */
  selectLayer(layer: StageLayer | null) {
    this.layer = layer;
    this.layers = [];
    if (layer) this.selected = [layer.clip];
    this.changed();
  }

  /** The stage's layer group (two or more layers, of any pages); no clip is selected meanwhile. */
  selectLayers(layers: StageLayer[]) {
    this.layer = null;
    this.layers = layers;
    this.selected = [];
    this.changed();
  }

  /** The stage's report of where its selection is drawn; the screens hear of it only when it changed. */
  setGeometry(g: StageGeometry | null) {
    if (JSON.stringify(g) === JSON.stringify(this.geometry)) return;
    this.geometry = g;
    this.changed();
  }

  /** The timeline's picked transition, which the inspector shows while no clip is selected. */
  pickTransition(t: PickedTransition | null) {
    if (t?.key === this.transition?.key && t?.lengthMs === this.transition?.lengthMs) { this.transition = t; return; }
    this.transition = t;
    this.changed();
  }

  /** Starts or ends editing a mask on the picture. */
  editMask(m: MaskEditing | null) {
    if (m === this.maskEdit) return;
    this.maskEdit = m;
    this.changed();
  }

  /** Shows one message for 4 s, replacing the one shown. */
  say(text: string, error = false) {
    if (this.toastTimer !== null) this.deps.clearTimeout(this.toastTimer);
    this.toast = { text, error, at: Date.now() };
    this.toastTimer = this.deps.setTimeout(() => { this.toast = null; this.toastTimer = null; this.changed(); }, TOAST_MS);
    this.changed();
  }

  /** Sends an edit through the store; a refusal is shown as an error toast (and answered). `gone`,
   *  when given, is said instead of a refusal because a clip the edit names is no longer in the film. */
  async edit(ops: Op[], label: string, gone?: string): Promise<string | null> {
    if (!this.store) return null;
    let msg = await this.store.edit(ops, label);
    if (msg && gone && clipGoneRefusal(msg)) msg = gone;
    if (msg) this.say(msg, true);
    return msg;
  }

  /** Takes an item of the Saved library into the project: the studio's answer (a clip, a path or a
   *  bundle of clips); a refusal is shown as an error toast and thrown with the studio's message. */
  async takeSaved(path: string): Promise<unknown> {
    try {
      return await studioApi.takeSaved(this.id, path);
    } catch (e) {
      this.say(e instanceof Error && e.message ? e.message : String(e), true);
      throw e;
    }
  }

  /** Applies the undone edits again as one step. */
  async restoreUndone(): Promise<string | null> {
    const undone = this.undone;
    this.undone = null;
    this.changed();
    if (!undone || !this.film) return null;
    const ops = restoreOps(this.film, undone);
    if (ops.length === 0) return null;
    return this.edit(ops, 'history.stepRestoreEdits');
  }

  leaveUndoneOut() {
    this.undone = null;
    this.changed();
  }
}
