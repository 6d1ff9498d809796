// The studio's event sockets: one editor-wide socket that drives the connection state and notices a
// replaced studio, and one shared socket per open project. Sockets reconnect without end after
// 250, 500, 1000, 1000... ms; a project socket stops for good once its project is gone.
//
//   const stop = openEventSocket('events', onEvent, { watch: true });
//   const off = subscribeProject(id, (ev) => { if (ev.type === 'film') reload(); });

import { connection as pageConnection, type Connection } from './connection';
import { pendingWrites as pagePendingWrites, studioApi } from './api';
import { SESSION, readSession, sessionWorks, writeSession } from './storage';

export type StudioEvent = { type: string; [k: string]: unknown };

export type SocketOptions = {
  onBack?: () => void;
  watch?: boolean;
  gone?: () => Promise<boolean>;
};

type SocketLike = {
  onopen: ((e: unknown) => void) | null;
  onclose: ((e: unknown) => void) | null;
  onmessage: ((e: { data: unknown }) => void) | null;
  onerror?: ((e: unknown) => void) | null;
  readyState: number;
  send(text: string): void;
  close(): void;
};

/** What the sockets need from the page; tests pass their own. */
export type SocketDeps = {
  makeSocket: (url: string) => SocketLike;
  setTimeout: (fn: () => void, ms: number) => unknown;
  clearTimeout: (h: unknown) => void;
  fetch: typeof fetch;
  location: { protocol: string; host: string };
  visible: () => boolean;
  onVisibility: (fn: () => void) => () => void;
  connection: Connection;
  reload: () => void;
  pendingWrites: () => number;
};

export function browserDeps(): SocketDeps {
  return {
    makeSocket: (url) => new WebSocket(url) as unknown as SocketLike,
    setTimeout: (fn, ms) => globalThis.setTimeout(fn, ms),
    clearTimeout: (h) => globalThis.clearTimeout(h as ReturnType<typeof setTimeout>),
    fetch: (...a) => globalThis.fetch(...a),
    location: globalThis.location,
    visible: () => globalThis.document?.visibilityState !== 'hidden',
    onVisibility: (fn) => {
      document.addEventListener('visibilitychange', fn);
      return () => document.removeEventListener('visibilitychange', fn);
    },
    connection: pageConnection,
    reload: () => globalThis.location.reload(),
    pendingWrites: pagePendingWrites,
  };
}

/** The wait before reconnect attempt n (0-based): 250, 500, 1000, 1000, ... ms. */
export const reconnectDelay = (n: number) => Math.min(1000, 250 * 2 ** n);

// ---- Unsent edits ---------------------------------------------------------------------------------

const unsentSources = new Set<() => number>();
/** Registers a source of queued, unsent edits (an edit store); returns the function that removes it. */
export function registerUnsent(count: () => number): () => void {
  unsentSources.add(count);
  return () => unsentSources.delete(count);
}
export const unsentEdits = () => [...unsentSources].reduce((n, f) => n + f(), 0);

/** Set when the studio was updated while edits were still unsent: the frame shows a banner. */
const reloadWantedListeners = new Set<(wanted: boolean) => void>();
let reloadWanted = false;
export const isReloadWanted = () => reloadWanted;
export function onReloadWanted(fn: (wanted: boolean) => void): () => void {
  reloadWantedListeners.add(fn);
  return () => reloadWantedListeners.delete(fn);
}
function setReloadWanted(v: boolean) {
  reloadWanted = v;
  for (const f of [...reloadWantedListeners]) f(v);
}

// ---- versionWatch ---------------------------------------------------------------------------------

let watcher: VersionWatch | null = null;
/** How often, and how far apart, a failed version read after a reconnect is tried again. */
const VERSION_TRIES = 5;
const VERSION_RETRY_MS = 500;

export class VersionWatch {
  private baseline: Promise<string | null>;
  constructor(private deps: SocketDeps) {
    this.baseline = this.version();
  }

  async version(): Promise<string | null> {
    try {
      const res = await this.deps.fetch('/api/health', { cache: 'no-store' });
      const body = await res.json();
      return typeof body?.version === 'string' ? body.version : null;
    } catch {
      return null;
    }
  }

  /** After a reconnect: reloads once for a new version, after queued and running edits settle. A
   *  version read that fails just after the studio came back is tried again a few times, so one lost
   *  call does not leave the page on the old version. */
  async check(): Promise<void> {
    const before = await this.baseline;
    if (before === null) return;
    let now = await this.version();
    for (let i = 0; now === null && i < VERSION_TRIES; i++) {
      await new Promise<void>((r) => this.deps.setTimeout(r, VERSION_RETRY_MS));
      now = await this.version();
    }
    if (now === null || before === now) return;
    if (!sessionWorks() || readSession(SESSION.reloadedFor) === now) return;
    if (!writeSession(SESSION.reloadedFor, now)) return;
    const busy = () => this.deps.pendingWrites() > 0 || unsentEdits() > 0;
    for (let i = 0; i < 50 && busy(); i++) {
      await new Promise<void>((r) => this.deps.setTimeout(r, 200));
    }
    if (unsentEdits() > 0) {
      // Reloading now would lose edits the studio has not got yet: ask the person instead.
      setReloadWanted(true);
      return;
    }
    this.deps.reload();
  }
}

// ---- openEventSocket ------------------------------------------------------------------------------

/** Opens a studio socket under /api/; returns stop. */
export function openEventSocket(
  path: string,
  onEvent: (ev: StudioEvent) => void,
  options: SocketOptions = {},
  deps: SocketDeps = browserDeps(),
): () => void {
  const { watch = false, onBack, gone } = options;
  let n = 0;
  let stopped = false;
  let down = false;
  let socket: SocketLike | null = null;
  let retry: unknown = null;
  if (watch && !watcher) watcher = new VersionWatch(deps);
  const versions = watch ? watcher : null;

  const address = () => {
    const scheme = deps.location.protocol === 'https:' ? 'wss' : 'ws';
    let url = `${scheme}://${deps.location.host}/api/${path}`;
    if (watch) url += `${url.includes('?') ? '&' : '?'}visible=${deps.visible() ? 1 : 0}`;
    return url;
  };

  const offVisibility = watch
    ? deps.onVisibility(() => {
        if (socket && socket.readyState === 1) socket.send(JSON.stringify({ visible: deps.visible() }));
      })
    : () => {};

  const probeKey = () => {
    deps.fetch('/api/version', { cache: 'no-store' }).then(
      (res) => { if (res.status === 401) deps.connection.setLocked(); },
      () => {},
    );
  };

  const closed = () => {
    if (stopped) return;
    down = true;
    if (watch) {
      deps.connection.dropped();
      if (n === 0) probeKey();
    }
    const wait = reconnectDelay(n);
    n++;
    if (gone && (n === 3 || n % 20 === 0)) {
      gone().then((isGone) => {
        if (!isGone || stopped) return;
        stop();
        onEvent({ type: 'gone' });
      }, () => {});
    }
    retry = deps.setTimeout(() => { retry = null; connect(); }, wait);
  };

  const connect = () => {
    if (stopped) return;
    let s: SocketLike;
    try {
      s = deps.makeSocket(address());
    } catch {
      closed();
      return;
    }
    socket = s;
    s.onopen = () => {
      if (s !== socket) return;
      n = 0;
      if (watch) deps.connection.opened();
      if (down) {
        down = false;
        onBack?.();
        if (versions) void versions.check();
      }
    };
    s.onmessage = (e) => {
      if (typeof e.data !== 'string') return;
      let ev: unknown;
      try {
        ev = JSON.parse(e.data);
      } catch {
        return;
      }
      if (ev && typeof ev === 'object') onEvent(ev as StudioEvent);
    };
    s.onclose = () => {
      if (s !== socket) return;
      socket = null;
      closed();
    };
  };

  function stop() {
    if (stopped) return;
    stopped = true;
    if (retry !== null) deps.clearTimeout(retry);
    offVisibility();
    if (watch) deps.connection.cancelTimers();
    const s = socket;
    socket = null;
    s?.close();
  }

  connect();
  return stop;
}

// ---- subscribeProject -----------------------------------------------------------------------------

type ProjectEntry = { listeners: ((ev: StudioEvent) => void)[]; stop: () => void };
const projects = new Map<string, ProjectEntry>();
let projectChangedHook: ((project: unknown) => void) | null = null;

/** The bridge's projectChanged, told of every `project` event before the screens. */
export function setProjectEventHook(fn: ((project: unknown) => void) | null) {
  projectChangedHook = fn;
}

/** Whether the project is gone: not listed, or missing for another reason than its film. */
export async function projectGone(id: string): Promise<boolean> {
  const list = await studioApi.projects();
  const p = list.find((x) => x.id === id);
  if (!p) return true;
  return Boolean(p.missing) && p.missing !== 'film';
}

/** Listens to one project's events; returns the function that unsubscribes. */
export function subscribeProject(
  projectId: string,
  listener: (ev: StudioEvent) => void,
  deps?: SocketDeps,
): () => void {
  let entry = projects.get(projectId);
  if (!entry) {
    const e: ProjectEntry = { listeners: [], stop: () => {} };
    const deliver = (ev: StudioEvent) => {
      if (e.listeners.length === 0) return;
      if (ev.type === 'project') projectChangedHook?.(ev.project);
      for (const l of [...e.listeners]) l(ev);
    };
    e.stop = openEventSocket(`projects/${encodeURIComponent(projectId)}/events`, deliver, {
      onBack: () => {
        deliver({ type: 'film', rev: '' });
        deliver({ type: 'files' });
        deliver({ type: 'history' });
        deliver({ type: 'back' });
      },
      gone: () => projectGone(projectId),
    }, deps);
    projects.set(projectId, e);
    entry = e;
  }
  const mine = entry;
  mine.listeners.push(listener);
  return () => {
    const i = mine.listeners.indexOf(listener);
    if (i >= 0) mine.listeners.splice(i, 1);
    if (mine.listeners.length === 0 && projects.get(projectId) === mine) {
      mine.stop();
      projects.delete(projectId);
    }
  };
}
