// The film's subtitles on the timeline's subtitle row and over the preview. A press on a subtitle
// of the row moves the playhead to its start (the row's scrub would capture the pointer and take the
// double-click away); a double-click opens it for retyping: Enter (or leaving the field) writes it
// into its transcript, Escape leaves it as it was.
import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { filmSubtitleFrameHtml, filmSubtitleShown, parseFilmSubtitleStyle } from '@film-subtitle';
import { useWords } from '../../lib/prefs';
import { cueAt, type FilmCaptions, type FilmCue } from './captions';
import type { Clock } from '../player/transport';

const keyOf = (c: FilmCue, i: number) => `${c.src ?? ''}|${c.line ?? i}|${c.part ?? ''}|${c.startMs}`;

export function SubtitleBlocks({ captions, pxPerMs, onProblem, onSeek }: {
  captions: FilmCaptions; pxPerMs: number; onProblem: (text: string) => void; onSeek: (ms: number) => void;
}) {
  const t = useWords();
  const [editing, setEditing] = useState<FilmCue | null>(null);
  const editingKey = editing ? keyOf(editing, captions.cues.indexOf(editing)) : null;
  const [text, setText] = useState('');
  const done = (save: boolean) => {
    const cue = editing;
    setEditing(null);
    if (!save || !cue || text === cue.text) return;
    captions.retypeSource(cue, text).catch((e) => onProblem(e instanceof Error ? e.message : String(e)));
  };
  return (
    <>
      {captions.cues.map((c, i) => (
        <div key={keyOf(c, i)} className="timeline-subtitle" data-subtitle={i}
          style={{ left: c.startMs * pxPerMs, width: Math.max(2, c.durMs * pxPerMs) }}
          title={`${c.text}\n${t('captions.retypeHint')}`}
          onPointerDown={(e) => { e.stopPropagation(); if (editingKey !== keyOf(c, i)) onSeek(c.startMs); }}
          onDoubleClick={(e) => { e.stopPropagation(); setEditing(c); setText(c.text); }}>
          {editingKey === keyOf(c, i) ? (
            <input className="timeline-subtitle-edit" autoFocus value={text} aria-label={t('captions.retype')}
              onPointerDown={(e) => e.stopPropagation()} onChange={(e) => setText(e.target.value)}
              onBlur={() => done(true)}
              onKeyDown={(e) => {
                e.stopPropagation();
                if (e.key === 'Enter') done(true);
                else if (e.key === 'Escape') done(false);
              }} />
          ) : <span>{c.text}</span>}
        </div>
      ))}
    </>
  );
}

/** The subtitle under the playhead over the preview's picture, drawn by the film runtime's own
 *  subtitle layer as the burn-in export draws it (language, karaoke, fade, the place on a vertical
 *  frame): laid out at the stage's own size and scaled to the picture, so the lines break where
 *  the export's do. While the film plays the layer follows the play clock at each painted frame (the
 *  page's playhead moves only a few times a second), so words light up and lines fade as they will
 *  in the export. While `movable` (the subtitles panel is open) the line can be dragged to another
 *  place on the picture, which is written to the style when it is let go. */
export function SubtitleOverlay({ captions, playheadMs, stage, clock, movable = false, onProblem }: {
  captions: FilmCaptions; playheadMs: number; stage: { w: number; h: number };
  /** The preview's play clock, when there is one. */
  clock?: () => Clock | null;
  movable?: boolean; onProblem?: (text: string) => void;
}) {
  const box = useRef<HTMLDivElement>(null);
  const width = useWidth(box);
  const t = usePlayingMs(clock) ?? playheadMs;
  const moved = useLineDrag(box, captions, movable, onProblem);
  const stored = parseFilmSubtitleStyle(captions.style ?? {});
  const style = moved ? { ...stored, pos: moved } : stored;
  const sized = stage.w > 0 && stage.h > 0;
  const html = sized ? filmSubtitleFrameHtml(captions.cues, style, stage, t) : '';
  // Read out once a line, not at each word the karaoke lights.
  const said = style.on && sized ? cueAt(filmSubtitleShown(captions.cues, style), t)?.text ?? '' : '';
  return (
    <div className="preview-subtitles" ref={box} data-movable={movable ? '' : undefined} data-moving={moved ? '' : undefined}>
      {html && width > 0 ? (
        <div data-preview-subtitle="" aria-hidden="true" dangerouslySetInnerHTML={{ __html: html }}
          style={{ width: stage.w, height: stage.h, transform: `scale(${width / stage.w})`, transformOrigin: '0 0' }} />
      ) : null}
      <span className="visually-hidden" aria-live="polite">{said}</span>
    </div>
  );
}

/** The element's width in CSS pixels, followed as it changes. */
function useWidth(box: RefObject<HTMLDivElement | null>) {
  const [width, setWidth] = useState(0);
  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => setWidth(el.clientWidth);
    const observer = new ResizeObserver(measure);
    observer.observe(el);
    measure();
    return () => observer.disconnect();
  }, [box]);
  return width;
}

/** The play clock's moment in ms at each painted frame while it plays; null while it does not. */
function usePlayingMs(clock: (() => Clock | null) | undefined) {
  const [ms, setMs] = useState<number | null>(null);
  useEffect(() => {
    if (!clock) return;
    let frame = 0;
    const tick = () => {
      const c = clock();
      setMs(c?.playing ? Math.round(c.time * 1000) : null);
      frame = requestAnimationFrame(tick);
    };
    frame = requestAnimationFrame(tick);
    return () => cancelAnimationFrame(frame);
  }, [clock]);
  return ms;
}

/** The line dragged on the picture while `movable`: its place during the drag (null otherwise),
 *  written to the style when let go. The stage's own gestures listen on the viewer itself, so the
 *  line's press is kept from them there. */
function useLineDrag(box: RefObject<HTMLDivElement | null>, captions: FilmCaptions, movable: boolean, onProblem?: (text: string) => void) {
  const [moved, setMoved] = useState<{ x: number; y: number } | null>(null);
  useEffect(() => {
    const el = box.current;
    if (!el || !movable) return;
    const down = (e: PointerEvent) => {
      const line = (e.target as Element | null)?.closest?.('[data-preview-subtitle] > div > div');
      if (!line || e.button !== 0) return;
      e.stopPropagation();
      e.preventDefault();
      const from = parseFilmSubtitleStyle(captions.style ?? {}).pos;
      const start = { x: e.clientX, y: e.clientY, w: el.clientWidth, h: el.clientHeight };
      let at = from;
      const move = (m: PointerEvent) => {
        at = { x: place(from.x + (m.clientX - start.x) / start.w), y: place(from.y + (m.clientY - start.y) / start.h) };
        setMoved(at);
      };
      const up = () => {
        window.removeEventListener('pointermove', move);
        window.removeEventListener('pointerup', up);
        window.removeEventListener('pointercancel', up);
        if (at === from) { setMoved(null); return; }
        captions.setStyle((s) => ({ ...s, pos: at }))
          .catch((err) => onProblem?.(err instanceof Error ? err.message : String(err)))
          .finally(() => setMoved(null));
      };
      window.addEventListener('pointermove', move);
      window.addEventListener('pointerup', up);
      window.addEventListener('pointercancel', up);
    };
    el.addEventListener('pointerdown', down);
    return () => el.removeEventListener('pointerdown', down);
  }, [box, captions, movable, onProblem]);
  return moved;
}

// A place on the picture, to the thousandth of it.
const place = (v: number) => Math.round(Math.min(1, Math.max(0, v)) * 1000) / 1000;
