// The one way every screen calls the studio's JSON API, and the table of named studio operations.
// A failed call is an ApiError carrying the studio's message, status and parsed reply; screens branch
// on body.code and status. Calls that change something are counted so a reload can wait for them.
//
//   const projects = await studioApi.projects();
//   try { await apiCall('projects/x', { method: 'DELETE' }); }
//   catch (e) { if (e instanceof ApiError && e.status === 409) ... }

import { connection } from './connection';
import { WINDOW_EVENTS } from './storage';

export class ApiError extends Error {
  constructor(message: string, public status: number, public body: Record<string, unknown>) {
    super(message);
    this.name = 'ApiError';
  }
}

/** Whether a failed call is the studio's refusal of a studio with no account service at all (code
 *  "no-account-service"): the screens then say what is missing instead of offering a sign-in. */
export const isNoAccountService = (e: unknown) => e instanceof ApiError && e.body?.code === 'no-account-service';

export type CallOptions = RequestInit & { json?: unknown };

let pending = 0;
/** The number of studio calls in flight whose method is not GET. */
export const pendingWrites = () => pending;

async function parseReply(res: Response): Promise<Record<string, unknown>> {
  try {
    const v = JSON.parse(await res.text());
    return v !== null && typeof v === 'object' ? (v as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

let keyAsked: Promise<void> | null = null;
/** After a 401: locks the page when the studio refuses this browser's launch key. Only the key guard
 *  answers the version route 401, so asking it tells a wrong key from a route's own 401 (the
 *  account's "not signed in", which the screen that asked shows with its sign-in). One question at a
 *  time, however many calls were refused together. */
function keyRefused(): Promise<void> {
  keyAsked ??= fetch('/api/version', { cache: 'no-store' })
    .then((res) => { if (res.status === 401) connection.setLocked(); }, () => {})
    .finally(() => { keyAsked = null; });
  return keyAsked;
}

/** Calls /api/<path>; gives the parsed reply, or fails with ApiError (non-2xx) or a network error. */
export async function apiCall<T = Record<string, unknown>>(path: string, options: CallOptions = {}): Promise<T> {
  const { json, ...init } = options;
  const method = (init.method ?? 'GET').toUpperCase();
  const counted = method !== 'GET';
  if (counted) pending++;
  try {
    if (json !== undefined) {
      init.body = JSON.stringify(json);
      init.headers = { 'content-type': 'application/json', ...(init.headers as Record<string, string> | undefined) };
    }
    const res = await fetch(`/api/${path}`, init);
    const body = await parseReply(res);
    if (res.status === 401) await keyRefused();
    if (res.status < 200 || res.status > 299) {
      const message = typeof body.error === 'string' ? body.error : `Studio answered ${res.status}`;
      throw new ApiError(message, res.status, body);
    }
    return body as T;
  } finally {
    if (counted) pending--;
  }
}

/** PUTs a file's bytes to /api/<path> with XMLHttpRequest, so that the share sent can be told as it
 *  goes: `progress` gets 0..1 of the body sent (at most 0.99 until the studio answers). Fails as
 *  apiCall does. */
export function apiUpload<T = Record<string, unknown>>(path: string, body: Blob, progress?: (share: number) => void): Promise<T> {
  pending++;
  return new Promise<T>((resolve, reject) => {
    const xhr = new XMLHttpRequest();
    xhr.open('PUT', `/api/${path}`);
    xhr.setRequestHeader('content-type', 'application/octet-stream');
    xhr.upload.onprogress = (e) => { if (e.lengthComputable && e.total > 0) progress?.(Math.min(0.99, e.loaded / e.total)); };
    xhr.onload = () => {
      let reply: Record<string, unknown> = {};
      try { const v = JSON.parse(xhr.responseText); if (v !== null && typeof v === 'object') reply = v; } catch { /* not JSON */ }
      if (xhr.status === 401) void keyRefused();
      if (xhr.status < 200 || xhr.status > 299) {
        reject(new ApiError(typeof reply.error === 'string' ? reply.error : `Studio answered ${xhr.status}`, xhr.status, reply));
        return;
      }
      progress?.(1);
      resolve(reply as T);
    };
    xhr.onerror = () => reject(new TypeError('the upload did not reach the studio'));
    xhr.onloadend = () => { pending--; };
    xhr.send(body);
  });
}

/** Fails with "no answer within N s" when the promise has not settled in time. */
export function withTimeLimit<T>(p: Promise<T>, ms: number): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const t = setTimeout(() => reject(new Error(`no answer within ${Math.round(ms / 1000)} s`)), ms);
    p.then((v) => { clearTimeout(t); resolve(v); }, (e) => { clearTimeout(t); reject(e); });
  });
}

type Obj = Record<string, unknown>;
const enc = encodeURIComponent;
const post = (json: unknown): CallOptions => ({ method: 'POST', json });

/** The bridge's projectChanged, set once by the frame so a rename tells the desktop program. */
let projectChanged: ((p: unknown) => void) | null = null;
export function setProjectChanged(fn: ((p: unknown) => void) | null) {
  projectChanged = fn;
}

/** Which of the studio's dialogs answered 501 (it has no dialog program): not asked again while the page runs. */
const noDialog = new Set<'files' | 'folder'>();

/** The studio's own file or folder dialog: the chosen full paths ([] when cancelled), or null when the
 *  studio has no such dialog. Once it answered so, it is not asked again until the page is loaded
 *  anew, so a browser-only studio is not asked on every import. */
export async function studioPick(what: 'files' | 'folder', title: string): Promise<string[] | null> {
  if (noDialog.has(what)) return null;
  try {
    if (what === 'folder') {
      const r = await apiCall<{ path?: string | null }>('pick-folder', { method: 'POST', json: { title } });
      return typeof r?.path === 'string' ? [r.path] : [];
    }
    const r = await apiCall<{ paths?: string[] }>('pick-files', { method: 'POST', json: { title } });
    return Array.isArray(r?.paths) ? r.paths : [];
  } catch (e) {
    if (!(e instanceof ApiError && e.status === 501)) throw e;
    noDialog.add(what);
    return null;
  }
}

export const studioApi = {
  version: (check = false) => apiCall(check ? 'version?check=1' : 'version'),
  update: () => apiCall('update', post({})),
  desktop: (system: { os?: string; arch?: string }) => apiCall('desktop', post(system)),
  doctor: () => apiCall('doctor'),
  problems: async () => (await apiCall<Obj>('diagnostics/problems')).problems,
  exportDiagnostics: (report: unknown, conversations: unknown) =>
    apiCall('diagnostics/export', post({ report, conversations })),
  projects: async () => (await apiCall<Obj>('projects')).projects as Obj[],
  prefs: () => apiCall('prefs'),
  setPrefs: async (patch: Obj) => {
    const r = await apiCall('prefs', { method: 'PATCH', json: patch });
    window.dispatchEvent(new Event(WINDOW_EVENTS.prefs));
    return r;
  },
  locations: () => apiCall('locations'),
  moveLibrary: async (path: string, move: boolean) => {
    const r = await apiCall('locations/projects', { method: 'PUT', json: { path, move } });
    window.dispatchEvent(new Event(WINDOW_EVENTS.library));
    return r;
  },
  openLocation: (which: string) => apiCall(`locations/${enc(which)}`, post({})),
  revealProject: (id: string) => apiCall(`projects/${enc(id)}/reveal`, post({})),
  pickFolder: async (title: string, at?: string) =>
    (await apiCall<Obj>('pick-folder', post(at === undefined ? { title } : { title, at }))).path,
  newProject: async (name: string, subtitleStyle?: unknown) =>
    (await apiCall<Obj>('projects', post({ name, subtitleStyle }))).project,
  openFolder: async (path: string) => (await apiCall<Obj>('projects', post({ path }))).project,
  rename: async (id: string, name: string) => {
    const p = (await apiCall<Obj>(`projects/${enc(id)}`, { method: 'PATCH', json: { name } })).project;
    projectChanged?.(p);
    return p;
  },
  forget: (id: string) => apiCall(`projects/${enc(id)}`, { method: 'DELETE' }),
  answerSpend: async (askId: string, allow: boolean) =>
    (await apiCall<Obj>(`get/asks/${enc(askId)}`, post({ allow }))).answered === true,
  film: (id: string) => apiCall<Obj>(`projects/${enc(id)}`),
  opened: (id: string) => apiCall(`projects/${enc(id)}/opened`, { method: 'POST' }),
  edit: (id: string, base: string | null, ops: unknown[], undo = false) =>
    apiCall<Obj>(`projects/${enc(id)}/edit`, post(undo ? { base, ops, undo: true } : { base, ops })),
  files: (id: string) => apiCall(`projects/${enc(id)}/files`),
  /** The computer's font families ({fonts: [{family, weights, italics, variable?, ...}]}). */
  fonts: () => apiCall<Obj>('fonts'),
  /** The project's font families, with the page's own when a page path is given. */
  projectFonts: (id: string, page?: string) => apiCall<Obj>(`projects/${enc(id)}/fonts${page ? `?page=${encodeURIComponent(page)}` : ''}`),
  /** Uploads a file to a project path (the studio takes the first free name there); answers the
   *  path it landed at and, for media it cannot read, why. */
  upload: (id: string, path: string, body: Blob) =>
    apiCall<{ path: string; unreadable?: string }>(`projects/${enc(id)}/files?path=${enc(path)}`, {
      method: 'PUT', body, headers: { 'content-type': 'application/octet-stream' },
    }),
  probe: (id: string, path: string, mtime: number, signal?: AbortSignal) =>
    apiCall(`projects/${enc(id)}/media?what=probe&path=${enc(path)}&v=${enc(String(mtime))}`, { signal }),
  settings: async (id: string) => (await apiCall<Obj>(`projects/${enc(id)}/settings`)).settings,
  patchSettings: async (id: string, patch: Obj) =>
    (await apiCall<Obj>(`projects/${enc(id)}/settings`, { method: 'PATCH', json: patch })).settings,
  markers: async (id: string) => (await apiCall<Obj>(`projects/${enc(id)}/markers`)).markers,
  putMarkers: async (id: string, markers: unknown) =>
    (await apiCall<Obj>(`projects/${enc(id)}/markers`, { method: 'PUT', json: { markers } })).markers,
  loudness: (id: string, path: string, from: number, to: number) =>
    apiCall(`projects/${enc(id)}/media?what=loudness&path=${enc(path)}&from=${from}&to=${to}`),
  freezeFrame: async (id: string, path: string, ms: number) =>
    (await apiCall<Obj>(`projects/${enc(id)}/files/still`, post({ path, ms }))).path,
  setCover: async (id: string, source: Blob | { path: string } | { ms: number }) => {
    const r = source instanceof Blob
      ? await apiCall<Obj>(`projects/${enc(id)}/cover`, {
          method: 'PUT', body: source, headers: { 'content-type': 'application/octet-stream' },
        })
      : await apiCall<Obj>(`projects/${enc(id)}/cover`, post(source));
    return r.cover;
  },
  clearCover: async (id: string) => {
    await apiCall(`projects/${enc(id)}/cover`, { method: 'DELETE' });
  },
  answerAsk: (askId: string, allow: boolean) => apiCall(`get/asks/${enc(askId)}`, post({ allow })),
  save: async (id: string, body: unknown) => (await apiCall<Obj>(`projects/${enc(id)}/saved`, post(body))).paths,
  takeSaved: (id: string, path: string) => apiCall(`projects/${enc(id)}/saved/take`, post({ path })),
  readPage: (id: string, path: string) => apiCall(`projects/${enc(id)}/page?path=${enc(path)}`),
  writePage: async (id: string, path: string, text: string, expect: unknown, undo = false) =>
    (await apiCall<Obj>(`projects/${enc(id)}/page`, {
      method: 'PUT', json: undo ? { path, text, expect, undo: true } : { path, text, expect },
    })).rev,
  bringClip: async (id: string, from: string, clip: unknown) =>
    (await apiCall<Obj>(`projects/${enc(id)}/bring`, post({ from, clip }))).clip,
  /** Copies a file of the person's disk into the project's assets by its path; gives where it landed. */
  bringIn: async (id: string, path: string): Promise<{ path: string }> => {
    const landed = (await apiCall<Obj>(`projects/${enc(id)}/files/bring`, post({ paths: [path], into: 'assets', mode: 'copy' }))).landed;
    return { path: Array.isArray(landed) && typeof landed[0] === 'string' ? landed[0] : '' };
  },
};
