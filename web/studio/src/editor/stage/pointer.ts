// The stage's pointer: a press starts the drag of what it lands on (gestures.ts decides which), a
// move steps it and shows the step through the film page, a release finishes it (a click, a
// marquee, a region, or the change kept as one edit). A double press acts at the first press's
// point once the second has been let go without travel: it keeps a crop, opens one in a selected
// picture clip, enters a group layer or retypes the words there.
//
//   const pointer = usePointer(S, hover);
//   <div onPointerDown={pointer.down} onPointerMove={pointer.move} onPointerUp={pointer.up} />

import { useRef, useState } from 'react';
import { boundsOf, frameOf, type Rect } from './geometry';
import {
  finishDrag, startClip, startClipGroup, startCrop as startCropDrag, startLayer, startLayerGroup, startMarquee, startRegion, stepDrag,
  NO_GUIDES, type Press, type Preview,
} from './gestures';
import { groupRect } from './group';
import { LAYER_MOVE_PX, groupDrag, inside, isPicture, membersOf, rectOf, type Layer } from './model';
import { commitBox, commitClips, commitLayer, commitLayers } from './commits';
import { cropDone, startCrop, startText } from './modes';
import { flushNudge } from './nudge';
import { Latest } from './queue';
import { click, clickClip, clipGroup, draftAt, marquee, otherClips, region } from './selecting';
import { regionHeld, type Hovering } from './hover';
import type { StageCtx } from './state';

const dataOf = (e: React.PointerEvent, attr: string, key: string) => (e.target as HTMLElement).closest?.<HTMLElement>(`[${attr}]`)?.dataset[key];

/** Shows a step of a drag through the film page. */
function show(S: StageCtx, v: Preview) {
  if ('place' in v) S.ch.places.push(v.place);
  else if ('paint' in v) S.ch.paints.push(v.paint);
  else if ('paintMany' in v) S.ch.groupPaints.push(v.paintMany);
  else if ('placeMany' in v) S.ch.groupPlaces.push(v.placeMany);
  else S.ch.looks.push(v.look);
}

export function usePointer(S: StageCtx, hover: Hovering) {
  const lastPress = useRef<{ x: number; y: number; at: number } | null>(null);
  const pressedTwice = useRef<{ x: number; y: number } | null>(null);
  const [drafts] = useState(() => new Latest<Rect>((r) => draftAt(S, r)));

  /** The drag a press starts, or what else it does, in the order the selection takes presses. */
  function start(e: React.PointerEvent, pr: Press) {
    const s = S.selRef.current;
    if (regionHeld(S, e)) return S.setDragBoth(startRegion(pr.p));
    const c0 = S.cropRef.current;
    if (c0) {
      const d = startCropDrag(c0, pr);
      return d ? S.setDragBoth(d) : void cropDone(S);
    }
    const selClip = S.selClip;
    if (s?.kind === 'clip' && selClip && !selClip.locked) {
      const d = startClip(s.id, selClip, S.transform(selClip), pr, S.stage);
      if (d) {
        S.setDragBoth(d);
        // The other clips on screen are snap targets too.
        const targets = 'targets' in d ? d.targets : null;
        if (targets) void otherClips(S, s.id).then((list) => { if (S.dragRef.current === d) targets.push(...list); });
        return;
      }
    }
    const cg = clipGroup(S);
    const group = cg ? startClipGroup(cg, cg.clips.map(S.transform), pr) : null;
    if (group) return S.setDragBoth(group);
    if (s?.kind === 'layers') {
      const editable = s.layers.every((l) => !l.locked && !S.info(l.clip)?.locked) && !S.lostSince.current;
      const d = startLayerGroup(s.layers, groupRect(s.layers), editable, pr);
      if (d) return S.setDragBoth(d);
    }
    if (s?.kind === 'layer' && S.layerEditable(s.layer)) {
      const d = startLayer(s.layer, pr);
      if (d) {
        S.setDragBoth(d);
        const targets = 'targets' in d ? d.targets : null;
        if (targets) void S.ask('snaps', { handle: s.layer.handle }).then((list) => { if (S.dragRef.current === d && Array.isArray(list)) targets.push(...list); });
        return;
      }
    }
    // A press away from the linked clips lets them go, unless Shift adds to them.
    if (cg && !e.shiftKey && !inside(cg.box, pr.p.x, pr.p.y)) S.pageRef.current.select?.([]);
    S.setDragBoth(startMarquee(pr, membersOf(s)));
  }

  function down(e: React.PointerEvent) {
    if (e.button !== 0 || S.editingRef.current) return;
    flushNudge(S);
    S.press.current++;
    const p = S.point(e);
    const prev = lastPress.current;
    const now = performance.now();
    lastPress.current = { ...p, at: now };
    pressedTwice.current = !!prev && now - prev.at < 500 ? prev : null;
    const pr: Press = {
      p, handle: dataOf(e, 'data-handle', 'handle'), frameKind: dataOf(e, 'data-frame', 'frame'), cropHandle: dataOf(e, 'data-crop-handle', 'cropHandle'),
      shift: e.shiftKey, alt: e.altKey,
    };
    S.root.current!.setPointerCapture(e.pointerId);
    S.setMeasure(null);
    hover.pressed();
    start(e, pr);
  }

  function move(e: React.PointerEvent) {
    const d = S.dragRef.current;
    if (!d) return hover.moved(e);
    const p = S.point(e);
    if (Math.hypot(p.x - ('x0' in d ? d.x0 : p.x), p.y - ('y0' in d ? d.y0 : p.y)) * S.scale() >= LAYER_MOVE_PX) pressedTwice.current = null;
    if (d.kind === 'marquee') drafts.push(rectOf(d.x0, d.y0, p.x, p.y));
    const step = stepDrag(d, p, { shift: e.shiftKey, alt: e.altKey }, { info: S.info, scale: S.scale(), crop: S.cropRef.current });
    if (!step) return;
    if (step.guides) S.setGuides(step.guides);
    if (step.preview) show(S, step.preview);
    if (step.crop) S.setCrop(step.crop);
    if (step.drag) S.setDragBoth(step.drag);
  }

  function up(e?: React.PointerEvent) {
    const d = S.dragRef.current;
    S.setDragBoth(null);
    S.setGuides(NO_GUIDES);
    if (!d) return;
    if (d.kind === 'marquee') {
      S.setDrafted([]);
      S.draftClips.current = null;
    }
    const rects = S.ch.lastGroupPaint.current;
    if (groupDrag(d)) {
      S.ch.lastGroupPaint.current = null;
      S.setGroupLive(null);
    }
    const painted = S.ch.lastPaint.current;
    if ('layer' in d && !(d.kind === 'layer-move' && !d.moving)) {
      S.ch.lastPaint.current = null;
      S.setLive(null);
    }
    const f = finishDrag(d, painted, rects, !!e?.altKey);
    if (!f) return;
    if (f.then === 'click') return void click(S, f.x, f.y, f.alt, f.shift);
    if (f.then === 'clickClip') return void clickClip(S, f.x, f.y);
    if (f.then === 'marquee') return void marquee(S, f.rect, f.shift, f.remembered);
    if (f.then === 'region') return void region(S, f);
    if (f.then === 'box') return void commitBox(S, f.id, f.t);
    if (f.then === 'boxes') return void commitClips(S, f.ids, f.t);
    if (f.then === 'layers') return void commitLayers(S, f.items, f.g, f.rects);
    // The new place shows at once; a failure puts the old one back.
    S.setSel({ kind: 'layer', layer: f.shown });
    void commitLayer(S, f.layer, f.g);
  }

  /** A double press: keeps a crop, opens one in a selected picture clip, or retypes the words there. */
  async function doublePress(p: { x: number; y: number }) {
    S.press.current++;
    const n = S.press.current;
    S.setDragBoth(null);
    if (S.cropRef.current) return void cropDone(S);
    const s = S.selRef.current;
    const selClip = S.selClip;
    if (s?.kind === 'clip' && selClip && isPicture(selClip.kind) && inside(boundsOf(frameOf(S.transform(selClip), selClip.own)), p.x, p.y)) return void startCrop(S);
    let l = s?.kind === 'layer' ? s.layer : null;
    if (l?.group && inside(l.rect, p.x, p.y)) {
      const inner = (await S.ask('hit', { x: p.x, y: p.y, detail: true, from: l.handle, enter: true })) as Layer | null;
      if (n === S.press.current && inner?.rect) S.setSel({ kind: 'layer', layer: inner });
      return;
    }
    if (!l || !inside(l.rect, p.x, p.y) || !l.text) {
      const found = (await S.ask('hit', { x: p.x, y: p.y, detail: true })) as Layer | null;
      if (n !== S.press.current || !found?.rect || !found.text) return;
      l = found;
      S.setSel({ kind: 'layer', layer: found });
    }
    await startText(S, l);
  }

  const doubleClick = () => {
    const first = pressedTwice.current;
    pressedTwice.current = null;
    lastPress.current = null;
    if (first) void doublePress(first);
  };

  return { down, move, up, doubleClick };
}
