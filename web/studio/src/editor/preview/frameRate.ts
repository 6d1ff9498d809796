// The page's current frame rate, with listeners so that every screen showing it follows a change.
//
//   const fps = useFrameRate();                   // 30 until the project editor sets the film's

import { useSyncExternalStore } from 'react';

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
