// The view's track tools around the headers: solo (handed to the player as the clips it may sound),
// dragging a header to reorder tracks (with the line where it goes), the resize handle at a row's
// bottom edge (live, kept on release), the header menu, and the clip markers' triangles.
//
//   const tt = useTrackTools({ lanes, rows, rowsEl, heights, onHeight, onHeard, onEditOps, words });
//   const lanes = tt.sized(shownLanes);   <TrackHead {...tt.headProps(lane)} />   {tt.line}

import { useEffect, useRef, useState, type MutableRefObject, type ReactNode } from 'react';
import type { Op } from '../../filmops';
import type { MenuItem } from '../../../lib/ui/ContextMenu';
import type { TimelineLane } from '../lanes';
import { MARKER_HEX, type PlacedMarker } from '../markers';
import { timecode } from '../scale';
import {
  clampRowHeight, heardClips, keptHeight, reorderDrop, reorderLine, sizeHeight, sizeOf, toggleSolo, usualHeight, type RowSize,
} from '../tracktools';
import { HEADER_PX, type Prepared } from './layout';
import { orderEdit } from './trackEdits';
import type { Words, WordsIn } from '../../../lib/words';

export type TrackToolsContext = {
  lanes: TimelineLane[];
  /** The rows as laid out in the latest render (they depend on the heights given here). */
  rows: MutableRefObject<Prepared[]>;
  rowsEl: MutableRefObject<HTMLDivElement | null>;
  /** The person's heights of film tracks by index, and their writer (null removes a track's height). */
  heights?: Map<number, number>;
  onHeights?: (next: Map<number, number | null>) => void;
  /** Hands the player the clips that may sound (null: all); no solo switches without it. */
  onHeard?: (clips: Set<string> | null) => void;
  onEditOps: (ops: Op[], label: string) => Promise<string | null>;
  setMenu: (m: { at: { x: number; y: number }; items: MenuItem[] }) => void;
  setRenaming: (doc: number | null) => void;
  canRename: boolean;
  words: Words;
};

const MOVE_PX = 5;

/** The view's solo set, given to the player whenever it or the film's clips change. */
function useSolo(lanes: TimelineLane[], onHeard?: (clips: Set<string> | null) => void) {
  const [solo, setSolo] = useState<Set<number>>(() => new Set());
  useEffect(() => { onHeard?.(heardClips(lanes, solo)); }, [solo, lanes]);
  // Solo is the open page's only: leaving it lets everything sound again.
  useEffect(() => () => onHeard?.(null), []);
  return { solo, toggle: (doc: number, only: boolean) => setSolo((s) => toggleSolo(s, doc, only)) };
}

export function useTrackTools(c: TrackToolsContext) {
  const t = (k: WordsIn<'timeline.tools'>) => c.words(`timeline.tools.${k}`);
  const { solo, toggle } = useSolo(c.lanes, c.onHeard);
  const [live, setLive] = useState<{ doc: number; h: number } | null>(null);
  const [drag, setDrag] = useState<{ from: number; to: number | null } | null>(null);
  const latest = useRef(c);
  latest.current = c;

  const yIn = (clientY: number) => {
    const el = latest.current.rowsEl.current;
    return el ? clientY - el.getBoundingClientRect().top + el.scrollTop : clientY;
  };
  const heightOf = (l: TimelineLane) => (live && l.docIndex === live.doc ? live.h : l.docIndex === undefined ? undefined : c.heights?.get(l.docIndex));
  const writeHeights = (entries: [number, number | null][]) => c.onHeights?.(new Map(entries));

  // A header pressed and moved 5 px up or down becomes a reorder; dropped on a row it sends the move.
  const grab = (lane: TimelineLane, e: React.PointerEvent) => {
    if (e.button !== 0 || lane.docIndex === undefined) return;
    const from = lane.docIndex;
    const y0 = e.clientY;
    let started = false;
    const move = (ev: PointerEvent) => {
      if (!started && Math.abs(ev.clientY - y0) < MOVE_PX) return;
      started = true;
      setDrag({ from, to: reorderDrop(latest.current.rows.current, yIn(ev.clientY)) });
    };
    const up = (ev: PointerEvent) => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      setDrag(null);
      if (!started) return;
      const to = reorderDrop(latest.current.rows.current, yIn(ev.clientY));
      const edit = to === null ? null : orderEdit(lane, to);
      if (edit) void latest.current.onEditOps(edit.ops, edit.label);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  // The handle follows the pointer live and keeps the height on release.
  const resize = (r: Prepared, e: React.PointerEvent) => {
    const doc = r.lane.docIndex;
    if (e.button !== 0 || doc === undefined) return;
    e.stopPropagation();
    e.preventDefault();
    const y0 = e.clientY;
    const h0 = r.height;
    let h = h0;
    const move = (ev: PointerEvent) => { h = clampRowHeight(h0 + ev.clientY - y0); setLive({ doc, h }); };
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      setLive(null);
      if (h !== h0) writeHeights([[doc, keptHeight(r.lane, h)]]);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const headerMenu = (lane: TimelineLane, e: React.MouseEvent) => {
    if (lane.docIndex === undefined) return;
    const doc = lane.docIndex;
    const size = sizeOf(lane, c.heights?.get(doc));
    const sizes: RowSize[] = ['small', 'medium', 'large'];
    const film = c.lanes.filter((l) => l.docIndex !== undefined);
    const items: MenuItem[] = [
      { label: t('trackHeight'), onSelect: () => {},
        submenu: sizes.map((s) => ({ label: t(s), checked: size === s, onSelect: () => writeHeights([[doc, sizeHeight(lane, s)]]) })) },
      { label: t('allHeights'), onSelect: () => {},
        submenu: sizes.map((s) => ({ label: t(s), onSelect: () => writeHeights(film.map((l) => [l.docIndex!, sizeHeight(l, s)] as [number, number | null])) })) },
    ];
    if (c.canRename) items.push('separator', { label: t('renameTrack'), onSelect: () => c.setRenaming(doc) });
    c.setMenu({ at: { x: e.clientX, y: e.clientY }, items });
  };

  const line = (): ReactNode => {
    const lineY = drag && drag.to !== null ? reorderLine(c.rows.current, drag.from, drag.to) : null;
    return lineY === null ? null : <div className="timeline-reorder-line" style={{ position: 'absolute', left: 0, right: 0, top: lineY - 1, height: 2, background: 'var(--accent, #e8c547)', zIndex: 6, pointerEvents: 'none' }} />;
  };

  return {
    solo,
    /** The lanes with the heights the person gave them (and the one being dragged). */
    sized: (lanes: TimelineLane[]) => lanes.map((l) => { const h = heightOf(l); return h === undefined ? l : { ...l, height: h }; }),
    headProps: (lane: TimelineLane) => ({
      soloed: lane.docIndex !== undefined && solo.has(lane.docIndex),
      onSolo: c.onHeard ? (l: TimelineLane, only: boolean) => { if (l.docIndex !== undefined) toggle(l.docIndex, only); } : undefined,
      onGrab: grab, onMenu: headerMenu,
    }),
    /** The 6 px handle at a row's bottom edge (film tracks, when heights can be kept). */
    handle: (r: Prepared): ReactNode => (r.lane.docIndex === undefined || !c.onHeights ? null : (
      <div className="timeline-row-resize" data-resize={r.lane.docIndex} title={t('resize')}
        style={{ position: 'absolute', left: 0, width: HEADER_PX, bottom: -3, height: 6, cursor: 'ns-resize', zIndex: 5 }}
        onPointerDown={(e) => resize(r, e)}
        onDoubleClick={(e) => { e.stopPropagation(); writeHeights([[r.lane.docIndex!, null]]); }} />
    )),
    line,
    usual: usualHeight,
  };
}

/** Clip markers: 8 × 9 px triangles at the bottom of their clip's row, titled with the name and time;
 *  a press moves the playhead there and opens the card. */
export function ClipMarks({ placed, rows, pxPerMs, fps, word, onPress }: {
  placed: PlacedMarker[]; rows: Prepared[]; pxPerMs: number; fps: number; word: string; onPress: (m: PlacedMarker) => void;
}) {
  return (
    <>
      {placed.map((m) => {
        if (!m.block) return null;
        const row = rows.find((r) => r.lane.blocks.includes(m.block!));
        if (!row) return null;
        return (
          <div key={m.marker.id} className="timeline-clip-marker" data-marker={m.marker.id} title={`${m.marker.name || word} · ${timecode(m.ms, fps, false)}`}
            style={{ position: 'absolute', left: m.ms * pxPerMs - 4, top: row.top + row.height - 9, width: 8, height: 9, zIndex: 4, cursor: 'pointer',
              background: MARKER_HEX[m.marker.color], clipPath: 'polygon(50% 0, 100% 100%, 0 100%)' }}
            onPointerDown={(e) => { e.stopPropagation(); e.preventDefault(); onPress(m); }} />
        );
      })}
    </>
  );
}
