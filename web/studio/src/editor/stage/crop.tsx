// Crop mode of a whole video or still clip: what it holds while open, the crop frame drawn over the
// clip's whole picture (the outside darkened, a rule of thirds inside, corner and edge handles) and
// the bar under it with the size, the aspect choices and Cancel and Done. The gestures and the
// commit are the stage's; the arithmetic is tools.ts's.
//
//   const c = openCrop(info, transform, 'inset(10% 0% 0% 0%)');
//   <CropOverlay c={c} s={scale} stage={stage} onRatio={...} onCancel={...} onDone={...} />

import { useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { useWords } from '../../lib/prefs';
import type { Rect, Size, Transform } from './geometry';
import { FrameHandles } from './handles';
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

type Props = {
  c: CropState; s: number; stage: Size;
  onRatio: (choice: string) => void; onCancel: () => void; onDone: () => void;
};

export function CropOverlay({ c, s, stage, onRatio, onCancel, onDone }: Props) {
  const t = useWords();
  const { x, y } = c.t;
  const box: CSSProperties = {
    position: 'absolute', left: x * s, top: y * s, width: c.drawn.w * s, height: c.drawn.h * s,
    transform: c.t.rotate ? `rotate(${c.t.rotate}deg)` : undefined, overflow: 'hidden', pointerEvents: 'none',
  };
  const r = c.rect;
  const thirds = [1, 2].flatMap((i) => [
    <i key={`v${i}`} style={{ position: 'absolute', left: `${(i * 100) / 3}%`, top: 0, bottom: 0, width: 1, background: 'rgba(255,255,255,.5)' }} />,
    <i key={`h${i}`} style={{ position: 'absolute', top: `${(i * 100) / 3}%`, left: 0, right: 0, height: 1, background: 'rgba(255,255,255,.5)' }} />,
  ]);
  const frame = { cx: x + r.x + r.w / 2, cy: y + r.y + r.h / 2, w: r.w, h: r.h, r: 0 };
  const below = (y + r.y + r.h) * s + 10;
  const above = (y + r.y) * s - 40;
  // With no room below or above, the bar sits inside the frame's bottom, clear of the top handles.
  const barTop = below + 30 <= stage.h * s ? below : above >= 0 ? above : (y + r.y + r.h) * s - 40;
  const stop = (e: React.PointerEvent) => e.stopPropagation();
  // The bar is centred under the frame and held inside the stage's width.
  const bar = useRef<HTMLDivElement>(null);
  const [barW, setBarW] = useState(0);
  useLayoutEffect(() => { setBarW(bar.current?.offsetWidth ?? 0); });
  const barLeft = Math.max(0, Math.min(stage.w * s - barW, (x + r.x + r.w / 2) * s - barW / 2));
  return (
    <>
      <div className="stage-crop" data-crop={c.id} style={box}>
        <div className="stage-crop-rect" style={{
          position: 'absolute', left: r.x * s, top: r.y * s, width: r.w * s, height: r.h * s,
          boxShadow: '0 0 0 100000px rgba(0,0,0,.55)',
        }}>{thirds}</div>
      </div>
      <div style={{ position: 'absolute', inset: 0, transform: c.t.rotate ? `rotate(${c.t.rotate}deg)` : undefined, transformOrigin: `${(x + c.drawn.w / 2) * s}px ${(y + c.drawn.h / 2) * s}px`, pointerEvents: 'none' }}>
        <FrameHandles f={frame} s={s} edges rotate={false} kind="crop" handles attr="crop-handle" />
      </div>
      <div className="stage-crop-bar" data-crop-bar="" ref={bar} onPointerDown={stop} style={{
        position: 'absolute', left: barLeft, top: barTop, height: 30, display: 'flex', gap: 4, alignItems: 'center',
        background: 'rgba(20,20,24,.92)', color: '#fff', borderRadius: 6, padding: '0 6px', whiteSpace: 'nowrap', font: '12px sans-serif',
      }}>
        <span data-crop-size="">{`${Math.round(r.w)} × ${Math.round(r.h)}`}</span>
        {RATIOS.map(([name]) => (
          <button key={name} type="button" data-ratio={name} aria-pressed={c.ratio === name} onClick={() => onRatio(name)}>
            {name === 'free' ? t('stage.cropFree') : name === 'original' ? t('stage.cropOriginal') : name}
          </button>
        ))}
        <button type="button" data-crop-cancel="" title={t('stage.cropCancelHint')} onClick={onCancel}>{t('stage.cropCancel')}</button>
        <button type="button" data-crop-done="" title={t('stage.cropDoneHint')} onClick={onDone}>{t('stage.cropDone')}</button>
      </div>
    </>
  );
}
