// The seams between the project page's panes that resize them by pointer or arrow keys, and the
// subtitles panel in the inspector's place. The assets pane is the media pool (MediaPool.tsx), the
// layers pane layers/LayersPane.tsx, the inspector inspector/Inspector.tsx.
import { useRef, useState, type KeyboardEvent, type ReactNode } from 'react';
import { useWords } from '../../lib/prefs';
import type { SubtitleLine } from '../page/contracts';
import { seamStep } from './layout';
import { minSec } from '../player/barTime';

/** The film's subtitle lines in the inspector's place: the one under the playhead marked, a press
 *  on a line moves the playhead to its start; "none" while the film has no lines. */
export function SubtitlesPanel({ width, lines, playheadMs, onSeek, onRetype, onRemove, tools }: {
  width: number; lines: SubtitleLine[]; playheadMs: number; onSeek: (ms: number) => void;
  /** Writes a line retyped in the panel (by its index in lines); absent, the lines cannot be retyped. */
  onRetype?: (index: number, text: string) => void;
  /** Takes a line out (by its index in lines); absent, no line offers it. */
  onRemove?: (index: number) => void;
  /** What the captions feature offers above the lines (making the missing transcripts). */
  tools?: ReactNode;
}) {
  const t = useWords();
  const [editing, setEditingState] = useState<{ at: number; text: string } | null>(null);
  // The field's blur as it goes away after Enter must not write the line a second time.
  const open = useRef<{ at: number; text: string } | null>(null);
  const setEditing = (e: { at: number; text: string } | null) => { open.current = e; setEditingState(e); };
  const done = (save: boolean) => {
    const e = open.current;
    if (!e) return;
    setEditing(null);
    if (save && onRetype && e.text !== lines[e.at]?.text) onRetype(e.at, e.text);
  };
  return (
    <aside className="pane subtitles-pane" style={{ width }} aria-label={t('editor.subtitles')} data-pane="subtitles">
      <h2>{t('editor.subtitles')}</h2>
      {tools}
      {lines.length === 0 ? <p className="muted">{t('editor.noSubtitles')}</p> : (
        <ol className="subtitle-lines">
          {lines.map((l, i) => (
            <li key={i} aria-current={l.startMs <= playheadMs && playheadMs < l.endMs ? 'true' : undefined}>
              {editing?.at === i ? (
                <input className="subtitle-line-edit" autoFocus value={editing.text} aria-label={t('captions.retype')}
                  onChange={(e) => setEditing({ at: i, text: e.target.value })} onBlur={() => done(true)}
                  onKeyDown={(e) => {
                    e.stopPropagation();
                    if (e.key === 'Enter') done(true);
                    else if (e.key === 'Escape') setEditing(null);
                  }} />
              ) : (
                <>
                  <button type="button" onClick={() => onSeek(l.startMs)} title={onRetype ? t('captions.retypeHint') : undefined}
                    onDoubleClick={onRetype ? () => setEditing({ at: i, text: l.text }) : undefined}>
                    <span className="muted">{minSec(l.startMs)}</span> {l.text}
                  </button>
                  {onRemove ? (
                    <button type="button" className="subtitle-line-remove" aria-label={t('captions.removeLine')} title={t('captions.removeLine')}
                      data-subtitle-remove={i} onClick={() => onRemove(i)}>×</button>
                  ) : null}
                </>
              )}
            </li>
          ))}
        </ol>
      )}
    </aside>
  );
}

/** A seam that resizes a pane: `sign` is +1 when moving right or down grows it. `onSize` hears every
 *  step and, with `done`, the end of the resize. */
export function Seam({ vertical, value, sign, onSize, label }: {
  vertical: boolean; value: number; sign: 1 | -1; onSize: (px: number, done: boolean) => void; label?: string;
}) {
  const t = useWords();
  const start = useRef<{ at: number; value: number } | null>(null);
  const key = (e: KeyboardEvent) => {
    const step = seamStep(e.key, e.shiftKey, vertical ? 'ArrowDown' : 'ArrowRight');
    if (step === null) return;
    e.preventDefault();
    onSize(value + sign * step, true);
  };
  return (
    <div className={`seam ${vertical ? 'seam-h' : 'seam-v'}`} role="separator" tabIndex={0} aria-label={label ?? t('editor.seam')}
      aria-orientation={vertical ? 'horizontal' : 'vertical'} onKeyDown={key}
      onPointerDown={(e) => {
        (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
        start.current = { at: vertical ? e.clientY : e.clientX, value };
      }}
      onPointerMove={(e) => {
        if (!start.current) return;
        onSize(start.current.value + sign * ((vertical ? e.clientY : e.clientX) - start.current.at), false);
      }}
      onPointerUp={(e) => {
        if (!start.current) return;
        const v = start.current.value + sign * ((vertical ? e.clientY : e.clientX) - start.current.at);
        start.current = null;
        onSize(v, true);
      }} />
  );
}
