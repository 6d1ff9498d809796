// The owner of a project page's one live turn: starts turns, routes the project's assistant events
// to it (or opens a turn for events the page did not start), recovers a running turn when the page
// opens or its socket comes back, cancels, and answers permission requests and questions.
//
//   const driver = new TurnDriver(client, (session) => nextTurnNo(session));
//   driver.onTurn((turn) => follow(turn));
//   const r = await driver.start({ session, text, model, turnNo, images });

import type { AssistantClient, AssistantEvent, RunningTurn } from './client';
import { randomPart } from './client';
import { LiveTurn } from './liveTurn';

type Obj = Record<string, unknown>;
export type DriverCalls = Pick<AssistantClient, 'prompt' | 'cancel' | 'permission' | 'answer' | 'running' | 'log' | 'onEvent'>;
export type StartResult = { ok: true; turn: LiveTurn } | { ok: false; status: number; error: string };

export class TurnDriver {
  private live: LiveTurn | null = null;
  private buffer: AssistantEvent[] | null = null;
  private recovering: Promise<LiveTurn | null> | null = null;
  private starting: LiveTurn | null = null;
  private listeners = new Set<(t: LiveTurn) => void>();
  private off: () => void;

  constructor(private client: DriverCalls, private nextTurnNo: (session: string) => number) {
    this.off = client.onEvent((e) => this.route(e));
  }

  /** The current turn (ended or not), or none. */
  current(): LiveTurn | null { return this.live; }
  private running(): LiveTurn | null { return this.live && !this.live.ended ? this.live : null; }

  onTurn(l: (t: LiveTurn) => void): () => void {
    this.listeners.add(l);
    return () => { this.listeners.delete(l); };
  }

  private route(e: AssistantEvent) {
    if (this.buffer) { this.buffer.push(e); return; }
    const live = this.running();
    if (live) { live.apply(e); return; }
    if (e.kind === 'done' && e.ok === true) return;
    const turn = new LiveTurn({ session: e.key, turnNo: this.nextTurnNo(e.key) });
    this.live = turn;
    for (const l of [...this.listeners]) l(turn);
    turn.apply(e);
  }

  /** Starts a turn; a live turn already there refuses with 409 and no text. */
  async start(o: { session: string; text: string; model?: string; turnNo: number; images?: Obj[]; turnId?: string }): Promise<StartResult> {
    if (this.running()) return { ok: false, status: 409, error: '' };
    const turn = new LiveTurn({ id: o.turnId ?? `local:${randomPart()}`, session: o.session, turnNo: o.turnNo });
    this.live = turn;
    this.starting = turn;
    try {
      const r = await this.client.prompt(o.session, turn.id!, o.text, o.model, o.images ?? []);
      if (r.ok) return { ok: true, turn };
      if (this.live === turn) this.live = null;
      return { ok: false, status: r.status, error: r.error };
    } catch (e) {
      if (this.live === turn) this.live = null;
      return { ok: false, status: 0, error: e instanceof Error ? e.message : String(e) };
    } finally {
      if (this.starting === turn) this.starting = null;
    }
  }

  /** Picks up the running turn (one recovery at a time; a second call joins the first). */
  recover(): Promise<LiveTurn | null> {
    if (!this.recovering) this.recovering = this.recoverOnce().finally(() => { this.recovering = null; });
    return this.recovering;
  }

  private async recoverOnce(): Promise<LiveTurn | null> {
    this.buffer = [];
    let result: LiveTurn | null = null;
    try {
      let running: RunningTurn | null = null;
      try { running = await this.client.running(); } catch { running = null; }
      if (this.starting && this.starting === this.live) return null;
      const buffered = this.buffer;
      if (running) buffered.splice(0, overlap(buffered, running.events));
      result = await this.adopt(running);
    } finally {
      const rest = this.buffer ?? [];
      this.buffer = null;
      for (const e of rest) this.route(e);
    }
    return result;
  }

  private async adopt(running: RunningTurn | null): Promise<LiveTurn | null> {
    const live = this.running();
    if (live) {
      const same = running && (live.id === running.turnId || (live.provisional && live.session === running.key));
      if (same) { live.resync(running!.turnId, running!.events); return live; }
      let events: Obj[] = [];
      if (!live.provisional) { try { events = (await this.client.log(live.id!)).events; } catch { events = []; } }
      live.settleFrom(events);
    }
    if (!running) return null;
    const turn = new LiveTurn({ id: running.turnId, session: running.key, turnNo: this.nextTurnNo(running.key) });
    for (const e of running.events) turn.apply(e);
    this.live = turn;
    return turn;
  }

  async cancel() {
    const live = this.running();
    if (live) await this.client.cancel(live.session);
  }

  /** Answers the waiting permission request; a request no longer waiting is cleared all the same. */
  async answerPermission(optionId: string | null) {
    const live = this.running();
    const p = live?.state.permission;
    if (!live || !p) return;
    await this.client.permission(p.requestId, optionId);
    live.permissionSettled(p.requestId);
  }

  async answerQuestion(answers: Obj | null) {
    const live = this.running();
    const q = live?.state.question;
    if (!live || !q) return;
    await this.client.answer(q.requestId, answers);
    live.questionSettled(answers, q);
  }

  dispose() {
    this.off();
    this.listeners.clear();
  }
}

/** How many events at the front of `buffer` the running turn's list already ends with. */
export function overlap(buffer: Obj[], events: Obj[]): number {
  for (let n = Math.min(buffer.length, events.length); n > 0; n--) {
    const tail = events.slice(events.length - n);
    if (tail.every((e, i) => JSON.stringify(e) === JSON.stringify(buffer[i]))) return n;
  }
  return 0;
}
