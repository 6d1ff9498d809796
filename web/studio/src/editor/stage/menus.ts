// The stage's context menus: a layer's (retype, replace its picture, restack, hide, lock, reset,
// its parent or whole clip, copy and paste layers, copy its words, delete), a whole clip's (split,
// copy, paste, duplicate, crop, mask, restack among the tracks, reset its box, export, delete; all
// but copy and export disabled on a locked track), and the recovery items that reach layers hidden
// or locked by an override, which can no longer be clicked. The items that edit overrides or props
// do it here through the page's edit store; the others run the acts they are given.
//
//   const items = clipMenu(film, 'a', { t, edit, crop: null, clear });
//   const more = recoveryMenu(film, { t, edit });

import type { MenuItem } from '../../lib/ui/ContextMenu';
import type { Film, Op } from '../filmops';
import { applyOverride, type LayerPatch } from './geometry';
import { clipsOf, entryOf, isObj } from './model';
import { propStepLabel } from '../page/steps';
import type { Words, WordKey } from '../../lib/words';

type Edit = (ops: Op[], label: string) => Promise<string | null>;
export type MenuLayer = { clip: string; at: string; n?: number; locked?: boolean; text?: { value: string }; override?: unknown };

/** The edit that lays a patch over one layer's override entry (null removes the entry). */
export function overrideEdit(film: Film | null, l: { clip: string; at: string; n?: number }, patch: LayerPatch | null): Op | null {
  const c = clipsOf(film).find((x) => x.clip?.id === l.clip);
  if (!c) return null;
  return { op: 'props', edits: [{ clip: l.clip, prop: 'overrides', value: applyOverride(c.clip.overrides, l.at, l.n, patch) }] };
}

/** What a layer's menu can do beyond its own overrides; an item whose act is missing is left out. */
export type LayerActs = {
  startText: () => void;
  wholeClip: () => void;
  /** The picture items (the project's pictures, the computer, its own one), null without a picture. */
  pictures?: MenuItem[] | null;
  /** Restacks the layer in its page; absent when it has no handle. */
  arrange?: ((to: 'front' | 'back') => void) | null;
  parent?: (() => void) | null;
  copy?: () => void;
  /** Pastes the copied layers into the clip; null while nothing is copied. */
  paste?: (() => void) | null;
  remove?: () => void;
  /** The keys shown beside Hide, Lock, Copy, Paste and Delete. */
  keys?: { hide: string; lock: string; copy: string; paste: string; remove: string };
};

export function layerMenu(film: Film | null, l: MenuLayer, o: { t: Words; edit: Edit } & LayerActs): MenuItem[] {
  const { t } = o;
  const trackLocked = clipsOf(film).find((x) => x.clip?.id === l.clip)?.locked ?? false;
  const locked = !!l.locked || trackLocked;
  const lockHint = trackLocked ? t('timeline.trackLocked') : t('stage.menu.lockedLayer');
  const offWhenLocked = { disabled: locked, hint: locked ? lockHint : undefined };
  const entry = entryOf(film, l);
  const hidden = isObj(entry?.style) && entry.style.visibility === 'hidden';
  const adjusted = isObj(entry) && Object.keys(entry).some((k) => k !== 'at' && k !== 'n');
  const run = (patch: LayerPatch | null) => () => {
    const op = overrideEdit(film, l, patch);
    if (op) void o.edit([op], 'history.stepEdit');
  };
  const items: MenuItem[] = [];
  if (l.text) items.push({ label: t('stage.menu.editText'), shortcut: 'Enter', onSelect: o.startText, ...offWhenLocked });
  if (o.pictures) items.push({ label: t('inspector.replacePicture'), onSelect: () => {}, submenu: o.pictures, ...offWhenLocked });
  if (o.arrange !== undefined) {
    const noHandle = o.arrange === null ? { disabled: true, hint: t('stage.menu.notPositioned') } : offWhenLocked;
    items.push(
      { label: t('stage.menu.front'), shortcut: ']', onSelect: () => o.arrange?.('front'), ...noHandle },
      { label: t('stage.menu.back'), shortcut: '[', onSelect: () => o.arrange?.('back'), ...noHandle },
    );
  }
  items.push(
    'separator',
    { label: t(hidden ? 'stage.menu.show' : 'stage.menu.hide'), shortcut: o.keys?.hide, onSelect: run({ style: { visibility: hidden ? null : 'hidden' } }), disabled: trackLocked, hint: trackLocked ? lockHint : undefined },
    { label: t(l.locked ? 'stage.menu.unlock' : 'stage.menu.lock'), shortcut: o.keys?.lock, onSelect: run({ lock: !l.locked }), disabled: trackLocked, hint: trackLocked ? lockHint : undefined },
    {
      label: t('stage.menu.reset'), onSelect: run(null), disabled: !adjusted || locked,
      hint: locked ? lockHint : !adjusted ? t('stage.menu.resetNone') : undefined,
    },
    'separator',
  );
  if (o.parent) items.push({ label: t('stage.menu.parent'), onSelect: o.parent });
  items.push({ label: t('stage.menu.wholeClip'), onSelect: o.wholeClip });
  if (o.copy || o.paste !== undefined) items.push('separator');
  if (o.copy) items.push({ label: t('timeline.copy'), shortcut: o.keys?.copy, onSelect: o.copy });
  if (o.paste !== undefined) {
    const hint = trackLocked ? t('timeline.trackLocked') : o.paste === null ? t('timeline.nothingCopied') : undefined;
    items.push({ label: t('timeline.paste'), shortcut: o.keys?.paste, onSelect: () => o.paste?.(), disabled: hint !== undefined, hint });
  }
  if (l.text) items.push({ label: t('stage.menu.copyText'), onSelect: () => { void navigator.clipboard?.writeText(l.text!.value).catch(() => {}); } });
  if (o.remove) items.push('separator', { label: t('stage.menu.delete'), shortcut: o.keys?.remove, danger: true, onSelect: o.remove, ...offWhenLocked });
  return joined(items);
}

/** What a whole clip's menu can do beyond its own props; an item whose act is missing is left out. */
export type ClipActs = {
  crop: (() => void) | null;
  clear: () => void;
  playheadMs?: number;
  /** The clip's span on the timeline in ms, for the cut at the playhead. */
  span?: [number, number] | null;
  split?: () => void;
  copy?: () => void;
  /** Pastes the copied clips; null while nothing is copied. */
  paste?: (() => void) | null;
  duplicate?: () => void;
  /** The mask shapes with the current one, and what choosing one does. */
  mask?: { current: string | null; start: (shape: string | null) => void } | null;
  exportClip?: () => void;
};

/** The playhead must lie this far inside a clip for a cut there. */
const SPLIT_MS = 100;
const MASK_SHAPES: [string | null, WordKey][] = [
  [null, 'inspector.none'], ['linear', 'inspector.shape_linear'], ['mirror', 'inspector.shape_mirror'], ['ellipse', 'inspector.shape_ellipse'],
  ['rect', 'inspector.shape_rect'], ['star', 'inspector.shape_star'], ['heart', 'inspector.shape_heart'],
];

export function clipMenu(film: Film | null, id: string, o: { t: Words; edit: Edit } & ClipActs): MenuItem[] {
  const { t } = o;
  const all = clipsOf(film);
  const c = all.find((x) => x.clip?.id === id);
  if (!c) return [];
  const tracks = Array.isArray(film?.tracks) ? film!.tracks.length : 0;
  const off = c.locked ? { disabled: true, hint: t('timeline.trackLocked') } : {};
  const props = (prop: string, value: unknown) => () => { void o.edit([{ op: 'props', edits: [{ clip: id, prop, value }] }], propStepLabel([{ clip: id, prop, value }])); };
  const items: MenuItem[] = [];
  if (o.split) {
    const [start, end] = o.span ?? [0, 0];
    const ms = o.playheadMs ?? -1;
    const inside = ms > start + SPLIT_MS && ms < end - SPLIT_MS;
    items.push({ label: t('timeline.splitAtPlayhead'), onSelect: o.split, ...(inside ? off : { disabled: true, hint: t('timeline.splitHint') }) });
  }
  if (o.copy) items.push({ label: t('timeline.copy'), onSelect: o.copy });
  if (o.paste !== undefined) {
    const hint = c.locked ? t('timeline.trackLocked') : o.paste === null ? t('timeline.nothingCopied') : undefined;
    items.push({ label: t('timeline.paste'), onSelect: () => o.paste?.(), disabled: hint !== undefined, hint });
  }
  if (o.duplicate) items.push({ label: t('timeline.duplicate'), onSelect: o.duplicate, ...off });
  items.push('separator');
  if (o.crop) items.push({ label: t('stage.menu.crop'), shortcut: 'C', onSelect: o.crop, ...off });
  if (o.mask) {
    const m = o.mask;
    items.push({
      label: t('stage.menu.mask'), onSelect: () => {}, ...off,
      submenu: MASK_SHAPES.map(([shape, word]) => ({ label: t(word), checked: m.current === shape, onSelect: () => m.start(shape) })),
    });
  }
  items.push(
    { label: t('stage.menu.front'), onSelect: props('trackOrder', { from: c.track, to: 0 }), ...off },
    { label: t('stage.menu.back'), onSelect: props('trackOrder', { from: c.track, to: Math.max(0, tracks - 1) }), ...off },
    { label: t('stage.menu.resetTransform'), onSelect: props('box', null), ...off },
    'separator',
  );
  if (o.exportClip) items.push({ label: t('timeline.exportClip'), onSelect: o.exportClip });
  items.push({ label: t('stage.menu.delete'), danger: true, onSelect: () => { o.clear(); void o.edit([{ op: 'remove', clip: id }], 'history.stepDelete'); }, ...off });
  return joined(items);
}

/** The override entries that hide or lock a layer, as "Show…" and "Unlock…" submenus. */
export function recoveryMenu(film: Film | null, o: { t: Words; edit: Edit }): MenuItem[] {
  const shown: MenuItem[] = [];
  const unlocked: MenuItem[] = [];
  for (const { clip, locked } of clipsOf(film)) {
    if (locked || !Array.isArray(clip?.overrides)) continue;
    for (const e of clip.overrides) {
      if (!isObj(e) || typeof e.at !== 'string') continue;
      const l = { clip: clip.id, at: e.at, n: typeof e.n === 'number' ? e.n : undefined };
      const label = `${e.at}${l.n !== undefined ? ` (${l.n})` : ''} · ${clip.id}`;
      const run = (patch: LayerPatch) => () => {
        const op = overrideEdit(film, l, patch);
        if (op) void o.edit([op], 'history.stepEdit');
      };
      if (isObj(e.style) && e.style.visibility === 'hidden') shown.push({ label, onSelect: run({ style: { visibility: null } }) });
      if (e.lock === true) unlocked.push({ label, onSelect: run({ lock: false }) });
    }
  }
  const out: MenuItem[] = [];
  if (shown.length) out.push({ label: `${o.t('stage.menu.show')}…`, onSelect: () => {}, submenu: shown });
  if (unlocked.length) out.push({ label: `${o.t('stage.menu.unlock')}…`, onSelect: () => {}, submenu: unlocked });
  return out;
}

/** Menu items joined with separators that never start or end the menu or stand twice. */
export function joined(...parts: MenuItem[][]): MenuItem[] {
  const out: MenuItem[] = [];
  for (const part of parts) {
    if (!part.length) continue;
    if (out.length) out.push('separator');
    out.push(...part);
  }
  return out.filter((it, i) => it !== 'separator' || (i > 0 && i < out.length - 1 && out[i - 1] !== 'separator'));
}
