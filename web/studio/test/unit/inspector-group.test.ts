// The inspector over a layer group: what its Typography and text colour show when the members agree
// or differ, and that one commit patches every member's override style by the layer rule, in one
// edit, each member changed from its own value.
import { describe, expect, it } from 'vitest';
import { MIXED } from '../../src/editor/inspector/fields';
import { groupLookEditor, type GroupMember } from '../../src/editor/inspector/groupLook';
import { commonTextColour, fontChange, sizeChange, textColourChange, textColourOf, textValues } from '../../src/editor/inspector/typography';
import { layerReader } from '../../src/editor/inspector/targets';

// Two page clips; the title of p already has an override of its own.
const film = () => ({
  stage: { w: 640, h: 360 },
  tracks: [
    { clips: [{ id: 'p', src: 'shots/a.html', time: [0, 4], overrides: [{ at: 'h1', t: [10, 0], style: { letterSpacing: '2px' } }] }] },
    { clips: [{ id: 'q', src: 'shots/b.html', time: [0, 4] }] },
  ],
}) as any;

// As the stage measures them: lengths as bare px numbers, unitless values as numbers.
const title: GroupMember = { clip: 'p', at: 'h1', style: { fontFamily: '"DejaVu Sans", sans-serif', fontWeight: '700', fontSize: 48 as any, color: '#ffffff', opacity: 0.5 as any } };
const caption: GroupMember = { clip: 'q', at: 'p', n: 2, style: { fontFamily: 'Nimbus Sans, sans-serif', fontWeight: '700', fontSize: 32 as any, color: '#ffffff', WebkitTextFillColor: '#ffd700' } };

function group(members: GroupMember[], hold: Record<string, unknown> = {}, refusal: string | null = null) {
  const asked: [string, any][] = [];
  const edits: any[][] = [];
  const editor = groupLookEditor(members, {
    film: film(), memory: new Map(),
    ask: async (op, args) => { asked.push([op, args]); return op === 'hold' ? hold : true; },
    edit: async (ops) => { edits.push(ops); return refusal; },
  });
  return { editor, asked, edits };
}
const overridesOf = (ops: any[], clip: string) => ops[0].edits.find((e: any) => e.clip === clip)?.value;

describe('a text group\'s typography', () => {
  it('shows what the members share and "Mixed" where they differ', () => {
    const v = textValues(group([title, caption]).editor);
    expect(v.size).toBe(MIXED);
    expect(v.family).toBe(MIXED);
    expect(v.weight).toBe(700);
    expect(v.italic).toBe(false);
    const same = textValues(group([title, { ...caption, style: { ...caption.style, fontFamily: 'DejaVu Sans', fontSize: 48 as any } }]).editor);
    expect(same.family).toBe('DejaVu Sans');
    expect(same.size).toBe(48);
  });

  it('+2 in a mixed Size raises each member by 2 in one edit, kept beside what its override holds and with its hold', async () => {
    const { editor, edits, asked } = group([title, caption], { marginTop: '3px' });
    expect(await editor.commit(sizeChange((v) => v + 2))).toBeNull();
    expect(edits).toHaveLength(1);
    expect(edits[0]).toHaveLength(1);
    expect(overridesOf(edits[0], 'p')).toEqual([{ at: 'h1', t: [10, 0], style: { letterSpacing: '2px', marginTop: '3px', fontSize: '50px' } }]);
    expect(overridesOf(edits[0], 'q')).toEqual([{ at: 'p', n: 2, style: { marginTop: '3px', fontSize: '34px' } }]);
    expect(asked.filter(([op]) => op === 'hold').map(([, a]) => [a.clip, a.at, a.n])).toEqual([['p', 'h1', undefined], ['q', 'p', 2]]);
  });

  it('a family goes first in each member\'s own list, with the nearest weight it has', async () => {
    const { editor, edits } = group([title, caption]);
    await editor.commit(fontChange({ family: 'Liberation Serif', weights: [400] }));
    expect(overridesOf(edits[0], 'p')[0].style).toMatchObject({ fontFamily: 'Liberation Serif, "DejaVu Sans", sans-serif', fontWeight: '400' });
    expect(overridesOf(edits[0], 'q')[0].style).toEqual({ fontFamily: 'Liberation Serif, Nimbus Sans, sans-serif', fontWeight: '400' });
  });

  it('a change no member needs writes nothing', async () => {
    const { editor, edits } = group([title, { ...caption, style: { ...caption.style, fontWeight: '700' } }]);
    await editor.commit(() => ({ 'font-weight': '700' }));
    expect(edits).toHaveLength(0);
  });
});

describe('a text group\'s colour', () => {
  it('shows a painted member\'s own fill, "Mixed" when the members differ', () => {
    expect(textColourOf(layerReader(caption.style), false)).toBe('#ffd700');
    expect(textColourOf(layerReader({ ...caption.style, WebkitTextFillColor: '#ffd70000' }), false)).toBe('#ffffff');
    expect(textColourOf(layerReader({ fill: '#00ff00' }), true)).toBe('#00ff00');
    expect(commonTextColour(group([title, caption]).editor, false)).toBe(MIXED);
    expect(commonTextColour(group([title, { ...title, clip: 'q' }]).editor, false)).toBe('#ffffff');
  });

  it('one colour goes to every member; words painted with their own fill are made to take it', async () => {
    const { editor, edits } = group([title, caption]);
    await editor.commit(textColourChange('#e5432d', false));
    expect(overridesOf(edits[0], 'p')[0].style).toEqual({ letterSpacing: '2px', color: '#e5432d' });
    expect(overridesOf(edits[0], 'q')[0].style).toEqual({ color: '#e5432d', WebkitTextFillColor: 'currentcolor' });
  });
});

describe('a group\'s look by the layer rule', () => {
  it('an opacity taken away where the page sets 0.5 (measured as a number) writes "1"', async () => {
    const { editor, edits } = group([title, caption]);
    await editor.commit(() => ({ opacity: null }));
    expect(overridesOf(edits[0], 'p')[0].style).toEqual({ letterSpacing: '2px', opacity: '1' });
    // The caption's page leaves opacity at its neutral value: nothing to undo there.
    expect(overridesOf(edits[0], 'q')).toBeUndefined();
  });

  it('a refused edit takes every member\'s preview back', async () => {
    const { editor, asked } = group([title, caption], {}, 'Track locked');
    editor.preview(sizeChange((v) => v * 2));
    expect(asked.filter(([op, a]) => op === 'tweak' && a.patch).map(([, a]) => a.patch.style.fontSize)).toEqual(['96px', '64px']);
    expect(await editor.commit(sizeChange((v) => v * 2))).toBe('Track locked');
    expect(asked.filter(([op, a]) => op === 'tweak' && a.patch === null).map(([, a]) => a.clip)).toEqual(['p', 'q']);
  });
});
