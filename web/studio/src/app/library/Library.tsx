// The project library: the person's projects as cards or rows, library folders in a sidebar tree,
// search, sorting, selection, and the library's actions. Shown as the home page or as a dialog over
// the project editor. Its lists are lists.ts's, its screen state state.ts's, the ways into a project
// opening.ts's and the changes to the lists edits.ts's; this file puts them on the screen.
//
//   <Library mode="page" currentId="" host={host} onOpen={(id) => navigate(`/projects/${id}`)} onRemoved={() => {}} />

import { useMemo, type ReactNode } from 'react';
import { Plus } from 'lucide-react';
import { currentLanguage, useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { ExamplesGallery } from '../examples/ExamplesGallery';
import { SkillsGallery } from '../../editor/skills/SkillsGallery';
import type { Action } from './cards';
import type { LibraryContext, LibraryProps, MoveTarget, Words } from './context';
import { useCovers } from './covers';
import { ConfirmDialog, MoveDialog } from './dialogs';
import { editActions } from './edits';
import { FetchDialog } from './FetchDialog';
import { FolderBrowser } from './FolderBrowser';
import { useFlash, useLibraryLists, usePosterRelist } from './lists';
import { folderCounts, titleOf, visibleFolders, visibleProjects, type FolderEntry, type ProjectEntry } from './model';
import { openingActions } from './opening';
import { Items, LibraryHeader, SelectionBar, TitleRow, type ItemCalls } from './panes';
import { Sidebar } from './Sidebar';
import { useLibraryState, type LibraryState } from './state';

export function Library(props: LibraryProps) {
  const t = useWords();
  const locale = currentLanguage();
  const untitled = t('project.untitled');
  const lists = useLibraryLists();
  const { projects, folders } = lists;
  const [flash, showFlash] = useFlash();
  const ui = useLibraryState(props, projects);
  const covers = useCovers(lists.setProjects, showFlash);
  const pictured = usePosterRelist(lists.load);
  const { view } = ui;

  const counts = useMemo(() => folderCounts(projects, folders), [projects, folders]);
  const shown = useMemo(() => visibleProjects(projects, folders, view, locale, untitled), [projects, folders, view, locale, untitled]);
  const shownFolders = useMemo(() => visibleFolders(folders, view, locale), [folders, view, locale]);
  const currentFolder = view.folder ? folders.find((f) => f.id === view.folder) : undefined;

  const ctx: LibraryContext = {
    t, untitled, props, lists, view, counts, busy: ui.busy, browsing: ui.browsing, flash: showFlash, setBusy: ui.setBusy,
    setBrowsing: ui.setBrowsing, setConfirm: ui.setConfirm, setSelected: ui.setSelected, setEditing: ui.setEditing,
    setMove: ui.setMove, showFolder: ui.showFolder,
  };
  const opening = openingActions(ctx);
  const edits = editActions(ctx);
  const calls: ItemCalls = {
    folderActions: (f) => folderMenu(t, ui, f, edits.askDeleteFolder),
    projectActions: (p) => projectMenu(t, ui, p, {
      open: () => void opening.openProject(p), locate: () => void opening.locate(p), remove: () => edits.askDelete([p.id]),
      changeCover: () => covers.change(p), restoreCover: () => void covers.restore(p), reveal: () => edits.reveal(p), untitled,
    }),
    openProject: (p) => void opening.openProject(p),
    renameProject: (p, text) => void edits.renameProject(p, text),
    renameFolder: (f, text) => void edits.renameFolder(f, text),
    locate: (p) => void opening.locate(p),
    remove: (p) => edits.askDelete([p.id]),
    pictured,
  };
  const showBanner = view.section === 'all' && !view.search.trim() && view.missing === 'all';

  const body = (
    <div className={`library library-${props.mode}`} onClick={() => ui.setMenu(null)} {...opening.drop}>
      {ui.sidebar ? (
        <Sidebar t={t} folders={folders} counts={counts} view={view} locale={locale} open={ui.treeOpen}
          onToggleTree={() => ui.setTreeOpen((o) => !o)} onHide={() => ui.setSidebar(false)}
          onSection={(section) => { ui.setView((v) => ({ ...v, section, folder: null, search: '' })); if (section !== 'all') ui.setSelected(null); }}
          onFolder={ui.showFolder} onNewFolder={() => void edits.newFolder()} />
      ) : null}
      <section className="library-main">
        <LibraryHeader t={t} ui={ui} closable={props.mode === 'dialog'} onClose={props.onClose} onOpenFolder={() => void opening.pickAndOpen()} />
        {view.section === 'examples' ? (
          <ExamplesGallery mode="start" heading={t('launcher.community')} focus={props.examples?.open}
            onStart={(url, exampleTitle) => ui.setFetching({ address: url, title: exampleTitle, start: true })} />
        ) : view.section === 'skills' ? (
          <SkillsGallery heading={t('gallery.title')} projectId={props.currentId || undefined} />
        ) : <>
          {showBanner ? (
            <button type="button" className="library-banner" disabled={Boolean(ui.busy)} onClick={() => void opening.newProject()}>
              <Plus size={20} aria-hidden="true" />
              {currentFolder ? format(t('launcher.startCreateIn'), { name: currentFolder.name }) : t('launcher.startCreate')}
            </button>
          ) : null}
          <TitleRow t={t} ui={ui} folder={currentFolder} folders={folders} counts={counts} shownCount={shown.length}
            onRenameFolder={(f, text) => void edits.renameFolder(f, text)} />
          <Items t={t} ui={ui} state={lists.state} onRetry={() => void lists.load()} shown={shown} shownFolders={shownFolders}
            projects={projects} folders={folders} counts={counts} locale={locale} untitled={untitled} calls={calls} />
        </>}
        {ui.selected ? <SelectionBar t={t} selected={ui.selected} shown={shown} setSelected={ui.setSelected} onDelete={edits.askDelete} /> : null}
      </section>
      {ui.busy ? <div className="library-busy" role="status"><span className="library-spinner" />{ui.busy === 'creating' ? t('projects.creating') : t('projects.opening')}</div> : null}
      {flash ? <div className="library-flash" role="status">{flash}</div> : null}
      <LibraryDialogs t={t} ui={ui} folders={folders} locale={locale} untitled={untitled}
        onFetched={(id) => { ui.setFetching(null); ui.setBusy('opening'); void lists.load(); opening.handTo(id); }}
        onMove={(target, to) => void edits.moveTo(target, to)} onCreateFolder={edits.createFolder} onBrowsePick={opening.onBrowsePick} />
      {covers.input}
    </div>
  );
  if (props.mode === 'page') return body;
  return (
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) props.onClose?.(); }}>
      <div className="library-dialog" role="dialog" aria-modal="true">{body}</div>
    </div>
  );
}

/** The dialogs over the library: the question, fetching from GitHub, moving into a folder, the
 *  in-app folder browser. */
function LibraryDialogs(p: {
  t: Words; ui: LibraryState; folders: FolderEntry[]; locale: string; untitled: string; onFetched: (id: string) => void;
  onMove: (target: MoveTarget, to: string | null) => void;
  onCreateFolder: (name: string, parent: string | null) => Promise<string>;
  onBrowsePick: (path: string, startFilm: boolean) => Promise<void>;
}): ReactNode {
  const { t, ui } = p;
  const { confirm, fetching, move, browsing } = ui;
  return (
    <>
      {confirm ? <ConfirmDialog t={t} c={confirm} onDone={() => ui.setConfirm(null)} /> : null}
      {fetching ? (
        <FetchDialog url={fetching.address} start={fetching.start} title={fetching.title} onClose={() => ui.setFetching(null)} onDone={p.onFetched} />
      ) : null}
      {move ? <MoveDialog t={t} target={move} folders={p.folders} locale={p.locale} onMove={(to) => p.onMove(move, to)} onClose={() => ui.setMove(null)}
        onCreate={p.onCreateFolder} /> : null}
      {browsing ? (
        <FolderBrowser mode={browsing.mode} onPick={p.onBrowsePick} onClose={() => ui.setBrowsing(null)}
          title={browsing.mode === 'open' ? t('projects.browse.title') : format(t('projects.locateTitle'), { name: titleOf(browsing.project, p.untitled) })}
          subtitle={browsing.mode === 'locate' ? browsing.project.path : undefined} />
      ) : null}
    </>
  );
}

const hasCover = (p: ProjectEntry) => p.cover !== undefined && p.cover !== null && p.cover !== '';

/** A project card's menu: a missing project can only be located or taken off the list. */
function projectMenu(t: Words, ui: LibraryState, p: ProjectEntry, run: {
  open: () => void; locate: () => void; remove: () => void; changeCover: () => void; restoreCover: () => void; reveal: () => void; untitled: string;
}): Action[] {
  if (p.missing) {
    return [
      { label: t('projects.locate'), run: run.locate },
      { label: t('projects.removeFromList'), run: run.remove },
    ];
  }
  return [
    { label: t('projectMenu.open'), run: run.open },
    { label: t('projectMenu.rename'), run: () => ui.setEditing({ kind: 'project', id: p.id }) },
    { label: t('library.select'), run: () => { ui.setEditing(null); ui.setSelected(new Set([p.id])); } },
    { label: t('projects.moveToFolder'), run: () => ui.setMove({ kind: 'project', id: p.id, name: titleOf(p, run.untitled), from: p.folderId ?? null }) },
    { label: t('projects.changeCover'), run: run.changeCover },
    ...(hasCover(p) ? [{ label: t('projects.restoreCover'), run: run.restoreCover }] : []),
    { label: t('projects.revealFolder'), run: run.reveal },
    { label: t('projectMenu.delete'), run: run.remove, danger: true },
  ];
}

function folderMenu(t: Words, ui: LibraryState, f: FolderEntry, askDelete: (f: FolderEntry) => void): Action[] {
  return [
    { label: t('projects.renameFolder'), run: () => ui.setEditing({ kind: 'folder', id: f.id }) },
    { label: t('projects.moveTo'), run: () => ui.setMove({ kind: 'folder', id: f.id, name: f.name, from: f.parentId ?? null }) },
    { label: t('projects.deleteFolder'), run: () => askDelete(f), danger: true },
  ];
}
