// The conversation behind the assistant panel for one project: the sessions and their turns as the
// page keeps them, the records it saves, and the controller that loads the chat, follows every turn
// that runs in the project, saves what the page owns, settles turns that ended unseen, sends,
// queues and steers messages typed while a turn runs, stops, and keeps the model choice.
//
//   const chat = new Conversation({ projectId, title: () => name });
//   chat.subscribe(draw);
//   await chat.start();
//   chat.send({ text, prompt, draft });

import { isNoAccountService } from '../../lib/api';
import { LOCAL, readLocal, writeLocal } from '../../lib/storage';
import { AssistantClient, ChatSaver, randomPart } from './client';
import { TurnDriver } from './driver';
import { LiveTurn, mergeItems, type ChatItem, type Outcome } from './liveTurn';

import type { Obj } from './wire';
import type { WordKey } from '../../lib/words';

export type SessionRecord = { id: string; title: string; createdAt: number; updatedAt: number; turns: number; skillsGiven?: { names: string[] } };
export type TurnRecord = Obj & {
  id: string; sessionId: string; status: string; prompt: string; createdAt: string; updatedAt: string;
  stopReason: string | null; error: string | null; balance: Obj | null; model?: string;
};
/** An attachment taken out of the composer with a message, with its file (given back with it). */
export type TakenAttachment = { a: { id: string; kind: string; name: string; size: number; path?: string; thumb?: string }; file: Blob | null };
/** The text (with skill blocks still to come) and pictures of a message, made under a turn id. */
export type Prepared = { text: string; images: Obj[] };
export type QueuedMessage = {
  id: number; text: string; prompt: string; draft: string; local: boolean; session: string; images?: Obj[];
  attachments?: TakenAttachment[]; display?: Obj; skills?: string[]; prepared?: Promise<Prepared>;
};
export type Message = {
  text: string; prompt: string; draft: string; images?: Obj[];
  /** The attachments the message names, taken out of the composer. */
  attachments?: TakenAttachment[];
  /** The composer text and its references, to show the prompt again with its chips. */
  display?: Obj;
  /** The names of the skills the message mentions. */
  skills?: string[];
  /** Makes the message's pictures (and their references' lines) under a turn id. */
  prepare?: (turnId: string, signal: AbortSignal) => Promise<Prepared>;
};
export type ErrorLine = { key: WordKey; values?: Obj } | { text: string } | null;

const RUNNING = ['generating', 'failing', 'canceling'];
export const isRunning = (r: { status?: string }) => RUNNING.includes(r.status ?? '');

/** A session title from a text: its first non-empty line, collapsed, at most 40 characters. */
export function titleOf(text: string): string {
  const line = text.split(/\r?\n/).map((l) => l.replace(/\s+/g, ' ').trim()).find((l) => l) ?? '';
  return line.length > 40 ? `${line.slice(0, 39)}…` : line;
}

/** The composer text when messages come back: their drafts, then what is typed now. */
export function givenBack(drafts: string[], current: string): string {
  return [...drafts, current].filter((s) => s.trim()).join('\n');
}

/** The ended record of a turn from its outcome. */
export function endedRecord(rec: TurnRecord, o: Outcome, now: number): TurnRecord {
  const base = { ...rec, updatedAt: new Date(now).toISOString() };
  if (o.ok) return { ...base, status: o.stopReason === 'cancelled' ? 'cancelled' : 'ready', stopReason: o.stopReason ?? null, error: null, balance: null };
  return { ...base, status: 'error', stopReason: o.stopReason ?? null, error: o.error ?? '', balance: o.balance ?? null };
}

export type Deps = { client?: AssistantClient; now?: () => number; relistMs?: number };

const THUMBS_MAX_CHARS = 1048576;

/** The attachments as a turn record keeps them: thumbs while all of them stay within 1,048,576
 *  characters (none after the first that does not fit). */
export function recordedAttachments(list: readonly TakenAttachment[]): Obj[] {
  let total = 0;
  let full = false;
  return list.map(({ a }) => {
    const out: Obj = { kind: a.kind, name: a.name, size: a.size, ...(a.path ? { path: a.path } : {}) };
    if (a.thumb && !full) {
      if (total + a.thumb.length <= THUMBS_MAX_CHARS) { total += a.thumb.length; out.thumb = a.thumb; } else full = true;
    }
    return out;
  });
}

/** A skill's text as the block sent once per session; null when its name cannot be written. */
export function skillBlock(name: string, folder: string | null | undefined, text: string): string | null {
  const unsafe = /["<>\u0000-\u001f\u007f\u2028\u2029]/;
  if (unsafe.test(name)) return null;
  const at = folder && !unsafe.test(folder) ? ` folder="${folder}"` : '';
  return `<skill name="${name}"${at}>\n${text.trim().replace(/<\/(?=skill)/gi, '<\\/')}\n</skill>`;
}

/** The controller of one project's conversation. */
export class Conversation {
  readonly client: AssistantClient;
  readonly saver: ChatSaver;
  readonly driver: TurnDriver;
  sessions: SessionRecord[] = [];
  sessionId = `c_${randomPart()}`;
  turns: { turn: TurnRecord; items: ChatItem[] }[] = [];
  queue: QueuedMessage[] = [];
  foreign = new Set<string>();
  ready = false;
  status: 'loading' | 'ready' | 'failed' = 'loading';
  live: LiveTurn | null = null;
  sending = false;
  error: ErrorLine = null;
  options: Obj | null = null;
  model: string | null = null;
  /** The composer's text; messages given back land here. */
  draft = '';
  /** The text of the message whose pictures are being made. */
  preparing: string | null = null;
  /** Attachments of messages given back, for the composer to take again. */
  returned: TakenAttachment[] = [];
  private prepAbort: AbortController | null = null;
  private followed = new Set<string>();
  private listeners = new Set<() => void>();
  private offs: (() => void)[] = [];
  private timers = new Set<ReturnType<typeof setTimeout>>();
  private steerChain: Promise<void> = Promise.resolve();
  private nextQueued = 1;
  private loaded!: Promise<void>;
  private markLoaded!: () => void;
  private now: () => number;
  private closed = false;

  constructor(readonly projectId: string, private projectTitle: () => string = () => '', deps: Deps = {}) {
    this.client = deps.client ?? new AssistantClient(projectId);
    this.now = deps.now ?? Date.now;
    this.saver = new ChatSaver(this.client);
    this.loaded = new Promise((r) => { this.markLoaded = r; });
    const waitingClient = Object.create(this.client) as AssistantClient;
    waitingClient.running = async () => { await this.loaded; return this.client.running(); };
    this.driver = new TurnDriver(waitingClient, (s) => this.turnsOf(s).length + 1);
  }

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => { this.listeners.delete(l); };
  }
  private tell() { if (!this.closed) for (const l of [...this.listeners]) l(); }

  turnsOf(session: string) { return this.turns.filter((t) => t.turn.sessionId === session); }
  /** The current session's turns, oldest first. */
  shown() { return this.turnsOf(this.sessionId).slice().sort((a, b) => Date.parse(a.turn.createdAt) - Date.parse(b.turn.createdAt)); }
  get running() { return Boolean(this.live && !this.live.ended) || this.sending; }

  /** Loads the chat, follows turns the driver opens, and picks up a running turn. */
  async start() {
    this.offs.push(this.driver.onTurn((t) => this.adoptOpened(t)));
    this.offs.push(this.client.onBack(() => { void this.recover(); }));
    void this.loadOptions();
    // The recovery begins before the load, so that the socket's events of a turn already running
    // wait in its buffer instead of opening a turn the page would take for another page's; its
    // running call waits for the load, and it settles the stale turns once it knows the running one.
    const recovered = this.recover();
    await this.load(false);
    await recovered;
  }

  /** Loads the chat; `settle` false leaves the stale turns to the recovery under way. */
  async load(settle = true) {
    this.status = 'loading';
    this.tell();
    try {
      const chat = await this.saver.load();
      this.mergeLoaded(chat);
      this.status = 'ready';
      this.ready = true;
      this.markLoaded();
    } catch {
      this.status = 'failed';
    }
    this.tell();
    if (this.ready && settle) await this.settleStale();
  }

  private mergeLoaded(chat: { sessions: Obj[]; last: string | null; turns: { turn: Obj; items: Obj[] }[] }) {
    const first = !this.ready;
    const loaded = chat.turns as { turn: TurnRecord; items: ChatItem[] }[];
    const byId = new Map(this.turns.map((t) => [t.turn.id, t]));
    const loadedIds = new Set(loaded.map((t) => t.turn.id));
    const kept: { turn: TurnRecord; items: ChatItem[] }[] = [];
    const merged = loaded.map((l) => {
      const mine = byId.get(l.turn.id);
      if (mine && isRunning(l.turn)) { kept.push(mine); return mine; }
      return l;
    });
    const own = this.turns.filter((t) => !loadedIds.has(t.turn.id));
    kept.push(...own);
    this.turns = [...merged, ...own];
    this.sessions = chat.sessions as SessionRecord[];
    let bump = false;
    for (const t of kept) {
      if (this.foreign.has(t.turn.id)) continue;
      const count = this.turnsOf(t.turn.sessionId).length;
      const s = this.sessions.find((x) => x.id === t.turn.sessionId);
      if (s && s.turns < count) { s.turns = count; bump = true; }
      if (!s) {
        const at = Date.parse(t.turn.createdAt) || 0;
        this.sessions.unshift({ id: t.turn.sessionId, title: titleOf(t.turn.prompt ?? ''), createdAt: at, updatedAt: at, turns: count });
        bump = true;
      }
    }
    const runningKept = kept.find((t) => isRunning(t.turn));
    if (runningKept) this.sessionId = runningKept.turn.sessionId;
    else if (first && chat.last && this.sessions.some((s) => s.id === chat.last)) this.sessionId = chat.last;
    this.foreign = new Set([...this.foreign].filter((id) => this.turns.some((t) => t.turn.id === id) && (!loadedIds.has(id) || kept.some((k) => k.turn.id === id && isRunning(k.turn)))));
    if (bump) this.saveSessions();
  }

  private saveSessions() {
    if (!this.ready) return;
    this.saver.putSessions(this.sessions, this.sessions.some((s) => s.id === this.sessionId) ? this.sessionId : null);
  }

  async loadOptions() {
    try {
      this.options = await this.client.options();
    } catch (e) {
      // No account service at all: nothing to sign in to, and the panel says so.
      this.options = isNoAccountService(e) ? { configOptions: [], steering: false, images: false, signedIn: false, noService: true }
        : { configOptions: [], steering: false, images: false, signedIn: true, failed: true };
    }
    this.model = this.chooseModel();
    this.tell();
  }

  /** The model choices of the options reply. */
  choices(): { value: string; name: string }[] {
    const c = (this.options?.configOptions ?? []).find((o: Obj) => o.id === 'model' || o.category === 'model');
    return Array.isArray(c?.options) ? c.options : [];
  }

  private chooseModel(): string | null {
    if (this.options?.failed) return null;
    const list = this.choices().map((c) => c.value);
    const mine = readLocal(LOCAL.chatModel);
    const current = (this.options?.configOptions ?? []).find((o: Obj) => o.id === 'model' || o.category === 'model')?.currentValue;
    if (mine && list.includes(mine)) return mine;
    if (current && list.includes(current)) return current;
    return list[0] ?? null;
  }

  pickModel(id: string) {
    writeLocal(LOCAL.chatModel, id);
    this.model = id;
    this.tell();
  }

  /** What the send control offers now. */
  mode(): 'send' | 'stop' | 'signed-out' | 'no-service' | 'no-model' {
    if (this.running) return this.draft.trim() ? 'send' : 'stop';
    if (this.options?.noService) return 'no-service';
    if (this.options && this.options.signedIn === false) return 'signed-out';
    if (this.options && !this.model) return 'no-model';
    return 'send';
  }

  private async recover() {
    const t = await this.driver.recover();
    if (t && !this.followed.has(t.id ?? '')) {
      const saved = this.turns.find((x) => x.turn.id === t.id);
      const queued = this.takeQueued(t.session);
      if (queued) { this.follow(t, queued.prompt, true, this.extrasOf(queued)); if (queued.skills?.length) this.skillsGiven(t.session, queued.skills); }
      else {
        let prompt = saved && !this.foreign.has(saved.turn.id) ? saved.turn.prompt : '';
        if (!prompt && t.id) { try { prompt = (await this.client.log(t.id)).prompt ?? ''; } catch { prompt = ''; } }
        this.follow(t, prompt, Boolean(saved && saved.turn.prompt));
      }
    }
    await this.settleStale();
  }

  /** The first queued message not held by the page, when it may belong to a turn of `session`. */
  private takeQueued(session: string): QueuedMessage | null {
    const q = this.queue.find((m) => !m.local);
    if (!q || (q.session && q.session !== session)) return null;
    this.queue = this.queue.filter((m) => m !== q);
    return q;
  }

  private adoptOpened(t: LiveTurn) {
    const q = this.takeQueued(t.session);
    this.follow(t, q ? q.prompt : '', Boolean(q), q ? this.extrasOf(q) : {});
    if (q?.skills?.length) this.skillsGiven(t.session, q.skills);
  }

  /** What a turn record keeps of a message besides its prompt. */
  private extrasOf(m: { attachments?: TakenAttachment[]; display?: Obj }): Obj {
    return { ...(m.attachments?.length ? { attachments: recordedAttachments(m.attachments) } : {}), ...(m.display ? { promptDisplay: m.display } : {}) };
  }

  /** Notes skills whose text went to the model in a session. */
  private skillsGiven(session: string, names: string[]) {
    const s = this.sessions.find((x) => x.id === session);
    const had = s?.skillsGiven?.names ?? [];
    const add = names.filter((n, i) => !had.includes(n) && names.indexOf(n) === i);
    if (!s || !add.length) return;
    this.sessions = this.sessions.map((x) => (x === s ? { ...x, skillsGiven: { names: [...had, ...add] } } : x));
    this.saveSessions();
  }

  /** The blocks of the skills a message mentions that the session has not been given yet. */
  private async skillBlocks(session: string, names: readonly string[] = []): Promise<{ text: string; given: string[] }> {
    const had = this.sessions.find((x) => x.id === session)?.skillsGiven?.names ?? [];
    const wanted = [...new Set(names)].filter((n) => !had.includes(n));
    const got = await Promise.all(wanted.map(async (n) => {
      try {
        const s = await this.client.skillText(n);
        const block = s.text && s.folder ? skillBlock(n, s.folder, s.text) : null;
        return block ? { n, block } : null;
      } catch { return null; }
    }));
    const ok = got.filter((x): x is { n: string; block: string } => x !== null);
    return { text: ok.map((x) => `\n${x.block}`).join(''), given: ok.map((x) => x.n) };
  }

  private record(t: LiveTurn, prompt: string, extras: Obj = {}): TurnRecord {
    const have = this.turns.find((x) => x.turn.id === (t.id ?? `pending:${t.session}:${t.turnNo}`));
    if (have) return { ...have.turn, status: 'generating', prompt: have.turn.prompt || prompt };
    const now = new Date(this.now()).toISOString();
    const s = this.sessions.find((x) => x.id === t.session);
    return {
      id: t.id ?? `pending:${t.session}:${t.turnNo}`, projectId: this.projectId, sessionId: t.session, sessionTitle: s?.title ?? '', title: '',
      projectTitle: this.projectTitle(), status: 'generating', prompt, model: this.model ?? '', localAgent: { id: 'builtin', model: this.model ?? '' },
      createdAt: now, updatedAt: now, stopReason: null, error: null, balance: null, ...extras,
    };
  }

  private opened(rec: TurnRecord, owned: boolean) {
    const i = this.turns.findIndex((x) => x.turn.id === rec.id);
    if (i >= 0) this.turns[i] = { turn: rec, items: this.turns[i].items };
    else this.turns.push({ turn: rec, items: [] });
    if (!owned) { this.foreign.add(rec.id); this.sessionId = rec.sessionId; return; }
    const now = this.now();
    let s = this.sessions.find((x) => x.id === rec.sessionId);
    if (!s) s = { id: rec.sessionId, title: '', createdAt: now, updatedAt: now, turns: 0 };
    this.sessions = [{ ...s, title: s.title || titleOf(rec.prompt), turns: Math.max(s.turns, this.turnsOf(rec.sessionId).length), updatedAt: now },
      ...this.sessions.filter((x) => x.id !== rec.sessionId)];
    this.sessionId = rec.sessionId;
    this.saveSessions();
  }

  private renamed(oldId: string, newId: string) {
    if (oldId === newId) return;
    this.turns = this.turns.filter((x) => x.turn.id !== newId).map((x) => (x.turn.id === oldId ? { ...x, turn: { ...x.turn, id: newId } } : x));
    if (this.foreign.delete(oldId)) this.foreign.add(newId);
  }

  private put(rec: TurnRecord, items: ChatItem[]) {
    const i = this.turns.findIndex((x) => x.turn.id === rec.id);
    if (i >= 0) this.turns[i] = { turn: rec, items };
    else this.turns.push({ turn: rec, items });
  }

  /** Follows one live turn to its end (each turn once). */
  follow(t: LiveTurn, prompt: string, owned: boolean, extras: Obj = {}) {
    let id = t.id ?? `pending:${t.session}:${t.turnNo}`;
    if (this.followed.has(id)) return;
    this.followed.add(id);
    const rec = this.record(t, prompt, extras);
    this.opened(rec, owned);
    this.live = t;
    const current = () => this.turns.find((x) => x.turn.id === id)?.turn ?? rec;
    // Events may have reached the turn before the page followed it (a prompt answered late).
    this.put(current(), t.items);
    if (owned) this.saver.putTurn(current(), t.items);
    let ended: TurnRecord | null = null;
    t.subscribe(() => {
      if (t.id && t.id !== id) { this.renamed(id, t.id); id = t.id; this.followed.add(id); }
      // An answer the studio confirmed only after the turn's end (its done event can overtake the
      // answer's reply) still marks the question's row: kept with the ended record.
      if (ended) {
        this.put(ended, t.items);
        if (owned) this.saver.putTurn(ended, t.items);
        this.tell();
        return;
      }
      const r = current();
      this.put(r, t.items);
      if (owned && !t.ended) this.saver.putTurn(r, t.items);
      this.tell();
    });
    this.tell();
    void t.finished.then(async (o) => {
      if (t.id && t.id !== id) { this.renamed(id, t.id); id = t.id; }
      ended = endedRecord(current(), o, this.now());
      this.put(ended, t.items);
      if (this.live === t) this.live = null;
      if (ended.status === 'cancelled' && this.queue.length) this.giveBackAll();
      this.tell();
      if (!owned) {
        const timer = setTimeout(async () => {
          this.timers.delete(timer);
          try { this.listed((await this.client.load()).sessions as SessionRecord[]); } catch { /* the list stays */ }
        }, 2000);
        this.timers.add(timer);
        return;
      }
      this.saver.putTurn(ended, t.items);
      await this.saver.flush();
    });
  }

  private listed(list: SessionRecord[]) {
    const byId = new Map(list.map((s) => [s.id, s]));
    const have = new Set(this.sessions.map((s) => s.id));
    this.sessions = [...this.sessions.map((s) => byId.get(s.id) ?? s), ...list.filter((s) => !have.has(s.id))].sort((a, b) => b.updatedAt - a.updatedAt);
    this.tell();
  }

  /** Settles every turn saved as running that the page does not follow. */
  async settleStale() {
    const stale = this.turns.filter((x) => isRunning(x.turn) && !this.followed.has(x.turn.id) && !x.turn.id.startsWith('pending:'));
    for (const s of stale) {
      let log: { events: Obj[]; prompt: string | null } = { events: [], prompt: null };
      try { log = await this.client.log(s.turn.id); } catch { /* an empty log */ }
      const now = this.turns.find((x) => x.turn.id === s.turn.id);
      if (!now || this.followed.has(s.turn.id) || now.turn.status !== s.turn.status) continue;
      const n = this.turnsOf(s.turn.sessionId).indexOf(now) + 1;
      const t = new LiveTurn({ id: s.turn.id, session: s.turn.sessionId, turnNo: n, now: this.now });
      t.settleFrom(log.events);
      const o = await t.finished;
      const rec = endedRecord({ ...now.turn, prompt: now.turn.prompt || log.prompt || '' }, o, this.now());
      const items = mergeItems(now.items, t.items);
      this.put(rec, items);
      if (!this.foreign.has(rec.id)) { this.saver.putTurn(rec, items); await this.saver.flush(); }
      this.tell();
    }
  }

  /** Sends a composed message: a new turn, or queued behind the running one. */
  send(m: Message) {
    this.error = null;
    this.draft = '';
    const live = this.live && !this.live.ended ? this.live : null;
    if (!live) { void this.startTurn(m); this.tell(); return; }
    const q: QueuedMessage = {
      id: this.nextQueued++, text: m.prompt, prompt: m.prompt, draft: m.draft, local: false, session: live.session, images: m.images,
      attachments: m.attachments, display: m.display, skills: m.skills,
      prepared: m.prepare ? m.prepare(`q_${randomPart()}`, new AbortController().signal).catch(() => ({ text: m.text, images: [] })) : undefined,
    };
    this.queue = [...this.queue, q];
    this.tell();
    this.steerChain = this.steerChain.then(() => this.steer(q, m, live));
  }

  private async steer(q: QueuedMessage, m: Message, behind: LiveTurn) {
    const prepared = q.prepared ? await q.prepared : { text: m.text, images: m.images ?? [] };
    if (!this.queue.includes(q) || this.closed) return;
    const skills = await this.skillBlocks(q.session, q.skills);
    let r: { ok: boolean; status?: number; error?: string };
    try { r = await this.client.steer(q.session, prepared.text + skills.text, prepared.images); } catch (e) { r = { ok: false, status: 0, error: e instanceof Error ? e.message : String(e) }; }
    if (r.ok) return;
    if (r.status === 409) {
      this.queue = this.queue.map((x) => (x === q ? { ...x, local: true } : x));
      this.tell();
      await behind.finished;
      const still = this.queue.find((x) => x.id === q.id);
      if (!still) return;
      this.queue = this.queue.filter((x) => x !== still);
      await this.startTurn({ ...m, prepare: () => Promise.resolve(prepared) });
      return;
    }
    this.queue = this.queue.filter((x) => x !== q);
    this.giveBack([q.draft], q.attachments);
    this.showRefusal(r.status ?? 0, r.error ?? '');
  }

  private async startTurn(m: Message) {
    if (!this.model) { this.giveBack([m.draft], m.attachments); this.error = { key: 'chat.noModels' }; this.tell(); return; }
    this.sending = true;
    const session = this.sessionId;
    const turnId = `local:${randomPart()}`;
    const abort = new AbortController();
    this.prepAbort = abort;
    this.preparing = m.prepare ? m.prompt : null;
    this.tell();
    const [prepared, skills] = await Promise.all([
      m.prepare ? m.prepare(turnId, abort.signal).catch(() => ({ text: m.text, images: m.images ?? [] })) : Promise.resolve({ text: m.text, images: m.images ?? [] }),
      this.skillBlocks(session, m.skills),
    ]);
    if (this.prepAbort === abort) this.prepAbort = null;
    this.preparing = null;
    if (this.closed) return;
    if (abort.signal.aborted) { this.sending = false; this.giveBack([m.draft], m.attachments); return; }
    const r = await this.driver.start({ session, text: prepared.text + skills.text, model: this.model, turnNo: this.turnsOf(session).length + 1, images: prepared.images, turnId });
    this.sending = false;
    if (r.ok) {
      this.follow(r.turn, m.prompt, true, this.extrasOf(m));
      if (skills.given.length) this.skillsGiven(session, skills.given);
      this.saveSessions();
      await this.saver.flush();
    } else {
      this.giveBack([m.draft], m.attachments);
      this.showRefusal(r.status, r.error);
    }
    this.tell();
  }

  private showRefusal(status: number, error: string) {
    if (status === 401) { this.error = { key: 'chat.signedOut' }; void this.loadOptions(); }
    else if (status === 409) this.error = { key: 'chat.error.busy' };
    else this.error = error ? { text: error } : { key: 'chat.error.generic' };
    this.tell();
  }

  private giveBack(drafts: string[], attachments: TakenAttachment[] = []) {
    this.draft = givenBack(drafts, this.draft);
    this.returned = [...attachments.filter((x) => !this.returned.some((r) => r.a.id === x.a.id)), ...this.returned];
    this.tell();
  }

  /** The attachments given back since the last call. */
  takeReturned(): TakenAttachment[] {
    const r = this.returned;
    this.returned = [];
    return r;
  }

  private giveBackAll() {
    const drafts = this.queue.map((q) => q.draft);
    const atts = this.queue.flatMap((q) => q.attachments ?? []);
    this.queue = [];
    this.giveBack(drafts, atts);
  }

  /** Stops: the pictures being made are given up, queued messages come back to the composer and the
   *  live turn is cancelled. */
  async stop() {
    this.prepAbort?.abort();
    if (this.queue.length) this.giveBackAll();
    try { await this.driver.cancel(); } catch { /* nothing to stop */ }
  }

  selectSession(id: string) {
    if (!this.ready || this.running || id === this.sessionId) return;
    this.sessionId = id;
    this.error = null;
    this.saveSessions();
    this.tell();
  }

  newSession() {
    if (!this.ready || this.running) return;
    this.sessionId = `c_${randomPart()}`;
    this.error = null;
    this.saveSessions();
    this.tell();
  }

  rename(title: string) {
    const s = this.sessions.find((x) => x.id === this.sessionId);
    const t = titleOf(title);
    if (!this.ready || !s || !t || t === s.title) return;
    this.sessions = this.sessions.map((x) => (x === s ? { ...x, title: t } : x));
    this.saveSessions();
    this.tell();
  }

  async answerPermission(optionId: string | null) {
    try { await this.driver.answerPermission(optionId); } catch (e) { this.error = { text: e instanceof Error ? e.message : String(e) }; }
    this.tell();
  }

  async answerQuestion(answers: Obj | null) {
    try { await this.driver.answerQuestion(answers); } catch (e) { this.error = { text: e instanceof Error ? e.message : String(e) }; }
    this.tell();
  }

  setDraft(text: string) { this.draft = text; this.tell(); }

  async close() {
    this.closed = true;
    for (const off of this.offs) off();
    for (const t of this.timers) clearTimeout(t);
    this.driver.dispose();
    await this.saver.flush();
  }
}
