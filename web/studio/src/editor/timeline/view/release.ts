// The timeline's release: a scrub commits the playhead, a range that never moved is a click that
// seeks, a marquee selects what it covers (or as a click picks the gap and seeks), a block that never
// moved settles its selection, and a moved block commits its plan, its preview staying until the
// film comes back laid out again.
//
//   const onUp = releaseHandler(core, steps.blockStep);
//   <div onPointerUp={(e) => onUp(e)} onPointerCancel={(e) => onUp(e, true)} />

import { snapToFrame } from '../model';
import { gapUnder, withGroups } from '../actions';
import type { Gesture, PointerCore } from './gesture';

type BlockStep = (g: Extract<Gesture, { kind: 'block' }>, dxPx: number, dist: number) => void;

export function releaseHandler(core: PointerCore, blockStep: BlockStep) {
  const { v, gesture, pointer, msAt } = core;
  const { p, rowsEl, links } = v;
  const transport = p.transport;

  const onUp = (e: React.PointerEvent, cancelled = false) => {
    const g = gesture.current;
    gesture.current = null;
    if (pointer.current.raf !== null) { cancelAnimationFrame(pointer.current.raf); pointer.current.raf = null; }
    if (!g) return;
    pointer.current.x = e.clientX;
    pointer.current.y = e.clientY;
    if (g.kind === 'scrub') { core.scrubTo(e.clientX, true); return; }
    if (g.kind === 'range' && g.refer) {
      v.setMarking(null);
      if (!cancelled) referRuler(g.fromMs, msAt(e.clientX), g.started);
      return;
    }
    if (g.kind === 'range') {
      if (!g.started && !cancelled) { transport.scrubCommit(snapToFrame(Math.max(0, msAt(e.clientX)), p.fps)); }
      return;
    }
    if (g.kind === 'marquee') releaseMarquee(g, e, cancelled);
    else releaseBlock(g, e, cancelled);
  };

  // A Ctrl/⌘ click on the ruler refers its time to the chat, a drag the range it marked (in
  // seconds to the millisecond, inside the film).
  const referRuler = (fromMs: number, toMs: number, dragged: boolean) => {
    const sec = (ms: number) => Math.round(Math.max(0, Math.min(v.L, ms))) / 1000;
    if (!dragged) { p.onReferRuler?.({ kind: 'time', time: sec(fromMs) }); return; }
    const [a, b] = [sec(Math.min(fromMs, toMs)), sec(Math.max(fromMs, toMs))];
    if (b > a) p.onReferRuler?.({ kind: 'range', start: a, end: b, clipIds: [] });
  };

  const releaseMarquee = (g: Extract<Gesture, { kind: 'marquee' }>, e: React.PointerEvent, cancelled: boolean) => {
    v.setMarquee(null);
    if (cancelled) return;
    if (g.started) { finishMarquee(g, e); return; }
    // A click on empty canvas.
    p.onSelect([]);
    const row = g.lane;
    v.setTarget(row?.lane.docIndex ?? null);
    const ms = msAt(e.clientX);
    v.setGap(row ? gapUnder(v.tracks, row.lane, ms) : null);
    transport.seekPaused(snapToFrame(Math.max(0, ms), p.fps));
  };

  const releaseBlock = (g: Extract<Gesture, { kind: 'block' }>, e: React.PointerEvent, cancelled: boolean) => {
    if (cancelled || !g.started) {
      v.setPreview(null);
      if (!cancelled && g.b.clipId && g.wasSelected && !(e.ctrlKey || e.metaKey || e.shiftKey)) {
        p.onSelect(g.alt ? [g.b.clipId] : withGroups([g.b.clipId], links));
      } else if (!cancelled && g.alt && g.b.clipId) p.onSelect([g.b.clipId]);
      return;
    }
    // Let go over the chat panel, the blocks go to the chat and stay where they are.
    const chat = p.onReferBlocks ? document.elementFromPoint(e.clientX, e.clientY)?.closest('.assistant-panel') : null;
    if (chat) {
      const ids = v.previewRef.current?.ids ?? new Set(g.b.clipId ? [g.b.clipId] : []);
      v.setPreview(null);
      p.onReferBlocks!([...ids].map((id) => core.blockOfClip(id)).filter((b): b is NonNullable<typeof b> => b !== null));
      return;
    }
    blockStep(g, e.clientX - pointer.current.x0 + (v.scroll.current.x - pointer.current.scroll0), Infinity);
    const pv = v.previewRef.current;
    if (!pv?.plan) { v.setPreview(null); return; }
    // The landed preview stays until the film the host passes has been laid out again.
    v.setPreview({ ...pv, tip: '', landed: true });
    void v.commit(pv.plan, pv.label, true);
  };

  // The blocks the marquee covers, of rows that are not locked, join the selection with their groups.
  const finishMarquee = (g: Extract<Gesture, { kind: 'marquee' }>, e: React.PointerEvent) => {
    const box = rowsEl.current!.getBoundingClientRect();
    const ya = g.fromY - box.top + rowsEl.current!.scrollTop;
    const yb = e.clientY - box.top + rowsEl.current!.scrollTop;
    const [y0, y1] = [Math.min(ya, yb), Math.max(ya, yb)];
    const [m0, m1] = [Math.min(g.fromMs, msAt(e.clientX)), Math.max(g.fromMs, msAt(e.clientX))];
    const hit = v.rows.filter((r) => r.top < y1 && r.top + r.height > y0 && !r.lane.locked)
      .flatMap((r) => r.lane.blocks.filter((b) => b.clipId && b.endMs > m0 && b.startMs < m1).map((b) => b.clipId!));
    const grown = withGroups(hit, links);
    p.onSelect(g.add ? [...new Set([...p.selected, ...grown])] : grown);
  };

  return onUp;
}
