// The viewer pane: its header with the pane switches, and the stage viewer with the film's picture
// and the notices drawn over it (film.html missing, edits undone by an outside write, missing media,
// an empty or unreadable film).
import { type ComponentType, type ReactNode } from 'react';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { ProjectPreview } from '../preview/ProjectPreview';
import type { ProjectPage } from './page';

/** Below this viewer width the undone-edits notice takes its short form. */
export const NARROW_VIEWER = 560;

type Switch = { key: string; icon: ComponentType<{ size?: number; 'aria-hidden'?: boolean | 'true' }>; label: string; on: boolean; toggle: () => void };

function UndoneNotice({ page, narrow }: { page: ProjectPage; narrow: boolean }) {
  const t = useWords();
  const n = page.undone?.count ?? 0;
  if (n === 0) return null;
  return (
    <div className="viewer-notice undone-notice" role="alert" data-undone={n}>
      <span>{format(t(narrow ? 'editor.undoneShort' : 'editor.undone'), { n })}</span>
      <button type="button" className="primary" onClick={() => void page.restoreUndone()}>{t('editor.restore')}</button>
      <button type="button" onClick={() => page.leaveUndoneOut()}>{t('editor.leaveOut')}</button>
    </div>
  );
}

function Notices({ page, missing, narrow }: { page: ProjectPage; missing: string | null; narrow: boolean }) {
  const t = useWords();
  const film = page.film;
  const empty = film && !(film.tracks ?? []).some((tr: any) => (tr?.clips ?? []).length > 0);
  const broken = page.store?.broken ?? (page.reply && !page.reply.doc && !page.filmMissing ? page.reply.problems.join(' ') || t('project.broken') : null);
  return (
    <div className="viewer-notices">
      <UndoneNotice page={page} narrow={narrow} />
      {page.filmMissing ? <div className="viewer-notice warn" role="alert" data-notice="film-missing">{t('editor.filmMissing')}</div> : null}
      {broken ? <div className="viewer-notice warn" role="alert" data-notice="broken">{t('editor.broken')} {broken}</div> : null}
      {missing ? <div className="viewer-notice" data-notice="missing">{format(t('editor.mediaNotFound'), { file: missing })}</div> : null}
      {empty && !page.filmMissing ? (
        <div className="viewer-notice center" data-notice="empty">{page.reply?.problems.length ? page.reply.problems.join(' ') : t('editor.empty')}</div>
      ) : null}
    </div>
  );
}

export function Viewer({ page, stage, width, switches, missing, bar }: {
  page: ProjectPage; stage: { w: number; h: number }; width: number; switches: Switch[]; missing: string | null; bar?: ReactNode;
}) {
  const t = useWords();
  const folder = page.reply?.folder ?? '';
  return (
    <section className="viewer" aria-label="viewer" data-pane="viewer">
      <div className="viewer-header">
        <span className="grow" />
        {switches.map((s) => (
          <button type="button" key={s.key} aria-pressed={s.on} title={s.label} aria-label={s.label} onClick={s.toggle}
            className={s.on ? 'on' : ''}>
            <s.icon size={16} aria-hidden="true" />
          </button>
        ))}
      </div>
      <div className="stage-viewer">
        {folder && page.film ? (
          <ProjectPreview page={page} stage={stage} />
        ) : (
          !page.filmMissing && page.reply?.doc ? <div className="viewer-notice center">{t('editor.drawing')}</div> : null
        )}
        <Notices page={page} missing={missing} narrow={width > 0 && width < NARROW_VIEWER} />
      </div>
      {bar}
    </section>
  );
}
