// The arithmetic of several things selected together on the stage: layers of any pages on screen
// (a layer group) and clips linked from the timeline (a clip group). A group drag moves, scales or
// turns every member about the group's rectangle; align and distribute shift the members against
// it; the geometry report tells the inspector where the selection is drawn.
//
//   const items = layers.map(groupItem);
//   const g = scaleGroup(items, rectOfItems(items), 'se', { x: 420, y: 300 });  // every member's g
//   alignGroup(items, 'left');                                                   // the same, aligned

import { alignShift, distributeShifts, unionBox, type Align } from '../inspector/clipEdits';
import { CLIP_SCALE, LAYER_SCALE, held, type Frame, type Rect, type Transform } from './geometry';
import { DIRS } from './handleGeometry';
import type { StageGeometry } from '../page/contracts';

export type G = { t: [number, number]; s: [number, number]; r: number };
/** What the group arithmetic needs of a layer: its painted geometry, stage px per page px, its
 *  parent's rotation, and where it is drawn. */
export type GroupLayer = { rect: Rect; frame?: Frame; geo: { g: G; k: number; parentR: number } };
export type Point = { x: number; y: number };

const r1 = (v: number) => Math.round(v * 10) / 10;
const r4 = (v: number) => Math.round(v * 10000) / 10000;
/** An angle brought into (-180, 180]. */
export const normalAngle = (a: number) => {
  const r = ((a % 360) + 360) % 360;
  return r > 180 ? r - 360 : r;
};
const centreOf = (r: Rect): Point => ({ x: r.x + r.w / 2, y: r.y + r.h / 2 });

/** A stage px travel as the layer's new `t` in its page's own px: turned back by its parent's
 *  rotation, divided by the stage px per page px, each coordinate rounded to 0.1. */
export function travelT(l: Pick<GroupLayer, 'geo'>, dx: number, dy: number): [number, number] {
  const a = (-l.geo.parentR * Math.PI) / 180;
  const k = l.geo.k || 1;
  const x = (dx * Math.cos(a) - dy * Math.sin(a)) / k;
  const y = (dx * Math.sin(a) + dy * Math.cos(a)) / k;
  return [r1(l.geo.g.t[0] + x), r1(l.geo.g.t[1] + y)];
}

/** The rectangle around every member. */
export const groupRect = (items: { rect: Rect }[]): Rect => unionBox(items.map((i) => i.rect));

/** Every member moved by the same stage px travel. */
export const moveGroup = <L extends GroupLayer>(items: L[], dx: number, dy: number): G[] =>
  items.map((l) => ({ ...l.geo.g, t: travelT(l, dx, dy) }));

/** The factors a group scale takes from a handle dragged by a travel: a corner gives one factor, the
 *  pointer's projection on the diagonal from the opposite corner; an edge gives its own axis's. */
export function groupFactors(box: Rect, handle: string, travel: Point): { kx: number; ky: number; anchor: Point } {
  const [hx, hy] = DIRS[handle] ?? [0, 0];
  const c = centreOf(box);
  const anchor = { x: c.x - (hx * box.w) / 2, y: c.y - (hy * box.h) / 2 };
  const grip = { x: c.x + (hx * box.w) / 2, y: c.y + (hy * box.h) / 2 };
  const p = { x: grip.x + travel.x, y: grip.y + travel.y };
  if (hx !== 0 && hy !== 0) {
    const vx = grip.x - anchor.x;
    const vy = grip.y - anchor.y;
    const k = Math.max(0.02, ((p.x - anchor.x) * vx + (p.y - anchor.y) * vy) / (vx * vx + vy * vy || 1));
    return { kx: k, ky: k, anchor };
  }
  const kx = hx !== 0 ? Math.max(0.02, (p.x - anchor.x) / (grip.x - anchor.x || 1)) : 1;
  const ky = hy !== 0 ? Math.max(0.02, (p.y - anchor.y) / (grip.y - anchor.y || 1)) : 1;
  return { kx, ky, anchor };
}

/** Every member scaled by (kx, ky) about the anchor: its centre moves with the scale, its `s` is
 *  multiplied (held within the layer limits, rounded to 0.0001). */
export function scaleGroup<L extends GroupLayer>(items: L[], kx: number, ky: number, anchor: Point): G[] {
  return items.map((l) => {
    const c = centreOf(l.rect);
    const dx = (c.x - anchor.x) * (kx - 1);
    const dy = (c.y - anchor.y) * (ky - 1);
    const g = l.geo.g;
    return { ...g, t: travelT(l, dx, dy), s: [r4(held(g.s[0] * kx, LAYER_SCALE)), r4(held(g.s[1] * ky, LAYER_SCALE))] };
  });
}

/** Every member turned by `turn` degrees about the group's centre: its centre goes round, its `r`
 *  grows by the turn (rounded to 0.1, within (-180, 180]). */
export function turnGroup<L extends GroupLayer>(items: L[], turn: number, about: Point): G[] {
  const a = (turn * Math.PI) / 180;
  return items.map((l) => {
    const c = centreOf(l.rect);
    const ox = c.x - about.x;
    const oy = c.y - about.y;
    const dx = ox * Math.cos(a) - oy * Math.sin(a) - ox;
    const dy = ox * Math.sin(a) + oy * Math.cos(a) - oy;
    return { ...l.geo.g, t: travelT(l, dx, dy), r: r1(normalAngle(l.geo.g.r + turn)) };
  });
}

export type GroupAlign = Align | 'distribute-x' | 'distribute-y';

/** Every member's geometry after aligning its rectangle's edge or centre to the group rectangle's,
 *  or spreading the members evenly between the outermost two (three or more). */
export function alignGroup<L extends GroupLayer>(items: L[], how: GroupAlign): G[] {
  const box = groupRect(items);
  const shifts = how === 'distribute-x' || how === 'distribute-y'
    ? distributeShifts(items.map((l) => l.rect), how === 'distribute-x' ? 'x' : 'y')
    : items.map((l) => alignShift(l.rect, box, how));
  return items.map((l, i) => ({ ...l.geo.g, t: travelT(l, shifts[i].dx, shifts[i].dy) }));
}

/** A place typed for the group (the inspector's X, Y, W, H) as a move or a scale about the group
 *  rectangle's top-left corner, keeping its aspect; null when it does not change anything. */
export function placeGroup<L extends GroupLayer>(items: L[], to: { x?: number; y?: number; w?: number; h?: number }): G[] | null {
  const box = groupRect(items);
  if (to.x !== undefined || to.y !== undefined) {
    const dx = to.x !== undefined ? to.x - box.x : 0;
    const dy = to.y !== undefined ? to.y - box.y : 0;
    return dx === 0 && dy === 0 ? null : moveGroup(items, dx, dy);
  }
  const k = to.w !== undefined ? to.w / (box.w || 1) : to.h !== undefined ? to.h / (box.h || 1) : 1;
  if (!(k > 0) || k === 1) return null;
  return scaleGroup(items, k, k, { x: box.x, y: box.y });
}

// ---- clip groups ----

/** Every clip transform moved by a stage px travel. */
export const moveClips = (ts: Transform[], dx: number, dy: number): Transform[] => ts.map((t) => ({ ...t, x: t.x + dx, y: t.y + dy }));

/** Every clip transform scaled about the anchor: its place and its factors (held within the clip limits). */
export function scaleClips(ts: Transform[], kx: number, ky: number, anchor: Point): Transform[] {
  return ts.map((t) => {
    const sx = held(t.scaleX * kx, CLIP_SCALE);
    const sy = held(t.scaleY * ky, CLIP_SCALE);
    return { ...t, x: anchor.x + (t.x - anchor.x) * (sx / t.scaleX), y: anchor.y + (t.y - anchor.y) * (sy / t.scaleY), scaleX: sx, scaleY: sy };
  });
}

/** Every clip turned about the group's centre: its centre goes round and its rotation grows. */
export function turnClips(ts: Transform[], sizes: { w: number; h: number }[], turn: number, about: Point): Transform[] {
  const a = (turn * Math.PI) / 180;
  return ts.map((t, i) => {
    const w = sizes[i].w * t.scaleX;
    const h = sizes[i].h * t.scaleY;
    const ox = t.x + w / 2 - about.x;
    const oy = t.y + h / 2 - about.y;
    const cx = about.x + ox * Math.cos(a) - oy * Math.sin(a);
    const cy = about.y + ox * Math.sin(a) + oy * Math.cos(a);
    return { ...t, x: cx - w / 2, y: cy - h / 2, rotate: r1(normalAngle(t.rotate + turn)) };
  });
}

// ---- the geometry report ----

/** A number within 0.15 of a whole one is that whole one, else it is kept to one decimal. */
export const reported = (v: number) => (Math.abs(v - Math.round(v)) <= 0.15 ? Math.round(v) : r1(v));

/** A layer group's report: the group rectangle with how many members of which kinds. */
export function groupGeometry(layers: (GroupLayer & { kind: string })[], stage: { w: number; h: number }): StageGeometry {
  const b = groupRect(layers);
  return {
    kind: 'group', x: reported(b.x), y: reported(b.y), w: reported(b.w), h: reported(b.h), r: 0, unit: 1,
    group: { n: layers.length, kinds: [...new Set(layers.map((l) => l.kind))], elements: layers }, stage,
  };
}

/** A whole clip's report: its placed corner, its drawn size and its turn. */
export function clipGeometry(loc: string, t: Transform, own: { w: number; h: number }, stage: { w: number; h: number }): StageGeometry {
  return {
    kind: 'clip', loc, x: reported(t.x), y: reported(t.y), w: reported(own.w * t.scaleX), h: reported(own.h * t.scaleY),
    r: reported(t.rotate), unit: 1, box: own, stage,
  };
}

/** A layer's report: its frame's corner and size, its own turn (what its ancestors and clip add taken
 *  out), and the page px per stage px. */
export function layerGeometry(l: GroupLayer & { at: string; n?: number; geo: GroupLayer['geo'] & { around?: number } }, stage: { w: number; h: number }): StageGeometry {
  const f = l.frame ?? { cx: l.rect.x + l.rect.w / 2, cy: l.rect.y + l.rect.h / 2, w: l.rect.w, h: l.rect.h, r: 0 };
  return {
    kind: 'layer', loc: l.n !== undefined ? `${l.at}#${l.n}` : l.at, x: reported(f.cx - f.w / 2), y: reported(f.cy - f.h / 2),
    w: reported(f.w), h: reported(f.h), r: reported(f.r - (l.geo.around ?? 0)), parentR: l.geo.parentR, unit: 1 / (l.geo.k || 1), stage,
  };
}

/** The members a shift-click leaves: the layer taken out when it was in, else added. */
export function toggled<L extends { handle: number }>(list: L[], l: L): L[] {
  return list.some((x) => x.handle === l.handle) ? list.filter((x) => x.handle !== l.handle) : [...list, l];
}

/** Layers added to a list without repeats (by handle). */
export function withoutRepeats<L extends { handle: number }>(list: L[], more: L[]): L[] {
  const out = [...list];
  for (const l of more) if (!out.some((x) => x.handle === l.handle)) out.push(l);
  return out;
}
