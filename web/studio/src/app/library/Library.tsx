// The project library: the person's projects as cards or rows, library folders in a sidebar tree,
// search, sorting, selection, and the library's actions. Shown as the home page or as a dialog over
// the project editor.
//
//   <Library mode="page" currentId="" host={host} onOpen={(id) => navigate(`/projects/${id}`)} onRemoved={() => {}} />

import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import {
  Check, ChevronDown, ChevronRight, Folder, FolderPlus, Image as ImageIcon, LayoutGrid, List, MoreHorizontal,
  PanelLeftClose, PanelLeftOpen, Plus, Search, X,
} from 'lucide-react';
import { ApiError, apiCall, withTimeLimit } from '../../lib/api';
import { ExamplesGallery } from '../examples/ExamplesGallery';
import { FetchDialog } from './FetchDialog';
import { isFn, pickFolder, type StudioHost } from '../../lib/host';
import { currentLanguage, useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { LOCAL, WINDOW_EVENTS, readLocal } from '../../lib/storage';
import {
  SORTS, chainOf, childrenOf, committedFolderName, committedName, folderColour, folderCounts, folderPosters,
  holdColumns, posterOf, projectGradient, recheckDeletions, subtreeOf, titleOf, visibleFolders, visibleProjects,
  type Failure, type FolderEntry, type ProjectEntry, type Section, type Sort, type View,
} from './model';
import { FolderBrowser } from './FolderBrowser';
import { ChoiceMenu } from '../../lib/ui/ChoiceMenu';
import { useCovers } from './covers';

const LIMIT_MS = 15000;
const fn = isFn;
const SORT_WORDS: Record<Sort, string> = {
  recent: 'library.sortRecent', newest: 'library.sortNewest', oldest: 'library.sortOldest',
  duration: 'library.sortDuration', title: 'library.sortTitle',
};

type Props = {
  mode: 'page' | 'dialog';
  currentId: string;
  host: StudioHost | null;
  onOpen: (id: string) => void;
  onRemoved: () => void;
  onClose?: () => void;
};

type Browsing = { mode: 'open' } | { mode: 'locate'; project: ProjectEntry };
type Confirm = { title: string; text: string; button: string; danger: boolean; run: () => void };
type MoveTarget = { kind: 'project'; id: string; name: string; from: string | null } | { kind: 'folder'; id: string; name: string; from: string | null };

const RELIST_MS = 500;
const withPosters = (list: ProjectEntry[]) => list.map((p) => ({ ...p, poster: posterOf(p) }));

/** The loaded lists and the calls that change them. */
function useLibraryLists() {
  const [projects, setProjects] = useState<ProjectEntry[]>([]);
  const [folders, setFolders] = useState<FolderEntry[]>([]);
  const [state, setState] = useState<'loading' | 'loaded' | 'failed'>('loading');
  const loading = useRef(false);
  const loadedOnce = useRef(false);
  const load = useCallback(async () => {
    if (loading.current) return;
    loading.current = true;
    try {
      const [p, f] = await Promise.all([
        withTimeLimit(apiCall<{ projects: ProjectEntry[] }>('projects'), LIMIT_MS),
        withTimeLimit(apiCall<{ folders: FolderEntry[] }>('projects/folders'), LIMIT_MS),
      ]);
      setProjects(withPosters(Array.isArray(p.projects) ? p.projects : []));
      setFolders(Array.isArray(f.folders) ? f.folders : []);
      loadedOnce.current = true;
      setState('loaded');
    } catch {
      if (!loadedOnce.current) setState('failed');
    } finally {
      loading.current = false;
    }
  }, []);
  useEffect(() => {
    void load();
    const again = () => { if (document.visibilityState === 'visible') void load(); };
    window.addEventListener('focus', again);
    document.addEventListener('visibilitychange', again);
    window.addEventListener(WINDOW_EVENTS.library, again);
    return () => {
      window.removeEventListener('focus', again);
      document.removeEventListener('visibilitychange', again);
      window.removeEventListener(WINDOW_EVENTS.library, again);
    };
  }, [load]);
  return { projects, setProjects, folders, setFolders, state, load };
}

function useFlash(): [string | null, (text: string) => void] {
  const [text, setText] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout>>(undefined);
  const show = useCallback((t: string) => {
    setText(t);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setText(null), 4000);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [text, show];
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));
const statusOf = (e: unknown) => (e instanceof ApiError ? e.status : 0);
const codeOf = (e: unknown) => (e instanceof ApiError ? (e.body as any)?.code : undefined);

export function Library(props: Props) {
  const t = useWords();
  const locale = currentLanguage();
  const untitled = t('project.untitled');
  const lists = useLibraryLists();
  const { projects, folders, setProjects, setFolders, load } = lists;
  const [flash, showFlash] = useFlash();
  const [busy, setBusy] = useState<'creating' | 'opening' | null>(null);
  const [view, setView] = useState<View>({ section: 'all', folder: null, search: '', sort: 'recent', missing: 'all' });
  const [layout, setLayout] = useState<'cards' | 'list'>('cards');
  const [sidebar, setSidebar] = useState(true);
  const [treeOpen, setTreeOpen] = useState(true);
  const [selected, setSelected] = useState<Set<string> | null>(null);
  const [editing, setEditing] = useState<{ kind: 'project' | 'folder'; id: string } | null>(null);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [move, setMove] = useState<MoveTarget | null>(null);
  const [menu, setMenu] = useState<string | null>(null);
  const [browsing, setBrowsing] = useState<Browsing | null>(null);
  const covers = useCovers(setProjects, showFlash);
  const [fetching, setFetching] = useState<{ address?: string; title: string; start: boolean } | null>(null);

  const counts = useMemo(() => folderCounts(projects, folders), [projects, folders]);
  const shown = useMemo(() => visibleProjects(projects, folders, view, locale, untitled), [projects, folders, view, locale, untitled]);
  const shownFolders = useMemo(() => visibleFolders(folders, view, locale), [folders, view, locale]);
  const missingCount = projects.filter((p) => p.missing).length;
  const currentFolder = view.folder ? folders.find((f) => f.id === view.folder) : undefined;

  // Selected projects that disappear leave the selection; when all are gone, selection mode ends.
  useEffect(() => {
    if (!selected) return;
    const ids = new Set(projects.map((p) => p.id));
    const kept = new Set([...selected].filter((id) => ids.has(id)));
    if (selected.size > 0 && kept.size === 0) setSelected(null);
    else if (kept.size !== selected.size) setSelected(kept);
  }, [projects, selected]);
  useEffect(() => { if (view.missing === 'missing' && missingCount === 0) setView((v) => ({ ...v, missing: 'all' })); }, [missingCount, view.missing]);
  useEffect(() => { setBusy(null); }, [props.currentId]);
  // The film's length is learnt by drawing its poster: once a poster of a project without a known
  // length has come, the lists are read again (once per project, a few together) to show it.
  const drawn = useRef(new Set<string>());
  const relist = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(relist.current), []);
  const pictured = (p: ProjectEntry) => {
    if (p.missing || (typeof p.duration === 'number' && p.duration > 0) || drawn.current.has(p.id)) return;
    drawn.current.add(p.id);
    clearTimeout(relist.current);
    relist.current = setTimeout(() => void load(), RELIST_MS);
  };
  // Escape closes the dialog unless one of its own dialogs is open (they take Escape for themselves).
  const escape = useRef<() => void>(() => {});
  escape.current = () => { if (!confirm && !move && !browsing && !fetching) props.onClose?.(); };
  useEffect(() => {
    if (props.mode !== 'dialog') return undefined;
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') escape.current(); };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [props.mode]);

  const showFolder = (id: string | null) => setView((v) => ({ ...v, section: 'all', folder: id, search: '', missing: 'all' }));
  const missingText = (p: ProjectEntry) => (p.missingReason === 'film' ? t('projects.missingFilmOpen') : t('projects.missingOpen'));

  const handTo = (id: string) => {
    if (id === props.currentId) {
      setBusy(null);
      props.onClose?.();
      return;
    }
    const covered = props.host?.tabs?.onCovered;
    if (fn(covered)) {
      let done = false;
      const finish = () => { if (!done) { done = true; setBusy(null); props.onClose?.(); } };
      try { covered!.call(props.host!.tabs, finish); } catch { finish(); }
      setTimeout(finish, 4000);
    }
    props.onOpen(id);
  };

  const openProject = async (p: ProjectEntry) => {
    if (busy) return;
    if (p.missing) return showFlash(missingText(p));
    setBusy('opening');
    try {
      const r = await withTimeLimit(apiCall<{ project?: ProjectEntry }>(`projects/${encodeURIComponent(p.id)}/opened`, { method: 'POST' }), LIMIT_MS);
      if (r.project?.missing) {
        setBusy(null);
        void load();
        return showFlash(missingText(r.project));
      }
      handTo(p.id);
    } catch (e) {
      setBusy(null);
      void load();
      if (statusOf(e) === 404 || statusOf(e) === 410) return showFlash(codeOf(e) === 'missing-film' ? t('projects.missingFilmOpen') : t('projects.missingOpen'));
      showFlash(format(t('projects.openFolderFailed'), { error: errorText(e) }));
    }
  };

  const newProject = async () => {
    if (busy) return;
    setBusy('creating');
    try {
      const subtitleStyle = rememberedStyle();
      const r = await apiCall<{ project: ProjectEntry }>('projects', { method: 'POST', json: { name: untitled, subtitleStyle } });
      if (view.folder) await apiCall(`projects/${encodeURIComponent(r.project.id)}/folder`, { method: 'PUT', json: { folderId: view.folder } }).catch(() => {});
      handTo(r.project.id);
    } catch {
      setBusy(null);
      showFlash(t('projects.localProjectFailed'));
    }
  };

  // Opens a folder as a film (only an existing one unless `create`); 'no-film' when it has none.
  // Other failures are thrown as the text to show.
  const openFolderAt = async (path: string, create: boolean): Promise<'opened' | 'no-film'> => {
    setBusy('opening');
    try {
      const r = await apiCall<{ project: ProjectEntry }>('projects', { method: 'POST', json: create ? { path } : { path, create: false } });
      setBrowsing(null);
      handTo(r.project.id);
      return 'opened';
    } catch (e) {
      setBusy(null);
      if (codeOf(e) === 'no-film') return 'no-film';
      throw new Error(codeOf(e) === 'not-found' ? t('projects.noFolder') : errorText(e));
    }
  };

  const askStartFilm = (path: string) => {
    const name = path.split(/[\\/]/).filter(Boolean).pop() ?? path;
    setConfirm({
      title: t('projects.startFilmTitle'), text: format(t('projects.startFilmDesc'), { name }), button: t('projects.startFilm'), danger: false,
      run: () => void openFolderAt(path, true).catch((e) => showFlash(format(t('projects.openFolderFailed'), { error: errorText(e) }))),
    });
  };

  const openFolderAsFilm = async (path: string) => {
    try {
      if ((await openFolderAt(path, false)) === 'no-film') askStartFilm(path);
    } catch (e) {
      showFlash(format(t('projects.openFolderFailed'), { error: errorText(e) }));
    }
  };

  // The desktop's folder dialog, else the system's through the studio; without either, the in-app
  // folder browser.
  const pickAndOpen = async () => {
    let path: string | null;
    try {
      path = await pickFolder(props.host, { title: t('projects.openFolder') });
    } catch (e) {
      if (statusOf(e) === 501) return setBrowsing({ mode: 'open' });
      return showFlash(format(t('projects.openFolderFailed'), { error: errorText(e) }));
    }
    if (path) await openFolderAsFilm(path);
  };

  const renameProject = async (p: ProjectEntry, text: string) => {
    setEditing(null);
    const name = committedName(text);
    if (!name || name === (p.name ?? '')) return;
    setProjects((list) => list.map((x) => (x.id === p.id ? { ...x, name } : x)));
    try {
      const r = await apiCall<{ project: ProjectEntry }>(`projects/${encodeURIComponent(p.id)}`, { method: 'PATCH', json: { name } });
      setProjects((list) => list.map((x) => (x.id === p.id ? { ...r.project, poster: posterOf(r.project) } : x)));
      const retitle = props.host?.tabs?.retitle;
      if (fn(retitle)) void retitle!.call(props.host!.tabs, p.id, name).catch(() => {});
    } catch (e) {
      setProjects((list) => list.map((x) => (x.id === p.id ? p : x)));
      if (codeOf(e) === 'export-running') showFlash(t('projects.exportRunningRename'));
      else if (statusOf(e) === 409) showFlash(format(t('projects.renameTaken'), { name }));
      else showFlash(t('project.renameFailed'));
    }
  };

  const deleteProjects = async (ids: string[]) => {
    const gone = projects.filter((p) => ids.includes(p.id));
    setProjects((list) => list.filter((p) => !ids.includes(p.id)));
    setSelected(null);
    const results = await Promise.all(ids.map((id) => apiCall(`projects/${encodeURIComponent(id)}`, { method: 'DELETE' })
      .then(() => null, (error): Failure => ({ id, answered: error instanceof ApiError, error }))));
    const failed = results.filter((r): r is Failure => r !== null);
    const still = failed.length === 0 ? [] : await recheckDeletions(failed, async () =>
      ((await apiCall<{ projects: ProjectEntry[] }>('projects')).projects ?? []).map((p) => p.id));
    const stillIds = new Set(still.map((f) => f.id));
    if (still.length > 0) {
      setProjects((list) => [...list, ...gone.filter((p) => stillIds.has(p.id))]);
      const refusal = still.find((f) => codeOf(f.error) === 'recycle');
      showFlash(refusal ? errorText(refusal.error) : t('project.deleteFailed'));
    }
    const deleted = ids.filter((id) => !stillIds.has(id));
    const goneFn = props.host?.tabs?.gone;
    if (deleted.length > 0 && fn(goneFn)) void goneFn!.call(props.host!.tabs, deleted).catch(() => {});
    if (deleted.includes(props.currentId)) props.onRemoved();
  };

  const askDelete = (ids: string[]) => {
    const chosen = projects.filter((p) => ids.includes(p.id));
    if (chosen.length === 0) return;
    if (chosen.every((p) => p.missing)) {
      setConfirm({ title: t('projects.removeTitle'), text: t('projects.removeDesc'), button: t('projects.removeFromList'), danger: false, run: () => void deleteProjects(ids) });
      return;
    }
    const many = chosen.length > 1;
    let text = many ? t('confirm.deleteManyDesc') : t('confirm.deleteDesc');
    if (chosen.some((p) => p.missing)) text += ` ${t('projects.removeAlso')}`;
    setConfirm({
      title: many ? format(t('confirm.deleteManyTitle'), { n: chosen.length }) : t('confirm.deleteTitle'),
      text, button: t('confirm.delete'), danger: true, run: () => void deleteProjects(ids),
    });
  };

  const newFolder = async () => {
    try {
      const r = await apiCall<{ folder: FolderEntry }>('projects/folders', { method: 'POST', json: { name: t('projects.untitledFolder') } });
      setFolders((list) => [...list, r.folder]);
      showFolder(null);
      setEditing({ kind: 'folder', id: r.folder.id });
    } catch (e) {
      showFlash(errorText(e));
    }
  };

  const renameFolder = async (f: FolderEntry, text: string) => {
    setEditing(null);
    const name = committedFolderName(text);
    if (!name || name === f.name) return;
    setFolders((list) => list.map((x) => (x.id === f.id ? { ...x, name } : x)));
    await apiCall(`projects/folders/${encodeURIComponent(f.id)}`, { method: 'PATCH', json: { name } }).catch(() => load());
  };

  const askDeleteFolder = (f: FolderEntry) => {
    const n = counts.get(f.id) ?? 0;
    const text = n === 0 ? t('projects.deleteFolderHintEmpty') : n === 1 ? t('projects.deleteFolderHintOne') : format(t('projects.deleteFolderHint'), { n });
    setConfirm({
      title: `${t('projects.deleteFolder')} · ${f.name}`, text, button: t('confirm.delete'), danger: true,
      run: async () => {
        const below = subtreeOf(f.id, folders);
        setFolders((list) => list.filter((x) => !below.has(x.id)));
        setProjects((list) => list.map((p) => (p.folderId && below.has(p.folderId) ? { ...p, folderId: null } : p)));
        if (view.folder && below.has(view.folder)) showFolder(null);
        try {
          const r = await apiCall<{ projects?: string[] }>(`projects/folders/${encodeURIComponent(f.id)}`, { method: 'DELETE' });
          if (Array.isArray(r.projects) && r.projects.length > 0) await deleteProjects(r.projects);
        } catch {
          showFlash(t('project.deleteFailed'));
          void load();
        }
      },
    });
  };

  const doMove = async (target: MoveTarget, to: string | null) => {
    setMove(null);
    if (target.kind === 'project') {
      setProjects((list) => list.map((p) => (p.id === target.id ? { ...p, folderId: to } : p)));
      await apiCall(`projects/${encodeURIComponent(target.id)}/folder`, { method: 'PUT', json: { folderId: to } }).catch(() => load());
    } else {
      setFolders((list) => list.map((f) => (f.id === target.id ? { ...f, parentId: to } : f)));
      try {
        const r = await apiCall<{ folder?: FolderEntry }>(`projects/folders/${encodeURIComponent(target.id)}`, { method: 'PATCH', json: { parentId: to } });
        if (r.folder) setFolders((list) => list.map((f) => (f.id === target.id ? r.folder! : f)));
      } catch {
        void load();
      }
    }
  };

  const reveal = (p: ProjectEntry) => { void apiCall(`projects/${encodeURIComponent(p.id)}/reveal`, { method: 'POST', json: {} }).catch(() => {}); };

  const locateAt = async (p: ProjectEntry, path: string) => {
    await apiCall(`projects/${encodeURIComponent(p.id)}/locate`, { method: 'POST', json: { path } });
    setBrowsing(null);
    void load();
  };

  const locate = async (p: ProjectEntry) => {
    let path: string | null;
    const title = format(t('projects.locateTitle'), { name: titleOf(p, untitled) });
    try {
      path = await pickFolder(props.host, { title });
    } catch (e) {
      if (statusOf(e) === 501) return setBrowsing({ mode: 'locate', project: p });
      return showFlash(format(t('projects.locateFailed'), { error: errorText(e) }));
    }
    if (!path) return;
    try {
      await locateAt(p, path);
    } catch (e) {
      showFlash(codeOf(e) === 'no-film' ? t('projects.locateNoFilm') : format(t('projects.locateFailed'), { error: errorText(e) }));
    }
  };

  const onBrowsePick = async (path: string, startFilm: boolean) => {
    if (browsing?.mode === 'locate') {
      try {
        await locateAt(browsing.project, path);
      } catch (e) {
        throw new Error(codeOf(e) === 'no-film' ? t('projects.locateNoFilm') : errorText(e));
      }
      return;
    }
    if ((await openFolderAt(path, startFilm)) === 'no-film') askStartFilm(path);
  };

  const projectMenu = (p: ProjectEntry): { label: string; run: () => void; danger?: boolean }[] => {
    if (p.missing) {
      return [
        { label: t('projects.locate'), run: () => void locate(p) },
        { label: t('projects.removeFromList'), run: () => askDelete([p.id]) },
      ];
    }
    return [
      { label: t('projectMenu.open'), run: () => void openProject(p) },
      { label: t('projectMenu.rename'), run: () => setEditing({ kind: 'project', id: p.id }) },
      { label: t('library.select'), run: () => { setEditing(null); setSelected(new Set([p.id])); } },
      { label: t('projects.moveToFolder'), run: () => setMove({ kind: 'project', id: p.id, name: titleOf(p, untitled), from: p.folderId ?? null }) },
      { label: t('projects.changeCover'), run: () => covers.change(p) },
      ...(hasCover(p) ? [{ label: t('projects.restoreCover'), run: () => void covers.restore(p) }] : []),
      { label: t('projects.revealFolder'), run: () => reveal(p) },
      { label: t('projectMenu.delete'), run: () => askDelete([p.id]), danger: true },
    ];
  };

  const toggle = (id: string) => setSelected((s) => {
    const next = new Set(s ?? []);
    if (next.has(id)) next.delete(id);
    else next.add(id);
    return next;
  });

  const search = view.search.trim();
  const title = search ? t('launcher.results') : view.section === 'recent' ? t('launcher.recent') : t('launcher.works');
  const emptyText = search ? t('library.noMatches') : view.section === 'recent' ? t('launcher.recentEmpty') : view.folder ? t('launcher.folderEmpty') : t('launcher.projectsEmpty');
  const showBanner = view.section === 'all' && !search && view.missing === 'all';

  const body = (
    <div className={`library library-${props.mode}`} onClick={() => setMenu(null)}>
      {sidebar ? (
        <Sidebar t={t} folders={folders} counts={counts} view={view} locale={locale} open={treeOpen}
          onToggleTree={() => setTreeOpen((o) => !o)} onHide={() => setSidebar(false)}
          onSection={(section) => { setView((v) => ({ ...v, section, folder: null, search: '' })); if (section !== 'all') setSelected(null); }}
          onFolder={showFolder} onNewFolder={() => void newFolder()} />
      ) : null}
      <section className="library-main">
        <header className="library-header" data-drag-area="">
          {!sidebar ? <button type="button" aria-label={t('launcher.expandSidebar')} title={t('launcher.expandSidebar')} onClick={() => setSidebar(true)}><PanelLeftOpen size={16} /></button> : null}
          <label className="library-search">
            <Search size={14} aria-hidden="true" />
            <input type="search" placeholder={t('launcher.searchPlaceholder')} value={view.search}
              onChange={(e) => { const s = e.target.value; setView((v) => (v.section === 'all' ? { ...v, search: s } : { ...v, section: 'all', folder: null, search: s })); }} />
          </label>
          <div className="library-menu-anchor">
            <button type="button" aria-haspopup="menu" aria-expanded={menu === 'import'} disabled={Boolean(busy)}
              onClick={(e) => { e.stopPropagation(); setMenu(menu === 'import' ? null : 'import'); }}>{t('launcher.import')} <ChevronDown size={12} /></button>
            {menu === 'import' ? (
              <div className="library-menu-list" role="menu">
                <button type="button" role="menuitem" onClick={() => { setMenu(null); void pickAndOpen(); }}>{t('projects.openFolder')}</button>
                <button type="button" role="menuitem" onClick={() => { setMenu(null); setFetching({ title: t('fetch.title'), start: false }); }}>{t('projects.getFromGitHub')}</button>
              </div>
            ) : null}
          </div>
          {props.mode === 'dialog' ? <button type="button" aria-label={t('project.close')} title={t('project.close')} onClick={props.onClose}><X size={16} /></button> : null}
        </header>
        {view.section === 'examples' ? (
          <ExamplesGallery mode="start" heading={t('launcher.community')}
            onStart={(url, exampleTitle) => setFetching({ address: url, title: exampleTitle, start: true })} />
        ) : <>
        {showBanner ? (
          <button type="button" className="library-banner" disabled={Boolean(busy)} onClick={() => void newProject()}>
            <Plus size={20} aria-hidden="true" />
            {currentFolder ? format(t('launcher.startCreateIn'), { name: currentFolder.name }) : t('launcher.startCreate')}
          </button>
        ) : null}
        <div className="library-title-row">
          {view.section === 'all' && !search && currentFolder ? (
            <Breadcrumb t={t} folder={currentFolder} folders={folders} count={counts.get(currentFolder.id) ?? 0}
              editing={editing?.kind === 'folder' && editing.id === currentFolder.id}
              onGo={showFolder} onEdit={() => setEditing({ kind: 'folder', id: currentFolder.id })}
              onRename={(text) => void renameFolder(currentFolder, text)} onCancel={() => setEditing(null)} />
          ) : (
            <h2>{title} <span className="muted">({view.missing === 'missing' ? missingCount : shown.length})</span></h2>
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
          <button type="button" onClick={() => setLayout((l) => (l === 'cards' ? 'list' : 'cards'))}>
            {layout === 'cards' ? <><List size={14} /> {t('library.viewList')}</> : <><LayoutGrid size={14} /> {t('library.viewCards')}</>}
          </button>
        </div>
        {lists.state === 'failed' ? (
          <div className="library-failed" role="alert">{t('projects.loadFailed')} <button type="button" onClick={() => void load()}>{t('projects.loadRetry')}</button></div>
        ) : lists.state === 'loading' ? (
          <div className="library-spinner" aria-busy="true" />
        ) : shown.length + shownFolders.length === 0 ? (
          <p className="muted library-empty">{emptyText}</p>
        ) : (
          <div className={layout === 'cards' ? 'library-grid' : 'library-list'}>
            {shownFolders.map((f) => (
              <FolderCard key={f.id} t={t} folder={f} count={counts.get(f.id) ?? 0} posters={folderPosters(f.id, projects, folders)}
                editing={editing?.kind === 'folder' && editing.id === f.id} menuOpen={menu === `f:${f.id}`} locale={locale}
                onOpen={() => showFolder(f.id)} onMenu={() => setMenu(`f:${f.id}`)}
                onRename={(text) => void renameFolder(f, text)} onCancel={() => setEditing(null)}
                actions={[
                  { label: t('projects.renameFolder'), run: () => setEditing({ kind: 'folder', id: f.id }) },
                  { label: t('projects.moveTo'), run: () => setMove({ kind: 'folder', id: f.id, name: f.name, from: f.parentId ?? null }) },
                  { label: t('projects.deleteFolder'), run: () => askDeleteFolder(f), danger: true },
                ]} />
            ))}
            {shown.map((p) => (
              <ProjectCard key={p.id} t={t} project={p} untitled={untitled} locale={locale}
                selecting={selected !== null} selected={Boolean(selected?.has(p.id))}
                editing={editing?.kind === 'project' && editing.id === p.id} menuOpen={menu === `p:${p.id}`}
                onOpen={() => (selected ? toggle(p.id) : void openProject(p))} onMenu={() => setMenu(`p:${p.id}`)}
                onRename={(text) => void renameProject(p, text)} onCancel={() => setEditing(null)}
                onLocate={() => void locate(p)} onRemove={() => askDelete([p.id])}
                actions={projectMenu(p)} onPictured={() => pictured(p)} />
            ))}
          </div>
        )}
        </>}
        {selected ? (
          <div className="library-selection" role="toolbar">
            <span>{format(t('library.selectedCount'), { n: selected.size })}</span>
            <button type="button" disabled={shown.length === 0}
              onClick={() => setSelected(shown.every((p) => selected.has(p.id)) ? new Set() : new Set(shown.map((p) => p.id)))}>
              {shown.length > 0 && shown.every((p) => selected.has(p.id)) ? t('library.deselectAll') : t('library.selectAll')}
            </button>
            <button type="button" className="danger" disabled={selected.size === 0} onClick={() => askDelete([...selected])}>{t('library.deleteSelected')}</button>
            <button type="button" onClick={() => setSelected(null)}>{t('library.cancelSelect')}</button>
          </div>
        ) : null}
      </section>
      {busy ? <div className="library-busy" role="status"><span className="library-spinner" />{busy === 'creating' ? t('projects.creating') : t('projects.opening')}</div> : null}
      {flash ? <div className="library-flash" role="status">{flash}</div> : null}
      {confirm ? <ConfirmDialog t={t} c={confirm} onDone={() => setConfirm(null)} /> : null}
      {fetching ? (
        <FetchDialog url={fetching.address} start={fetching.start} title={fetching.title} onClose={() => setFetching(null)}
          onDone={(id) => { setFetching(null); setBusy('opening'); void load(); handTo(id); }} />
      ) : null}
      {move ? <MoveDialog t={t} target={move} folders={folders} locale={locale} onMove={(to) => void doMove(move, to)} onClose={() => setMove(null)}
        onCreate={async (name, parent) => {
          const r = await apiCall<{ folder: FolderEntry }>('projects/folders', { method: 'POST', json: parent ? { name, parentId: parent } : { name } });
          setFolders((list) => [...list, r.folder]);
          return r.folder.id;
        }} /> : null}
      {browsing ? (
        <FolderBrowser mode={browsing.mode} onPick={onBrowsePick} onClose={() => setBrowsing(null)}
          title={browsing.mode === 'open' ? t('projects.browse.title') : format(t('projects.locateTitle'), { name: titleOf(browsing.project, untitled) })}
          subtitle={browsing.mode === 'locate' ? browsing.project.path : undefined} />
      ) : null}
      {covers.input}
    </div>
  );
  useEffect(() => {
    if (!selected) return undefined;
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') setSelected(null); };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [selected]);
  if (props.mode === 'page') return body;
  return (
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) props.onClose?.(); }}>
      <div className="library-dialog" role="dialog" aria-modal="true">{body}</div>
    </div>
  );
}

const hasCover = (p: ProjectEntry) => p.cover !== undefined && p.cover !== null && p.cover !== '';

/** The subtitle style the person last chose, switched on; none when the key is empty or unreadable. */
function rememberedStyle(): Record<string, unknown> | undefined {
  const text = readLocal(LOCAL.subtitles);
  if (!text) return undefined;
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' && !Array.isArray(v) ? { ...v, on: true } : undefined;
  } catch {
    return undefined;
  }
}

type Words = (key: string) => string;
type Action = { label: string; run: () => void; danger?: boolean };

function Menu({ t, actions, onOpen, open }: { t: Words; actions: Action[]; onOpen: () => void; open: boolean }) {
  return (
    <span className="library-menu" onClick={(e) => e.stopPropagation()}>
      <button type="button" aria-label={t('projectMenu.more')} title={t('projectMenu.more')} aria-haspopup="menu" onClick={onOpen}><MoreHorizontal size={14} /></button>
      {open ? (
        <div role="menu" className="library-menu-list">
          {actions.map((a) => (
            <button key={a.label} type="button" role="menuitem" className={a.danger ? 'danger' : undefined} onClick={() => a.run()}>{a.label}</button>
          ))}
        </div>
      ) : null}
    </span>
  );
}

function NameField({ value, max, onCommit, onCancel }: { value: string; max: 'columns' | 'chars'; onCommit: (t: string) => void; onCancel: () => void }) {
  const [text, setText] = useState(value);
  const composing = useRef(false);
  const done = useRef(false);
  const hold = (s: string) => (max === 'columns' ? holdColumns(s) : [...s].slice(0, 40).join(''));
  const commit = () => { if (!done.current) { done.current = true; onCommit(text); } };
  return (
    <input className="library-name-field" autoFocus value={text} aria-label="name"
      onFocus={(e) => e.target.select()}
      onCompositionStart={() => { composing.current = true; }}
      onCompositionEnd={(e) => { composing.current = false; setText(hold(e.currentTarget.value)); }}
      onChange={(e) => setText(composing.current ? e.target.value : hold(e.target.value))}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !composing.current) commit();
        if (e.key === 'Escape') { done.current = true; e.stopPropagation(); onCancel(); }
      }}
      onBlur={commit} onClick={(e) => e.stopPropagation()} />
  );
}

function Picture({ src, id, dim, children, onLoaded }: { src?: string; id: string; dim?: boolean; children?: ReactNode; onLoaded?: () => void }) {
  const [tries, setTries] = useState(0);
  const [failed, setFailed] = useState(false);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => { setTries(0); setFailed(false); setLoaded(false); }, [src]);
  const address = src && tries > 0 ? `${src}${src.includes('?') ? '&' : '?'}try=${tries}` : src;
  const onError = () => {
    setFailed(true);
    if (tries >= 4) return;
    // The studio answers 503 while a poster is being drawn: try again at 4, 8, 16 and 32 s.
    setTimeout(() => { setTries((n) => n + 1); setFailed(false); }, 4000 * 2 ** tries);
  };
  return (
    <div className={`library-picture${dim ? ' dim' : ''}`} style={!src || failed ? { background: projectGradient(id) } : undefined}>
      {src && !failed ? <img src={address} alt="" loading="lazy" onLoad={() => { setLoaded(true); onLoaded?.(); }} onError={onError} /> : null}
      {src && !loaded && !failed ? <ImageIcon className="library-picture-icon" size={20} aria-hidden="true" /> : null}
      {children}
    </div>
  );
}

const dateLine = (iso: string | undefined, locale: string) => {
  const d = iso ? new Date(iso) : null;
  return d && !Number.isNaN(d.getTime()) ? d.toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' }) : '';
};
const durationText = (s: number) => {
  const whole = Math.round(s);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
};

function ProjectCard(p: {
  t: Words; project: ProjectEntry; untitled: string; locale: string; selecting: boolean; selected: boolean; editing: boolean;
  menuOpen: boolean; actions: Action[]; onOpen: () => void; onMenu: () => void; onRename: (t: string) => void; onCancel: () => void;
  onLocate?: () => void; onRemove: () => void; onPictured?: () => void;
}) {
  const { t, project } = p;
  const missingWords = project.missingReason === 'film' ? t('projects.missingFilm') : t('projects.missing');
  const last = useRef(0);
  const open = () => {
    // The second press of a double press is not a second opening.
    const now = Date.now();
    if (now - last.current < 400) return;
    last.current = now;
    p.onOpen();
  };
  return (
    <article className={`library-card${p.selected ? ' selected' : ''}`} data-project={project.id} onClick={open}>
      <Picture src={project.poster} id={project.id} dim={project.missing} onLoaded={p.onPictured}>
        {p.selecting ? <span className="library-check" aria-label={t('library.toggleSelect')}>{p.selected ? <Check size={14} /> : null}</span> : null}
        {project.missing ? (
          <div className="library-missing" onClick={(e) => e.stopPropagation()}>
            <span>{missingWords}</span>
            {p.onLocate ? <button type="button" onClick={p.onLocate}>{t('projects.locate')}</button> : null}
            <button type="button" onClick={p.onRemove}>{t('projects.removeFromList')}</button>
          </div>
        ) : null}
      </Picture>
      <div className="library-card-text">
        {p.editing && !p.selecting ? (
          <NameField value={project.name ?? ''} max="columns" onCommit={p.onRename} onCancel={p.onCancel} />
        ) : (
          <h3 className="library-card-title" title={project.path}>{titleOf(project, p.untitled)}</h3>
        )}
        <p className="muted library-path">{project.path}</p>
        <p className="muted">
          {dateLine(project.openedAt, p.locale)}
          {typeof project.duration === 'number' && project.duration > 0 && !project.missing ? ` | ${durationText(project.duration)}` : ''}
          {project.missing ? ` · ${missingWords}` : ''}
        </p>
      </div>
      {!p.selecting ? <Menu t={t} actions={p.actions} open={p.menuOpen} onOpen={p.onMenu} /> : null}
    </article>
  );
}

function FolderCard(p: {
  t: Words; folder: FolderEntry; count: number; posters: ProjectEntry[]; editing: boolean; menuOpen: boolean; locale: string;
  actions: Action[]; onOpen: () => void; onMenu: () => void; onRename: (t: string) => void; onCancel: () => void;
}) {
  const { t, folder } = p;
  return (
    <article className="library-card library-folder" data-folder={folder.id} onClick={p.onOpen}>
      <div className={`library-folder-tile n${p.posters.length}`}>
        {p.posters.length === 0 ? <Folder size={40} aria-hidden="true" /> : p.posters.map((x) => (
          <div key={x.id} className="library-folder-poster" style={x.poster ? { backgroundImage: `url("${x.poster}")` } : { background: projectGradient(x.id) }} />
        ))}
        <span className="library-count">{p.count}</span>
      </div>
      <div className="library-card-text">
        {p.editing ? <NameField value={folder.name} max="chars" onCommit={p.onRename} onCancel={p.onCancel} /> : <h3 className="library-card-title">{folder.name}</h3>}
        <p className="muted">{p.count === 1 ? t('projects.folderCountOne') : format(t('projects.folderCount'), { n: p.count })} · {dateLine(folder.createdAt, p.locale)}</p>
      </div>
      <Menu t={t} actions={p.actions} open={p.menuOpen} onOpen={p.onMenu} />
    </article>
  );
}

function Breadcrumb(p: {
  t: Words; folder: FolderEntry; folders: FolderEntry[]; count: number; editing: boolean;
  onGo: (id: string | null) => void; onEdit: () => void; onRename: (t: string) => void; onCancel: () => void;
}) {
  const chain = chainOf(p.folder.id, p.folders);
  const above = chain.slice(0, -1);
  return (
    <nav className="library-crumbs" aria-label={p.t('launcher.navLabel')}>
      <button type="button" aria-label={p.t('projects.folderUp')} title={p.t('projects.folderUp')} onClick={() => p.onGo(above.length > 0 ? above[above.length - 1].id : null)}>↑</button>
      <button type="button" className="link" onClick={() => p.onGo(null)}>{p.t('launcher.home')}</button>
      {above.map((f) => <span key={f.id}> / <button type="button" className="link" onClick={() => p.onGo(f.id)}>{f.name}</button></span>)}
      <span> / </span>
      <Folder size={14} aria-hidden="true" />
      {p.editing ? <NameField value={p.folder.name} max="chars" onCommit={p.onRename} onCancel={p.onCancel} />
        : <h2 onDoubleClick={p.onEdit}>{p.folder.name}</h2>}
      <span className="muted">({p.count})</span>
    </nav>
  );
}

function Sidebar(p: {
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
      <div className="library-folders-head">
        <button type="button" className="link" aria-expanded={p.open} onClick={p.onToggleTree}>{p.open ? <ChevronDown size={12} /> : <ChevronRight size={12} />} {t('launcher.folders')}</button>
        <button type="button" aria-label={t('projects.newFolder')} title={t('projects.newFolder')} onClick={p.onNewFolder}><FolderPlus size={14} /></button>
      </div>
      {p.open && p.folders.length === 0 ? <p className="muted">{t('launcher.noFolders')}</p> : items}
    </aside>
  );
}

function ConfirmDialog({ t, c, onDone }: { t: Words; c: Confirm; onDone: () => void }) {
  return (
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) onDone(); }}>
      <div className="library-confirm" role="alertdialog" aria-modal="true" aria-label={c.title}>
        <h2>{c.title}</h2>
        <p>{c.text}</p>
        <div className="library-buttons">
          <button type="button" onClick={onDone}>{t('confirm.cancel')}</button>
          <button type="button" autoFocus className={c.danger ? 'danger' : 'primary'} onClick={() => { onDone(); c.run(); }}>{c.button}</button>
        </div>
      </div>
    </div>
  );
}

function MoveDialog(p: {
  t: Words; target: MoveTarget; folders: FolderEntry[]; locale: string;
  onMove: (to: string | null) => void; onClose: () => void; onCreate: (name: string, parent: string | null) => Promise<string>;
}) {
  const { t, target } = p;
  const [choice, setChoice] = useState<string | null>(target.from);
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [creating, setCreating] = useState(false);
  const left = target.kind === 'folder' ? subtreeOf(target.id, p.folders) : new Set<string>();
  const usable = p.folders.filter((f) => !left.has(f.id));
  const node = (id: string | null, name: string, depth: number): ReactNode => {
    const kids = childrenOf(id, usable, p.locale);
    const open = id === null || !folded.has(id);
    return (
      <div key={id ?? 'root'}>
        <div role="treeitem" aria-selected={choice === id} className={`library-move-node${choice === id ? ' chosen' : ''}`} style={{ paddingLeft: 6 + 18 * depth }}
          onClick={() => setChoice(id)} onDoubleClick={() => { if (id !== target.from) p.onMove(id); }}>
          {id !== null && kids.length > 0 ? (
            <button type="button" className="link" onClick={(e) => { e.stopPropagation(); setFolded((s) => { const n = new Set(s); if (n.has(id)) n.delete(id); else n.add(id); return n; }); }}>
              {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
            </button>
          ) : null}
          <Folder size={14} aria-hidden="true" /> {name}
          {id === target.from ? <span className="muted"> · {t('projects.hereNow')}</span> : null}
        </div>
        {creating && choice === id ? (
          <NameField value="" max="chars" onCancel={() => setCreating(false)} onCommit={async (text) => {
            setCreating(false);
            const name = committedFolderName(text);
            if (name) setChoice(await p.onCreate(name, id).catch(() => id));
          }} />
        ) : null}
        {open ? kids.map((k) => node(k.id, k.name, depth + 1)) : null}
      </div>
    );
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.stopPropagation(); p.onClose(); }
      if (e.key === 'Enter' && !creating && !(e.target instanceof HTMLInputElement) && choice !== target.from) p.onMove(choice);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });
  return (
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) p.onClose(); }}>
      <div className="library-confirm library-move" role="dialog" aria-modal="true" aria-label={format(t('projects.moveToTitle'), { name: target.name })}>
        <h2>{format(t('projects.moveToTitle'), { name: target.name })}</h2>
        <p className="muted">{t('projects.moveHint')}</p>
        <div role="tree" className="library-move-tree">{node(null, t('project.projects'), 0)}</div>
        <div className="library-buttons">
          <button type="button" onClick={() => setCreating(true)}><FolderPlus size={14} /> {t('projects.newFolder')}</button>
          <span className="grow" />
          <button type="button" onClick={p.onClose}>{t('confirm.cancel')}</button>
          <button type="button" className="primary" disabled={choice === target.from} onClick={() => p.onMove(choice)}>{t('projects.move')}</button>
        </div>
      </div>
    </div>
  );
}
