// The inspector's numeric field: a label, the value and its unit. What is typed is read as an
// expression (fields.ts) and previewed while it evaluates; Enter or leaving commits it, Escape or a
// text that does not evaluate puts the value back. Arrows step and preview; a mixed field shows
// "Mixed" and commits each target's own change.
//
//   <NumberField label="X" value={120} spec={{ ref: 1920 }} onCommit={(f) => write(f(120))} />

import { useEffect, useRef, useState, type KeyboardEvent, type MouseEvent, type PointerEvent } from 'react';
import { useWords } from '../../lib/prefs';
import { MIXED, fieldOf, fieldText, scrubValue, type FieldChange, type FieldSpec, type Mixed } from './fields';

type Props = {
  label: string;
  value: number | Mixed;
  spec?: FieldSpec;
  unit?: string;
  step?: number;
  disabled?: boolean;
  /** The shown text of a value (a timecode); the value rounded to 0.001 without it. */
  format?: (v: number) => string;
  onPreview?: (change: FieldChange | null) => void;
  onCommit: (change: FieldChange) => void;
  name?: string;
  /** Leaves the label out of sight (a slider field shows its own); it still names the field. */
  hideLabel?: boolean;
  /** What a mixed field shows instead of "Mixed" (a value that cannot be read: "Custom"). */
  placeholder?: string;
};

export function NumberField({ label, value, spec = {}, unit, step = 1, disabled, format, onPreview, onCommit, name, hideLabel, placeholder }: Props) {
  const t = useWords();
  const shown = value === MIXED ? '' : format ? format(value) : fieldText(value);
  const [text, setText] = useState(shown);
  const [focused, setFocused] = useState(false);
  const previewed = useRef(false);
  const offset = useRef(0);
  const cancelled = useRef(false);
  useEffect(() => { if (!focused) setText(shown); }, [shown, focused]);

  const preview = (f: FieldChange | null) => {
    previewed.current = f !== null;
    onPreview?.(f);
  };
  const revert = () => {
    setText(shown);
    offset.current = 0;
    if (previewed.current) preview(null);
  };
  const commit = () => {
    const f = text === shown && !previewed.current ? null : fieldOf(text, { ...spec, unit: spec.unit ?? unit });
    previewed.current = false;
    offset.current = 0;
    if (!f) { setText(shown); onPreview?.(null); return; }
    setText(value === MIXED ? '' : format ? format(f(value)) : fieldText(f(value)));
    onCommit(f);
  };
  const stepBy = (e: KeyboardEvent) => {
    const k = (e.shiftKey ? 10 : e.altKey ? 0.1 : 1) * step * (e.key === 'ArrowUp' ? 1 : -1);
    if (value === MIXED) {
      offset.current += k;
      const o = Math.round(offset.current * 1000) / 1000;
      setText(o >= 0 ? `+${o}` : String(o));
      preview(fieldOf(o >= 0 ? `+${o}` : String(o), spec));
      return;
    }
    const base = fieldOf(text, spec)?.(value) ?? value;
    const next = fieldOf(String(base + k), spec)?.(value);
    if (next === undefined) return;
    setText(format ? format(next) : fieldText(next));
    preview(() => next);
  };
  // Dragging the label scrubs the value; a press without travel puts the caret in the field.
  const scrub = useRef<{ x0: number; v: number | null } | null>(null);
  const scrubbed = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  const held = (v: number) => fieldOf(String(v), spec)?.(0) ?? v;
  const scrubbing = {
    onPointerDown: (e: PointerEvent<HTMLSpanElement>) => {
      if (disabled || value === MIXED || e.button !== 0) return;
      e.preventDefault();
      // A field being typed in is done with: its text is committed as it stands.
      (document.activeElement as HTMLElement | null)?.blur?.();
      e.currentTarget.setPointerCapture?.(e.pointerId);
      scrub.current = { x0: e.clientX, v: null };
    },
    onPointerMove: (e: PointerEvent<HTMLSpanElement>) => {
      const s = scrub.current;
      if (!s || value === MIXED) return;
      const v = scrubValue(value, e.clientX - s.x0, step, { shift: e.shiftKey, alt: e.altKey });
      if (v === null) return;
      s.v = held(v);
      setText(format ? format(s.v) : fieldText(s.v));
      const to = s.v;
      preview(() => to);
    },
    onPointerUp: () => {
      const s = scrub.current;
      scrub.current = null;
      if (!s) return;
      if (s.v === null) { input.current?.focus(); input.current?.select(); return; }
      scrubbed.current = true;
      const to = s.v;
      previewed.current = false;
      onCommit(() => to);
    },
    // The label's own click would focus the field after a scrub, and its blur commit again.
    onClick: (e: MouseEvent<HTMLSpanElement>) => { if (scrubbed.current) { scrubbed.current = false; e.preventDefault(); } },
    onPointerCancel: () => { if (scrub.current?.v !== null) revert(); scrub.current = null; },
  };
  /** Tab moves to the next (Shift: the previous) enabled field of the inspector; past the last one
   *  the field only loses focus. */
  const tabFrom = (el: HTMLInputElement, back: boolean) => {
    const all = [...(el.closest('[data-inspector]')?.querySelectorAll<HTMLInputElement>('.insp-field input:not(:disabled)') ?? [])];
    const next = all[all.indexOf(el) + (back ? -1 : 1)];
    el.blur();
    if (next) { next.focus(); next.select(); }
  };
  return (
    <label className={`insp-field${disabled ? ' disabled' : ''}`}>
      {hideLabel ? null : <span className="insp-label" {...scrubbing}>{label}</span>}
      <span className="insp-value">
        <input ref={input} type="text" inputMode="decimal" value={text} disabled={disabled} name={name} aria-label={label}
          // Never narrower than its value: a long label and value share a field on two lines instead.
          style={{ minWidth: `${Math.max(2, text.length) + 1}ch` }}
          placeholder={value === MIXED ? placeholder ?? t('inspector.mixed') : undefined}
          onFocus={(e) => { setFocused(true); e.currentTarget.select(); }}
          onBlur={() => {
            setFocused(false);
            if (cancelled.current) cancelled.current = false;
            else commit();
          }}
          onChange={(e) => {
            setText(e.target.value);
            const f = fieldOf(e.target.value, spec);
            if (f) preview(f);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter') { e.preventDefault(); (e.target as HTMLInputElement).blur(); }
            else if (e.key === 'Escape') { e.preventDefault(); revert(); cancelled.current = true; (e.target as HTMLInputElement).blur(); }
            else if (e.key === 'ArrowUp' || e.key === 'ArrowDown') { e.preventDefault(); stepBy(e); }
            else if (e.key === 'Tab') { e.preventDefault(); tabFrom(e.currentTarget, e.shiftKey); }
          }} />
        {unit && !/[a-z%°×]$/i.test(text) ? <span className="insp-unit">{unit}</span> : null}
      </span>
    </label>
  );
}
