// The assets pane's media pool: the project's files under assets/ and its pages as a grid or a list,
// sorted, filtered and searched, with folders to open and drop onto, a selection, and the file
// actions of its menus (import, link, relink, copy into the project, move, rename, delete, reveal,
// show the original, extract sound, cover, add to Saved, reference in chat), each through the
// studio's routes; the action failures show in a line under the folder path.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { File as FileIcon, Upload } from 'lucide-react';
import { ApiError, apiCall, studioApi } from '../../lib/api';
import { dropPaths, readHost, type ChatRef } from '../../lib/host';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { recycleRefusal } from '../../lib/recycle';
import { ContextMenu, type MenuAt, type MenuItem } from '../../lib/ui/ContextMenu';
import { DRAG_TYPES } from '../../lib/storage';
import { heldResource, readResource } from '../timeline/landing';
import { overridesPrint, type PictureClip } from '../timeline/pictures';
import { readListing, type Listing, type MediaFact } from '../page/media';
import { clipKind } from '@film-doc';
import { cleanName, clipsUsing, inFontFolder, poolEntries, renameTo, type PoolEntry } from './pool';
import { poolCalls, savedCalls, type PoolCalls } from './poolCalls';
import { edgeScroll, fileRef, filterCounts, filterPasses, meanProgress, moveChoices, movesInto, readPoolView, shownItems, textWidth, toolbarFit, writePoolView, type PoolView } from './poolView';
import { Crumbs, SearchField, ViewTools } from './PoolBars';
import { poolMenus, type Target } from './poolMenus';
import { FolderCard, GridCard, ListRow, type ThumbSource } from './PoolItems';
import { ICONS } from './icons';
import { chatRing } from './poolRing';
import type { ProxyState } from '../page/proxies';
import type { Film, LooseFilm } from '../filmops';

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

/** The first clip of the film (in track order) showing each page, by the page's path, with the
 *  fingerprint of its overrides: the pool draws a page as that clip shows it. */
function firstPageClips(film: LooseFilm | null | undefined): Map<string, PictureClip> {
  const out = new Map<string, PictureClip>();
  for (const track of Array.isArray(film?.tracks) ? film.tracks : []) {
    for (const c of Array.isArray(track?.clips) ? track.clips : []) {
      if (typeof c?.id !== 'string' || typeof c?.src !== 'string' || !/\.html?$/i.test(c.src) || out.has(c.src)) continue;
      out.set(c.src, { id: c.id, print: overridesPrint(c.overrides) });
    }
  }
  return out;
}

/** The open folder of each project (and of the Saved scope) while the editor runs. */
const openFolders = new Map<string, string>();

/** A file on its way into the project: shown after the entries of its folder until it is listed. */
type UploadRow = { id: string; name: string; folder: string; kind: string; landed?: string; preview?: string;
  /** 0..1 of the file sent; none while it cannot be told (a copy brought in by path). */
  progress?: number };
let uploadCount = 0;
const ROW_KINDS: Record<string, string> = { page: 'mg', still: 'image', video: 'video', sound: 'audio' };
/** The kind of an arriving file by its ending, as its entry will have it. */
const kindByName = (name: string) => ROW_KINDS[clipKind(name) ?? ''] ?? 'other';

type Rect = { x: number; y: number; w: number; h: number };
const MARQUEE_MIN_PX = 4;
const EDGE_PX = 24;

/** The rectangle between two points. */
const rectOf = (a: { x: number; y: number }, b: { x: number; y: number }): Rect =>
  ({ x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: Math.abs(a.x - b.x), h: Math.abs(a.y - b.y) });
const meets = (r: Rect, b: DOMRect) => r.x <= b.right && r.x + r.w >= b.left && r.y <= b.bottom && r.y + r.h >= b.top;

type Confirm = { targets: Target[]; clips: string[] };
type PendingMove = { paths: string[]; to: string; unseen: string[] };

const parentOf = (p: string) => p.split('/').slice(0, -1).join('/');
const nameOf = (p: string) => p.split('/').pop()!;
const NO_FACTS = new Map<string, MediaFact>();
const NO_PROXIES: Record<string, ProxyState> = {};

/** The Saved library's listing while the Saved scope shows, read again when `tick` changes. */
function useSavedListing(on: boolean, tick: number, say: (text: string, error?: boolean) => void): Listing | null {
  const [listing, setListing] = useState<Listing | null>(null);
  useEffect(() => {
    if (!on) return;
    let live = true;
    apiCall('saved/files').then((r) => { if (live) setListing({ ...readListing(r), folder: typeof r?.folder === 'string' ? r.folder : '' }); }, (e) => say(e instanceof Error ? e.message : String(e), true));
    return () => { live = false; };
  }, [on, tick]);
  return on ? listing : null;
}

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
  const [menu, setMenu] = useState<(MenuAt & { items: MenuItem[] }) | null>(null);
  const [renaming, setRenaming] = useState<Target | null>(null);
  const [naming, setNaming] = useState(false);
  const [confirm, setConfirm] = useState<Confirm | null>(null);
  const [pendingMove, setPendingMove] = useState<PendingMove | null>(null);
  const [problem, setProblem] = useState<string | null>(null);
  const [busy, setBusy] = useState(0);
  const [dropAt, setDropAt] = useState<string | null>(null);
  const [rows, setRows] = useState<UploadRow[]>([]);
  const [pendingFolder, setPendingFolder] = useState<string | null>(null);
  const chooser = useRef<HTMLInputElement>(null);
  const listBox = useRef<HTMLDivElement>(null);
  const [band, setBand] = useState<Rect | null>(null);
  const marqueeEnded = useRef(false);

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

  // Landed rows go once the listing shows their paths, which become the selection; in any case 5 s
  // after the latest landing.
  const shownPaths = new Set(entries.map((e) => e.path));
  useEffect(() => {
    const arrived = rows.filter((r) => r.landed && shownPaths.has(r.landed));
    if (arrived.length === 0) return;
    for (const r of arrived) if (r.preview) URL.revokeObjectURL(r.preview);
    setRows((now) => now.filter((r) => !arrived.includes(r)));
    setPicked(arrived.map((r) => r.landed!));
  }, [listed, rows]);
  useEffect(() => {
    if (!rows.some((r) => r.landed)) return;
    const timer = setTimeout(() => setRows((now) => now.filter((r) => !r.landed)), 5000);
    return () => clearTimeout(timer);
  }, [rows]);
  const addRows = (names: { name: string; file?: File }[], folder: string, progress?: number) => {
    const made = names.map(({ name, file }): UploadRow => {
      const kind = kindByName(name);
      return { id: `upload-${++uploadCount}`, name, folder, kind, preview: file && kind === 'image' ? URL.createObjectURL(file) : undefined, progress };
    });
    setRows((now) => [...now, ...made]);
    return made;
  };
  const landRow = (row: UploadRow, path: string) => setRows((now) => now.map((r) => (r.id === row.id ? { ...r, landed: path, progress: r.progress === undefined ? undefined : 1 } : r)));
  const rowProgress = (row: UploadRow, share: number) => setRows((now) => now.map((r) => (r.id === row.id ? { ...r, progress: share } : r)));
  const dropRows = (gone: UploadRow[]) => {
    for (const r of gone) if (r.preview) URL.revokeObjectURL(r.preview);
    setRows((now) => now.filter((r) => !gone.some((g) => g.id === r.id)));
  };

  const targetOf = (path: string): Target => {
    const e = byPath.get(path);
    if (e) return { path, name: nameOf(path), folder: false, kind: e.kind, entry: e, linked: !!e.link, missing: !!e.link?.missing };
    const link = listed?.links?.[path];
    return { path, name: nameOf(path), folder: true, linked: !!link, missing: !!link?.missing };
  };
  const fail = (text: string) => setProblem(text);
  const guarded = async (work: () => Promise<void>) => {
    setBusy((n) => n + 1);
    try { await work(); } finally {
      setBusy((n) => n - 1);
      if (inSaved) setSavedTick((n) => n + 1);
    }
  };

  // ---- importing: uploads, picked copies and links ----
  const upload = (list: File[], folder = into) => guarded(async () => {
    const made = addRows(list.map((file) => ({ name: file.name, file })), folder, 0);
    for (const [i, f] of list.entries()) {
      try {
        const r = await calls.upload(`${folder}/${f.name}`, f, (share) => rowProgress(made[i], share));
        landRow(made[i], r.path);
        if (typeof r.unreadable === 'string') act.say(format(t('pool.unreadable'), { name: f.name, why: r.unreadable }), true);
      } catch (e) {
        fail(e instanceof Error && e.message ? e.message : t('editor.importFailed'));
        dropRows(made.slice(i));
        return;
      }
    }
  });
  const bringPicked = (mode: 'copy' | 'link', what: 'files' | 'folder') => guarded(async () => {
    const title = t(mode === 'copy' ? 'pool.pickImport' : what === 'folder' ? 'pool.pickFolder' : 'pool.pickLink');
    let paths: string[] | null;
    try { paths = await calls.pick(what, title); } catch (e) { fail(e instanceof Error ? e.message : String(e)); return; }
    if (paths === null) {
      if (mode === 'copy') chooser.current?.click();
      else fail(t('pool.noDialog'));
      return;
    }
    await bringEach(paths, into, mode);
  });
  const bringEach = async (paths: string[], folder: string, mode: 'copy' | 'link') => {
    for (const p of paths) {
      const [row] = addRows([{ name: nameOf(p) }], folder);
      try {
        const [landed] = await calls.bring([p], folder, mode);
        if (landed) landRow(row, landed); else dropRows([row]);
      } catch (e) {
        fail(e instanceof Error && e.message ? e.message : t('editor.importFailed'));
        dropRows([row]);
      }
    }
  };
  // Files dropped in the desktop program have their paths: they are copied in by path, not uploaded.
  const dropIn = (list: File[], folder = into) => {
    const paths = dropPaths(readHost(), list);
    return paths ? guarded(() => bringEach(paths, folder, 'copy')) : upload(list, folder);
  };

  // ---- moving, renaming, deleting ----
  const moveAll = async (paths: string[], to: string) => {
    let taken: string | null = null;
    let failed = false;
    for (const p of paths) {
      const r = await calls.move(p, `${to}/${nameOf(p)}`);
      if (r === 'taken') taken ??= nameOf(p);
      else if (r === 'failed') failed = true;
      else if (selected && (selected === p || selected.startsWith(`${p}/`))) onSelect(null);
    }
    setPicked((s) => s.filter((x) => !paths.includes(x)));
    if (taken !== null) fail(format(t('pool.moveTaken'), { folder: to === root ? rootLabel : nameOf(to), name: taken }));
    else if (failed) fail(t('pool.moveFailed'));
  };
  const moveInto = (paths: string[], to: string) => guarded(async () => {
    const moving = movesInto(paths, to);
    if (moving.length === 0) return;
    const unseen: string[] = [];
    for (const p of moving) unseen.push(...await calls.checkMove(p, `${to}/${nameOf(p)}`).catch(() => []));
    if (unseen.length > 0) { setPendingMove({ paths: moving, to, unseen }); return; }
    await moveAll(moving, to);
  });
  const rename = (target: Target, typed: string) => {
    setRenaming(null);
    const r = renameTo(target.name, typed, target.folder);
    if (r.same) return;
    if (r.kindChange) { fail(format(t('pool.kindChange'), { from: target.name, to: r.to })); return; }
    void guarded(async () => {
      const res = await calls.move(target.path, `${parentOf(target.path)}/${r.to}`);
      if (res === 'ok' && selected === target.path) onSelect(null);
      if (res !== 'ok') fail(t(res === 'taken' ? 'pool.taken' : 'pool.renameFailed'));
    });
  };
  const askDelete = (targets: Target[]) => setConfirm({ targets, clips: inSaved ? [] : clipsUsing(act.film, targets.map((x) => x.path)) });
  const remove = ({ targets, clips }: Confirm) => guarded(async () => {
    setConfirm(null);
    if (clips.length > 0) {
      const refused = await act.dropClips(clips);
      if (refused) { fail(refused); return; }
    }
    let refusal: string | null = null;
    let failed = false;
    for (const target of targets) {
      try {
        await calls.remove(target.path);
        if (selected && (selected === target.path || selected.startsWith(`${target.path}/`))) onSelect(null);
      } catch (e) {
        const refused = recycleRefusal(e, t);
        if (refused !== null) refusal ??= refused;
        else failed = true;
      }
    }
    if (refusal) fail(refusal);
    else if (failed) fail(t('pool.deleteFailed'));
  });
  const newFolder = (typed: string) => {
    setNaming(false);
    const name = cleanName(typed);
    if (name === '') return;
    void guarded(async () => {
      try {
        await calls.newFolder(`${into}/${name}`);
        setPendingFolder(`${into}/${name}`);
      } catch (e) {
        fail(t(e instanceof ApiError && e.status === 409 ? 'pool.taken' : 'pool.folderFailed'));
      }
    });
  };

  // ---- links: show the original, relink, copy into the project ----
  const relink = (target: Target) => guarded(async () => {
    let paths: string[] | null;
    try { paths = await calls.pick(target.folder ? 'folder' : 'files', t('pool.whereNow')); } catch { fail(t('pool.relinkFailed')); return; }
    if (paths === null) { fail(t('pool.noDialog')); return; }
    if (paths.length === 0) return;
    await calls.relink(target.path, paths[0]).catch(() => fail(t('pool.relinkFailed')));
  });
  const collect = (targets: Target[]) => guarded(async () => {
    for (const x of targets) await calls.collect(x.path).catch(() => fail(t('pool.collectFailed')));
  });
  const addToSaved = (targets: Target[]) => guarded(async () => {
    const files = targets.filter((x) => x.entry).map((x) => {
      const e = x.entry!;
      return { path: e.path, name: e.name, ...(e.durationMs ? { durationMs: e.durationMs } : {}), ...(e.w ? { w: e.w } : {}), ...(e.h ? { h: e.h } : {}) };
    });
    if (files.length === 0) return;
    try {
      const n = await calls.addToSaved(files);
      act.say(n === 1 ? t('pool.addedToSaved') : format(t('pool.nAddedToSaved'), { n }));
    } catch (e) {
      fail(e instanceof Error ? e.message : String(e));
    }
  });

  // ---- selection ----
  const click = (path: string, e: React.MouseEvent) => {
    const mod = e.ctrlKey || e.metaKey;
    let next: string[];
    if (e.shiftKey && anchor.current && order.includes(anchor.current)) {
      const [a, b] = [order.indexOf(anchor.current), order.indexOf(path)].sort((x, y) => x - y);
      const range = order.slice(a, b + 1);
      next = mod ? [...new Set([...picked, ...range])] : range;
    } else if (mod) {
      next = picked.includes(path) ? picked.filter((x) => x !== path) : [...picked, path];
      anchor.current = path;
    } else {
      next = [path];
      anchor.current = path;
    }
    setPicked(next);
    onSelect(next.length === 1 && byPath.has(next[0]) ? next[0] : null);
  };
  // A press on empty space that moves 4 px draws a band; the items it meets become the selection
  // (added to what was held with Ctrl, Cmd or Shift).
  const startMarquee = (e: React.PointerEvent) => {
    if (e.button !== 0 || e.target !== e.currentTarget) return;
    const box = listBox.current!;
    const r = box.getBoundingClientRect();
    if (e.clientX - r.left > box.clientWidth) return; // the scroll bar
    const from = { x: e.clientX, y: e.clientY + box.scrollTop };
    const held = e.ctrlKey || e.metaKey || e.shiftKey ? picked : [];
    let last: string[] = held;
    let active = false;
    const move = (ev: PointerEvent) => {
      const b = box.getBoundingClientRect();
      if (ev.clientY < b.top + EDGE_PX) box.scrollTop -= edgeScroll(b.top + EDGE_PX - ev.clientY);
      else if (ev.clientY > b.bottom - EDGE_PX) box.scrollTop += edgeScroll(ev.clientY - (b.bottom - EDGE_PX));
      const to = { x: ev.clientX, y: ev.clientY + box.scrollTop };
      if (!active && Math.hypot(to.x - from.x, to.y - from.y) < MARQUEE_MIN_PX) return;
      active = true;
      const band = rectOf(from, to);
      setBand({ x: band.x - b.left, y: band.y - b.top, w: band.w, h: band.h });
      const view = { ...band, y: band.y - box.scrollTop };
      const hit = [...box.querySelectorAll<HTMLElement>('[data-path], [data-folder]')]
        .filter((el) => meets(view, el.getBoundingClientRect()))
        .map((el) => el.dataset.path ?? `${root}/${el.dataset.folder}`);
      last = [...new Set([...held, ...hit])];
      setPicked(last);
    };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      setBand(null);
      if (!active) return;
      marqueeEnded.current = true;
      anchor.current = last.at(-1) ?? null;
      onSelect(last.length === 1 && byPath.has(last[0]) ? last[0] : null);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  const onKey = (e: React.KeyboardEvent) => {
    const el = e.target as HTMLElement;
    if (renaming || confirm || el.closest('input, textarea, [contenteditable="true"]')) return;
    if ((e.ctrlKey || e.metaKey) && e.key.toLowerCase() === 'a') { e.preventDefault(); setPicked(order); }
    else if (e.key === 'Escape' && picked.length > 0) { setPicked([]); onSelect(null); }
    else if ((e.key === 'Delete' || e.key === 'Backspace') && picked.length > 0) { e.preventDefault(); askDelete(picked.map(targetOf)); }
    // A Saved item is taken into the project first, then put in at the playhead.
    else if (e.key === 'Enter' && inSaved && picked.length === 1 && act.addSaved && byPath.get(picked[0])?.saved !== undefined) {
      e.preventDefault();
      act.addSaved(byPath.get(picked[0])!);
    } else if (e.key === 'Enter' && !inSaved && picked.length === 1 && ['video', 'image', 'audio', 'mg'].includes(byPath.get(picked[0])?.kind ?? '')) {
      e.preventDefault();
      act.place?.(byPath.get(picked[0])!);
    }
  };

  // ---- menus ----
  const moveToItems = (paths: string[]): MenuItem[] => moveChoices(root, folders.map((f) => `${root}/${f}`), paths).map((c) => ({
    label: c.path === root ? rootLabel : c.label, disabled: c.here, hint: c.here ? t('pool.alreadyHere') : undefined,
    onSelect: () => void moveInto(paths, c.path),
  }));
  const openMoveTo = (paths: string[], at: MenuAt) => setMenu({ ...at, items: moveToItems(paths) });
  const projectOnly = {
    refer: act.refer ? (x: Target) => act.refer!(fileRef(x.entry!)) : undefined,
    addToSaved: (xs: Target[]) => void addToSaved(xs),
    relink: (x: Target) => void relink(x),
    collect: (xs: Target[]) => void collect(xs),
    extractAudio: (x: Target) => void calls.extractAudio(x.path).catch(() => fail(t('pool.extractFailed'))),
    setCover: (x: Target) => { studioApi.setCover(act.id, { path: x.path }).then(() => act.say(t('editor.coverSet')), () => act.say(t('editor.coverFailed'), true)); },
  };
  const menus = poolMenus(t, {
    ...(inSaved ? { saved: true } : projectOnly),
    reveal: (x, original) => void calls.reveal(x.path, original).catch((e) => { if (original) fail(e instanceof Error ? e.message : String(e)); }),
    copyPath: (x) => { void navigator.clipboard?.writeText(x.path).catch(() => {}); },
    rename: (x) => setRenaming(x),
    moveTo: (paths, at) => openMoveTo(paths, at),
    remove: (xs) => askDelete(xs),
    newFolder: () => setNaming(true),
    bring: (mode, what) => void bringPicked(mode, what),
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
      { label: `${t('pool.importFiles')} — ${t('pool.importFilesNote')}`, onSelect: () => void bringPicked('copy', 'files') },
      { label: `${t('pool.linkFiles')} — ${t('pool.linkFilesNote')}`, onSelect: () => void bringPicked('link', 'files') },
      { label: t('pool.linkFolder'), onSelect: () => void bringPicked('link', 'folder') },
    ] });
  };

  // ---- dragging: items out (to folders and the timeline), files and items onto folders ----
  const startDrag = (e: React.DragEvent, path: string) => {
    const paths = picked.includes(path) ? picked : [path];
    e.dataTransfer.setData(DRAG_TYPES.media, paths.join('\n'));
    e.dataTransfer.setData('text/plain', path);
    const f = byPath.get(path);
    if (f) {
      // A Saved item carries its Saved path, so that dropping it takes it into the project first.
      const r = { path: f.path, name: f.name, kind: f.kind, dir: f.dir, size: f.size, mtimeMs: f.mtimeMs, durationMs: f.durationMs, w: f.w, h: f.h, fps: f.fps,
        ...(inSaved ? { saved: f.path } : {}) };
      e.dataTransfer.setData(DRAG_TYPES.resource, JSON.stringify(r));
      if (act.refer && !inSaved) e.dataTransfer.setData(DRAG_TYPES.ref, JSON.stringify(fileRef(f)));
      heldResource.current = readResource(r);
    }
    e.dataTransfer.effectAllowed = 'copyMove';
  };
  const dragKind = (e: React.DragEvent) => {
    const types = Array.from(e.dataTransfer?.types ?? []);
    return types.includes(DRAG_TYPES.media) ? 'move' : types.includes('Files') ? 'files' : null;
  };
  const dropTarget = (folderPath: string) => ({
    onDragOver: (e: React.DragEvent) => { if (!dragKind(e)) return; e.preventDefault(); e.stopPropagation(); setDropAt(folderPath); },
    onDragLeave: () => setDropAt((d) => (d === folderPath ? null : d)),
    onDrop: (e: React.DragEvent) => {
      const kind = dragKind(e);
      if (!kind) return;
      e.preventDefault();
      e.stopPropagation();
      setDropAt(null);
      if (kind === 'move') void moveInto(e.dataTransfer.getData(DRAG_TYPES.media).split('\n').filter(Boolean), folderPath);
      else void dropIn(Array.from(e.dataTransfer.files), folderPath);
    },
  });

  const counts = filterCounts(entries);
  const fit = useToolbarFit(width, t('pool.upload'), t('pool.search'), search !== '');
  const emptyProject = listed !== null && entries.length === 0 && folders.length === 0;

  const itemHandlers = (path: string, folder: boolean) => ({
    onClick: (e: React.MouseEvent) => { e.stopPropagation(); click(path, e); },
    onDoubleClick: folder ? () => setOpen(keyOf(path)) : undefined,
    onContextMenu: (e: React.MouseEvent) => openMenu(e, path),
    draggable: true,
    onDragStart: (e: React.DragEvent) => startDrag(e, path),
    onDragEnd: () => { heldResource.current = null; },
    ...(folder ? dropTarget(path) : {}),
    ...(inSaved && !folder ? { 'data-saved': path } : {}),
  });

  return (
    <aside className="pane assets-pane" style={{ width }} aria-label={t('editor.assets')} data-pane="assets" data-layout={view.layout}
      onContextMenu={(e) => openMenu(e, null)} onKeyDown={onKey}
      onDragOver={(e) => { if (dragKind(e) === 'files') { e.preventDefault(); setDropAt(into); } }}
      onDragLeave={(e) => { if (e.currentTarget === e.target) setDropAt(null); }}
      onDrop={(e) => { if (dragKind(e) !== 'files') return; e.preventDefault(); setDropAt(null); void dropIn(Array.from(e.dataTransfer.files)); }}>
      <header className="pool-header">
        <SearchField fit={fit} search={search} setSearch={setSearch} />
        <button type="button" className="pool-upload" title={t('pool.import')} aria-label={t('pool.import')} aria-haspopup={inSaved ? undefined : 'menu'}
          onClick={inSaved ? () => void bringPicked('copy', 'files') : importMenu}>
          <Upload size={14} aria-hidden="true" />{fit === 'words' ? <span>{t('pool.upload')}</span> : null}
        </button>
        <button type="button" className="pool-scope" title={scope === 'saved' ? t('pool.back') : t('pool.saved')} data-scope-toggle={scope}
          aria-pressed={scope === 'saved'} onClick={() => { setSearch(''); setPicked([]); setScope(scope === 'saved' ? 'project' : 'saved'); }}>
          {scope === 'saved' ? t('pool.back') : t('pool.saved')}
        </button>
        <input ref={chooser} type="file" multiple hidden onChange={(e) => { const l = Array.from(e.target.files ?? []); e.target.value = ''; void upload(l); }} />
      </header>
      <ViewTools view={view} setView={setView} counts={counts} newFolder={() => setNaming(true)} />
      <Crumbs searching={shown.searching} filter={view.filter} open={here} root={root} rootLabel={rootLabel} dropAt={dropAt} setOpen={setOpen} dropTarget={dropTarget} />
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
          <button type="button" onClick={() => void bringPicked('copy', 'files')}>{t('pool.import')}</button>
        </div>
      ) : listed && shown.searching && shown.files.length === 0 ? <p className="muted">{t('pool.noMatch')}</p>
        : listed && !shown.searching && order.length === 0 ? <p className="muted">{t('pool.folderEmpty')}</p> : null}
      <div className={view.layout === 'grid' ? 'pool-grid' : 'asset-list pool-list'} role="listbox" data-scope={scope} aria-multiselectable="true" tabIndex={-1}
        ref={listBox} onPointerDown={startMarquee}
        onClick={(e) => {
          if (marqueeEnded.current) { marqueeEnded.current = false; return; }
          if (e.target === e.currentTarget) { setPicked([]); onSelect(null); }
        }}>
        {band ? <div className="pool-band" style={{ left: band.x, top: band.y, width: band.w, height: band.h }} /> : null}
        {naming ? (
          <input autoFocus aria-label={t('pool.newFolder')} placeholder={t('pool.newFolder')}
            onBlur={(e) => newFolder(e.currentTarget.value)}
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
          if (renaming?.path === path) return <RenameField key={path} target={renaming} onDone={(v) => (v === null ? setRenaming(null) : rename(renaming, v))} />;
          return (
            <div key={path} className={picked.includes(path) ? 'pool-item current' : 'pool-item'}>
              <FolderCard f={f} src={src} linked={linkedDirs.has(path)} target={dropAt === path} progress={meanProgress(rows, path)} list={view.layout === 'list'} handlers={itemHandlers(path, true)} />
            </div>
          );
        })}
        {shown.files.map((e) => {
          if (renaming?.path === e.path) return <RenameField key={e.path} target={renaming} onDone={(v) => (v === null ? setRenaming(null) : rename(renaming, v))} />;
          const props = { e, src, selected: picked.includes(e.path) || selected === e.path, repeated: shown.repeated.has(e.name), ringed: !inSaved && e.path === ringedPath, handlers: itemHandlers(e.path, false) };
          return <div key={e.path} className="pool-item">{view.layout === 'grid' ? <GridCard {...props} /> : <ListRow {...props} width={width} />}</div>;
        })}
        {shown.searching ? null : rows.filter((r) => r.folder === into).map((r) => <UploadItem key={r.id} row={r} list={view.layout === 'list'} />)}
      </div>
      {menu ? <ContextMenu at={menu} onClose={() => setMenu(null)} items={menu.items} /> : null}
      {confirm ? <DeleteConfirm confirm={confirm} onYes={() => void remove(confirm)} onNo={() => setConfirm(null)} /> : null}
      {pendingMove ? (
        <div className="pool-confirm" role="alertdialog" aria-label={t('pool.unseenTitle')}>
          <strong>{t('pool.unseenTitle')}</strong>
          <p>{t('pool.unseenBody')}</p>
          <ul className="pool-unseen">{pendingMove.unseen.slice(0, 6).map((l) => <li key={l}>{l}</li>)}</ul>
          <button type="button" className="primary" onClick={() => { const m = pendingMove; setPendingMove(null); void guarded(() => moveAll(m.paths, m.to)); }}>{t('pool.moveAnyway')}</button>
          <button type="button" onClick={() => setPendingMove(null)}>{t('confirm.cancel')}</button>
        </div>
      ) : null}
    </aside>
  );
}

/** The toolbar's fit for the pane's width, measured again once the fonts have loaded. */
function useToolbarFit(width: number, upload: string, search: string, searching: boolean) {
  const [fonts, setFonts] = useState(0);
  useEffect(() => { void document.fonts?.ready.then(() => setFonts((n) => n + 1)); }, []);
  return useMemo(() => {
    const family = getComputedStyle(document.body).fontFamily || 'sans-serif';
    return toolbarFit(width, textWidth(upload, 500, family), textWidth(search, 400, family), searching);
  }, [width, upload, search, searching, fonts]);
}

/** An import on its way: a faded preview for pictures (else the kind's icon), the name, and the share
 *  sent in whole per cent with its bar (pulsing while it cannot be told). */
function UploadItem({ row, list }: { row: UploadRow; list: boolean }) {
  const pct = row.progress === undefined ? null : Math.round(row.progress * 100);
  const Icon = ICONS[row.kind] ?? FileIcon;
  const thumb = row.preview ? <img className="asset-thumb faded" src={row.preview} alt="" /> : <span className="asset-thumb asset-icon" aria-hidden="true"><Icon size={14} /></span>;
  return (
    <div className={`pool-item pool-uploading ${list ? 'pool-row' : 'pool-card'}`} data-upload={row.id} data-landed={row.landed ?? ''}>
      {list ? thumb : <span className="pool-card-thumb">{thumb}</span>}
      <span className="asset-name">{row.name}</span>
      {pct === null ? null : <span className="pool-percent" data-percent={pct}>{pct}%</span>}
      <span className={`pool-bar${pct === null && !row.landed ? ' pulsing' : ''}`} role="progressbar" aria-label={row.name}
        aria-valuenow={pct ?? undefined}><span style={{ width: `${pct ?? 100}%` }} /></span>
    </div>
  );
}

function DeleteConfirm({ confirm, onYes, onNo }: { confirm: Confirm; onYes: () => void; onNo: () => void }) {
  const t = useWords();
  const [one] = confirm.targets;
  const many = confirm.targets.length > 1;
  const title = many ? format(t('pool.deleteNTitle'), { n: confirm.targets.length })
    : one.folder ? format(t('pool.deleteFolderTitle'), { name: one.name }) : t('pool.deleteTitle');
  const n = confirm.clips.length;
  const clips = n === 0 ? '' : ` ${n === 1 ? t(many ? 'pool.deleteClipMany' : 'pool.deleteClip') : format(t(many ? 'pool.deleteClipsMany' : 'pool.deleteClips'), { n })}`;
  return (
    <div className="pool-confirm" role="alertdialog" aria-label={title}>
      <strong>{title}</strong>
      <p>{t(many ? 'pool.deleteBodyMany' : 'pool.deleteBody')}{clips}</p>
      <button type="button" className="danger" onClick={onYes}>{t('confirm.delete')}</button>
      <button type="button" onClick={onNo}>{t('confirm.cancel')}</button>
    </div>
  );
}

function RenameField({ target, onDone }: { target: Target; onDone: (value: string | null) => void }) {
  const done = useRef(false);
  const finish = (v: string | null) => { if (!done.current) { done.current = true; onDone(v); } };
  return (
    <input autoFocus defaultValue={target.name} aria-label={target.name}
      onFocus={(e) => { const dot = target.folder ? -1 : target.name.lastIndexOf('.'); e.currentTarget.setSelectionRange(0, dot > 0 ? dot : target.name.length); }}
      onBlur={(e) => finish(e.currentTarget.value)}
      onKeyDown={(e) => { if (e.key === 'Enter') finish(e.currentTarget.value); else if (e.key === 'Escape') finish(null); }} />
  );
}
