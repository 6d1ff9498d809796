// The film's subtitles on the timeline's subtitle row and over the preview. A press on a subtitle
// of the row moves the playhead to its start (the row's scrub would capture the pointer and take the
// double-click away); a double-click opens it for retyping: Enter (or leaving the field) writes it
// into its transcript, Escape leaves it as it was.
import { useState } from 'react';
import { filmSubtitleCss, filmSubtitleShown, parseFilmSubtitleStyle } from '@film-subtitle';
import { useWords } from '../../lib/prefs';
import { cueAt, type FilmCaptions, type FilmCue } from './captions';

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
    captions.retype(cue, text).catch((e) => onProblem(e instanceof Error ? e.message : String(e)));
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

/** The subtitle under the playhead over the preview's picture, drawn in the project's style as an
 *  export burns it in: in the style's language, and the font size in units of the picture. */
export function SubtitleOverlay({ captions, playheadMs }: { captions: FilmCaptions; playheadMs: number }) {
  const style = parseFilmSubtitleStyle(captions.style ?? {});
  // In the style's language, as the runtime shows it in the export.
  const cue = cueAt(filmSubtitleShown(captions.cues, style), playheadMs);
  if (!cue || style.on === false) return null;
  const css = filmSubtitleCss(style, { fontSize: `${style.font.sizePct}cqmin` });
  return (
    <div className="preview-subtitles" aria-live="polite">
      <div style={css.box}><span data-preview-subtitle="" style={css.text}>{cue.text}</span></div>
    </div>
  );
}
