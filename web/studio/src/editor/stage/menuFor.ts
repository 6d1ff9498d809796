// The stage's menus on the project page: the layer and clip menus of menus.ts with their acts bound
// to what the page already does elsewhere (the layers pane's copy, paste, delete and restack, the
// inspector's picture rule, the timeline's split, copy, paste and duplicate, the export center), so
// that a menu item and the same gesture elsewhere write alike.
//
//   const items = stageMenu(page, sel, { t, startText, startCrop, select, startMask });

import type { MenuItem } from '../../lib/ui/ContextMenu';
import type { StageLayer } from '../page/contracts';
import type { ProjectPage } from '../page/page';
import { deskOf } from '../layers/desk';
import { deleteLayers, layerHandlers } from '../layers/wire';
import { pickAndImport } from '../page/pickers';
import { lastCopied } from '../timeline/paste';
import { mediaPictureUrl } from '../page/media';
import { PICTURE_FILE, PICTURE_TYPES, canTakePicture, putPicture } from './drops';
import { clipMenu, joined, layerMenu } from './menus';
import { clipById, entryOf } from './model';
import { groupMenu } from './groupMenu';
import type { GroupAlign } from './group';
import { editorKeys } from '../shortcuts/keys';
import { showCombo } from '../shortcuts/keymap';
import type { Film } from '../filmops';
import { kindOf } from '@film-doc';
import type { Words, WordKey } from '../../lib/words';

/** What the stage's own controller does for its menus. */
export type MenuHooks = {
  t: Words;
  startText: () => void;
  /** Opens crop mode; null when the clip cannot be cropped. */
  startCrop: (() => void) | null;
  /** Selects a layer (by its record) or a clip as a whole, or nothing. */
  select: (s: { kind: 'clip'; id: string } | { kind: 'layer'; layer: StageLayer } | null) => void;
  /** Starts mask editing on a whole clip with a shape (null takes the mask away); null without. */
  startMask: ((shape: string | null) => void) | null;
  /** The clip's current mask shape, null for none. */
  maskShape: string | null;
};

/** The word of the layer menu item a key runs, null for none: "]" and "[" restack, Control or
 *  Command with Shift and H or L hide and lock, and the remove key deletes (copy and paste are the
 *  page's own keys). */
export function layerShortcut(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean }, remove: boolean, hidden: boolean, locked: boolean): WordKey | null {
  const mod = e.ctrlKey || e.metaKey;
  if (!mod && !e.altKey && e.key === ']') return 'stage.menu.front';
  if (!mod && !e.altKey && e.key === '[') return 'stage.menu.back';
  if (mod && e.shiftKey && !e.altKey && e.key.toLowerCase() === 'h') return hidden ? 'stage.menu.show' : 'stage.menu.hide';
  if (mod && e.shiftKey && !e.altKey && e.key.toLowerCase() === 'l') return locked ? 'stage.menu.unlock' : 'stage.menu.lock';
  return remove ? 'stage.menu.delete' : null;
}

/** The keys the layer menu shows, as the platform writes them. */
function layerKeys() {
  const apple = /Mac|iPhone|iPad/.test(navigator.platform);
  const k = editorKeys();
  return { hide: showCombo('mod+shift+h', apple), lock: showCombo('mod+shift+l', apple), copy: k.hint('copy'), paste: k.hint('paste'), remove: k.hint('remove') };
}

/** Runs the item of a layer's menu that a key names (a disabled one still takes its key); whether
 *  the key was the menu's. */
export function runLayerKey(e: KeyboardEvent, film: Film | null, l: { clip: string; at: string; n?: number; locked?: boolean }, items: () => MenuItem[], t: Words): boolean {
  const own = entryOf(film, l);
  const hidden = typeof own?.style === 'object' && own.style?.visibility === 'hidden';
  return runItem(e, layerShortcut(e, editorKeys().is(e, 'remove'), hidden, !!l.locked), items, t);
}

/** Runs the item of a layer group's menu that a key names: Hide or Show, Lock or Unlock of every
 *  member and Delete, as on one layer (the group's menu has no restacking, so "]" and "[" are not
 *  its keys); whether the key was the menu's. */
export function runGroupKey(e: KeyboardEvent, film: Film | null, members: { clip: string; at: string; n?: number; locked?: boolean }[], items: () => MenuItem[], t: Words): boolean {
  const hidden = members.length > 0 && members.every((l) => { const own = entryOf(film, l); return typeof own?.style === 'object' && own.style?.visibility === 'hidden'; });
  const locked = members.length > 0 && members.every((l) => !!l.locked);
  const word = layerShortcut(e, editorKeys().is(e, 'remove'), hidden, locked);
  return runItem(e, word === 'stage.menu.front' || word === 'stage.menu.back' ? null : word, items, t);
}

/** Runs the menu item of this word (a disabled one still takes its key); whether there was one. */
function runItem(e: KeyboardEvent, word: WordKey | null, items: () => MenuItem[], t: Words): boolean {
  const it = word ? items().find((x) => x !== 'separator' && x.label === t(word)) : undefined;
  if (!it || it === 'separator') return false;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (!it.disabled) it.onSelect();
  return true;
}

/** The most pictures a Replace picture submenu lists. */
const MOST_PICTURES = 40;

/** Shows a refusal's words as an error toast. */
const shown = (page: ProjectPage) => (m: string | null) => { if (m) page.say(m, true); };

/** The Replace picture items of a layer, null when it has no picture to replace. */
function pictureItems(page: ProjectPage, l: StageLayer, h: MenuHooks): MenuItem[] | null {
  if (!canTakePicture(l)) return null;
  const say = shown(page);
  const pics = (page.listing?.files ?? []).filter((f) => PICTURE_FILE.test(f.path)).slice(0, MOST_PICTURES);
  const items: MenuItem[] = pics.map((f) => ({
    label: f.path.split('/').pop() ?? f.path, image: mediaPictureUrl(page.id, 'poster', f.path, f.mtime ?? 0),
    onSelect: () => void putPicture(page, l, f.path).then(say),
  }));
  const fromComputer = async () => {
    const got = await pickAndImport(page.id, { accept: PICTURE_TYPES, only: (f) => PICTURE_FILE.test(f.name), refused: () => page.say(h.t('inspector.notAPicture'), true) })
      .catch((e: unknown) => { page.say(e instanceof Error ? e.message : String(e), true); return null; });
    if (got) say(await putPicture(page, l, got.path));
  };
  if (items.length) items.push('separator');
  items.push({ label: h.t('inspector.fromComputer'), onSelect: () => void fromComputer() });
  if ((l.picture as { changed?: boolean } | undefined)?.changed) items.push({ label: h.t('inspector.ownPicture'), onSelect: () => void putPicture(page, l, null).then(say) });
  return items;
}

/** The style patches a restack makes, as the layers pane keeps them. */
type Restacked = Parameters<ReturnType<typeof layerHandlers>['onRestack']>[1];

/** Restacks a layer in its page: the film page's answer becomes override style patches of the
 *  layers it names, or a notice of why nothing changed. */
async function arrange(page: ProjectPage, l: StageLayer, to: 'front' | 'back', t: Words) {
  const got = (await page.stageAsk?.('arrange', { handle: l.handle, to }).catch(() => null)) as { edits?: Restacked; reason?: string | null } | null;
  if (!got || !Array.isArray(got.edits)) return page.say(t('layers.cantRestack'));
  if (got.edits.length === 0) {
    const why = got.reason === 'alone' ? 'stage.menu.alone' : got.reason === 'blocked' ? 'layers.blocked' : to === 'front' ? 'stage.menu.alreadyFront' : 'stage.menu.alreadyBack';
    return page.say(t(why));
  }
  layerHandlers(page, t).onRestack(l.clip, got.edits);
}

/** The nearest parent layer of a layer as the film page describes it, null when it has none. */
async function parentOf(page: ProjectPage, l: StageLayer): Promise<StageLayer | null> {
  const parents = Array.isArray(l.parents) ? (l.parents as { loc?: unknown }[]) : [];
  const loc = parents[0]?.loc;
  if (typeof loc !== 'string') return null;
  const got = (await page.stageAsk?.('layer', { clip: l.clip, loc, detail: true, any: true }).catch(() => null)) as StageLayer | null;
  return got && got.rect ? got : null;
}

export function layerMenuOf(page: ProjectPage, l: StageLayer, h: MenuHooks): MenuItem[] {
  const { t } = h;
  const desk = deskOf(page, t);
  const target = targetOf(l);
  const say = shown(page);
  const parents = Array.isArray(l.parents) ? l.parents : [];
  return layerMenu(page.film, { ...target, locked: !!l.locked, text: l.text as { value: string } | undefined }, {
    t, edit: page.edit.bind(page),
    startText: h.startText,
    wholeClip: () => h.select({ kind: 'clip', id: l.clip }),
    pictures: pictureItems(page, l, h),
    arrange: typeof l.handle === 'number' ? (to) => void arrange(page, l, to, t) : null,
    parent: parents.length ? () => void parentOf(page, l).then((p) => { if (p) h.select({ kind: 'layer', layer: p }); }) : null,
    copy: () => void desk.copy([target]).then(say),
    paste: desk.clipboard ? () => void desk.paste(l.clip).then(say) : null,
    remove: () => {
      h.select(null);
      void deleteLayers(page, [target], t).then(say);
    },
    keys: layerKeys(),
  });
}

/** A layer's target as the layers pane names it. */
const targetOf = (l: StageLayer) => ({ clip: l.clip, at: l.at, n: typeof l.n === 'number' ? l.n : undefined });

/** A layer group's menu with copy, paste (into the first member's page) and delete of every member
 *  bound to the layers pane's own; `locked` says a member's track is locked. */
export function groupMenuOf(page: ProjectPage, layers: StageLayer[], h: Pick<MenuHooks, 't' | 'select'> & { align: (how: GroupAlign) => void; locked: boolean }): MenuItem[] {
  const { t } = h;
  const desk = deskOf(page, t);
  const targets = layers.map(targetOf);
  const say = shown(page);
  const keys = layerKeys();
  return groupMenu(page.film, layers.map((l) => ({ ...targetOf(l), locked: !!l.locked })), {
    t, edit: page.edit.bind(page), align: h.align, locked: h.locked,
    copy: () => void desk.copy(targets).then(say),
    paste: desk.clipboard && layers.length ? () => void desk.paste(layers[0].clip).then(say) : null,
    remove: () => {
      h.select(null);
      void deleteLayers(page, targets, t).then(say);
    },
    keys,
  });
}

export function clipMenuOf(page: ProjectPage, id: string, h: MenuHooks): MenuItem[] {
  const acts = page.clipActs;
  const copied = lastCopied.current;
  // The project editor's own items come first.
  const own: MenuItem[] = [];
  if (acts?.addToSaved) own.push({ label: h.t('timeline.addToSaved'), onSelect: () => acts.addToSaved!(id) });
  if (acts?.refer) own.push({ label: h.t('pool.refer'), onSelect: () => acts.refer!(id) });
  return joined(own, clipMenu(page.film, id, {
    t: h.t, edit: page.edit.bind(page),
    crop: h.startCrop,
    clear: () => h.select(null),
    playheadMs: page.playheadMs,
    span: acts?.span(id) ?? null,
    split: acts?.split,
    copy: acts?.copy,
    paste: acts ? (copied && copied.entries.length ? acts.paste : null) : undefined,
    duplicate: acts?.duplicate,
    mask: h.startMask ? { current: h.maskShape, start: h.startMask } : null,
    // The export center renders page clips alone.
    exportClip: acts?.exportClip && kindOf(clipById(page.film, id)) === 'page' ? () => acts.exportClip!(id) : undefined,
  }));
}
