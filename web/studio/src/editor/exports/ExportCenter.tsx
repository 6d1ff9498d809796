// The export center: starts an export of the film (a video, a GIF, its sound, stills of its cuts,
// a poster of the playhead's frame or slides of its cuts, each with its options and the subtitles
// burnt in when asked), a video of one of its clips alone, of its subtitles or of the whole project
// into the exports folder
// and lists the project's exports with their progress, following the project's `export` events;
// a running one can be stopped, a finished one shown in the file manager or opened.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { Play, Plus, X } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { format, type WordKey, type WordsIn } from '../../lib/words';
import { LOCAL, readLocal, writeLocal } from '../../lib/storage';
import { listExports, startBatch, startExport } from './exportCalls';
import {
  clipAsk, clipChoices, codecChoices, defaultNleOptions, exportAsks, fileAsksOf, folderText, nleAsk, nleFormats, qualities, qualityCounts,
  rememberedChoices, sizeText, spansOf, videoAsk,
  type ClipOptions, type ExportJob, type FileOptions, type NleOptions, type PictureOptions, type ProjectSizes, type RememberedChoices, type VideoOptions,
} from './exportAsks';
import { JobRows } from './ExportTray';
import './exports.css';
import type { LooseFilm } from '../filmops';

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
      <Field label={t('exports.video2.from')} value={o.gifFrom ?? ''} placeholder="0" onChange={(gifFrom) => set({ ...o, gifFrom })} />
      <Field label={t('exports.video2.to')} value={o.gifTo ?? ''} placeholder={t('exports.video2.end')} onChange={(gifTo) => set({ ...o, gifTo })} />
      <Field label={t('exports.video2.parts')} value={o.gifParts ?? ''} placeholder="0-1.5, 3-4" parts onChange={(gifParts) => set({ ...o, gifParts })} />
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

/** A row of an export: its title, a line about it, its options, the button that starts it and the
 *  one that adds it to the batch. */
function FileRow({ kind, title, detail, disabled, primary, onStart, onAdd, children }: {
  kind: string; title: string; detail: string; disabled: boolean; primary?: boolean; onStart: () => void; onAdd: () => void; children?: ReactNode;
}) {
  const t = useWords();
  return (
    <div className="settings-row" data-kind={kind}>
      <div className="grow">
        <div className="settings-row-title">{title}</div>
        {detail ? <div className="muted">{detail}</div> : null}
        {children}
      </div>
      <div className="export-row-buttons">
        <button type="button" className={primary ? 'primary' : ''} disabled={disabled} aria-label={`${t('exports.start')} ${title}`} onClick={onStart}>
          <Play size={14} aria-hidden="true" />{t('exports.start')}
        </button>
        <button type="button" disabled={disabled} aria-label={`${t('exports.batch.add')} ${title}`} onClick={onAdd}>
          <Plus size={14} aria-hidden="true" />{t('exports.batch.addShort')}
        </button>
      </div>
    </div>
  );
}

/** A labelled field of text, such as a range's seconds, a list of parts or a folder. */
function Field({ label, value, placeholder, wide, parts, onChange }: {
  label: string; value: string; placeholder?: string; wide?: boolean; parts?: boolean; onChange: (v: string) => void;
}) {
  return (
    <label className="muted export-option">
      {label}{' '}
      <input type="text" className={wide ? 'wide' : parts ? 'parts' : ''} value={value} placeholder={placeholder} spellCheck={false}
        onChange={(e) => onChange(e.target.value)} />
    </label>
  );
}

/** A labelled switch of a row. */
function Check({ label, checked, onChange }: { label: string; checked: boolean; onChange: (on: boolean) => void }) {
  return (
    <label className="muted export-option">
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />{' '}{label}
    </label>
  );
}

/** The video row's choices: codec, quality (where it counts), frame and fill, short edge, range, sidecar subtitles, loudness. */
function VideoChoices({ o, set, codecs, cues }: { o: VideoOptions; set: (o: VideoOptions) => void; codecs: string[]; cues: boolean }) {
  const t = useWords();
  const w = (k: WordsIn<'exports.video2'>) => t(`exports.video2.${k}`);
  return (
    <div className="export-choices">
      <Choice label={w('codec')} value={o.codec} values={codecs} words={(v) => w(`codecs.${v || 'h264'}` as WordsIn<'exports.video2'>)} onChange={(codec) => set({ ...o, codec })} />
      {qualityCounts(o.codec) ? (
        <Choice label={w('quality')} value={o.quality} values={qualities} words={(v) => w(`qualities.${v}`)} onChange={(quality) => set({ ...o, quality })} />
      ) : null}
      <Choice label={w('frame')} value={o.frame} values={['native', '16:9', '9:16', '1:1', '4:5']} words={(v) => (v === 'native' ? w('native') : v)}
        onChange={(frame) => set({ ...o, frame })} />
      {o.frame !== 'native' ? (
        <Choice label={w('fill')} value={o.fill} values={['contain', 'cover'] as const} words={(v) => w(v)} onChange={(fill) => set({ ...o, fill })} />
      ) : null}
      <Choice label={w('shortEdge')} value={o.shortEdge} values={[0, 480, 720, 1080, 1440, 2160]} words={(v) => (v ? `${v}p` : w('native'))}
        onChange={(shortEdge) => set({ ...o, shortEdge })} />
      <Field label={w('from')} value={o.from} placeholder="0" onChange={(from) => set({ ...o, from })} />
      <Field label={w('to')} value={o.to} placeholder={w('end')} onChange={(to) => set({ ...o, to })} />
      <Field label={w('parts')} value={o.parts ?? ''} placeholder="0-1.5, 3-4" parts onChange={(parts) => set({ ...o, parts })} />
      {cues ? (
        <Choice label={w('sidecar')} value={o.sidecar} values={['', 'srt', 'vtt'] as const} words={(v) => w(`sidecars.${v || 'none'}`)}
          onChange={(sidecar) => set({ ...o, sidecar })} />
      ) : null}
      <Choice label={w('loudness')} value={o.loudness} values={[0, -14, -16, -23]} words={(v) => (v ? `${v} LUFS` : w('asMixed'))}
        onChange={(loudness) => set({ ...o, loudness })} />
    </div>
  );
}

/** The one-clip row's choices: which clip, and its scale (the clip's stage times it). */
function ClipChoices({ clip, clips, pick, o, set }: { clip: string; clips: string[]; pick: (id: string) => void; o: ClipOptions; set: (o: ClipOptions) => void }) {
  const t = useWords();
  return (
    <div className="export-choices">
      <Choice label={t('exports.options.clip')} value={clip} values={clips} words={(v) => v} onChange={pick} />
      <Choice label={t('exports.video2.scale')} value={o.scale} values={[0.5, 1, 2]} words={(v) => `${v}×`} onChange={(scale) => set({ ...o, scale })} />
    </div>
  );
}

/** An editing-software row's choices, and for a draft-based editor whether it was found here. */
function NleChoices({ format, o, set, drafts }: { format: string; o: NleOptions; set: (o: NleOptions) => void; drafts: Record<string, boolean | undefined> }) {
  const t = useWords();
  const w = (k: WordsIn<'exports.nle2'>) => t(`exports.nle2.${k}`);
  const draft = format === 'jianying' || format === 'capcut';
  return (
    <div className="export-choices">
      <Choice label={t('exports.options.fps')} value={o.fps} values={[0, 24, 25, 30, 50, 60]} words={(v) => (v ? `${v} fps` : w('filmRate'))}
        onChange={(fps) => set({ ...o, fps })} />
      <Choice label={w('audio')} value={o.audio} values={['clips', 'stems'] as const} words={(v) => w(v)} onChange={(audio) => set({ ...o, audio })} />
      {!draft ? <Choice label={w('media')} value={o.media} values={['copy', 'link'] as const} words={(v) => w(v)} onChange={(media) => set({ ...o, media })} /> : null}
      <Check label={w('subtitles')} checked={o.subtitles} onChange={(subtitles) => set({ ...o, subtitles })} />
      {draft ? <div className="muted" data-drafts={drafts[format] ? 'found' : 'none'}>{w(drafts[format] ? 'draftsFound' : 'draftsNone')}</div> : null}
    </div>
  );
}

/** The asks gathered for one batch, each with the title of its row. */
type BatchItem = { title: string; ask: Record<string, unknown> };

/** What is wrong with the video row's range or parts, as a word; null when nothing is. */
const spansWrong = (o: VideoOptions, durationMs: number): WordKey | null => {
  const spans = spansOf(o, durationMs);
  return spans && !Array.isArray(spans) ? spans.bad : null;
};

export function ExportCenter({ id, title, durationMs, fps, playheadMs = 0, film, clip: asked, jobs, onJobs, onClose, say }: {
  id: string; title: string; durationMs: number; fps: number; playheadMs?: number;
  /** The film, for the clips a one-clip video can be made of; `clip` the one to offer first. */
  film?: LooseFilm | null; clip?: string;
  jobs: ExportJob[]; onJobs: (jobs: ExportJob[], batchTitles?: string[]) => void; onClose: () => void; say: (text: string, error?: boolean) => void;
}) {
  const t = useWords();
  const [kept] = useState(() => rememberedChoices(readLocal(LOCAL.exportCenter)));
  const [folder, setFolder] = useState('');
  const [into, setInto] = useState(kept.into);
  const [starting, setStarting] = useState(false);
  const [cues, setCues] = useState<number | null>(null);
  const [sizes, setSizes] = useState<ProjectSizes | null>(null);
  const [can, setCan] = useState<Record<string, boolean>>({});
  const [drafts, setDrafts] = useState<Record<string, boolean | undefined>>({});
  const [options, setOptions] = useState<PictureOptions>(kept.picture);
  const [video, setVideo] = useState<VideoOptions>(kept.video);
  const [clipOptions, setClipOptions] = useState<ClipOptions>(kept.clip);
  const [files, setFiles] = useState<FileOptions>(kept.files);
  const [nle, setNle] = useState<Record<string, NleOptions>>({});
  const [batch, setBatch] = useState<BatchItem[]>([]);
  useEffect(() => {
    writeLocal(LOCAL.exportCenter, JSON.stringify({ picture: options, video, clip: clipOptions, files, into } satisfies RememberedChoices));
  }, [options, video, clipOptions, files, into]);
  // Escape closes the dialog wherever the focus is: a button that goes once pressed (the batch's)
  // leaves the focus on the page's body, outside the dialog. Listened to once: the page's own
  // Escape redraws the editor during the same key press, and a listener put back then would miss it.
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const key = (e: KeyboardEvent) => { if (e.key === 'Escape' && !e.defaultPrevented) close.current(); };
    window.addEventListener('keydown', key);
    return () => window.removeEventListener('keydown', key);
  }, []);
  const clips = clipChoices(film);
  const [picked, setPicked] = useState(asked ?? '');
  const clip = clips.includes(picked) ? picked : clips[0] ?? '';
  useEffect(() => {
    listExports(id).then((r) => {
      setFolder(typeof r.folder === 'string' ? r.folder : '');
      setCues(typeof r.subtitles === 'number' ? r.subtitles : 0);
      if (r.project && typeof r.project.work === 'number') setSizes(r.project);
      if (r.can && typeof r.can === 'object') setCan(r.can);
      if (r.drafts && typeof r.drafts === 'object') setDrafts(r.drafts);
      if (Array.isArray(r.exports)) onJobs(r.exports);
    }, () => {});
  }, [id]);
  const asks = fileAsksOf(files, sizes);
  const projectBytes = sizes ? sizes.work + files.parts.reduce((n, p) => n + (sizes[p] ?? 0), 0) : null;
  const failed = (e: unknown) => say(e instanceof Error ? e.message : String(e), true);
  const start = async (ask: Record<string, unknown>) => {
    setStarting(true);
    try { onJobs(await startExport(id, ask, into)); } catch (e) { failed(e); }
    setStarting(false);
  };
  const startAll = async () => {
    setStarting(true);
    try {
      onJobs(await startBatch(id, batch.map((b) => b.ask), into), batch.map((b) => b.title));
      setBatch([]);
    } catch (e) { failed(e); }
    setStarting(false);
  };
  const add = (title: string, ask: Record<string, unknown>) => setBatch((b) => [...b, { title, ask }]);
  const row = (kind: string, title: string, ask: Record<string, unknown>, body: ReactNode, detail = '', ready = true, primary = false) => (
    <FileRow key={kind} kind={kind} title={title} detail={detail} disabled={starting || !ready} primary={primary}
      onStart={() => void start(ask)} onAdd={() => add(title, ask)}>{body}</FileRow>
  );
  const picture = exportAsks(playheadMs, durationMs, options);
  // A codec kept from an earlier opening that this computer's ffmpeg cannot make gives way to H.264.
  const codecs = codecChoices(can);
  const shownVideo = codecs.includes(video.codec) ? video : { ...video, codec: '' };
  const videoNow = videoAsk(fps, shownVideo, durationMs, options.burn);
  const videoWrong = spansWrong(video, durationMs);
  return (
    <div className="settings-backdrop" onPointerDown={(e) => { if (e.target === e.currentTarget) onClose(); }}
>
      <div className="export-center" role="dialog" aria-modal="true" aria-label={t('exports.title')}>
        <header>
          <h2>{t('exports.title')}</h2>
          <span className="muted grow">{title} · {(durationMs / 1000).toFixed(1)} s · {fps} fps</span>
          <button type="button" aria-label={t('project.close')} onClick={onClose} autoFocus><X size={14} aria-hidden="true" /></button>
        </header>
        <p className="muted" title={folder}>{format(t('exports.into'), { folder: folderText(into.trim() || folder) })}</p>
        <Field label={t('exports.folder2.label')} value={into} placeholder={folderText(folder)} wide onChange={setInto} />
        {cues ? <Check label={t('exports.options.burn')} checked={options.burn} onChange={(burn) => setOptions({ ...options, burn })} /> : null}
        {row('video', t('exports.video'), videoNow, <VideoChoices o={shownVideo} set={setVideo} codecs={codecs} cues={!!cues} />,
          videoWrong ? t(videoWrong) : '', !videoWrong, true)}
        {picture.map(({ word, ask, bad }) => row(String(ask.kind), t(word), ask, <PictureChoices kind={String(ask.kind)} o={options} set={setOptions} />,
          bad ? t(bad) : '', !bad))}
        {row('audio', t('exports.audio'), asks.audio, (
          <div className="export-choices">
            <Choice label={t('exports.options.format')} value={files.sound} values={(['wav', 'm4a', ...(can.mp3 === false ? [] : ['mp3'])]) as FileOptions['sound'][]}
              words={(v) => v.toUpperCase()} onChange={(sound) => setFiles({ ...files, sound })} />
            <Check label={t('exports.audio2.stems')} checked={files.stems} onChange={(stems) => setFiles({ ...files, stems })} />
          </div>
        ))}
        {clip ? row('clip', t('exports.clip'), clipAsk(clip, fps, clipOptions),
          <ClipChoices clip={clip} clips={clips} pick={setPicked} o={clipOptions} set={setClipOptions} />) : null}
        {row('subtitles', t('exports.subtitles'), asks.subtitles, (
          <Choice label={t('exports.options.format')} value={files.subtitles} values={['srt', 'vtt', 'txt'] as const}
            words={(v) => t(`exports.subtitles2.${v}`)} onChange={(subtitles) => setFiles({ ...files, subtitles })} />
        ), cues == null ? '' : cues > 0 ? format(t('exports.subtitleCount'), { n: cues }) : t('exports.noSubtitles'), !!cues)}
        {row('project', t('exports.project'), asks.project, (
          <div className="export-choices">
            <Choice label={t('exports.options.as')} value={files.projectAs} values={['zip', 'folder'] as const}
              words={(v) => t(`exports.project2.${v}`)} onChange={(projectAs) => setFiles({ ...files, projectAs })} />
            {(['history', 'chat', 'logs'] as const).map((part) => sizes?.[part] != null ? (
              <Check key={part} label={`${t(part === 'history' ? 'exports.withHistory' : `exports.project2.${part}`)} (${sizeText(sizes[part] ?? 0)})`}
                checked={files.parts.includes(part)}
                onChange={(on) => setFiles({ ...files, parts: on ? [...files.parts, part] : files.parts.filter((p) => p !== part) })} />
            ) : null)}
          </div>
        ), projectBytes == null ? '' : sizeText(projectBytes))}
        {nleFormats.map((f) => {
          const o = nle[f] ?? defaultNleOptions;
          return row(`nle-${f}`, t(`exports.nleKinds.${f}`), nleAsk(f, o),
            <NleChoices format={f} o={o} set={(n) => setNle({ ...nle, [f]: n })} drafts={drafts} />, t('exports.nle'));
        })}
        {batch.length ? (
          <section className="export-batch" aria-label={t('exports.batch.title')}>
            <div className="settings-row-title">{format(t('exports.batch.count'), { n: batch.length })}</div>
            <ol>{batch.map((b, i) => (
              <li key={i}><span className="grow">{b.title}</span>
                <button type="button" aria-label={`${t('exports.batch.remove')} ${b.title}`} onClick={() => setBatch(batch.filter((_, k) => k !== i))}>
                  <X size={12} aria-hidden="true" /></button></li>
            ))}</ol>
            <button type="button" className="primary" disabled={starting} onClick={() => void startAll()}>
              <Play size={14} aria-hidden="true" />{t('exports.batch.start')}
            </button>
          </section>
        ) : null}
        <JobRows project={id} jobs={jobs} say={say} />
      </div>
    </div>
  );
}
