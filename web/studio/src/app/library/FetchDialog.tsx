// The fetch dialog: brings a film from a GitHub or GitLab address into the projects library through
// the studio's fetch jobs, shows the job's progress while it runs, can cancel it, and hands the new
// project's id back when it is done.
//
//   <FetchDialog title={t('fetch.title')} start={false} onDone={(id) => openProject(id)} onClose={close} />
//   <FetchDialog url={example.url} title={example.title} start onDone={...} onClose={...} />

import { useCallback, useEffect, useRef, useState } from 'react';
import { ApiError, apiCall } from '../../lib/api';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';

/** A fetch job as the studio shows it. */
export type FetchJob = {
  id: string;
  url: string;
  label: string;
  state: 'running' | 'done' | 'failed';
  phase: 'lookup' | 'download' | 'checkout' | 'copy';
  percent: number | null;
  bytes: number;
  total: number | null;
  error?: string;
  code?: string;
  project?: { id: string };
};

/** How often a running job is asked for. */
const FETCH_POLL_MS = 400;

/** A byte count in the units people read: B, KB, MB, GB (1024 each), one decimal above KB. */
function bytesText(n: number): string {
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB'];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i++;
  }
  return `${i === 0 ? Math.round(v) : v.toFixed(1)} ${units[i]}`;
}

export function FetchDialog(p: {
  url?: string;
  start: boolean;
  title: string;
  onDone: (projectId: string) => void;
  onClose: () => void;
}) {
  const t = useWords();
  const [address, setAddress] = useState(p.url ?? '');
  const [job, setJob] = useState<FetchJob | null>(null);
  const [failure, setFailure] = useState<string | null>(null);
  const [starting, setStarting] = useState(false);
  const live = useRef(true);
  const jobId = useRef<string | null>(null);
  const onDone = useRef(p.onDone);
  onDone.current = p.onDone;

  useEffect(() => () => { live.current = false; }, []);

  const follow = useCallback(async (id: string) => {
    while (live.current && jobId.current === id) {
      await new Promise((r) => setTimeout(r, FETCH_POLL_MS));
      if (!live.current || jobId.current !== id) return;
      let now: FetchJob;
      try {
        now = (await apiCall<{ job: FetchJob }>(`projects/fetch/${encodeURIComponent(id)}`)).job;
      } catch (e) {
        if (!live.current || jobId.current !== id) return;
        // A passing network failure is asked again; a forgotten job is the end of it.
        if (e instanceof ApiError && e.status === 404) {
          setFailure(e.message);
          jobId.current = null;
          return;
        }
        continue;
      }
      if (!live.current || jobId.current !== id) return;
      setJob(now);
      if (now.state === 'done' && now.project) {
        jobId.current = null;
        onDone.current(now.project.id);
        return;
      }
      if (now.state === 'failed') {
        jobId.current = null;
        if (now.code !== 'cancelled') setFailure(now.error ?? '');
        return;
      }
    }
  }, []);

  const begin = useCallback(async (text: string) => {
    setFailure(null);
    setStarting(true);
    try {
      const started = (await apiCall<{ job: FetchJob }>('projects/fetch', { method: 'POST', json: { url: text } })).job;
      if (!live.current) return;
      jobId.current = started.id;
      setJob(started);
      void follow(started.id);
    } catch (e) {
      if (live.current) setFailure(e instanceof Error ? e.message : String(e));
    } finally {
      if (live.current) setStarting(false);
    }
  }, [follow]);

  const cancel = useCallback(() => {
    const id = jobId.current;
    if (!id) return;
    jobId.current = null;
    setJob(null);
    void apiCall(`projects/fetch/${encodeURIComponent(id)}`, { method: 'DELETE' }).catch(() => undefined);
  }, []);

  const close = useCallback(() => {
    cancel();
    p.onClose();
  }, [cancel, p]);

  const startedOnce = useRef(false);
  useEffect(() => {
    if (p.start && !startedOnce.current && (p.url ?? '').trim()) {
      startedOnce.current = true;
      void begin(p.url ?? '');
    }
  }, [p.start, p.url, begin]);

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        close();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [close]);

  const running = job !== null && job.state === 'running';
  const percent = running && job.percent !== null ? job.percent : null;
  let detail = '';
  if (running) {
    detail = job.total !== null
      ? format(t('fetch.bytesOf'), { got: bytesText(job.bytes), total: bytesText(job.total) })
      : job.bytes > 0 ? format(t('fetch.bytes'), { got: bytesText(job.bytes) }) : '';
  }

  return (
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget && !running) close(); }}>
      <form className="library-confirm fetch-dialog" role="dialog" aria-modal="true" aria-label={p.title}
        onSubmit={(e) => { e.preventDefault(); if (!running && !starting && address.trim()) void begin(address); }}>
        <h2>{p.title}</h2>
        {running ? (
          <div className="fetch-progress" role="status">
            <p className="fetch-label">{job.label}</p>
            <p>{t(`fetch.phase.${job.phase}`)}{percent !== null ? ` ${percent}%` : ''}</p>
            <progress max={100} value={percent ?? undefined} aria-label={t(`fetch.phase.${job.phase}`)} />
            {detail ? <p className="muted">{detail}</p> : null}
          </div>
        ) : (
          <label className="fetch-address">
            <span>{t('fetch.address')}</span>
            <input type="url" autoFocus value={address} placeholder={t('fetch.placeholder')} disabled={starting}
              onChange={(e) => setAddress(e.target.value)} />
          </label>
        )}
        {failure !== null ? <p className="fetch-error" role="alert">{failure}</p> : null}
        <div className="library-buttons">
          {running ? (
            <button type="button" onClick={cancel}>{t('fetch.cancel')}</button>
          ) : (
            <>
              <button type="button" onClick={close}>{t('fetch.close')}</button>
              <button type="submit" className="primary" disabled={starting || !address.trim()}>
                {failure !== null ? t('fetch.retry') : t('fetch.start')}
              </button>
            </>
          )}
        </div>
      </form>
    </div>
  );
}
