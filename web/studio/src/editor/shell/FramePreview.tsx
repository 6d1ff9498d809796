// The picture of the film in the viewer until the film preview proper is mounted: the project's
// film page in a frame the stage's size, scaled to fit its box, loaded again for each change of the
// film. It takes the props the preview takes, so the viewer can hold either.
import { useEffect, useRef, useState } from 'react';
import { fitStage } from './fit';

export type PreviewProps = {
  /** The project's pages address, ending in "/". */
  folder: string;
  stage: { w: number; h: number };
  /** Raised by the page whenever the film page must load afresh. */
  reloads: number;
  /** The film shown; a new value is a change to draw. */
  film: unknown;
  onShown?: () => void;
};

export function FramePreview({ folder, stage, reloads, film, onShown }: PreviewProps) {
  const box = useRef<HTMLDivElement>(null);
  const [size, setSize] = useState<{ w: number; h: number } | null>(null);
  const [load, setLoad] = useState(1);
  useEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setSize({ w: el.clientWidth, h: el.clientHeight });
    measure();
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const first = useRef(true);
  useEffect(() => {
    if (first.current) { first.current = false; return; }
    setLoad((n) => n + 1);
  }, [film, reloads]);
  const fit = size ? fitStage(stage, size) : null;
  return (
    <div className="preview-box" ref={box}>
      {fit ? (
        <iframe key={`${folder}#${load}`} title="film" className="preview-frame" scrolling="no" allow="autoplay"
          src={`${folder}film.html?load=${load}&film-missing=skip`} onLoad={onShown}
          data-load={load}
          style={{
            width: stage.w, height: stage.h, left: fit.left, top: fit.top,
            transform: `scale(${fit.w / stage.w}, ${fit.h / stage.h})`,
          }} />
      ) : null}
    </div>
  );
}
