// The project's versions as the versions panel shows them: read from the history route when the
// panel opens, again on every `history` event, and, while the panel is open, 400 ms after the last
// of a run of `film`, `film-missing` or `files` events (the folder's uncommitted changes moved on).
// The list grows a page at a time; each listed version's changed files are read once (a version
// never changes). The actions on a version (preview, restore, copy as a project, delete, bring
// back) run one at a time, with the progress the `history-progress` events tell.
//
//   const feed = new VersionsFeed(id, () => redraw());
//   feed.setOpen(true);  feed.onEvent(ev);  await feed.save('Before the music');
//   await feed.restore(commit, 'Before restoring “v1”');  await feed.preview(commit);

import { apiCall, ApiError } from '../../lib/api';
import type { LooseFilm } from '../filmops';
import type { Words, WordKey } from '../../lib/words';

export type Version = { commit: string; parents: string[]; at: number; kind: string; name: string };
export type Counts = { added: number; removed: number; edited: number };
export type ChangeSummary = { scenes: Counts; sounds: Counts; stage: boolean; other: boolean };
export type FileChange = { path: string; change: string };
export type VersionsState = {
  status: {
    head: string | null;
    changes: { count: number; summary?: ChangeSummary; files?: FileChange[] } | null;
    filmMissing?: boolean;
  } | null;
  versions: Version[];
  more: boolean;
  /** How many versions were deleted (the studio keeps them, and they can be brought back). */
  deletedCount: number;
  error: string | null;
};
/** The action running on a version, with the last progress the studio told of it. */
export type VersionWork = { op: 'restore' | 'copy' | 'delete' | 'recover' | 'preview'; commit: string; step: string; phase: string; done: number; total: number };
/** A version shown in the viewer in place of the project's film. */
export type VersionPreview = { commit: string; folder: string; doc: LooseFilm | null; missing: string[] };
/** How an action ended: a failure (the studio's error), or what it answered. */
export type Outcome<T> = { ok: true; value: T } | { ok: false; error: unknown };

/** A reply of the history routes, read field by field. */
type Reply = Record<string, unknown>;

export type VersionsDeps = {
  list: (id: string, limit: number, deleted?: boolean) => Promise<Reply>;
  save: (id: string, message: string) => Promise<unknown>;
  files: (id: string, commit: string) => Promise<Reply>;
  preview: (id: string, commit: string) => Promise<Reply>;
  checkout: (id: string, commit: string) => Promise<Reply>;
  film: (id: string, commit: string) => Promise<Reply>;
  copy: (id: string, commit: string, name: string) => Promise<Reply>;
  remove: (id: string, commits: string[]) => Promise<Reply>;
  recover: (id: string, commits: string[]) => Promise<Reply>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (h: unknown) => void;
};

const enc = encodeURIComponent;
const post = (id: string, action: string, json: unknown) => apiCall(`projects/${enc(id)}/history/${action}`, { method: 'POST', json });
const versionsDeps: VersionsDeps = {
  list: (id, limit, deleted) => apiCall(`projects/${enc(id)}/history?limit=${limit}${deleted ? '&deleted=1' : ''}`),
  save: (id, message) => post(id, 'save', { message }),
  files: (id, commit) => apiCall(`projects/${enc(id)}/history/versions/${enc(commit)}`),
  preview: (id, commit) => apiCall(`projects/${enc(id)}/history/versions/${enc(commit)}/preview`),
  // Never with discard: the panel saves the unsaved changes first, and changes that came after
  // that are refused rather than lost.
  checkout: (id, commit) => post(id, 'checkout', { commit, discard: false }),
  film: (id, commit) => post(id, 'film', { commit }),
  copy: (id, commit, name) => post(id, 'copy', { commit, name }),
  remove: (id, commits) => post(id, 'delete', { commits }),
  recover: (id, commits) => post(id, 'recover', { commits }),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** The wait after the last film or files event before the open panel reads the versions again. */
export const VERSIONS_SETTLE_MS = 400;
/** How many versions one page of the list holds. */
export const VERSIONS_PAGE = 50;

/** The word key of a version's kind. */
export const KIND_WORDS: Record<string, WordKey> = { named: 'versions.kindNamed', saved: 'versions.kindSaved', auto: 'versions.kindAuto', agent: 'versions.kindAgent' };

/** The changed files of a version counted by their change. */
export function fileCounts(files: FileChange[]): { added: number; modified: number; deleted: number } {
  const out = { added: 0, modified: 0, deleted: 0 };
  for (const f of files) {
    if (f.change === 'added') out.added++;
    else if (f.change === 'deleted') out.deleted++;
    else out.modified++;
  }
  return out;
}

/** The parts of a change summary worth a word, each a word key with its count: scenes and sounds
 *  added, removed and edited, then the stage and other files. */
export function summaryParts(s: ChangeSummary | undefined): { key: WordKey; n: number }[] {
  if (!s) return [];
  const out: { key: WordKey; n: number }[] = [];
  for (const what of ['scenes', 'sounds'] as const) {
    for (const how of ['added', 'removed', 'edited'] as const) {
      const n = s[what]?.[how] ?? 0;
      if (n > 0) out.push({ key: `versions.${what}${how[0].toUpperCase()}${how.slice(1)}` as `versions.${typeof what}${Capitalize<typeof how>}`, n });
    }
  }
  if (s.stage) out.push({ key: 'versions.stageChanged', n: 1 });
  if (s.other) out.push({ key: 'versions.otherChanged', n: 1 });
  return out;
}

/** A history action's failure in the person's words (`t` looks a word up); the studio's own text
 *  where no word says it better. */
export function failureText(e: unknown, op: VersionWork['op'], t: Words): string {
  if (e instanceof ApiError) {
    const code = typeof e.body.code === 'string' ? e.body.code : '';
    if (code === 'dirty') return t('versions.failDirty');
    if (code === 'deleted') return t('versions.failDeleted');
    if (code === 'none') return t('versions.failNone');
    if (code === 'current') return t('versions.failCurrent');
    if (code === 'missing-film') return t('versions.failMissingFilm');
    if (code === 'foreign') return t('versions.failForeign');
    if (e.status === 503) return t('versions.failClosing');
    if (code === 'recycle' || code === 'partial') return e.message;
    return `${t(`versions.failed.${op}`)} ${e.message}`;
  }
  return `${t(`versions.failed.${op}`)} ${e instanceof Error ? e.message : String(e)}`;
}

export class VersionsFeed {
  state: VersionsState = { status: null, versions: [], more: false, deletedCount: 0, error: null };
  /** The deleted versions, newest first, while they are shown; null while they are not. */
  deleted: Version[] | null = null;
  open = false;
  /** How many reads were made, for the panel's tests. */
  reads = 0;
  /** The versions asked for: a page more with each `more`. */
  limit = VERSIONS_PAGE;
  /** The changed files of each listed version once read; null where reading them failed. */
  files = new Map<string, FileChange[] | null>();
  /** The action running, or null. */
  work: VersionWork | null = null;
  /** The version the viewer shows instead of the film, or null. */
  previewing: VersionPreview | null = null;
  private timer: unknown = null;
  private asked = 0;
  private closed = false;
  private reading = false;

  constructor(private id: string, private changed: () => void, private deps: VersionsDeps = versionsDeps) {}

  setOpen(open: boolean) {
    if (this.open === open) return;
    this.open = open;
    if (open) this.refresh();
    else this.stopTimer();
    this.changed();
  }

  /** The project's events that move the versions on, and the progress of the running action. */
  onEvent(ev: { type: string; [k: string]: unknown }) {
    if (this.closed) return;
    if (ev.type === 'history-progress') {
      // The studio names the operation as the step does; another window's action is not ours.
      if (!this.work || ev.op !== this.work.step) return;
      this.work = { ...this.work, phase: String(ev.phase ?? ''), done: Number(ev.done) || 0, total: Number(ev.total) || 0 };
      this.changed();
      return;
    }
    if (ev.type === 'history') {
      this.stopTimer();
      this.refresh();
      return;
    }
    // film.html going missing is a change of the film too: the status says so.
    if ((ev.type === 'film' || ev.type === 'files' || ev.type === 'film-missing') && this.open) {
      this.stopTimer();
      this.timer = this.deps.setTimeout(() => { this.timer = null; this.refresh(); }, VERSIONS_SETTLE_MS);
    }
  }

  /** Reads the versions; only the newest answer is kept, a failure keeps the list and says why. */
  refresh() {
    const n = ++this.asked;
    this.reads++;
    this.deps.list(this.id, this.limit).then((r) => {
      if (this.closed || n !== this.asked) return;
      this.state = {
        status: r.status && typeof r.status === 'object' ? (r.status as VersionsState['status']) : null,
        versions: Array.isArray(r.versions) ? (r.versions as Version[]) : [],
        more: r.more === true,
        deletedCount: Number(r.deletedCount) || 0,
        error: null,
      };
      this.changed();
      void this.readFiles();
      if (this.deleted !== null) this.readDeleted();
    }, (e) => {
      if (this.closed || n !== this.asked) return;
      this.state = { ...this.state, error: e instanceof Error ? e.message : String(e) };
      this.changed();
    });
  }

  /** Lists one page more of the versions. */
  more() {
    this.limit = Math.min(1000, this.limit + VERSIONS_PAGE);
    this.refresh();
  }

  /** Saves the folder as a named version; the `history` event that follows refreshes the list. */
  async save(message: string): Promise<string | null> {
    try {
      await this.deps.save(this.id, message);
      return null;
    } catch (e) {
      return e instanceof Error ? e.message : String(e);
    }
  }

  /** Puts the folder back to a version. Unsaved changes are kept first as a version named `keep`;
   *  the `history` event with `moved` then has the page read the project again. While film.html is
   *  missing there is nothing to keep, and only film.html comes back from the version. */
  restore(commit: string, keep: string): Promise<Outcome<{ missing: string[] }>> {
    return this.run('restore', commit, async () => {
      if (this.state.status?.filmMissing) {
        await this.deps.film(this.id, commit);
        return { missing: [] };
      }
      if ((this.state.status?.changes?.count ?? 0) > 0) {
        this.step('save');
        try {
          await this.deps.save(this.id, keep);
        } catch (e) {
          // Changes that were saved meanwhile (an automatic version) leave nothing to keep.
          if (!(e instanceof ApiError && e.body.code === 'nothing')) throw e;
        }
      }
      this.step('checkout');
      const r = await this.deps.checkout(this.id, commit);
      return { missing: Array.isArray(r.missing) ? r.missing.map(String) : [] };
    });
  }

  /** Copies a version into a new project of the library; an empty name takes the studio's. */
  copy(commit: string, name: string): Promise<Outcome<{ project: Reply; missing: string[] }>> {
    return this.run('copy', commit, async () => {
      const r = await this.deps.copy(this.id, commit, name);
      return { project: (r.project ?? {}) as Reply, missing: Array.isArray(r.missing) ? r.missing.map(String) : [] };
    });
  }

  /** Marks a version deleted; the studio keeps it, so the list only leaves it out. */
  remove(commit: string): Promise<Outcome<void>> {
    return this.run('delete', commit, async () => {
      await this.deps.remove(this.id, [commit]);
      if (this.previewing?.commit === commit) this.previewing = null;
    });
  }

  /** Lists the deleted versions beside the others, or stops listing them. */
  showDeleted(on: boolean) {
    this.deleted = on ? (this.deleted ?? []) : null;
    if (on) this.readDeleted();
    this.changed();
  }

  /** Brings a deleted version back into the list. */
  recover(commit: string): Promise<Outcome<void>> {
    return this.run('recover', commit, async () => {
      await this.deps.recover(this.id, [commit]);
    });
  }

  /** Shows a version in the viewer: the studio makes a copy of it and serves its pages. */
  preview(commit: string): Promise<Outcome<void>> {
    return this.run('preview', commit, async () => {
      const r = await this.deps.preview(this.id, commit);
      this.previewing = {
        commit, folder: String(r.folder ?? ''), doc: r.doc && typeof r.doc === 'object' ? (r.doc as LooseFilm) : null,
        missing: Array.isArray(r.missing) ? r.missing.map(String) : [],
      };
    });
  }

  /** Back to the project's own film in the viewer. */
  endPreview() {
    if (!this.previewing) return;
    this.previewing = null;
    this.changed();
  }

  close() {
    this.closed = true;
    this.stopTimer();
  }

  private async run<T>(op: VersionWork['op'], commit: string, fn: () => Promise<T>): Promise<Outcome<T>> {
    if (this.work) return { ok: false, error: new Error('busy') };
    this.work = { op, commit, step: op, phase: '', done: 0, total: 0 };
    this.changed();
    try {
      return { ok: true, value: await fn() };
    } catch (error) {
      return { ok: false, error };
    } finally {
      this.work = null;
      if (!this.closed) this.changed();
    }
  }

  private step(step: string) {
    if (!this.work) return;
    this.work = { ...this.work, step, phase: '', done: 0, total: 0 };
    this.changed();
  }

  // The listed versions' changed files, one version at a time, each read once.
  private async readFiles() {
    if (this.reading) return;
    this.reading = true;
    try {
      for (;;) {
        const next = this.state.versions.find((v) => !this.files.has(v.commit));
        if (!next || this.closed) return;
        try {
          const r = await this.deps.files(this.id, next.commit);
          this.files.set(next.commit, Array.isArray(r.files) ? (r.files as FileChange[]) : []);
        } catch {
          this.files.set(next.commit, null);
        }
        if (!this.closed) this.changed();
      }
    } finally {
      this.reading = false;
    }
  }

  private readDeleted() {
    this.deps.list(this.id, 1000, true).then((r) => {
      if (this.closed || this.deleted === null) return;
      this.deleted = Array.isArray(r.versions) ? (r.versions as Version[]) : [];
      this.changed();
    }, () => {});
  }

  private stopTimer() {
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
  }
}

/** A version's label: the person's name, else the word of its kind. */
export const versionLabel = (v: Version, t: Words) => v.name || t(KIND_WORDS[v.kind] ?? 'versions.kindSaved');
