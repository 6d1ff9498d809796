// The player bar's running time: a timecode with hours only for films of an hour or more.

import { timecode } from '../timeline/scale';

/** The running time as the bar shows it: hours only for films of an hour or more. */
export const barTime = (ms: number, lengthMs: number, fps: number) => timecode(ms, fps, lengthMs >= 3600000);
