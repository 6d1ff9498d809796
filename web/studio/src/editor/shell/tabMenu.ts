// The menu of a tab in the desktop program's tab strip: rename, cover (the page's own tab only),
// reveal, and closing the tab, the others or those to its right.

import type { Tab } from '../../lib/host';
import type { MenuItem } from '../../lib/ui/ContextMenu';
import type { Words } from '../../lib/words';

/** The tab menu's items for the tab at `index` of `list`; `own` when it is the page's own tab. */
export function tabMenuItems(list: Tab[], index: number, own: boolean, t: Words, act: {
  rename: () => void; cover: () => void; reveal: () => void; close: (ids: string[]) => void;
}): MenuItem[] {
  const tab = list[index];
  const others = list.filter((x) => x.id !== tab.id).map((x) => x.id);
  const right = list.slice(index + 1).map((x) => x.id);
  return [
    { label: t('editor.rename'), onSelect: act.rename },
    ...(own ? [{ label: t('editor.useFrameAsCover'), onSelect: act.cover }] : []),
    { label: t('editor.revealIn'), onSelect: act.reveal },
    'separator',
    { label: t('editor.closeTab'), onSelect: () => act.close([tab.id]) },
    { label: t('editor.closeOtherTabs'), onSelect: () => act.close(others), disabled: others.length === 0 },
    { label: t('editor.closeTabsRight'), onSelect: () => act.close(right), disabled: right.length === 0 },
  ];
}
