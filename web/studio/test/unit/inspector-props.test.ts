import { describe, expect, it } from 'vitest';
import { cssUrl, propValue, readProps, relativeTo, renamed, setPropValue, uniqueName, varEditor, varNumber, varQuoted, varRowName, wordsName } from '../../src/editor/inspector/props';

describe('page properties', () => {
  it('keeps named entries of a known type with a valid target, each name once', () => {
    const text = JSON.stringify([
      { name: 'Title', type: 'text', at: 'h1' },
      { name: 'Title', type: 'text', at: 'h2' },
      { name: '', type: 'text', at: 'h1' },
      { name: 'Second', type: 'text', at: 'p', n: 2 },
      { name: 'Zero', type: 'text', at: 'p', n: 0 },
      { name: 'Half', type: 'text', at: 'p', n: 1.5 },
      { name: 'Nowhere', type: 'boolean', at: '' },
      { name: 'Logo', type: 'image', at: '#logo', kind: 'bg' },
      { name: 'Photo', type: 'image', at: 'img' },
      { name: 'Accent', type: 'var', var: '--accent' },
      { name: 'Bad var', type: 'var', var: 'accent' },
      { name: 'Odd', type: 'sound', at: 'x' },
      'text',
    ]);
    expect(readProps(text).map((p) => p.name)).toEqual(['Title', 'Second', 'Logo', 'Photo', 'Accent']);
    expect(readProps(text).find((p) => p.name === 'Photo')?.kind).toBe('img');
    expect([readProps('not json'), readProps('{"a":1}'), readProps(undefined)]).toEqual([[], [], []]);
  });

  it('values live in the overrides and taking one back leaves the rest', () => {
    const [title, show, accent, logo] = readProps(JSON.stringify([
      { name: 'T', type: 'text', at: 'h1' }, { name: 'S', type: 'boolean', at: 'h1' },
      { name: 'A', type: 'var', var: '--accent' }, { name: 'L', type: 'image', at: '#logo', kind: 'bg' },
    ]));
    let o = setPropValue(undefined, title, 'Hello');
    o = setPropValue(o, show, false);
    o = setPropValue(o, accent, '#ff0000');
    o = setPropValue(o, logo, cssUrl('../assets/a "b".png'));
    expect(o).toEqual([
      { at: 'h1', text: 'Hello', style: { visibility: 'hidden' } },
      { at: ':root', style: { '--accent': '#ff0000' } },
      { at: '#logo', style: { backgroundImage: 'url("../assets/a \\"b\\".png")' } },
    ]);
    expect([propValue(title, o), propValue(show, o), propValue(accent, o)]).toEqual(['Hello', false, '#ff0000']);
    o = setPropValue(o, show, true);
    o = setPropValue(o, accent, undefined);
    o = setPropValue(o, logo, undefined);
    expect(o).toEqual([{ at: 'h1', text: 'Hello' }]);
    expect(setPropValue(o, title, undefined)).toBeUndefined();
  });

  it.each([
    ['--brand-font', 'Inter, sans-serif', 'font'],
    ['--font-size', '48px', 'number'],
    ['--accent', '#fa0', 'colour'],
    ['--accent', 'oklch(0.7 0.1 200)', 'colour'],
    ['--accent', 'tomato', 'colour'],
    ['--label', '"Hi \\"there\\""', 'quoted'],
    ['--mood', 'calm', 'text'],
    ['--gap', '.5em', 'number'],
  ])('%s: %s is edited as %s', (name, value, kind) => {
    expect(varEditor(name, value, (w) => w === 'tomato').kind).toBe(kind);
  });

  it('numbers, quoted strings and names are written and read as the page needs them', () => {
    expect(varEditor('--size', '48px', () => false)).toEqual({ kind: 'number', n: 48, unit: 'px', step: 1 });
    expect(varEditor('--k', '1', () => false)).toMatchObject({ step: 0.1 });
    expect(varEditor('--label', '"a\\"b\\A c"', () => false)).toEqual({ kind: 'quoted', text: 'a"b\nc' });
    expect(varNumber(1 / 3, 'em')).toBe('0.333em');
    expect(varQuoted('say "hi"\\\nnow')).toBe('"say \\"hi\\"\\\\\\A now"');
    expect([relativeTo('shots/a.html', 'assets/p.png'), relativeTo('a.html', 'assets/p.png'), relativeTo('shots/x/a.html', 'shots/p.png')])
      .toEqual(['../assets/p.png', 'assets/p.png', '../p.png']);
    expect(varRowName('--accentColor_main-two')).toBe('Accent color main two');
    expect(uniqueName('Title', ['Title', 'Title 2'])).toBe('Title 3');
    expect(uniqueName('  ', [])).toBe('Property');
    expect(wordsName('  A very long title that goes on and on ')).toBe('A very long title that g…');
    expect([renamed('  New  ', 'Old', []), renamed('   ', 'Old', []), renamed('Taken', 'Old', ['Taken']), renamed('x'.repeat(50), 'Old', [])])
      .toEqual(['New', null, null, 'x'.repeat(40)]);
  });
});
