// The inspector's typed Start, Speed and Duration of one clip as the timeline's own gestures: a new
// start is the timeline's move (the clip with its link group, landing on a new track beside a clip
// it would overlap, following the magnet on the main track), a new speed is the timeline's speed
// change (what follows moved along on the magnet main track), and a new length on the magnet main
// track is a ripple trim of the clip's end. A length elsewhere stays a plain `end` edit.
//
//   const plan = timingPlan(tracks, links, block, { prop: 'speed', value: 2 }, { magnet: true, linkage: true, fps: 30 });
//   if (plan && plan.ops.length > 0) await page.edit(plan.ops, label);

import { sameSpeedGroup, withGroups } from '../timeline/actions';
import { changeSpeed, moveClips, rippleTrimBy } from '../timeline/gestures';
import type { TimelineBlock } from '../timeline/lanes';
import { magnetOn, type EditPlan, type EditTrack, type GestureOpts } from '../timeline/model';

export type TimingChange =
  | { prop: 'at'; value: number }
  | { prop: 'speed'; value: number }
  | { prop: 'length'; value: number };

const trackOfClip = (tracks: EditTrack[], id: string) => tracks.find((t) => t.clips.some((c) => c.id === id));

/** The timeline's plan for a typed timing value of the block's clip (`at` in seconds from its
 *  parent's start, `speed` as a factor, `length` in seconds on the timeline); null when the change
 *  is not the timeline's to make (a length off the magnet main track, a clip not on the rows) or
 *  its track is locked. A speed too slow for the room before the next clip gives that clip's
 *  slowest speed that fits instead. */
export function timingPlan(tracks: EditTrack[], links: Map<string, string>, b: TimelineBlock, change: TimingChange, opts: GestureOpts): EditPlan | null {
  const id = b.clipId;
  const track = id ? trackOfClip(tracks, id) : undefined;
  if (!id || !track || track.locked) return null;
  const onMagnet = magnetOn(tracks, track.index, opts);
  if (change.prop === 'at') {
    const deltaMs = Math.round(change.value * 1000 + b.anchor.parentStartMs - b.startMs);
    const ids = withGroups([id], opts.linkage === false ? new Map() : links);
    return moveClips(tracks, { ids, deltaMs, mode: 'place', ...opts }) ?? null;
  }
  if (change.prop === 'speed') {
    const ids = sameSpeedGroup(tracks, opts.linkage === false ? new Map() : links, id);
    const plan = changeSpeed(tracks, ids, change.value, { ...opts, ripple: onMagnet, edge: 'end' });
    return plan.slowest !== undefined ? changeSpeed(tracks, ids, plan.slowest, { ...opts, ripple: onMagnet, edge: 'end' }) : plan;
  }
  if (!onMagnet) return null;
  const amountMs = change.value * 1000 - (b.endMs - b.startMs);
  return rippleTrimBy(tracks, withGroups([id], opts.linkage === false ? new Map() : links), 'end', amountMs, opts);
}
