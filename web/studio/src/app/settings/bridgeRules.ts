// What the bridge's sections of the settings dialog show for what the desktop program reports: the
// command-line tool's row and controls, the outside agent programs' MCP rows, the chat's agents in
// their groups with their descriptions, and the media services of the account.
//
//   cliControls(status, false)          // { install: true, installUser: false, uninstall: false }
//   clientText(client, t)               // "Will write to ~/.claude.json"
//   agentGroups(list)                   // { yours: [codex, claude], more: [cursor] }
//   accountText({ email: 'a@b.c', plan: 'pro' }, t)   // "a@b.c · Pro"

import type { CliStatus } from '../../lib/host';
import { currentLanguage } from '../../lib/prefs';
import { format, type WordsIn } from '../../lib/words';
import type { Words } from '../../lib/words';


/** The command-line tool's description: the first case that applies. */
export function cliHint(s: CliStatus, t: Words): string {
  if (s.installed) return format(t('settings.cli.installed'), { path: s.installed });
  if (s.conflict) return format(t('settings.cli.conflict'), { path: s.conflict });
  if (s.transient) return t('settings.cli.transient');
  if (s.supported) return t('settings.cli.supported');
  return s.note ?? '';
}

/** Which of the tool's buttons show; `cancelled` is whether the last install was cancelled. */
export function cliControls(s: CliStatus, cancelled: boolean) {
  const free = !s.installed && s.supported;
  return {
    install: free && !s.conflict,
    installUser: free && (Boolean(s.conflict) || cancelled),
    uninstall: Boolean(s.installed) && s.removable,
  };
}

export type McpClient = {
  id: string; name: string; file: string; state: string; how?: string; preview?: string; detail?: string;
};

/** The row text of an outside agent program by its state; any unknown state is an unreadable file. */
export function clientText(c: McpClient, t: Words): string {
  const v = { name: c.name, file: c.file, detail: c.detail ?? '' };
  switch (c.state) {
    case 'missing': return format(t('settings.cli.client.missing'), v);
    case 'ready': return format(t('settings.cli.client.ready'), v);
    case 'connected': return t('settings.cli.client.connected');
    case 'stale': return format(t('settings.cli.client.stale'), v);
    case 'other': return format(t('settings.cli.client.other'), v);
    case 'transient': return t('settings.cli.client.transient');
    default: return format(t('settings.cli.client.unreadable'), v);
  }
}

/** The confirmation's lead line before the client's preview. */
export function connectLead(c: McpClient, t: Words): string {
  if (c.how === 'command') return t('settings.cli.willRun');
  return format(t(c.state === 'stale' ? 'settings.cli.willReplace' : 'settings.cli.willWrite'), { file: c.file });
}

/** What a `cli.connect` answer shows: null when it connected, else the error line. */
export function connectFailure(r: unknown, c: McpClient, t: Words): string | null {
  const a = (r ?? {}) as { ok?: boolean; code?: string; error?: string };
  if (a.ok) return null;
  if (a.code === 'exists') return format(t('settings.cli.exists'), { name: c.name });
  if (a.code === 'unsupported') return t('settings.cli.client.transient');
  return format(t('settings.cli.connectFailed'), { name: c.name, error: a.error ?? a.code ?? '' });
}

// ---- the chat's agents ----------------------------------------------------------------------------

export type Account = { method?: string; plan?: string; email?: string; org?: string };
export type Agent = {
  id: string; name?: string; status?: string; shown?: boolean; error?: string; problem?: string;
  connectionIssue?: { kind?: string; message?: string }; account?: Account; signOut?: boolean;
  setupRequired?: string; installing?: boolean; installer?: boolean; install?: string; app?: string;
  /** The installation folder the person chose, when not the one found. */
  chosen?: unknown;
  byok?: { models?: { name?: string; model?: string }[] };
};

const OWN = ['codex', 'claude', 'byok'];
const KNOWN = ['copilot', 'cursor', 'opencode', 'codebuddy', 'qwen', 'kimi', 'minimax', 'deepseek'];

/** "Your agents": codex, claude and the own key in that order, then the other known agents that
 *  are shown, in the list's order; "More agents you can use": the known agents not shown. Agents
 *  this editor does not know are left out. */
export function agentGroups(list: Agent[]): { yours: Agent[]; more: Agent[] } {
  const byId = new Map(list.filter((a) => a && typeof a.id === 'string').map((a) => [a.id, a]));
  const yours = OWN.map((id) => byId.get(id)).filter((a): a is Agent => Boolean(a));
  const others = list.filter((a) => KNOWN.includes(a?.id));
  return { yours: [...yours, ...others.filter((a) => a.shown)], more: others.filter((a) => !a.shown) };
}

/** The account a ready agent uses: organisation (unless it only repeats the e-mail), e-mail, plan,
 *  and the sign-in method when there is neither e-mail nor organisation, joined by " · ". */
export function accountText(a: Account | undefined, t: Words): string {
  if (!a) return '';
  const parts: string[] = [];
  if (a.org && !(a.email && a.org === `${a.email}'s Organization`)) parts.push(a.org);
  if (a.email) parts.push(a.email);
  if (a.plan) parts.push(a.plan.charAt(0).toUpperCase() + a.plan.slice(1));
  if (!a.email && !a.org && a.method) {
    const key = ({ chatgpt: 'chatgpt', 'api-key': 'apiKey', console: 'console' } as const satisfies Record<string, WordsIn<'settings.agents.method'>>)[a.method as 'chatgpt'];
    if (key) parts.push(t(`settings.agents.method.${key}`));
  }
  return parts.join(' · ');
}

/** An agent's description by its status (the connection issue first for ready and off agents). */
export function agentText(a: Agent, t: Words): string {
  const s = a.status ?? '';
  if ((s === 'ready' || s === 'off') && a.connectionIssue) {
    return t(a.connectionIssue.kind === 'quota' ? 'settings.agents.noQuota' : 'settings.agents.needsCredentials');
  }
  switch (s) {
    case 'ready': return accountText(a.account, t);
    case 'off': return t(a.shown ? 'settings.agents.notConnected' : 'settings.agents.componentFound');
    case 'sign-in': return t('settings.agents.notSignedIn');
    case 'waiting': return t('settings.agents.waiting');
    case 'missing':
      if (a.setupRequired === 'code-tab') return t('settings.agents.codeTab');
      if (a.installing) return t('settings.agents.installing');
      if (a.app) return format(t('settings.agents.appFound'), { app: a.app });
      return t('settings.agents.notFound');
    case 'key': return t('settings.agents.notSetUp');
    case 'unavailable': return t('settings.agents.unavailable');
    case 'checking': return t('settings.agents.checking');
    default: return '';
  }
}

/** The main action of a row by its status: what it is called and which bridge member it calls. */
export function agentAction(a: Agent, has: (member: string) => boolean):
  { word: WordsIn<'settings.agents'>; member: string } | 'spinner' | null {
  switch (a.status) {
    case 'ready': return null; // Switch account and Disconnect, shown on their own
    case 'checking': return 'spinner';
    case 'waiting': return { word: 'cancel', member: has('cancelSignIn') ? 'cancelSignIn' : 'disconnect' };
    case 'key': return null;
    case 'unavailable': return null;
    case 'missing':
      if (a.setupRequired === 'code-tab') return { word: 'openClaude', member: 'openSetup' };
      if (a.installer && has('install')) return { word: 'installComponent', member: 'install' };
      return null;
    default: return { word: a.status === 'sign-in' ? 'signInConnect' : 'connect', member: 'connect' };
  }
}

// ---- the account's media services -------------------------------------------------------------------

export const PROVIDER_VERBS = ['tts', 'music', 'sfx', 'asr', 'image', 'image-search', 'video', 'translate', 'web-search'];

export type ProviderState = {
  providers?: { id: string; name?: string; models?: Record<string, { id: string; name?: string }[]>; source?: string | null }[];
  use?: Record<string, string | null>;
  model?: Record<string, string | null>;
};

/** The services rows: each provider verb with the account's models for it and the chosen one;
 *  none when the account is not connected (the provider state has no source). */
export function serviceRows(s: ProviderState | null) {
  const home = s?.providers?.find((p) => p.id === 'home');
  if (!home || !home.source) return null;
  return PROVIDER_VERBS.flatMap((verb) => {
    const models = home.models?.[verb] ?? [];
    if (models.length === 0) return [];
    return [{ verb, models, on: s?.use?.[verb] === 'home', model: s?.model?.[verb] ?? models[0].id }];
  });
}

// ---- an agent's connection help ---------------------------------------------------------------------

/** Whether an agent's row offers its connection help: any agent but the own key that is missing,
 *  off, signing in or waiting, or has an error or a connection issue. */
export function offersHelp(a: Agent): boolean {
  if (a.id === 'byok') return false;
  return ['missing', 'off', 'sign-in', 'waiting'].includes(a.status ?? '') || Boolean(a.error) || Boolean(a.connectionIssue);
}

/** Which steps the help gives: the Claude setup, a component found, only the desktop app, a component
 *  the app keeps, or the install. */
export function helpCase(a: Agent): 'code-tab' | 'found' | 'app' | 'kept' | 'install' {
  if (a.setupRequired === 'code-tab') return 'code-tab';
  if (a.status !== 'missing') return 'found';
  if (a.app && a.installer) return 'kept';
  if (a.app) return 'app';
  return 'install';
}

/** What choosing an installation folder answered: ok with the version, else the code's own line. */
export function locateText(r: unknown, name: string, t: Words): { ok: boolean; text: string } {
  const a = (r ?? {}) as { ok?: boolean; code?: string; version?: string; error?: string };
  if (a.ok) return { ok: true, text: `${t('settings.agents.help.ready')}${a.version ? ` ${a.version}` : ''}` };
  switch (a.code) {
    case 'not-a-program': return { ok: false, text: format(t('settings.agents.help.notAProgram'), { name }) };
    case 'app': case 'not-cursor-agent': return { ok: false, text: format(t('settings.agents.help.appOnly'), { name }) };
    case 'did-not-start': return { ok: false, text: `${t('settings.agents.help.didNotStart')} ${a.error ?? ''}`.trim() };
    default: return { ok: false, text: a.error || t('settings.agents.didNotWork') };
  }
}

/** The line of what a search on this computer found, by its kind. */
export function diagnoseText(r: unknown, t: Words): string {
  const a = (r ?? {}) as { hint?: string; found?: string; program?: string };
  if (a.found) return format(t('settings.agents.help.found'), { path: a.found });
  const kind = ['chosen-missing', 'wsl', 'unusable', 'none'].includes(a.hint ?? '') ? a.hint! : 'none';
  const key = ({ 'chosen-missing': 'chosenMissing', wsl: 'wsl', unusable: 'unusable', none: 'none' } as const)[kind as 'none'];
  return format(t(`settings.agents.help.hint.${key}`), { program: a.program ?? '' });
}

// ---- the details under an agent's row -------------------------------------------------------------

/** An outdated agent's line (by who keeps it up to date) and the command that updates it. */
export function outdatedText(a: Agent & { outdated?: { update?: string; app?: boolean | string; version?: string; tested?: string } },
  name: string, t: Words): { text: string; command: string } | null {
  const o = a.outdated;
  if (!o) return null;
  const key = o.update ? 'outdated' : o.app ? 'outdatedApp' : 'outdatedOther';
  return { text: format(t(`settings.agents.${key}`), { name, version: o.version ?? '', tested: o.tested ?? '' }), command: o.update ?? '' };
}

export type UsageWindow = { kind?: string; minutes?: number; usedPercent?: number; resetsAt?: number };

/** The plan's windows as rows: the window's name, the share used, the bar's tone (red from 90 %,
 *  amber from 70 %) and when it resets. */
export function usageRows(windows: UsageWindow[], t: Words): { label: string; percent: number; tone: string; resetsAt: number | null }[] {
  return windows.map((w) => {
    const percent = Math.max(0, Math.min(100, Math.round(Number(w.usedPercent) || 0)));
    const label = w.kind === 'five_hour' ? t('settings.agents.usage.fiveHours') : w.kind === 'seven_day' ? t('settings.agents.usage.week')
      : format(t('settings.agents.usage.hours'), { hours: Math.round((Number(w.minutes) || 0) / 60) });
    return { label, percent, tone: percent >= 90 ? 'red' : percent >= 70 ? 'amber' : '', resetsAt: typeof w.resetsAt === 'number' ? w.resetsAt : null };
  });
}

/** "in 3 hours" in the page's language: minutes under an hour, hours under two days, else days. */
export function relativeTime(at: number, now: number): string {
  const rtf = new Intl.RelativeTimeFormat(currentLanguage(), { numeric: 'auto' });
  const min = Math.round((at - now) / 60_000);
  if (Math.abs(min) < 60) return rtf.format(min, 'minute');
  const h = Math.round(min / 60);
  if (Math.abs(h) < 48) return rtf.format(h, 'hour');
  return rtf.format(Math.round(h / 24), 'day');
}
