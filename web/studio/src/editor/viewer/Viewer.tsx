// The viewer pane: its header with the zoom button and the pane switches, the notice of edits undone
// by an outside write in its own row above the picture (so it never hides the picture's top), and the
// stage viewer: the film's picture, fitted or zoomed and panned through the view store, with the
// notices drawn over the part of the picture in view (film.html missing, missing media, an empty or
// unreadable film).
import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ComponentType, type CSSProperties, type ReactNode } from 'react';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { pictureLayout, type Size } from '../preview/layout';
import { ProjectPreview } from '../preview/ProjectPreview';
import { StageView } from '../preview/stageview';
import type { ProjectPage } from '../page/page';
import { draftMarks } from '../draftMarks';

/** Below this viewer width the undone-edits notice takes its short form. */
const NARROW_VIEWER = 560;

export type ViewerSwitch = { key: string; icon: ComponentType<{ size?: number; 'aria-hidden'?: boolean | 'true' }>; label: string; on: boolean; toggle: () => void };

function UndoneNotice({ page, narrow }: { page: ProjectPage; narrow: boolean }) {
  const t = useWords();
  const n = page.undone?.count ?? 0;
  if (n === 0) return null;
  return (
    <div className="viewer-notice undone-notice viewer-notice-row" role="alert" data-undone={n}>
      <span>{format(t(narrow ? 'editor.undoneShort' : 'editor.undone'), { n })}</span>
      <button type="button" className="primary" onClick={() => void page.restoreUndone()}>{t('editor.restore')}</button>
      <button type="button" onClick={() => page.leaveUndoneOut()}>{t('editor.leaveOut')}</button>
    </div>
  );
}

function Notices({ page, missing, extra }: { page: ProjectPage; missing: string | null; extra?: ReactNode }) {
  const t = useWords();
  const film = page.film;
  const empty = film && !(film.tracks ?? []).some((tr) => (tr?.clips ?? []).length > 0);
  const broken = page.store?.broken ?? (page.reply && !page.reply.doc && !page.filmMissing ? page.reply.problems.join(' ') || t('project.broken') : null);
  return (
    <>
      {page.filmMissing ? <div className="viewer-notice warn" role="alert" data-notice="film-missing">{t('editor.filmMissing')}</div> : null}
      {broken ? <div className="viewer-notice warn" role="alert" data-notice="broken">{t('editor.broken')} {broken}</div> : null}
      {extra}
      {missing ? <div className="viewer-notice" data-notice="missing">{format(t('editor.mediaNotFound'), { file: missing })}</div> : null}
      {empty && !page.filmMissing ? (
        <div className="viewer-notice center" data-notice="empty">{page.reply?.problems.length ? page.reply.problems.join(' ') : t('editor.empty')}</div>
      ) : null}
    </>
  );
}

const place = (r: { x: number; y: number; w: number; h: number }): CSSProperties => ({
  position: 'absolute', left: r.x, top: r.y, width: r.w, height: r.h,
});

/** The zoomable frame of the picture: gestures go to the stage view, the layout comes from its store. */
function StageViewer({ sv, stage, children, notices, onDropFiles }: {
  sv: StageView; stage: Size; children: ReactNode; notices: ReactNode; onDropFiles?: (files: File[]) => void;
}) {
  const t = useWords();
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState({ w: 0, h: 0 });
  const [over, setOver] = useState(false);
  const hasFiles = (e: React.DragEvent) => Array.from(e.dataTransfer?.types ?? []).includes('Files');
  // Files from the computer over the picture land at the playhead; the page takes drops elsewhere.
  const drop = onDropFiles ? {
    onDragOver: (e: React.DragEvent) => { if (hasFiles(e)) { e.preventDefault(); setOver(true); } },
    onDragLeave: (e: React.DragEvent) => { if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setOver(false); },
    onDrop: (e: React.DragEvent) => {
      setOver(false);
      if (!hasFiles(e) || e.dataTransfer.files.length === 0) return;
      e.preventDefault();
      onDropFiles(Array.from(e.dataTransfer.files));
    },
  } : {};
  useSyncExternalStore((l) => sv.store.onChange(l), () => sv.store.view);

  useLayoutEffect(() => {
    const el = box.current!;
    const measure = () => setSize((s) => (s.w === el.clientWidth && s.h === el.clientHeight ? s : { w: el.clientWidth, h: el.clientHeight }));
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    measure();
    return () => observer.disconnect();
  }, []);
  useLayoutEffect(() => { sv.setBox(size.w, size.h, stage); }, [sv, size.w, size.h, stage.w, stage.h]);

  useEffect(() => {
    const el = box.current!;
    const wheel = (e: WheelEvent) => {
      if (sv.wheel(e, el.getBoundingClientRect())) e.preventDefault();
    };
    const down = (e: PointerEvent) => {
      sv.pointerDown(e.button, e.clientX, e.clientY);
      if (e.button === 1 && sv.zoomed) e.preventDefault();
    };
    const move = (e: PointerEvent) => sv.pointerMove(e.clientX, e.clientY);
    const up = () => sv.pointerUp();
    el.addEventListener('wheel', wheel, { passive: false });
    el.addEventListener('pointerdown', down);
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', up);
    return () => {
      el.removeEventListener('wheel', wheel);
      el.removeEventListener('pointerdown', down);
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', up);
    };
  }, [sv]);

  const layout = pictureLayout(stage, sv.view, size.w, size.h, sv.zoomed);
  useLayoutEffect(() => {
    const el = box.current!;
    el.scrollLeft = layout.scroll.x;
    el.scrollTop = layout.scroll.y;
  });

  return (
    <div className="stage-viewer" ref={box} data-zoomed={layout.zoomed ? 'true' : 'false'}>
      {layout.content ? <div className="stage-viewer-content" style={{ width: layout.content.w, height: layout.content.h }} /> : null}
      {size.w > 0 ? (
        <div className="stage-picture" style={place(layout.picture)} data-drop-over={over ? '' : undefined} {...drop}>
          {children}
          {over ? <div className="picture-drop-hint" aria-live="polite">{t('editor.dropOnPicture')}</div> : null}
        </div>
      ) : null}
      <div className="stage-viewer-over" style={{ left: layout.scroll.x, top: layout.scroll.y }}>
        <div className="viewer-notices" style={size.w > 0 ? place(layout.visible) : undefined}>{notices}</div>
      </div>
    </div>
  );
}

/** The boxes the chat's draft refers to, each with its number, over the picture. */
function DraftBoxes({ stage }: { stage: Size }) {
  const { boxes } = useSyncExternalStore(draftMarks.subscribe, draftMarks.get);
  if (boxes.length === 0 || !(stage.w > 0 && stage.h > 0)) return null;
  return (
    <>
      {boxes.map((b) => (
        <div key={`${b.n}`} className="draft-box" data-draft-box={b.n} style={{
          left: `${(b.x / stage.w) * 100}%`, top: `${(b.y / stage.h) * 100}%`,
          width: `${(b.w / stage.w) * 100}%`, height: `${(b.h / stage.h) * 100}%`,
        }}><span className="draft-badge">{b.n}</span></div>
      ))}
    </>
  );
}

/** The zoom button: the zoom as a share of the stage's own size; pressing it fits the film again. */
function ZoomButton({ sv }: { sv: StageView }) {
  const t = useWords();
  useSyncExternalStore((l) => sv.store.onChange(l), () => `${sv.view.z}|${sv.store.fit}|${sv.zoomed}`);
  if (!sv.zoomed || !(sv.store.fit > 0)) return null;
  return (
    <button type="button" className="zoom-button" title={t('viewer.wholeFilm')} onClick={() => sv.fit()}>
      {`${Math.round(sv.view.z * sv.store.fit * 100)}%`}
    </button>
  );
}

export function Viewer({ page, stage: filmStage, width, switches, missing, bar, notices, over, onDropFiles, flash, subtitle }: {
  page: ProjectPage; stage: { w: number; h: number }; width: number; switches: ViewerSwitch[]; missing: string | null; bar?: ReactNode;
  /** The film's subtitle under the playhead, laid over the picture. */
  subtitle?: ReactNode;
  /** Files from the computer dropped on the picture. */
  onDropFiles?: (files: File[]) => void;
  /** A box of the stage flashed on the picture, in stage pixels. */
  flash?: { x: number; y: number; w: number; h: number } | null;
  /** Further notices over the picture (a clip being prepared to play). */
  notices?: ReactNode;
  /** What lies over the whole viewer below its header (the media viewer of a selected file). */
  over?: ReactNode;
}) {
  const t = useWords();
  const folder = page.reply?.folder ?? '';
  // A stage size being tried shows in the picture before it is kept.
  const tried = page.tried?.stage;
  const stage = tried && tried.w > 0 && tried.h > 0 ? tried : filmStage;
  const [sv] = useState(() => new StageView({ stageBusy: () => !!document.querySelector('.viewer [data-stage-busy]') }));
  useEffect(() => () => sv.close(), [sv]);
  return (
    <section className="viewer" aria-label="viewer" data-pane="viewer">
      <div className="viewer-header">
        <ZoomButton sv={sv} />
        <span className="grow" />
        {switches.map((s) => (
          <button type="button" key={s.key} aria-pressed={s.on} title={s.label} aria-label={s.label} onClick={s.toggle}
            className={s.on ? 'on' : ''}>
            <s.icon size={16} aria-hidden="true" />
          </button>
        ))}
      </div>
      <UndoneNotice page={page} narrow={width > 0 && width < NARROW_VIEWER} />
      <StageViewer sv={sv} stage={stage} onDropFiles={onDropFiles} notices={(
        <>
          {!(folder && page.film) && !page.filmMissing && page.reply?.doc ? <div className="viewer-notice center">{t('editor.drawing')}</div> : null}
          <Notices page={page} missing={missing} extra={notices} />
        </>
      )}>
        {folder && page.film ? <ProjectPreview page={page} stage={stage} view={sv} /> : null}
        {folder && page.film ? subtitle : null}
        {flash && stage.w > 0 && stage.h > 0 ? (
          <div className="flash-box" data-flash="" style={{
            left: `${(flash.x / stage.w) * 100}%`, top: `${(flash.y / stage.h) * 100}%`,
            width: `${(flash.w / stage.w) * 100}%`, height: `${(flash.h / stage.h) * 100}%`,
          }} />
        ) : null}
        <DraftBoxes stage={stage} />
      </StageViewer>
      {bar}
      {over ? <div className="viewer-over">{over}</div> : null}
    </section>
  );
}
