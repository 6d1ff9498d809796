// The timeline's keyboard commands: the type the keyboard dispatcher calls while the timeline is
// shown, and the editing ones as plans over the rows (split, nudge, ripple trims at the playhead,
// delete, select to one side, select all) committed through the view.
//
//   p.commandsRef.current = timelineCommands(ctx, { zoom, toggle, setMode, escape, focused, target });

import { removeClips, nudgeClips, rippleTrimAtPlayhead } from '../gestures';
import type { TimelineBlock, TimelineLane } from '../lanes';
import { snapToFrame, type EditPlan, type EditTrack, type GestureOpts } from '../model';
import { selectAll, selectSide, splitPlanAt, splitTargets, stepLabel } from '../actions';
import type { MenuItem } from '../../../lib/ui/ContextMenu';
import type { Words } from '../../../lib/words';

/** What the keyboard dispatcher calls while the timeline is shown. */
export type TimelineCommands = {
  split: () => void;
  splitAll: () => void;
  nudge: (frames: -1 | 1) => void;
  zoomFit: () => void;
  zoomIn: () => void;
  zoomOut: () => void;
  zoomReset: () => void;
  selectSide: (direction: -1 | 1) => void;
  rippleTrimStart: () => void;
  rippleTrimEnd: () => void;
  toggleSnap: () => void;
  toggleMagnet: () => void;
  toggleLinkage: () => void;
  remove: (ripple: boolean) => void;
  selectAll: () => void;
  setMode: (m: 'select' | 'split') => void;
  escape: () => boolean;
  closeGap: () => void;
  focused: () => boolean;
  target: () => number | null;
  copy: () => void;
  cut: () => void;
  paste: () => void;
  duplicate: () => void;
  copyAttrs: () => void;
  pasteAttrs: () => void;
  link: () => void;
  unlink: () => void;
  detachAudio: () => void;
  /** Adds a marker at the playhead (on a selected clip under it), or opens the one already there. */
  addMarker: () => void;
  /** Moves the playhead to the next or the previous marker. */
  stepMarker: (direction: -1 | 1) => void;
  /** The entries that replace a clip's file, as the clip's menu offers them; empty when nothing can. */
  replaceItems?: (clipId: string) => MenuItem[];
};

export type CommandContext = {
  lanes: TimelineLane[];
  tracks: EditTrack[];
  links: Map<string, string>;
  selected: string[];
  playheadMs: number;
  /** The film index of the row last clicked. */
  target: number | null;
  opts: GestureOpts & { fps: number };
  /** Whether a gap is picked; `closeGap` closes it. */
  gapPicked: boolean;
  closeGap: () => void;
  blockOfClip: (id: string) => TimelineBlock | null;
  commit: (plan: EditPlan | null | undefined, label: string) => Promise<boolean>;
  say: (text: string) => void;
  onSelect: (ids: string[]) => void;
  words: Words;
  /** Runs a delete on the context of the rows laid out anew (at the latest 1000 ms later); without
   *  it the delete goes ahead at once. */
  later?: (run: (fresh: CommandContext) => void) => void;
};

/** Whether a delete waits for the film to catch up: a ripple delete, or any delete with the magnet
 *  on, of blocks on a row that still lacks some of its clips. */
export function deleteWaits(lanes: TimelineLane[], ids: string[], o: { ripple: boolean; magnet: boolean }): boolean {
  if (!o.ripple && !o.magnet) return false;
  return lanes.some((l) => l.incomplete && l.blocks.some((b) => b.clipId !== undefined && ids.includes(b.clipId)));
}

/** The commands that edit or select, as of the latest render. */
export function editCommands(c: CommandContext): Pick<TimelineCommands, 'split' | 'splitAll' | 'nudge' | 'selectSide' | 'rippleTrimStart' | 'rippleTrimEnd' | 'remove' | 'selectAll'> {
  const playhead = () => snapToFrame(c.playheadMs, c.opts.fps);
  const split = (all: boolean) => {
    const ids = splitTargets(c.lanes, all ? { selected: [], playheadMs: playhead(), all: true, links: c.links }
      : { selected: c.selected, playheadMs: playhead(), targetDoc: c.target, links: c.links });
    if (ids.length === 0) { c.say(c.words('timeline.cantSplit')); return; }
    void c.commit(splitPlanAt(c.tracks, ids, playhead(), c.opts.fps), stepLabel('history.stepSplit', ids));
  };
  const rippleTrim = (edge: 'start' | 'end') =>
    void c.commit(rippleTrimAtPlayhead(c.tracks, c.selected, edge, playhead(), c.opts), stepLabel('history.stepRippleTrim', c.selected));
  const removeNow = (cc: CommandContext, ids: string[], ripple: boolean) =>
    void cc.commit(removeClips(cc.tracks, ids, { ...cc.opts, ripple }), stepLabel('history.stepDelete', ids));
  return {
    split: () => split(false),
    splitAll: () => split(true),
    nudge: (frames) => { void c.commit(nudgeClips(c.tracks, c.selected, frames, c.opts), stepLabel('history.stepMove', c.selected)); },
    selectSide: (d) => c.onSelect(selectSide(c.lanes, c.playheadMs, d)),
    rippleTrimStart: () => rippleTrim('start'),
    rippleTrimEnd: () => rippleTrim('end'),
    remove: (ripple) => {
      if (c.selected.length === 0 && c.gapPicked) { c.closeGap(); return; }
      const ids = c.selected.filter((id) => c.blockOfClip(id)?.loc);
      if (ids.length === 0) return;
      if (c.later && deleteWaits(c.lanes, ids, { ripple, magnet: c.opts.magnet !== false })) { c.later((fresh) => removeNow(fresh, ids, ripple)); return; }
      removeNow(c, ids, ripple);
    },
    selectAll: () => c.onSelect(selectAll(c.lanes)),
  };
}

/** What the view itself does for the commands that do not edit. */
export type ViewParts = {
  zoom: (how: 'in' | 'out' | 'fit' | 'reset') => void;
  toggle: (name: 'snap' | 'magnet' | 'linkage') => void;
  setMode: (m: 'select' | 'split') => void;
  escape: () => boolean;
  focused: () => boolean;
  target: () => number | null;
};

/** Every command, as of the latest render. */
export function timelineCommands(c: CommandContext, v: ViewParts): TimelineCommands {
  return {
    ...editCommands(c),
    zoomFit: () => v.zoom('fit'),
    zoomIn: () => v.zoom('in'),
    zoomOut: () => v.zoom('out'),
    zoomReset: () => v.zoom('reset'),
    toggleSnap: () => v.toggle('snap'),
    toggleMagnet: () => v.toggle('magnet'),
    toggleLinkage: () => v.toggle('linkage'),
    setMode: v.setMode,
    escape: v.escape,
    closeGap: c.closeGap,
    focused: v.focused,
    target: v.target,
    // The clip tools are the view's own; it puts them in over these.
    copy: () => {}, cut: () => {}, paste: () => {}, duplicate: () => {}, copyAttrs: () => {}, pasteAttrs: () => {},
    link: () => {}, unlink: () => {}, detachAudio: () => {}, addMarker: () => {}, stepMarker: () => {},
  };
}
