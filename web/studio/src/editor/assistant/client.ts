// The assistant panel's calls to the studio for one project (its agent and chat routes and its
// view of the project's event socket), and the scheduler that saves turns and the session list.
//
//   const client = new AssistantClient(projectId);
//   const saver = new ChatSaver(client);
//   saver.putTurn(record, items);      // written 1.5 s later, once for every put in that time
//   await saver.flush();

import { ApiError, apiCall } from '../../lib/api';
import { subscribeProject } from '../../lib/sockets';

import type { Obj } from './wire';

/** A random part of an id: 10 base-36 digits from cryptographically random bytes. */
export function randomPart(n = 10): string {
  const bytes = new Uint8Array(n);
  crypto.getRandomValues(bytes);
  return [...bytes].map((b) => (b % 36).toString(36)).join('');
}

/** The outcome of a call the studio may refuse: its status and error text when it did. */
export type Refusal = { ok: true } | { ok: false; status: number; error: string };

export type ChangedFile = {
  path: string; change: 'added' | 'removed' | 'changed'; added?: number; removed?: number;
  hunks?: { oldStart: number; oldLines: number; newStart: number; newLines: number; lines?: string[] }[]; cut?: true;
};
export type Changes = { files: ChangedFile[]; cut: boolean; filmLost: boolean };
export type AssistantEvent = Obj & { key: string; kind: string };
export type RunningTurn = { key: string; turnId: string; events: AssistantEvent[] };
export type SavedChat = { sessions: Obj[]; last: string | null; turns: { turn: Obj; items: Obj[] }[] };

/** How long a save may go unanswered before it is given up. */
export const SAVE_TIMEOUT_MS = 30000;
const MAX_CHANGED_FILES = 500;

const isObj = (v: unknown): v is Obj => v !== null && typeof v === 'object' && !Array.isArray(v);

/** Whether a logged event is one the live turn can read. */
export function isAssistantEvent(e: unknown): e is AssistantEvent {
  if (!isObj(e) || typeof e.key !== 'string') return false;
  switch (e.kind) {
    case 'update': return isObj(e.update);
    case 'done': return typeof e.turnId === 'string' && typeof e.ok === 'boolean';
    case 'permission': case 'question': case 'settled': return typeof e.requestId === 'string';
    default: return false;
  }
}

/** A changes record as the panel may trust it: bad entries dropped, at most 500 files. */
export function cleanChanges(v: unknown): Changes {
  if (!isObj(v)) return { files: [], cut: false, filmLost: false };
  const count = (n: unknown) => typeof n === 'number' && Number.isInteger(n) && n >= 0;
  const fin = (n: unknown) => typeof n === 'number' && Number.isFinite(n);
  const listed = Array.isArray(v.files) ? v.files : [];
  const files: ChangedFile[] = [];
  for (const f of listed) {
    if (!isObj(f) || typeof f.path !== 'string' || !f.path || !['added', 'removed', 'changed'].includes(f.change)) continue;
    const out: ChangedFile = { path: f.path, change: f.change };
    if (count(f.added)) out.added = f.added;
    if (count(f.removed)) out.removed = f.removed;
    const hunks = (Array.isArray(f.hunks) ? f.hunks : []).filter((h: Obj) => isObj(h) && fin(h.oldStart) && fin(h.oldLines) && fin(h.newStart) && fin(h.newLines))
      .map((h: Obj) => ({ oldStart: h.oldStart, oldLines: h.oldLines, newStart: h.newStart, newLines: h.newLines,
        ...(Array.isArray(h.lines) ? { lines: h.lines.filter((l: unknown) => typeof l === 'string') } : {}) }));
    if (hunks.length) out.hunks = hunks;
    if (f.cut === true) out.cut = true;
    files.push(out);
  }
  return { files: files.slice(0, MAX_CHANGED_FILES), cut: v.cut === true || files.length > MAX_CHANGED_FILES, filmLost: v.filmLost === true };
}

const statusOf = (e: unknown) => (e instanceof ApiError ? e.status : null);

/** The panel's studio calls for one project. */
export class AssistantClient {
  readonly base: string;
  constructor(readonly projectId: string, private subscribe = subscribeProject) {
    this.base = `projects/${encodeURIComponent(projectId)}/`;
  }

  options(): Promise<Obj> { return apiCall(`${this.base}agent/options`); }

  /** Starts a turn; an HTTP refusal gives its status and text, a network failure throws. */
  prompt(session: string, turnId: string, text: string, model?: string, images: Obj[] = []): Promise<Refusal> {
    return this.refusable(`${this.base}agent/prompt`, { session, turnId, text, ...(model ? { model } : {}), ...(images.length ? { images } : {}) });
  }

  /** Adds a message to the running turn, or starts one with the project's last model. */
  async steer(session: string, text: string, images: Obj[] = []): Promise<Refusal & { outcome?: 'queued' | 'started' }> {
    try {
      const r = await apiCall<Obj>(`${this.base}agent/steer`, { method: 'POST', json: { session, text, ...(images.length ? { images } : {}) } });
      return { ok: true, outcome: r.outcome === 'queued' ? 'queued' : 'started' };
    } catch (e) {
      if (e instanceof ApiError) return { ok: false, status: e.status, error: e.message };
      throw e;
    }
  }

  private async refusable(path: string, json: Obj): Promise<Refusal> {
    try {
      await apiCall(path, { method: 'POST', json });
      return { ok: true };
    } catch (e) {
      if (e instanceof ApiError) return { ok: false, status: e.status, error: e.message };
      throw e;
    }
  }

  /** Uploads an attached file; gives its project path. */
  async uploadAttachment(bytes: Blob, name: string, signal?: AbortSignal): Promise<string> {
    const r = await apiCall<Obj>(`${this.base}chat/attachments?name=${encodeURIComponent(name)}`,
      { method: 'POST', body: bytes, headers: { 'content-type': 'application/octet-stream' }, signal });
    if (typeof r.path !== 'string' || !r.path) throw new Error('the upload was answered without a path');
    return r.path;
  }

  fileUrl(path: string): string { return `/api/${this.base}chat/file?path=${encodeURIComponent(path)}`; }

  /** Keeps reference picture `n` of a turn; gives its project path. */
  async saveRefPicture(turnId: string, n: number, jpeg: Blob): Promise<string> {
    const r = await this.timed<Obj>(`${this.base}chat/refs/${encodeURIComponent(turnId)}/${n}`,
      { method: 'PUT', body: jpeg, headers: { 'content-type': 'image/jpeg' } });
    if (typeof r.path !== 'string' || !r.path) throw new Error('the picture was kept without a path');
    return r.path;
  }

  async projectFiles(): Promise<{ files: Obj[]; pages: Obj[] }> {
    const r = await apiCall<Obj>(`${this.base}files`);
    return { files: Array.isArray(r.files) ? r.files : [], pages: Array.isArray(r.pages) ? r.pages : [] };
  }

  /** The project's skills: each with its name, title by language, and whether it is installed and on. */
  async skills(): Promise<{ skills: Obj[]; mine: string }> {
    const r = await apiCall<Obj>(`skills?project=${encodeURIComponent(this.projectId)}`);
    return { skills: Array.isArray(r.skills) ? r.skills.filter(isObj) : [], mine: typeof r.mine === 'string' ? r.mine : '' };
  }

  /** A skill's text and the folder its files lie in. */
  async skillText(name: string): Promise<{ text: string; folder: string }> {
    const r = await apiCall<Obj>(`skills/${encodeURIComponent(name)}/text?project=${encodeURIComponent(this.projectId)}`);
    return { text: typeof r.text === 'string' ? r.text : '', folder: typeof r.folder === 'string' ? r.folder : '' };
  }

  async cancel(session: string): Promise<void> { await apiCall(`${this.base}agent/cancel`, { method: 'POST', json: { session } }); }

  /** Answers a permission request; false when it was no longer waiting. */
  permission(requestId: string, optionId: string | null): Promise<boolean> {
    return this.answered(`${this.base}agent/permission`, { requestId, optionId });
  }

  answer(requestId: string, answers: Obj | null): Promise<boolean> {
    return this.answered(`${this.base}agent/answer`, { requestId, answers });
  }

  private async answered(path: string, json: Obj): Promise<boolean> {
    try {
      await apiCall(path, { method: 'POST', json });
      return true;
    } catch (e) {
      if (statusOf(e) === 409) return false;
      throw e;
    }
  }

  /** The outside agent at work on the project now: busy, and the name it gave (maybe empty). */
  async outsideAgent(): Promise<OutsideAgent> {
    const r = await apiCall<Obj>(`${this.base}external-agent`);
    return { busy: r.busy === true, name: typeof r.name === 'string' ? r.name : '' };
  }

  async running(): Promise<RunningTurn | null> {
    const r = await apiCall<Obj>(`${this.base}agent/running`);
    const t = r.turn;
    if (!isObj(t) || typeof t.turnId !== 'string' || typeof t.key !== 'string') return null;
    return { key: t.key, turnId: t.turnId, events: (Array.isArray(t.events) ? t.events : []).filter(isAssistantEvent) };
  }

  /** A turn's logged events (without their time stamps) and its first prompt. */
  async log(turnId: string): Promise<{ events: AssistantEvent[]; prompt: string | null }> {
    const r = await apiCall<Obj>(`${this.base}chat/log/${encodeURIComponent(turnId)}`);
    const all: unknown[] = Array.isArray(r.events) ? r.events : [];
    const first = all.find((e) => isObj(e) && e.kind === 'prompt') as Obj | undefined;
    const events = all.filter(isAssistantEvent).map(({ t: _t, ...rest }) => rest as AssistantEvent);
    return { events, prompt: first && typeof first.text === 'string' ? first.text : null };
  }

  async changes(turnId: string): Promise<Changes> {
    return cleanChanges(await apiCall(`${this.base}chat/changes/${encodeURIComponent(turnId)}`));
  }

  async restoreFilm(turnId: string): Promise<{ ok: true } | { ok: false; code: 'exists' | 'gone' }> {
    const r = await apiCall<Obj>(`${this.base}chat/restore-film/${encodeURIComponent(turnId)}`, { method: 'POST' });
    return r.ok === true ? { ok: true } : { ok: false, code: r.code === 'exists' ? 'exists' : 'gone' };
  }

  async load(): Promise<SavedChat> {
    const r = await apiCall<Obj>(`${this.base}chat`);
    const turns = (Array.isArray(r.turns) ? r.turns : []).filter(isObj).filter((t: Obj) => isObj(t.turn))
      .map((t: Obj) => ({ turn: t.turn, items: Array.isArray(t.items) ? t.items : [] }));
    return { sessions: Array.isArray(r.sessions) ? r.sessions : [], last: typeof r.last === 'string' ? r.last : null, turns };
  }

  async saveSessions(sessions: Obj[], last: string | null): Promise<void> {
    await this.timed(`${this.base}chat/sessions`, { method: 'PUT', json: { sessions, last } });
  }

  async saveTurn(turn: Obj, items: Obj[]): Promise<void> {
    await this.timed(`${this.base}chat/turns/${encodeURIComponent(turn.id)}`, { method: 'PUT', json: { turn, items } });
  }

  /** A PUT given up after the save time-out with "saving <path> timed out". */
  private async timed<T>(path: string, init: Parameters<typeof apiCall>[1]): Promise<T> {
    const abort = new AbortController();
    let late = false;
    const timer = setTimeout(() => { late = true; abort.abort(); }, SAVE_TIMEOUT_MS);
    try {
      return await apiCall<T>(path, { ...init, signal: abort.signal });
    } catch (e) {
      if (late) throw new Error(`saving ${path} timed out`);
      throw e;
    } finally {
      clearTimeout(timer);
    }
  }

  /** Calls `listener` with every assistant event of the project (not the outside agents'). */
  onEvent(listener: (e: AssistantEvent) => void): () => void {
    return this.subscribe(this.projectId, (ev) => {
      const a = ev.agent as Obj | undefined;
      if (ev.type === 'agent' && isObj(a) && a.kind !== 'external') listener(a as AssistantEvent);
    });
  }

  /** Calls `listener` each time an outside agent on the project turns busy or idle. */
  onOutsideAgent(listener: (a: OutsideAgent) => void): () => void {
    return this.subscribe(this.projectId, (ev) => {
      const a = ev.agent as Obj | undefined;
      if (ev.type === 'agent' && isObj(a) && a.kind === 'external') listener({ busy: a.busy === true, name: typeof a.name === 'string' ? a.name : '' });
    });
  }

  /** Calls `listener` each time the project's socket came back after a loss. */
  onBack(listener: () => void): () => void {
    return this.subscribe(this.projectId, (ev) => { if (ev.type === 'back') listener(); });
  }
}

/** An outside agent's presence on the project (an MCP client's tool calls under way). */
export type OutsideAgent = { busy: boolean; name: string };

/** What the saver needs of the client. */
export type SaveCalls = Pick<AssistantClient, 'load' | 'saveTurn' | 'saveSessions'>;

export const TURN_SAVE_MS = 1500;
export const SESSIONS_SAVE_MS = 150;

/** Saves turns at most every 1.5 s and the session list 150 ms after its last change; saves of one
 *  key run one after another, and a failed save is dropped (the next put writes the whole record). */
export class ChatSaver {
  private turns = new Map<string, { turn: Obj; items: Obj[] }>();
  private turnTimer: ReturnType<typeof setTimeout> | null = null;
  private sessions: { list: Obj[]; last: string | null } | null = null;
  private sessionsTimer: ReturnType<typeof setTimeout> | null = null;
  private chains = new Map<string, Promise<void>>();

  constructor(private client: SaveCalls) {}

  load() { return this.client.load(); }

  /** Remembers a turn to save; a `pending:` turn is never saved. */
  putTurn(turn: Obj, items: Obj[]) {
    if (typeof turn.id !== 'string' || turn.id.startsWith('pending:')) return;
    this.turns.set(turn.id, { turn, items });
    if (!this.turnTimer) this.turnTimer = setTimeout(() => this.saveTurns(), TURN_SAVE_MS);
  }

  putSessions(list: Obj[], last: string | null) {
    this.sessions = { list, last };
    if (this.sessionsTimer) clearTimeout(this.sessionsTimer);
    this.sessionsTimer = setTimeout(() => this.saveSessions(), SESSIONS_SAVE_MS);
  }

  /** Saves everything remembered now and waits for every save in progress. */
  async flush() {
    this.saveTurns();
    this.saveSessions();
    while (this.chains.size) await Promise.all([...this.chains.values()]);
  }

  private saveTurns() {
    if (this.turnTimer) clearTimeout(this.turnTimer);
    this.turnTimer = null;
    const all = [...this.turns.values()];
    this.turns.clear();
    for (const t of all) this.chain(`turn:${t.turn.id}`, () => this.client.saveTurn(t.turn, t.items));
  }

  private saveSessions() {
    if (this.sessionsTimer) clearTimeout(this.sessionsTimer);
    this.sessionsTimer = null;
    const s = this.sessions;
    this.sessions = null;
    if (s) this.chain('sessions', () => this.client.saveSessions(s.list, s.last));
  }

  private chain(key: string, save: () => Promise<void>) {
    const before = this.chains.get(key) ?? Promise.resolve();
    const next = before.then(save).catch(() => {});
    this.chains.set(key, next);
    void next.then(() => { if (this.chains.get(key) === next) this.chains.delete(key); });
  }
}
