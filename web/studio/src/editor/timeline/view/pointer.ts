// The timeline's pointer gestures: pressing the ruler or the marker lane scrubs (Shift on the ruler
// sets the play range), pressing a block selects it and starts a move or a trim (or a speed drag in
// speed mode, a split in split mode), pressing empty canvas draws a marquee or, as a click, picks the
// gap there; the block menu; one computation per animation frame with the side auto-scroll, and the
// release that commits the gesture's plan. The view gives it what it draws with, as of its latest
// render; the handlers run on the page's thread.
//
//   const pointer = usePointer({ p, rowsEl, rows, tracks, ..., commit, say, words: t });
//   <div className="timeline-rows" onPointerDown={pointer.onRowsDown} onContextMenu={pointer.onBlockMenu} />

import { useEffect, useRef, type MutableRefObject } from 'react';
import type { TimelineBlock } from '../lanes';
import { MOVE_PX, snapToFrame, type EditPlan, type EditTrack, type GestureOpts } from '../model';
import type { TimelinePrefs } from '../prefs';
import { snapTargets, snapTo, type SnapTarget } from '../snap';
import { gapUnder, splitPlanAt, splitTargets, stepLabel, withGroups, type PickedGap } from '../actions';
import type { PlacedMarker } from '../markers';
import type { MenuAt, MenuItem } from '../../../lib/ui/ContextMenu';
import { HEADER_PX, PLAYHEAD_GRAB, type Prepared } from './layout';
import { movePreview, speedPreview, trimEdgeAt, trimPreview, type DragContext, type DragPreview } from './drag';
import { blockMenuItems } from './menu';
import type { TimelineViewProps } from './TimelineView';

export type Gesture =
  | { kind: 'scrub'; ms: number }
  | { kind: 'range'; fromMs: number; started: boolean }
  | { kind: 'marquee'; fromMs: number; fromY: number; started: boolean; add: boolean; lane: Prepared | null }
  | { kind: 'block'; b: TimelineBlock; lane: Prepared; edge: 'start' | 'end' | null; started: boolean; wasSelected: boolean; alt: boolean; speed?: boolean };

type Setter<T> = (v: T | ((x: T) => T)) => void;

/** What the gestures need of the view, as of its latest render. */
export type PointerView = {
  p: TimelineViewProps;
  rowsEl: MutableRefObject<HTMLDivElement | null>;
  rows: Prepared[];
  tracks: EditTrack[];
  links: Map<string, string>;
  placedMarkers: PlacedMarker[];
  opts: GestureOpts & { fps: number };
  prefs: TimelinePrefs;
  mode: 'select' | 'split';
  /** The view's scale and the scale the sheet's contents are laid out at. */
  pxPerMs: number;
  sheetPx: number;
  canvasW: number;
  L: number;
  scroll: MutableRefObject<{ x: number; lastUser: number; focused: boolean }>;
  setScroll: (x: number, byPerson?: boolean) => void;
  settleWheel: () => void;
  showPlayhead: (ms: number) => void;
  previewRef: MutableRefObject<DragPreview | null>;
  setPreview: (pv: DragPreview | null | ((x: DragPreview | null) => DragPreview | null)) => void;
  setMarquee: (m: { x0: number; x1: number; y0: number; y1: number } | null) => void;
  setGap: (g: PickedGap | null) => void;
  setTarget: (t: number | null) => void;
  splitAt: { x: number; top: number; height: number } | null;
  setSplitAt: (s: { x: number; top: number; height: number } | null) => void;
  speedMode: string[] | null;
  setSpeedMode: Setter<string[] | null>;
  setMenu: (m: { at: MenuAt; items: MenuItem[] } | null) => void;
  commit: (plan: EditPlan | null | undefined, label: string, keep?: boolean) => Promise<boolean>;
  say: (text: string, kind?: 'error' | 'note') => void;
  words: (k: string) => string;
};

/** The gesture in progress, the time and row under a pointer, and the press, move, release and
 *  menu handlers of the ruler, the marker lane and the rows. */
export function usePointer(v: PointerView) {
  const {
    p, rowsEl, rows, tracks, links, placedMarkers, opts, prefs, mode, pxPerMs, sheetPx, canvasW, L, scroll, setScroll, settleWheel,
    showPlayhead, previewRef, setPreview, setMarquee, setGap, setTarget, splitAt, setSplitAt, speedMode, setSpeedMode, setMenu,
    commit, say, words: t,
  } = v;
  const transport = p.transport;
  const gesture = useRef<Gesture | null>(null);
  const pointer = useRef({ x: 0, y: 0, x0: 0, y0: 0, scroll0: 0, raf: null as number | null, shift: false, alt: false });
  const targetsRef = useRef<SnapTarget[]>([]);

  const msAt = (clientX: number) => {
    const box = rowsEl.current!.getBoundingClientRect();
    return (clientX - box.left - HEADER_PX + scroll.current.x) / pxPerMs;
  };
  const rowAt = (clientY: number): Prepared | null => {
    const box = rowsEl.current!.getBoundingClientRect();
    const y = clientY - box.top + rowsEl.current!.scrollTop;
    return rows.find((r) => y >= r.top && y < r.top + r.height) ?? null;
  };
  const blockById = (id: string) => {
    for (const r of rows) for (const b of r.lane.blocks) if (b.id === id) return { b, r };
    return null;
  };

  const scrubTo = (clientX: number, commitIt: boolean) => {
    let ms = Math.min(canvasW / pxPerMs, Math.max(0, msAt(clientX)));
    if (prefs.snap) {
      const near = snapTo(ms, targetsRef.current.filter((x) => x.kind !== 'playhead'), pxPerMs);
      ms = near.target ? near.ms : snapToFrame(ms, p.fps);
    } else ms = snapToFrame(ms, p.fps);
    showPlayhead(ms);
    if (commitIt) transport.scrubCommit(ms);
    else transport.scrubPreview(ms);
  };

  const startGesture = (e: React.PointerEvent, g: Gesture) => {
    gesture.current = g;
    const pt = pointer.current;
    pt.x = pt.x0 = e.clientX;
    pt.y = pt.y0 = e.clientY;
    pt.scroll0 = scroll.current.x;
    pt.shift = e.shiftKey;
    pt.alt = e.altKey;
    targetsRef.current = snapTargets(p.lanes, { playheadMs: transport.playheadMs, markers: placedMarkers.map((m) => m.ms), snap: prefs.snap,
      dragged: g.kind === 'block' ? new Set([g.b.id]) : undefined });
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
  };

  // Pressing the marker lane scrubs, as the ruler does without Shift.
  const onMarkerLaneDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    settleWheel();
    scroll.current.focused = true;
    startGesture(e, { kind: 'scrub', ms: 0 });
    scrubTo(e.clientX, false);
  };

  const onRulerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    settleWheel();
    scroll.current.focused = true;
    if (e.shiftKey) {
      startGesture(e, { kind: 'range', fromMs: msAt(e.clientX), started: false });
      return;
    }
    startGesture(e, { kind: 'scrub', ms: 0 });
    scrubTo(e.clientX, false);
  };

  const edgeOf = (e: React.PointerEvent, el: HTMLElement, b: TimelineBlock, selected: boolean) => {
    const box = el.getBoundingClientRect();
    return trimEdgeAt(e.clientX - box.left, box.width, selected, b.nextMs !== undefined && Math.abs(b.nextMs - b.endMs) <= 1);
  };

  const onRowsDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    settleWheel();
    scroll.current.focused = true;
    scroll.current.lastUser = performance.now();
    const el = (e.target as HTMLElement).closest<HTMLElement>('.timeline-block');
    const row = rowAt(e.clientY);
    // Near the playhead line the press scrubs.
    const phx = transport.playheadMs * pxPerMs - scroll.current.x;
    const box = rowsEl.current!.getBoundingClientRect();
    const px = e.clientX - box.left - HEADER_PX;
    if (px < 0) return;
    if (Math.abs(px - phx) <= PLAYHEAD_GRAB && mode === 'select') {
      startGesture(e, { kind: 'scrub', ms: 0 });
      scrubTo(e.clientX, false);
      return;
    }
    const found = el?.dataset.block ? blockById(el.dataset.block) : null;
    const speedEdge = (e.target as HTMLElement).closest<HTMLElement>('[data-speed-edge]')?.dataset.speedEdge as 'start' | 'end' | undefined;
    if (speedMode) {
      if (found && speedEdge && found.b.clipId && speedMode.includes(found.b.clipId)) {
        startGesture(e, { kind: 'block', b: found.b, lane: found.r, edge: speedEdge, started: false, wasSelected: true, alt: false, speed: true });
        return;
      }
      setSpeedMode(null);
    }
    if (found && found.r.lane.locked) return;
    if (found && mode === 'split') {
      splitClick(found.b, e.shiftKey, msAt(e.clientX));
      return;
    }
    if (found) {
      const { b, r } = found;
      const id = b.clipId;
      setTarget(r.lane.docIndex ?? null);
      const group = id ? (e.altKey ? [id] : withGroups([id], links)) : [];
      const was = id ? p.selected.includes(id) : false;
      if (id) {
        if (e.ctrlKey || e.metaKey) {
          const has = group.every((g) => p.selected.includes(g));
          p.onSelect(has ? p.selected.filter((s) => !group.includes(s)) : [...new Set([...p.selected, ...group])]);
        } else if (e.shiftKey) p.onSelect([...new Set([...p.selected, ...group])]);
        else if (!was) p.onSelect(group);
      }
      // A press on the volume line selects like any press on the block; only its own vertical drag
      // changes the level, so the block does not move with it.
      if ((e.target as HTMLElement).closest('.timeline-volume')) return;
      startGesture(e, { kind: 'block', b, lane: r, edge: id ? edgeOf(e, el!, b, was) : null, started: false, wasSelected: was, alt: e.altKey });
      return;
    }
    // Empty canvas: a click picks the gap, a drag draws a marquee.
    startGesture(e, { kind: 'marquee', fromMs: msAt(e.clientX), fromY: e.clientY, started: false, add: e.shiftKey || e.ctrlKey || e.metaKey, lane: row });
  };

  // The block menu: the block joins the selection with its link group unless it is selected already.
  const onBlockMenu = (e: React.MouseEvent) => {
    const el = (e.target as HTMLElement).closest<HTMLElement>('.timeline-block');
    const found = el?.dataset.block ? blockById(el.dataset.block) : null;
    if (!found?.b.clipId) return;
    e.preventDefault();
    const id = found.b.clipId;
    const chosen = p.selected.includes(id) ? p.selected : withGroups([id], links);
    if (chosen !== p.selected) p.onSelect(chosen);
    const blocks = chosen.map(blockOfClip).filter((x): x is TimelineBlock => Boolean(x));
    const lockedRow = (b: TimelineBlock) => rows.some((r) => r.lane.locked && r.lane.blocks.includes(b));
    setMenu({ at: { x: e.clientX, y: e.clientY }, items: blockMenuItems({ chosen, blocks, lockedRow, speedMode, setSpeedMode, words: t }) });
  };

  const splitClick = (b: TimelineBlock, every: boolean, ms: number) => {
    const at = snapToFrame(ms, p.fps);
    const ids = every
      ? splitTargets(p.lanes, { selected: [], playheadMs: at, all: true, links })
      : b.clipId ? withGroups([b.clipId], links).filter((id) => splitTargets(p.lanes, { selected: [id], playheadMs: at, links }).includes(id)) : [];
    if (ids.length === 0) { say(t('timeline.cantSplit')); return; }
    void commit(splitPlanAt(tracks, ids, at), stepLabel('history.stepSplit', ids));
  };

  const onMove = (e: React.PointerEvent) => {
    const g = gesture.current;
    if (mode === 'split' && !g) {
      const el = (e.target as HTMLElement).closest<HTMLElement>('.timeline-block');
      const found = el?.dataset.block ? blockById(el.dataset.block) : null;
      const ms = msAt(e.clientX);
      if (found && !found.r.lane.locked && ms > found.b.startMs + 100 && ms < found.b.endMs - 100) {
        setSplitAt({ x: ms * sheetPx, top: found.r.top, height: found.r.height });
      } else if (splitAt) setSplitAt(null);
    }
    if (!g) return;
    const pt = pointer.current;
    pt.x = e.clientX;
    pt.y = e.clientY;
    pt.shift = e.shiftKey;
    pt.alt = e.altKey;
    if (pt.raf === null) pt.raf = requestAnimationFrame(stepGesture);
  };

  // One computation per animation frame, with the side auto-scroll.
  const stepGesture = () => {
    const pt = pointer.current;
    pt.raf = null;
    const g = gesture.current;
    if (!g || !rowsEl.current) return;
    const box = rowsEl.current.getBoundingClientRect();
    const edge = g.kind === 'block' ? 48 : 40;
    const left = box.left + HEADER_PX;
    const right = box.right;
    const near = pt.x < left + edge ? -(1 - Math.max(0, pt.x - left) / edge) : pt.x > right - edge ? 1 - Math.max(0, right - pt.x) / edge : 0;
    const moving = g.kind !== 'block' || g.started;
    if (near !== 0 && moving && (g.kind !== 'marquee' || g.started)) {
      setScroll(scroll.current.x + Math.sign(near) * (6 + 18 * Math.min(1, Math.abs(near))));
      pt.raf = requestAnimationFrame(stepGesture);
    }
    const dx = pt.x - pt.x0 + (scroll.current.x - pt.scroll0);
    const dist = Math.hypot(pt.x - pt.x0, pt.y - pt.y0);
    if (g.kind === 'scrub') scrubTo(pt.x, false);
    else if (g.kind === 'range') {
      if (!g.started && dist < MOVE_PX) return;
      g.started = true;
      const a = Math.max(0, Math.min(L, g.fromMs));
      const b = Math.max(0, Math.min(L, msAt(pt.x)));
      if (Math.abs(b - a) >= 1) transport.setRange({ startMs: Math.min(a, b), endMs: Math.max(a, b) });
    } else if (g.kind === 'marquee') {
      if (!g.started && dist < MOVE_PX) return;
      g.started = true;
      const y0 = g.fromY - box.top + rowsEl.current.scrollTop;
      const y1 = pt.y - box.top + rowsEl.current.scrollTop;
      setMarquee({ x0: g.fromMs * sheetPx, x1: msAt(pt.x) * sheetPx, y0, y1 });
    } else if (g.kind === 'block') blockStep(g, dx, dist);
  };

  const blockStep = (g: Extract<Gesture, { kind: 'block' }>, dxPx: number, dist: number) => {
    const id = g.b.clipId;
    if (!id) return;
    if (!g.started) {
      if (g.edge ? Math.abs(dxPx) < 1 : dist < MOVE_PX) return;
      g.started = true;
    }
    const c: DragContext = { tracks, links, targets: targetsRef.current, pxPerMs, opts, snap: prefs.snap, words: t };
    const deltaMs = dxPx / pxPerMs;
    if (g.speed && g.edge) {
      setPreview(speedPreview(c, { block: g.b, lane: g.lane.lane, edge: g.edge, deltaMs }));
      return;
    }
    if (g.edge) {
      setPreview(trimPreview(c, { block: g.b, lane: g.lane.lane, edge: g.edge, deltaMs, alone: g.alt }));
      return;
    }
    const ids = [...new Set([id, ...(g.wasSelected || p.selected.includes(id) ? p.selected : []), ...withGroups([id], links)])];
    const carried = ids.map(blockOfClip).filter((x): x is TimelineBlock => Boolean(x));
    setPreview(movePreview(c, { block: g.b, lane: g.lane.lane, deltaMs, dy: pointer.current.y - pointer.current.y0,
      hover: rowAt(pointer.current.y)?.lane ?? null, pointerMs: msAt(pointer.current.x), carried }));
  };

  const blockOfClip = (id: string) => {
    for (const r of rows) for (const b of r.lane.blocks) if (b.clipId === id) return b;
    return null;
  };

  const onUp = (e: React.PointerEvent, cancelled = false) => {
    const g = gesture.current;
    gesture.current = null;
    if (pointer.current.raf !== null) { cancelAnimationFrame(pointer.current.raf); pointer.current.raf = null; }
    if (!g) return;
    pointer.current.x = e.clientX;
    pointer.current.y = e.clientY;
    if (g.kind === 'scrub') { scrubTo(e.clientX, true); return; }
    if (g.kind === 'range') {
      if (!g.started && !cancelled) { transport.scrubCommit(snapToFrame(Math.max(0, msAt(e.clientX)), p.fps)); }
      return;
    }
    if (g.kind === 'marquee') {
      setMarquee(null);
      if (cancelled) return;
      if (g.started) { finishMarquee(g, e); return; }
      // A click on empty canvas.
      p.onSelect([]);
      const row = g.lane;
      setTarget(row?.lane.docIndex ?? null);
      const ms = msAt(e.clientX);
      setGap(row ? gapUnder(tracks, row.lane, ms) : null);
      transport.seekPaused(snapToFrame(Math.max(0, ms), p.fps));
      return;
    }
    if (cancelled || !g.started) {
      setPreview(null);
      if (!cancelled && g.b.clipId && g.wasSelected && !(e.ctrlKey || e.metaKey || e.shiftKey)) {
        p.onSelect(g.alt ? [g.b.clipId] : withGroups([g.b.clipId], links));
      } else if (!cancelled && g.alt && g.b.clipId) p.onSelect([g.b.clipId]);
      return;
    }
    blockStep(g, e.clientX - pointer.current.x0 + (scroll.current.x - pointer.current.scroll0), Infinity);
    const pv = previewRef.current;
    if (!pv?.plan) { setPreview(null); return; }
    // The landed preview stays until the film the host passes has been laid out again.
    setPreview({ ...pv, tip: '', landed: true });
    void commit(pv.plan, pv.label, true);
  };

  const finishMarquee = (g: Extract<Gesture, { kind: 'marquee' }>, e: React.PointerEvent) => {
    const box = rowsEl.current!.getBoundingClientRect();
    const ya = g.fromY - box.top + rowsEl.current!.scrollTop;
    const yb = e.clientY - box.top + rowsEl.current!.scrollTop;
    const [y0, y1] = [Math.min(ya, yb), Math.max(ya, yb)];
    const [m0, m1] = [Math.min(g.fromMs, msAt(e.clientX)), Math.max(g.fromMs, msAt(e.clientX))];
    const hit = rows.filter((r) => r.top < y1 && r.top + r.height > y0 && !r.lane.locked)
      .flatMap((r) => r.lane.blocks.filter((b) => b.clipId && b.endMs > m0 && b.startMs < m1).map((b) => b.clipId!));
    const grown = withGroups(hit, links);
    p.onSelect(g.add ? [...new Set([...p.selected, ...grown])] : grown);
  };

  // Escape, losing the window's focus or a cancelled pointer abandons a drag.
  useEffect(() => {
    const blur = () => { gesture.current = null; setPreview((pv) => (pv?.landed ? pv : null)); setMarquee(null); };
    window.addEventListener('blur', blur);
    return () => window.removeEventListener('blur', blur);
  }, []);

  return { gesture, msAt, rowAt, blockOfClip, onMarkerLaneDown, onRulerDown, onRowsDown, onBlockMenu, onMove, onUp };
}
