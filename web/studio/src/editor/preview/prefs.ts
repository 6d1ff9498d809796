// The preview's switches (kept in local storage as "1" or "0") and the page's current frame rate,
// each with listeners so that every screen showing them follows a change.
//
//   previewPref('renders');                       // true unless turned off
//   setPreviewPref('stats', true);
//   const fps = useFrameRate();                   // 30 until the project editor sets the film's

import { useSyncExternalStore } from 'react';
import { LOCAL, readLocal, writeLocal } from '../../lib/storage';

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

let fps = 30;
const fpsListeners = new Set<(fps: number) => void>();

/** The page's current frame rate: the film's once the project editor set it, 30 before. */
export const frameRate = () => fps;

/** Sets the frame rate; anything but a positive finite number sets 30. Listeners hear a change. */
export function setFrameRate(value: number) {
  const next = typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 30;
  if (next === fps) return;
  fps = next;
  for (const l of [...fpsListeners]) l(fps);
}

export function onFrameRate(listener: (fps: number) => void): () => void {
  fpsListeners.add(listener);
  return () => { fpsListeners.delete(listener); };
}

export function useFrameRate(): number {
  return useSyncExternalStore(onFrameRate, frameRate);
}
