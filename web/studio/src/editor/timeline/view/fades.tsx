// Transitions and fades on the rows: the transitions' marks (a click picks one, its edges drag its
// length, a right click offers to remove it) and a block's two fade handles, dragged inward to fade.
// Both run their own drags with window listeners so the rows' block gestures never see them.
//
//   <TransitionMarks list={transitions} rows={rows} pxPerMs={sheetPx} picked={key} on={{ pick, resize, menu }} fps={30} />
//   <FadeHandle b={block} edge="in" fadeMs={500} otherMs={0} widthPx={120} top={40} look={look} />

import { useState } from 'react';
import type { TimelineBlock } from '../lanes';
import { useWords } from '../../../lib/prefs';
import { edgeDragMs, handleFadeMs, handleLabel, handleTitle, handleX, kindWord, markBox, markTitle, type Transition } from '../transitions';
import type { Prepared } from './layout';

const EDGE_PX = 6;
const HANDLE_DRAG_PX = 3;

/** Runs a pointer drag from a press: `move` with each pointer position once it went past `threshold`
 *  px, `end` on release with whether it moved and whether it was let go (not cancelled). */
function dragFrom(e: React.PointerEvent, threshold: number, move: (x: number, ev: PointerEvent) => void,
  end: (moved: boolean, ok: boolean, ev: PointerEvent) => void) {
  const x0 = e.clientX;
  let moved = false;
  const onMove = (m: PointerEvent) => {
    if (!moved && Math.abs(m.clientX - x0) < threshold) return;
    moved = true;
    move(m.clientX, m);
  };
  const onEnd = (u: PointerEvent) => {
    window.removeEventListener('pointermove', onMove, true);
    window.removeEventListener('pointerup', onEnd, true);
    window.removeEventListener('pointercancel', onEnd, true);
    end(moved, u.type === 'pointerup', u);
  };
  window.addEventListener('pointermove', onMove, true);
  window.addEventListener('pointerup', onEnd, true);
  window.addEventListener('pointercancel', onEnd, true);
}

export type MarkHandlers = {
  pick: (key: string) => void;
  resize: (t: Transition, durationMs: number) => void;
  menu: (t: Transition, at: { x: number; y: number }) => void;
};

/** The marks of the transitions on the rows that hold their `on` clip. */
export function TransitionMarks({ list, rows, pxPerMs, picked, on, fps }: {
  list: Transition[]; rows: Prepared[]; pxPerMs: number; picked: string | null; on: MarkHandlers; fps: number;
}) {
  const words = useWords();
  const [live, setLive] = useState<{ key: string; startMs: number; endMs: number } | null>(null);
  const out = [];
  for (const t of list) {
    const row = rows.find((r) => r.lane.blocks.some((b) => b.clipId === t.on));
    if (!row) continue;
    const shown = live?.key === t.key ? { ...t, startMs: live.startMs, endMs: live.endMs } : t;
    const box = markBox(shown, row.height, pxPerMs);
    const dip = t.kind === 'dip-black' || t.kind === 'dip-white';
    // The length asked for at a pointer x, previewed centred on the cut (dips) or ending at the end.
    const resizeFrom = (e: React.PointerEvent, edge: 'start' | 'end') => {
      e.stopPropagation();
      e.preventDefault();
      const sheet = (e.currentTarget as HTMLElement).closest('.timeline-sheet')!;
      const msAt = (x: number) => (x - sheet.getBoundingClientRect().left) / pxPerMs;
      let length = t.endMs - t.startMs;
      dragFrom(e, 1, (x) => {
        length = edgeDragMs(t, msAt(x), edge, fps);
        setLive(dip ? { key: t.key, startMs: t.cutMs - length / 2, endMs: t.cutMs + length / 2 } : { key: t.key, startMs: t.endMs - length, endMs: t.endMs });
      }, (moved, ok) => {
        setLive(null);
        if (moved && ok && Math.abs(length - (t.endMs - t.startMs)) >= 1) on.resize(t, length);
      });
    };
    out.push(
      <div key={`${t.key}@${row.lane.lane}`} className={`timeline-transition kind-${t.kind}${picked === t.key ? ' picked' : ''}`}
        data-transition={t.key} data-kind={t.kind} title={markTitle(shown, words)}
        style={{ left: shown.startMs * pxPerMs, width: box.width, top: row.top + box.top, height: box.height }}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.stopPropagation();
          on.pick(t.key);
        }}
        onContextMenu={(e) => { e.preventDefault(); e.stopPropagation(); on.pick(t.key); on.menu(t, { x: e.clientX, y: e.clientY }); }}>
        <svg className="timeline-transition-cross" viewBox="0 0 10 10" preserveAspectRatio="none" aria-hidden="true">
          <line x1="0" y1="0" x2="10" y2="10" /><line x1="0" y1="10" x2="10" y2="0" />
        </svg>
        {box.named ? <span className="timeline-transition-name">{words(kindWord(t.kind))}</span> : null}
        {row.lane.locked ? null : (
          <>
            <div className="timeline-transition-edge start" data-transition-edge="start" style={{ width: EDGE_PX }} onPointerDown={(e) => resizeFrom(e, 'start')} />
            <div className="timeline-transition-edge end" data-transition-edge="end" style={{ width: EDGE_PX }} onPointerDown={(e) => resizeFrom(e, 'end')} />
          </>
        )}
      </div>,
    );
  }
  return <>{out}</>;
}

/** What a fade handle needs of the view: the scale, the frame rate, selecting the block, and the
 *  commit of a new fade (`alone`: this clip without its link group). */
export type FadeLook = {
  pxPerMs: number;
  fps: number;
  onFadeSelect?: (b: TimelineBlock) => void;
  onFade?: (b: TimelineBlock, edge: 'in' | 'out', ms: number, alone: boolean) => void;
};

/** One fade handle of a block: 8 px round, at the fade's length from its edge, dragged inward. */
export function FadeHandle({ b, edge, fadeMs, otherMs, widthPx, top, look }: {
  b: TimelineBlock; edge: 'in' | 'out'; fadeMs: number; otherMs: number; widthPx: number; top: number; look: FadeLook;
}) {
  const [dragMs, setDragMs] = useState<number | null>(null);
  const ms = dragMs ?? fadeMs;
  const x = handleX(edge, ms, widthPx, look.pxPerMs);
  const words = useWords();
  const lengthMs = b.endMs - b.startMs;
  const onDown = (e: React.PointerEvent<HTMLDivElement>) => {
    if (e.button !== 0) return;
    e.stopPropagation();
    e.preventDefault();
    look.onFadeSelect?.(b);
    const block = e.currentTarget.parentElement!;
    let value = fadeMs;
    dragFrom(e, HANDLE_DRAG_PX, (px) => {
      const box = block.getBoundingClientRect();
      const distance = (edge === 'in' ? px - box.left : box.right - px) / look.pxPerMs;
      value = handleFadeMs(distance, lengthMs, otherMs, look.fps);
      setDragMs(value);
    }, (moved, ok, u) => {
      setDragMs(null);
      if (moved && ok && Math.round(value) !== Math.round(fadeMs)) look.onFade?.(b, edge, value, u.altKey);
    });
  };
  return (
    <div className={`timeline-fade-handle ${edge}${dragMs !== null ? ' dragging' : ''}`} data-fade={edge} title={handleTitle(edge, ms, words)}
      style={{ left: x - 4, top }} onPointerDown={onDown}>
      {dragMs !== null ? <span className="timeline-fade-label">{handleLabel(edge, ms, words)}</span> : null}
    </div>
  );
}
