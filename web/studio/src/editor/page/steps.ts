// The undo list's label of a property edit (the stage's and the inspector's edits of clips): a
// track's lock, visibility or sound switched names the track; other edits name what they changed,
// and moves and trims name their clips.
//
//   propStepLabel([{ clip: 'a', prop: 'locked', value: true }], lanes)   // "history.stepLock|V2"
//   page.edit([{ op: 'props', edits }], propStepLabel(edits, lanes));

import type { PropEdit } from '../filmops';
import { stepLabel } from '../timeline/actions';
import type { TimelineLane } from '../timeline/lanes';

const TOGGLES: Record<string, [on: string, off: string]> = {
  locked: ['stepLock', 'stepUnlock'], hidden: ['stepHide', 'stepShow'], muted: ['stepMuteTrack', 'stepUnmuteTrack'],
};
const on = (v: unknown) => v !== null && v !== undefined && v !== false;

export function propStepLabel(edits: PropEdit[], lanes: TimelineLane[] = []): string {
  const props = new Set(edits.map((e) => e.prop));
  const first = edits[0];
  if (props.size === 1 && first && Object.hasOwn(TOGGLES, first.prop)) {
    const lane = lanes.find((l) => l.blocks.some((b) => b.clipId && b.clipId === first.clip));
    const [yes, no] = TOGGLES[first.prop];
    return stepLabel(`history.${on(first.value) ? yes : no}`, lane ? [lane.badge] : []);
  }
  const has = (...ps: string[]) => ps.some((p) => props.has(p));
  if (has('box')) return 'history.stepTransform';
  if (has('fade')) return 'history.stepFade';
  if (has('volume', 'muted')) return 'history.stepVolume';
  if (has('trackOrder')) return 'history.stepTrackOrder';
  if (has('locked', 'hidden')) return 'history.stepTrackToggle';
  if (has('at', 'start', 'end', 'track')) {
    const ids = [...new Set(edits.map((e) => e.clip))];
    // A clip without an id, or more than two clips: no names fit the label.
    if (ids.some((c) => c === '') || ids.length > 2) return 'history.stepMoveTrim';
    return stepLabel(has('start', 'end') ? 'history.stepTrimmed' : 'history.stepMoved', ids);
  }
  return 'history.stepStyle';
}
