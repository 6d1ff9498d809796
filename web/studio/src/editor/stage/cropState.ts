// Crop mode's state and arithmetic apart from its drawing: what crop mode holds while open, the
// style shown meanwhile, a move of the crop and the ratio of an aspect choice. The rest of the crop
// arithmetic is tools.ts's.
//
//   const c = openCrop(info, transform, 'inset(10% 0% 0% 0%)');

import type { Rect, Size, Transform } from './geometry';
import { RATIOS, coverOverflow, cropOf, cropRect, declarations, mergeStyle, moveCrop, positionOf, radiusOf, type Crop } from './tools';

export type CropState = {
  id: string; t: Transform; own: Size; drawn: Size; style: string; fit: string; radius: number;
  crop0: Crop; pos0: [number, number]; pos: [number, number]; rect: Rect; ratio: string;
};

/** Crop mode for a clip, or null when its `clip-path` is not a crop the stage can edit. */
export function openCrop(id: string, t: Transform, own: Size, style: unknown): CropState | null {
  const crop0 = cropOf(style);
  if (!crop0) return null;
  const text = typeof style === 'string' ? style : '';
  const drawn = { w: own.w * t.scaleX, h: own.h * t.scaleY };
  const fit = declarations(text).find(([n]) => n === 'object-fit')?.[1] ?? 'contain';
  const pos0 = positionOf(text);
  return { id, t, own, drawn, style: text, fit, radius: radiusOf(text), crop0, pos0, pos: pos0, rect: cropRect(crop0, drawn), ratio: 'free' };
}

/** The clip's style shown while crop mode is open: no crop, so the whole picture is seen. */
export const cropLook = (c: CropState) => mergeStyle(c.style, { 'clip-path': 'none', 'object-position': `${c.pos[0]}% ${c.pos[1]}%` });

/** A move of the crop by a travel in the clip's upright axes: with the picture covering its box, an
 *  axis on which it overflows by half a px or more shifts the picture (`object-position`, held
 *  within 0 to 100 %) instead of the rectangle; the rectangle moves on the others. */
export function cropMoved(c: CropState, rect0: Rect, pos0: [number, number], dx: number, dy: number): { rect: Rect; pos: [number, number] } {
  const over = c.fit === 'cover' ? coverOverflow(c.own, c.drawn) : { x: 0, y: 0 };
  const shiftX = over.x >= 0.5;
  const shiftY = over.y >= 0.5;
  const held = (v: number) => Math.min(100, Math.max(0, v));
  const moved = moveCrop(rect0, shiftX ? 0 : dx, shiftY ? 0 : dy, c.drawn);
  return {
    rect: moved,
    pos: [shiftX ? held(pos0[0] - (dx / over.x) * 100) : c.pos[0], shiftY ? held(pos0[1] - (dy / over.y) * 100) : c.pos[1]],
  };
}

/** The ratio of an aspect choice for this clip, null for `free`. */
export function ratioOf(c: CropState, choice: string): number | null {
  const r = RATIOS.find(([n]) => n === choice)?.[1] ?? null;
  return r === 'original' ? c.own.w / c.own.h : r;
}
