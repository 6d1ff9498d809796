// Editing a clip's or a layer's mask, apart from its drawing: the editing record that the
// inspector's mask section (or the stage's Mask menu) hands the page, where the handles sit over the
// selection's frame, and the drags that change the mask.
//
//   page.editMask(maskEditing(clipId, () => clipTarget(page, clipId, size)));
//
// Geometry is worked in the frame's own upright axes in stage px: the mask's centre sits at
// (x% of the frame's width, y% of its height); lengths in mask units are hundredths of the frame's
// shorter side.

import { maskLook, normaliseMask, readMaskCss, type Mask, type MaskShape } from '../inspector/look';
import type { LookChange, LookTarget } from '../inspector/targets';
import type { MaskEditing, MaskOnPicture } from '../page/contracts';
import type { ProjectPage } from '../page/page';
import { resizeFrame, type Frame } from './geometry';
import { DIRS } from './handleGeometry';

const BOXED: MaskShape[] = ['ellipse', 'rect', 'star', 'heart'];
const TURNING: MaskShape[] = ['linear', 'mirror', 'rect', 'star', 'heart'];
const FEATHERING: MaskShape[] = ['linear', 'mirror', 'ellipse', 'rect'];
const DEFAULT_MASK: Omit<Mask, 'shape'> = { x: 50, y: 50, w: 50, h: 50, rotate: 0, feather: 0, radius: 0, invert: false };

/** The style change that writes a mask (null: none) for a target, its edge fades kept before it and
 *  its stroke following the new outline (dropped with the mask). */
export const maskChange = (tg: LookTarget, m: Mask | null): LookChange => maskLook(tg.read, tg.size, m, 'keep');

/** The mask of a new shape built from the old one: the centre kept, a box kept from a boxed shape
 *  (else half the frame), the mirror's band kept (else 30), the rest as it was. */
export function shapedMask(old: Mask | null, shape: MaskShape): Mask {
  const next: Mask = { ...(old ?? { shape, ...DEFAULT_MASK }), shape };
  if (!old || !BOXED.includes(old.shape)) {
    next.w = 50;
    next.h = shape === 'mirror' ? (old?.shape === 'mirror' ? old.h : 30) : 50;
  }
  return next;
}

/** An editing record over a look target read afresh at every call (the film moves on meanwhile). */
export function maskEditing(target: string, look: () => LookTarget | null): MaskEditing {
  return {
    target,
    get mask() {
      const tg = look();
      return tg ? readMaskCss(tg.read('mask-image'), tg.size)?.mask ?? null : null;
    },
    preview: (m) => { const tg = look(); tg?.preview(maskChange(tg, m)); },
    commit: async (m) => {
      const tg = look();
      return tg ? tg.write(maskChange(tg, m)) : null;
    },
    cancel: () => { look()?.preview(null); },
  };
}

/** How a look section offers mask editing on the picture: the record being edited, and the page's
 *  setter of it. */
export const maskOnPicture = (page: ProjectPage): MaskOnPicture => ({
  editing: page.maskEdit,
  edit: (m) => {
    // A clip picked on the timeline is taken as a whole on the stage, where its handles show.
    if (m && !m.target.includes(' ')) page.stageLayers?.selectClip(m.target);
    page.editMask(m);
  },
});

/** The clip menu's Mask: the chosen shape is written from the old mask and its handles open; None
 *  takes the mask away. */
export async function startMask(page: ProjectPage, edit: MaskEditing, shape: MaskShape | null) {
  const old = edit.mask;
  if (shape === null) {
    page.editMask(null);
    if (old) await edit.commit(null);
    return;
  }
  const failed = await edit.commit(shapedMask(old, shape));
  if (!failed) page.editMask(edit);
}

// ---- where the handles sit -----------------------------------------------------------------------

export type P = { x: number; y: number };
export type MaskHandles = {
  centre: P; shorter: number;
  /** The shape's box in the frame's px (boxed shapes), null for a line or band. */
  box: Frame | null;
  /** The line's direction and the outward normal (towards what the mask hides). */
  along: P; out: P;
  turn: P | null; feather: P | null;
  /** Resize squares by name: the band's two edges, or the box's corners and edge middles. */
  sizes: Record<string, P>;
};

export const rad = (d: number) => (d * Math.PI) / 180;
export const add = (p: P, v: P, k: number): P => ({ x: p.x + v.x * k, y: p.y + v.y * k });
export const unitsPx = (shorter: number) => shorter / 100;

/** The handles of a mask over a frame of fw × fh stage px, in the frame's px; `s` is the view scale
 *  (screen px per stage px), for the offsets given in screen px. */
export function maskHandles(m: Mask, fw: number, fh: number, s: number): MaskHandles {
  const shorter = Math.min(fw, fh);
  const u = unitsPx(shorter);
  const centre = { x: (m.x / 100) * fw, y: (m.y / 100) * fh };
  const r = TURNING.includes(m.shape) ? rad(m.rotate) : 0;
  const along = { x: Math.cos(r), y: Math.sin(r) };
  // A gradient at angle a runs along (sin a, -cos a): what lies beyond the line that way is hidden.
  const out = { x: Math.sin(r), y: -Math.cos(r) };
  const feather = (m.feather * u) / 2;
  const sizes: Record<string, P> = {};
  if (!BOXED.includes(m.shape)) {
    const half = m.shape === 'mirror' ? (m.h * u) / 2 : 0;
    if (m.shape === 'mirror') {
      sizes['band-out'] = add(centre, out, half);
      sizes['band-in'] = add(centre, out, -half);
    }
    return {
      centre, shorter, box: null, along, out, sizes,
      turn: add(centre, along, 48 / s),
      feather: add(centre, out, half + feather + 16 / s),
    };
  }
  const w = (m.w / 100) * fw;
  const h = (m.h / 100) * fh;
  const down = { x: -Math.sin(r), y: Math.cos(r) };
  for (const [name, hx, hy] of [['nw', -1, -1], ['n', 0, -1], ['ne', 1, -1], ['e', 1, 0], ['se', 1, 1], ['s', 0, 1], ['sw', -1, 1], ['w', -1, 0]] as const) {
    sizes[name] = add(add(centre, along, (hx * w) / 2), down, (hy * h) / 2);
  }
  return {
    centre, shorter, box: { cx: centre.x, cy: centre.y, w, h, r: m.rotate * (TURNING.includes(m.shape) ? 1 : 0) }, along, out: down, sizes,
    turn: TURNING.includes(m.shape) ? add(centre, down, -(h / 2 + 22 / s)) : null,
    feather: FEATHERING.includes(m.shape) ? add(centre, down, h / 2 + feather + 16 / s) : null,
  };
}

// ---- the drags -----------------------------------------------------------------------------------

export type MaskGrip = 'move' | 'turn' | 'feather' | 'band-out' | 'band-in' | 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
const r2 = (v: number) => Math.round(v * 100) / 100;
const angleOf = (c: P, p: P) => (Math.atan2(p.y - c.y, p.x - c.x) * 180) / Math.PI;

/** The mask after a drag of one grip from `p0` to `p` (both in the frame's upright px), normalised;
 *  Shift turns in 15° steps and keeps a box's aspect at a corner, Alt sizes from the far side. */
export function draggedMask(m0: Mask, grip: MaskGrip, p0: P, p: P, fw: number, fh: number, keys: { shift: boolean; alt: boolean }): Mask {
  const g = maskHandles(m0, fw, fh, 1);
  const u = unitsPx(g.shorter);
  const dx = p.x - p0.x;
  const dy = p.y - p0.y;
  let m: Mask = { ...m0 };
  if (grip === 'move') m = { ...m0, x: r2(m0.x + (dx / fw) * 100), y: r2(m0.y + (dy / fh) * 100) };
  else if (grip === 'turn') {
    let turn = m0.rotate + angleOf(g.centre, p) - angleOf(g.centre, p0);
    if (keys.shift) turn = Math.round(turn / 15) * 15;
    m = { ...m0, rotate: turn };
  } else if (grip === 'feather') {
    const grow = 2 * (dx * g.out.x + dy * g.out.y);
    m = { ...m0, feather: Math.max(0, m0.feather + grow / u) };
  } else if (grip === 'band-out' || grip === 'band-in') {
    const sign = grip === 'band-out' ? 1 : -1;
    const travel = sign * (dx * g.out.x + dy * g.out.y);
    const half = (m0.h * u) / 2;
    if (keys.alt) {
      // The opposite edge stays: the band grows by the travel and its centre moves by half of it.
      const c = add(g.centre, g.out, (sign * travel) / 2);
      m = { ...m0, h: Math.max(0, (2 * half + travel) / u), x: r2((c.x / fw) * 100), y: r2((c.y / fh) * 100) };
    } else m = { ...m0, h: Math.max(0, (2 * (half + travel)) / u) };
  } else if (g.box) {
    const [hx, hy] = DIRS[grip];
    const corner = hx !== 0 && hy !== 0;
    const f = resizeFrame(g.box, hx, hy, { x: dx, y: dy }, { proportional: corner && keys.shift, fromCentre: !keys.alt });
    m = { ...m0, x: r2((f.cx / fw) * 100), y: r2((f.cy / fh) * 100), w: (f.w / fw) * 100, h: (f.h / fh) * 100 };
  }
  return normaliseMask(m, { w: fw, h: fh });
}

/** The words by the pointer while a grip is dragged. */
export function gripLabel(m: Mask, grip: MaskGrip, feather: string): string {
  const one = (v: number) => (Math.round(v * 10) / 10).toString();
  if (grip === 'move') return `${one(m.x)}%, ${one(m.y)}%`;
  if (grip === 'turn') return `${Math.round(m.rotate)}°`;
  if (grip === 'feather') return `${feather} ${one(m.feather)}%`;
  if (grip === 'band-out' || grip === 'band-in') return `${one(m.h)}%`;
  return `${one(m.w)}% × ${one(m.h)}%`;
}
