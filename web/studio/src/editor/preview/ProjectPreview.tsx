// The film preview as the project page holds it: the page's film changes, reloads, frame rate and
// playhead go to the preview, the film facts and failures come back to the page, and the page's
// sound engine is the play clock.
//
//   <ProjectPreview page={page} stage={stage} />

import { useEffect, useRef } from 'react';
import type { Film } from '../filmops';
import type { ProjectPage } from '../shell/page';
import type { Size } from './layout';
import { setFrameRate } from './prefs';
import { Preview, type PreviewHandle } from './Preview';
import type { Sound } from './sound';
import { useSoundEngine } from './useSoundEngine';

export function ProjectPreview({ page, stage }: { page: ProjectPage; stage: Size }) {
  const preview = useRef<PreviewHandle | null>(null);
  const engine = useSoundEngine(preview);
  const folder = page.reply?.folder ?? '';
  const fps = page.fps;
  const reloads = useRef(page.reloads);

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
        page.setInfo(facts);
        engine.load(new URL(folder, location.href).origin, facts.sounds as Sound[], facts.duration);
      }}
      onError={(message) => page.setPreviewError(message)} />
  );
}
