// The preview's switches, kept in local storage as "1" or "0", with listeners so that every screen
// showing them (the preview, the settings) follows a change.
//
//   previewPref('renders');                       // true unless turned off
//   setPreviewPref('stats', true);

import { useSyncExternalStore } from 'react';
import { LOCAL, readLocal, writeLocal } from './storage';

export type PreviewPref = 'fitPages' | 'renders' | 'stats';

const KEYS: Record<PreviewPref, string> = {
  fitPages: LOCAL.previewFitPages,
  renders: LOCAL.previewRenders,
  stats: LOCAL.previewStats,
};
const DEFAULTS: Record<PreviewPref, boolean> = { fitPages: true, renders: true, stats: false };

const prefListeners = new Set<() => void>();
let prefVersion = 0;

/** A switch's value; storage that cannot be read, or holds neither "1" nor "0", gives the default. */
export function previewPref(name: PreviewPref): boolean {
  const v = readLocal(KEYS[name]);
  if (v === '1') return true;
  if (v === '0') return false;
  return DEFAULTS[name];
}

/** Stores a switch and tells everyone who shows it. */
export function setPreviewPref(name: PreviewPref, on: boolean) {
  writeLocal(KEYS[name], on ? '1' : '0');
  prefVersion++;
  for (const l of [...prefListeners]) l();
}

export function onPreviewPrefs(listener: () => void): () => void {
  prefListeners.add(listener);
  return () => { prefListeners.delete(listener); };
}

/** A switch as React state. */
export function usePreviewPref(name: PreviewPref): boolean {
  return useSyncExternalStore(onPreviewPrefs, () => (void prefVersion, previewPref(name)));
}

