// The timeline's block menu: the clip tools, split and ripple trims at the playhead, speed mode,
// link and unlink, detaching the sound, mute, fades, relinking missing media, copy, paste,
// duplicate, exporting a page clip alone and delete, each entry only when the host can do it and disabled with its reason.
//
//   const items = blockMenuItems({ chosen, blocks, lockedRow, playheadMs, actions, words: t, ... });

import type { MenuItem } from '../../../lib/ui/ContextMenu';
import type { TimelineBlock, TimelineLane } from '../lanes';
import { gapUnder, type PickedGap } from '../actions';
import type { Resource } from '../landing';
import { gapsOf } from '../gestures';
import type { EditTrack } from '../model';
import { SHORTEST_MS } from '../model';
import { canChangeSpeed } from '../speed';
import { canUnlink, detachable, linkClips, LOUDNESS_TARGETS } from '../clipactions';
import { onAtMs } from '@film-doc';
import type { Words, WordKey } from '../../../lib/words';

/** What the menu's entries do; an entry shows only when its action is given. */
export type BlockActions = {
  normalize?: (target: number) => void;
  freeze?: (b: TimelineBlock) => void;
  markOnClip?: (b: TimelineBlock) => void;
  /** Puts a project file (or, with null, one picked on the computer) in the clip's place. */
  replace?: (b: TimelineBlock, r: Resource | null) => void;
  split?: () => void;
  rippleTrim?: (edge: 'start' | 'end') => void;
  link?: () => void;
  unlink?: () => void;
  detach?: (b: TimelineBlock) => void;
  mute?: (mute: boolean) => void;
  fade?: (b: TimelineBlock, type: 'fade-in' | 'fade-out') => void;
  /** Points the clip at a project file, or with null at a file picked on the computer. */
  relink?: (b: TimelineBlock, path: string | null) => void;
  /** Saves the clips into Saved, each as its own item or all as one. */
  addToSaved?: (blocks: TimelineBlock[], asOne: boolean) => void;
  copy?: () => void;
  paste?: () => void;
  duplicate?: () => void;
  /** Opens the export center on this page clip alone. */
  exportClip?: (b: TimelineBlock) => void;
  remove?: (ripple: boolean) => void;
};

export type BlockMenuContext = {
  chosen: string[];
  blocks: TimelineBlock[];
  /** The block right-clicked. */
  block: TimelineBlock;
  lockedRow: (b: TimelineBlock) => boolean;
  tracks: EditTrack[];
  playheadMs: number;
  speedMode: string[] | null;
  setSpeedMode: (ids: string[] | null) => void;
  /** Whether the block's media is missing, and the project files it could be relinked to. */
  missing: boolean;
  relinkTo: string[];
  hasClipboard: boolean;
  /** Whether a chosen block bears sound to normalise and no normalising runs. */
  normalizable?: boolean;
  /** The project files that can take the right-clicked clip's place (already filtered) and whether a
   *  file can be picked on the computer. */
  replaceWith?: Resource[];
  canPick?: boolean;
  actions: BlockActions;
  words: Words;
  /** An action's first key as shown, for the entries that have one. */
  keyHint?: (action: string) => string;
};

/** The entries that replace a clip's file: up to 20 project files that can take its place, then the
 *  computer's chooser when a file can be picked there (`replace` with null). */
export function replaceItems(files: Resource[], canPick: boolean, replace: (r: Resource | null) => void, t: Words): MenuItem[] {
  const out: MenuItem[] = files.slice(0, 20).map((r) => ({ label: r.path, onSelect: () => replace(r) }));
  if (canPick) out.push(...(out.length > 0 ? ['separator' as const] : []), { label: t('timeline.tools.fromComputer'), onSelect: () => replace(null) });
  return out;
}

const inside = (b: TimelineBlock, t: number, margin: number) => t > b.startMs + margin && t < b.endMs - margin;

/** The entries for the chosen clips (the right-clicked block with its link group, or the selection
 *  holding it). */
export function blockMenuItems(o: BlockMenuContext): MenuItem[] {
  const t = o.words;
  const a = o.actions;
  const one = o.blocks.length === 1 || o.chosen.length === 1;
  const b = o.block;
  const locked = o.blocks.some(o.lockedRow);
  const lockedHint = locked ? t('timeline.trackLocked') : undefined;
  const onIt = onAtMs(b.startMs, b.endMs, o.playheadMs);
  const items: MenuItem[] = [];
  const push = (it: MenuItem | null) => { if (it) items.push(it); };
  const sep = () => { if (items.length > 0 && items[items.length - 1] !== 'separator') items.push('separator'); };

  if (a.normalize) {
    const hint = o.normalizable ? undefined : t('timeline.noSoundToNormalize');
    push({ label: t('timeline.normalize'), disabled: hint !== undefined, hint, onSelect: () => {},
      submenu: (Object.entries(LOUDNESS_TARGETS) as [keyof typeof LOUDNESS_TARGETS, number][]).map(([name, lufs]) => ({ label: `${lufs} LUFS · ${t(`timeline.loudness.${name}`)}`, onSelect: () => a.normalize!(lufs) })) });
  }
  if (a.freeze && b.kind === 'video' && !b.anchor.still) {
    const hint = locked ? t('timeline.trackLocked') : onIt ? undefined : t('timeline.playheadOff');
    push({ label: t('timeline.freezeFrame'), disabled: hint !== undefined, hint, onSelect: () => a.freeze!(b) });
  }
  if (a.replace && one && b.clipId) {
    const sub = replaceItems(o.replaceWith ?? [], Boolean(o.canPick), (r) => a.replace!(b, r), t);
    const hint = lockedHint ?? ((o.replaceWith ?? []).length === 0 ? t('timeline.tools.noReplace') : undefined);
    push({ label: t('timeline.tools.replaceWith'), disabled: hint !== undefined, hint, onSelect: () => {}, submenu: sub });
  }
  if (a.markOnClip && one && b.clipId) {
    push({ label: t('timeline.tools.markOnClip'), disabled: !onIt, hint: onIt ? undefined : t('timeline.playheadOff'), onSelect: () => a.markOnClip!(b) });
  }
  sep();
  if (a.split) {
    const can = o.blocks.some((x) => inside(x, o.playheadMs, SHORTEST_MS)) && !locked;
    push({ label: t('timeline.splitAtPlayhead'), disabled: !can, hint: lockedHint ?? (can ? undefined : t('timeline.splitHint')), onSelect: a.split });
  }
  if (a.rippleTrim && b.clipId) {
    const can = inside(b, o.playheadMs, SHORTEST_MS) && !locked;
    const hint = lockedHint ?? (can ? undefined : t('timeline.splitHint'));
    push({ label: t('timeline.rippleStart'), disabled: !can, hint, onSelect: () => a.rippleTrim!('start') });
    push({ label: t('timeline.rippleEnd'), disabled: !can, hint, onSelect: () => a.rippleTrim!('end') });
  }
  const speedy = o.blocks.filter((x) => canChangeSpeed(x));
  const on = o.speedMode !== null && o.speedMode.length === o.chosen.length && o.chosen.every((x) => o.speedMode!.includes(x));
  const speedHint = speedy.length === 0 ? t('timeline.onlyMediaSpeed') : speedy.every(o.lockedRow) ? t('timeline.trackLocked') : undefined;
  push({ label: t('timeline.speedMode'), checked: on, disabled: speedHint !== undefined, hint: speedHint, onSelect: () => o.setSpeedMode(on ? null : o.chosen) });
  if (a.link && o.chosen.length >= 2 && linkClips(o.tracks, o.chosen).length > 0) {
    push({ label: t('timeline.link'), disabled: locked, hint: lockedHint, onSelect: a.link });
  }
  if (a.unlink && canUnlink(o.tracks, o.chosen)) push({ label: t('timeline.unlink'), disabled: locked, hint: lockedHint, onSelect: a.unlink });
  if (a.detach && one && b.kind === 'video' && !b.anchor.still) {
    const hint = lockedHint ?? (detachable(b) ? undefined : t('timeline.noSound'));
    push({ label: t('timeline.detachAudio'), disabled: hint !== undefined, hint, onSelect: () => a.detach!(b) });
  }
  const sounding = o.blocks.filter((x) => x.clipId && (x.kind === 'voice' || x.kind === 'sfx' || x.kind === 'music' || x.ownAudio));
  if (a.mute && sounding.length > 0) {
    const all = sounding.every((x) => x.silent);
    push({ label: t(all ? 'timeline.unmute' : 'timeline.mute'), disabled: locked, hint: lockedHint, onSelect: () => a.mute!(!all) });
  }
  // A fade goes on the clip's link group: the clip with its linked sound counts as one.
  const link = o.tracks.flatMap((x) => x.clips).find((c) => c.id === b.clipId)?.link;
  const oneGroup = Boolean(link) && o.chosen.every((id) => o.tracks.some((x) => x.clips.some((c) => c.id === id && c.link === link)));
  if (a.fade && (one || oneGroup) && b.clipId && !locked) {
    sep();
    push({ label: t('timeline.fadeIn'), onSelect: () => a.fade!(b, 'fade-in') });
    push({ label: t('timeline.fadeOut'), onSelect: () => a.fade!(b, 'fade-out') });
    sep();
  }
  if (a.relink && o.missing) {
    const sub: MenuItem[] = o.relinkTo.slice(0, 8).map((path) => ({ label: path, onSelect: () => a.relink!(b, path) }));
    if (o.canPick) {
      if (sub.length > 0) sub.push('separator');
      sub.push({ label: t('timeline.chooseFile'), onSelect: () => a.relink!(b, null) });
    }
    const hint = lockedHint ?? (sub.length === 0 ? t('timeline.noRelink') : undefined);
    push({ label: t('timeline.relink'), disabled: hint !== undefined, hint, onSelect: () => {}, submenu: sub });
  }
  sep();
  const notInFilm = b.loc ? undefined : t('timeline.notInFilm');
  if (a.copy) push({ label: t('timeline.copy'), disabled: notInFilm !== undefined, hint: notInFilm, onSelect: a.copy });
  if (a.paste) {
    const hint = o.lockedRow(b) ? t('timeline.trackLocked') : o.hasClipboard ? undefined : t('timeline.nothingCopied');
    push({ label: t('timeline.paste'), disabled: hint !== undefined, hint, onSelect: a.paste });
  }
  if (a.duplicate) {
    const hint = lockedHint ?? notInFilm;
    push({ label: t('timeline.duplicate'), disabled: hint !== undefined, hint, onSelect: a.duplicate });
  }
  // A locked track still exports: nothing in the film changes. The export names the clip by its id.
  if (a.exportClip && b.kind === 'mg') {
    const hint = b.loc && b.clipId ? undefined : t('timeline.notExportable');
    push({ label: t('timeline.exportClip'), disabled: hint !== undefined, hint, onSelect: () => a.exportClip!(b) });
  }
  const saveable = o.blocks.filter((x) => x.clipId && !x.pending);
  if (a.addToSaved && saveable.length > 0) {
    sep();
    if (saveable.length === 1) push({ label: t('timeline.addToSaved'), onSelect: () => a.addToSaved!(saveable, false) });
    else {
      push({ label: t('timeline.addAsOne').replace('{n}', String(saveable.length)), onSelect: () => a.addToSaved!(saveable, true) });
      push({ label: t('timeline.addEach'), onSelect: () => a.addToSaved!(saveable, false) });
    }
  }
  if (a.remove) {
    sep();
    const hint = lockedHint ?? notInFilm;
    push({ label: t('timeline.delete'), danger: true, disabled: hint !== undefined, hint, onSelect: () => a.remove!(false) });
    push({ label: t('timeline.rippleDelete'), danger: true, disabled: hint !== undefined, hint, onSelect: () => a.remove!(true) });
  }
  while (items[items.length - 1] === 'separator') items.pop();
  while (items[0] === 'separator') items.shift();
  return o.keyHint ? withShortcuts(items, t, o.keyHint) : items;
}

// The entries that show their action's key.
const SHORTCUTS: [word: WordKey, action: string][] = [
  ['timeline.splitAtPlayhead', 'split'], ['timeline.rippleStart', 'ripple-start'], ['timeline.rippleEnd', 'ripple-end'],
  ['timeline.copy', 'copy'], ['timeline.paste', 'paste'], ['timeline.duplicate', 'duplicate'],
  ['timeline.delete', 'remove'], ['timeline.rippleDelete', 'ripple-delete'],
];

function withShortcuts(items: MenuItem[], t: Words, hint: (action: string) => string): MenuItem[] {
  const byLabel = new Map(SHORTCUTS.map(([w, a]) => [t(w), a]));
  return items.map((it) => {
    const action = it === 'separator' ? undefined : byLabel.get(it.label);
    return action && it !== 'separator' ? { ...it, shortcut: hint(action) } : it;
  });
}

/** The row menu (a right-click on empty space in a row): paste there, close the gap under the
 *  pointer, close every gap of the track; each disabled or left out on a locked track. */
export function rowMenuItems(o: {
  lane: TimelineLane; tracks: EditTrack[]; atMs: number; hasClipboard: boolean; words: Words;
  actions: { paste: () => void; closeGap: (gap: PickedGap) => void; closeAll: () => void };
}): MenuItem[] {
  const t = o.words;
  const locked = o.lane.locked || o.tracks.some((x) => x.index === o.lane.docIndex && x.locked);
  const items: MenuItem[] = [];
  const hint = locked ? t('timeline.trackLocked') : o.hasClipboard ? undefined : t('timeline.nothingCopied');
  items.push({ label: t('timeline.paste'), disabled: hint !== undefined, hint, onSelect: o.actions.paste });
  const gap = gapUnder(o.tracks, o.lane, o.atMs);
  if (gap && !locked) items.push({ label: t('timeline.tools.closeGap'), onSelect: () => o.actions.closeGap(gap) });
  const track = o.tracks.find((x) => x.index === o.lane.docIndex);
  if (track && !locked && gapsOf(track).length > 0) items.push({ label: t('timeline.tools.closeAllGaps'), onSelect: o.actions.closeAll });
  return items;
}
