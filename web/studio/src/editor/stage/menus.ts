// The stage's context menus: a layer's (retype, hide, lock, reset, whole clip, copy its words), a
// whole clip's (crop, restack among the tracks, reset its box, delete; all disabled on a locked
// track), and the recovery items that reach layers hidden or locked by an override, which can no
// longer be clicked. Each item's effect is an edit of the film through the page's edit store.
//
//   const items = clipMenu(film, 'a', { t, edit, crop });
//   const more = recoveryMenu(film, { t, edit });

import type { MenuItem } from '../../lib/ui/ContextMenu';
import type { Film, Op } from '../filmops';
import { applyOverride, type LayerPatch } from './geometry';

type Words = (key: string) => string;
type Edit = (ops: Op[], label: string) => Promise<string | null>;
export type MenuLayer = { clip: string; at: string; n?: number; locked?: boolean; text?: { value: string }; override?: unknown };

const clipsOf = (film: Film | null) => (Array.isArray(film?.tracks) ? film!.tracks : []).flatMap((tr: any, track: number) =>
  (Array.isArray(tr?.clips) ? tr.clips : []).map((clip: any) => ({ clip, track, locked: !!tr.locked })));
const isObj = (v: unknown): v is Record<string, any> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The edit that lays a patch over one layer's override entry (null removes the entry). */
export function overrideEdit(film: Film | null, l: { clip: string; at: string; n?: number }, patch: LayerPatch | null): Op | null {
  const c = clipsOf(film).find((x) => x.clip?.id === l.clip);
  if (!c) return null;
  return { op: 'props', edits: [{ clip: l.clip, prop: 'overrides', value: applyOverride(c.clip.overrides, l.at, l.n, patch) }] };
}

function entryOf(film: Film | null, l: MenuLayer) {
  const list = clipsOf(film).find((x) => x.clip?.id === l.clip)?.clip.overrides;
  return Array.isArray(list) ? list.find((e: any) => isObj(e) && e.at === l.at && (e.n ?? undefined) === l.n) : undefined;
}

export function layerMenu(film: Film | null, l: MenuLayer, o: { t: Words; edit: Edit; startText: () => void; wholeClip: () => void }): MenuItem[] {
  const { t } = o;
  const trackLocked = clipsOf(film).find((x) => x.clip?.id === l.clip)?.locked ?? false;
  const locked = !!l.locked || trackLocked;
  const lockHint = trackLocked ? t('timeline.trackLocked') : t('stage.menu.lockedLayer');
  const entry = entryOf(film, l);
  const hidden = isObj(entry?.style) && entry.style.visibility === 'hidden';
  const adjusted = isObj(entry) && Object.keys(entry).some((k) => k !== 'at' && k !== 'n');
  const run = (patch: LayerPatch | null) => () => {
    const op = overrideEdit(film, l, patch);
    if (op) void o.edit([op], 'history.stepEdit');
  };
  const items: MenuItem[] = [];
  if (l.text) items.push({ label: t('stage.menu.editText'), shortcut: 'Enter', onSelect: o.startText, disabled: locked, hint: locked ? lockHint : undefined }, 'separator');
  items.push(
    { label: t(hidden ? 'stage.menu.show' : 'stage.menu.hide'), onSelect: run({ style: { visibility: hidden ? null : 'hidden' } }), disabled: trackLocked, hint: trackLocked ? lockHint : undefined },
    { label: t(l.locked ? 'stage.menu.unlock' : 'stage.menu.lock'), onSelect: run({ lock: !l.locked }), disabled: trackLocked, hint: trackLocked ? lockHint : undefined },
    {
      label: t('stage.menu.reset'), onSelect: run(null), disabled: !adjusted || locked,
      hint: locked ? lockHint : !adjusted ? t('stage.menu.resetNone') : undefined,
    },
    'separator',
    { label: t('stage.menu.wholeClip'), onSelect: o.wholeClip },
  );
  if (l.text) items.push({ label: t('stage.menu.copyText'), onSelect: () => { void navigator.clipboard?.writeText(l.text!.value).catch(() => {}); } });
  return items;
}

export function clipMenu(film: Film | null, id: string, o: { t: Words; edit: Edit; crop: (() => void) | null; clear: () => void }): MenuItem[] {
  const { t } = o;
  const all = clipsOf(film);
  const c = all.find((x) => x.clip?.id === id);
  if (!c) return [];
  const tracks = Array.isArray(film?.tracks) ? film!.tracks.length : 0;
  const off = c.locked ? { disabled: true, hint: t('timeline.trackLocked') } : {};
  const props = (prop: string, value: unknown, label = 'history.stepEdit') => () => { void o.edit([{ op: 'props', edits: [{ clip: id, prop, value }] }], label); };
  const items: MenuItem[] = [];
  if (o.crop) items.push({ label: t('stage.menu.crop'), shortcut: 'C', onSelect: o.crop, ...off });
  items.push(
    { label: t('stage.menu.front'), onSelect: props('trackOrder', { from: c.track, to: 0 }), ...off },
    { label: t('stage.menu.back'), onSelect: props('trackOrder', { from: c.track, to: Math.max(0, tracks - 1) }), ...off },
    { label: t('stage.menu.resetTransform'), onSelect: props('box', null, 'history.stepMove'), ...off },
    'separator',
    { label: t('stage.menu.delete'), danger: true, onSelect: () => { o.clear(); void o.edit([{ op: 'remove', clip: id }], 'history.stepDelete'); }, ...off },
  );
  return items;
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
