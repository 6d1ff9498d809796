// The project's versions as the versions panel shows them: read from the history route when the
// panel opens, again on every `history` event, and, while the panel is open, 400 ms after the last
// of a run of `film` or `files` events (the folder's uncommitted changes moved on).
//
//   const feed = new VersionsFeed(id, () => redraw());
//   feed.setOpen(true);  feed.onEvent(ev);  await feed.save('Before the music');

import { apiCall } from '../../lib/api';

export type Version = { commit: string; parents: string[]; at: number; kind: string; name: string };
export type VersionsState = {
  status: { head: string | null; changes: { count: number } | null; filmMissing?: boolean } | null;
  versions: Version[];
  more: boolean;
  error: string | null;
};

export type VersionsDeps = {
  list: (id: string) => Promise<Record<string, any>>;
  save: (id: string, message: string) => Promise<unknown>;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (h: unknown) => void;
};

const enc = encodeURIComponent;
const versionsDeps: VersionsDeps = {
  list: (id) => apiCall(`projects/${enc(id)}/history`),
  save: (id, message) => apiCall(`projects/${enc(id)}/history/save`, { method: 'POST', json: { message } }),
  setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
  clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
};

/** The wait after the last film or files event before the open panel reads the versions again. */
export const VERSIONS_SETTLE_MS = 400;

export class VersionsFeed {
  state: VersionsState = { status: null, versions: [], more: false, error: null };
  open = false;
  /** How many reads were made, for the panel's tests. */
  reads = 0;
  private timer: unknown = null;
  private asked = 0;
  private closed = false;

  constructor(private id: string, private changed: () => void, private deps: VersionsDeps = versionsDeps) {}

  setOpen(open: boolean) {
    if (this.open === open) return;
    this.open = open;
    if (open) this.refresh();
    else this.stopTimer();
    this.changed();
  }

  /** The project's events that move the versions on. */
  onEvent(ev: { type: string }) {
    if (this.closed) return;
    if (ev.type === 'history') {
      this.stopTimer();
      this.refresh();
      return;
    }
    if ((ev.type === 'film' || ev.type === 'files') && this.open) {
      this.stopTimer();
      this.timer = this.deps.setTimeout(() => { this.timer = null; this.refresh(); }, VERSIONS_SETTLE_MS);
    }
  }

  /** Reads the versions; only the newest answer is kept, a failure keeps the list and says why. */
  refresh() {
    const n = ++this.asked;
    this.reads++;
    this.deps.list(this.id).then((r) => {
      if (this.closed || n !== this.asked) return;
      this.state = {
        status: r.status && typeof r.status === 'object' ? r.status : null,
        versions: Array.isArray(r.versions) ? r.versions : [],
        more: r.more === true,
        error: null,
      };
      this.changed();
    }, (e) => {
      if (this.closed || n !== this.asked) return;
      this.state = { ...this.state, error: e instanceof Error ? e.message : String(e) };
      this.changed();
    });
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

  close() {
    this.closed = true;
    this.stopTimer();
  }

  private stopTimer() {
    if (this.timer !== null) this.deps.clearTimeout(this.timer);
    this.timer = null;
  }
}
