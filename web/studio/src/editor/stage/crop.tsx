// Crop mode of a whole video or still clip: the crop frame drawn over the clip's whole picture (the
// outside darkened, a rule of thirds inside, corner and edge handles) and the bar under it with the
// size, the aspect choices and Cancel and Done. The gestures and the commit are the stage's; the
// state and arithmetic are cropState.ts's and tools.ts's.
//
//   <CropOverlay c={c} s={scale} stage={stage} onRatio={...} onCancel={...} onDone={...} />

import { useLayoutEffect, useRef, useState, type CSSProperties } from 'react';
import { useWords } from '../../lib/prefs';
import type { Size } from './geometry';
import { FrameHandles } from './handles';
import { RATIOS } from './tools';
import type { CropState } from './cropState';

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
