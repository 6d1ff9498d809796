// The colours the person used last, newest first, kept in the browser for every colour field and
// the picker's row of recent swatches.

import { LOCAL, readLocal, writeLocal } from '../../lib/storage';

const DEFAULT_RECENT = ['#ffffff', '#111111', '#e5432d', '#ff7a1a', '#ffd166', '#2f9f64', '#1a93fe', '#7c5cff'];

/** The recent colours, newest first. */
export function recentColours(): string[] {
  try {
    const v = JSON.parse(readLocal(LOCAL.recentColors) ?? 'null');
    return Array.isArray(v) ? v.filter((c) => typeof c === 'string').slice(0, 16) : DEFAULT_RECENT;
  } catch {
    return DEFAULT_RECENT;
  }
}

/** Puts a committed colour (without its alpha) first among the recent ones. */
export function pushRecentColour(c: string) {
  const seven = c.slice(0, 7);
  writeLocal(LOCAL.recentColors, JSON.stringify([seven, ...recentColours().filter((x) => x.toLowerCase() !== seven.toLowerCase())].slice(0, 16)));
}
