// The timeline as far as the project page needs it before the full timeline view: the film's rows
// of blocks on a time scale with the playhead; a click seeks or selects, and dragging a block moves
// its clip through the timeline's move plan.
import { useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useWords } from '../../lib/prefs';
import type { Op } from '../filmops';
import { moveClips } from '../timeline/gestures';
import { linksOf, toEditTracks, type TimelineLane } from '../timeline/lanes';
import { MOVE_PX, snapToFrame } from '../timeline/model';
import { timelinePrefs } from '../timeline/prefs';

export const TOOLBAR_PX = 34;
export const RULER_PX = 20;
const ROW_GAP = 3;
const HEADER_PX = 108;

export const rowHeight = (l: TimelineLane) => l.height ?? (l.main ? 68 : l.kind === 'audio' ? 44 : 56);

/** The height the rows want: toolbar, ruler, rows with their gaps, margins and the scroll bar. */
export const timelineContentHeight = (lanes: TimelineLane[]) =>
  TOOLBAR_PX + RULER_PX + 10 + lanes.reduce((n, l) => n + rowHeight(l) + ROW_GAP, 0) + 10 + 10;

type Props = {
  lanes: TimelineLane[];
  film: any;
  totalMs: number;
  playheadMs: number;
  fps: number;
  selected: string[];
  saving: boolean;
  onSeek: (ms: number) => void;
  onSelect: (ids: string[]) => void;
  onEditOps: (ops: Op[], label: string) => Promise<string | null>;
};

type Drag = { id: string; x0: number; dx: number; pointer: number };

export function TimelinePane({ lanes, film, totalMs, playheadMs, fps, selected, saving, onSeek, onSelect, onEditOps }: Props) {
  const t = useWords();
  const rows = useRef<HTMLDivElement>(null);
  const [drag, setDrag] = useState<Drag | null>(null);
  const [width, setWidth] = useState(800);
  const spanMs = Math.max(1000, (totalMs || 30000) / 0.8);
  const pxPerMs = Math.max(1, width - HEADER_PX) / spanMs;

  const measure = (el: HTMLDivElement | null) => {
    rows.current = el;
    if (el && Math.abs(el.clientWidth - width) > 1) setWidth(el.clientWidth);
  };

  const seekAt = (e: ReactPointerEvent) => {
    const box = rows.current?.getBoundingClientRect();
    if (!box) return;
    onSeek(snapToFrame(Math.max(0, (e.clientX - box.left - HEADER_PX) / pxPerMs), fps));
  };

  const drop = async (d: Drag) => {
    if (Math.abs(d.dx) < MOVE_PX) return;
    const prefs = timelinePrefs();
    const plan = moveClips(toEditTracks(lanes, linksOf(film)), {
      ids: [d.id], deltaMs: snapToFrame(d.dx / pxPerMs, fps), mode: 'place', magnet: prefs.magnet, linkage: prefs.linkage, fps,
    });
    if (plan && plan.ops.length > 0) await onEditOps(plan.ops, 'history.stepMove');
  };

  return (
    <section className="timeline" aria-label={t('editor.timeline')} data-timeline="">
      <div className="timeline-toolbar">{saving ? <span className="muted">{t('editor.saving')}</span> : null}</div>
      <div className="timeline-rows" ref={measure} onPointerDown={(e) => { if (e.target === e.currentTarget) seekAt(e); }}>
        <div className="timeline-ruler" style={{ marginLeft: HEADER_PX }} onPointerDown={seekAt} />
        {lanes.map((lane) => (
          <div className="timeline-row" key={lane.lane} data-lane={lane.lane} style={{ height: rowHeight(lane) }}
            onPointerDown={(e) => { if (e.target === e.currentTarget) { onSelect([]); seekAt(e); } }}>
            <div className="timeline-head">{lane.badge}</div>
            {lane.blocks.map((b) => {
              const moving = drag && drag.id === b.clipId ? drag.dx : 0;
              return (
                <div key={b.id} className={`timeline-block kind-${b.kind}${b.clipId && selected.includes(b.clipId) ? ' selected' : ''}`}
                  data-clip={b.clipId} title={b.title}
                  style={{ left: HEADER_PX + b.startMs * pxPerMs + moving, width: Math.max(2, (b.endMs - b.startMs) * pxPerMs) }}
                  onPointerDown={(e) => {
                    if (!b.clipId || e.button !== 0) return;
                    e.stopPropagation();
                    (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
                    onSelect([b.clipId]);
                    setDrag({ id: b.clipId, x0: e.clientX, dx: 0, pointer: e.pointerId });
                  }}
                  onPointerMove={(e) => { if (drag && drag.pointer === e.pointerId) setDrag({ ...drag, dx: e.clientX - drag.x0 }); }}
                  onPointerUp={(e) => {
                    if (!drag || drag.pointer !== e.pointerId) return;
                    const d = { ...drag, dx: e.clientX - drag.x0 };
                    setDrag(null);
                    void drop(d);
                  }}
                  onPointerCancel={() => setDrag(null)}>
                  <span className="timeline-block-title">{b.title}</span>
                </div>
              );
            })}
          </div>
        ))}
        <div className="timeline-playhead" style={{ left: HEADER_PX + playheadMs * pxPerMs }} aria-hidden="true" />
      </div>
    </section>
  );
}
