// The strips beside the rows: the marker lane with the film markers' flags, the subtitle row's place,
// and the horizontal scroll bar. Their sheets are moved with the rows' transform by the view.
//
//   <MarkerLane markers={filmMarkers} pxPerMs={sheetPx} sheetRef={ref} onPress={scrub} word="Marker" />

import type { ReactNode, RefObject } from 'react';
import { MARKER_HEX, type PlacedMarker } from '../markers';
import { HEADER_PX, MARKER_HIT_PX, MARKER_LANE_PX, SUBTITLE_ROW_PX } from './layout';

/** The 16 px lane of film markers; a press on it scrubs. */
export function MarkerLane({ markers, pxPerMs, sheetRef, onPress, word }: {
  markers: PlacedMarker[]; pxPerMs: number; sheetRef: RefObject<HTMLDivElement | null>; onPress: (e: React.PointerEvent) => void; word: string;
}) {
  return (
    <div className="timeline-marker-lane" style={{ height: MARKER_LANE_PX }} onPointerDown={onPress} data-marker-lane="">
      <div className="timeline-marker-sheet" ref={sheetRef}>
        {markers.map(({ marker, ms }) => (
          <div key={marker.id} className="timeline-marker-flag" data-marker={marker.id} title={marker.name ?? word}
            style={{ left: ms * pxPerMs - MARKER_HIT_PX / 2, width: MARKER_HIT_PX, color: MARKER_HEX[marker.color] }} />
        ))}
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
      <div className="timeline-subtitle-sheet" ref={sheetRef} style={{ width }}>{children}</div>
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
