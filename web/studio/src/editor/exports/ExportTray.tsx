// The export tray: the project's exports where the person looks, at the editor's lower right, from
// the moment one starts: a running one with its progress and a stop, a finished one with show and
// open, a failed one with its reason. Closing it hides it for this tab until the next export starts.
import { useEffect, useRef, useState } from 'react';
import { FolderOpen, X } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { exportTrayClosedKey, readSession, writeSession } from '../../lib/storage';
import { actOnJob } from './exportCalls';
import { jobTitle, runningText, type ExportJob } from './exportAsks';
import './exports.css';

/** The job rows both the center and the tray show, each with its actions. */
export function JobRows({ project, jobs, say }: { project: string; jobs: ExportJob[]; say: (text: string, error?: boolean) => void }) {
  const t = useWords();
  const act = (j: ExportJob, what: 'reveal' | 'open' | 'cancel') =>
    actOnJob(project, j.id, what).catch((e) => say(e instanceof Error ? e.message : String(e), true));
  return (
    <ol className="export-jobs">
      {jobs.map((j) => (
        <li key={j.id} data-job={j.id} data-status={j.status}>
          <span className="grow export-job-title" title={j.out ?? j.name}>{jobTitle(j)}</span>
          <span className="muted">{j.status === 'running' ? runningText(j, t) : t(`exports.status.${j.status}`)}</span>
          {j.status === 'running' || j.status === 'waiting' ? <progress max={1} value={j.progress} /> : null}
          {j.error ? <span className="error">{j.error}</span> : null}
          {j.draftsRefused ? <span className="muted" data-drafts-refused="">{format(t('exports.tray.draftsRefused'), { folder: j.draftsRefused })}</span> : null}
          {j.status === 'waiting' || j.status === 'running'
            ? <button type="button" aria-label={`${t('exports.stop')} ${jobTitle(j)}`} onClick={() => act(j, 'cancel')}>{t('exports.stop')}</button> : null}
          {j.status === 'done' ? (
            <>
              <button type="button" aria-label={`${t('exports.show')} ${jobTitle(j)}`} onClick={() => act(j, 'reveal')}>
                <FolderOpen size={14} aria-hidden="true" />{t('exports.show')}
              </button>
              <button type="button" aria-label={`${t('exports.open')} ${jobTitle(j)}`} onClick={() => act(j, 'open')}>{t('exports.open')}</button>
            </>
          ) : null}
        </li>
      ))}
    </ol>
  );
}

/** Whether the tray was closed in this tab for the project's jobs up to the newest one it saw. */
const closedAt = (project: string) => Number(readSession(exportTrayClosedKey(project)) ?? 'NaN');

export function ExportTray({ project, jobs, say }: { project: string; jobs: ExportJob[]; say: (text: string, error?: boolean) => void }) {
  const t = useWords();
  const newest = jobs.length ? Math.max(...jobs.map((j) => j.at)) : 0;
  const [closed, setClosed] = useState(() => closedAt(project) >= newest && newest > 0);
  const seen = useRef(newest);
  // A new export opens the tray again.
  useEffect(() => {
    if (newest > seen.current) setClosed(false);
    seen.current = newest;
  }, [newest]);
  if (!jobs.length || closed) return null;
  const running = jobs.filter((j) => j.status === 'running' || j.status === 'waiting').length;
  const close = () => {
    writeSession(exportTrayClosedKey(project), String(newest));
    setClosed(true);
  };
  return (
    <section className="export-tray" role="region" aria-label={t('exports.tray.title')}>
      <header>
        <strong className="grow">{running ? format(t('exports.tray.running'), { n: running }) : t('exports.tray.title')}</strong>
        <button type="button" aria-label={t('exports.tray.close')} onClick={close}><X size={14} aria-hidden="true" /></button>
      </header>
      <JobRows project={project} jobs={jobs.slice(0, 6)} say={say} />
    </section>
  );
}
