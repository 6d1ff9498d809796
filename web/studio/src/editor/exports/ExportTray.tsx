// The export tray: the project's exports where the person looks, at the editor's lower right, from
// the moment one starts: a running one with its progress and a stop, a finished one with show and
// open, a failed one with its reason, and once a batch has ended a summary of its items. Closing it
// hides it for this tab until the next export starts or a batch ends.
import { useEffect, useRef, useState } from 'react';
import { FolderOpen, X } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { format, sentKey } from '../../lib/words';
import { exportTrayClosedKey, readSession, writeSession } from '../../lib/storage';
import { actOnJob } from './exportCalls';
import { batchEnds, folderText, jobTitle, runningText, type BatchItemEnd, type ExportBatch, type ExportJob } from './exportAsks';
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
          <span className="grow export-job-title" title={j.out ?? j.name}>{jobTitle(j, t)}</span>
          <span className="muted">{j.status === 'running' ? runningText(j, t) : t(sentKey(`exports.status.${j.status}`))}</span>
          {j.status === 'running' || j.status === 'waiting' ? <progress max={1} value={j.progress} /> : null}
          {j.error ? <span className="error">{j.error}</span> : null}
          {j.draftsRefused ? <span className="muted" data-drafts-refused="">{format(t('exports.tray.draftsRefused'), { folder: folderText(j.draftsRefused) })}</span> : null}
          {j.status === 'waiting' || j.status === 'running'
            ? <button type="button" aria-label={`${t('exports.stop')} ${jobTitle(j, t)}`} onClick={() => act(j, 'cancel')}>{t('exports.stop')}</button> : null}
          {j.status === 'done' ? (
            <>
              <button type="button" aria-label={`${t('exports.show')} ${jobTitle(j, t)}`} onClick={() => act(j, 'reveal')}>
                <FolderOpen size={14} aria-hidden="true" />{t('exports.show')}
              </button>
              <button type="button" aria-label={`${t('exports.open')} ${jobTitle(j, t)}`} onClick={() => act(j, 'open')}>{t('exports.open')}</button>
            </>
          ) : null}
        </li>
      ))}
    </ol>
  );
}

/** What a finished batch came to: the counts, then each item with its file or its reason. */
function BatchSummary({ items, onDismiss }: { items: BatchItemEnd[]; onDismiss: () => void }) {
  const t = useWords();
  const n = (status: BatchItemEnd['status']) => items.filter((i) => i.status === status).length;
  const heading = format(t('exports.tray.batchEnded'), { done: n('done'), failed: n('failed'), stopped: n('cancelled') });
  return (
    <section className="export-summary" aria-label={heading}>
      <header>
        <strong className="grow">{heading}</strong>
        <button type="button" aria-label={t('exports.tray.dismiss')} onClick={onDismiss}><X size={12} aria-hidden="true" /></button>
      </header>
      <ol>
        {items.map((i) => (
          <li key={i.id} data-job={i.id} data-status={i.status}>
            <span className="export-summary-status">{t(`exports.status.${i.status}`)}</span>
            <span className="export-summary-title">{i.title}</span>
            {i.file ? <span className="muted export-summary-detail" title={i.file}>{folderText(i.file)}</span> : null}
            {i.reason ? <span className="error export-summary-detail">{i.reason}</span> : null}
          </li>
        ))}
      </ol>
    </section>
  );
}

/** Whether the tray was closed in this tab for the project's jobs up to the newest one it saw. */
const closedAt = (project: string) => Number(readSession(exportTrayClosedKey(project)) ?? 'NaN');

export function ExportTray({ project, jobs, batches = [], onDismiss, say }: {
  project: string; jobs: ExportJob[];
  /** The batches started here, each its jobs' ids; one whose jobs have all ended shows its summary. */
  batches?: ExportBatch[]; onDismiss?: (batch: ExportBatch) => void;
  say: (text: string, error?: boolean) => void;
}) {
  const t = useWords();
  const ended = batches.map((b) => ({ batch: b, items: batchEnds(jobs, b) })).filter((b) => b.items != null);
  const newest = jobs.length ? Math.max(...jobs.map((j) => j.at)) : 0;
  const [closed, setClosed] = useState(() => closedAt(project) >= newest && newest > 0);
  const seen = useRef(newest);
  const summaries = useRef(ended.length);
  // A new export, or a batch that has just ended, opens the tray again.
  useEffect(() => {
    if (newest > seen.current || ended.length > summaries.current) setClosed(false);
    seen.current = newest;
    summaries.current = ended.length;
  }, [newest, ended.length]);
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
      {ended.map((b) => <BatchSummary key={b.batch.ids.join(' ')} items={b.items!} onDismiss={() => onDismiss?.(b.batch)} />)}
      <JobRows project={project} jobs={jobs.slice(0, 6)} say={say} />
    </section>
  );
}
