// The timeline's marker tools: adding a marker at the playhead or a clicked time (on a selected clip
// under it, else on the film), stepping the playhead to the next or previous marker, dragging a
// flag, and the card that names, colours and deletes a marker.
//
//   const m = markerCommands({ markers, placed, selectedBlocks, playheadMs, fps, write, say, words, seek, openCard });
//   m.add(); m.step(1);
//   <MarkerCard card={card} marker={marker} fps={fps} words={t} onChange={...} onDelete={...} onClose={...} />

import { useEffect, useRef } from 'react';
import { format } from '../../../lib/words';
import type { TimelineBlock } from '../lanes';
import { MARKER_COLOURS, MARKER_HEX, addMarkerAt, changeMarker, markerStep, type Marker, type MarkerColour, type PlacedMarker } from '../markers';
import { snapToFrame } from '../model';
import { timecode } from '../scale';

/** Where the card shows (under its marker, in window pixels) and whether its name field takes the focus. */
export type CardAt = { id: string; x: number; y: number; focusName: boolean };

export type MarkerContext = {
  markers: Marker[];
  placed: PlacedMarker[];
  /** The blocks of the selected clips: a marker added over one belongs to it. */
  selectedBlocks: TimelineBlock[];
  playheadMs: number;
  fps: number;
  write?: (next: Marker[]) => void;
  say: (text: string) => void;
  words: (k: string) => string;
  seek: (ms: number) => void;
  openCard: (id: string, focusName: boolean) => void;
};

export function markerCommands(c: MarkerContext) {
  return {
    /** Adds a marker at a time (the frame-snapped playhead by default) on the given or a selected
     *  block under it (none with `filmOnly`), or opens the name field of the one already there. */
    add: (atMs?: number, block?: TimelineBlock, filmOnly = false) => {
      if (!c.write) return;
      const at = atMs ?? snapToFrame(c.playheadMs, c.fps);
      const r = addMarkerAt(c.markers, at, filmOnly ? [] : block ? [block] : c.selectedBlocks);
      if (!r.added) { c.openCard(r.open, true); return; }
      c.write(r.list);
      if (r.clip) c.say(format(c.words('timeline.tools.markerAdded'), { clip: r.clip }));
    },
    step: (direction: -1 | 1) => {
      const to = markerStep(c.placed, c.playheadMs, direction);
      if (to !== null) c.seek(to);
    },
    /** Moves a film marker to a timeline time, on the frame grid; a clip marker keeps its clip's source time. */
    move: (id: string, ms: number) => {
      const m = c.markers.find((x) => x.id === id);
      const p = c.placed.find((x) => x.marker.id === id);
      if (!m || !p || !c.write) return;
      const at = snapToFrame(Math.max(0, ms), c.fps);
      const t = p.block ? (p.block.inMs + (at - p.block.startMs) * (p.block.speed ?? 1)) / 1000 : at / 1000;
      c.write(changeMarker(c.markers, id, { t }));
    },
    change: (id: string, change: { name?: string; color?: MarkerColour }) => {
      const before = c.markers.find((x) => x.id === id);
      const next = changeMarker(c.markers, id, change);
      const after = next.find((x) => x.id === id);
      if (c.write && JSON.stringify(before) !== JSON.stringify(after)) c.write(next);
    },
    remove: (id: string) => { if (c.write) c.write(c.markers.filter((m) => m.id !== id)); },
  };
}

export type MarkerTools = ReturnType<typeof markerCommands>;

/** The pointer on a flag: after 4 px it drags the marker (`onDrag` with the time under the pointer);
 *  let go, it saves the new time; a click without a drag is `onClick`. */
export function flagPress(e: React.PointerEvent, o: { msAt: (clientX: number) => number; onDrag: (ms: number | null) => void; onDrop: (ms: number) => void; onClick: () => void }) {
  const x0 = e.clientX;
  let dragging = false;
  const move = (ev: PointerEvent) => {
    if (!dragging && Math.abs(ev.clientX - x0) < 4) return;
    dragging = true;
    o.onDrag(o.msAt(ev.clientX));
  };
  const up = (ev: PointerEvent) => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    o.onDrag(null);
    if (dragging) o.onDrop(o.msAt(ev.clientX)); else o.onClick();
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
}

type CardProps = {
  card: CardAt; marker: Marker; ms: number; fps: number; words: (k: string) => string;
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
  const w = (k: string) => t(`timeline.tools.${k}`);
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
