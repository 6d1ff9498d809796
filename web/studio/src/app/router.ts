// The page's address: the current path, navigation that keeps the launch key in the query, and the
// browser's history pops.
//
//   navigate('/projects/abc');          // ?key=... stays when the address had it
//   const path = usePath();

import { useSyncExternalStore } from 'react';

const listeners = new Set<() => void>();
const tell = () => { for (const l of [...listeners]) l(); };
let popping = false;

function subscribe(l: () => void) {
  if (!popping) {
    popping = true;
    window.addEventListener('popstate', tell);
  }
  listeners.add(l);
  return () => { listeners.delete(l); };
}

/** The address for a path, with the current address's `key` query parameter set on it. */
export function keyedPath(path: string, current: string): string {
  const from = new URL(current);
  const key = from.searchParams.get('key');
  const to = new URL(path, from);
  if (key !== null) to.searchParams.set('key', key);
  return to.pathname + to.search + to.hash;
}

/** Goes to path (pushing, or with replace replacing, a history entry) when it is not the current one. */
export function navigate(path: string, replace = false) {
  if (path === location.pathname) return;
  const url = keyedPath(path, location.href);
  if (replace) history.replaceState(null, '', url);
  else history.pushState(null, '', url);
  tell();
}

export const usePath = () => useSyncExternalStore(subscribe, () => location.pathname);
