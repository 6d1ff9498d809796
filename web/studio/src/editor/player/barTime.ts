// The player's time texts: the bar's running time, a timecode with hours only for films of an hour
// or more, and the minutes and seconds the full-screen controls and the subtitle list show.

import { timecode } from '../timeline/scale';

/** The running time as the bar shows it: hours only for films of an hour or more. */
export const barTime = (ms: number, lengthMs: number, fps: number) => timecode(ms, fps, lengthMs >= 3600000);

/** Minutes, a colon and two-digit whole seconds (the seconds begun are not counted): "1:05". */
export const minSec = (ms: number) => {
  const s = Math.max(0, Math.floor(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
};
