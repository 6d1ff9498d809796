// Arrow nudges: a selected clip, layer or clip group moves by 1 stage px a press (10 with Shift),
// shown at once and written as one edit `NUDGE_MS` after the last press, so a run of presses is one
// undo; a layer group's presses are each kept at once. A nudge waiting is written first whenever
// something else begins (a press, a crop, typing) or the selection changes to other things.
//
//   useNudgeFlush(S);                 // in the Stage component
//   nudgeClip(S, 'v1', [1, 0], 10);   // from the keys

import { useEffect } from 'react';
import { boxValue } from './geometry';
import { moveGroup } from './group';
import { NUDGE_MS, r1, selectionKey, type ClipGroup, type Layer } from './model';
import { commitBox, commitClips, commitLayer, commitLayers } from './commits';
import type { StageCtx } from './state';

/** Writes every nudge waiting now. */
export function flushNudge(S: StageCtx) {
  const n = S.nudges.current;
  const w = n.clip;
  if (w) {
    clearTimeout(w.timer);
    n.clip = null;
    if (S.info(w.id)) void commitBox(S, w.id, w.t);
    S.setNudged(null);
  }
  const l = n.layer;
  if (l) {
    clearTimeout(l.timer);
    n.layer = null;
    void commitLayer(S, l.layer, l.g);
  }
  const cs = n.clips;
  if (cs) {
    clearTimeout(cs.timer);
    n.clips = null;
    void commitClips(S, cs.ids, cs.t).then(() => S.setClipsNudged(null));
  }
}

const later = (S: StageCtx) => setTimeout(() => flushNudge(S), NUDGE_MS);

/** Linked clips moved together, shown at once and written after the last press. */
export function nudgeClips(S: StageCtx, cg: ClipGroup, dir: number[], step: number) {
  const n = S.nudges.current;
  const w = n.clips && n.clips.ids.join('\n') === cg.ids.join('\n') ? n.clips : null;
  if (!w) flushNudge(S);
  const base = w ? w.t : cg.clips.map(S.transform);
  const ts = base.map((b) => ({ ...b, x: Math.round(b.x) + dir[0] * step, y: Math.round(b.y) + dir[1] * step }));
  if (w) clearTimeout(w.timer);
  S.ch.groupPlaces.push(cg.ids.map((id, i) => ({ clip: id, box: boxValue(ts[i], cg.clips[i].own) })));
  n.clips = { ids: cg.ids, t: ts, timer: later(S) };
  S.setClipsNudged(ts);
}

/** A layer group moved and kept at once. */
export function nudgeLayers(S: StageCtx, layers: Layer[], dir: number[], step: number) {
  const gs = moveGroup(layers, dir[0] * step, dir[1] * step);
  S.ch.groupPaints.push({ items: layers.map((l, i) => ({ handle: l.handle, g: gs[i] })) });
  void commitLayers(S, layers, gs, layers.map((l) => ({ ...l.rect, x: l.rect.x + dir[0] * step, y: l.rect.y + dir[1] * step })));
}

/** A layer moved by one stage px a step along the page's own axes, written after the last press. */
export function nudgeLayer(S: StageCtx, l: Layer, dir: number[], step: number) {
  const n = S.nudges.current;
  const w = n.layer && n.layer.layer.handle === l.handle ? n.layer : null;
  if (!w) flushNudge(S);
  const base = w ? w.g : l.geo.g;
  const k = l.geo.k || 1;
  const g = { ...base, t: [r1(base.t[0] + (dir[0] * step) / k), r1(base.t[1] + (dir[1] * step) / k)] as [number, number] };
  if (w) clearTimeout(w.timer);
  S.ch.paints.push({ handle: l.handle, g });
  n.layer = { layer: l, g, timer: later(S) };
}

/** A whole clip moved, shown at once and written after the last press. */
export function nudgeClip(S: StageCtx, id: string, dir: number[], step: number) {
  const c = S.info(id)!;
  const n = S.nudges.current;
  const w = n.clip && n.clip.id === id ? n.clip : null;
  if (!w) flushNudge(S);
  const base = w ? w.t : S.transform(c);
  const tr = { ...base, x: Math.round(base.x) + dir[0] * step, y: Math.round(base.y) + dir[1] * step };
  if (w) clearTimeout(w.timer);
  S.ch.places.push({ clip: id, box: boxValue(tr, c.own) });
  n.clip = { id, t: tr, timer: later(S) };
  S.setNudged(tr);
}

/** A waiting nudge is written when the selection changes to other clips or layers. The same one
 *  selected again (the timeline echoing the stage's pick, a layer's geometry refreshed) is no
 *  change: a press after it still joins the nudge, which stays one edit and one undo. */
export function useNudgeFlush(S: StageCtx) {
  useEffect(() => () => flushNudge(S), [selectionKey(S.sel)]);
}
