// A change shown on the stage kept as one edit through the page's edit store: a clip's box, a layer's
// geometry (with the riders of the lines it edits), a layer group's, a clip group's boxes. Each
// waits for its preview queue to drain so that the last shown state is the written one; a refusal
// shows the old place again.
//
//   await commitBox(S, id, transform);

import { propStepLabel } from '../page/steps';
import type { Rect, Transform } from './geometry';
import type { G } from './group';
import { boxEdit, layerEdit, layerPatch, layersEdit } from './gestures';
import { PENDING_MS, type Layer } from './model';
import { remeasure } from './remeasure';
import type { StageCtx } from './state';

/** A clip's box kept; with `t0` (a nudge) the nudged place is let go on a refusal. */
export async function commitBox(S: StageCtx, id: string, tr: Transform, t0?: Transform) {
  const c = S.info(id);
  if (!c) return;
  await S.ch.places.idle();
  const op = boxEdit([{ id, t: tr, own: c.own }])!;
  const failed = await S.pageRef.current.edit([op], propStepLabel(op.edits));
  // A refused change shows the clip in its own box again.
  if (failed) {
    void S.ask('place', { clip: id, box: null });
    if (t0) S.setNudged(null);
  }
}

/** A layer's geometry kept over its clip's overrides, with the riders of the lines it edits. */
export async function commitLayer(S: StageCtx, layer: Layer, g: G) {
  const c = S.info(layer.clip);
  if (!c) return;
  await S.ch.paints.idle();
  const riders = (await S.ask('riders', { clip: layer.clip, at: layer.at, n: layer.n, patch: layerPatch(g) })) ?? [];
  S.pending.current = { handle: layer.handle, until: Infinity };
  const failed = await S.pageRef.current.edit([layerEdit(c.clip.overrides, layer, g, riders)], 'history.stepMove');
  S.pending.current = failed ? null : { handle: layer.handle, until: performance.now() + PENDING_MS };
  if (failed) void S.ask('release', { clip: layer.clip });
  const fresh = await S.ask('layer', { handle: layer.handle, clip: layer.clip, at: layer.at, n: layer.n, detail: true });
  const now = S.selRef.current;
  if (fresh && now?.kind === 'layer' && now.layer.handle === layer.handle) S.setSel({ kind: 'layer', layer: fresh as Layer });
}

/** A layer group's change kept: every member's {t, s, r} (with the riders of edited lines) laid
 *  over its clip's overrides, written as one edit; a refusal shows the old places again. */
export async function commitLayers(S: StageCtx, items: Layer[], gs: G[], rects?: (Rect | null)[] | null) {
  // The new places show at once, with the rectangles the film page painted them at (a geometry
  // without its rectangle would make the next gesture start from a place that is not drawn).
  const shown = (r: (Rect | null)[] | null | undefined) => {
    const now = S.selRef.current;
    if (now?.kind !== 'layers' || now.layers !== items || !r || r.length !== items.length || r.some((x) => !x)) return;
    S.setSel({ kind: 'layers', layers: items.map((l, i) => ({ ...l, geo: { ...l.geo, g: gs[i] }, rect: r[i]! })) });
  };
  shown(rects);
  await S.ch.groupPaints.idle();
  if (!rects) shown(S.ch.lastGroupPaint.current);
  const riders: unknown[] = [];
  for (let i = 0; i < items.length; i++) {
    const l = items[i];
    riders.push(await S.ask('riders', { clip: l.clip, at: l.at, n: l.n, patch: layerPatch(gs[i]) }));
  }
  const op = layersEdit(S.pageRef.current.film, items, gs, riders);
  if (!op) return;
  S.pending.current = { handle: -1, until: Infinity };
  const failed = await S.pageRef.current.edit([op], 'history.stepMove');
  S.pending.current = failed ? null : { handle: -1, until: performance.now() + PENDING_MS };
  if (failed) for (const clip of new Set(items.map((l) => l.clip))) void S.ask('release', { clip });
  setTimeout(() => void remeasure(S), failed ? 0 : PENDING_MS + 20);
}

/** A clip group's change kept: one edit with a `box` for every clip; a refusal shows the old boxes. */
export async function commitClips(S: StageCtx, ids: string[], ts: Transform[]) {
  await S.ch.groupPlaces.idle();
  const op = boxEdit(ids.flatMap((id, i) => {
    const c = S.info(id);
    return c ? [{ id, t: ts[i], own: c.own }] : [];
  }));
  if (!op) return;
  const failed = await S.pageRef.current.edit([op], propStepLabel(op.edits));
  if (failed) for (const id of ids) void S.ask('place', { clip: id, box: null });
}
