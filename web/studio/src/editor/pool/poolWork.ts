// The pool's file actions over the studio's calls: importing (uploads, picked copies and links, files
// dropped in the desktop program copied by path), moving, renaming, deleting, new folders, and a
// link's relink and copy into the project, and adding to Saved. Each runs as counted work (the busy
// bar), and a failure is a line under the folder path.
//
//   const work = poolWork({ calls, into: 'assets', ... });
//   void work.upload(files);  void work.moveInto(['assets/a.png'], 'assets/shots');

import { ApiError } from '../../lib/api';
import { dropPaths, readHost } from '../../lib/host';
import { recycleRefusal } from '../../lib/recycle';
import { format, type Words } from '../../lib/words';
import type { Film } from '../filmops';
import { cleanName, clipsUsing, renameTo, type PoolEntry } from './pool';
import type { PoolCalls } from './poolCalls';
import type { Target } from './poolMenus';
import { movesInto } from './poolView';
import type { UploadRow, Uploads } from './uploads';

export type Confirm = { targets: Target[]; clips: string[] };
export type PendingMove = { paths: string[]; to: string; unseen: string[] };

export const parentOf = (p: string) => p.split('/').slice(0, -1).join('/');
export const nameOf = (p: string) => p.split('/').pop()!;

/** What the actions work on and report to. */
export type WorkContext = {
  calls: PoolCalls;
  /** The scope's root folder (assets, or saved) and its label, and the open folder's path. */
  root: string;
  rootLabel: string;
  into: string;
  inSaved: boolean;
  t: Words;
  film: Film | null;
  selected: string | null;
  onSelect: (path: string | null) => void;
  say: (text: string, error?: boolean) => void;
  dropClips: (ids: string[]) => Promise<string | null>;
  uploads: Pick<Uploads, 'add' | 'land' | 'share' | 'drop'>;
  /** Opens the page's own file chooser (no dialog of the desktop program). */
  choose: () => void;
  fail: (text: string) => void;
  setBusy: (change: (n: number) => number) => void;
  /** The Saved scope is read again after each action of it. */
  savedChanged: () => void;
  setPicked: (change: (picked: string[]) => string[]) => void;
  setRenaming: (t: Target | null) => void;
  setNaming: (on: boolean) => void;
  setConfirm: (c: Confirm | null) => void;
  setPendingMove: (m: PendingMove | null) => void;
  setPendingFolder: (path: string) => void;
};

const messageOr = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);
const textOf = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function poolWork(c: WorkContext) {
  const { calls, t, fail } = c;
  const guarded = async (work: () => Promise<void>) => {
    c.setBusy((n) => n + 1);
    try { await work(); } finally {
      c.setBusy((n) => n - 1);
      if (c.inSaved) c.savedChanged();
    }
  };
  const landOrDrop = (row: UploadRow, landed: string | undefined) => (landed ? c.uploads.land(row, landed) : c.uploads.drop([row]));

  // ---- importing: uploads, picked copies and links ----
  const upload = (list: File[], folder = c.into) => guarded(async () => {
    const made = c.uploads.add(list.map((file) => ({ name: file.name, file })), folder, 0);
    for (const [i, f] of list.entries()) {
      try {
        const r = await calls.upload(`${folder}/${f.name}`, f, (share) => c.uploads.share(made[i], share));
        c.uploads.land(made[i], r.path);
        if (typeof r.unreadable === 'string') c.say(format(t('pool.unreadable'), { name: f.name, why: r.unreadable }), true);
      } catch (e) {
        fail(messageOr(e, t('editor.importFailed')));
        c.uploads.drop(made.slice(i));
        return;
      }
    }
  });
  const bringEach = async (paths: string[], folder: string, mode: 'copy' | 'link') => {
    // One import, though each path gets its row only as its turn comes.
    let batch: number | undefined;
    for (const p of paths) {
      const [row] = c.uploads.add([{ name: nameOf(p) }], folder, undefined, batch);
      batch = row.batch;
      try {
        const [landed] = await calls.bring([p], folder, mode);
        landOrDrop(row, landed);
      } catch (e) {
        fail(messageOr(e, t('editor.importFailed')));
        c.uploads.drop([row]);
      }
    }
  };
  const bringPicked = (mode: 'copy' | 'link', what: 'files' | 'folder') => guarded(async () => {
    const title = t(mode === 'copy' ? 'pool.pickImport' : what === 'folder' ? 'pool.pickFolder' : 'pool.pickLink');
    let paths: string[] | null;
    try { paths = await calls.pick(what, title); } catch (e) { fail(textOf(e)); return; }
    if (paths === null) {
      if (mode === 'copy') c.choose();
      else fail(t('pool.noDialog'));
      return;
    }
    await bringEach(paths, c.into, mode);
  });
  // Files dropped in the desktop program have their paths: they are copied in by path, not uploaded.
  const dropIn = (list: File[], folder = c.into) => {
    const paths = dropPaths(readHost(), list);
    return paths ? guarded(() => bringEach(paths, folder, 'copy')) : upload(list, folder);
  };

  // ---- moving, renaming, deleting ----
  const gone = (path: string) => Boolean(c.selected && (c.selected === path || c.selected.startsWith(`${path}/`)));
  const moveAll = async (paths: string[], to: string) => {
    let taken: string | null = null;
    let failed = false;
    for (const p of paths) {
      const r = await calls.move(p, `${to}/${nameOf(p)}`);
      if (r === 'taken') taken ??= nameOf(p);
      else if (r === 'failed') failed = true;
      else if (gone(p)) c.onSelect(null);
    }
    c.setPicked((s) => s.filter((x) => !paths.includes(x)));
    if (taken !== null) fail(format(t('pool.moveTaken'), { folder: to === c.root ? c.rootLabel : nameOf(to), name: taken }));
    else if (failed) fail(t('pool.moveFailed'));
  };
  const moveInto = (paths: string[], to: string) => guarded(async () => {
    const moving = movesInto(paths, to);
    if (moving.length === 0) return;
    const unseen: string[] = [];
    for (const p of moving) unseen.push(...await calls.checkMove(p, `${to}/${nameOf(p)}`).catch(() => []));
    if (unseen.length > 0) { c.setPendingMove({ paths: moving, to, unseen }); return; }
    await moveAll(moving, to);
  });
  const rename = (target: Target, typed: string) => {
    c.setRenaming(null);
    const r = renameTo(target.name, typed, target.folder);
    if (r.same) return;
    if (r.kindChange) { fail(format(t('pool.kindChange'), { from: target.name, to: r.to })); return; }
    void guarded(async () => {
      const res = await calls.move(target.path, `${parentOf(target.path)}/${r.to}`);
      if (res === 'ok' && c.selected === target.path) c.onSelect(null);
      if (res !== 'ok') fail(t(res === 'taken' ? 'pool.taken' : 'pool.renameFailed'));
    });
  };
  const askDelete = (targets: Target[]) => c.setConfirm({ targets, clips: c.inSaved ? [] : clipsUsing(c.film, targets.map((x) => x.path)) });
  const remove = ({ targets, clips }: Confirm) => guarded(async () => {
    c.setConfirm(null);
    if (clips.length > 0) {
      const refused = await c.dropClips(clips);
      if (refused) { fail(refused); return; }
    }
    let refusal: string | null = null;
    let failed = false;
    for (const target of targets) {
      try {
        await calls.remove(target.path);
        if (gone(target.path)) c.onSelect(null);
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
    c.setNaming(false);
    const name = cleanName(typed);
    if (name === '') return;
    void guarded(async () => {
      try {
        await calls.newFolder(`${c.into}/${name}`);
        c.setPendingFolder(`${c.into}/${name}`);
      } catch (e) {
        fail(t(e instanceof ApiError && e.status === 409 ? 'pool.taken' : 'pool.folderFailed'));
      }
    });
  };

  // ---- links: relink, copy into the project; and adding to Saved ----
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
    const files = targets.filter((x) => x.entry).map((x) => savedFile(x.entry!));
    if (files.length === 0) return;
    try {
      const n = await calls.addToSaved(files);
      c.say(n === 1 ? t('pool.addedToSaved') : format(t('pool.nAddedToSaved'), { n }));
    } catch (e) {
      fail(textOf(e));
    }
  });

  return { guarded, upload, bringPicked, dropIn, moveAll, moveInto, rename, askDelete, remove, newFolder, relink, collect, addToSaved };
}

/** What adding a file to Saved sends of it: its path and name, and its duration and size when known. */
export const savedFile = (e: PoolEntry) =>
  ({ path: e.path, name: e.name, ...(e.durationMs ? { durationMs: e.durationMs } : {}), ...(e.w ? { w: e.w } : {}), ...(e.h ? { h: e.h } : {}) });
