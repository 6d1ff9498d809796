// The timeline's gesture while the pointer moves: the split line under the pointer in split mode, the
// trim cursor over a block's trim handle, and
// one computation per animation frame of the gesture in progress (scrub, range, marquee, or a block's
// move, trim or speed drag as a preview), with the side auto-scroll near the rows' edges.
//
//   const steps = gestureSteps(core);
//   <div onPointerMove={steps.onMove} />

import type { TimelineBlock } from '../lanes';
import { MOVE_PX } from '../model';
import { withGroups } from '../actions';
import { HEADER_PX } from './layout';
import { movePreview, speedPreview, trimEdgeAt, trimPreview, type DragContext } from './drag';
import type { Gesture, PointerCore } from './gesture';

export function gestureSteps(core: PointerCore) {
  const { v, gesture, pointer, msAt, rowAt, blockById, blockOfClip, scrubTo } = core;
  const { p, rowsEl, scroll } = v;

  const onMove = (e: React.PointerEvent) => {
    const g = gesture.current;
    if (v.mode === 'split' && !g) showSplitLine(e);
    if (!g) { showTrimCursor(e); return; }
    const pt = pointer.current;
    pt.x = e.clientX;
    pt.y = e.clientY;
    pt.shift = e.shiftKey;
    pt.alt = e.altKey;
    if (pt.raf === null) pt.raf = requestAnimationFrame(stepGesture);
  };

  // Over a block's trim handle the pointer shows that a drag trims there; elsewhere it is as it was.
  const showTrimCursor = (e: React.PointerEvent) => {
    const body = e.currentTarget as HTMLElement;
    const el = (e.target as HTMLElement).closest<HTMLElement>('.timeline-block');
    const found = el?.dataset.block ? blockById(el.dataset.block) : null;
    let edge: 'start' | 'end' | null = null;
    if (found && el && v.mode === 'select' && found.b.clipId && found.b.anchor.resize && !found.r.lane.locked) {
      const box = el.getBoundingClientRect();
      const b = found.b;
      edge = trimEdgeAt(e.clientX - box.left, box.width, p.selected.includes(b.clipId!), b.nextMs !== undefined && Math.abs(b.nextMs - b.endMs) <= 1);
    }
    // Marked on the rows, whose style sets the cursor over the block as well as between blocks: a
    // cursor set on the rows alone would lose to the block's own.
    if ((body.dataset.trimEdge ?? null) !== edge) {
      if (edge) body.dataset.trimEdge = edge;
      else delete body.dataset.trimEdge;
    }
  };

  // The line where a click would split the block under the pointer, clear of its ends.
  const showSplitLine = (e: React.PointerEvent) => {
    const el = (e.target as HTMLElement).closest<HTMLElement>('.timeline-block');
    const found = el?.dataset.block ? blockById(el.dataset.block) : null;
    const ms = msAt(e.clientX);
    if (found && !found.r.lane.locked && ms > found.b.startMs + 100 && ms < found.b.endMs - 100) {
      v.setSplitAt({ x: ms * v.sheetPx, top: found.r.top, height: found.r.height });
    } else if (v.splitAt) v.setSplitAt(null);
  };

  // Near a side of the rows a moving gesture scrolls that way, faster the nearer, frame after frame.
  const autoScroll = (g: Gesture, box: DOMRect) => {
    const pt = pointer.current;
    const edge = g.kind === 'block' ? 48 : 40;
    const left = box.left + HEADER_PX;
    const right = box.right;
    const near = pt.x < left + edge ? -(1 - Math.max(0, pt.x - left) / edge) : pt.x > right - edge ? 1 - Math.max(0, right - pt.x) / edge : 0;
    const moving = g.kind !== 'block' || g.started;
    if (near !== 0 && moving && (g.kind !== 'marquee' || g.started)) {
      v.setScroll(scroll.current.x + Math.sign(near) * (6 + 18 * Math.min(1, Math.abs(near))));
      pt.raf = requestAnimationFrame(stepGesture);
    }
  };

  // One computation per animation frame, with the side auto-scroll.
  const stepGesture = () => {
    const pt = pointer.current;
    pt.raf = null;
    const g = gesture.current;
    if (!g || !rowsEl.current) return;
    const box = rowsEl.current.getBoundingClientRect();
    autoScroll(g, box);
    const dx = pt.x - pt.x0 + (scroll.current.x - pt.scroll0);
    const dist = Math.hypot(pt.x - pt.x0, pt.y - pt.y0);
    if (g.kind === 'scrub') scrubTo(pt.x, false);
    else if (g.kind === 'range') {
      if (!g.started && dist < MOVE_PX) return;
      g.started = true;
      const a = Math.max(0, Math.min(v.L, g.fromMs));
      const b = Math.max(0, Math.min(v.L, msAt(pt.x)));
      if (g.refer) v.setMarking({ fromMs: Math.min(a, b), toMs: Math.max(a, b) });
      else if (Math.abs(b - a) >= 1) p.transport.setRange({ startMs: Math.min(a, b), endMs: Math.max(a, b) });
    } else if (g.kind === 'marquee') {
      if (!g.started && dist < MOVE_PX) return;
      g.started = true;
      const y0 = g.fromY - box.top + rowsEl.current.scrollTop;
      const y1 = pt.y - box.top + rowsEl.current.scrollTop;
      v.setMarquee({ x0: g.fromMs * v.sheetPx, x1: msAt(pt.x) * v.sheetPx, y0, y1 });
    } else if (g.kind === 'block') blockStep(g, dx, dist);
  };

  /** A block gesture's preview for a pointer moved dxPx (scroll included) and dist from its press; it
   *  starts once the pointer has moved far enough (a trim at once). */
  const blockStep = (g: Extract<Gesture, { kind: 'block' }>, dxPx: number, dist: number) => {
    const id = g.b.clipId;
    if (!id) return;
    if (!g.started) {
      if (g.edge ? Math.abs(dxPx) < 1 : dist < MOVE_PX) return;
      g.started = true;
    }
    const c: DragContext = { tracks: v.tracks, links: v.links, targets: core.targets.current, pxPerMs: v.pxPerMs, opts: v.opts, snap: v.prefs.snap, words: v.words };
    const deltaMs = dxPx / v.pxPerMs;
    if (g.speed && g.edge) {
      v.setPreview(speedPreview(c, { block: g.b, lane: g.lane.lane, edge: g.edge, deltaMs }));
      return;
    }
    if (g.edge) {
      v.setPreview(trimPreview(c, { block: g.b, lane: g.lane.lane, edge: g.edge, deltaMs, alone: g.alt }));
      return;
    }
    const ids = [...new Set([id, ...(g.wasSelected || p.selected.includes(id) ? p.selected : []), ...withGroups([id], v.links)])];
    const carried = ids.map(blockOfClip).filter((x): x is TimelineBlock => Boolean(x));
    const pt = pointer.current;
    // The landing row of a new track the move opens stands for no film track and moves the rows
    // about: over it the move keeps to the row it was over.
    const over = rowAt(pt.y)?.lane ?? null;
    if (!over || over.docIndex !== undefined) g.hover = over;
    v.setPreview(movePreview(c, { block: g.b, lane: g.lane.lane, deltaMs, dy: pt.y - pt.y0,
      hover: g.hover ?? null, pointerMs: msAt(pt.x), carried,
      duplicate: g.alt || pt.alt ? { film: p.film, lanes: p.lanes } : undefined }));
  };

  return { onMove, blockStep };
}
