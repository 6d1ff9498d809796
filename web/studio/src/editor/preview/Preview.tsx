// The film preview: the project's film.html drawn by the film page itself in frames on the film
// origin, with the overlays (the stage) over the picture once it shows.
//
//   const ref = useRef<PreviewHandle>(null);
//   <Preview ref={ref} folder={project.folder} stage={{ w: 1920, h: 1080 }} time={() => engine.time}
//     fps={fps} onInfo={(f) => engine.load(folderOrigin, f.sounds, f.duration)} />
//   ref.current?.update(store.film); engine.onAnchor = (line) => ref.current?.play(line);
//
// Props (all but the first four optional):
//   folder   the project's pages address with its closing "/", as the project route gives it
//   stage    the film's stage {w, h} in pixels
//   time     the play clock's current film second
//   fps      the film's frame rate (0 when not known)
//   onInfo   film facts from `ready` and from an in-place `updated`
//   onKey    a key pressed in the picture (a cancellable keydown event)
//   onError  the page's failure message
//   onPlayed frame statistics while playing, about once a second
//   onSpans  clip spans a page learned when it first opened
//   onShown  a page clip drew its first frame, or a new load of the film took the stage
//   zoom     the stage viewer's zoom {z, drawn}; busy: whether the viewer is dragged or zoomed
//   children the overlays, drawn over the picture once a load is shown and has no error
// With the `stats` switch on, the last frame statistics of playback are shown over the picture
// while the reports keep coming.
// The handle (`ref`) is the `PreviewFrames` of the mounted preview: seek, play, renders, update,
// preview, pick, stage, onStage, frame, reload, focus.

import { useEffect, useLayoutEffect, useRef, useState, useSyncExternalStore, type ReactNode, type Ref } from 'react';
import { useWords } from '../../lib/prefs';
import { chromiumBased, PreviewFrames, type PreviewListeners, type PreviewOptions } from './frames';
import { onPreviewPrefs, previewPref, usePreviewPref } from '../../lib/previewPrefs';
import { statsText, type Played } from './renders';
import './preview.css';

export type PreviewHandle = PreviewFrames;

export type PreviewProps = PreviewListeners & Omit<PreviewOptions, 'fitPages' | 'screen'> & {
  children?: ReactNode;
  ref?: Ref<PreviewHandle | null>;
};

export function Preview(props: PreviewProps) {
  const t = useWords();
  const box = useRef<HTMLDivElement>(null);
  const [frames, setFrames] = useState<PreviewFrames | null>(null);
  const latest = useRef(props);
  latest.current = props;
  const statsOn = usePreviewPref('stats');
  const [played, setPlayed] = useState<Played | null>(null);
  const statsTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onPlayed = useRef<(r: Played) => void>(() => {});
  onPlayed.current = (r) => {
    if (!statsOn) return;
    setPlayed(r);
    // Reports come about once a second while playing; without one for a while playing has stopped.
    if (statsTimer.current) clearTimeout(statsTimer.current);
    statsTimer.current = setTimeout(() => setPlayed(null), STATS_HOLD_MS);
  };
  useEffect(() => () => { if (statsTimer.current) clearTimeout(statsTimer.current); }, []);

  useLayoutEffect(() => {
    const host = box.current!;
    const made = new PreviewFrames(host, optionsOf(latest), listenersOf(latest, onPlayed));
    setFrames(made);
    const measure = () => made.measure(host.clientWidth, host.clientHeight);
    const observer = new ResizeObserver(measure);
    observer.observe(host);
    measure();
    const offPrefs = onPreviewPrefs(() => made.setOptions(optionsOf(latest)));
    return () => { observer.disconnect(); offPrefs(); made.close(); setFrames(null); };
  }, []);

  useEffect(() => {
    frames?.setOptions(optionsOf(latest));
  }, [frames, props.folder, props.stage.w, props.stage.h, props.fps]);

  useEffect(() => {
    const r = props.ref;
    if (!r) return;
    if (typeof r === 'function') {
      r(frames);
      return () => { r(null); };
    }
    r.current = frames;
    return () => { r.current = null; };
  }, [frames, props.ref]);

  const state = useSyncExternalStore(
    (l) => (frames ? frames.onChange(l) : () => {}),
    () => (frames ? `${frames.shown?.key ?? 0}|${frames.error ?? ''}` : '0|'),
  );
  const [shownKey, ...rest] = state.split('|');
  const error = rest.join('|') || null;
  const shown = shownKey !== '0';

  return (
    <div className="film-preview" data-shown={shown ? 'true' : 'false'}>
      <div className="film-preview-box" ref={box} />
      {shown && !error ? <div className="film-preview-overlays">{props.children}</div> : null}
      {!shown && !error ? <p className="film-preview-note">{t('viewer.drawing')}</p> : null}
      {statsOn && played && shown && !error ? <p className="film-preview-stats" data-stats="">{statsText(t, played)}</p> : null}
      {error ? (
        <div className="film-preview-cover" role="alert">
          <p>{t('viewer.failed')}</p>
          {!chromiumBased() ? <p>{t('viewer.needsChromium')}</p> : null}
          <p className="film-preview-error">{error}</p>
        </div>
      ) : null}
    </div>
  );
}

// The functions among the options read the latest props when called.
function optionsOf(latest: { current: PreviewProps }) {
  const p = latest.current;
  return {
    folder: p.folder,
    stage: { w: p.stage.w, h: p.stage.h },
    time: () => {
      const v = latest.current.time();
      return Number.isFinite(v) ? v : 0;
    },
    fps: p.fps,
    zoom: () => latest.current.zoom?.() ?? { z: 1, drawn: 1 },
    busy: () => latest.current.busy?.() ?? false,
    fitPages: () => previewPref('fitPages'),
  };
}

const STATS_HOLD_MS = 2500;

// The listeners read the latest props at the moment a message comes, so a re-render never loses one.
function listenersOf(latest: { current: PreviewProps }, played: { current: (r: Played) => void }): PreviewListeners {
  return {
    onInfo: (f) => latest.current.onInfo?.(f),
    onKey: (e) => latest.current.onKey?.(e),
    onError: (m) => latest.current.onError?.(m),
    onPlayed: (r) => {
      played.current(r);
      latest.current.onPlayed?.(r);
    },
    onSpans: (s) => latest.current.onSpans?.(s),
    onShown: () => latest.current.onShown?.(),
  };
}
