// What the panel's display reads from a turn: its rows (runs of tool acts as one), the time it worked
// and the folded line of its work, relative times in the page's language and the reply's text to copy.
//
//   relativeTime(Date.parse(turn.createdAt), Date.now(), 'ja');   // "3 分前"
//   replyText(items);                                              // the text after the last act

import { format } from '../../lib/words';
import type { ChatItem } from './liveTurn';
import type { Words } from '../../lib/words';

type T = Words;

const MINUTE = 60000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

/** How long ago `then` was, in the browser's relative-time words of `lang` (words such as
 *  "yesterday" allowed): under 45 s the form for now, under an hour minutes, under a day hours,
 *  under 7 days days, then the short date (with the year when it is not this year). */
export function relativeTime(then: number, now: number, lang: string): string {
  if (!Number.isFinite(then)) return '';
  const ago = Math.max(0, now - then);
  let rtf: Intl.RelativeTimeFormat;
  try { rtf = new Intl.RelativeTimeFormat(lang, { numeric: 'auto' }); } catch { rtf = new Intl.RelativeTimeFormat('en', { numeric: 'auto' }); }
  if (ago < 45000) return rtf.format(0, 'second');
  if (ago < HOUR) return rtf.format(-Math.max(1, Math.round(ago / MINUTE)), 'minute');
  if (ago < DAY) return rtf.format(-Math.max(1, Math.floor(ago / HOUR)), 'hour');
  if (ago < 7 * DAY) return rtf.format(-Math.max(1, Math.floor(ago / DAY)), 'day');
  const d = new Date(then);
  const sameYear = d.getFullYear() === new Date(now).getFullYear();
  try {
    return new Intl.DateTimeFormat(lang, { month: 'short', day: 'numeric', ...(sameYear ? {} : { year: 'numeric' }) }).format(d);
  } catch {
    return d.toDateString();
  }
}

/** The reply to copy: the text items after the last act, trimmed, joined by line feeds. */
export function replyText(items: readonly ChatItem[]): string {
  let last = -1;
  items.forEach((it, i) => { if (it.kind === 'act') last = i; });
  return items.slice(last + 1).filter((it) => it.kind === 'text').map((it) => (it.text ?? '').trim()).filter(Boolean).join('\n');
}

/** The rows of a turn's items: texts, notices and questions alone, runs of tool acts as one row. */
export function rowsOf(items: ChatItem[]): ChatItem[][] {
  const rows: ChatItem[][] = [];
  for (const it of items) {
    if (it.kind === 'thought' || (it.kind === 'act' && it.act === 'working')) continue;
    const last = rows[rows.length - 1];
    const tool = it.kind === 'act' && it.act !== 'chat.ask';
    if (tool && last && last[0].kind === 'act' && last[0].act !== 'chat.ask') last.push(it);
    else rows.push([it]);
  }
  return rows;
}

/** How long a turn worked: seconds under a minute, then minutes and seconds, then hours and minutes. */
export function workTime(ms: number): string {
  const sec = Math.max(1, Math.round(ms / 1000));
  if (sec < 60) return `${sec}s`;
  if (sec < 3600) return `${Math.floor(sec / 60)}m ${String(sec % 60).padStart(2, '0')}s`;
  return `${Math.floor(sec / 3600)}h ${String(Math.floor((sec % 3600) / 60)).padStart(2, '0')}m`;
}

/** The folded line of a finished turn's work before its last act, or null when nothing folds. */
export function foldLine(t: T, items: ChatItem[]): { text: string; before: number } | null {
  let last = -1;
  items.forEach((it, i) => { if (it.kind === 'act') last = i; });
  if (last < 0) return null;
  const work = items.slice(0, last + 1);
  const steps = work.filter((it) => it.kind === 'act' && it.act !== 'working').length;
  const start = Math.min(...work.map((it) => it.startedAt));
  const end = Math.max(...work.map((it) => it.endedAt ?? it.startedAt));
  const parts: string[] = [];
  if (end - start >= 1000) parts.push(format(t('chat.turnFrame.worked'), { t: workTime(end - start) }));
  if (steps > 0) parts.push(steps === 1 ? t('chat.turnFrame.oneStep') : format(t('chat.turnFrame.steps'), { n: steps }));
  return { text: parts.length ? parts.join(' · ') : t('chat.turnFrame.thoughtShort'), before: last + 1 };
}
