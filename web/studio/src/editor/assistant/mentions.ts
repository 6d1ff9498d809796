// The `@` menu of the composer: when the text before the caret asks for it, how its items rank
// against the typed query, and the groups cut to what the menu shows.
//
//   const m = mentionAt(textBeforeCaret);          // { query: 'clo', start: 12 } or null
//   const shown = rankGroup(items, m.query);       // enabled first, best score, at most 20

/** The `@` mention being typed at the end of `before`: its query and the place of its `@`; null when
 *  the `@` follows a letter, digit or one of `._%+-` (an e-mail address), or the query has white
 *  space or is longer than 32 characters. */
export function mentionAt(before: string): { query: string; start: number } | null {
  const at = before.lastIndexOf('@');
  if (at < 0) return null;
  const query = before.slice(at + 1);
  if (/\s/.test(query) || [...query].length > 32) return null;
  if (at > 0 && /[\p{L}\p{N}._%+-]/u.test(before[at - 1])) return null;
  return { query, start: at };
}

const WORD_EDGE = /[\s._\-/\\]/;

/** How well `query` matches one text (lower is better; null: no match). */
function scoreText(query: string, text: string): number | null {
  const q = query.toLowerCase();
  const s = text.toLowerCase();
  if (!q || s.startsWith(q)) return 0;
  for (let i = s.indexOf(q); i >= 0; i = s.indexOf(q, i + 1)) if (i > 0 && WORD_EDGE.test(s[i - 1])) return 1000 + i;
  const found = s.indexOf(q);
  if (found >= 0) return 2000 + found;
  let first = -1;
  let at = 0;
  for (const ch of q) {
    const i = s.indexOf(ch, at);
    if (i < 0) return null;
    if (first < 0) first = i;
    at = i + 1;
  }
  return 3000 + first;
}

/** The best score of an item's label and keywords against the query, null when none matches. */
export function scoreItem(query: string, label: string, keywords: readonly string[] = []): number | null {
  let best: number | null = null;
  for (const t of [label, ...keywords]) {
    const s = scoreText(query, t);
    if (s !== null && (best === null || s < best)) best = s;
  }
  return best;
}

export type MentionItem = { key: string; label: string; keywords?: string[]; disabled?: boolean; hint?: string; detail?: string };

export const MENU_MAX = 20;

/** A group's items that match, enabled first, then by score, then in the group's order; at most 20. */
export function rankGroup<T extends MentionItem>(items: readonly T[], query: string, max = MENU_MAX): T[] {
  const scored = items.map((it, order) => ({ it, order, score: scoreItem(query, it.label, it.keywords) }))
    .filter((x): x is { it: T; order: number; score: number } => x.score !== null);
  scored.sort((a, b) => Number(Boolean(a.it.disabled)) - Number(Boolean(b.it.disabled)) || a.score - b.score || a.order - b.order);
  return scored.slice(0, max).map((x) => x.it);
}

const ASSET_KINDS = new Set(['image', 'video', 'audio']);

/** The project's pictures, videos, sounds and pages as mention items (pages without `.html`). */
export function assetItems(files: readonly Record<string, unknown>[], pages: readonly Record<string, unknown>[]): (MentionItem & { path: string; fileKind: string })[] {
  const last = (p: string) => p.split('/').pop() ?? p;
  const out: (MentionItem & { path: string; fileKind: string })[] = [];
  for (const f of files) {
    if (typeof f.path !== 'string' || !ASSET_KINDS.has(String(f.kind))) continue;
    const path = f.path;
    out.push({ key: `file:${path}`, label: last(path), keywords: [path], detail: path, path, fileKind: String(f.kind) });
  }
  for (const p of pages) {
    if (typeof p.path !== 'string') continue;
    const path = p.path;
    out.push({ key: `file:${path}`, label: last(path).replace(/\.html$/i, ''), keywords: [path.replace(/\.html$/i, '')], detail: path, path, fileKind: 'page' });
  }
  return out;
}
