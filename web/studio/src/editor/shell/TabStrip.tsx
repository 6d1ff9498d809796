// The desktop program's tab strip in the project page's title bar: one tab per open project, shown,
// closed, reordered and renamed through the bridge's tabs.
import { useEffect, useRef, useState } from 'react';
import { Loader2, Plus, X } from 'lucide-react';
import { studioApi } from '../../lib/api';
import { listen, type StudioHost, type Tab } from '../../lib/host';
import { useWords } from '../../lib/prefs';
import { DRAG_TYPES } from '../../lib/storage';
import { ContextMenu, type MenuAt } from '../../lib/ui/ContextMenu';
import { NAME_MAX, renameFailure } from '../page/pageActions';
import { tabMenuItems } from './tabMenu';

/** A second click on the page's own tab within this time of it coming to the front starts renaming. */
const RENAME_CLICK_MS = 500;

type Props = {
  host: StudioHost;
  projectId: string;
  name: string;
  onRename: (name: string) => void;
  onOpenLauncher: () => void;
  /** Uses the playhead's frame as this project's cover. */
  onCover: () => void;
  say: (text: string, error?: boolean) => void;
};

export function TabStrip({ host, projectId, name, onRename, onOpenLauncher, onCover, say }: Props) {
  const t = useWords();
  const tabs = host.tabs!;
  const [list, setList] = useState<Tab[]>([]);
  const [self, setSelf] = useState<string | null>(null);
  const [editing, setEditing] = useState<string | null>(null);
  const [menu, setMenu] = useState<(MenuAt & { index: number }) | null>(null);
  const frontAt = useRef(0);
  useEffect(() => {
    tabs.list?.().then((l) => { setSelf(l?.self ?? null); if (Array.isArray(l?.tabs)) setList(l.tabs); }, () => {});
    const off = listen(tabs.onChange, tabs, (l: Tab[]) => { if (Array.isArray(l)) setList(l); });
    const offPick = listen(tabs.onPick, tabs, onOpenLauncher);
    return () => { off(); offPick(); };
  }, [tabs]);
  const own = list.find((x) => x.id === self);
  useEffect(() => { if (own?.active) frontAt.current = Date.now(); }, [own?.active]);

  const titleOf = (tab: Tab) => tab.title || (tab.projectId === projectId ? name : '') || t('editor.untitled');
  const rename = (tab: Tab, to: string) => {
    setEditing(null);
    const from = titleOf(tab);
    if (to === '' || to === from) return;
    if (tab.projectId === projectId) { onRename(to); return; }
    studioApi.rename(tab.projectId, to).then(() => tabs.retitle?.(tab.id, to), (e) => say(renameFailure(e, to, t), true));
  };

  return (
    <div className="tab-strip" role="tablist">
      {list.map((tab, i) => (
        <div key={tab.id} role="tab" aria-selected={tab.active} className={`tab${tab.active ? ' active' : ''}`} draggable={editing !== tab.id}
          onDragStart={(e) => e.dataTransfer.setData(DRAG_TYPES.tab, tab.id)}
          onDragOver={(e) => { if (e.dataTransfer.types.includes(DRAG_TYPES.tab)) e.preventDefault(); }}
          onDrop={(e) => { const id = e.dataTransfer.getData(DRAG_TYPES.tab); if (id && id !== tab.id) tabs.move?.(id, i); }}
          onMouseDown={(e) => { if (e.button === 1) { e.preventDefault(); tabs.close?.(tab.id); } }}
          onClick={() => {
            if (!tab.active) { tabs.show?.(tab.id); return; }
            if (tab.id === self && Date.now() - frontAt.current <= RENAME_CLICK_MS) setEditing(tab.id);
          }}
          onDoubleClick={() => { if (tab.active) setEditing(tab.id); }}
          onContextMenu={(e) => { e.preventDefault(); setMenu({ x: e.clientX, y: e.clientY, index: i }); }}>
          {tab.working ? <Loader2 size={12} className="spin" aria-hidden="true" /> : null}
          {tab.asking ? <span className="tab-asking" aria-hidden="true" /> : null}
          {editing === tab.id ? (
            <input autoFocus maxLength={NAME_MAX} defaultValue={titleOf(tab)} placeholder={t('editor.untitled')} aria-label={t('editor.rename')}
              onBlur={(e) => rename(tab, e.currentTarget.value.trim())}
              onKeyDown={(e) => {
                if (e.key === 'Enter') e.currentTarget.blur();
                else if (e.key === 'Escape') setEditing(null);
              }} />
          ) : <span className="tab-title">{titleOf(tab)}</span>}
          {typeof tab.exporting === 'number' ? <span className="muted">{Math.round(tab.exporting * 100)}%</span> : null}
          <button type="button" className="tab-close" aria-label={t('project.close')}
            onClick={(e) => { e.stopPropagation(); tabs.close?.(tab.id); }}><X size={12} aria-hidden="true" /></button>
        </div>
      ))}
      <button type="button" className="tab-new" aria-label={t('editor.openProject')} title={t('editor.openProject')} onClick={onOpenLauncher}>
        <Plus size={14} aria-hidden="true" />
      </button>
      {menu && list[menu.index] ? (
        <ContextMenu at={menu} label={titleOf(list[menu.index])} onClose={() => setMenu(null)}
          items={tabMenuItems(list, menu.index, list[menu.index].id === self, t, {
            rename: () => setEditing(list[menu.index].id),
            cover: onCover,
            reveal: () => { studioApi.revealProject(list[menu.index].projectId).catch(() => {}); },
            close: (ids) => { for (const id of ids) tabs.close?.(id); },
          })} />
      ) : null}
    </div>
  );
}
