// What the Typography section and the text colour of the Fill section write, as change functions
// of the look editor: each works from a target's own value, so that one change over several text
// layers (a group) keeps what differs between them, and their shown values, "Mixed" when the
// targets differ.
//
//   editor.commit(sizeChange((v) => v + 2));   // every member 2 px larger than it was
//   textValues(editor).size                    // 48, or MIXED

import { MIXED, type FieldChange, type Mixed } from './fields';
import type { FontOption } from './fonts';
import { firstFamily } from './fonts';
import { fontFamilyWith, nearestWeight } from './look';
import type { LookChange, LookEditor, LookTarget } from './targets';

const px = (v: string | undefined) => {
  const n = Number.parseFloat(v ?? '');
  return Number.isFinite(n) ? n : null;
};

/** Choosing a family: it goes first in each target's family list, the weight moves to the nearest
 *  one the family has, and italic is dropped when the family has none. */
export const fontChange = (f: FontOption) => (tg: LookTarget): LookChange => {
  const was = Number(tg.read('font-weight')) || 400;
  const out: LookChange = { 'font-family': fontFamilyWith(f.family, tg.read('font-family') ?? '') };
  const w = nearestWeight(was, f.weights ?? [], f.variable ?? null);
  if (w !== was) out['font-weight'] = String(w);
  if (tg.read('font-style') === 'italic' && f.italics && f.italics.length === 0 && f.weights) out['font-style'] = 'normal';
  return out;
};

/** A size field's change applied to each target's own size, in px to 0.01; nothing for a target
 *  whose size is not known. */
export const sizeChange = (f: FieldChange) => (tg: LookTarget): LookChange => {
  const was = px(tg.read('font-size'));
  return was === null ? {} : { 'font-size': `${Math.round(f(was) * 100) / 100}px` };
};

/** The colour a text target shows: its own fill of the words when it paints them with one (and not
 *  transparently), else its colour; an SVG text's fill. */
export function textColourOf(read: (prop: string) => string | undefined, svg: boolean): string {
  if (svg) return read('fill') ?? '#000000';
  const fill = read('-webkit-text-fill-color');
  if (fill && fill !== 'currentcolor' && !/^#[0-9a-f]{6}00$/i.test(fill) && fill !== 'transparent') return fill;
  return read('color') ?? '#000000';
}

/** Writing a text colour: an SVG text's `fill`; else `color`, and words painted with a fill of their
 *  own are made to take it (`-webkit-text-fill-color` currentcolor). */
export const textColourChange = (colour: string, svg: boolean) => (tg: LookTarget): LookChange => {
  if (svg) return { fill: colour };
  return tg.read('-webkit-text-fill-color') ? { color: colour, '-webkit-text-fill-color': 'currentcolor' } : { color: colour };
};

/** The targets' common text colour, MIXED when they show different ones. */
export function commonTextColour(editor: LookEditor, svg: boolean): string | Mixed {
  const all = editor.targets.map((tg) => textColourOf(tg.read, svg));
  return all.every((c) => c.toLowerCase() === all[0]?.toLowerCase()) && all.length > 0 ? all[0] : MIXED;
}

export type TextValues = {
  /** The first family of the targets' lists. */
  family: string | Mixed;
  weight: number | Mixed;
  italic: boolean | Mixed;
  size: number | Mixed;
  lineHeight: string | undefined | Mixed;
  letterSpacing: string | undefined | Mixed;
  align: string | undefined | Mixed;
  transform: string | undefined | Mixed;
  decoration: string | undefined | Mixed;
};

/** What the Typography section shows of its targets. */
export function textValues(editor: LookEditor): TextValues {
  const each = <T>(f: (tg: LookTarget) => T): T | Mixed => {
    const all = editor.targets.map(f);
    return all.length > 0 && all.every((v) => v === all[0]) ? all[0] : MIXED;
  };
  const size = each((tg) => px(tg.read('font-size')));
  const align = editor.common('text-align');
  return {
    family: each((tg) => firstFamily(tg.read('font-family'))),
    weight: each((tg) => Number(tg.read('font-weight')) || 400),
    italic: each((tg) => tg.read('font-style') === 'italic'),
    size: size === null ? MIXED : size,
    lineHeight: editor.common('line-height'),
    letterSpacing: editor.common('letter-spacing'),
    align: align === 'start' ? 'left' : align,
    transform: editor.common('text-transform') ?? 'none',
    decoration: editor.common('text-decoration-line') ?? 'none',
  };
}
