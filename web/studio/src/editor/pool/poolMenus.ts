// The media pool's context menus: a file's, a folder's, several items', and the empty space's, each
// offering what applies to what was pressed (the link items only for links, "Show original" and
// "Copy into project" only while the target is there, sound extraction for videos, covers for
// pictures, no rename for pages). The Saved scope leaves out what only a project does: its doers
// for those are missing, and its pages can be renamed.
//
//   const menus = poolMenus(t, doers);
//   setMenu({ ...at, items: menus.file(target, at) });

import type { MenuAt, MenuItem } from '../../lib/ui/ContextMenu';
import { format } from '../../lib/words';
import type { PoolEntry } from './pool';
import type { Words } from '../../lib/words';

/** What a menu acts on: a file (with its entry) or a folder, and whether it is a link and missing. */
export type Target = { path: string; name: string; folder: boolean; kind?: string; entry?: PoolEntry; linked?: boolean; missing?: boolean };

/** What the items do; `refer` is left out where references are not offered, and every optional one
 *  in the Saved scope (`saved`), whose pages may be renamed. */
export type MenuDoers = {
  saved?: boolean;
  refer?: (x: Target) => void;
  reveal: (x: Target, original?: boolean) => void;
  copyPath: (x: Target) => void;
  addToSaved?: (xs: Target[]) => void;
  relink?: (x: Target) => void;
  collect?: (xs: Target[]) => void;
  extractAudio?: (x: Target) => void;
  setCover?: (x: Target) => void;
  rename: (x: Target) => void;
  moveTo: (paths: string[], at: MenuAt) => void;
  remove: (xs: Target[]) => void;
  newFolder: () => void;
  bring: (mode: 'copy' | 'link', what: 'files' | 'folder') => void;
};

export function poolMenus(t: Words, d: MenuDoers) {
  const linkItems = (x: Target): MenuItem[] => {
    if (!x.linked || !d.relink || !d.collect) return [];
    const items: MenuItem[] = [];
    if (!x.missing) items.push({ label: t('pool.showOriginal'), onSelect: () => d.reveal(x, true) });
    items.push({ label: t('pool.relink'), onSelect: () => d.relink!(x) });
    if (!x.missing) items.push({ label: `${t('pool.collect')} — ${t('pool.collectNote')}`, onSelect: () => d.collect!([x]) });
    return [...items, 'separator'];
  };
  const reveal = (x: Target): MenuItem => ({ label: t('editor.revealIn'), onSelect: () => d.reveal(x) });
  const copyPath = (x: Target): MenuItem => ({ label: t('pool.copyPath'), onSelect: () => d.copyPath(x) });
  const moveAndDelete = (x: Target, at: MenuAt): MenuItem[] => [
    { label: t('pool.moveTo'), onSelect: () => d.moveTo([x.path], at) },
    { label: t('pool.delete'), danger: true, onSelect: () => d.remove([x]) },
  ];
  return {
    file(x: Target, at: MenuAt): MenuItem[] {
      const items: MenuItem[] = [];
      if (d.refer && x.entry) items.push({ label: t('pool.refer'), onSelect: () => d.refer!(x) }, 'separator');
      items.push(reveal(x), copyPath(x));
      if (d.addToSaved) items.push({ label: t('pool.addToSaved'), onSelect: () => d.addToSaved!([x]) });
      items.push('separator', ...linkItems(x));
      if (x.kind === 'video' && d.extractAudio) items.push({ label: t('pool.extractAudio'), onSelect: () => d.extractAudio!(x) });
      if (x.kind === 'image' && d.setCover) items.push({ label: t('pool.setCover'), onSelect: () => d.setCover!(x) });
      if (x.kind !== 'mg' || d.saved) items.push({ label: t('editor.rename'), onSelect: () => d.rename(x) });
      return [...items, ...moveAndDelete(x, at)];
    },
    folder(x: Target, at: MenuAt): MenuItem[] {
      return [reveal(x), copyPath(x), 'separator', ...linkItems(x), { label: t('editor.rename'), onSelect: () => d.rename(x) }, ...moveAndDelete(x, at)];
    },
    many(targets: Target[], at: MenuAt): MenuItem[] {
      const links = targets.filter((x) => x.linked && !x.missing && !x.folder);
      const items: MenuItem[] = links.length > 0 && d.collect ? [{ label: t('pool.collect'), onSelect: () => d.collect!(links) }] : [];
      if (d.addToSaved) items.push({ label: t('pool.addToSaved'), onSelect: () => d.addToSaved!(targets) });
      return [...items,
        { label: t('pool.moveTo'), onSelect: () => d.moveTo(targets.map((x) => x.path), at) },
        'separator',
        { label: format(t('pool.deleteN'), { n: targets.length }), danger: true, onSelect: () => d.remove(targets) }];
    },
    empty(): MenuItem[] {
      const items: MenuItem[] = [
        { label: t('pool.newFolder'), onSelect: d.newFolder },
        { label: t('pool.import'), onSelect: () => d.bring('copy', 'files') },
      ];
      if (d.saved) return items;
      return [...items,
        { label: t('pool.linkFiles'), onSelect: () => d.bring('link', 'files') },
        { label: t('pool.linkFolder'), onSelect: () => d.bring('link', 'folder') },
      ];
    },
  };
}
