// The side panes of the project page as far as their screens exist yet: the layers pane keeps its
// place (the inspector is inspector/Inspector.tsx); and the seams between panes that resize them by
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
