// The timeline's block menu, as far as the view offers one: the entry that turns speed mode on (or
// off) for the chosen clips.
//
//   const items = blockMenuItems({ chosen, blocks, lockedRow, speedMode, setSpeedMode, words: t });

import type { MenuItem } from '../../../lib/ui/ContextMenu';
import type { TimelineBlock } from '../lanes';
import { canChangeSpeed } from '../speed';

/** The entries for the chosen clips (the right-clicked block with its link group, or the selection
 *  holding it); "Speed: drag the clip's edges" is ticked while speed mode is on for exactly them. */
export function blockMenuItems(o: {
  chosen: string[]; blocks: TimelineBlock[]; lockedRow: (b: TimelineBlock) => boolean;
  speedMode: string[] | null; setSpeedMode: (ids: string[] | null) => void; words: (k: string) => string;
}): MenuItem[] {
  const speedy = o.blocks.filter((b) => canChangeSpeed(b));
  const on = o.speedMode !== null && o.speedMode.length === o.chosen.length && o.chosen.every((x) => o.speedMode!.includes(x));
  const hint = speedy.length === 0 ? o.words('timeline.onlyMediaSpeed') : speedy.every(o.lockedRow) ? o.words('timeline.trackLocked') : undefined;
  return [
    { label: o.words('timeline.speedMode'), checked: on, disabled: hint !== undefined, hint, onSelect: () => o.setSpeedMode(on ? null : o.chosen) },
  ];
}
