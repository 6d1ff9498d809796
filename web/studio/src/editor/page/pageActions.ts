// What the project page's title bar asks of it: renaming the project (shown at once, taken back
// with the reason when the studio refuses; the name as the title shows it), setting the cover at the playhead, and opening the
// export center for a film that can be exported.
//
//   const actions = pageActions({ page, id, name, totalMs, t, openExport: () => setExporting({}) });
//   <TitleBar onRename={actions.rename} onCover={actions.cover} onExport={actions.exportFilm} ... />

import { ApiError, studioApi } from '../../lib/api';
import { format } from '../../lib/words';
import type { ProjectPage } from './page';
import type { Words } from '../../lib/words';

export const NAME_MAX = 56;

/** The name as the title shows it: at most 56 characters, else cut with "…". */
export const shortName = (name: string) => ([...name].length > NAME_MAX ? `${[...name].slice(0, NAME_MAX - 1).join('')}…` : name);

/** The toast's word for a failed rename. */
export function renameFailure(e: unknown, name: string, t: Words): string {
  if (e instanceof ApiError) {
    if (e.body.code === 'agent-running') return t('editor.renameAgent');
    if (e.body.code === 'export-running') return t('projects.exportRunningRename');
    if (e.status === 409) return format(t('projects.renameTaken'), { name });
  }
  return t('project.renameFailed');
}

/** Renames the project: an empty or unchanged name does nothing; a failure gives its toast word. */
export async function renameProject(id: string, from: string, to: string): Promise<unknown> {
  if (to === '' || to === from) return null;
  return studioApi.rename(id, to);
}

export function pageActions({ page, id, name, totalMs, t, openExport }: {
  page: ProjectPage; id: string; name: string; totalMs: number; t: Words; openExport: () => void;
}) {
  const rename = (to: string) => {
    const from = name;
    if (to === '' || to === from) return;
    page.setName(to);
    renameProject(id, from, to).catch((e) => {
      page.setName(from);
      page.say(renameFailure(e, to, t), true);
    });
  };
  const cover = () => {
    if (page.store?.broken || !(totalMs > 0)) { page.say(t('editor.notReady')); return; }
    const ms = Math.min(Math.max(0, page.playheadMs), totalMs - 1);
    studioApi.setCover(id, { ms })
      .then(() => page.say(t('editor.coverSet')), () => page.say(t('editor.coverFailed'), true));
  };
  const exportFilm = () => {
    if (page.store?.broken) page.say(`${t('editor.cantExport')} ${page.store.broken}`, true);
    else if (!(totalMs > 0)) page.say(t('editor.notReady'));
    else openExport();
  };
  return { rename, cover, exportFilm };
}
