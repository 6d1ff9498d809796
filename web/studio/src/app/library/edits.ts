// The library's changes to its lists: renaming, deleting and moving projects and folders, and new
// folders. Each shows the change at once, sends it to the studio and takes the studio's answer (or
// the lists read again) when that differs.
//
//   const edits = editActions(ctx);
//   edits.askDelete([p.id]);        // asks first, then deletes

import { ApiError, apiCall } from '../../lib/api';
import { isFn } from '../../lib/host';
import { format } from '../../lib/words';
import { codeOf, errorText, statusOf, type LibraryContext, type MoveTarget } from './context';
import { recycleRefusal } from '../../lib/recycle';
import { committedFolderName, committedName, posterOf, recheckDeletions, subtreeOf, type Failure, type FolderEntry, type ProjectEntry } from './model';

export function editActions(ctx: LibraryContext) {
  const { t, props, flash, lists } = ctx;
  const { projects, folders, setProjects, setFolders, load } = lists;

  const renameProject = async (p: ProjectEntry, text: string) => {
    ctx.setEditing(null);
    const name = committedName(text);
    if (!name || name === (p.name ?? '')) return;
    setProjects((list) => list.map((x) => (x.id === p.id ? { ...x, name } : x)));
    try {
      const r = await apiCall<{ project: ProjectEntry }>(`projects/${encodeURIComponent(p.id)}`, { method: 'PATCH', json: { name } });
      setProjects((list) => list.map((x) => (x.id === p.id ? { ...r.project, poster: posterOf(r.project) } : x)));
      const retitle = props.host?.tabs?.retitle;
      if (isFn(retitle)) void retitle!.call(props.host!.tabs, p.id, name).catch(() => {});
    } catch (e) {
      setProjects((list) => list.map((x) => (x.id === p.id ? p : x)));
      if (codeOf(e) === 'export-running') flash(t('projects.exportRunningRename'));
      else if (statusOf(e) === 409) flash(format(t('projects.renameTaken'), { name }));
      else flash(t('project.renameFailed'));
    }
  };

  // Deletions that failed are checked against the list again before they are put back.
  const deleteProjects = async (ids: string[]) => {
    const gone = projects.filter((p) => ids.includes(p.id));
    setProjects((list) => list.filter((p) => !ids.includes(p.id)));
    ctx.setSelected(null);
    const results = await Promise.all(ids.map((id) => apiCall(`projects/${encodeURIComponent(id)}`, { method: 'DELETE' })
      .then(() => null, (error): Failure => ({ id, answered: error instanceof ApiError, error }))));
    const failed = results.filter((r): r is Failure => r !== null);
    const still = failed.length === 0 ? [] : await recheckDeletions(failed, async () =>
      ((await apiCall<{ projects: ProjectEntry[] }>('projects')).projects ?? []).map((p) => p.id));
    const stillIds = new Set(still.map((f) => f.id));
    if (still.length > 0) {
      setProjects((list) => [...list, ...gone.filter((p) => stillIds.has(p.id))]);
      const refusal = still.map((f) => recycleRefusal(f.error, t)).find((r) => r !== null);
      flash(refusal ?? t('project.deleteFailed'));
    }
    const deleted = ids.filter((id) => !stillIds.has(id));
    const goneFn = props.host?.tabs?.gone;
    if (deleted.length > 0 && isFn(goneFn)) void goneFn!.call(props.host!.tabs, deleted).catch(() => {});
    if (deleted.includes(props.currentId)) props.onRemoved();
  };

  // Missing projects are only taken off the list, which the question says.
  const askDelete = (ids: string[]) => {
    const chosen = projects.filter((p) => ids.includes(p.id));
    if (chosen.length === 0) return;
    if (chosen.every((p) => p.missing)) {
      ctx.setConfirm({ title: t('projects.removeTitle'), text: t('projects.removeDesc'), button: t('projects.removeFromList'), danger: false, run: () => void deleteProjects(ids) });
      return;
    }
    const many = chosen.length > 1;
    let text = many ? t('confirm.deleteManyDesc') : t('confirm.deleteDesc');
    if (chosen.some((p) => p.missing)) text += ` ${t('projects.removeAlso')}`;
    ctx.setConfirm({
      title: many ? format(t('confirm.deleteManyTitle'), { n: chosen.length }) : t('confirm.deleteTitle'),
      text, button: t('confirm.delete'), danger: true, run: () => void deleteProjects(ids),
    });
  };

  const newFolder = async () => {
    try {
      const r = await apiCall<{ folder: FolderEntry }>('projects/folders', { method: 'POST', json: { name: t('projects.untitledFolder') } });
      setFolders((list) => [...list, r.folder]);
      ctx.showFolder(null);
      ctx.setEditing({ kind: 'folder', id: r.folder.id });
    } catch (e) {
      flash(errorText(e));
    }
  };

  /** A new folder under parent (null: the top level) from the move dialog: its id. */
  const createFolder = async (name: string, parent: string | null) => {
    const r = await apiCall<{ folder: FolderEntry }>('projects/folders', { method: 'POST', json: parent ? { name, parentId: parent } : { name } });
    setFolders((list) => [...list, r.folder]);
    return r.folder.id;
  };

  const renameFolder = async (f: FolderEntry, text: string) => {
    ctx.setEditing(null);
    const name = committedFolderName(text);
    if (!name || name === f.name) return;
    setFolders((list) => list.map((x) => (x.id === f.id ? { ...x, name } : x)));
    await apiCall(`projects/folders/${encodeURIComponent(f.id)}`, { method: 'PATCH', json: { name } }).catch(() => load());
  };

  // The folder goes with every folder below it; the studio names the projects that went with them.
  const askDeleteFolder = (f: FolderEntry) => {
    const n = ctx.counts.get(f.id) ?? 0;
    const text = n === 0 ? t('projects.deleteFolderHintEmpty') : n === 1 ? t('projects.deleteFolderHintOne') : format(t('projects.deleteFolderHint'), { n });
    ctx.setConfirm({
      title: `${t('projects.deleteFolder')} · ${f.name}`, text, button: t('confirm.delete'), danger: true,
      run: async () => {
        const below = subtreeOf(f.id, folders);
        setFolders((list) => list.filter((x) => !below.has(x.id)));
        setProjects((list) => list.map((p) => (p.folderId && below.has(p.folderId) ? { ...p, folderId: null } : p)));
        if (ctx.view.folder && below.has(ctx.view.folder)) ctx.showFolder(null);
        try {
          const r = await apiCall<{ projects?: string[] }>(`projects/folders/${encodeURIComponent(f.id)}`, { method: 'DELETE' });
          if (Array.isArray(r.projects) && r.projects.length > 0) await deleteProjects(r.projects);
        } catch {
          flash(t('project.deleteFailed'));
          void load();
        }
      },
    });
  };

  const moveTo = async (target: MoveTarget, to: string | null) => {
    ctx.setMove(null);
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

  return { renameProject, askDelete, newFolder, createFolder, renameFolder, askDeleteFolder, moveTo, reveal };
}
