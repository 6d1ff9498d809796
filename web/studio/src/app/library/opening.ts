// The library's ways into a project: opening a listed one, starting a new one, opening a folder as a
// film (through the desktop's folder dialog, the system's, or the in-app browser, or dropped from the
// file manager in the desktop program), and locating a moved project's folder. Each says what went
// wrong in the flash line.
//
//   const opening = openingActions(ctx);
//   <button onClick={() => void opening.newProject()} />

import type { DragEvent } from 'react';
import { apiCall, withTimeLimit } from '../../lib/api';
import { droppedFolderPath, droppedItems, isFn, pickFolder } from '../../lib/host';
import { LOCAL, readLocal } from '../../lib/storage';
import { format } from '../../lib/words';
import { codeOf, errorText, statusOf, type LibraryContext } from './context';
import { LIMIT_MS } from './lists';
import { titleOf, type ProjectEntry } from './model';

export function openingActions(ctx: LibraryContext) {
  const { t, props, untitled, flash, setBusy, setBrowsing } = ctx;
  const missingText = (p: ProjectEntry) => (p.missingReason === 'film' ? t('projects.missingFilmOpen') : t('projects.missingOpen'));

  // The editor takes over from here; in the desktop program the library stays until the new tab
  // covers it.
  const handTo = (id: string) => {
    if (id === props.currentId) {
      setBusy(null);
      props.onClose?.();
      return;
    }
    const covered = props.host?.tabs?.onCovered;
    if (isFn(covered)) {
      let done = false;
      const finish = () => { if (!done) { done = true; setBusy(null); props.onClose?.(); } };
      try { covered!.call(props.host!.tabs, finish); } catch { finish(); }
      setTimeout(finish, 4000);
    }
    props.onOpen(id);
  };

  const openProject = async (p: ProjectEntry) => {
    if (ctx.busy) return;
    if (p.missing) return flash(missingText(p));
    setBusy('opening');
    try {
      const r = await withTimeLimit(apiCall<{ project?: ProjectEntry }>(`projects/${encodeURIComponent(p.id)}/opened`, { method: 'POST' }), LIMIT_MS);
      if (r.project?.missing) {
        setBusy(null);
        void ctx.lists.load();
        return flash(missingText(r.project));
      }
      handTo(p.id);
    } catch (e) {
      setBusy(null);
      void ctx.lists.load();
      if (statusOf(e) === 404 || statusOf(e) === 410) return flash(codeOf(e) === 'missing-film' ? t('projects.missingFilmOpen') : t('projects.missingOpen'));
      flash(format(t('projects.openFolderFailed'), { error: errorText(e) }));
    }
  };

  const newProject = async () => {
    if (ctx.busy) return;
    setBusy('creating');
    try {
      const subtitleStyle = rememberedStyle();
      const r = await apiCall<{ project: ProjectEntry }>('projects', { method: 'POST', json: { name: untitled, subtitleStyle } });
      if (ctx.view.folder) await apiCall(`projects/${encodeURIComponent(r.project.id)}/folder`, { method: 'PUT', json: { folderId: ctx.view.folder } }).catch(() => {});
      handTo(r.project.id);
    } catch {
      setBusy(null);
      flash(t('projects.localProjectFailed'));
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
    ctx.setConfirm({
      title: t('projects.startFilmTitle'), text: format(t('projects.startFilmDesc'), { name }), button: t('projects.startFilm'), danger: false,
      run: () => void openFolderAt(path, true).catch((e) => flash(format(t('projects.openFolderFailed'), { error: errorText(e) }))),
    });
  };

  const openFolderAsFilm = async (path: string) => {
    try {
      if ((await openFolderAt(path, false)) === 'no-film') askStartFilm(path);
    } catch (e) {
      flash(format(t('projects.openFolderFailed'), { error: errorText(e) }));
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
      return flash(format(t('projects.openFolderFailed'), { error: errorText(e) }));
    }
    if (path) await openFolderAsFilm(path);
  };

  // Only a bridge that tells dropped files' paths makes a drop a folder to open; elsewhere the drop is
  // left to the page, and nothing shows that the library would take it.
  const hasFiles = (e: DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');
  const takesDrops = isFn(props.host?.folders?.pathOf);
  const onDragOver = (e: DragEvent) => {
    if (!takesDrops || !hasFiles(e)) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  };
  const onDrop = (e: DragEvent) => {
    if (!takesDrops || !hasFiles(e)) return;
    e.preventDefault();
    // The paths are known only while the drop is handled: read them before anything waits.
    const path = droppedFolderPath(props.host, droppedItems(e.dataTransfer));
    if (ctx.busy || path === null) return;
    if (path === '') return flash(t('projects.dropFolder'));
    void openFolderAsFilm(path);
  };

  const locateAt = async (p: ProjectEntry, path: string) => {
    await apiCall(`projects/${encodeURIComponent(p.id)}/locate`, { method: 'POST', json: { path } });
    setBrowsing(null);
    void ctx.lists.load();
  };

  const locate = async (p: ProjectEntry) => {
    let path: string | null;
    const title = format(t('projects.locateTitle'), { name: titleOf(p, untitled) });
    try {
      path = await pickFolder(props.host, { title });
    } catch (e) {
      if (statusOf(e) === 501) return setBrowsing({ mode: 'locate', project: p });
      return flash(format(t('projects.locateFailed'), { error: errorText(e) }));
    }
    if (!path) return;
    try {
      await locateAt(p, path);
    } catch (e) {
      flash(codeOf(e) === 'no-film' ? t('projects.locateNoFilm') : format(t('projects.locateFailed'), { error: errorText(e) }));
    }
  };

  /** The in-app folder browser's pick: the folder to open as a film, or the moved project's new place. */
  const onBrowsePick = async (path: string, startFilm: boolean) => {
    const browsing = ctx.browsing;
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

  return { handTo, openProject, newProject, pickAndOpen, locate, onBrowsePick, drop: { onDragOver, onDrop } };
}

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
