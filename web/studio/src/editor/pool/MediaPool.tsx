// The assets pane's media pool: the project's files under assets/ and its pages as a grid or a list,
// sorted, filtered and searched, with folders to open and drop onto, a selection, and the file
// actions of its menus (import, link, relink, copy into the project, move, rename, delete, reveal,
// show the original, extract sound, cover, add to Saved, reference in chat), each through the
// studio's routes; the action failures show in a line under the folder path.
//
// The parts: the entries and their rules (pool.ts, poolView.ts), the selection's steps (poolSelect.ts),
// the file actions (poolWork.ts), the imports under way (uploads.ts), dragging (poolDrag.ts), the
// menus (poolMenus.ts), the Saved listing, the toolbar's fit and the marquee (poolHooks.ts), and the
// bars, items and dialogs it draws (PoolBars.tsx, PoolItems.tsx, PoolDialogs.tsx).
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { Upload } from 'lucide-react';
import { studioApi } from '../../lib/api';
import type { ChatRef } from '../../lib/host';
import { useWords } from '../../lib/prefs';
import { ContextMenu, type MenuAt, type MenuItem } from '../../lib/ui/ContextMenu';
import { heldResource } from '../timeline/landing';
import type { Listing, MediaFact } from '../page/media';
import type { ProxyState } from '../page/proxies';
import type { Film } from '../filmops';
import { firstPageClips, inFontFolder, poolEntries, type PoolEntry } from './pool';
import { poolCalls, savedCalls, type PoolCalls } from './poolCalls';
import { fileRef, filterCounts, filterPasses, meanProgress, moveChoices, readPoolView, shownItems, writePoolView, type PoolView } from './poolView';
import { Crumbs, SearchField, ViewTools } from './PoolBars';
import { poolMenus, type Target } from './poolMenus';
import { FolderCard, GridCard, ListRow, type ThumbSource } from './PoolItems';
import { DeleteConfirm, MoveConfirm, RenameField, UploadItem } from './PoolDialogs';
import { chatRing } from './poolRing';
import { clickedSelection, poolKey } from './poolSelect';
import { nameOf, parentOf, poolWork } from './poolWork';
import { useUploads } from './uploads';
import { poolDrags } from './poolDrag';
import { useMarquee, usePoolPanels, useSavedListing, useToolbarFit } from './poolHooks';

export type PoolActions = {
  id: string;
  folder: string;
  filesTick: number;
  film: Film | null;
  /** Whether film.html on disk holds the film given (no edit is on its way): page pictures follow
   *  the clips' overrides only then, since the studio draws them from the file. */
  filmSettled?: boolean;
  /** Whether pages show their drawn picture (else their icon). */
  pagePictures?: boolean;
  say: (text: string, error?: boolean) => void;
  /** Removes the clips of deleted files; a refusal's message, or null. */
  dropClips: (ids: string[]) => Promise<string | null>;
  /** Hands a file's reference to the chat; references are not offered without it. */
  refer?: (ref: ChatRef) => void;
  /** Puts a file on the timeline at the playhead. */
  place?: (e: PoolEntry) => void;
  /** Puts a Saved item in at the playhead (taken into the project first). */
  addSaved?: (e: PoolEntry) => void;
  /** The studio calls behind the actions (a test's own, else the project's). */
  calls?: PoolCalls;
  /** The calls of the Saved scope (a test's own, else the Saved library's). */
  savedCalls?: PoolCalls;
  /** Shows the Saved item selected in the Saved scope (with the film-origin address of the
   *  library's root), or none. */
  viewSaved?: (v: { entry: PoolEntry; folder: string } | null) => void;
};

/** The open folder of each project (and of the Saved scope) while the editor runs. */
const openFolders = new Map<string, string>();

const NO_FACTS = new Map<string, MediaFact>();
const NO_PROXIES: Record<string, ProxyState> = {};

export function MediaPool({ width, listing, facts, proxies, selected, onSelect, act, reveal = null }: {
  width: number; listing: Listing | null; facts: Map<string, MediaFact>; proxies: Record<string, ProxyState>;
  selected: string | null; onSelect: (path: string | null) => void; act: PoolActions;
  /** A file to show: the search is cleared, a filter hiding it reset, its folder opened and the file
   *  selected and scrolled into view; a new sequence number asks again. */
  reveal?: { path: string; seq: number } | null;
}) {
  const t = useWords();
  const [scope, setScope] = useState<'project' | 'saved'>('project');
  const inSaved = scope === 'saved';
  const root = inSaved ? 'saved' : 'assets';
  const keyOf = (folderPath: string) => folderPath.slice(root.length + 1);
  const folderKey = inSaved ? '\0saved' : act.id;
  const projectCalls = useMemo(() => act.calls ?? poolCalls(act.id), [act.id, act.calls]);
  const libraryCalls = useMemo(() => act.savedCalls ?? savedCalls(), [act.savedCalls]);
  const calls = inSaved ? libraryCalls : projectCalls;
  // The Saved library sends no events: it is read again after each action of the scope.
  const [savedTick, setSavedTick] = useState(0);
  const savedListing = useSavedListing(inSaved, act.filesTick + savedTick, act.say);
  const listed = inSaved ? savedListing : listing;
  const [view, setViewState] = useState<PoolView>(() => readPoolView(act.id));
  const [search, setSearch] = useState('');
  const [open, setOpenState] = useState(() => openFolders.get(folderKey) ?? '');
  const [picked, setPicked] = useState<string[]>([]);
  const anchor = useRef<string | null>(null);
  const { menu, setMenu, renaming, setRenaming, naming, setNaming, confirm, setConfirm, pendingMove, setPendingMove,
    problem, setProblem, busy, setBusy, dropAt, setDropAt } = usePoolPanels();
  const [pendingFolder, setPendingFolder] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const listBox = useRef<HTMLDivElement>(null);

  useEffect(() => { setViewState(readPoolView(act.id)); setOpenState(openFolders.get(folderKey) ?? ''); setPicked([]); }, [act.id, scope]);
  const setView = (v: Partial<PoolView>) => setViewState((now) => { const next = { ...now, ...v }; writePoolView(act.id, next); return next; });
  const setOpen = (f: string) => { openFolders.set(folderKey, f); setOpenState(f); setPicked([]); };

  const entries = inSaved ? poolEntries(listed, NO_FACTS, NO_PROXIES, root) : poolEntries(listed, facts, proxies);
  const folders = (listed?.folders ?? []).filter((f) => f.startsWith(`${root}/`) && !inFontFolder(`${f}/x`)).map(keyOf);
  const linkedDirs = new Set(Object.keys(listed?.links ?? {}).filter((p) => (listed?.folders ?? []).includes(p)));
  const here = open === '' || folders.includes(open) ? open : '';
  const into = here === '' ? root : `${root}/${here}`;
  const shown = shownItems(entries, folders, { open: here, search, filter: view.filter, sort: view.sort });
  const order = [...shown.folders.map((f) => `${root}/${f.key}`), ...shown.files.map((f) => f.path)];
  const byPath = new Map(entries.map((e) => [e.path, e]));
  const clipsNow = useMemo(() => firstPageClips(act.film), [act.film]);
  const settledClips = useRef(clipsNow);
  if (act.filmSettled !== false) settledClips.current = clipsNow;
  const pageClips = settledClips.current;
  const src: ThumbSource = { id: act.id, folder: act.folder, filesTick: act.filesTick, pagePictures: act.pagePictures, pageClips, saved: inSaved };
  const rootLabel = t(inSaved ? 'pool.saved' : 'pool.all');
  const ringedPath = useSyncExternalStore(chatRing.subscribe, chatRing.get);

  // The selection keeps only what is still shown; a selected file set from outside is selected alone.
  useEffect(() => { setPicked((p) => { const k = p.filter((x) => order.includes(x)); return k.length === p.length ? p : k; }); }, [order.join('\n')]);
  useEffect(() => { if (selected && !picked.includes(selected)) setPicked([selected]); }, [selected]);

  // The selected Saved item goes to the viewer; leaving the scope takes it away.
  const savedShown = inSaved && selected ? byPath.get(selected) : undefined;
  useEffect(() => {
    act.viewSaved?.(savedShown ? { entry: savedShown, folder: savedListing?.folder ?? '' } : null);
  }, [savedShown?.path, savedShown?.mtimeMs, savedListing?.folder]);
  useEffect(() => () => act.viewSaved?.(null), []);

  const revealed = useRef<number | null>(null);
  useEffect(() => {
    if (!reveal || revealed.current === reveal.seq) return;
    // Shown in the project's scope: the request waits for the switch.
    if (inSaved) { setSearch(''); setScope('project'); return; }
    if (listing === null) return;
    revealed.current = reveal.seq;
    const e = byPath.get(reveal.path);
    if (!e) return;
    setSearch('');
    if (!filterPasses(e, view.filter)) setView({ filter: 'all' });
    setOpen(e.dir);
    setPicked([e.path]);
    onSelect(e.path);
    requestAnimationFrame(() => listBox.current?.querySelector(`[data-path="${CSS.escape(e.path)}"]`)?.scrollIntoView({ block: 'nearest' }));
  }, [reveal?.seq, listing === null, scope]);

  // A made folder stands as a pending entry until the listing shows it, at most 5 s.
  useEffect(() => {
    if (!pendingFolder) return;
    if ((listed?.folders ?? []).includes(pendingFolder)) { setPendingFolder(null); return; }
    const timer = setTimeout(() => setPendingFolder(null), 5000);
    return () => clearTimeout(timer);
  }, [pendingFolder, listed]);

  // Landed rows go once the listing shows their paths, which become the selection with the last one
  // in view; in any case 5 s after the latest landing.
  const uploads = useUploads(listed, new Set(entries.map((e) => e.path)), (paths) => {
    setPicked(paths);
    const last = paths.at(-1);
    if (last) requestAnimationFrame(() => listBox.current?.querySelector(`[data-path="${CSS.escape(last)}"]`)?.scrollIntoView({ block: 'nearest' }));
  });

  const targetOf = (path: string): Target => {
    const e = byPath.get(path);
    if (e) return { path, name: nameOf(path), folder: false, kind: e.kind, entry: e, linked: !!e.link, missing: !!e.link?.missing };
    const link = listed?.links?.[path];
    return { path, name: nameOf(path), folder: true, linked: !!link, missing: !!link?.missing };
  };
  const fail = (text: string) => setProblem(text);
  const work = poolWork({
    calls, root, rootLabel, into, inSaved, t, film: act.film, selected, onSelect, say: act.say, dropClips: act.dropClips, uploads,
    choose: () => chooser.current?.click(), fail, setBusy, savedChanged: () => setSavedTick((n) => n + 1), setPicked,
    setRenaming, setNaming, setConfirm, setPendingMove, setPendingFolder,
  });

  // ---- selection ----
  const click = (path: string, e: React.MouseEvent) => {
    const { next, anchor: from } = clickedSelection(order, picked, anchor.current, path, { shift: e.shiftKey, mod: e.ctrlKey || e.metaKey });
    anchor.current = from;
    setPicked(next);
    onSelect(next.length === 1 && byPath.has(next[0]) ? next[0] : null);
  };
  const marquee = useMarquee(listBox, {
    root, picked, setPicked,
    done: (last) => { anchor.current = last.at(-1) ?? null; onSelect(last.length === 1 && byPath.has(last[0]) ? last[0] : null); },
  });
  const band = marquee.band;
  const onKey = (e: React.KeyboardEvent) => {
    const el = e.target as HTMLElement;
    if (renaming || confirm || el.closest('input, textarea, [contenteditable="true"]')) return;
    const one = picked.length === 1 ? byPath.get(picked[0]) : undefined;
    const key = poolKey(e, { picked: picked.length, inSaved, one, canAddSaved: Boolean(act.addSaved) });
    if (key === 'all') { e.preventDefault(); setPicked(order); }
    else if (key === 'clear') { setPicked([]); onSelect(null); }
    else if (key === 'delete') { e.preventDefault(); work.askDelete(picked.map(targetOf)); }
    // A Saved item is taken into the project first, then put in at the playhead.
    else if (key === 'addSaved') { e.preventDefault(); act.addSaved!(one!); }
    else if (key === 'place') { e.preventDefault(); act.place?.(one!); }
  };

  // ---- menus ----
  const moveToItems = (paths: string[]): MenuItem[] => moveChoices(root, folders.map((f) => `${root}/${f}`), paths).map((c) => ({
    label: c.path === root ? rootLabel : c.label, disabled: c.here, hint: c.here ? t('pool.alreadyHere') : undefined,
    onSelect: () => void work.moveInto(paths, c.path),
  }));
  const openMoveTo = (paths: string[], at: MenuAt) => setMenu({ ...at, items: moveToItems(paths) });
  const projectOnly = {
    refer: act.refer ? (x: Target) => act.refer!(fileRef(x.entry!)) : undefined,
    addToSaved: (xs: Target[]) => void work.addToSaved(xs),
    relink: (x: Target) => void work.relink(x),
    collect: (xs: Target[]) => void work.collect(xs),
    extractAudio: (x: Target) => void calls.extractAudio(x.path).catch(() => fail(t('pool.extractFailed'))),
    setCover: (x: Target) => { studioApi.setCover(act.id, { path: x.path }).then(() => act.say(t('editor.coverSet')), () => act.say(t('editor.coverFailed'), true)); },
  };
  const menus = poolMenus(t, {
    ...(inSaved ? { saved: true } : projectOnly),
    reveal: (x, original) => void calls.reveal(x.path, original).catch((e) => { if (original) fail(e instanceof Error ? e.message : String(e)); }),
    copyPath: (x) => { void navigator.clipboard?.writeText(x.path).catch(() => {}); },
    rename: (x) => setRenaming(x),
    moveTo: (paths, at) => openMoveTo(paths, at),
    remove: (xs) => work.askDelete(xs),
    newFolder: () => setNaming(true),
    bring: (mode, what) => void work.bringPicked(mode, what),
  });
  const openMenu = (e: React.MouseEvent, path: string | null) => {
    e.preventDefault();
    e.stopPropagation();
    const at = { x: e.clientX, y: e.clientY };
    if (path === null) { setMenu({ ...at, items: menus.empty() }); return; }
    if (picked.length > 1 && picked.includes(path)) { setMenu({ ...at, items: menus.many(picked.map(targetOf), at) }); return; }
    const x = targetOf(path);
    setMenu({ ...at, items: x.folder ? menus.folder(x, at) : menus.file(x, at) });
  };
  const importMenu = (e: React.MouseEvent) => {
    const box = (e.currentTarget as HTMLElement).getBoundingClientRect();
    setMenu({ x: box.left, y: box.bottom + 4, items: [
      { label: `${t('pool.importFiles')} — ${t('pool.importFilesNote')}`, onSelect: () => void work.bringPicked('copy', 'files') },
      { label: `${t('pool.linkFiles')} — ${t('pool.linkFilesNote')}`, onSelect: () => void work.bringPicked('link', 'files') },
      { label: t('pool.linkFolder'), onSelect: () => void work.bringPicked('link', 'folder') },
    ] });
  };

  // ---- dragging: items out (to folders and the timeline), files and items onto folders ----
  const drags = poolDrags({ picked, byPath, inSaved, refer: act.refer, setDropAt, moveInto: work.moveInto, dropIn: work.dropIn });

  const counts = filterCounts(entries);
  const fit = useToolbarFit(width, t('pool.upload'), t('pool.search'), search !== '');
  const emptyProject = listed !== null && entries.length === 0 && folders.length === 0;

  const itemHandlers = (path: string, folder: boolean) => ({
    onClick: (e: React.MouseEvent) => { e.stopPropagation(); click(path, e); },
    onDoubleClick: folder ? () => setOpen(keyOf(path)) : undefined,
    onContextMenu: (e: React.MouseEvent) => openMenu(e, path),
    draggable: true,
    onDragStart: (e: React.DragEvent) => drags.start(e, path),
    onDragEnd: () => { heldResource.current = null; },
    ...(folder ? drags.dropTarget(path) : {}),
    ...(inSaved && !folder ? { 'data-saved': path } : {}),
  });

  return (
    <aside className="pane assets-pane" style={{ width }} aria-label={t('editor.assets')} data-pane="assets" data-layout={view.layout}
      onContextMenu={(e) => openMenu(e, null)} onKeyDown={onKey}
      onDragOver={(e) => { if (drags.kindOf(e) === 'files') { e.preventDefault(); setDropAt(into); } }}
      onDragLeave={(e) => { if (e.currentTarget === e.target) setDropAt(null); }}
      onDrop={(e) => { if (drags.kindOf(e) !== 'files') return; e.preventDefault(); setDropAt(null); void work.dropIn(Array.from(e.dataTransfer.files)); }}>
      <header className="pool-header">
        <SearchField fit={fit} search={search} setSearch={setSearch} />
        <button type="button" className="pool-upload" title={t('pool.import')} aria-label={t('pool.import')} aria-haspopup={inSaved ? undefined : 'menu'}
          onClick={inSaved ? () => void work.bringPicked('copy', 'files') : importMenu}>
          <Upload size={14} aria-hidden="true" />{fit === 'words' ? <span>{t('pool.upload')}</span> : null}
        </button>
        <button type="button" className="pool-scope" title={scope === 'saved' ? t('pool.back') : t('pool.saved')} data-scope-toggle={scope}
          aria-pressed={scope === 'saved'} onClick={() => { setSearch(''); setPicked([]); setScope(scope === 'saved' ? 'project' : 'saved'); }}>
          {scope === 'saved' ? t('pool.back') : t('pool.saved')}
        </button>
        <input ref={chooser} type="file" multiple hidden onChange={(e) => { const l = Array.from(e.target.files ?? []); e.target.value = ''; void work.upload(l); }} />
      </header>
      <ViewTools view={view} setView={setView} counts={counts} newFolder={() => setNaming(true)} />
      <Crumbs searching={shown.searching} filter={view.filter} open={here} root={root} rootLabel={rootLabel} dropAt={dropAt} setOpen={setOpen} dropTarget={drags.dropTarget} />
      {problem ? (
        <div className="pool-problem" role="alert">
          <span>{problem}</span>
          <button type="button" onClick={() => setProblem(null)}>{t('pool.dismiss')}</button>
        </div>
      ) : null}
      {busy > 0 ? <div className="pool-bar pulsing" role="progressbar" aria-label={t('pool.import')}><span style={{ width: '100%' }} /></div> : null}
      {dropAt === into && !shown.searching ? <div className="pool-drop muted">{t('pool.dropHere')}</div> : null}
      {emptyProject ? (
        <div className="pool-empty">
          <strong>{t(inSaved ? 'pool.savedEmpty' : 'editor.assetsEmpty')}</strong>
          <p className="muted">{t(inSaved ? 'pool.savedEmptyText' : 'pool.emptyText')}</p>
          <button type="button" onClick={() => void work.bringPicked('copy', 'files')}>{t('pool.import')}</button>
        </div>
      ) : listed && shown.searching && shown.files.length === 0 ? <p className="muted">{t('pool.noMatch')}</p>
        : listed && !shown.searching && order.length === 0 ? <p className="muted">{t('pool.folderEmpty')}</p> : null}
      <div className={view.layout === 'grid' ? 'pool-grid' : 'asset-list pool-list'} role="listbox" data-scope={scope} aria-multiselectable="true" tabIndex={-1}
        ref={listBox} onPointerDown={marquee.start}
        onClick={(e) => {
          if (marquee.ended.current) { marquee.ended.current = false; return; }
          if (e.target === e.currentTarget) { setPicked([]); onSelect(null); }
        }}>
        {band ? <div className="pool-band" style={{ left: band.x, top: band.y, width: band.w, height: band.h }} /> : null}
        {naming ? (
          <input autoFocus aria-label={t('pool.newFolder')} placeholder={t('pool.newFolder')}
            onBlur={(e) => work.newFolder(e.currentTarget.value)}
            onKeyDown={(e) => { if (e.key === 'Enter') e.currentTarget.blur(); else if (e.key === 'Escape') setNaming(false); }} />
        ) : null}
        {pendingFolder && !shown.searching && parentOf(pendingFolder) === into && !(listed?.folders ?? []).includes(pendingFolder) ? (
          <div className="pool-item pool-pending" data-pending={pendingFolder}>
            <FolderCard f={{ key: keyOf(pendingFolder), name: nameOf(pendingFolder), count: 0, covers: [] }} src={src} linked={false} target={false}
              progress={null} list={view.layout === 'list'} handlers={{}} />
          </div>
        ) : null}
        {shown.folders.map((f) => {
          const path = `${root}/${f.key}`;
          if (renaming?.path === path) return <RenameField key={path} target={renaming} onDone={(v) => (v === null ? setRenaming(null) : work.rename(renaming, v))} />;
          return (
            <div key={path} className={picked.includes(path) ? 'pool-item current' : 'pool-item'}>
              <FolderCard f={f} src={src} linked={linkedDirs.has(path)} target={dropAt === path} progress={meanProgress(uploads.rows, path)} list={view.layout === 'list'} handlers={itemHandlers(path, true)} />
            </div>
          );
        })}
        {shown.files.map((e) => {
          if (renaming?.path === e.path) return <RenameField key={e.path} target={renaming} onDone={(v) => (v === null ? setRenaming(null) : work.rename(renaming, v))} />;
          const props = { e, src, selected: picked.includes(e.path) || selected === e.path, repeated: shown.repeated.has(e.name), ringed: !inSaved && e.path === ringedPath, handlers: itemHandlers(e.path, false) };
          return <div key={e.path} className="pool-item">{view.layout === 'grid' ? <GridCard {...props} /> : <ListRow {...props} width={width} />}</div>;
        })}
        {shown.searching ? null : uploads.rows.filter((r) => r.folder === into).map((r) => <UploadItem key={r.id} row={r} list={view.layout === 'list'} />)}
      </div>
      {menu ? <ContextMenu at={menu} onClose={() => setMenu(null)} items={menu.items} /> : null}
      {confirm ? <DeleteConfirm confirm={confirm} onYes={() => void work.remove(confirm)} onNo={() => setConfirm(null)} /> : null}
      {pendingMove ? (
        <MoveConfirm move={pendingMove} onNo={() => setPendingMove(null)}
          onYes={() => { const m = pendingMove; setPendingMove(null); void work.guarded(() => work.moveAll(m.paths, m.to)); }} />
      ) : null}
    </aside>
  );
}
