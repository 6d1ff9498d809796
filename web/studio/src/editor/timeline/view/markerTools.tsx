// The card of a timeline marker that names, colours and deletes it (the marker commands and the
// flag's drag are markerCommands.ts's).
//
//   <MarkerCard card={card} marker={marker} fps={fps} words={t} onChange={...} onDelete={...} onClose={...} />

import { useEffect, useRef } from 'react';
import { MARKER_COLOURS, MARKER_HEX, type Marker, type MarkerColour } from '../markers';
import type { CardAt } from './markerCommands';
import { timecode } from '../scale';
import type { Words, WordsIn } from '../../../lib/words';

type CardProps = {
  card: CardAt; marker: Marker; ms: number; fps: number; words: Words;
  onChange: (change: { name?: string; color?: MarkerColour }) => void; onDelete: () => void; onClose: () => void;
};

/** The card of one marker: its name, its colour, its time and its deletion. */
export function MarkerCard({ card, marker, ms, fps, words: t, onChange, onDelete, onClose }: CardProps) {
  const el = useRef<HTMLDivElement>(null);
  const name = useRef<HTMLInputElement>(null);
  const saveName = () => { if (name.current) onChange({ name: name.current.value }); };
  const close = useRef(() => {});
  close.current = () => { saveName(); onClose(); };
  useEffect(() => {
    if (card.focusName) name.current?.focus(); else el.current?.focus();
    const outside = (e: PointerEvent) => { if (!el.current?.contains(e.target as Node)) close.current(); };
    window.addEventListener('pointerdown', outside, true);
    return () => window.removeEventListener('pointerdown', outside, true);
  }, [card.id]);
  const w = (k: WordsIn<'timeline.tools'>) => t(`timeline.tools.${k}`);
  return (
    <div className="marker-card" ref={el} tabIndex={-1} role="dialog" aria-label={marker.name ?? t('timeline.marker')} data-marker-card={marker.id}
      style={{ left: Math.max(8, Math.min(card.x - 112, (globalThis.innerWidth ?? 1e4) - 232)), top: card.y }}
      onKeyDown={(e) => {
        const inField = (e.target as HTMLElement).tagName === 'INPUT';
        if (e.key === 'Escape') { e.stopPropagation(); close.current(); return; }
        if (inField && e.key === 'Enter') { saveName(); return; }
        if (!inField && (e.key === 'Delete' || e.key === 'Backspace')) { e.preventDefault(); onDelete(); }
        e.stopPropagation();
      }}>
      <div className="marker-card-head">
        <span className="marker-card-flag" style={{ color: MARKER_HEX[marker.color] }} aria-hidden="true">⚑</span>
        <input ref={name} key={marker.id} defaultValue={marker.name ?? ''} placeholder={t('timeline.marker')} maxLength={80}
          aria-label={t('timeline.marker')} onBlur={saveName} />
      </div>
      <div className="marker-card-colours">
        {MARKER_COLOURS.map((c) => (
          <button key={c} type="button" className={`marker-colour${marker.color === c ? ' on' : ''}`} aria-label={w(`colours.${c}`)} title={w(`colours.${c}`)}
            aria-pressed={marker.color === c} style={{ background: MARKER_HEX[c] }} onClick={() => onChange({ color: c })} />
        ))}
      </div>
      <div className="marker-card-foot">
        <span className="marker-card-time">{timecode(ms, fps, false)}</span>
        <button type="button" className="danger" onClick={onDelete}>{w('deleteMarker')}</button>
      </div>
    </div>
  );
}
