// The strips beside the rows: the ruler with the play range's label, the marker lane with the film
// markers' flags, the subtitle row's place, and the horizontal scroll bar. Their sheets start where
// the rows do, past the header column, inside a window that hides what is scrolled over that column,
// and are moved with the rows' transform by the view.
//
//   <MarkerLane markers={filmMarkers} pxPerMs={sheetPx} sheetRef={ref} onPress={scrub} word="Marker" />

import { useState, type ReactNode, type RefObject } from 'react';
import type { Transport } from '../../player/transport';
import { MARKER_HEX, type PlacedMarker } from '../markers';
import { timecode } from '../scale';
import { HEADER_PX, MARKER_HIT_PX, MARKER_LANE_PX, RULER_PX, SUBTITLE_ROW_PX } from './layout';
import { DRAG_TYPES } from '../../../lib/storage';
import type { Words } from '../../../lib/words';

/** The ruler (the view draws on its canvas), a slider for the playhead with the arrow, Home and End
 *  keys; over it the play range's label, which drags out as a reference to the range. */
/** A film time as minutes, ":" and seconds with one decimal (1:05.3). */
const clockText = (ms: number) => {
  const tenths = Math.round(Math.max(0, ms) / 100);
  const m = Math.floor(tenths / 600);
  return `${m}:${((tenths - m * 600) / 10).toFixed(1).padStart(4, '0')}`;
};

export function RulerRow({ rulerRef, transport, lengthMs, fps, panelW, pxPerMs, scrollPx, onPress, onMenu, words: t, refers, marking }: {
  rulerRef: RefObject<HTMLCanvasElement | null>; transport: Transport; lengthMs: number; fps: number; panelW: number; pxPerMs: number;
  scrollPx: number; onPress: (e: React.PointerEvent) => void; onMenu?: (e: React.MouseEvent) => void; words: Words;
  /** Whether Ctrl/⌘ over the ruler refers a time or range to the chat: it then shows a crosshair and the time. */
  refers?: boolean;
  /** The range a Ctrl/⌘-drag is marking for the chat, drawn on the ruler until it is let go. */
  marking?: { fromMs: number; toMs: number } | null;
}) {
  const [cross, setCross] = useState<{ x: number; ms: number } | null>(null);
  const onHover = (e: React.PointerEvent<HTMLCanvasElement>) => {
    if (!refers || !(e.ctrlKey || e.metaKey)) { if (cross) setCross(null); return; }
    const x = e.clientX - e.currentTarget.getBoundingClientRect().left;
    setCross({ x, ms: Math.max(0, (x + scrollPx) / pxPerMs) });
  };
  const range = transport.range;
  const rangeLabel = range ? `${timecode(range.startMs, fps, false)} – ${timecode(range.endMs, fps, false)} · ${((range.endMs - range.startMs) / 1000).toFixed(1)} s` : '';
  return (
    <div className="timeline-ruler-row" style={{ paddingLeft: HEADER_PX }}>
      <canvas ref={rulerRef} className="timeline-ruler" role="slider" tabIndex={0} aria-label={t('editor.timeline')}
        aria-valuemin={0} aria-valuemax={Math.round(lengthMs)} aria-valuenow={Math.round(transport.playheadMs)}
        aria-valuetext={`${timecode(transport.playheadMs, fps)} / ${timecode(lengthMs, fps)}`}
        style={{ width: panelW, height: RULER_PX, cursor: cross ? 'crosshair' : undefined }} onPointerDown={onPress} onContextMenu={onMenu}
        onPointerMove={onHover} onPointerLeave={() => setCross(null)}
        onKeyDown={(e) => {
          const n = Math.max(1, Math.round(fps));
          if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') { e.preventDefault(); e.stopPropagation(); transport.step((e.key === 'ArrowLeft' ? -1 : 1) * (e.shiftKey ? n : 1)); }
          else if (e.key === 'Home') { e.preventDefault(); e.stopPropagation(); transport.seekPaused(0); }
          else if (e.key === 'End') { e.preventDefault(); e.stopPropagation(); transport.seekPaused(lengthMs); }
        }} />
      {cross ? <div className="timeline-ruler-at" data-ruler-at="" style={{ left: HEADER_PX + cross.x }}>{clockText(cross.ms)}</div> : null}
      {marking ? (
        <div className="timeline-refer-range" data-refer-range="" style={{ left: HEADER_PX + marking.fromMs * pxPerMs - scrollPx, width: Math.max(1, (marking.toMs - marking.fromMs) * pxPerMs) }}>
          <span>{`${clockText(marking.fromMs)} – ${clockText(marking.toMs)}`}</span>
        </div>
      ) : null}
      {range ? (
        <div className="timeline-range-label" draggable title={t('timeline.rangeTitle')}
          style={{ left: HEADER_PX + Math.max(0, range.startMs * pxPerMs - scrollPx) }}
          onDragStart={(e) => e.dataTransfer.setData(DRAG_TYPES.ref, JSON.stringify({ kind: 'range', start: range.startMs / 1000, end: range.endMs / 1000, clipIds: [] }))}>
          {rangeLabel}
        </div>
      ) : null}
    </div>
  );
}

/** The 16 px lane of film markers; a press on it scrubs, a press on a flag is the flag's (a marker
 *  being dragged shows at `drag.ms`). */
export function MarkerLane({ markers, pxPerMs, sheetRef, onPress, onMenu, word, onFlagDown, onFlagMenu, drag }: {
  markers: PlacedMarker[]; pxPerMs: number; sheetRef: RefObject<HTMLDivElement | null>; onPress: (e: React.PointerEvent) => void; word: string;
  onMenu?: (e: React.MouseEvent) => void;
  onFlagDown?: (e: React.PointerEvent, m: PlacedMarker) => void; onFlagMenu?: (e: React.MouseEvent, m: PlacedMarker) => void;
  drag?: { id: string; ms: number } | null;
}) {
  return (
    <div className="timeline-marker-lane" style={{ height: MARKER_LANE_PX }} onPointerDown={onPress} onContextMenu={onMenu} data-marker-lane="">
      <div className="timeline-sheet-window" style={{ left: HEADER_PX }}>
        <div className="timeline-marker-sheet" ref={sheetRef}>
          {markers.map((m) => {
            const { marker } = m;
            const ms = drag?.id === marker.id ? drag.ms : m.ms;
            return (
              <div key={marker.id} className={`timeline-marker-flag${drag?.id === marker.id ? ' dragging' : ''}`} data-marker={marker.id} title={marker.name ?? word}
                style={{ left: ms * pxPerMs - MARKER_HIT_PX / 2, width: MARKER_HIT_PX, color: MARKER_HEX[marker.color] }}
                onPointerDown={onFlagDown ? (e) => { e.stopPropagation(); onFlagDown(e, m); } : undefined}
                onContextMenu={onFlagMenu ? (e) => { e.preventDefault(); e.stopPropagation(); onFlagMenu(e, m); } : undefined} />
            );
          })}
        </div>
      </div>
    </div>
  );
}

/** The subtitle row's 30 px place, as wide as the rows' sheet; a press on it scrubs. */
export function SubtitleRow({ width, sheetRef, onPress, children }: {
  width: number; sheetRef: RefObject<HTMLDivElement | null>; onPress: (e: React.PointerEvent) => void; children: ReactNode;
}) {
  return (
    <div className="timeline-subtitle-row" style={{ height: SUBTITLE_ROW_PX }} onPointerDown={onPress} data-subtitle-row="">
      <div className="timeline-sheet-window" style={{ left: HEADER_PX }}>
        <div className="timeline-subtitle-sheet" ref={sheetRef} style={{ width }}>{children}</div>
      </div>
    </div>
  );
}

/** The scroll bar under the rows: dragging its thumb scrolls by the canvas's share of the panel. */
export function ScrollBar({ thumbRef, scrollPx, perPx, onScroll }: {
  thumbRef: RefObject<HTMLDivElement | null>; scrollPx: () => number; perPx: number; onScroll: (x: number) => void;
}) {
  return (
    <div className="timeline-hscroll" style={{ left: HEADER_PX }}
      onPointerDown={(e) => {
        e.stopPropagation();
        const x0 = e.clientX;
        const s0 = scrollPx();
        const el = e.currentTarget;
        el.setPointerCapture(e.pointerId);
        const move = (ev: PointerEvent) => onScroll(s0 + (ev.clientX - x0) * perPx);
        const up = () => { el.removeEventListener('pointermove', move); el.removeEventListener('pointerup', up); };
        el.addEventListener('pointermove', move);
        el.addEventListener('pointerup', up);
      }}>
      <div className="timeline-hscroll-thumb" ref={thumbRef} />
    </div>
  );
}
