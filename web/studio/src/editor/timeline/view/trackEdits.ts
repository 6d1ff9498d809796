// The edits of a track's header: turning its flags on or off and moving it to another place, each
// with its step label (the header's buttons, the timeline's keys and the drag of a header).

import type { Op } from '../../filmops';
import type { TimelineLane } from '../lanes';
import { stepLabel } from '../actions';

export type TrackFlag = 'locked' | 'hidden' | 'muted';

/** The edit that turns a track's flag on or off, with its step label; null for a row without a film track. */
export function flagEdit(lane: TimelineLane, prop: TrackFlag, on: boolean): { ops: Op[]; label: string } | null {
  const clip = lane.blocks.find((b) => b.clipId && !b.pending)?.clipId;
  if (!clip || lane.docIndex === undefined) return null;
  const key = { locked: on ? 'stepLock' : 'stepUnlock', hidden: on ? 'stepHide' : 'stepShow', muted: on ? 'stepMuteTrack' : 'stepUnmuteTrack' }[prop];
  return { ops: [{ op: 'props', edits: [{ clip, prop, value: on ? true : null }] }], label: stepLabel(`history.${key}`, [lane.badge]) };
}

/** The edit that moves a row's film track to another place; null for a row without a film track or no move. */
export function orderEdit(lane: TimelineLane, to: number): { ops: Op[]; label: string } | null {
  const clip = lane.blocks.find((b) => b.clipId && !b.pending)?.clipId;
  if (!clip || lane.docIndex === undefined || lane.docIndex === to) return null;
  return { ops: [{ op: 'props', edits: [{ clip, prop: 'trackOrder', value: { from: lane.docIndex, to } }] }], label: stepLabel('history.stepMoveTrack', [lane.badge]) };
}
