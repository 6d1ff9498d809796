// The edit store of one project: applies each edit to its own copy of the film at once, keeps the
// undo history, sends the edits to the studio strictly one after another, and takes the studio's
// film when somebody else changed it.
//
//   const store = new FilmEditStore(id, { value, rev }, (film, source) => redraw(film));
//   const msg = await store.edit([{ op: 'move', clip: 'a', at: 2 }], 'history.stepMove');
//   store.undo();

import { filmHead } from '@film-doc';
import { studioApi } from '../lib/api';
import { sameJson } from '../lib/samejson';
import { registerUnsent, subscribeProject, type StudioEvent } from '../lib/sockets';
import { EditOpError, applyOpsLocally, type Film, type Op } from './filmops';
import { inverseOps } from './inverse';

export type FilmState = { value: Film; rev: string };
export type Outside = { undo: () => Promise<string | null | void>; redo: () => Promise<string | null | void> };
export type Step = { undo: Op[]; redo: Op[]; label: string; at: number; outside?: Outside };
export type Source = 'edit' | 'server';
export type Listener = (film: Film, source: Source, head?: string) => void;

export const MAX_STEPS = 100;

/** The studio's answer to an edit or a read of the film: its `value` is the film the studio checked. */
type Reply = Record<string, unknown>;

/** The studio calls the store makes; tests pass their own. */
export type StoreDeps = {
  film: (id: string) => Promise<Reply>;
  edit: (id: string, base: string | null, ops: Op[], undo: boolean) => Promise<Reply>;
  subscribe: (id: string, listener: (ev: StudioEvent) => void) => () => void;
  now: () => number;
};

const pageDeps: StoreDeps = {
  film: studioApi.film,
  edit: studioApi.edit,
  subscribe: subscribeProject,
  now: Date.now,
};

const messageOf = (e: unknown) => (e instanceof Error ? e.message : String(e));
const headOf = (text: unknown) => (typeof text === 'string' ? filmHead(text) : undefined);

export class FilmEditStore {
  state: FilmState | null = null;
  error: string | null = null;
  /** The last undo or redo that failed, and how many have failed: a step that fails is taken out of
   *  the history, and the page says why (the count tells one failure from the next of the same text). */
  stepFailure: { message: string; count: number } | null = null;
  broken: string | null = null;
  private brokenRev: string | null = null;
  private pending = 0;
  private own: string[] = [];
  steps: { done: Step[]; undone: Step[] } = { done: [], undone: [] };
  private requests: Promise<unknown> = Promise.resolve();
  private runner: Promise<unknown> = Promise.resolve();
  private offEvents: () => void;
  private offUnsent: () => void;
  private changeListeners = new Set<() => void>();

  constructor(public projectId: string, initial: FilmState | null, private listener: Listener,
    private deps: StoreDeps = pageDeps) {
    if (initial && !this.state) this.state = initial;
    this.offEvents = deps.subscribe(projectId, (ev) => this.onEvent(ev));
    this.offUnsent = registerUnsent(() => this.pending);
  }

  get film() { return this.state?.value ?? null; }
  /** Whether every edit made here has been answered by the studio (so film.html on disk holds it). */
  get answered() { return this.pending === 0; }
  get rev() { return this.state?.rev ?? null; }
  get canUndo() { return this.steps.done.length > 0; }
  get canRedo() { return this.steps.undone.length > 0; }

  /** Re-renders screens that show the store's state (history, error, broken). */
  onChange(fn: () => void): () => void {
    this.changeListeners.add(fn);
    return () => { this.changeListeners.delete(fn); };
  }
  private changed() { for (const f of [...this.changeListeners]) f(); }

  close() {
    this.offEvents();
    this.offUnsent();
  }

  /** A promise that ends when the requests queued so far have ended. */
  settled(): Promise<void> {
    return this.requests.then(() => {}, () => {});
  }

  private queue<T>(fn: () => Promise<T>): Promise<T> {
    const run = this.requests.then(fn, fn);
    this.requests = run.catch(() => {});
    return run;
  }

  /** Applies and sends a new edit; resolves to null on success or the failure's message. */
  edit(ops: Op[], label = 'history.stepEdit', quiet = false, outside?: Outside): Promise<string | null> {
    return this.apply(ops, { kind: 'new', label, quiet, outside });
  }

  private apply(ops: Op[], how: { kind: 'new'; label: string; quiet: boolean; outside?: Outside } | { kind: 'undo' | 'redo'; step: Step }):
    Promise<string | null> {
    const quiet = how.kind === 'new' ? how.quiet : false;
    if (!this.state || !Array.isArray(ops) || ops.length === 0 || this.brokenRev !== null) return Promise.resolve(null);
    const before = this.state;
    let next: Film;
    try {
      next = applyOpsLocally(before.value, ops);
    } catch (e) {
      const msg = e instanceof EditOpError ? e.message : messageOf(e);
      if (!quiet) this.error = msg;
      if (how.kind !== 'new') this.dropStep(how.step);
      this.changed();
      return Promise.resolve(msg);
    }
    let step: Step | null = null;
    if (how.kind === 'new') {
      step = { undo: inverseOps(before.value, next, ops), redo: ops, label: how.label, at: this.deps.now() };
      if (how.outside) step.outside = how.outside;
      this.steps.done.push(step);
      if (this.steps.done.length > MAX_STEPS) this.steps.done.splice(0, this.steps.done.length - MAX_STEPS);
      this.steps.undone = [];
    }
    this.state = { value: next, rev: before.rev };
    this.error = null;
    this.pending++;
    this.listener(next, 'edit');
    this.changed();
    const undo = how.kind === 'undo';
    return this.queue(() => this.send(ops, undo, before, step ?? (how.kind !== 'new' ? how.step : null), how.kind === 'new', quiet));
  }

  private async send(ops: Op[], undo: boolean, before: FilmState, step: Step | null, isNew: boolean, quiet: boolean) {
    let reply: Reply;
    try {
      reply = await this.deps.edit(this.projectId, this.state?.rev ?? null, ops, undo);
    } catch (e) {
      this.pending--;
      if (step) this.dropStep(step, isNew);
      const msg = messageOf(e);
      const read = await this.reload();
      if (read === 'unreadable') {
        // The studio cannot read the film: the page shows the film as it was before this edit,
        // and the edit ends in the studio's reason rather than in silence.
        this.state = before;
        this.listener(before.value, 'server');
        this.changed();
        return this.broken ?? msg;
      }
      if (read === 'failed') {
        // Neither the edit nor a fresh read reached the studio: the edit was never saved, so the
        // page takes it back instead of showing a film the studio does not have.
        this.state = before;
        this.listener(before.value, 'server');
      }
      if (!quiet) this.error = msg;
      this.changed();
      return msg;
    }
    this.pending--;
    const rev = String(reply.rev ?? '');
    const at = this.own.indexOf(rev);
    if (at >= 0) this.own.splice(at, 1);
    this.own.push(rev);
    const local = this.state?.value;
    if (this.pending === 0 && (reply.rebased || !sameJson(reply.value, local))) {
      const value = reply.value as Film;
      this.state = { value, rev };
      this.listener(value, 'server', headOf(reply.text));
    } else if (this.state) {
      this.state = { value: this.state.value, rev };
    }
    this.changed();
    return null;
  }

  private dropStep(step: Step, fromDoneOnly = false) {
    const d = this.steps.done.indexOf(step);
    if (d >= 0) this.steps.done.splice(d, 1);
    if (fromDoneOnly) return;
    const u = this.steps.undone.indexOf(step);
    if (u >= 0) this.steps.undone.splice(u, 1);
  }

  /** Reads the film again: 'read', 'unreadable' (broken) or 'failed' (no answer). */
  private async reload(): Promise<'read' | 'unreadable' | 'failed'> {
    let r: Reply;
    try {
      r = await this.deps.film(this.projectId);
    } catch {
      return 'failed';
    }
    if (!r.doc || r.value === undefined || r.value === null) {
      this.brokenRev = String(r.rev ?? '');
      const problems = Array.isArray(r.problems) ? r.problems.map(String) : [];
      this.broken = problems.length ? problems.join('\n') : 'film.html cannot be read';
      this.changed();
      return 'unreadable';
    }
    if (this.brokenRev !== null) {
      this.brokenRev = null;
      this.broken = null;
      this.error = null;
    }
    // An edit made here while the read was on its way is not in the film read (its request waits
    // behind the read), so taking the read would drop it from the page, and a step made next on top
    // of it would no longer apply. That edit's answer brings the studio's film instead.
    if (this.pending > 0) {
      this.changed();
      return 'read';
    }
    const value = r.value as Film;
    this.state = { value, rev: String(r.rev ?? '') };
    this.listener(value, 'server', headOf(r.text));
    this.changed();
    return 'read';
  }

  // The studio announces an edit's revision before it answers the edit, so the echo of an edit still
  // on its way is not known as the store's own yet: the revision is judged in the request chain,
  // behind the edits already sent, whose answers have then all come in.
  private onEvent(ev: StudioEvent) {
    if (ev.type !== 'film') return;
    const rev = typeof ev.rev === 'string' ? ev.rev : '';
    if (rev === '') {
      void this.queue(() => this.follow());
      return;
    }
    if (this.isEcho(rev)) return;
    void this.queue(async () => {
      if (!this.isEcho(rev)) await this.follow();
    });
  }

  // Takes somebody else's change. While edits made here after the change are still on their way
  // the local film holds them and the studio's does not: reading it now would drop them from the
  // page, and a step made next on top of them (a redo of a split after the redo of its trim) would
  // no longer apply. Those edits' answers carry the studio's film, merged, instead.
  private async follow() {
    if (this.pending > 0) return;
    await this.reload();
  }

  // Whether a film revision is the store's own (forgetting it and every older own one) or the film
  // it already has.
  private isEcho(rev: string): boolean {
    const mine = this.own.indexOf(rev);
    if (mine >= 0) {
      this.own.splice(0, mine + 1);
      return true;
    }
    return rev === this.rev && this.brokenRev === null;
  }

  /** Pushes a step that changed only other things (already done by the caller). */
  record(label: string, outside: Outside) {
    this.steps.done.push({ undo: [], redo: [], label, at: this.deps.now(), outside });
    if (this.steps.done.length > MAX_STEPS) this.steps.done.splice(0, this.steps.done.length - MAX_STEPS);
    this.steps.undone = [];
    this.changed();
  }

  forget() {
    this.steps = { done: [], undone: [] };
    this.changed();
  }

  undo(): Promise<void> {
    return this.onRunner(() => this.runTop('undo'));
  }

  redo(): Promise<void> {
    return this.onRunner(() => this.runTop('redo'));
  }

  /** Undoes or redoes steps, top first, until `done` holds n steps. */
  rollbackTo(n: number): Promise<void> {
    return this.onRunner(async () => {
      while (this.steps.done.length > n) if (!(await this.runTop('undo'))) break;
      while (this.steps.done.length < n && this.steps.undone.length > 0) if (!(await this.runTop('redo'))) break;
    });
  }

  private onRunner(fn: () => Promise<unknown>): Promise<void> {
    const run = this.runner.then(fn, fn);
    this.runner = run.catch(() => {});
    return run.then(() => {});
  }

  // Runs the top step of one list; false when there was none or it failed.
  private async runTop(which: 'undo' | 'redo'): Promise<boolean> {
    const from = which === 'undo' ? this.steps.done : this.steps.undone;
    const to = which === 'undo' ? this.steps.undone : this.steps.done;
    const step = from[from.length - 1];
    if (!step) return false;
    const ops = which === 'undo' ? step.undo : step.redo;
    from.pop();
    to.push(step);
    this.changed();
    if (step.outside) {
      const msg = await this.queue(async () => {
        try {
          return (await step.outside![which]()) || null;
        } catch (e) {
          return messageOf(e);
        }
      });
      if (msg) {
        this.error = msg;
        this.stepFailed(step, msg);
        return false;
      }
    }
    if (ops.length === 0) return true;
    const msg = await this.apply(ops, { kind: which, step });
    if (msg !== null) {
      this.stepFailed(step, msg);
      return false;
    }
    return true;
  }

  private stepFailed(step: Step, message: string) {
    this.dropStep(step);
    this.stepFailure = { message, count: (this.stepFailure?.count ?? 0) + 1 };
    this.changed();
  }
}
