// One assistant turn as the panel shows it: the assistant events of the turn folded into display
// items (text parts, thoughts, tool acts, notices) and a small state (thinking, a waiting
// permission request or question, the error and the credits).
//
//   const turn = new LiveTurn({ id: 'local:abc', session: 'c_1', turnNo: 1 });
//   turn.subscribe(() => draw(turn.items, turn.state));
//   turn.apply(event);                       // from the project's event socket
//   const end = await turn.finished;         // { ok, stopReason?, error?, balance? }

import type { Obj } from './wire';

export type Ask = { question: string; options: { label: string; description?: string }[]; status?: 'answered' | 'skipped'; answer?: string };
export type ChatItem = { id: string; kind: 'text' | 'thought' | 'act' | 'notice'; turnNo: number; pending: boolean; startedAt: number } & {
  text?: string; endedAt?: number; act?: string; query?: string; detail?: string; ask?: Ask; failed?: boolean; error?: string; noticeKey?: string;
};
export type Permission = { requestId: string; title: string; command: string | null; callId: string | null; options: { optionId: string; name: string; kind: string }[] };
export type Question = { requestId: string; callId: string | null; questions: Obj[] };
export type TurnState = { thinking: boolean; permission: Permission | null; question: Question | null; error: string | null; balance: Obj | null };
export type Outcome = { ok: boolean; stopReason?: string; error?: string; balance?: Obj };

/** One change to a turn's items. */
export type ItemChange =
  | { type: 'text'; part: number; text: string }
  | { type: 'thought'; text: string }
  | { type: 'act'; callId: string; act: string; query?: string; detail?: string; ask?: Ask }
  | { type: 'actDone'; callId: string; failed?: boolean; error?: string }
  | { type: 'notice'; key: string; noticeKey?: string; text?: string }
  | { type: 'questionSettled'; answer: string | null };

/** The items after one change at time `now` (a new list when anything changed, else the same). */
export function reduceItems(items: ChatItem[], turnNo: number, c: ItemChange, now: number): ChatItem[] {
  if ((c.type === 'text' || c.type === 'thought') && !c.text) return items;
  const textId = c.type === 'text' ? `text:${turnNo}:${c.part}` : null;
  let changed = false;
  let out = items.map((it) => {
    if (it.pending && it.kind === 'text' && it.id !== textId) { changed = true; return { ...it, pending: false }; }
    if (it.pending && it.kind === 'thought' && c.type !== 'thought') { changed = true; return { ...it, pending: false, endedAt: now }; }
    return it;
  });
  const at = (id: string) => out.findIndex((it) => it.id === id);
  const put = (i: number, it: ChatItem) => { out = out.slice(); out[i] = it; changed = true; };
  switch (c.type) {
    case 'text': {
      const i = at(textId!);
      if (i >= 0) put(i, { ...out[i], text: (out[i].text ?? '') + c.text, pending: true });
      else { out = [...out, { id: textId!, kind: 'text', turnNo, pending: true, startedAt: now, text: c.text }]; changed = true; }
      break;
    }
    case 'thought': {
      const last = out[out.length - 1];
      if (last && last.kind === 'thought' && last.pending) put(out.length - 1, { ...last, text: (last.text ?? '') + c.text });
      else {
        const n = out.filter((it) => it.kind === 'thought').length + 1;
        out = [...out, { id: `thought:${turnNo}:${n}`, kind: 'thought', turnNo, pending: true, startedAt: now, text: c.text }];
        changed = true;
      }
      break;
    }
    case 'act': {
      const i = at(`act:${c.callId}`);
      const fields = { act: c.act, query: c.query, detail: c.detail, ask: c.ask };
      if (i < 0) {
        out = [...out, { id: `act:${c.callId}`, kind: 'act', turnNo, pending: true, startedAt: now, ...clean(fields) }];
        changed = true;
      } else {
        const merged = { ...out[i], ...clean(fields) };
        if (JSON.stringify(merged) !== JSON.stringify(out[i])) put(i, merged);
      }
      break;
    }
    case 'actDone': {
      const i = at(`act:${c.callId}`);
      if (i < 0) break;
      const it = out[i];
      const failed = c.failed ? true : undefined;
      if (!it.pending && it.failed === failed && it.error === c.error) break;
      put(i, clean({ ...it, pending: false, endedAt: it.pending ? now : it.endedAt, failed, error: c.error }) as ChatItem);
      break;
    }
    case 'notice': {
      const id = `notice:${turnNo}:${c.key}`;
      if (at(id) >= 0 || (!c.noticeKey && !c.text)) break;
      out = [...out, { id, kind: 'notice', turnNo, pending: false, startedAt: now, ...clean({ noticeKey: c.noticeKey, text: c.text }) }];
      changed = true;
      break;
    }
    case 'questionSettled': {
      for (let i = out.length - 1; i >= 0; i--) {
        const it = out[i];
        if (it.act === 'chat.ask' && it.ask && !it.ask.status) {
          put(i, { ...it, ask: c.answer ? { ...it.ask, status: 'answered', answer: c.answer } : { ...it.ask, status: 'skipped' } });
          break;
        }
      }
      break;
    }
  }
  return changed ? out : items;
}

function clean<T extends Obj>(o: T): T {
  for (const k of Object.keys(o)) if (o[k] === undefined) delete o[k];
  return o;
}

/** A short subject: white space collapsed, cut to `limit` with "…". */
export function shorten(s: string, limit: number): string {
  const t = s.replace(/\s+/g, ' ').trim();
  return t.length > limit ? `${t.slice(0, limit - 1)}…` : t;
}
const baseName = (p: string) => p.replace(/[\\/]+$/, '').split(/[\\/]/).pop() ?? p;
const pathLike = (s: string) => /^[.~/]/.test(s) || (!/\s/.test(s) && s.includes('/') && /\.[A-Za-z0-9]{2,4}$/.test(s));

function mediaAct(verb: string): string {
  const v = verb.toLowerCase();
  if (v.includes('image')) return 'asset.genImage';
  if (v.includes('video')) return 'asset.genVideo';
  if (v.includes('speech') || v.includes('tts') || v.includes('voice')) return 'audio.narrate';
  if (v.includes('music')) return 'audio.music';
  if (v.includes('sfx')) return 'audio.sfx';
  if (v.includes('transcri') || v.includes('asr')) return 'audio.transcribe';
  if (v.includes('translat')) return 'audio.translate';
  return 'asset.get';
}

const SIMPLE_ACTS: Record<string, string> = {
  project_status: 'project.status', assets_list: 'files.list', film_edit: 'film.arrange', film_check: 'film.check',
  film_review: 'film.review', film_frames: 'film.frames', film_render: 'film.render',
};

/** The action word and subject of a tool call, from its tool name and input. */
export function actionOf(name: string, input: Obj): { act: string; query?: string } {
  const str = (v: unknown) => (typeof v === 'string' ? v : '');
  const q = (s: string, limit: number) => (s ? { query: shorten(s, limit) } : {});
  if (SIMPLE_ACTS[name]) return { act: SIMPLE_ACTS[name] };
  switch (name) {
    case 'file_read': return { act: 'files.read', ...q(str(input.path) && baseName(str(input.path)), 60) };
    case 'file_search': return { act: 'files.search', ...q(str(input.pattern), 60) };
    case 'file_write': case 'file_edit': return { act: 'files.edit', ...q(str(input.path) && baseName(str(input.path)), 60) };
    case 'list_skills': case 'get_skill': return { act: 'skills.read', ...q(str(input.name), 60) };
    case 'media_get': {
      const args = (input.args && typeof input.args === 'object' ? input.args : {}) as Obj;
      const subject = [args.prompt, args.text, args.query].map(str).find((s) => s && !pathLike(s)) ?? '';
      return { act: mediaAct(str(input.verb)), ...q(subject, 60) };
    }
    case 'ask_user': return { act: 'chat.ask', ...q(str(input.question), 60) };
    case 'shell': return { act: 'command.run', ...q(str(input.command), 80) };
    default: return { act: 'working' };
  }
}

/** The first non-empty trimmed line of a failure, at most 200 characters. */
export function firstLine(s: string): string | undefined {
  const line = s.split(/\r?\n/).map((l) => l.trim()).find((l) => l);
  return line ? line.slice(0, 200) : undefined;
}

const noState = (): TurnState => ({ thinking: false, permission: null, question: null, error: null, balance: null });

/** The model of one turn. */
export class LiveTurn {
  private _id: string | null;
  readonly session: string;
  readonly turnNo: number;
  items: ChatItem[] = [];
  state: TurnState = noState();
  private _ended = false;
  private part = 0;
  private inText = false;
  private notices = 0;
  private askItems = new Map<string, string>();
  private listeners = new Set<() => void>();
  private resolve!: (o: Outcome) => void;
  readonly finished: Promise<Outcome>;
  /** The clock, in milliseconds. */
  now: () => number;

  constructor(o: { id?: string | null; session: string; turnNo: number; now?: () => number }) {
    this._id = o.id ?? null;
    this.session = o.session;
    this.turnNo = o.turnNo;
    this.now = o.now ?? Date.now;
    this.finished = new Promise((r) => { this.resolve = r; });
  }

  get id() { return this._id; }
  get provisional() { return this._id === null; }
  get ended() { return this._ended; }

  subscribe(l: () => void): () => void {
    this.listeners.add(l);
    return () => { this.listeners.delete(l); };
  }

  private tell() { for (const l of [...this.listeners]) l(); }

  /** Folds one event in; listeners hear of it when anything they see changed. */
  apply(e: Obj) {
    if (this.applyQuiet(e)) this.tell();
  }

  private change(c: ItemChange) { this.items = reduceItems(this.items, this.turnNo, c, this.now()); }
  private closeText() { if (this.inText) { this.inText = false; this.part++; } }
  private setState(patch: Partial<TurnState>) { this.state = { ...this.state, ...patch }; }

  /** Applies without telling; true when the items, the state or the id changed. */
  private applyQuiet(e: Obj): boolean {
    if (this._ended || !e || e.key !== this.session) return false;
    const before = [this.items, this.state, this._id] as const;
    switch (e.kind) {
      case 'update': this.update(e.update ?? {}); break;
      case 'permission': this.permission(e); break;
      case 'question': this.question(e); break;
      case 'settled': this.settled(e.requestId); break;
      case 'done': this.done(e); break;
    }
    return before[0] !== this.items || before[1] !== this.state || before[2] !== this._id;
  }

  private update(u: Obj) {
    switch (u.sessionUpdate) {
      case 'agent_message_chunk': {
        const c = u.content ?? {};
        if (c.type !== 'text' || typeof c.text !== 'string') return;
        this.change({ type: 'text', part: this.part, text: c.text });
        if (c.text) this.inText = true;
        if (this.state.thinking) this.setState({ thinking: false });
        return;
      }
      case 'agent_thought_chunk': {
        const text = typeof u.content?.text === 'string' ? u.content.text : '';
        if (!text) return;
        this.closeText();
        this.change({ type: 'thought', text });
        if (!this.state.thinking) this.setState({ thinking: true });
        return;
      }
      case 'tool_call': {
        const title = typeof u.title === 'string' ? u.title : '';
        const name = title.split(/[\s:]/)[0];
        if (!name || typeof u.toolCallId !== 'string') return;
        this.closeText();
        const input = u.rawInput && typeof u.rawInput === 'object' ? u.rawInput : {};
        const { act, query } = actionOf(name, input);
        const ask = act === 'chat.ask' && typeof input.question === 'string' ? { question: input.question, options: Array.isArray(input.options) ? input.options : [] } : undefined;
        this.change({ type: 'act', callId: u.toolCallId, act, query, ask });
        if (this.state.thinking) this.setState({ thinking: false });
        return;
      }
      case 'tool_call_update': {
        if ((u.status !== 'completed' && u.status !== 'failed') || typeof u.toolCallId !== 'string') return;
        let error: string | undefined;
        if (u.status === 'failed') {
          const raw = typeof u.rawOutput === 'string' ? u.rawOutput
            : (Array.isArray(u.content) ? u.content : []).map((c: Obj) => (typeof c?.text === 'string' ? c.text : typeof c?.content?.text === 'string' ? c.content.text : '')).join('\n');
          error = firstLine(raw);
        }
        this.change({ type: 'actDone', callId: u.toolCallId, failed: u.status === 'failed', error });
        if (this.state.thinking) this.setState({ thinking: false });
        return;
      }
      case 'notice': {
        const title = typeof u.title === 'string' ? u.title.trim() : '';
        const desc = typeof u.description === 'string' ? u.description.trim() : '';
        if (!title && !desc) return;
        this.closeText();
        this.notices++;
        const key = `agent:${this.notices}`;
        if (title === 'Earlier messages were summarized' && !desc) this.change({ type: 'notice', key, noticeKey: 'chat.notice.compacted' });
        else this.change({ type: 'notice', key, text: title && desc ? `${title} — ${desc}` : title || desc });
        return;
      }
    }
  }

  private permission(e: Obj) {
    const p = e.params ?? {};
    const call = p.toolCall ?? {};
    this.setState({
      thinking: false,
      permission: {
        requestId: e.requestId, title: typeof call.title === 'string' ? call.title : '',
        command: typeof call.rawInput?.command === 'string' ? call.rawInput.command : null,
        callId: typeof call.toolCallId === 'string' ? call.toolCallId : null,
        options: Array.isArray(p.options) ? p.options : [],
      },
    });
  }

  private question(e: Obj) {
    const qs: Obj[] = Array.isArray(e.questions) ? e.questions : [];
    if (qs.length) {
      const ask = { question: String(qs[0].question ?? ''), options: Array.isArray(qs[0].options) ? qs[0].options : [] };
      const own = typeof e.toolCallId === 'string' && this.items.some((it) => it.id === `act:${e.toolCallId}`);
      const callId = own ? e.toolCallId : `ask:${e.requestId}`;
      if (!own) this.askItems.set(e.requestId, callId);
      this.closeText();
      this.change({ type: 'act', callId, act: 'chat.ask', query: shorten(ask.question, 60) || undefined, ask });
    }
    this.setState({ thinking: false, question: { requestId: e.requestId, callId: typeof e.toolCallId === 'string' ? e.toolCallId : null, questions: qs } });
  }

  private settled(requestId: string) {
    if (this.state.permission?.requestId === requestId) this.setState({ permission: null });
    if (this.state.question?.requestId === requestId) {
      this.setState({ question: null });
      const callId = this.askItems.get(requestId);
      if (callId) this.change({ type: 'actDone', callId });
    }
  }

  private done(e: Obj) {
    if (this._id === null) this._id = e.turnId;
    else if (e.turnId !== this._id) return;
    this.end({ ok: e.ok === true, stopReason: e.stopReason, error: e.error, balance: e.balance });
  }

  private end(e: { ok: boolean; stopReason?: unknown; error?: unknown; balance?: unknown }) {
    this._ended = true;
    const now = this.now();
    this.items = this.items.map((it) => (it.pending || (it.kind !== 'text' && it.endedAt === undefined)
      ? { ...it, pending: false, ...(it.kind !== 'text' && it.endedAt === undefined ? { endedAt: now } : {}) } : it));
    const balance = !e.ok && e.balance && typeof e.balance === 'object' ? (e.balance as Obj) : null;
    const error = e.ok || balance ? null : typeof e.error === 'string' ? e.error : '';
    this.state = { thinking: false, permission: null, question: null, error, balance };
    const out: Outcome = { ok: e.ok };
    if (typeof e.stopReason === 'string') out.stopReason = e.stopReason;
    if (typeof e.error === 'string') out.error = e.error; else if (error !== null) out.error = error;
    if (balance) out.balance = balance;
    this.resolve(out);
  }

  /** Rebuilds a turn that runs on from all its events so far. */
  resync(turnId: string, events: Obj[]) {
    if (this._ended) return;
    if (this._id === null) this._id = turnId;
    this.items = [];
    this.state = noState();
    this.part = 0;
    this.inText = false;
    this.notices = 0;
    this.askItems.clear();
    for (const e of events) this.applyQuiet(e);
    this.tell();
  }

  /** Ends a turn that ended unseen from its logged events: failed with no text when no `done` is there. */
  settleFrom(events: Obj[]) {
    if (this._ended) return;
    const fresh = new LiveTurn({ id: this._id, session: this.session, turnNo: this.turnNo, now: this.now });
    let done: Obj | null = null;
    for (const e of events) {
      if (e.kind === 'done' && e.key === this.session && this._id !== null && e.turnId === this._id) { done = e; continue; }
      fresh.applyQuiet(e);
    }
    this.items = mergeItems(this.items, fresh.items);
    this.end(done ? { ok: done.ok === true, stopReason: done.stopReason, error: done.error, balance: done.balance } : { ok: false, error: '' });
    this.tell();
  }

  /** The page answered a permission request (the named one, or whichever waits). */
  permissionSettled(requestId?: string) {
    if (!this.state.permission || (requestId && this.state.permission.requestId !== requestId)) return;
    this.setState({ permission: null });
    this.tell();
  }

  /** The page answered (or skipped, with null) the waiting question. */
  questionSettled(answers: Obj | null, question = this.state.question) {
    if (!question) return;
    const qs = question.questions;
    const lines: string[] = [];
    for (const q of qs) {
      const a = answers?.[q.id];
      const text = typeof a === 'string' ? a.trim() : typeof a?.label === 'string' ? a.label : typeof a?.text === 'string' ? a.text.trim() : '';
      if (text) lines.push(qs.length > 1 ? `${q.question} ${text}` : text);
    }
    this.change({ type: 'questionSettled', answer: lines.join('\n') || null });
    const callId = this.askItems.get(question.requestId);
    if (callId) this.change({ type: 'actDone', callId });
    this.setState({ question: null });
    this.tell();
  }
}

/** Two versions of a turn's items made one: the new order, old items the new list lacks kept in place. */
export function mergeItems(old: ChatItem[], next: ChatItem[]): ChatItem[] {
  if (!old.length) return next;
  if (!next.length) return old;
  const byId = new Map(old.map((it) => [it.id, it]));
  const inNext = new Set(next.map((it) => it.id));
  // The old items the new list lacks, grouped after the last preceding shared old item.
  const after = new Map<string | null, ChatItem[]>();
  let anchor: string | null = null;
  for (const it of old) {
    if (inNext.has(it.id)) { anchor = it.id; continue; }
    after.set(anchor, [...(after.get(anchor) ?? []), it]);
  }
  const out: ChatItem[] = [...(after.get(null) ?? [])];
  for (const it of next) {
    const o = byId.get(it.id);
    out.push(o ? mergeOne(o, it) : it);
    out.push(...(after.get(it.id) ?? []));
  }
  return out;
}

function mergeOne(o: ChatItem, n: ChatItem): ChatItem {
  if (o.kind === 'text' && n.kind === 'text') {
    const a = o.text ?? '';
    const b = n.text ?? '';
    const text = b.startsWith(a) ? b : a.includes(b) ? a : a + b;
    const base = b.length >= a.length ? n : o;
    return { ...base, text, pending: o.pending && n.pending };
  }
  if (o.kind === 'act' && n.kind === 'act') return o.pending && !n.pending ? n : !o.pending ? o : n;
  return o;
}
