// The media viewer over the film preview: the file selected in the media pool played (videos and
// sounds, a sound over its waveform), shown (pictures) or loaded (pages), with a position bar, in and
// out marks kept per file, the control bar and full screen; and the file's properties for the side
// column.
import { useEffect, useRef, useState, type MutableRefObject } from 'react';
import { Download, File as FileIcon, Maximize, Pause, Play, X } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { timecode } from '../timeline/scale';
import type { PoolEntry } from '../pool/pool';
import { savedPageLook, viewerAddresses, type ViewerFile } from './savedView';
import { Waveform } from '../pool/PoolItems';
import { ICONS } from '../pool/icons';
import { keepMarks, markIn, markOut, marksOf, onFrame, placingRange, viewerKey, type Marks, type ViewerKey } from './viewerMarks';
import { editorKeys } from '../shortcuts/keys';
import { bundleSummary, propertyRows } from './properties';

/** How long a page without a duration of its own lasts in the viewer's bar, in seconds. */
const PAGE_SPAN_S = 4;

export type { ViewerFile } from './savedView';

/** What the viewer does with a file: play it in an element, show it, load it in a frame, or only
 *  name it; a Saved bundle without a page of its own is shown by its poster. */
const modeOf = (e: PoolEntry, page: string | null) => (e.saved !== undefined && !page ? 'bundle'
  : e.kind === 'video' || e.kind === 'audio' ? 'play' : e.kind === 'image' ? 'picture' : e.kind === 'mg' ? 'page' : 'other');

function toggleFull(el: HTMLElement | null) {
  if (document.fullscreenElement) void document.exitFullscreen().catch(() => {});
  else void el?.requestFullscreen().catch(() => {});
}

/** The media viewer of one file; `place` puts the file (or its marked part) on the timeline. */
export function MediaViewer({ file, fps, onClose, place }: {
  file: ViewerFile; fps: number; onClose: () => void;
  place?: (mode: 'insert' | 'overwrite', range: { inMs: number; outMs: number } | null) => void;
}) {
  const t = useWords();
  const e = file.entry;
  const box = useRef<HTMLDivElement>(null);
  const media = useRef<HTMLVideoElement & HTMLAudioElement>(null);
  const [now, setNow] = useState(0);
  const [duration, setDuration] = useState((e.durationMs ?? 0) / 1000);
  const [playing, setPlaying] = useState(false);
  const [broken, setBroken] = useState(false);
  const [marks, setMarksState] = useState<Marks>(() => marksOf(e.path));
  const [pageShown, setPageShown] = useState(false);
  const at = viewerAddresses(file);
  const mode = modeOf(e, at.page);
  const src = at.file;
  const timed = (mode === 'play' || mode === 'page') && duration > 0;
  // A page without a duration of its own plays as 4 s long in the bar.
  const span = mode === 'page' && !(duration > 0) ? PAGE_SPAN_S : duration;
  const page = useRef<PageControl | null>(null);
  const started = useRef({ t: 0, at: 0 });

  useEffect(() => {
    setNow(0); setDuration((e.durationMs ?? 0) / 1000); setBroken(false); setMarksState(marksOf(e.path)); setPageShown(false);
  }, [e.path, e.mtimeMs]);
  const setMarks = (m: Marks) => { keepMarks(e.path, m); setMarksState(m); };

  // The time follows the element (a page: the clock from its start) on every frame while it plays;
  // a page stops at its end.
  useEffect(() => {
    if (!playing) return;
    let raf = 0;
    const on = () => {
      if (mode === 'page') {
        const t = started.current.t + (performance.now() - started.current.at) / 1000;
        if (t >= span) { setNow(span); setPlaying(false); page.current?.seek(span); return; }
        setNow(t);
      } else if (media.current) setNow(media.current.currentTime);
      raf = requestAnimationFrame(on);
    };
    raf = requestAnimationFrame(on);
    return () => cancelAnimationFrame(raf);
  }, [playing, mode, span]);

  const playPage = (from: number) => {
    const t = from >= span - 0.05 ? 0 : from;
    started.current = { t, at: performance.now() };
    page.current?.play(t, started.current.at);
    setNow(t);
    setPlaying(true);
  };
  const pausePage = () => {
    const t = onFrame(now, span, fps);
    setPlaying(false);
    setNow(t);
    page.current?.seek(t);
  };

  const toggle = () => {
    if (mode === 'page') { if (playing) pausePage(); else playPage(now); return; }
    const el = media.current;
    if (!el) return;
    if (el.paused) {
      if (el.duration && el.currentTime >= el.duration - 0.05) el.currentTime = 0;
      void el.play().catch(() => {});
    } else {
      el.pause();
    }
  };
  const seek = (s: number) => {
    const at = Math.min(Math.max(0, s), span);
    if (mode === 'page') {
      if (playing) { started.current = { t: at, at: performance.now() }; page.current?.play(at, started.current.at); } else page.current?.seek(at);
    }
    if (media.current) media.current.currentTime = at;
    setNow(at);
  };

  useEffect(() => {
    const key = (ev: KeyboardEvent) => {
      const el = ev.target as HTMLElement | null;
      if (ev.defaultPrevented || el?.closest?.('input, textarea, [contenteditable="true"], [role="dialog"], [role="alertdialog"]')) return;
      const what = viewerKey(ev, editorKeys().action(ev));
      if (!what) return;
      const d = timed ? duration : 0;
      const at = timed ? now : 0;
      const acts: Record<ViewerKey, () => void> = {
        close: onClose,
        toggle,
        in: () => setMarks(markIn(marks, at, d, fps)),
        out: () => setMarks(markOut(marks, at, d, fps)),
        clear: () => setMarks({}),
        insert: () => place?.('insert', placingRange(marks, d)),
        overwrite: () => place?.('overwrite', placingRange(marks, d)),
      };
      const run = acts[what];
      ev.preventDefault();
      ev.stopPropagation();
      run();
    };
    window.addEventListener('keydown', key, true);
    return () => window.removeEventListener('keydown', key, true);
  });

  const cannot = <div className="media-viewer-note">{t('pool.cannotPreview')}</div>;
  const Icon = ICONS[e.kind] ?? FileIcon;
  let body: React.ReactNode;
  if (mode === 'bundle') {
    // A bundle without a poster (a sound's) is named with its kind's icon.
    body = broken ? <div className="media-viewer-other"><Icon size={48} aria-hidden="true" /><strong>{e.name}</strong></div>
      : <img src={at.bundlePoster ?? ''} alt={e.name} onError={() => setBroken(true)} data-viewer="poster" />;
  } else if (broken) {
    body = cannot;
  } else if (e.kind === 'video') {
    body = (
      <video ref={media} src={src} poster={at.poster} autoPlay playsInline
        onPlay={() => setPlaying(true)} onPause={() => setPlaying(false)} onEnded={() => setPlaying(false)} onError={() => setBroken(true)}
        onLoadedMetadata={(ev) => { const d = ev.currentTarget.duration; if (Number.isFinite(d) && d > 0) setDuration(d); }}
        onTimeUpdate={(ev) => { if (!playing) setNow(ev.currentTarget.currentTime); }} onClick={toggle} data-viewer="video" />
    );
  } else if (e.kind === 'audio') {
    body = (
      <div className="media-viewer-sound" onClick={toggle}>
        <div className="media-viewer-wave">
          <Waveform url={at.wave} className="media-viewer-canvas" none={<Icon size={48} aria-hidden="true" />} />
          {duration > 0 ? <span className="media-viewer-head" style={{ left: `${(now / duration) * 100}%` }} /> : null}
        </div>
        <audio ref={media} src={src} autoPlay onPlay={() => setPlaying(true)} onPause={() => setPlaying(false)} onEnded={() => setPlaying(false)}
          onError={() => setBroken(true)} onLoadedMetadata={(ev) => { const d = ev.currentTarget.duration; if (Number.isFinite(d) && d > 0) setDuration(d); }}
          onTimeUpdate={(ev) => { if (!playing) setNow(ev.currentTarget.currentTime); }} data-viewer="audio" />
      </div>
    );
  } else if (e.kind === 'image') {
    body = <img src={src} alt={e.name} onError={() => setBroken(true)} data-viewer="image" />;
  } else if (e.kind === 'mg') {
    body = at.page ? (
      <PageFrame src={at.page} fps={fps} shown={pageShown} control={page} onError={() => setBroken(true)}
        onReady={(d) => {
          setDuration(d);
          setPageShown(true);
          // Played once, from the start, when ready.
          started.current = { t: 0, at: performance.now() };
          page.current?.play(0, started.current.at);
          setPlaying(true);
        }} {...(file.saved ? savedPageLook(e) : {})} />
    ) : cannot;
  } else {
    body = (
      <div className="media-viewer-other">
        <Icon size={48} aria-hidden="true" />
        <strong>{e.name}</strong>
        {cannot}
      </div>
    );
  }

  const range = marks.in !== undefined || marks.out !== undefined
    ? `${timecode((marks.in ?? 0) * 1000, fps, false)} – ${timecode((marks.out ?? duration) * 1000, fps, false)}` : '';
  return (
    <div className="media-viewer" ref={box} data-media-viewer={e.path} data-kind={e.kind} role="region" aria-label={e.name}>
      <button type="button" className="media-viewer-close" title={t('project.close')} aria-label={t('project.close')} onClick={onClose}><X size={16} aria-hidden="true" /></button>
      <div className="media-viewer-area">{body}</div>
      {(mode === 'play' || (mode === 'page' && pageShown)) && !broken ? (
        <>
          <PositionBar now={now} duration={span} marks={marks} onSeek={seek} />
          <div className="player-bar media-viewer-bar">
            <span className="player-now" data-viewer-time>{timecode(now * 1000, fps, span >= 3600)}</span>
            <span className="muted" data-viewer-total> / {timecode(span * 1000, fps, span >= 3600)}</span>
            <button type="button" disabled={!(span > 0)} aria-label={t(playing ? 'player.pause' : 'player.play')} title={t(playing ? 'player.pause' : 'player.play')} onClick={toggle}>
              {playing ? <Pause size={14} aria-hidden="true" /> : <Play size={14} aria-hidden="true" />}
            </button>
            <span className="grow" />
            {range ? <span className="media-viewer-range" data-range>{range}</span> : null}
            <button type="button" disabled={!(span > 0)} aria-label={t('player.fullScreen')} title={t('player.fullScreen')} onClick={() => toggleFull(box.current)}>
              <Maximize size={14} aria-hidden="true" />
            </button>
          </div>
        </>
      ) : (
        <div className="player-bar media-viewer-bar">
          <span className="muted" data-viewer-summary>{mode === 'bundle' ? bundleSummary(e, t) : e.w && e.h ? `${e.w} × ${e.h}` : ''}</span>
          <span className="grow" />
          <button type="button" aria-label={t('player.fullScreen')} title={t('player.fullScreen')} onClick={() => toggleFull(box.current)}>
            <Maximize size={14} aria-hidden="true" />
          </button>
        </div>
      )}
    </div>
  );
}

/** What the viewer asks of its page: play from `t` (seconds) as from `at` on the editor's clock,
 *  or stand still at `t`. */
export type PageControl = { play: (t: number, at: number) => void; seek: (t: number) => void };

/** A page at its own size (1920 × 1080 until it says), scaled to fit the area and hidden until it is
 *  ready; it is then sought to 0 and played through the film runtime's bridge as `control` asks. Its
 *  clock is matched to the editor's by `clock` pings, the best round trip winning. */
function PageFrame({ src, fps, shown, control, onReady, onError, size: own, overrides }: {
  src: string; fps: number; shown: boolean; control: MutableRefObject<PageControl | null>;
  /** Called once the page is ready, with its duration (0 for none). */
  onReady: (duration: number) => void; onError: () => void;
  /** A Saved page item's own size, and its overrides sent to the page once it is ready. */
  size?: { w: number; h: number }; overrides?: unknown[];
}) {
  const area = useRef<HTMLDivElement>(null);
  const frame = useRef<HTMLIFrameElement>(null);
  const [size, setSize] = useState(own ?? { w: 1920, h: 1080 });
  const [box, setBox] = useState({ w: 0, h: 0 });
  const calls = useRef({ onReady, onError });
  calls.current = { onReady, onError };
  useEffect(() => {
    const el = area.current!;
    const fit = () => setBox({ w: el.clientWidth, h: el.clientHeight });
    const observer = new ResizeObserver(fit);
    observer.observe(el);
    fit();
    return () => observer.disconnect();
  }, []);
  useEffect(() => {
    const origin = new URL(src, location.href).origin;
    const timers: ReturnType<typeof setTimeout>[] = [];
    const post = (m: Record<string, unknown>) => frame.current?.contentWindow?.postMessage({ source: 'frindlewick-studio', ...m }, origin);
    const clock = { offset: 0, rtt: Infinity };
    let duration = 0;
    let seq = 0;
    let playingFrom: { t: number; at: number } | null = null;
    const sendPlay = () => { if (playingFrom) post({ type: 'play', t: playingFrom.t, at: playingFrom.at + clock.offset, rate: 1, fps }); };
    control.current = {
      play: (t, at) => { playingFrom = { t, at }; sendPlay(); },
      seek: (t) => {
        playingFrom = null;
        post({ type: 'seek', seq: ++seq, t: Math.max(0, duration > 0 ? Math.min(t, duration - 0.001) : t) });
      },
    };
    const heard = (ev: MessageEvent) => {
      const m = ev.data;
      if (ev.source !== frame.current?.contentWindow || ev.origin !== origin || !m || m.source !== 'frindlewick-film') return;
      if (m.type === 'error') { calls.current.onError(); return; }
      if (m.type === 'clock' && typeof m.ping === 'number' && typeof m.now === 'number') {
        const rtt = performance.now() - m.ping;
        if (!(rtt < clock.rtt)) return;
        clock.rtt = rtt;
        clock.offset = m.now - (m.ping + rtt / 2);
        sendPlay();
        return;
      }
      if (m.type !== 'ready') return;
      if (m.width > 0 && m.height > 0) setSize({ w: m.width, h: m.height });
      duration = typeof m.duration === 'number' && m.duration > 0 ? m.duration : 0;
      if (overrides) post({ type: 'overrides', list: overrides });
      // The page's clock runs from its own origin: a first estimate of the offset to ours.
      clock.offset = typeof m.origin === 'number' && performance.timeOrigin - m.origin > 0 ? performance.timeOrigin - m.origin : 0;
      clock.rtt = Infinity;
      for (let i = 0; i < 5; i++) timers.push(setTimeout(() => post({ type: 'clock', ping: performance.now() }), i * 40));
      post({ type: 'seek', t: 0, seq: ++seq });
      calls.current.onReady(duration);
    };
    window.addEventListener('message', heard);
    return () => { window.removeEventListener('message', heard); timers.forEach(clearTimeout); control.current = null; };
  }, [src]);
  const scale = Math.min(box.w / size.w, box.h / size.h) || 0;
  return (
    <div className="media-viewer-page" ref={area}>
      <iframe ref={frame} title="page" src={src} tabIndex={-1} data-viewer="page" data-ready={shown ? 'true' : 'false'}
        style={{ width: size.w, height: size.h, left: (box.w - size.w * scale) / 2, top: (box.h - size.h * scale) / 2,
          transform: `scale(${scale})`, opacity: shown ? 1 : 0, pointerEvents: 'none' }} />
    </div>
  );
}

/** The position bar: pressing and dragging set the time; the marked range over it. */
function PositionBar({ now, duration, marks, onSeek }: { now: number; duration: number; marks: Marks; onSeek: (s: number) => void }) {
  const t = useWords();
  const bar = useRef<HTMLDivElement>(null);
  const at = (x: number) => {
    const r = bar.current!.getBoundingClientRect();
    return (Math.min(Math.max(0, x - r.left), r.width) / Math.max(1, r.width)) * duration;
  };
  const pct = (s: number) => `${duration > 0 ? (s / duration) * 100 : 0}%`;
  return (
    <div className="media-viewer-position" ref={bar} role="slider" aria-label={t('pool.position')} aria-valuemin={0} aria-valuemax={duration} aria-valuenow={now}
      onPointerDown={(ev) => { if (!(duration > 0)) return; ev.currentTarget.setPointerCapture(ev.pointerId); onSeek(at(ev.clientX)); }}
      onPointerMove={(ev) => { if (duration > 0 && ev.currentTarget.hasPointerCapture(ev.pointerId)) onSeek(at(ev.clientX)); }}>
      {marks.in !== undefined || marks.out !== undefined ? (
        <span className="media-viewer-marked" style={{ left: pct(marks.in ?? 0), width: `calc(${pct(marks.out ?? duration)} - ${pct(marks.in ?? 0)})` }} />
      ) : null}
      <span className="media-viewer-played" style={{ width: pct(now) }} />
    </div>
  );
}

/** The selected file's properties in the side column, with a link that downloads it. */
export function FileProperties({ file, width }: { file: ViewerFile; width: number }) {
  const t = useWords();
  const e = file.entry;
  return (
    <aside className="pane inspector-pane file-props" style={{ width }} aria-label={t('pool.props.title')} data-pane="inspector" data-props={e.path}>
      <h2>{e.name}</h2>
      <dl className="facts">
        {propertyRows(e, t).map(([k, v]) => <div key={k} data-prop={k} style={{ display: 'contents' }}><dt>{t(`pool.props.${k}`)}</dt><dd>{v}</dd></div>)}
      </dl>
      {e.saved === undefined ? (
        <a className="file-props-download" href={viewerAddresses(file).file} download={e.path.split('/').pop()}>
          <Download size={14} aria-hidden="true" />{t('pool.props.download')}
        </a>
      ) : null}
    </aside>
  );
}
