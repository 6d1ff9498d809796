// What the stage draws over the film's picture, from what it is given: the outlines (hovered, linked,
// members, drafted), the selection's frame with its handles and size label, the mask's handles,
// crop mode, the marquee or region, the region hint and flash, the measure lines, the snap guides,
// a picture drop's target, the pointed layer and the context menu. It holds no state and decides
// nothing: the Stage component passes the handlers its parts act through.
//
//   <StageView root={root} s={scale} stage={stage} drawing={stageDrawing(S, live, groupLive)} ... />

import type { CSSProperties, RefObject } from 'react';
import { createPortal } from 'react-dom';
import { useWords } from '../../lib/prefs';
import { ContextMenu, type MenuAt, type MenuItem } from '../../lib/ui/ContextMenu';
import { CropOverlay } from './crop';
import type { CropState } from './cropState';
import type { Guides } from './gestures';
import type { Frame, Rect, Size } from './geometry';
import { BLUE, labelTop } from './handleGeometry';
import { FrameHandles } from './handles';
import { MaskOverlay } from './mask';
import type { StageDrawing } from './outline';
import type { MeasureLine } from './tools';

type StageViewProps = {
  root: RefObject<HTMLDivElement | null>;
  /** Screen px per stage px. */
  s: number;
  stage: Size;
  drawing: StageDrawing;
  selKind: string | undefined;
  dragging: string | null;
  editing: boolean;
  lost: boolean;
  crop: CropState | null;
  hover: { f: Frame } | null;
  drafted: Frame[];
  guides: Guides;
  flash: { box: Rect; fading: boolean } | null;
  hint: { x: number; y: number } | null;
  /** Whether regions can be pointed to the chat. */
  refer: boolean;
  measure: { b: Rect; lines: MeasureLine[] } | null;
  menu: { at: MenuAt; items: MenuItem[] } | null;
  pointed: Rect | null;
  dropOver: Rect | null;
  on: {
    drop: Record<string, (e: React.DragEvent) => void>;
    down: (e: React.PointerEvent) => void; move: (e: React.PointerEvent) => void; up: (e?: React.PointerEvent) => void;
    lostCapture: () => void; leave: () => void; doubleClick: () => void; menu: (e: React.MouseEvent) => void; closeMenu: () => void;
    cropRatio: (choice: string) => void; cropCancel: () => void; cropDone: () => void;
  };
};

export function StageView(v: StageViewProps) {
  const t = useWords();
  const { s, drawing: d, on } = v;
  const screen = (r: Rect): CSSProperties => ({ position: 'absolute', left: r.x * s, top: r.y * s, width: r.w * s, height: r.h * s });
  const outline = d.outline;
  return (
    <div className="stage" ref={v.root} data-stage="" data-selected={d.selected} data-editing={v.editing ? '' : undefined}
      data-stage-busy={v.lost ? '' : undefined} data-lost={v.lost ? '' : undefined}
      style={v.editing ? { pointerEvents: 'none' } : v.hint ? { cursor: 'crosshair' } : undefined}
      onPointerLeave={on.leave}
      {...on.drop} onPointerDown={on.down} onPointerMove={on.move} onDoubleClick={on.doubleClick} onContextMenu={on.menu} onPointerUp={on.up} onPointerCancel={() => on.up()} onLostPointerCapture={on.lostCapture}>
      {v.hover && !v.dragging ? <Outline f={v.hover.f} s={s} tone="hover" /> : null}
      {d.linked.map((f, i) => <Outline key={`k${i}`} f={f} s={s} tone="linked" />)}
      {d.members.map((f, i) => <Outline key={`m${i}`} f={f} s={s} tone="member" />)}
      {v.drafted.map((f, i) => <Outline key={`d${i}`} f={f} s={s} tone="draft" />)}
      {outline ? (
        <>
          <FrameHandles f={outline.f} s={s} edges={outline.edges} rotate kind={outline.kind ?? v.selKind!} handles={outline.handles && !v.editing} />
          <span className="stage-label" data-label="" style={{
            position: 'absolute', left: outline.f.cx * s, top: labelTop(outline.f, s, v.stage), transform: 'translateX(-50%)', height: 16,
            lineHeight: '16px', padding: '0 4px', background: BLUE, color: '#fff', font: '11px sans-serif', borderRadius: 3, whiteSpace: 'nowrap', pointerEvents: 'none',
          }}>{outline.locked ? t('timeline.trackLocked') : outline.label}</span>
        </>
      ) : null}
      {d.mask ? <MaskOverlay edit={d.mask.edit} f={d.mask.f} s={s} /> : null}
      {v.dropOver ? <div className="stage-drop" data-picture-drop="" style={{ ...screen(v.dropOver), outline: `2px solid ${BLUE}`, pointerEvents: 'none' }} /> : null}
      {v.crop ? <CropOverlay c={v.crop} s={s} stage={v.stage} onRatio={on.cropRatio} onCancel={on.cropCancel} onDone={on.cropDone} /> : null}
      {d.marquee ? <div className={v.dragging === 'region' ? 'stage-region' : 'stage-marquee'} data-marquee={v.dragging === 'marquee' ? '' : undefined} style={screen(d.marquee)} /> : null}
      {v.flash ? <div className="stage-region" data-region-flash="" style={{ ...screen(v.flash.box), opacity: v.flash.fading ? 0 : 1, transition: 'opacity 300ms' }} /> : null}
      {v.hint && v.refer && !v.dragging ? (
        <span className="stage-region-hint" data-region-hint="" style={{ position: 'absolute', left: v.hint.x * s + 14, top: v.hint.y * s + 14, pointerEvents: 'none', whiteSpace: 'nowrap' }}>{t('stage.regionHint')}</span>
      ) : null}
      {v.measure ? <Measure m={v.measure} s={s} /> : null}
      {v.menu ? createPortal(
        // Presses in the menu are the menu's, not the stage's.
        <div onPointerDown={(e) => e.stopPropagation()} onPointerUp={(e) => e.stopPropagation()} onContextMenu={(e) => { e.stopPropagation(); e.preventDefault(); }}>
          <ContextMenu at={v.menu.at} items={v.menu.items} onClose={on.closeMenu} />
        </div>, document.body) : null}
      {v.pointed ? <div className="stage-point" data-point="" style={{ ...screen(v.pointed), outline: `1px dashed ${BLUE}`, pointerEvents: 'none' }} /> : null}
      {v.guides.gx !== null ? <div className="stage-guide" style={{ position: 'absolute', left: v.guides.gx * s, top: 0, width: 1, height: '100%' }} /> : null}
      {v.guides.gy !== null ? <div className="stage-guide" style={{ position: 'absolute', top: v.guides.gy * s, left: 0, height: 1, width: '100%' }} /> : null}
    </div>
  );
}

const MEASURE = '#f24822';

const TONES: Record<string, CSSProperties> = {
  hover: { border: `1px solid ${BLUE}` },
  member: { border: `1px solid ${BLUE}`, background: 'rgba(13, 153, 255, 0.06)' },
  linked: { border: `2px solid ${BLUE}`, background: 'rgba(13, 153, 255, 0.06)' },
  draft: { border: `1px solid ${BLUE}`, background: 'rgba(13, 153, 255, 0.1)' },
};

/** An outline of a (turned) frame in one of the stage's tones, never smaller than 8 x 8 screen px. */
function Outline({ f, s, tone }: { f: Frame; s: number; tone: keyof typeof TONES }) {
  const w = Math.max(8, f.w * s);
  const h = Math.max(8, f.h * s);
  return (
    <div className={`stage-outline stage-${tone}`} data-outline={tone} style={{
      position: 'absolute', left: f.cx * s - w / 2, top: f.cy * s - h / 2, width: w, height: h, boxSizing: 'border-box', pointerEvents: 'none',
      transform: f.r ? `rotate(${f.r}deg)` : undefined, ...TONES[tone],
    }} />
  );
}

function Measure({ m, s }: { m: { b: Rect; lines: MeasureLine[] }; s: number }) {
  return (
    <svg className="stage-measure" data-measure="" style={{ position: 'absolute', inset: 0, width: '100%', height: '100%', overflow: 'visible', pointerEvents: 'none' }}>
      <rect x={m.b.x * s} y={m.b.y * s} width={m.b.w * s} height={m.b.h * s} fill="none" stroke={MEASURE} />
      {m.lines.map((l, i) => (
        <g key={i}>
          <line x1={l.x1 * s} y1={l.y1 * s} x2={l.x2 * s} y2={l.y2 * s} stroke={MEASURE} strokeDasharray={l.dashed ? '3 3' : undefined} />
          {l.len !== undefined ? (
            <text data-length={l.len} x={((l.x1 + l.x2) / 2) * s + 3} y={((l.y1 + l.y2) / 2) * s - 3} fill={MEASURE} fontSize={11} fontFamily="sans-serif">{l.len}</text>
          ) : null}
        </g>
      ))}
    </svg>
  );
}
