// The own-key model editor's rules and the desktop About's first check: what the context length
// field accepts, the default address of each API format, which key placeholder shows, what a save
// sends and how its refusal reads, and whether a first update state asks for a check.
//
//   contextLength('1 000 000')                 // 1000000
//   contextLength('12.5k')                     // 'invalid'
//   saveBody(draft, editing)                   // { id, name, format, baseUrl, model, levels, effort, context }
//   asksForCheck({ status: 'current', checkedAt: Date.now() - 11 * 60_000 }, Date.now())   // true

import { format, sentKey } from '../../lib/words';
import type { Words } from '../../lib/words';


export const CONTEXT_MIN = 32_000;
export const CONTEXT_MAX = 10_000_000;

/** A typed context length: null when empty, the tokens for a whole number in range (groups of three
 *  digits may be split by ",", ".", " ", "'" or "’"), else 'invalid'. */
export function contextLength(text: string): number | null | 'invalid' {
  const s = text.trim();
  if (s === '') return null;
  if (!/^(\d+|\d{1,3}([,. '\u2019]\d{3})+)$/.test(s)) return 'invalid';
  const n = Number(s.replace(/[,. '\u2019]/g, ''));
  return n >= CONTEXT_MIN && n <= CONTEXT_MAX ? n : 'invalid';
}

export type ApiFormat = 'responses' | 'chat' | 'anthropic';
export const FORMATS: ApiFormat[] = ['responses', 'chat', 'anthropic'];
/** Each format's provider's public API address. */
export const DEFAULT_ADDRESS: Record<ApiFormat, string> = {
  responses: 'https://api.openai.com/v1',
  chat: 'https://api.openai.com/v1',
  anthropic: 'https://api.anthropic.com',
};

/** The address after a change of format: replaced only when empty or one of the defaults. */
export function addressForFormat(address: string, next: ApiFormat): string {
  const s = address.trim();
  return s === '' || Object.values(DEFAULT_ADDRESS).includes(s) ? DEFAULT_ADDRESS[next] : address;
}

export const EFFORTS = ['auto', 'off', 'minimal', 'low', 'medium', 'high', 'xhigh', 'max'] as const;
export type Effort = (typeof EFFORTS)[number];

export type OwnModel = {
  id?: string; name?: string; format?: ApiFormat; baseUrl?: string; model?: string; last4?: string;
  levels?: string[]; effort?: string; context?: number;
};

export type Draft = {
  name: string; format: ApiFormat; baseUrl: string; model: string; key: string; levels: Effort[];
  effort: Effort; context: string;
};

/** The editor's fields for a model being edited, or a new one. */
export function draftOf(m: OwnModel | null): Draft {
  const fmt = m?.format && FORMATS.includes(m.format) ? m.format : 'responses';
  const levels = (m?.levels ?? []).filter((l): l is Effort => (EFFORTS as readonly string[]).includes(l));
  const ticked = levels.length > 0 ? levels : (['auto'] as Effort[]);
  const effort = ticked.includes(m?.effort as Effort) ? (m!.effort as Effort) : ticked[0];
  return {
    name: m?.name ?? '', format: fmt, baseUrl: m?.baseUrl ?? DEFAULT_ADDRESS[fmt], model: m?.model ?? '', key: '',
    levels: ticked, effort, context: m?.context ? String(m.context) : '',
  };
}

/** Ticks or unticks an effort; the last ticked one stays, and "Starts on" stays among the ticked. */
export function toggleEffort(d: Draft, e: Effort): Draft {
  const on = d.levels.includes(e);
  if (on && d.levels.length === 1) return d;
  const levels = on ? d.levels.filter((l) => l !== e) : EFFORTS.filter((l) => l === e || d.levels.includes(l));
  return { ...d, levels, effort: levels.includes(d.effort) ? d.effort : levels[0] };
}

const sameAddress = (a?: string, b?: string) => (a ?? '').replace(/\/+$/, '') === (b ?? '').replace(/\/+$/, '');

/** Another model on the same address, whose key a new model may use. */
export function keySharer(models: OwnModel[], baseUrl: string, editing: OwnModel | null): OwnModel | null {
  return models.find((m) => m.id !== editing?.id && m.last4 && sameAddress(m.baseUrl, baseUrl)) ?? null;
}

/** The key field's placeholder: the kept key's end, a shared key, or the ask to paste one. */
export function keyPlaceholder(models: OwnModel[], d: Draft, editing: OwnModel | null, t: Words): string {
  if (editing?.last4) return format(t('settings.agents.own.keyKept'), { last4: editing.last4 });
  const other = keySharer(models, d.baseUrl, editing);
  if (other) return format(t('settings.agents.own.keyShared'), { name: other.name || other.model || '' });
  return t('settings.agents.own.keyPaste');
}

/** Whether "Check and save" may run: a model, an address, a key (typed, kept or shared) and a valid
 *  context length. */
export function canSave(models: OwnModel[], d: Draft, editing: OwnModel | null): boolean {
  const key = d.key.trim() !== '' || Boolean(editing?.last4) || Boolean(keySharer(models, d.baseUrl, editing));
  return d.model.trim() !== '' && d.baseUrl.trim() !== '' && key && contextLength(d.context) !== 'invalid';
}

/** What `saveOwnModel` is given: the key only when typed, the context only when given. */
export function saveBody(d: Draft, editing: OwnModel | null): Record<string, unknown> {
  const body: Record<string, unknown> = {};
  if (editing?.id) body.id = editing.id;
  Object.assign(body, { name: d.name.trim(), format: d.format, baseUrl: d.baseUrl.trim(), model: d.model.trim() });
  if (d.key.trim() !== '') body.key = d.key.trim();
  body.levels = d.levels;
  body.effort = d.effort;
  const n = contextLength(d.context);
  if (typeof n === 'number') body.context = n;
  return body;
}

/** A refused save's line: the code's own text with its facts, else the answer's error. */
export function saveFailure(r: unknown, t: Words): string | null {
  const a = (r ?? {}) as { ok?: boolean; code?: string; error?: string; url?: string; status?: number; reason?: string };
  if (a.ok) return null;
  if (a.code) {
    const key = `settings.agents.ownErrors.${a.code.replace(/[-_]+([a-z0-9])/g, (_, c: string) => c.toUpperCase())}`;
    const text = t(sentKey(key));
    if (text !== key) return format(text, { url: a.url ?? '', status: a.status ?? '', reason: a.reason ?? '' });
  }
  return a.error || t('settings.agents.didNotWork');
}

/** One own-key model's line: name, then the model, the address's host, the key's end and the
 *  efforts when there are several. */
export function modelLine(m: OwnModel): { name: string; detail: string } {
  let host = '';
  try { host = new URL(m.baseUrl ?? '').host; } catch { host = m.baseUrl ?? ''; }
  const parts = [m.model ?? '', host, `•••• ${m.last4 ?? ''}`];
  if ((m.levels ?? []).length > 1) parts.push(m.levels!.join(' / '));
  return { name: m.name || m.model || '', detail: parts.join(' · ') };
}

const CHECK_AFTER_MS = 10 * 60_000;

/** Whether the desktop About's first update state asks for a check: idle, current or failed, and
 *  never checked or checked more than 10 minutes ago. */
export function asksForCheck(s: { status?: string; checkedAt?: number | string | null }, now: number): boolean {
  if (!['idle', 'current', 'error'].includes(s.status ?? '')) return false;
  if (s.checkedAt === null || s.checkedAt === undefined || s.checkedAt === '') return true;
  const at = typeof s.checkedAt === 'number' ? s.checkedAt : Date.parse(s.checkedAt);
  return !Number.isFinite(at) || now - at > CHECK_AFTER_MS;
}
