// The stage's drags as pure steps, one family per kind: a press starts a drag (`start…`), each
// pointer move steps it (`stepDrag`: the drag as it is now, the snap guides and what the film page
// shows meanwhile), and the release finishes it (`finishDrag`: a click, a marquee, a region, or the
// change to keep), which the edit builders below turn into the film's edit operations. Nothing here
// asks the film page or touches the screen: the stage does that with what these return.
//
//   const d = startClip(sel.id, info, transform, { p, handle: 'se', shift: false, alt: false }, stage);
//   const s = stepDrag(d, { x: 500, y: 300 }, { shift: false, alt: false }, { info: find, scale: 0.5, crop: null });
//   const f = finishDrag(s.drag, null, null, false);      // { then: 'box', id, t }
//   const op = boxEdit([{ id: f.id, t: f.t, own: info.own }]);

import type { Film, Op, PropsOp } from '../filmops';
import {
  CLIP_SCALE, LAYER_SCALE, SNAP_PX, applyOverride, boundsOf, boxValue, frameOf, held, pivoted, resizeFrame, snapRect, snapResize,
  transformFromFrame, type Frame, type LayerPatch, type Rect, type Size, type Transform,
} from './geometry';
import { cropLook, cropMoved, ratioOf, type CropState } from './cropState';
import { cropCss, cropFromRect, mergeStyle, resizeCrop } from './tools';
import { DIRS } from './handleGeometry';
import {
  groupFactors, moveClips, moveGroup, normalAngle, scaleClips, scaleGroup, travelT, turnClips, turnGroup, type G, type Point,
} from './group';
import { overridesEdit } from './groupMenu';
import {
  CLIP_MOVE_PX, LAYER_MOVE_PX, MARQUEE_PX, angle, clipsDrag, groupDrag, inside, r1, r4, rectOf,
  type ClipGroup, type ClipInfo, type ClipsDrag, type Drag, type GroupDrag, type Layer,
} from './model';

/** A press on the stage: its point (stage px), the handle and frame kind under it, and the keys. */
export type Press = { p: Point; handle?: string; frameKind?: string; cropHandle?: string; shift: boolean; alt: boolean };
export type Keys = { shift: boolean; alt: boolean };
export type Guides = { gx: number | null; gy: number | null };
export const NO_GUIDES: Guides = { gx: null, gy: null };

/** What the film page shows while a drag goes on: a clip placed, a layer painted (about a centre
 *  when scaled), a layer group painted, a clip group placed, or a clip's look. */
export type Preview =
  | { place: { clip: string; box: unknown } }
  | { paint: { handle: number; g: G; center?: Point } }
  | { paintMany: { items: { handle: number; g: G }[] } }
  | { placeMany: { clip: string; box: unknown }[] }
  | { look: { clip: string; css: string | null } };

/** A step of a drag: the drag as it is now, the snap guides (left as they were when absent), what to
 *  show meanwhile, and crop mode's new state. */
export type Step = { drag?: Drag; guides?: Guides; preview?: Preview; crop?: CropState };

/** What a step needs of the stage: the clip lookup, screen px per stage px and crop mode's state. */
export type StepCtx = { info: (id: string) => ClipInfo | null; scale: number; crop: CropState | null };

// ---- start ----------------------------------------------------------------------------------------

/** A press in crop mode: a crop handle resizes (holding a chosen aspect, or the present one with
 *  Shift), a press inside the crop moves it; null outside it (the crop is kept). */
export function startCrop(c0: CropState, pr: Press): Drag | null {
  const p = pr.p;
  if (pr.cropHandle) {
    const [hx, hy] = DIRS[pr.cropHandle] ?? [0, 0];
    const ratio = ratioOf(c0, c0.ratio) ?? (pr.shift ? c0.rect.w / c0.rect.h : null);
    return { kind: 'crop', x0: p.x, y0: p.y, hx, hy, rect0: c0.rect, ratio, pos0: c0.pos };
  }
  const a = (-c0.t.rotate * Math.PI) / 180;
  const cx = c0.t.x + c0.drawn.w / 2;
  const cy = c0.t.y + c0.drawn.h / 2;
  const lx = (p.x - cx) * Math.cos(a) - (p.y - cy) * Math.sin(a) + c0.drawn.w / 2;
  const ly = (p.x - cx) * Math.sin(a) + (p.y - cy) * Math.cos(a) + c0.drawn.h / 2;
  if (inside(c0.rect, lx, ly)) return { kind: 'crop', x0: p.x, y0: p.y, hx: 0, hy: 0, rect0: c0.rect, ratio: null, pos0: c0.pos };
  return null;
}

/** A press on a clip selected as a whole (its transform `t0`): a rotate zone turns it, a handle
 *  scales it, a press inside its bounds moves it; null elsewhere. The stage is the first snap target. */
export function startClip(id: string, c: ClipInfo, t0: Transform, pr: Press, stage: Size): Drag | null {
  const { p, handle } = pr;
  const f0 = frameOf(t0, c.own);
  if (handle?.startsWith('rot-')) return { kind: 'clip-rotate', id, t0, a0: angle({ x: f0.cx, y: f0.cy }, p), t: t0 };
  const dir = handle ? DIRS[handle] : undefined;
  const targets = [{ x: 0, y: 0, w: stage.w, h: stage.h }];
  if (dir) return { kind: 'clip-scale', id, x0: p.x, y0: p.y, t0, hx: dir[0], hy: dir[1], targets, t: t0 };
  if (inside(boundsOf(f0), p.x, p.y)) return { kind: 'clip-move', id, x0: p.x, y0: p.y, t0, moving: false, targets, t: t0 };
  return null;
}

/** A press on a clip group (its members' transforms `t0`): its frame's rotate zone or handle, or
 *  anywhere in its box; null when it is locked, Shift is held or the press is elsewhere. */
export function startClipGroup(cg: ClipGroup, t0: Transform[], pr: Press): Drag | null {
  const { p, handle, frameKind } = pr;
  if (cg.locked || pr.shift || !((frameKind === 'clips' && handle) || inside(cg.box, p.x, p.y))) return null;
  const about = { x: cg.box.x + cg.box.w / 2, y: cg.box.y + cg.box.h / 2 };
  if (frameKind === 'clips' && handle?.startsWith('rot-')) return { kind: 'clips-rotate', ids: cg.ids, t0, about, a0: angle(about, p), t: t0 };
  if (frameKind === 'clips' && handle && DIRS[handle]) return { kind: 'clips-scale', ids: cg.ids, t0, box: cg.box, handle, x0: p.x, y0: p.y, t: t0 };
  return { kind: 'clips-move', ids: cg.ids, t0, x0: p.x, y0: p.y, moving: false, t: t0 };
}

/** A press on a layer group in its box `box`: its frame's rotate zone or handle, or inside the box
 *  without Shift; null when a member cannot be edited or the press is elsewhere. */
export function startLayerGroup(layers: Layer[], box: Rect, editable: boolean, pr: Press): Drag | null {
  const { p, handle, frameKind } = pr;
  const g = layers.map((l) => l.geo.g);
  const about = { x: box.x + box.w / 2, y: box.y + box.h / 2 };
  if (editable && frameKind === 'layers' && handle?.startsWith('rot-')) return { kind: 'layers-rotate', items: layers, about, a0: angle(about, p), g };
  if (editable && frameKind === 'layers' && handle && DIRS[handle]) return { kind: 'layers-scale', items: layers, box, handle, x0: p.x, y0: p.y, g };
  if (editable && inside(box, p.x, p.y) && !pr.shift) return { kind: 'layers-move', items: layers, x0: p.x, y0: p.y, moving: false, g };
  return null;
}

/** A press on a selected, editable layer: a rotate zone turns it, a handle scales it (neither for a
 *  group layer), a press inside it without Alt or Shift moves it; null elsewhere. */
export function startLayer(l: Layer, pr: Press): Drag | null {
  const { p, handle } = pr;
  const g = l.geo.g;
  if (handle?.startsWith('rot-') && !l.group) return { kind: 'layer-rotate', layer: l, a0: angle({ x: l.frame.cx, y: l.frame.cy }, p), g };
  const dir = handle && !l.group ? DIRS[handle] : undefined;
  if (dir) return { kind: 'layer-scale', layer: l, x0: p.x, y0: p.y, hx: dir[0], hy: dir[1], targets: [], g, center: { x: l.frame.cx, y: l.frame.cy } };
  if (inside(l.rect, p.x, p.y) && !pr.alt && !pr.shift) return { kind: 'layer-move', layer: l, x0: p.x, y0: p.y, moving: false, targets: [], g };
  return null;
}

/** A marquee from the press; with Shift it adds to the layers selected now. */
export const startMarquee = (pr: Press, members: Layer[]): Drag => ({
  kind: 'marquee', x0: pr.p.x, y0: pr.p.y, x: pr.p.x, y: pr.p.y, shift: pr.shift, remembered: pr.shift ? members : [],
});
/** A region for the chat from the press. */
export const startRegion = (p: Point): Drag => ({ kind: 'region', x0: p.x, y0: p.y, x: p.x, y: p.y });

// ---- step -----------------------------------------------------------------------------------------

/** A drag stepped to the pointer at `p`; null when nothing changes. */
export function stepDrag(d: Drag, p: Point, keys: Keys, ctx: StepCtx): Step | null {
  if (d.kind === 'marquee' || d.kind === 'region') return { drag: { ...d, x: p.x, y: p.y } };
  if (d.kind === 'crop') return ctx.crop ? stepCrop(d, ctx.crop, p, keys.shift) : null;
  if (d.kind === 'clip-rotate') return stepClipRotate(d, ctx.info(d.id), p, keys.shift);
  if (d.kind === 'layer-rotate') return stepLayerRotate(d, p, keys.shift);
  if (groupDrag(d)) return stepLayerGroup(d, p, keys.shift, ctx.scale);
  if (clipsDrag(d)) return stepClipGroup(d, p, keys.shift, ctx);
  let dx = p.x - d.x0;
  let dy = p.y - d.y0;
  if (keys.shift && d.kind !== 'clip-scale' && d.kind !== 'layer-scale') {
    if (Math.abs(dx) > Math.abs(dy)) dy = 0;
    else dx = 0;
  }
  const tol = SNAP_PX / ctx.scale;
  if (d.kind === 'clip-move') return stepClipMove(d, ctx.info(d.id), dx, dy, keys.alt, tol);
  if (d.kind === 'clip-scale') return stepClipScale(d, ctx.info(d.id), dx, dy, keys, tol);
  if (d.kind === 'layer-move') return stepLayerMove(d, dx, dy, keys.alt, tol, ctx.scale);
  return stepLayerScale(d, dx, dy, keys, tol);
}

type Of<K extends Drag['kind']> = Extract<Drag, { kind: K }>;

function stepClipMove(d: Of<'clip-move'>, c: ClipInfo | null, dx: number, dy: number, alt: boolean, tol: number): Step | null {
  if (!c) return null;
  if (!d.moving && Math.hypot(dx, dy) < CLIP_MOVE_PX) return null;
  let tr = { ...d.t0, x: d.t0.x + dx, y: d.t0.y + dy };
  let guides: Guides = NO_GUIDES;
  // A turned clip does not snap: its bounds are not what lines up.
  if (!alt && tr.rotate === 0) {
    const snapped = snapRect(boundsOf(frameOf(tr, c.own)), d.targets, tol);
    tr = { ...tr, x: tr.x + snapped.dx, y: tr.y + snapped.dy };
    guides = { gx: snapped.gx, gy: snapped.gy };
  }
  return { drag: { ...d, moving: true, t: tr }, guides, preview: { place: { clip: d.id, box: boxValue(tr, c.own) } } };
}

function stepClipScale(d: Of<'clip-scale'>, c: ClipInfo | null, dx: number, dy: number, keys: Keys, tol: number): Step | null {
  if (!c) return null;
  const corner = d.hx !== 0 && d.hy !== 0;
  const proportional = c.kind !== 'video' || (corner ? !keys.shift : keys.shift);
  const f0 = frameOf(d.t0, c.own);
  let f = resizeFrame(f0, d.hx, d.hy, { x: dx, y: dy }, { proportional, fromCentre: keys.alt });
  let guides: Guides = NO_GUIDES;
  if (!keys.alt && f0.r === 0) {
    const snapped = snapResize(f0, f, d.hx, d.hy, d.targets, tol, proportional);
    f = snapped.f;
    guides = { gx: snapped.gx, gy: snapped.gy };
  }
  // Scale factors against the clip's own size are held; with the aspect kept both take one.
  const kx = held(f.w / c.own.w, CLIP_SCALE) / (f.w / c.own.w);
  const ky = held(f.h / c.own.h, CLIP_SCALE) / (f.h / c.own.h);
  if (proportional) {
    const k = f.w >= f0.w ? Math.min(kx, ky) : Math.max(kx, ky);
    if (k !== 1) f = pivoted(f0, f.w * k, f.h * k, d.hx, d.hy, keys.alt);
  } else if (kx !== 1 || ky !== 1) f = pivoted(f0, f.w * kx, f.h * ky, d.hx, d.hy, keys.alt);
  const tr = transformFromFrame(f, c.own);
  return { drag: { ...d, t: tr }, guides, preview: { place: { clip: d.id, box: boxValue(tr, c.own) } } };
}

function stepLayerMove(d: Of<'layer-move'>, dx: number, dy: number, alt: boolean, tol: number, scale: number): Step | null {
  if (!d.moving && Math.hypot(dx, dy) * scale < LAYER_MOVE_PX) return null;
  let sdx = dx;
  let sdy = dy;
  let guides: Guides | undefined;
  if (!alt && d.targets.length) {
    const r = d.layer.rect;
    const snapped = snapRect({ ...r, x: r.x + dx, y: r.y + dy }, d.targets, tol);
    sdx += snapped.dx;
    sdy += snapped.dy;
    guides = { gx: snapped.gx, gy: snapped.gy };
  }
  const g = { ...d.layer.geo.g, t: travelT(d.layer, sdx, sdy) };
  return { drag: { ...d, moving: true, g }, guides, preview: { paint: { handle: d.layer.handle, g } } };
}

function stepLayerScale(d: Of<'layer-scale'>, dx: number, dy: number, keys: Keys, tol: number): Step {
  const l = d.layer;
  const corner = d.hx !== 0 && d.hy !== 0;
  const f0 = l.frame;
  let f = resizeFrame(f0, d.hx, d.hy, { x: dx, y: dy }, { proportional: corner && !keys.shift, fromCentre: keys.alt });
  if (!keys.alt && Math.abs(f0.r) < 0.01 && d.targets.length) f = snapResize(f0, f, d.hx, d.hy, d.targets, tol, corner && !keys.shift).f;
  const g0 = l.geo.g;
  const sx = r4(held(g0.s[0] * (f.w / f0.w), LAYER_SCALE));
  const sy = r4(held(g0.s[1] * (f.h / f0.h), LAYER_SCALE));
  // The held factors give the frame drawn; its pivot stays where it was.
  const held2 = pivoted(f0, f0.w * (sx / g0.s[0]), f0.h * (sy / g0.s[1]), d.hx, d.hy, keys.alt);
  const g = { ...g0, s: [sx, sy] as [number, number] };
  const center = { x: held2.cx, y: held2.cy };
  return { drag: { ...d, g, center }, preview: { paint: { handle: l.handle, g, center } } };
}

/** A turn from the press's angle `a0` about `about` to the pointer; Shift turns in 15° steps. */
const turnTo = (about: Point, a0: number, p: Point, shift: boolean) => {
  const r = angle(about, p) - a0;
  return shift ? Math.round(r / 15) * 15 : r;
};

function stepClipRotate(d: Of<'clip-rotate'>, c: ClipInfo | null, p: Point, shift: boolean): Step | null {
  if (!c) return null;
  const f0 = frameOf(d.t0, c.own);
  let r = d.t0.rotate + angle({ x: f0.cx, y: f0.cy }, p) - d.a0;
  if (shift) r = Math.round(r / 15) * 15;
  const tr = { ...d.t0, rotate: r1(normalAngle(r)) };
  return { drag: { ...d, t: tr }, preview: { place: { clip: d.id, box: boxValue(tr, c.own) } } };
}

function stepLayerRotate(d: Of<'layer-rotate'>, p: Point, shift: boolean): Step {
  const l = d.layer;
  let r = l.geo.g.r + angle({ x: l.frame.cx, y: l.frame.cy }, p) - d.a0;
  if (shift) r = Math.round(r / 15) * 15;
  const g = { ...l.geo.g, r: r1(normalAngle(r)) };
  return { drag: { ...d, g }, preview: { paint: { handle: l.handle, g } } };
}

/** The travel since the press, null until it reaches 4 screen px; Shift keeps its larger part. */
function travel(x0: number, y0: number, moving: boolean, p: Point, shift: boolean, scale: number): [number, number] | null {
  let dx = p.x - x0;
  let dy = p.y - y0;
  if (!moving && Math.hypot(dx, dy) * scale < LAYER_MOVE_PX) return null;
  if (shift) { if (Math.abs(dx) > Math.abs(dy)) dy = 0; else dx = 0; }
  return [dx, dy];
}

/** A layer group drag: every member moved, scaled about the group's opposite side or turned about
 *  its centre, painted by the film page. */
function stepLayerGroup(d: GroupDrag, p: Point, shift: boolean, scale: number): Step | null {
  let drag: GroupDrag;
  if (d.kind === 'layers-move') {
    const v = travel(d.x0, d.y0, d.moving, p, shift, scale);
    if (!v) return null;
    drag = { ...d, moving: true, g: moveGroup(d.items, v[0], v[1]) };
  } else if (d.kind === 'layers-scale') {
    const f = groupFactors(d.box, d.handle, { x: p.x - d.x0, y: p.y - d.y0 });
    drag = { ...d, g: scaleGroup(d.items, f.kx, f.ky, f.anchor) };
  } else drag = { ...d, g: turnGroup(d.items, turnTo(d.about, d.a0, p, shift), d.about) };
  const g = drag.g;
  return { drag, preview: { paintMany: { items: d.items.map((l, i) => ({ handle: l.handle, g: g[i] })) } } };
}

/** A clip group drag: every member moved, scaled or turned likewise, placed by the film page. */
function stepClipGroup(d: ClipsDrag, p: Point, shift: boolean, ctx: StepCtx): Step | null {
  const cs = d.ids.map(ctx.info);
  if (cs.some((c) => !c)) return null;
  let drag: ClipsDrag;
  if (d.kind === 'clips-move') {
    const v = travel(d.x0, d.y0, d.moving, p, shift, ctx.scale);
    if (!v) return null;
    drag = { ...d, moving: true, t: moveClips(d.t0, v[0], v[1]) };
  } else if (d.kind === 'clips-scale') {
    const f = groupFactors(d.box, d.handle, { x: p.x - d.x0, y: p.y - d.y0 });
    drag = { ...d, t: scaleClips(d.t0, f.kx, f.ky, f.anchor) };
  } else drag = { ...d, t: turnClips(d.t0, cs.map((c) => c!.own), turnTo(d.about, d.a0, p, shift), d.about) };
  const t = drag.t;
  return { drag, preview: { placeMany: d.ids.map((id, i) => ({ clip: id, box: boxValue(t[i], cs[i]!.own) })) } };
}

/** A crop drag: inside it the crop (or the covering picture) moves, at a handle it is resized; the
 *  travel is taken in the clip's own upright axes. */
function stepCrop(d: Of<'crop'>, c: CropState, p: Point, shift: boolean): Step {
  const a = (-c.t.rotate * Math.PI) / 180;
  const tx = p.x - d.x0;
  const ty = p.y - d.y0;
  const dx = tx * Math.cos(a) - ty * Math.sin(a);
  const dy = tx * Math.sin(a) + ty * Math.cos(a);
  const ratio = d.ratio ?? (shift ? d.rect0.w / d.rect0.h : null);
  if (d.hx === 0 && d.hy === 0) {
    const next = { ...c, ...cropMoved(c, d.rect0, d.pos0, dx, dy) };
    const moved = next.pos[0] !== c.pos[0] || next.pos[1] !== c.pos[1];
    return { crop: next, ...(moved ? { preview: { look: { clip: c.id, css: cropLook(next) } } } : {}) };
  }
  return { crop: { ...c, rect: resizeCrop(d.rect0, d.hx, d.hy, dx, dy, c.drawn, ratio) } };
}

// ---- finish ---------------------------------------------------------------------------------------

/** What a let-go drag comes to: a click at its press (Alt cycles, Shift adds), a click picking a
 *  clip of a clip group, a marquee or a region to take, or a change to keep: a clip's box, a clip
 *  group's boxes, a layer's geometry (with the layer as it shows now) or a layer group's. */
export type Finish =
  | { then: 'click'; x: number; y: number; alt: boolean; shift: boolean }
  | { then: 'clickClip'; x: number; y: number }
  | { then: 'marquee'; rect: Rect; shift: boolean; remembered: Layer[] }
  | { then: 'region'; x0: number; y0: number; x: number; y: number }
  | { then: 'box'; id: string; t: Transform }
  | { then: 'boxes'; ids: string[]; t: Transform[] }
  | { then: 'layer'; layer: Layer; g: G; shown: Layer }
  | { then: 'layers'; items: Layer[]; g: G[]; rects: (Rect | null)[] | null }
  | null;

/** A layer's last paint by the film page: its geometry, rectangle and frame. */
export type Painted = { g: G; rect: Rect; frame: Frame };

/** A drag let go; `painted` is the last paint of a single layer's drag, `groupRects` the rectangles
 *  the film page last painted a layer group at, `alt` whether Alt is held. Null: nothing to do. */
export function finishDrag(d: Drag, painted: Painted | null, groupRects: (Rect | null)[] | null, alt: boolean): Finish {
  if (d.kind === 'marquee') {
    const r = rectOf(d.x0, d.y0, d.x, d.y);
    if (r.w < MARQUEE_PX || r.h < MARQUEE_PX) return { then: 'click', x: d.x0, y: d.y0, alt, shift: !!d.shift };
    return { then: 'marquee', rect: r, shift: !!d.shift, remembered: d.remembered ?? [] };
  }
  const click: Finish = { then: 'click', x: 'x0' in d ? d.x0 : 0, y: 'y0' in d ? d.y0 : 0, alt: false, shift: false };
  if (groupDrag(d)) {
    // Without travel it is a click: the one layer under the point is selected on its own.
    if (d.kind === 'layers-move' && !d.moving) return click;
    if (JSON.stringify(d.g) === JSON.stringify(d.items.map((l) => l.geo.g))) return null;
    return { then: 'layers', items: d.items, g: d.g, rects: groupRects };
  }
  if (clipsDrag(d)) {
    if (d.kind === 'clips-move' && !d.moving) return { then: 'clickClip', x: d.x0, y: d.y0 };
    return d.t !== d.t0 ? { then: 'boxes', ids: d.ids, t: d.t } : null;
  }
  if (d.kind === 'region') return { then: 'region', x0: d.x0, y0: d.y0, x: d.x, y: d.y };
  if (d.kind === 'crop') return null;
  if (d.kind === 'clip-move' && !d.moving) return click;
  if (d.kind === 'clip-move' || d.kind === 'clip-scale' || d.kind === 'clip-rotate') return d.t !== d.t0 ? { then: 'box', id: d.id, t: d.t } : null;
  if (d.kind === 'layer-move' && !d.moving) return click;
  const l = d.layer;
  const g = d.kind === 'layer-scale' ? painted?.g ?? d.g : d.g;
  if (JSON.stringify(g) === JSON.stringify(l.geo.g)) return null;
  // The new place shows at once, where the film page painted it.
  const shown = { ...l, geo: { ...l.geo, g }, ...(painted?.frame ? { frame: painted.frame } : {}), ...(painted?.rect ? { rect: painted.rect } : {}) };
  return { then: 'layer', layer: l, g, shown };
}

// ---- the edits ------------------------------------------------------------------------------------

/** The `props` edit that places clips by their transforms; null with no clip. */
export function boxEdit(list: { id: string; t: Transform; own: Size }[]): PropsOp | null {
  if (!list.length) return null;
  return { op: 'props', edits: list.map((c) => ({ clip: c.id, prop: 'box', value: boxValue(c.t, c.own) })) };
}

/** A layer's geometry as its override patch: one scale when both axes take the same. */
export const layerPatch = (g: G): LayerPatch => ({ t: g.t, s: g.s[0] === g.s[1] ? g.s[0] : g.s, r: g.r });

/** A rider: another line of the page that moves with an edited one, with its own patch. */
export type Rider = { at: string; n?: number; patch: LayerPatch };

/** The `props` edit that keeps a layer's new geometry over its clip's overrides, with the riders of
 *  the lines it edits laid over them too. */
export function layerEdit(overrides: unknown, l: Layer, g: G, riders: unknown): Op {
  let list = applyOverride(overrides, l.at, l.n, layerPatch(g));
  for (const r of Array.isArray(riders) ? (riders as Rider[]) : []) list = applyOverride(list, r.at, r.n, r.patch);
  return { op: 'props', edits: [{ clip: l.clip, prop: 'overrides', value: list }] };
}

/** The one edit that keeps a layer group's new geometry, every member's riders (`riders[i]`, as the
 *  film page gave them) following it; null when no member's clip is in the film. */
export function layersEdit(film: Film | null, items: Layer[], gs: G[], riders: unknown[]): Op | null {
  const changes: { layer: Layer; patch: LayerPatch }[] = [];
  for (let i = 0; i < items.length; i++) {
    const l = items[i];
    changes.push({ layer: l, patch: layerPatch(gs[i]) });
    const mine = riders[i];
    for (const r of Array.isArray(mine) ? (mine as Rider[]) : []) changes.push({ layer: { ...l, at: r.at, n: r.n }, patch: r.patch });
  }
  return overridesEdit(film, changes);
}

/** The `style` edit crop mode keeps when it closes: the crop and the picture's position, each only
 *  when changed (to the hundredth); null when neither changed. */
export function cropEdit(c: CropState): Op | null {
  const next = cropFromRect(c.rect, c.drawn);
  const same = (a: number[], b: number[]) => a.every((v, i) => Math.round(v * 100) === Math.round(b[i] * 100));
  const patch: Record<string, string | null> = {};
  if (!same(next, c.crop0)) patch['clip-path'] = cropCss(next as typeof c.crop0, c.radius);
  if (!same(c.pos, c.pos0)) patch['object-position'] = `${Math.round(c.pos[0] * 100) / 100}% ${Math.round(c.pos[1] * 100) / 100}%`;
  if (Object.keys(patch).length === 0) return null;
  const style = mergeStyle(c.style, patch);
  return { op: 'props', edits: [{ clip: c.id, prop: 'style', value: style || null }] };
}

/** The `overrides` edit that keeps a text retyped in place, with the style the typing held. */
export function textEdit(overrides: unknown, l: Layer, value: string, hold?: Record<string, string>): Op {
  const list = applyOverride(overrides, l.at, l.n, { text: value, ...(hold ? { style: hold } : {}) });
  return { op: 'props', edits: [{ clip: l.clip, prop: 'overrides', value: list }] };
}
