// The spend questions of a project as its page keeps them: an `ask` event opens one (a replayed one
// is kept once), `asked` settles it wherever it was answered, and a `notice` (credit used up) waits
// until the person dismisses it.
//
//   page.spend = spendAfter(page.spend, { type: 'ask', ask: { id, kind: 'video', provider, seconds } });

import type { StudioEvent } from '../../lib/sockets';

export type SpendAsk = { id: string; kind: string; provider: string; model?: string; seconds: number; prompt?: string };
export type SpendNotice = { id: string; kind: string; provider: string; providerId: string };
export type SpendState = { asks: SpendAsk[]; notice: SpendNotice | null };

const text = (v: unknown) => (typeof v === 'string' ? v : '');

function askOf(v: unknown): SpendAsk | null {
  if (!v || typeof v !== 'object') return null;
  const a = v as Record<string, unknown>;
  if (typeof a.id !== 'string' || a.id === '') return null;
  const out: SpendAsk = { id: a.id, kind: text(a.kind), provider: text(a.provider), seconds: typeof a.seconds === 'number' ? a.seconds : 0 };
  if (text(a.model) !== '') out.model = text(a.model);
  if (text(a.prompt) !== '') out.prompt = text(a.prompt);
  return out;
}

/** The state after one of the project's events; other events leave it as it was. */
export function spendAfter(s: SpendState, ev: StudioEvent): SpendState {
  if (ev.type === 'ask') {
    const a = askOf(ev.ask);
    if (!a || s.asks.some((x) => x.id === a.id)) return s;
    return { ...s, asks: [...s.asks, a] };
  }
  if (ev.type === 'asked' && typeof ev.id === 'string') return { ...s, asks: s.asks.filter((x) => x.id !== ev.id) };
  if (ev.type === 'notice' && ev.notice && typeof ev.notice === 'object') {
    const n = ev.notice as Record<string, unknown>;
    return { ...s, notice: { id: text(n.id), kind: text(n.kind), provider: text(n.provider), providerId: text(n.providerId) } };
  }
  return s;
}
