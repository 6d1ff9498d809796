// The export center: starts an export of the film (a video, a GIF, its sound, stills of its cuts,
// a poster of the playhead's frame or slides of its cuts, each with its options and the subtitles
// burnt in when asked), a video of one of its clips alone, of its subtitles or of the whole project
// into the exports folder
// and lists the project's exports with their progress, following the project's `export` events;
// a running one can be stopped, a finished one shown in the file manager or opened.
import { useEffect, useState, type ReactNode } from 'react';
import { FolderOpen, Play, X } from 'lucide-react';
import { kindOf } from '@film-doc';
import { apiCall } from '../../lib/api';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';

export type ExportJob = {
  id: string; project: string; name: string; kind: string; status: string; progress: number;
  phase: string | null; framesDone: number; framesTotal: number; outputs: string[]; out?: string; error?: string; at: number;
};

/** The jobs by id, newest first; a newer copy of a job replaces the older one. */
export function mergeJobs(known: ExportJob[], incoming: ExportJob[]): ExportJob[] {
  const byId = new Map(known.map((j) => [j.id, j]));
  for (const j of incoming) if (j && typeof j.id === 'string') byId.set(j.id, j);
  return [...byId.values()].sort((a, b) => b.at - a.at);
}

/** The share shown on the project's tab while an export runs: the first running job's, else null. */
export function exportingShare(jobs: ExportJob[]): number | null {
  const running = jobs.find((j) => j.status === 'running' || j.status === 'waiting');
  return running ? running.progress : null;
}

/** What a running job's row says: the share, and once the render has drawn its first frame the
 *  frames drawn, so a long render shows it moves before its first whole percent. */
export function runningText(j: ExportJob, t: (k: string) => string): string {
  const pct = String(Math.floor(j.progress * 100));
  if (j.framesTotal > 0 && j.framesDone > 0) return format(t('exports.frames'), { pct, done: j.framesDone, total: j.framesTotal });
  if (j.phase === 'preparing') return t('exports.preparing');
  if (j.phase === 'copying') return format(t('exports.copying'), { pct });
  return `${pct}%`;
}

/** What a job's row is called: its output's file name once it has its own, else the film's name
 *  (a file being written still has its hidden partial name). */
export function jobTitle(j: ExportJob): string {
  const file = j.out ? j.out.split('/').pop() ?? '' : '';
  return file && !/^\..+\.partial-\d+-[0-9a-f]+/.test(file) ? file : j.name;
}

/** The sizes of a project's parts as the export list gives them; null for a part it does not have. */
export type ProjectSizes = { work: number; history: number | null; chat: number | null; logs: number | null };

/** Bytes as a person reads them: 0 B, 12 KB, 3.4 MB, 1.2 GB. */
export function sizeText(bytes: number): string {
  const units = ['B', 'KB', 'MB', 'GB', 'TB'];
  let n = bytes;
  let u = 0;
  while (n >= 1000 && u < units.length - 1) { n /= 1000; u++; }
  return `${u === 0 || n >= 10 ? Math.round(n) : n.toFixed(1)} ${units[u]}`;
}

/** The subtitles and project asks: the film's subtitles as SRT, the project as one archive, with
 *  its version history when asked and the project has one. */
export function fileAsks(withHistory: boolean, sizes: ProjectSizes | null): { subtitles: Record<string, unknown>; project: Record<string, unknown> } {
  const history = withHistory && sizes != null && sizes.history != null;
  return { subtitles: { kind: 'subtitles', format: 'srt' }, project: history ? { kind: 'project', parts: ['history'] } : { kind: 'project' } };
}

const enc = encodeURIComponent;

/** The choices the picture exports offer, each as its select or checkbox shows it. */
export type PictureOptions = {
  gifWidth: number; gifFps: number; stillsFormat: 'png' | 'jpg'; stillsAs: 'auto' | 'files' | 'zip';
  posterFormat: 'png' | 'jpg'; slidesFormat: 'pptx' | 'pdf'; burn: boolean;
};
export const defaultPictureOptions: PictureOptions = {
  gifWidth: 640, gifFps: 15, stillsFormat: 'png', stillsAs: 'auto', posterFormat: 'png', slidesFormat: 'pptx', burn: false,
};

/** The asks the center offers, each a row with its word; subtitles are burnt into the pictures
 *  of every kind that draws them when `o.burn` is set. */
export function exportAsks(fps: number, playheadMs: number, durationMs: number,
  o: PictureOptions = defaultPictureOptions): { word: string; ask: Record<string, unknown> }[] {
  const at = Math.round(Math.min(Math.max(0, playheadMs), Math.max(0, durationMs - 1))) / 1000;
  const burn = o.burn ? { burnSubtitles: true } : {};
  return [
    { word: 'exports.video', ask: { kind: 'video', fps, ...burn } },
    { word: 'exports.gif', ask: { kind: 'gif', width: o.gifWidth, fps: o.gifFps, ...burn } },
    { word: 'exports.audio', ask: { kind: 'audio' } },
    { word: 'exports.stills', ask: { kind: 'stills', format: o.stillsFormat, ...(o.stillsAs === 'auto' ? {} : { as: o.stillsAs }), ...burn } },
    { word: 'exports.poster', ask: { kind: 'poster', at, format: o.posterFormat, ...burn } },
    { word: 'exports.slides', ask: { kind: 'slides', format: o.slidesFormat, ...burn } },
  ];
}

/** A labelled choice among fixed values. */
function Choice<T extends string | number>({ label, value, values, words, onChange }: {
  label: string; value: T; values: readonly T[]; words: (v: T) => string; onChange: (v: T) => void;
}) {
  return (
    <label className="muted export-option">
      {label}{' '}
      <select value={String(value)} onChange={(e) => onChange(values.find((v) => String(v) === e.target.value) ?? value)}>
        {values.map((v) => <option key={String(v)} value={String(v)}>{words(v)}</option>)}
      </select>
    </label>
  );
}

/** The options of one picture export's row, or nothing for a kind without any. */
function PictureChoices({ kind, o, set }: { kind: string; o: PictureOptions; set: (o: PictureOptions) => void }) {
  const t = useWords();
  const picture = (v: 'png' | 'jpg') => t(`exports.options.${v}`);
  if (kind === 'gif') return (
    <>
      <Choice label={t('exports.options.width')} value={o.gifWidth} values={[320, 480, 640, 960, 1280] as const}
        words={(v) => `${v} px`} onChange={(gifWidth) => set({ ...o, gifWidth })} />
      <Choice label={t('exports.options.fps')} value={o.gifFps} values={[10, 12, 15, 24] as const}
        words={(v) => `${v} fps`} onChange={(gifFps) => set({ ...o, gifFps })} />
    </>
  );
  if (kind === 'stills') return (
    <>
      <Choice label={t('exports.options.format')} value={o.stillsFormat} values={['png', 'jpg'] as const} words={picture}
        onChange={(stillsFormat) => set({ ...o, stillsFormat })} />
      <Choice label={t('exports.options.as')} value={o.stillsAs} values={['auto', 'zip', 'files'] as const}
        words={(v) => t(`exports.options.${v}`)} onChange={(stillsAs) => set({ ...o, stillsAs })} />
    </>
  );
  if (kind === 'poster') return (
    <Choice label={t('exports.options.format')} value={o.posterFormat} values={['png', 'jpg'] as const} words={picture}
      onChange={(posterFormat) => set({ ...o, posterFormat })} />
  );
  if (kind === 'slides') return (
    <Choice label={t('exports.options.format')} value={o.slidesFormat} values={['pptx', 'pdf'] as const}
      words={(v) => t(`exports.options.${v}`)} onChange={(slidesFormat) => set({ ...o, slidesFormat })} />
  );
  return null;
}

/** The clips of the film a video of one clip alone can be made of: those with an id that show a
 *  picture (pages, videos, stills), each once, in track order. */
export function clipChoices(film: Record<string, any> | null | undefined): string[] {
  const ids: string[] = [];
  for (const track of Array.isArray(film?.tracks) ? film.tracks : [])
    for (const clip of Array.isArray(track?.clips) ? track.clips : []) {
      const kind = kindOf(clip);
      if (typeof clip.id === 'string' && clip.id && (kind === 'page' || kind === 'video' || kind === 'still') && !ids.includes(clip.id)) ids.push(clip.id);
    }
  return ids;
}

/** The ask of a video of one clip alone at the film's rate. */
export const clipAsk = (clip: string, fps: number): Record<string, unknown> => ({ kind: 'video', clip, fps });

/** The editing-software asks, each a row named by its format. */
export const nleAsks: { format: string; ask: Record<string, unknown> }[] =
  ['fcpxml', 'xml', 'jianying', 'capcut'].map((format) => ({ format, ask: { kind: 'nle', format } }));

/** A row of a file export: its title, a line about it, its options, and the button that starts it. */
function FileRow({ kind, title, detail, disabled, onStart, children }: {
  kind: string; title: string; detail: string; disabled: boolean; onStart: () => void; children?: ReactNode;
}) {
  const t = useWords();
  return (
    <div className="settings-row" data-kind={kind}>
      <div className="grow">
        <div className="settings-row-title">{title}</div>
        {detail ? <div className="muted">{detail}</div> : null}
        {children}
      </div>
      <button type="button" disabled={disabled} aria-label={`${t('exports.start')} ${title}`} onClick={onStart}>
        <Play size={14} aria-hidden="true" />{t('exports.start')}
      </button>
    </div>
  );
}

export function ExportCenter({ id, title, durationMs, fps, playheadMs = 0, film, clip: asked, jobs, onJobs, onClose, say }: {
  id: string; title: string; durationMs: number; fps: number; playheadMs?: number;
  /** The film, for the clips a one-clip video can be made of; `clip` the one to offer first. */
  film?: Record<string, any> | null; clip?: string;
  jobs: ExportJob[]; onJobs: (jobs: ExportJob[]) => void; onClose: () => void; say: (text: string, error?: boolean) => void;
}) {
  const t = useWords();
  const [folder, setFolder] = useState('');
  const [starting, setStarting] = useState(false);
  const [cues, setCues] = useState<number | null>(null);
  const [sizes, setSizes] = useState<ProjectSizes | null>(null);
  const [withHistory, setWithHistory] = useState(false);
  const [options, setOptions] = useState<PictureOptions>(defaultPictureOptions);
  const clips = clipChoices(film);
  const [picked, setPicked] = useState(asked ?? '');
  const clip = clips.includes(picked) ? picked : clips[0] ?? '';
  useEffect(() => {
    apiCall<{ exports?: ExportJob[]; folder?: string; subtitles?: number; project?: ProjectSizes }>(`projects/${enc(id)}/exports`).then((r) => {
      setFolder(typeof r.folder === 'string' ? r.folder : '');
      setCues(typeof r.subtitles === 'number' ? r.subtitles : 0);
      if (r.project && typeof r.project.work === 'number') setSizes(r.project);
      if (Array.isArray(r.exports)) onJobs(r.exports);
    }, () => {});
  }, [id]);
  const files = fileAsks(withHistory, sizes);
  const projectBytes = sizes ? sizes.work + (files.project.parts ? sizes.history ?? 0 : 0) : null;
  const start = async (ask: Record<string, unknown>) => {
    setStarting(true);
    try {
      const r = await apiCall<{ export?: ExportJob }>(`projects/${enc(id)}/exports`, { method: 'POST', json: ask });
      if (r.export) onJobs([r.export]);
    } catch (e) {
      say(e instanceof Error ? e.message : String(e), true);
    }
    setStarting(false);
  };
  const act = (job: ExportJob, what: 'reveal' | 'open' | 'cancel') => {
    const call = what === 'cancel'
      ? apiCall(`projects/${enc(id)}/exports/${enc(job.id)}`, { method: 'DELETE' })
      : apiCall(`projects/${enc(id)}/exports/${enc(job.id)}/${what}`, { method: 'POST' });
    call.catch((e) => say(e instanceof Error ? e.message : String(e), true));
  };
  return (
    <div className="settings-backdrop" onPointerDown={(e) => { if (e.target === e.currentTarget) onClose(); }}
      onKeyDown={(e) => { if (e.key === 'Escape') onClose(); }}>
      <div className="export-center" role="dialog" aria-modal="true" aria-label={t('exports.title')}>
        <header>
          <h2>{t('exports.title')}</h2>
          <span className="muted grow">{title} · {(durationMs / 1000).toFixed(1)} s · {fps} fps</span>
          <button type="button" aria-label={t('project.close')} onClick={onClose} autoFocus><X size={14} aria-hidden="true" /></button>
        </header>
        <p className="muted">{format(t('exports.into'), { folder })}</p>
        {cues ? (
          <label className="muted export-option">
            <input type="checkbox" checked={options.burn} onChange={(e) => setOptions({ ...options, burn: e.target.checked })} />
            {' '}{t('exports.options.burn')}
          </label>
        ) : null}
        {exportAsks(fps, playheadMs, durationMs, options).map(({ word, ask }) => (
          <div className="settings-row" key={word} data-kind={String(ask.kind)}>
            <div className="grow">
              <div className="settings-row-title">{t(word)}</div>
              <PictureChoices kind={String(ask.kind)} o={options} set={setOptions} />
            </div>
            <button type="button" className={ask.kind === 'video' ? 'primary' : ''} disabled={starting} aria-label={`${t('exports.start')} ${t(word)}`}
              onClick={() => void start(ask)}>
              <Play size={14} aria-hidden="true" />{t('exports.start')}
            </button>
          </div>
        ))}
        {clip ? (
          <FileRow kind="clip" title={t('exports.clip')} detail="" disabled={starting} onStart={() => void start(clipAsk(clip, fps))}>
            <Choice label={t('exports.options.clip')} value={clip} values={clips} words={(v) => v} onChange={setPicked} />
          </FileRow>
        ) : null}
        <FileRow kind="subtitles" title={t('exports.subtitles')} disabled={starting || !cues} onStart={() => void start(files.subtitles)}
          detail={cues == null ? '' : cues > 0 ? format(t('exports.subtitleCount'), { n: cues }) : t('exports.noSubtitles')} />
        <FileRow kind="project" title={t('exports.project')} disabled={starting} onStart={() => void start(files.project)}
          detail={projectBytes == null ? '' : sizeText(projectBytes)}>
          {sizes?.history != null ? (
            <label className="muted">
              <input type="checkbox" checked={withHistory} onChange={(e) => setWithHistory(e.target.checked)} />
              {' '}{t('exports.withHistory')} ({sizeText(sizes.history)})
            </label>
          ) : null}
        </FileRow>
        {nleAsks.map(({ format, ask }) => (
          <FileRow key={format} kind={`nle-${format}`} title={t(`exports.nleKinds.${format}`)} detail={t('exports.nle')}
            disabled={starting} onStart={() => void start(ask)} />
        ))}
        <ol className="export-jobs">
          {jobs.map((j) => (
            <li key={j.id} data-job={j.id} data-status={j.status}>
              <span className="grow">{jobTitle(j)}</span>
              <span className="muted">{j.status === 'running' ? runningText(j, t) : t(`exports.status.${j.status}`)}</span>
              {j.status === 'running' ? <progress max={1} value={j.progress} /> : null}
              {j.error ? <span className="error">{j.error}</span> : null}
              {j.status === 'waiting' || j.status === 'running'
                ? <button type="button" onClick={() => act(j, 'cancel')}>{t('exports.stop')}</button> : null}
              {j.status === 'done' ? (
                <>
                  <button type="button" onClick={() => act(j, 'reveal')}><FolderOpen size={14} aria-hidden="true" />{t('exports.show')}</button>
                  <button type="button" onClick={() => act(j, 'open')}>{t('exports.open')}</button>
                </>
              ) : null}
            </li>
          ))}
        </ol>
      </div>
    </div>
  );
}
