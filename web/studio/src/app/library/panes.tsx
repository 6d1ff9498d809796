// The library's main column from the top: the header (search, the import menu, the dialog's close
// button), the title row (the folder path or the section's title, the missing filter, the sort, cards
// or rows), the items themselves and the bar of a selection.
//
//   <LibraryHeader t={t} ui={ui} closable onOpenFolder={() => void opening.pickAndOpen()} onClose={props.onClose} />

import { ChevronDown, LayoutGrid, List, PanelLeftOpen, Search, X } from 'lucide-react';
import { ChoiceMenu } from '../../lib/ui/ChoiceMenu';
import { AccountButton } from '../account/AccountButton';
import { format, type WordKey } from '../../lib/words';
import { Breadcrumb, FolderCard, ProjectCard, type Action } from './cards';
import type { Words } from './context';
import { SORTS, folderPosters, type FolderEntry, type ProjectEntry, type Sort } from './model';
import type { LibraryState } from './state';

const SORT_WORDS: Record<Sort, WordKey> = {
  recent: 'library.sortRecent', newest: 'library.sortNewest', oldest: 'library.sortOldest',
  duration: 'library.sortDuration', title: 'library.sortTitle',
};

export function LibraryHeader({ t, ui, closable, onOpenFolder, onClose }: {
  t: Words; ui: LibraryState; closable: boolean; onOpenFolder: () => void; onClose?: () => void;
}) {
  const { view, setView, menu, setMenu } = ui;
  return (
    <header className="library-header" data-drag-area="">
      {!ui.sidebar ? <button type="button" aria-label={t('launcher.expandSidebar')} title={t('launcher.expandSidebar')} onClick={() => ui.setSidebar(true)}><PanelLeftOpen size={16} /></button> : null}
      <label className="library-search">
        <Search size={14} aria-hidden="true" />
        <input type="search" placeholder={t('launcher.searchPlaceholder')} value={view.search}
          onChange={(e) => { const s = e.target.value; setView((v) => (v.section === 'all' ? { ...v, search: s } : { ...v, section: 'all', folder: null, search: s })); }} />
      </label>
      <div className="library-menu-anchor">
        <button type="button" aria-haspopup="menu" aria-expanded={menu === 'import'} disabled={Boolean(ui.busy)}
          onClick={(e) => { e.stopPropagation(); setMenu(menu === 'import' ? null : 'import'); }}>{t('launcher.import')} <ChevronDown size={12} /></button>
        {menu === 'import' ? (
          <div className="library-menu-list" role="menu">
            <button type="button" role="menuitem" onClick={() => { setMenu(null); onOpenFolder(); }}>{t('projects.openFolder')}</button>
            <button type="button" role="menuitem" onClick={() => { setMenu(null); ui.setFetching({ title: t('fetch.title'), start: false }); }}>{t('projects.getFromGitHub')}</button>
          </div>
        ) : null}
      </div>
      <AccountButton />
      {closable ? <button type="button" aria-label={t('project.close')} title={t('project.close')} onClick={onClose}><X size={16} /></button> : null}
    </header>
  );
}

export function TitleRow(p: {
  t: Words; ui: LibraryState; folder: FolderEntry | undefined; folders: FolderEntry[]; counts: Map<string, number>; shownCount: number;
  onRenameFolder: (f: FolderEntry, text: string) => void;
}) {
  const { t, ui } = p;
  const { view, setView, editing, missingCount } = ui;
  const search = view.search.trim();
  const title = search ? t('launcher.results') : view.section === 'recent' ? t('launcher.recent') : t('launcher.works');
  const folder = view.section === 'all' && !search ? p.folder : undefined;
  return (
    <div className="library-title-row">
      {folder ? (
        <Breadcrumb t={t} folder={folder} folders={p.folders} count={p.counts.get(folder.id) ?? 0}
          editing={editing?.kind === 'folder' && editing.id === folder.id}
          onGo={ui.showFolder} onEdit={() => ui.setEditing({ kind: 'folder', id: folder.id })}
          onRename={(text) => p.onRenameFolder(folder, text)} onCancel={() => ui.setEditing(null)} />
      ) : (
        <h2>{title} <span className="muted">({view.missing === 'missing' ? missingCount : p.shownCount})</span></h2>
      )}
      {view.section === 'all' && missingCount > 0 ? (
        <button type="button" aria-pressed={view.missing === 'missing'} onClick={() => setView((v) => ({ ...v, missing: v.missing === 'missing' ? 'all' : 'missing' }))}>
          {t('launcher.tabMissing')} {missingCount}
        </button>
      ) : null}
      <span className="grow" />
      {view.section === 'all' ? (
        <span className="library-sort">{t('library.sortLabel')}
          <ChoiceMenu title={t('library.sortLabel')} value={view.sort} options={SORTS.map((s) => ({ value: s, label: t(SORT_WORDS[s]) }))}
            onChange={(sort) => setView((v) => ({ ...v, sort }))} />
        </span>
      ) : null}
      <button type="button" onClick={() => ui.setLayout((l) => (l === 'cards' ? 'list' : 'cards'))}>
        {ui.layout === 'cards' ? <><List size={14} /> {t('library.viewList')}</> : <><LayoutGrid size={14} /> {t('library.viewCards')}</>}
      </button>
    </div>
  );
}

/** What a project's or folder's card does. */
export type ItemCalls = {
  folderActions: (f: FolderEntry) => Action[];
  projectActions: (p: ProjectEntry) => Action[];
  openProject: (p: ProjectEntry) => void;
  renameProject: (p: ProjectEntry, text: string) => void;
  renameFolder: (f: FolderEntry, text: string) => void;
  locate: (p: ProjectEntry) => void;
  remove: (p: ProjectEntry) => void;
  pictured: (p: ProjectEntry) => void;
};

/** The folders and projects shown, as cards or rows; or the failed read, the spinner or the empty text. */
export function Items(p: {
  t: Words; ui: LibraryState; state: 'loading' | 'loaded' | 'failed'; onRetry: () => void; shown: ProjectEntry[]; shownFolders: FolderEntry[];
  projects: ProjectEntry[]; folders: FolderEntry[]; counts: Map<string, number>; locale: string; untitled: string; calls: ItemCalls;
}) {
  const { t, ui, calls } = p;
  const { view, editing, selected, menu } = ui;
  if (p.state === 'failed') {
    return <div className="library-failed" role="alert">{t('projects.loadFailed')} <button type="button" onClick={p.onRetry}>{t('projects.loadRetry')}</button></div>;
  }
  if (p.state === 'loading') return <div className="library-spinner" aria-busy="true" />;
  if (p.shown.length + p.shownFolders.length === 0) {
    const search = view.search.trim();
    const empty = search ? t('library.noMatches') : view.section === 'recent' ? t('launcher.recentEmpty') : view.folder ? t('launcher.folderEmpty') : t('launcher.projectsEmpty');
    return <p className="muted library-empty">{empty}</p>;
  }
  return (
    <div className={ui.layout === 'cards' ? 'library-grid' : 'library-list'}>
      {p.shownFolders.map((f) => (
        <FolderCard key={f.id} t={t} folder={f} count={p.counts.get(f.id) ?? 0} posters={folderPosters(f.id, p.projects, p.folders)}
          editing={editing?.kind === 'folder' && editing.id === f.id} menuOpen={menu === `f:${f.id}`} locale={p.locale}
          onOpen={() => ui.showFolder(f.id)} onMenu={() => ui.setMenu(`f:${f.id}`)}
          onRename={(text) => calls.renameFolder(f, text)} onCancel={() => ui.setEditing(null)}
          actions={calls.folderActions(f)} />
      ))}
      {p.shown.map((x) => (
        <ProjectCard key={x.id} t={t} project={x} untitled={p.untitled} locale={p.locale}
          selecting={selected !== null} selected={Boolean(selected?.has(x.id))}
          editing={editing?.kind === 'project' && editing.id === x.id} menuOpen={menu === `p:${x.id}`}
          onOpen={() => (selected ? ui.toggle(x.id) : calls.openProject(x))} onMenu={() => ui.setMenu(`p:${x.id}`)}
          onRename={(text) => calls.renameProject(x, text)} onCancel={() => ui.setEditing(null)}
          onLocate={() => calls.locate(x)} onRemove={() => calls.remove(x)}
          actions={calls.projectActions(x)} onPictured={() => calls.pictured(x)} />
      ))}
    </div>
  );
}

/** The bar of selection mode: the count, select all or none, delete, and leaving the mode. */
export function SelectionBar({ t, selected, shown, setSelected, onDelete }: {
  t: Words; selected: Set<string>; shown: ProjectEntry[]; setSelected: (s: Set<string> | null) => void; onDelete: (ids: string[]) => void;
}) {
  const all = shown.length > 0 && shown.every((p) => selected.has(p.id));
  return (
    <div className="library-selection" role="toolbar">
      <span>{format(t('library.selectedCount'), { n: selected.size })}</span>
      <button type="button" disabled={shown.length === 0}
        onClick={() => setSelected(shown.every((p) => selected.has(p.id)) ? new Set() : new Set(shown.map((p) => p.id)))}>
        {all ? t('library.deselectAll') : t('library.selectAll')}
      </button>
      <button type="button" className="danger" disabled={selected.size === 0} onClick={() => onDelete([...selected])}>{t('library.deleteSelected')}</button>
      <button type="button" onClick={() => setSelected(null)}>{t('library.cancelSelect')}</button>
    </div>
  );
}
