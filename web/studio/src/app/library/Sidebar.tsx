// The library's sidebar: the sections (home, recent, the community's examples, the skills) and the tree of
// library folders with their counts.
//
//   <Sidebar t={t} folders={folders} counts={counts} view={view} open={treeOpen} onFolder={showFolder} ... />

import type { ReactNode } from 'react';
import { ChevronDown, ChevronRight, FolderPlus, PanelLeftClose } from 'lucide-react';
import type { Words } from './context';
import { childrenOf, folderColour, type FolderEntry, type Section, type View } from './model';

export function Sidebar(p: {
  t: Words; folders: FolderEntry[]; counts: Map<string, number>; view: View; locale: string; open: boolean;
  onToggleTree: () => void; onHide: () => void; onSection: (s: Section) => void; onFolder: (id: string) => void; onNewFolder: () => void;
}) {
  const { t } = p;
  const tree = (parent: string | null, depth: number, seen: Set<string>): ReactNode[] =>
    childrenOf(parent, p.folders, p.locale).filter((f) => !seen.has(f.id)).flatMap((f) => [
      <button key={f.id} type="button" className={`library-tree-item${p.view.folder === f.id && p.view.section === 'all' ? ' current' : ''}`}
        style={{ paddingLeft: 10 + 14 * depth }} onClick={() => p.onFolder(f.id)}>
        <span className="library-badge" style={{ background: folderColour(f.id) }}>{[...f.name.trim()][0]?.toUpperCase() ?? ''}</span>
        <span className="library-tree-name">{f.name}</span>
        <span className="muted">{p.counts.get(f.id) ?? 0}</span>
      </button>,
      ...tree(f.id, depth + 1, new Set([...seen, f.id])),
    ]);
  const items = p.open ? tree(null, 0, new Set()) : [];
  return (
    <aside className="library-sidebar">
      <div className="library-brand"><span className="logo small">F</span> Frindlewick
        <button type="button" aria-label={t('launcher.collapseSidebar')} title={t('launcher.collapseSidebar')} onClick={p.onHide}><PanelLeftClose size={14} /></button>
      </div>
      <button type="button" className={p.view.section === 'all' && !p.view.folder ? 'current' : undefined} onClick={() => p.onSection('all')}>{t('launcher.home')}</button>
      <button type="button" className={p.view.section === 'recent' ? 'current' : undefined} onClick={() => p.onSection('recent')}>{t('launcher.recent')}</button>
      <button type="button" className={p.view.section === 'examples' ? 'current' : undefined} onClick={() => p.onSection('examples')}>{t('launcher.community')}</button>
      <button type="button" className={p.view.section === 'skills' ? 'current' : undefined} onClick={() => p.onSection('skills')}>{t('gallery.title')}</button>
      <div className="library-folders-head">
        <button type="button" className="link" aria-expanded={p.open} onClick={p.onToggleTree}>{p.open ? <ChevronDown size={12} /> : <ChevronRight size={12} />} {t('launcher.folders')}</button>
        <button type="button" aria-label={t('projects.newFolder')} title={t('projects.newFolder')} onClick={p.onNewFolder}><FolderPlus size={14} /></button>
      </div>
      {p.open && p.folders.length === 0 ? <p className="muted">{t('launcher.noFolders')}</p> : items}
    </aside>
  );
}
