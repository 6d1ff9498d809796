// The side panes of the project page as far as their screens exist yet: the layers pane keeps its
// place, the inspector shows the selected clip; and the seams between panes that resize them by
// pointer or arrow keys. The assets pane is the media pool (MediaPool.tsx).
import { useRef, type KeyboardEvent } from 'react';
import { useWords } from '../../lib/prefs';
import { seamStep } from './layout';

export function LayersPane({ width }: { width: number }) {
  const t = useWords();
  return (
    <aside className="pane layers-pane" style={{ width }} aria-label={t('editor.layers')} data-pane="layers">
      <h2>{t('editor.layers')}</h2>
      <p className="muted">{t('editor.layersEmpty')}</p>
    </aside>
  );
}

const seconds = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? `${Math.round(v * 1000) / 1000} s` : '—');

export function InspectorPane({ width, clip, lengthMs }: { width: number; clip: any | null; lengthMs: number | null }) {
  const t = useWords();
  return (
    <aside className="pane inspector-pane" style={{ width }} aria-label={t('editor.inspector')} data-pane="inspector">
      <h2>{t('editor.inspector')}</h2>
      {clip ? (
        <dl className="facts">
          <dt>{t('editor.clip')}</dt><dd>{String(clip.id ?? '')}</dd>
          <dt>{t('editor.source')}</dt><dd>{String(clip.src ?? '')}</dd>
          <dt>{t('editor.start')}</dt><dd>{seconds(clip.at ?? 0)}</dd>
          <dt>{t('editor.length')}</dt><dd>{lengthMs === null ? '—' : seconds(lengthMs / 1000)}</dd>
          {clip.speed !== undefined ? <><dt>{t('editor.speed')}</dt><dd>{String(clip.speed)}×</dd></> : null}
          {clip.volume !== undefined ? <><dt>{t('editor.volume')}</dt><dd>{String(clip.volume)}</dd></> : null}
        </dl>
      ) : <p className="muted">{t('editor.noSelection')}</p>}
    </aside>
  );
}

/** A seam that resizes a pane: `sign` is +1 when moving right or down grows it. `onSize` hears every
 *  step and, with `done`, the end of the resize. */
export function Seam({ vertical, value, sign, onSize }: {
  vertical: boolean; value: number; sign: 1 | -1; onSize: (px: number, done: boolean) => void;
}) {
  const t = useWords();
  const start = useRef<{ at: number; value: number } | null>(null);
  const key = (e: KeyboardEvent) => {
    const step = seamStep(e.key, e.shiftKey, vertical ? 'ArrowDown' : 'ArrowRight');
    if (step === null) return;
    e.preventDefault();
    onSize(value + sign * step, true);
  };
  return (
    <div className={`seam ${vertical ? 'seam-h' : 'seam-v'}`} role="separator" tabIndex={0} aria-label={t('editor.seam')}
      aria-orientation={vertical ? 'horizontal' : 'vertical'} onKeyDown={key}
      onPointerDown={(e) => {
        (e.currentTarget as HTMLElement).setPointerCapture(e.pointerId);
        start.current = { at: vertical ? e.clientY : e.clientX, value };
      }}
      onPointerMove={(e) => {
        if (!start.current) return;
        onSize(start.current.value + sign * ((vertical ? e.clientY : e.clientX) - start.current.at), false);
      }}
      onPointerUp={(e) => {
        if (!start.current) return;
        const v = start.current.value + sign * ((vertical ? e.clientY : e.clientX) - start.current.at);
        start.current = null;
        onSize(v, true);
      }} />
  );
}
