// What lies under the pointer while no drag goes on: the layer or clip there is outlined (unless it
// is selected) and reported to the page once per thing; with Alt held and a selection, the distances
// from the selection to it are measured; with the region modifier the crosshair hint follows. The
// hover is asked once an animation frame for the latest point, and every 80 ms while the film plays.
//
//   const hover = useHover(S);
//   <div onPointerMove={(e) => hover.moved(e)} onPointerLeave={hover.leave} />

import { useEffect, useRef, useState } from 'react';
import { frameOf, type Rect } from './geometry';
import type { StageHover } from '../page/contracts';
import type { Point } from './group';
import { membersOf, rectFrame, type Layer, type ShownClip } from './model';
import { Latest } from './queue';
import { selectionBox } from './selecting';
import { measureLines } from './tools';
import type { StageCtx } from './state';

const platformMod = (e: { ctrlKey: boolean; metaKey: boolean }) => (/Mac|iPhone|iPad/.test(navigator.platform) ? e.metaKey : e.ctrlKey);

/** Whether the region modifier (Control, Command on Apple systems) is held with a chat to refer to. */
export const regionHeld = (S: StageCtx, e: { ctrlKey: boolean; metaKey: boolean }) => !!S.pageRef.current.refer && platformMod(e);

export type Hovering = {
  /** The pointer moved with no drag going on. */
  moved: (e: React.PointerEvent) => void;
  /** The pointer left the stage. */
  leave: () => void;
  /** A press: the hover asked meanwhile is dropped and its outline goes. */
  pressed: () => void;
};

export function useHover(S: StageCtx): Hovering {
  const [hovers] = useState(() => new Latest<Point>((p) => hoverAt(p)));
  const hoverFrame = useRef(0);
  const hoverPoint = useRef<Point | null>(null);
  const hoverSeq = useRef(0);
  const hoverKey = useRef<string | null>(null);
  const measureAsk = useRef(0);

  /** The layer or clip under the pointer: outlined unless it is selected, and reported. */
  async function hoverAt(p: Point) {
    const n = ++hoverSeq.current;
    const s = S.selRef.current;
    const l = (await S.ask('hit', { x: p.x, y: p.y, from: s?.kind === 'layer' ? s.layer.handle : undefined })) as Layer | null;
    if (n !== hoverSeq.current || S.dragRef.current) return;
    if (l?.rect) {
      const mine = membersOf(S.selRef.current).some((m) => m.handle === l.handle);
      S.setHover(mine ? null : { key: `l${l.handle}`, f: l.frame ?? rectFrame(l.rect) });
      return reportHover(`l${l.handle}`, async () => {
        const el = await S.ask('layer', { handle: l.handle });
        return el ? { element: el as Record<string, unknown>, box: l.rect } : null;
      });
    }
    const id = (await S.ask('clipAt', { x: p.x, y: p.y })) as string | null;
    if (n !== hoverSeq.current || S.dragRef.current) return;
    const c = id ? S.info(id) : null;
    if (!c) {
      S.setHover(null);
      return reportHover(null, async () => null);
    }
    const chosen = S.selRef.current?.kind === 'clip' && S.selRef.current.id === c.id;
    S.setHover(chosen ? null : { key: `c${c.id}`, f: frameOf(S.transform(c), c.own) });
    return reportHover(`c${c.id}`, async () => ({ clipId: c.id }));
  }
  /** Tells the page of a new thing under the pointer, once per thing. */
  async function reportHover(key: string | null, what: () => Promise<StageHover | null>) {
    if (hoverKey.current === key || !S.pageRef.current.onHover) return;
    hoverKey.current = key;
    const h = await what();
    if (hoverKey.current === key) S.pageRef.current.onHover?.(h);
  }

  // Measure lines: Alt held over the stage with a selection shows the distances to what is under the pointer.
  async function hoverMeasure(e: React.PointerEvent) {
    const s = S.selRef.current;
    if (!e.altKey || !s || S.cropRef.current || S.editingRef.current) {
      if (S.measure) S.setMeasure(null);
      return;
    }
    const p = S.point(e);
    const n = ++measureAsk.current;
    const a = selectionBox(S);
    if (!a) return;
    let b: Rect = { x: 0, y: 0, w: S.stage.w, h: S.stage.h };
    const hit = (await S.ask('hit', { x: p.x, y: p.y })) as { handle?: number; rect?: Rect } | null;
    if (hit?.rect && !(s.kind === 'layer' && hit.handle === s.layer.handle)) b = hit.rect;
    else if (!hit) {
      const id = (await S.ask('clipAt', { x: p.x, y: p.y })) as string | null;
      if (id && !(s.kind === 'clip' && s.id === id)) {
        const list = (await S.ask('clips')) as ShownClip[] | null;
        const r = (list ?? []).find((c) => c.id === id);
        if (r) b = { x: r.x, y: r.y, w: r.w, h: r.h };
      }
    }
    if (n !== measureAsk.current) return;
    S.setMeasure({ b, lines: measureLines(a, b) });
  }

  // While the film plays, what lies under a still pointer changes: the hover is asked every 80 ms.
  const playing = !!S.pageRef.current.playing;
  useEffect(() => {
    if (!playing) return;
    const every = setInterval(() => { if (hoverPoint.current && !S.dragRef.current && !S.editingRef.current) hovers.push(hoverPoint.current); }, 80);
    return () => clearInterval(every);
  }, [playing]);
  useEffect(() => () => {
    cancelAnimationFrame(hoverFrame.current);
    S.pageRef.current.onHover?.(null);
  }, []);

  return {
    moved: (e) => {
      // With the region modifier held the cursor is a crosshair and the hint follows the pointer.
      S.setHint(regionHeld(S, e) ? S.point(e) : null);
      // The hover is asked once per animation frame, for the latest point.
      hoverPoint.current = S.point(e);
      if (!hoverFrame.current) {
        hoverFrame.current = requestAnimationFrame(() => {
          hoverFrame.current = 0;
          if (hoverPoint.current && !S.dragRef.current && !S.editingRef.current) hovers.push(hoverPoint.current);
        });
      }
      void hoverMeasure(e);
    },
    leave: () => {
      S.setHint(null);
      hoverPoint.current = null;
      hoverSeq.current++;
      S.setHover(null);
      void reportHover(null, async () => null);
    },
    pressed: () => {
      hoverSeq.current++;
      S.setHover(null);
    },
  };
}
