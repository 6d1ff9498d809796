// The timeline's rows: the row heads and, on the sheet the view moves as one, the rows, the play
// range, the picked gap, the blocks near the view, the marquee, a drop's overlay and the split line.
//
//   <Rows rowsRef={rowsEl} sheetRef={sheet} rows={rows} blocks={blockEls} handlers={{ onPointerDown, ... }} ... />

import type { DOMAttributes, ReactNode, RefObject } from 'react';
import type { Range } from '../../player/transport';
import type { PickedGap } from '../actions';
import { HEADER_PX, type Prepared } from './layout';

export type Marquee = { x0: number; x1: number; y0: number; y1: number };
export type SplitLine = { x: number; top: number; height: number };

type Handlers = Pick<DOMAttributes<HTMLDivElement>, 'onPointerDown' | 'onContextMenu' | 'onDragOver' | 'onDragLeave' | 'onDrop' | 'onScroll'>;

export function Rows(p: {
  rowsRef: RefObject<HTMLDivElement | null>; sheetRef: RefObject<HTMLDivElement | null>; handlers: Handlers;
  rows: Prepared[]; height: number; sheetWidth: number; sheetPx: number; range: Range | null; gap: PickedGap | null;
  blocks: ReactNode; marquee: Marquee | null; overlay: ReactNode; splitAt: SplitLine | null;
  /** A row's header. */
  head: (r: Prepared) => ReactNode;
  /** The line where a dragged header's track goes. */
  line?: ReactNode;
}) {
  const { rows, sheetPx, range, gap, marquee, splitAt } = p;
  const gapRow = gap ? rows.find((x) => x.lane.docIndex === gap.doc) : undefined;
  return (
    <div className="timeline-rows" ref={p.rowsRef} {...p.handlers}>
      <div className="timeline-content" style={{ height: p.height }}>
        {rows.map((r) => (
          <div key={r.lane.lane} className="timeline-head-slot" style={{ top: r.top, height: r.height, width: HEADER_PX }}>{p.head(r)}</div>
        ))}
        {p.line}
        <div className="timeline-lanes" style={{ left: HEADER_PX }}>
          <div className="timeline-sheet" ref={p.sheetRef} style={{ width: p.sheetWidth }}>
            {rows.map((r) => (
              <div key={r.lane.lane} className={`timeline-row${r.lane.hidden ? ' hidden' : ''}${r.lane.locked ? ' locked' : ''}`}
                data-lane={r.lane.lane} style={{ top: r.top, height: r.height }} />
            ))}
            {range ? <div className="timeline-range" style={{ left: range.startMs * sheetPx, width: (range.endMs - range.startMs) * sheetPx }} /> : null}
            {gap && gapRow ? (
              <div className="timeline-gap" data-gap="" style={{ left: gap.startMs * sheetPx, width: (gap.endMs - gap.startMs) * sheetPx, top: gapRow.top, height: gapRow.height }} />
            ) : null}
            {p.blocks}
            {marquee ? (
              <div className="timeline-marquee" style={{ left: Math.min(marquee.x0, marquee.x1), width: Math.abs(marquee.x1 - marquee.x0), top: Math.min(marquee.y0, marquee.y1), height: Math.abs(marquee.y1 - marquee.y0) }} />
            ) : null}
            {p.overlay}
            {splitAt ? <div className="timeline-split-line" style={{ left: splitAt.x, top: splitAt.top, height: splitAt.height }} /> : null}
          </div>
        </div>
      </div>
    </div>
  );
}
