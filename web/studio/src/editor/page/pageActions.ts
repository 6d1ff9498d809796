// What the project page's title bar asks of it: renaming the project (shown at once, taken back
// with the reason when the studio refuses), setting the cover at the playhead, and opening the
// export center for a film that can be exported.
//
//   const actions = pageActions({ page, id, name, totalMs, t, openExport: () => setExporting({}) });
//   <TitleBar onRename={actions.rename} onCover={actions.cover} onExport={actions.exportFilm} ... />

import { studioApi } from '../../lib/api';
import type { ProjectPage } from './page';
import { renameFailure, renameProject } from '../shell/TitleBar';

export function pageActions({ page, id, name, totalMs, t, openExport }: {
  page: ProjectPage; id: string; name: string; totalMs: number; t: (k: string) => string; openExport: () => void;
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
