// The timeline's switches (snap, main-track magnet, main-track linkage), kept per browser: read once,
// changed through one setter that writes the key and tells every subscriber.
//
//   const off = subscribeTimelinePrefs((p) => redraw(p));
//   setTimelinePref('magnet', false);

import { LOCAL, readLocal, writeLocal } from '../../lib/storage';

export type TimelinePrefs = { snap: boolean; magnet: boolean; linkage: boolean };

const KEYS: Record<keyof TimelinePrefs, string> = {
  snap: LOCAL.timelineSnap,
  magnet: LOCAL.timelineMagnet,
  linkage: LOCAL.timelineLinkage,
};

let current: TimelinePrefs | null = null;
const listeners = new Set<(p: TimelinePrefs) => void>();

/** The switches, each on unless its key says "0". */
export function timelinePrefs(): TimelinePrefs {
  if (!current) {
    const on = (k: keyof TimelinePrefs) => readLocal(KEYS[k]) !== '0';
    current = { snap: on('snap'), magnet: on('magnet'), linkage: on('linkage') };
  }
  return current;
}

/** Changes one switch, writes it as "1" or "0" and tells the subscribers. */
export function setTimelinePref(name: keyof TimelinePrefs, on: boolean) {
  current = { ...timelinePrefs(), [name]: on };
  writeLocal(KEYS[name], on ? '1' : '0');
  for (const l of listeners) l(current);
}

export function subscribeTimelinePrefs(listener: (p: TimelinePrefs) => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}
