// The colour picker: a 240 px panel with a saturation-value square over the hue, a hue strip, an
// alpha strip over a chequer, hex and opacity fields, the eyedropper where the browser has one, and
// the recent colours. Every change is previewed; the end of a drag, an applied field, a recent
// swatch or the eyedropper commits, unless the colour is the one the picker opened with.
//
//   <ColourPicker value="#ff0000" onPreview={(c) => …} onCommit={(c) => …} onClose={() => …} />

import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';
import { useWords } from '../../lib/prefs';
import { hexOfHsv, hsvOfHex, type Hsv } from './colour';
import { recentColours } from './recentColours';

/** The browser's eyedropper, where it has one (the DOM types do not name it yet). */
type EyeDropperClass = new () => { open(): Promise<{ sRGBHex: string }> };

type Props = { value: string; onPreview: (c: string | null) => void; onCommit: (c: string) => void; onClose: () => void };

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

export function ColourPicker({ value, onPreview, onCommit, onClose }: Props) {
  const t = useWords();
  const opened = useRef(hexOfHsv(hsvOfHex(value) ?? { h: 0, s: 0, v: 0, a: 1 }));
  const [c, setC] = useState<Hsv>(() => hsvOfHex(value) ?? { h: 0, s: 0, v: 0, a: 1 });
  const [hex, setHex] = useState(opened.current.slice(0, 7));
  const [pct, setPct] = useState(String(Math.round(c.a * 100)));
  // A field low in the inspector opens its picker below the fold: the pane scrolls to show all of it.
  const root = useRef<HTMLDivElement>(null);
  useEffect(() => { root.current?.scrollIntoView?.({ block: 'nearest' }); }, []);
  const show = (next: Hsv) => {
    setC(next);
    setHex(hexOfHsv(next).slice(0, 7));
    setPct(String(Math.round(next.a * 100)));
    onPreview(hexOfHsv(next));
  };
  const commit = (next: Hsv) => {
    const text = hexOfHsv(next);
    if (text !== opened.current) onCommit(text);
  };
  // One drag helper for the square and both strips: the place in the element, 0 to 1 each way.
  const dragger = (apply: (x: number, y: number) => Hsv) => ({
    onPointerDown: (e: ReactPointerEvent<HTMLDivElement>) => {
      const el = e.currentTarget;
      el.setPointerCapture(e.pointerId);
      const at = (ev: { clientX: number; clientY: number }) => {
        const r = el.getBoundingClientRect();
        return apply(clamp01((ev.clientX - r.left) / r.width), clamp01((ev.clientY - r.top) / r.height));
      };
      let last = at(e);
      show(last);
      const move = (ev: PointerEvent) => { last = at(ev); show(last); };
      const up = () => {
        el.removeEventListener('pointermove', move);
        el.removeEventListener('pointerup', up);
        commit(last);
      };
      el.addEventListener('pointermove', move);
      el.addEventListener('pointerup', up);
    },
  });
  const hue = hexOfHsv({ h: c.h, s: 1, v: 1, a: 1 });
  const solid = hexOfHsv({ ...c, a: 1 });
  const applyHex = () => {
    const next = hsvOfHex(hex);
    if (!next) return setHex(hexOfHsv(c).slice(0, 7));
    const keep = { ...next, a: c.a };
    show(keep);
    commit(keep);
  };
  const applyPct = () => {
    const n = Number(pct);
    if (!Number.isFinite(n)) return setPct(String(Math.round(c.a * 100)));
    const keep = { ...c, a: clamp01(Math.round(n) / 100) };
    show(keep);
    commit(keep);
  };
  const dropper = typeof window !== 'undefined' && 'EyeDropper' in window;
  return (
    <div className="colour-picker" role="dialog" aria-label={t('inspector.colourPicker')} ref={root}>
      <div className="cp-square" data-part="square" style={{ background: hue }} {...dragger((x, y) => ({ ...c, s: x, v: 1 - y }))}>
        <span className="cp-knob" style={{ left: `${c.s * 100}%`, top: `${(1 - c.v) * 100}%` }} />
      </div>
      <div className="cp-strip cp-hue" data-part="hue" {...dragger((x) => ({ ...c, h: Math.min(359.9, Math.round(x * 3600) / 10) }))}>
        <span className="cp-knob" style={{ left: `${(c.h / 360) * 100}%`, top: '50%' }} />
      </div>
      <div className="cp-strip cp-alpha" data-part="alpha" {...dragger((x) => ({ ...c, a: Math.round(x * 100) / 100 }))}>
        <div style={{ position: 'absolute', inset: 0, background: `linear-gradient(to right, transparent, ${solid})`, borderRadius: 4 }} />
        <span className="cp-knob" style={{ left: `${c.a * 100}%`, top: '50%' }} />
      </div>
      <div className="insp-grid">
        <input type="text" name="picker-hex" aria-label={t('inspector.hex')} maxLength={7} value={hex}
          onChange={(e) => setHex(e.target.value.replace(/[^#0-9a-fA-F]/g, ''))} onBlur={applyHex}
          onKeyDown={(e) => { if (e.key === 'Enter') applyHex(); }} />
        <input type="text" name="picker-opacity" aria-label={t('inspector.opacity')} value={pct}
          onChange={(e) => setPct(e.target.value)} onBlur={applyPct} onKeyDown={(e) => { if (e.key === 'Enter') applyPct(); }} />
      </div>
      <div className="cp-recent">
        {recentColours().map((r) => (
          <button key={r} type="button" title={r} className={r.toLowerCase() === hexOfHsv(c).slice(0, 7) ? 'on' : undefined} style={{ background: r }}
            onClick={() => { const next = { ...(hsvOfHex(r) ?? c), a: c.a }; show(next); commit(next); }} />
        ))}
      </div>
      <div className="insp-buttons">
        {dropper ? (
          <button type="button" onClick={() => {
            void new (window as unknown as { EyeDropper: EyeDropperClass }).EyeDropper().open().then((r) => {
              const next = { ...(hsvOfHex(r.sRGBHex) ?? c), a: c.a };
              show(next);
              commit(next);
            }, () => {});
          }}>{t('inspector.eyedropper')}</button>
        ) : null}
        <button type="button" onClick={() => { onPreview(null); onClose(); }}>{t('inspector.close')}</button>
      </div>
    </div>
  );
}
