// The timeline's presses: on the marker lane and the ruler (scrub, or with Shift on the ruler the play
// range), on the rows (the playhead line scrubs; a block is selected and its move, trim or speed drag
// starts, or in split mode it is split; empty canvas starts a marquee), and the block menu.
//
//   const press = pressHandlers(core);
//   <canvas onPointerDown={press.onRulerDown} />

import type { TimelineBlock } from '../lanes';
import { snapToFrame } from '../model';
import { splitPlanAt, splitTargets, stepLabel, withGroups } from '../actions';
import { HEADER_PX, PLAYHEAD_GRAB, type Prepared } from './layout';
import { trimEdgeAt } from './drag';
import type { PointerCore } from './gesture';

export function pressHandlers(core: PointerCore) {
  const { v, msAt, rowAt, blockById, blockOfClip, scrubTo, startGesture } = core;
  const { p, scroll, links } = v;
  const t = v.words;
  const transport = p.transport;

  // Every press of the timeline ends a wheel zoom in progress and gives it the focus.
  const pressed = () => {
    v.settleWheel();
    scroll.current.focused = true;
  };

  // Pressing the marker lane scrubs, as the ruler does without Shift.
  const onMarkerLaneDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    pressed();
    startGesture(e, { kind: 'scrub', ms: 0 });
    scrubTo(e.clientX, false);
  };

  const onRulerDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    pressed();
    // With Ctrl/⌘ a click refers its time to the chat, a drag its range.
    if ((e.ctrlKey || e.metaKey) && p.onReferRuler) {
      startGesture(e, { kind: 'range', fromMs: msAt(e.clientX), started: false, refer: true });
      return;
    }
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

  // In speed mode a press on a speed edge of a block in it starts the speed drag; any other press ends
  // the mode. True when the press was taken.
  const pressSpeedEdge = (e: React.PointerEvent, found: { b: TimelineBlock; r: Prepared } | null) => {
    if (!v.speedMode) return false;
    const edge = (e.target as HTMLElement).closest<HTMLElement>('[data-speed-edge]')?.dataset.speedEdge as 'start' | 'end' | undefined;
    if (found && edge && found.b.clipId && v.speedMode.includes(found.b.clipId)) {
      startGesture(e, { kind: 'block', b: found.b, lane: found.r, edge, started: false, wasSelected: true, alt: false, speed: true });
      return true;
    }
    v.setSpeedMode(null);
    return false;
  };

  // A press on a block selects it with its link group (Alt: alone; Ctrl or Cmd toggles; Shift adds)
  // and starts its move or trim.
  const pressBlock = (e: React.PointerEvent, el: HTMLElement, { b, r }: { b: TimelineBlock; r: Prepared }) => {
    const id = b.clipId;
    v.setTarget(r.lane.docIndex ?? null);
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
    startGesture(e, { kind: 'block', b, lane: r, edge: id ? edgeOf(e, el, b, was) : null, started: false, wasSelected: was, alt: e.altKey });
  };

  const onRowsDown = (e: React.PointerEvent) => {
    if (e.button !== 0) return;
    pressed();
    scroll.current.lastUser = performance.now();
    const el = (e.target as HTMLElement).closest<HTMLElement>('.timeline-block');
    const row = rowAt(e.clientY);
    // Near the playhead line the press scrubs.
    const phx = transport.playheadMs * v.pxPerMs - scroll.current.x;
    const box = v.rowsEl.current!.getBoundingClientRect();
    const px = e.clientX - box.left - HEADER_PX;
    if (px < 0) return;
    if (Math.abs(px - phx) <= PLAYHEAD_GRAB && v.mode === 'select') {
      startGesture(e, { kind: 'scrub', ms: 0 });
      scrubTo(e.clientX, false);
      return;
    }
    const found = el?.dataset.block ? blockById(el.dataset.block) : null;
    if (pressSpeedEdge(e, found)) return;
    if (found && found.r.lane.locked) return;
    if (found && v.mode === 'split') {
      splitClick(found.b, e.shiftKey, msAt(e.clientX));
      return;
    }
    if (found) {
      pressBlock(e, el!, found);
      return;
    }
    // Empty canvas: a click picks the gap, a drag draws a marquee.
    startGesture(e, { kind: 'marquee', fromMs: msAt(e.clientX), fromY: e.clientY, started: false, add: e.shiftKey || e.ctrlKey || e.metaKey, lane: row });
  };

  // The block menu: the block joins the selection with its link group unless it is selected already.
  const onBlockMenu = (e: React.MouseEvent) => {
    const el = (e.target as HTMLElement).closest<HTMLElement>('.timeline-block');
    const found = el?.dataset.block ? blockById(el.dataset.block) : null;
    if (!el && v.rowMenu) {
      const r = rowAt(e.clientY);
      if (r) { e.preventDefault(); v.rowMenu(r, snapToFrame(Math.max(0, msAt(e.clientX)), p.fps), { x: e.clientX, y: e.clientY }); }
      return;
    }
    if (!found?.b.clipId) return;
    e.preventDefault();
    const id = found.b.clipId;
    const chosen = p.selected.includes(id) ? p.selected : withGroups([id], links);
    if (chosen !== p.selected) p.onSelect(chosen);
    const blocks = chosen.map(blockOfClip).filter((x): x is TimelineBlock => Boolean(x));
    const lockedRow = (b: TimelineBlock) => v.rows.some((r) => r.lane.locked && r.lane.blocks.includes(b));
    v.setMenu({ at: { x: e.clientX, y: e.clientY }, items: v.blockMenu({ chosen, blocks, block: found.b, lockedRow, atMs: msAt(e.clientX),
      doc: found.r.lane.docIndex ?? null }) });
  };

  // A click in split mode splits the block (with its link group) there; with Shift every clip there.
  const splitClick = (b: TimelineBlock, every: boolean, ms: number) => {
    const at = snapToFrame(ms, p.fps);
    const ids = every
      ? splitTargets(p.lanes, { selected: [], playheadMs: at, all: true, links })
      : b.clipId ? withGroups([b.clipId], links).filter((id) => splitTargets(p.lanes, { selected: [id], playheadMs: at, links }).includes(id)) : [];
    if (ids.length === 0) { v.say(t('timeline.cantSplit')); return; }
    void v.commit(splitPlanAt(v.tracks, ids, at, p.fps), stepLabel('history.stepSplit', ids));
  };

  return { onMarkerLaneDown, onRulerDown, onRowsDown, onBlockMenu };
}
