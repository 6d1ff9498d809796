// The menu of a layer group on the stage (align and distribute, hide or show, lock or unlock every
// member, copy, paste and delete them) and the one edit that lays a patch over several layers' overrides, clip by clip, so that
// a group change is one step of the undo list.
//
//   const op = overridesEdit(film, members.map((l) => ({ layer: l, patch: { lock: true } })));
//   const items = groupMenu(film, members, { t, edit, align });

import type { MenuItem } from '../../lib/ui/ContextMenu';
import type { Film, Op } from '../filmops';
import { applyOverride, type LayerPatch } from './geometry';
import type { GroupAlign } from './group';
import { clipById, entryOf, isObj } from './model';
import type { Words, WordsIn } from '../../lib/words';

type Edit = (ops: Op[], label: string) => Promise<string | null>;
export type GroupMember = { clip: string; at: string; n?: number; locked?: boolean };

/** One `props` operation with an `overrides` edit for every clip touched, each patch laid over its
 *  layer's entry (null takes the entry out); null when no member's clip is in the film. */
export function overridesEdit(film: Film | null, changes: { layer: GroupMember; patch: LayerPatch | null }[]): Op | null {
  const lists = new Map<string, unknown>();
  for (const { layer, patch } of changes) {
    const clip = clipById(film, layer.clip);
    if (!clip) continue;
    const list = lists.has(layer.clip) ? lists.get(layer.clip) : clip.overrides;
    lists.set(layer.clip, applyOverride(list, layer.at, layer.n, patch));
  }
  if (lists.size === 0) return null;
  return { op: 'props', edits: [...lists].map(([clip, value]) => ({ clip, prop: 'overrides', value })) };
}

const hiddenIn = (film: Film | null, l: GroupMember) => {
  const e = entryOf(film, l);
  return isObj(e?.style) && e.style.visibility === 'hidden';
};

const ALIGNS: [GroupAlign, WordsIn<'stage.group'>][] = [
  ['left', 'alignLeft'], ['center', 'alignCenter'], ['right', 'alignRight'], ['top', 'alignTop'], ['middle', 'alignMiddle'], ['bottom', 'alignBottom'],
];

/** What a group's menu can do beyond its members' overrides; an item whose act is missing is left out. */
export type GroupActs = {
  copy?: () => void;
  /** Pastes the copied layers; null while nothing is copied. */
  paste?: (() => void) | null;
  remove?: () => void;
  /** The keys shown beside Hide, Lock, Copy, Paste and Delete. */
  keys?: { hide?: string; lock?: string; copy: string; paste: string; remove: string };
};

/** Align (and, with three or more, distribute), Hide or Show (Show when every member is hidden),
 *  Lock or Unlock (Unlock when every member is locked), each patching every member in one edit;
 *  then Copy, Paste and Delete when given (Delete is off while a member is locked). */
export function groupMenu(film: Film | null, members: GroupMember[], o: { t: Words; edit: Edit; align: (how: GroupAlign) => void; locked: boolean } & GroupActs): MenuItem[] {
  const { t } = o;
  const off = o.locked ? { disabled: true, hint: t('timeline.trackLocked') } : {};
  const all = (patch: LayerPatch) => () => {
    const op = overridesEdit(film, members.map((layer) => ({ layer, patch })));
    if (op) void o.edit([op], 'history.stepEdit');
  };
  const align: MenuItem[] = ALIGNS.map(([how, key]) => ({ label: t(`stage.group.${key}`), onSelect: () => o.align(how) }));
  if (members.length >= 3) {
    align.push('separator',
      { label: t('stage.group.distributeX'), onSelect: () => o.align('distribute-x') },
      { label: t('stage.group.distributeY'), onSelect: () => o.align('distribute-y') });
  }
  const hidden = members.every((l) => hiddenIn(film, l));
  const locked = members.every((l) => !!l.locked);
  const items: MenuItem[] = [
    { label: t('stage.group.align'), onSelect: () => {}, submenu: align, ...off },
    'separator',
    { label: t(hidden ? 'stage.menu.show' : 'stage.menu.hide'), shortcut: o.keys?.hide, onSelect: all({ style: { visibility: hidden ? null : 'hidden' } }), ...off },
    { label: t(locked ? 'stage.menu.unlock' : 'stage.menu.lock'), shortcut: o.keys?.lock, onSelect: all({ lock: !locked }), ...off },
  ];
  if (o.copy || o.paste !== undefined) items.push('separator');
  if (o.copy) items.push({ label: t('timeline.copy'), shortcut: o.keys?.copy, onSelect: o.copy });
  if (o.paste !== undefined) {
    const hint = o.locked ? t('timeline.trackLocked') : o.paste === null ? t('timeline.nothingCopied') : undefined;
    items.push({ label: t('timeline.paste'), shortcut: o.keys?.paste, onSelect: () => o.paste?.(), disabled: hint !== undefined, hint });
  }
  if (o.remove) {
    const hint = o.locked ? t('timeline.trackLocked') : members.some((l) => !!l.locked) ? t('stage.menu.lockedLayer') : undefined;
    items.push('separator', { label: t('stage.menu.delete'), shortcut: o.keys?.remove, danger: true, onSelect: o.remove, disabled: hint !== undefined, hint });
  }
  return items;
}
