// The edit-history list: the steps made since the project was opened, newest first, each with its
// label (its {clip} and {track} filled from the part after "|"), undone steps marked, and the step
// the list rolls to when one is picked.
//
//   const rows = historyRows(store.steps, t);   // [{ label, undone, next, keep }]
//   store.rollbackTo(rows[2].keep);

import { format, sentKey } from '../../lib/words';
import type { Words } from '../../lib/words';

type Steps = { done: { label: string }[]; undone: { label: string }[] };
export type HistoryRow = { label: string; undone: boolean; next: boolean; keep: number };

/** A step's text: the words of its key with the names after "|" in place of {clip} and {track}. */
export function stepText(label: string, words: Words): string {
  const cut = label.indexOf('|');
  const key = cut < 0 ? label : label.slice(0, cut);
  const names = cut < 0 ? '' : label.slice(cut + 1);
  const text = key ? words(sentKey(key)) : '';
  // A label that is no known key reads as itself; none at all reads "Edit".
  if (!text) return words('timeline.tools.unnamedStep');
  return format(text, { clip: names, track: names });
}

/** The rows newest first; `keep` is how many steps stay done when the row is picked (just after it). */
export function historyRows(steps: Steps, words: Words): HistoryRow[] {
  const order = [...steps.done.map((s) => ({ s, undone: false })), ...[...steps.undone].reverse().map((s) => ({ s, undone: true }))];
  return order.map(({ s, undone }, i) => ({ label: stepText(s.label, words), undone, next: i === steps.done.length - 1, keep: i + 1 })).reverse();
}
