// The layers pane on the project page: the pane wired to the page's stage, selection and edits,
// with a line's menu (copy, paste, hide, delete) until the stage has a context menu of its own.
//
//   <Layers width={240} page={page} lanes={lanes} onClose={() => hide()} />

import { useMemo, useState } from 'react';
import { ContextMenu, type MenuAt, type MenuItem } from '../../lib/ui/ContextMenu';
import { useWords } from '../../lib/prefs';
import type { ProjectPage } from '../page/page';
import type { TimelineLane } from '../timeline/lanes';
import { deskOf } from './desk';
import { LayersPane } from './LayersPane';
import { layerHandlers, liveAsk, rowTarget } from './wire';
import './layers.css';

export function Layers({ width, page, lanes, onClose }: { width: number; page: ProjectPage; lanes: TimelineLane[]; onClose: () => void }) {
  const t = useWords();
  const [menu, setMenu] = useState<{ at: MenuAt; items: MenuItem[] } | null>(null);
  const ask = useMemo(() => liveAsk(page), [page]);
  const blocks = useMemo(() => new Map(lanes.flatMap((l) => l.blocks).filter((b) => b.clipId).map((b) => [b.clipId!, b])), [lanes]);
  const clipOf = (id: string) => {
    const b = blocks.get(id);
    return b ? { title: b.title, kind: b.kind } : null;
  };
  // The stage's one layer, or the members of its layer group.
  const chosen = page.layer ? [page.layer] : page.layers;
  const chosenKey = chosen.map((l) => `${l.clip} ${String(l.loc)}`).join('\n');
  const selectedLayers = useMemo(() => chosen.flatMap((l) => (typeof l.loc === 'string' ? [{ clipId: l.clip, loc: l.loc }] : [])), [chosenKey]);
  const on = layerHandlers(page, t);
  const desk = deskOf(page, t);
  const said = (p: Promise<string | null>) => { void p.then((m) => { if (m) page.say(m, true); }); };
  on.onMenu = (ref, at) => {
    const items: MenuItem[] = [];
    const row = ref.row;
    if (row) items.push({ label: t('layers.copy'), onSelect: () => said(desk.copy([{ clip: ref.clipId, ...rowTarget(row) }])) });
    items.push({ label: t('layers.paste'), disabled: !desk.clipboard, hint: desk.clipboard ? undefined : t('layers.nothingCopied'), onSelect: () => said(desk.paste(ref.clipId)) });
    if (row) {
      items.push({ label: t(row.hidden ? 'layers.showLayer' : 'layers.hideLayer'), onSelect: () => on.onToggle(ref.clipId, row, 'hidden') });
      if (!row.locked) items.push('separator', { label: t('layers.delete'), danger: true, onSelect: () => on.onDelete(ref.clipId, row) });
    }
    setMenu({ at, items });
  };
  return (
    <>
      <LayersPane width={width} ask={ask} playheadMs={page.playheadMs} playing={page.playing} filmKey={page.film} pagesKey={`${page.reloads} ${page.appeared}`}
        clipOf={clipOf} selectedLayers={selectedLayers} selectedClips={page.selected} on={on} onClose={onClose} />
      {menu ? <ContextMenu at={menu.at} items={menu.items} onClose={() => setMenu(null)} /> : null}
    </>
  );
}
