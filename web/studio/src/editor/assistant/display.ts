// What the panel's display reads from a turn besides its rows: relative times in the page's language
// and the reply's text to copy.
//
//   relativeTime(Date.parse(turn.createdAt), Date.now(), 'ja');   // "3 分前"
//   replyText(items);                                              // the text after the last act

import type { ChatItem } from './liveTurn';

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
