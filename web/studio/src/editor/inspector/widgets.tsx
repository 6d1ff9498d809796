// The inspector's smaller fields: a CSS length (line height, letter spacing), a segmented switch and
// a colour field (a swatch that opens the colour picker, and hex digits; typed text read by
// colourFromText with the browser's own colour check).
//
//   <Segmented value="left" choices={[['left', 'Left'], …]} onPick={(v) => …} />

import { useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent, type PointerEvent as ReactPointerEvent, type ReactNode } from 'react';
import { NumberField } from './NumberField';
import { MIXED, colourFromText, cssLengthText, readCssLength, typedCssLength, type CssLength, type FieldChange, type Mixed } from './fields';
import { accepts } from './colour';
import { pushRecentColour } from './recentColours';
import { ColourPicker } from './ColourPicker';
import { useWords } from '../../lib/prefs';

/** A mixed `css` (targets that differ) shows empty and takes only a length typed whole. */
export function LengthField({ label, name, css, kind, placeholder, onCommit }: {
  label: string; name: string; css: string | undefined | Mixed; kind: 'lineHeight' | 'letterSpacing'; placeholder: string; onCommit: (css: string) => void;
}) {
  const cur: CssLength | null = css === MIXED ? { auto: true } : readCssLength(css, kind);
  const shown = css === MIXED || !cur || cur.auto ? '' : `${cur.value}${cur.unit}`;
  const [text, setText] = useState(shown);
  useEffect(() => setText(shown), [shown]);
  const commit = () => {
    if (text === shown || !cur) return setText(shown);
    const next = typedCssLength(text === '' ? 'auto' : text, cur, kind);
    if (!next) return setText(shown);
    const out = cssLengthText(next, kind);
    if (out !== (css ?? 'normal')) onCommit(out);
  };
  return (
    <label className="insp-field">
      <span className="insp-label">{label}</span>
      <input type="text" name={name} aria-label={label} value={text} placeholder={placeholder} onChange={(e) => setText(e.target.value)}
        onBlur={commit} onKeyDown={(e) => {
          if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
          if (e.key === 'Escape') setText(shown);
        }} />
    </label>
  );
}

export function Segmented<T extends string>({ label, value, choices, onPick, name, titles, icons }: {
  label: string; value: T | undefined; choices: [T, string][]; onPick: (v: T) => void; name: string; titles?: Partial<Record<T, string>>;
  /** Icons shown in place of the words, which then name the buttons. */
  icons?: Partial<Record<T, ReactNode>>;
}) {
  return (
    <div className="insp-seg" role="group" aria-label={label} data-name={name}>
      {choices.map(([v, word]) => (
        <button key={v} type="button" aria-pressed={v === value} title={titles?.[v] ?? word} aria-label={icons?.[v] ? word : undefined} data-value={v}
          onClick={() => { if (v !== value) onPick(v); }}>{icons?.[v] ?? word}</button>
      ))}
    </div>
  );
}

/** A mixed value (targets that differ) shows "Mixed" and a chequered swatch; what is typed or picked
 *  goes to every target. */
export function ColourField({ label, name, value: given, onCommit, onPreview }: {
  label: string; name: string; value: string | Mixed; onCommit: (c: string) => void; onPreview?: (c: string | null) => void;
}) {
  const t = useWords();
  const mixed = given === MIXED;
  const value = mixed ? '' : given;
  const digits = /^#[0-9a-f]{6,8}$/i.test(value) ? value.slice(1).toUpperCase() : value;
  const [text, setText] = useState(digits);
  const [open, setOpen] = useState(false);
  useEffect(() => setText(digits), [digits]);
  const take = (next: string) => {
    pushRecentColour(next);
    onCommit(next);
  };
  const commit = (t: string) => {
    const next = colourFromText(t, value, accepts);
    if (!next) return setText(digits);
    take(next);
  };
  const alpha = /^#[0-9a-f]{8}$/i.test(value) ? Math.round((Number.parseInt(value.slice(7, 9), 16) / 255) * 100) : null;
  return (
    <>
    <div className="insp-field insp-colour">
      <span className="insp-label">{label}</span>
      <button type="button" className="insp-swatch" aria-label={`${label}: ${mixed ? t('inspector.mixed') : value}`} data-swatch={name} onClick={() => setOpen(!open)}>
        <span style={mixed ? undefined : { background: value }} />
      </button>
      <input type="text" name={name} aria-label={label} value={text} placeholder={mixed ? t('inspector.mixed') : undefined} onChange={(e) => setText(e.target.value)}
        onBlur={() => commit(text)} onKeyDown={(e) => {
          if (e.key === 'Enter') (e.target as HTMLInputElement).blur();
          if (e.key === 'Escape') setText(digits);
        }} />
      {alpha !== null ? <span className="insp-unit">{alpha}%</span> : null}
    </div>
    {open ? <ColourPicker value={mixed ? '#ffffff' : value} onPreview={(c) => onPreview?.(c)} onCommit={take} onClose={() => setOpen(false)} /> : null}
    </>
  );
}

/** A range input's commits of its value: a pointer drag on release once it travelled `travelPx`,
 *  keys 400 ms after the last one; a double-click calls `neutral`. */
export function useSliderCommit(commit: (v: number) => void, neutral: () => void, travelPx = 0) {
  const from = useRef<number | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => () => { if (timer.current) clearTimeout(timer.current); }, []);
  return {
    onPointerDown: (e: ReactPointerEvent<HTMLInputElement>) => { from.current = e.clientX; },
    onPointerUp: (e: ReactPointerEvent<HTMLInputElement>) => {
      const travelled = from.current === null ? Infinity : Math.abs(e.clientX - from.current);
      from.current = null;
      const v = Number(e.currentTarget.value);
      if (travelled >= travelPx) commit(v);
    },
    onKeyUp: (e: ReactKeyboardEvent<HTMLInputElement>) => {
      const v = Number(e.currentTarget.value);
      if (timer.current) clearTimeout(timer.current);
      timer.current = setTimeout(() => commit(v), 400);
    },
    onDoubleClick: neutral,
  };
}

/** A slider field: its label, a track filled from the neutral value to the current one (with a tick
 *  at the neutral value inside the range) and a numeric field whose own limits may be wider. Dragging
 *  previews and releasing commits, keys commit 400 ms after the last one, a double-click commits the
 *  neutral value; a mixed value sits at the neutral place until moved, and the field changes each
 *  target from its own value. */
export function SliderField({ label, name, value, min, max, neutral, step = 1, unit, fieldMin = min, fieldMax = max, fieldWidth = 56, placeholder, onPreview, onCommit }: {
  label: string; name: string; value: number | Mixed; min: number; max: number; neutral: number; step?: number; unit?: string;
  fieldMin?: number; fieldMax?: number; fieldWidth?: number; placeholder?: string;
  onPreview?: (f: FieldChange | null) => void; onCommit: (f: FieldChange) => void;
}) {
  const [drag, setDrag] = useState<number | null>(null);
  const at = drag ?? (value === MIXED ? neutral : Math.min(max, Math.max(min, value)));
  const pct = (v: number) => ((v - min) / (max - min)) * 100;
  const from = pct(Math.min(neutral, at));
  const to = pct(Math.max(neutral, at));
  const commit = (v: number) => { setDrag(null); onCommit(() => v); };
  const slider = useSliderCommit(commit, () => commit(neutral));
  const fill = 'color-mix(in srgb, #1a93fe 70%, transparent)';
  return (
    <div className="insp-slider-field" data-slider={name}>
      <span className="insp-label insp-slider-label">{label}</span>
      <span className="insp-track">
        <input type="range" name={`${name}-slider`} aria-label={label} min={min} max={max} step={step} value={at}
          style={{ backgroundImage: `linear-gradient(to right, transparent ${from}%, ${fill} ${from}%, ${fill} ${to}%, transparent ${to}%)` }}
          onChange={(e) => { const v = Number(e.target.value); setDrag(v); onPreview?.(() => v); }} {...slider} />
        {neutral > min && neutral < max ? <i className="insp-tick" style={{ left: `${pct(neutral)}%` }} aria-hidden /> : null}
      </span>
      <span style={{ width: fieldWidth }} className="insp-slider-number">
        <NumberField label={label} hideLabel name={name} value={value} unit={unit} step={step} spec={{ min: fieldMin, max: fieldMax, unit }} placeholder={placeholder}
          onPreview={onPreview} onCommit={onCommit} />
      </span>
    </div>
  );
}

/** A select list: a button with the current choice (a value not among them shows `other`, "Mixed"
 *  or "—") that opens the list; hovering or moving to an entry with the arrows previews it, leaving
 *  the list, Escape or a press outside takes the preview back, and a click or Enter picks it. */
export function SelectList<T extends string>({ label, name, value, choices, other, onPick, onPreview }: {
  label: string; name: string; value: T | undefined | Mixed; choices: [T, string][]; other: string;
  onPick: (v: T) => void; onPreview?: (v: T | null) => void;
}) {
  const [open, setOpen] = useState(false);
  const [at, setAt] = useState(-1);
  const root = useRef<HTMLDivElement>(null);
  const previewed = useRef(false);
  const preview = (v: T | null) => { previewed.current = v !== null; onPreview?.(v); };
  const close = (picked: boolean) => {
    setOpen(false);
    setAt(-1);
    if (!picked && previewed.current) preview(null);
  };
  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => { if (!root.current?.contains(e.target as Node)) close(false); };
    document.addEventListener('pointerdown', outside, true);
    return () => document.removeEventListener('pointerdown', outside, true);
  }, [open]);
  const list = useRef<HTMLUListElement>(null);
  useEffect(() => { if (open) list.current?.scrollIntoView?.({ block: 'nearest' }); }, [open]);
  const pick = (v: T) => {
    previewed.current = false;
    close(true);
    if (v !== value) onPick(v);
    else onPreview?.(null);
  };
  const move = (d: number) => {
    const next = Math.max(0, Math.min(choices.length - 1, at + d));
    setAt(next);
    preview(choices[next][0]);
  };
  const shown = choices.find(([v]) => v === value)?.[1] ?? other;
  return (
    <div className="insp-field insp-select" ref={root} data-select={name}>
      <span className="insp-label">{label}</span>
      <button type="button" name={name} aria-label={label} aria-haspopup="listbox" aria-expanded={open} onClick={() => (open ? close(false) : setOpen(true))}
        onKeyDown={(e) => {
          if (!open) return;
          if (e.key === 'ArrowDown' || e.key === 'ArrowUp') { e.preventDefault(); move(e.key === 'ArrowDown' ? 1 : -1); }
          else if (e.key === 'Enter' && at >= 0) { e.preventDefault(); pick(choices[at][0]); }
          else if (e.key === 'Escape') { e.preventDefault(); e.stopPropagation(); close(false); }
        }}>{shown}</button>
      {open ? (
        <ul ref={list} role="listbox" className="insp-select-list" aria-label={label} onPointerLeave={() => { if (previewed.current) preview(null); }}>
          {choices.map(([v, word], i) => (
            <li key={v} role="option" aria-selected={v === value} data-value={v} className={i === at ? 'on' : undefined}
              onPointerEnter={() => { setAt(i); preview(v); }} onClick={() => pick(v)}>{word}</li>
          ))}
        </ul>
      ) : null}
    </div>
  );
}
