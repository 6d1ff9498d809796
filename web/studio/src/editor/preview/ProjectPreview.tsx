// The film preview as the project page holds it: the page's film changes, reloads, frame rate and
// playhead go to the preview, the film facts and failures come back to the page, and the page's
// sound engine is the play clock. The stage viewer's zoom, busy flag and drawn zoom come from its
// stage view; keys pressed in the picture reach the page as if pressed over the editor.
//
//   <ProjectPreview page={page} stage={stage} view={stageView} />

import { useEffect, useRef, useState } from 'react';
import type { Film } from '../filmops';
import type { ProjectPage } from '../page/page';
import type { Size } from './layout';
import { frameRate as gridRate } from '../timeline/model';
import { usePreviewPref } from '../../lib/previewPrefs';
import { setFrameRate } from './frameRate';
import { RendersKeeper } from './renders';
import { Preview, type PreviewHandle } from './Preview';
import type { Sound } from './sound';
import type { StageView } from './stageview';
import { useSoundEngine } from './useSoundEngine';
import { Stage } from '../stage/Stage';

export function ProjectPreview({ page, stage, view }: { page: ProjectPage; stage: Size; view?: StageView }) {
  const preview = useRef<PreviewHandle | null>(null);
  const engine = useSoundEngine(preview);
  const folder = page.reply?.folder ?? '';
  const fps = page.fps;
  const reloads = useRef(page.reloads);
  const keeper = useRef<RendersKeeper | null>(null);
  const rendersOn = usePreviewPref('renders');
  const grid = gridRate(fps);
  const [stageFrames] = useState(() => () => preview.current);

  useEffect(() => {
    page.onFilm = (film: Film, head?: string) => preview.current?.update(film, head);
    return () => { page.onFilm = null; };
  }, [page]);

  useEffect(() => {
    if (page.reloads === reloads.current) return;
    reloads.current = page.reloads;
    preview.current?.reload();
  }, [page.reloads]);

  useEffect(() => { setFrameRate(fps); }, [fps]);

  // The page's transport plays on this engine.
  useEffect(() => {
    page.clock = engine;
    return () => { if (page.clock === engine) page.clock = null; };
  }, [page, engine]);

  // A held zoom changes the resolution the pages are drawn at.
  useEffect(() => view?.onDrawn(() => preview.current?.viewChanged()), [view]);

  // A sound's version is its file's modification time in the listing: a rewritten file is fetched again.
  useEffect(() => {
    if (!folder) return;
    const base = new URL(folder, location.href).pathname;
    const mtimes = new Map((page.listing?.files ?? []).map((f) => [f.path, f.mtime]));
    engine.setVersions((src) => {
      if (!src.startsWith(base)) return undefined;
      let rel: string;
      try {
        rel = decodeURIComponent(src.slice(base.length));
      } catch {
        return undefined;
      }
      const m = mtimes.get(rel);
      return m === undefined ? undefined : Math.round(m);
    });
  }, [engine, folder, page.listing]);

  // One renders keeper per project, switch and frame rate; it asks for renders only while paused.
  useEffect(() => {
    if (!folder) return;
    const made = new RendersKeeper({
      project: page.id, folder, fps: grid, on: rendersOn, renders: (list) => preview.current?.renders(list),
    });
    keeper.current = made;
    const off = engine.onPlaying((playing) => made.setPlaying(playing));
    made.setPlaying(engine.playing);
    return () => { off(); made.close(); keeper.current = null; };
  }, [engine, page.id, folder, grid, rendersOn]);

  // Renders made for an earlier film or earlier files no longer match.
  useEffect(() => { keeper.current?.voidRanges(); }, [page.film, page.listing]);

  // While paused the picture follows the playhead.
  useEffect(() => {
    if (engine.playing) return;
    const t = page.playheadMs / 1000;
    if (Math.abs(engine.time - t) < 1e-6) return;
    engine.seek(t);
    preview.current?.seek(engine.time);
  }, [engine, page.playheadMs]);

  if (!folder) return null;
  return (
    <Preview ref={preview} folder={folder} stage={stage} time={() => engine.time} fps={fps}
      onInfo={(facts) => {
        // A page that answers again has recovered from an earlier failure.
        page.setPreviewError(null);
        page.setInfo(facts);
        engine.load(new URL(folder, location.href).origin, facts.sounds as Sound[], facts.duration);
      }}
      // A page that took long to open has its layers only now: the layers pane reads them again.
      onShown={() => page.pageAppeared()}
      zoom={view ? () => view.zoom() : undefined}
      busy={view ? () => view.busy() : undefined}
      // Keys pressed in the picture go up from the frame as a key over the editor would, to the
      // page's own shortcuts, unless a stage listener took them.
      onKey={(key) => {
        if (!key.defaultPrevented) (preview.current?.frame ?? window).dispatchEvent(key);
      }}
      onError={(message) => page.setPreviewError(message)}
      // A page clip that said its own length and size when it first opened moves the timeline's clips.
      onSpans={(spans) => page.setInfo({ ...page.info, spans })}
      onPlayed={(report) => keeper.current?.onPlayed(report)}>
      <Stage frames={stageFrames} page={page} stage={stage} />
    </Preview>
  );
}
