import { describe, expect, it } from 'vitest';
import {
  cornersText, edgeFades, filterValue, readCorners, readMaskCss, fontFamilyWith, holdCrop, insetText, isRatioCrop, layerLookPatch, maskCss, maskLayers, nearestWeight, normaliseMask,
  objectPositionText, readObjectPosition, ratioCrop, readFilters, readInset, setFilter, readShadow, shadowArgs, readStroke, strokeCss, readInnerShadow, innerShadowCss, type Mask, type Stroke,
  addedMaskStroke, maskLook, readMaskStroke, strokePx, strokeUnits, type MaskStroke,
} from '../../src/editor/inspector/look';
import { MIXED } from '../../src/editor/inspector/fields';
import { lookAlikeEdits, lookAlikes } from '../../src/editor/inspector/lookAlikes';
import { LookEditor, type LookMemory, clipLookChange, customCss, withCustomCss, mergeDecls, overrideCss, overrideCssPatch, parseDecls, type LookTarget } from '../../src/editor/inspector/targets';
import { cjkSample, fontGroups, nameScore, projectFaceCss, projectFontList, scriptOf, weightChoices, type FontOption } from '../../src/editor/inspector/fonts';

const mask = (m: Partial<Mask>): Mask => ({ shape: 'rect', x: 50, y: 50, w: 50, h: 50, rotate: 0, feather: 0, radius: 0, invert: false, ...m });

describe('crop', () => {
  it('a side is held so that it and its opposite add up to at most 99', () => {
    const top60 = holdCrop({ top: 0, right: 0, bottom: 0, left: 0 }, 'top', 60);
    expect(holdCrop(top60, 'bottom', 50).bottom).toBe(39);
    expect(holdCrop(top60, 'left', 120).left).toBe(99);
    expect(holdCrop(top60, 'right', -5).right).toBe(0);
  });

  it('"16:9" on 1080 x 1920 crops 34.18% top and bottom, and reads back as that shape', () => {
    const c = ratioCrop(1080, 1920, 16 / 9);
    expect(c).toEqual({ top: 34.18, bottom: 34.18, left: 0, right: 0 });
    expect(insetText(c)).toBe('inset(34.18% 0% 34.18% 0%)');
    expect(isRatioCrop(c, 1080, 1920, 16 / 9)).toBe(true);
    expect(isRatioCrop(c, 1080, 1920, 1)).toBe(false);
    expect(ratioCrop(1920, 1080, 1)).toEqual({ top: 0, bottom: 0, left: 21.88, right: 21.88 });
  });

  it.each([
    ['', { crop: { top: 0, right: 0, bottom: 0, left: 0 }, radius: 0 }],
    ['none', { crop: { top: 0, right: 0, bottom: 0, left: 0 }, radius: 0 }],
    ['inset(10% 5% 0% 2.5% round 12px)', { crop: { top: 10, right: 5, bottom: 0, left: 2.5 }, radius: 12 }],
    ['inset(10%)', { crop: { top: 10, right: 10, bottom: 10, left: 10 }, radius: 0 }],
    ['circle(50%)', null],
    ['inset(10px 0 0 0)', null],
  ])('clip-path %s reads back as %o', (text, want) => {
    expect(readInset(text)).toEqual(want);
  });

  it('a crop back to nothing writes nothing; a radius rounds the inset', () => {
    expect(insetText({ top: 0, right: 0, bottom: 0, left: 0 })).toBeNull();
    expect(insetText({ top: 1, right: 2, bottom: 3, left: 4 }, 8)).toBe('inset(1% 2% 3% 4% round 8px)');
  });
});

describe('filters', () => {
  it('two blurs cannot be read, and nothing is set on them', () => {
    expect(readFilters('blur(2px) blur(4px)')).toBeNull();
    expect(setFilter('blur(2px) blur(4px)', 'brightness', 10)).toBeNull();
    expect(readFilters('brightness(1.2) url("x.svg#a") url("y.svg#b")')).toHaveLength(3);
  });

  it.each([
    ['contrast(1.2) brightness(1.1) saturate(0.5)', 'brightness', 0, 'contrast(1.2) saturate(0.5)'],
    ['contrast(1.2) brightness(1.1)', 'brightness', 25, 'contrast(1.2) brightness(1.25)'],
    ['drop-shadow(0px 8px 24px #00000073)', 'contrast', -50, 'contrast(0.5) drop-shadow(0px 8px 24px #00000073)'],
    ['sepia(1)', 'hue-rotate', 45.25, 'sepia(1) hue-rotate(45.3deg)'],
    ['', 'grayscale', 100, 'grayscale(100%)'],
    ['blur(4px)', 'blur', 0, ''],
    ['url("data:x#frindlewick-mask-stroke")', 'drop-shadow', '0px 8px 24px #00000073',
      'drop-shadow(0px 8px 24px #00000073) url("data:x#frindlewick-mask-stroke")'],
  ])('%s with %s at %s gives %s', (text, name, v, want) => {
    expect(setFilter(text, name, v as number)).toBe(want);
  });

  it.each([
    ['brightness(1.25)', 'brightness', 25], ['brightness(80%)', 'brightness', -20], ['grayscale(0.5)', 'grayscale', 50],
    ['hue-rotate(0.5turn)', 'hue-rotate', 180], ['blur(3px)', 'blur', 3], ['', 'contrast', 0], ['contrast(calc(1))', 'contrast', null],
  ])('%s shows %s at %s', (text, name, want) => {
    expect(filterValue(readFilters(text)!, name)).toBe(want);
  });
});

describe('masks', () => {
  it('a rect with radius 0 is two gradients intersected', () => {
    const css = maskCss(mask({}), { w: 200, h: 100 });
    expect(css['mask-image']!.match(/linear-gradient/g)).toHaveLength(2);
    expect(css['mask-composite']).toBe('intersect');
    // The band across at 90° holds the box's middle half of W (200 units): 25% to 75% of the line.
    expect(css['mask-image']).toContain('linear-gradient(90deg, transparent 25%, black 25%, black 75%, transparent 75%)');
  });

  it('an inverted star puts the exclude layer first; an inverted line swaps its colours', () => {
    const star = maskLayers(mask({ shape: 'star', invert: true }));
    expect(star.map((l) => l.op)).toEqual(['exclude', 'intersect']);
    expect(star[0].image).toBe('linear-gradient(#000, #000)');
    expect(star[1].image).toMatch(/^url\("data:image\/svg\+xml,%3Csvg /);
    expect(maskCss(mask({ shape: 'star', invert: true }))['mask-composite']).toBe('exclude, intersect');
    const line = maskLayers(mask({ shape: 'linear', rotate: 90, feather: 10 }))[0].image;
    const flipped = maskLayers(mask({ shape: 'linear', rotate: 90, feather: 10, invert: true }))[0].image;
    expect(line).toBe('linear-gradient(90deg, black 45%, transparent 55%)');
    expect(flipped).toBe('linear-gradient(90deg, transparent 45%, black 55%)');
  });

  it('an ellipse is a radial gradient with its feather as a share of its mean radius', () => {
    expect(maskLayers(mask({ shape: 'ellipse', w: 40, h: 60, feather: 10 }))[0].image)
      .toBe('radial-gradient(ellipse 20% 30% at 50% 50%, black 80%, transparent 120%)');
  });

  it('normalising holds each number in its range and drops what the shape does not use', () => {
    expect(normaliseMask(mask({ shape: 'star', x: 900, w: 0, rotate: 270, feather: 30, radius: 5 })))
      .toEqual({ shape: 'star', x: 600, y: 50, w: 0.5, h: 50, rotate: -90, feather: 0, radius: 0, invert: false });
    expect(normaliseMask(mask({ shape: 'ellipse', rotate: 30, radius: 9 })).rotate).toBe(0);
    expect(normaliseMask(mask({ radius: 400 }), { w: 100, h: 100 }).radius).toBe(25);
  });

  it('edge fades come first, and without a mask a single fade has no composite', () => {
    const fades = edgeFades({ top: false, right: true, bottom: false, left: true }, 15);
    expect(fades).toEqual(['linear-gradient(to right, transparent, #000 15%, #000 85%, transparent)']);
    expect(maskCss(null, null, fades)).toEqual({ 'mask-image': fades[0], 'mask-composite': null });
    const both = maskCss(mask({ shape: 'ellipse' }), null, fades);
    expect(both['mask-image']!.startsWith('linear-gradient(to right')).toBe(true);
    expect(both['mask-composite']).toBe('intersect');
    expect(edgeFades({ top: false, right: false, bottom: false, left: false }, 15)).toEqual([]);
    expect(maskCss(mask({ shape: 'ellipse' }), null, [])['mask-image']).toMatch(/^radial-gradient/);
  });
});

describe('the layer look rule', () => {
  const page = (values: Record<string, string>) => (p: string) => values[p];
  it('removing the opacity of a layer whose page sets 0.5 writes "1"', () => {
    expect(layerLookPatch({ opacity: null }, {}, page({ opacity: '0.5' }))).toEqual({ opacity: '1' });
  });
  it('a removed property the override holds is removed; a page at neutral needs nothing', () => {
    expect(layerLookPatch({ opacity: null }, { opacity: '0.3' }, page({ opacity: '0.5' }))).toEqual({ opacity: null });
    expect(layerLookPatch({ opacity: null }, {}, page({ opacity: '1' }))).toEqual({});
    expect(layerLookPatch({ 'border-top-left-radius': null }, {}, page({ 'border-top-left-radius': '0px' }))).toEqual({});
    expect(layerLookPatch({ 'font-family': 'Nimbus Sans', 'mix-blend-mode': null }, {}, page({ 'mix-blend-mode': 'screen' })))
      .toEqual({ fontFamily: 'Nimbus Sans', mixBlendMode: 'normal' });
  });
});

describe('picture in its box', () => {
  it.each([
    ['', { x: 50, y: 50 }],
    ['left top', { x: 0, y: 0 }],
    ['top left', { x: 0, y: 0 }],
    ['bottom', { x: 50, y: 100 }],
    ['right', { x: 100, y: 50 }],
    ['center left', { x: 0, y: 50 }],
    ['25% 0', { x: 25, y: 0 }],
    ['-10%', { x: -10, y: 50 }],
    ['left right', null],
    ['top 20%', null],
    ['10px 20px', null],
    ['left 10% top', null],
  ])('object-position %o reads back as %o', (text, want) => {
    expect(readObjectPosition(text)).toEqual(want);
  });
  it('is written as two percentages to 0.01, and removed at the centre', () => {
    expect(objectPositionText({ x: 33.3333, y: 150 })).toBe('33.33% 150%');
    expect(objectPositionText({ x: 50, y: 50 })).toBeNull();
  });
});

describe('fonts', () => {
  it.each([
    ['Nimbus Sans', '"DejaVu Sans", sans-serif', 'Nimbus Sans, "DejaVu Sans", sans-serif'],
    ['DejaVu Sans', '"DejaVu Sans", sans-serif', 'DejaVu Sans, sans-serif'],
    ['Noto Sans CJK SC', '', 'Noto Sans CJK SC'],
    ['5 Sans "Odd"', 'serif', '"5 Sans \\"Odd\\"", serif'],
  ])('%s over %s writes %s', (family, old, want) => {
    expect(fontFamilyWith(family, old)).toBe(want);
  });
  it.each([
    [400, [300, 500, 700], null, 500],
    [400, [300, 700], null, 300],
    [450, [600, 700], null, 600],
    [300, [100, 400], null, 100],
    [300, [400, 700], null, 400],
    [800, [400, 700], null, 700],
    [600, [400, 900], null, 900],
    [650, [400], [100, 900], 650],
  ])('wanting %d of %o gives %d', (wanted, weights, variable, want) => {
    expect(nearestWeight(wanted, weights, variable as [number, number] | null)).toBe(want);
  });
});

describe('corners', () => {
  it.each([
    ['12px', [12, 12, 12, 12], '12px'],
    ['4px 8px', [4, 8, 4, 8], '4px 8px 4px 8px'],
    ['1px 2px 3px', [1, 2, 3, 2], '1px 2px 3px 2px'],
    ['10px 0px 0px 0px / 4px', [10, 0, 0, 0], '10px 0px 0px 0px'],
    ['0', [0, 0, 0, 0], null],
    ['', [0, 0, 0, 0], null],
  ])('%s reads as %o and writes back as %s', (text, corners, back) => {
    expect(readCorners(text)).toEqual(corners);
    expect(cornersText(corners as [number, number, number, number])).toBe(back);
  });
  it('other units are not read', () => {
    expect(readCorners('50%')).toBeNull();
    expect(readCorners('1em 2px')).toBeNull();
  });
});

describe('weights', () => {
  it('a family lists its weights, italics and the hundreds of its range by name; none known gives the nine hundreds', () => {
    const labels = (f: FontOption | null) => weightChoices(f).map((w) => w.label);
    expect(labels({ family: 'A', weights: [400, 700, 320], italics: [400] })).toEqual(['Light 320', 'Regular', 'Regular Italic', 'Bold']);
    expect(labels({ family: 'V', variable: [250, 620] })).toEqual(['Light', 'Regular', 'Medium', 'Semi Bold']);
    expect(labels(null)).toEqual(['Thin', 'Extra Light', 'Light', 'Regular', 'Medium', 'Semi Bold', 'Bold', 'Extra Bold', 'Black']);
  });
});

describe('the font list', () => {
  const installed: FontOption[] = [
    { family: 'DejaVu Sans', locale: 'latin' }, { family: 'Nimbus Sans' }, { family: 'Noto Sans CJK SC' }, { family: 'Noto Serif CJK JP', locale: 'ja' },
    { family: 'Sans Narrow', aliases: ['Nimbus'] }, { family: 'Hangul Round' },
  ];
  it('families are grouped by script after the project and the recent ones', () => {
    const groups = fontGroups({ installed, project: [{ family: 'Brand' }], recent: ['Nimbus Sans'], query: '' });
    expect(groups.map((g) => [g.key, g.families.map((f) => f.family)])).toEqual([
      ['project', ['Brand']], ['recent', ['Nimbus Sans']], ['latin', ['DejaVu Sans', 'Nimbus Sans', 'Sans Narrow']],
      ['chinese', ['Noto Sans CJK SC']], ['japanese', ['Noto Serif CJK JP']], ['korean', ['Hangul Round']],
    ]);
  });
  it('a search sorts by score: exact, prefix, word prefix, substring; an alias half a point less (an exact alias beats a prefix)', () => {
    expect(fontGroups({ installed, project: [], recent: [], query: 'nimbus' })[0].families.map((f) => f.family)).toEqual(['Sans Narrow', 'Nimbus Sans']);
    expect(nameScore('Nimbus Sans', 'nimbus sans')).toBe(4);
    expect(nameScore('Nimbus Sans', 'sa')).toBe(2);
    expect(nameScore('Nimbus Sans', 'bus')).toBe(1);
    expect(nameScore('Nimbus Sans', 'x')).toBe(0);
    expect(scriptOf({ family: 'Source Han Sans TC' })).toBe('chinese');
    expect(scriptOf({ family: 'MS Mincho' })).toBe('japanese');
  });
  it('the project\'s families: the page\'s own first, each part by name; one declared only in another page is marked', () => {
    const face = (family: string, file: string) => ({ family, weight: [400, 400] as [number, number], style: 'normal', src: [{ path: 'f.woff2' }], file });
    const list = projectFontList({
      fonts: [{ family: 'Zed', faces: [face('Zed', 'css/site.css')] }, { family: 'Other', faces: [face('Other', 'shots/b.html')] },
        { family: 'Brand', faces: [face('Brand', 'shots/a.html')] }, { family: 'Alpha', faces: [face('Alpha', 'css/site.css')] }],
      page: { path: 'shots/a.html', declared: ['Brand'], used: ['Zed'] },
    }, 'shots/a.html');
    expect(list.map((f) => [f.family, Boolean(f.elsewhere)])).toEqual([['Brand', false], ['Zed', false], ['Alpha', false], ['Other', true]]);
  });
  it('project faces are declared under their editor names with every kind of source', () => {
    const css = projectFaceCss('http://localhost:9/p/t/', [
      { family: 'Brand "B"', faces: [{ family: 'Brand "B"', weight: [100, 900], style: 'italic', src: [{ path: 'fonts/b c.woff2', format: 'woff2' }, { local: 'Brand' }] }] },
      { family: 'Web', faces: [{ family: 'Web', weight: [700, 700], style: 'normal', src: [{ url: 'https://x.test/w.woff' }] }, { family: 'Web', src: [] }] },
    ]);
    expect(css.split('\n')).toEqual([
      '@font-face { font-family: "Frindlewick Project Brand \\"B\\""; src: url("http://localhost:9/p/t/fonts/b%20c.woff2") format("woff2"), local("Brand"); font-weight: 100 900; font-style: italic; font-display: swap; }',
      '@font-face { font-family: "Frindlewick Project Web"; src: url("https://x.test/w.woff"); font-weight: 700; font-style: normal; font-display: swap; }',
    ]);
    expect(cjkSample({ family: 'Noto Sans CJK KR' })).toBe('한');
    expect(cjkSample({ family: 'Source Han Serif', locale: 'zh-CN', sample: '天地玄黄' })).toBe('天地玄黄');
    expect(cjkSample({ family: 'DejaVu Sans', sample: 'Abc' })).toBeNull();
  });
});

describe('masks read back', () => {
  const size = { w: 200, h: 100 };
  it.each([
    mask({}), mask({ x: 30, y: 60, w: 40, h: 30, rotate: 30, feather: 5 }), mask({ radius: 8, feather: 6 }), mask({ shape: 'star', invert: true, rotate: -45 }),
    mask({ shape: 'heart', w: 20, h: 35 }), mask({ shape: 'ellipse', x: 40, w: 30, h: 60, feather: 10 }), mask({ shape: 'ellipse', invert: true }),
    mask({ shape: 'linear', x: 50, y: 50, rotate: 90, feather: 10 }), mask({ shape: 'mirror', rotate: 45, h: 30, feather: 4, invert: true }),
  ])('%o comes back as it was written', (m) => {
    const css = maskCss(m, size, edgeFades({ top: true, right: false, bottom: false, left: false }, 12));
    const back = readMaskCss(css['mask-image'], size);
    expect(back?.fades).toEqual({ top: true, right: false, bottom: false, left: false });
    expect(back?.fadeSize).toBe(12);
    const want = normaliseMask(m, size);
    for (const k of Object.keys(want) as (keyof Mask)[]) {
      if (typeof want[k] === 'number') expect(back!.mask![k] as number).toBeCloseTo(want[k] as number, 1);
      else expect(back!.mask![k]).toBe(want[k]);
    }
  });
  it('a mask not written here is a mask of its own; no mask is none', () => {
    expect(readMaskCss('url(mask.png)')).toBeNull();
    expect(readMaskCss('linear-gradient(red, blue)')).toBeNull();
    expect(readMaskCss('none')).toEqual({ fades: { top: false, right: false, bottom: false, left: false }, fadeSize: 15, mask: null, stroke: null });
  });
});

describe('look targets', () => {
  it('style declarations keep their places; semicolons inside brackets belong to the value', () => {
    const style = 'opacity: 0.5; mask-image: url("data:image/svg+xml;base64,AA=="); color: red';
    expect(parseDecls(style).map(([n]) => n)).toEqual(['opacity', 'mask-image', 'color']);
    expect(mergeDecls(style, { opacity: null, color: 'blue', filter: 'blur(2px)' }))
      .toBe('mask-image: url("data:image/svg+xml;base64,AA=="); color: blue; filter: blur(2px)');
    expect(mergeDecls('opacity: 0.5', { opacity: null })).toBeUndefined();
    expect(clipLookChange({ 'object-fit': null, opacity: null }, 'opacity: 0.5', { 'object-fit': 'cover' })).toEqual({ 'object-fit': 'contain', opacity: null });
  });

  it('several targets: mixed until they agree, previews remembered, commits write only what differs', async () => {
    const written: [string, Record<string, string | null>][] = [];
    const shown: [string, unknown][] = [];
    const target = (id: string, values: Record<string, string>): LookTarget => ({
      id, size: null, read: (p) => values[p],
      preview: (c) => { shown.push([id, c]); },
      write: async (c) => { written.push([id, c]); return id === 'b' ? 'refused' : null; },
    });
    const ed = new LookEditor([target('a', { opacity: '0.5' }), target('b', { opacity: '0.8', filter: 'blur(2px)' })]);
    expect(ed.common('opacity')).toBe(MIXED);
    ed.preview((t) => ({ opacity: String(Number(t.read('opacity')) / 2) }));
    ed.preview((t) => ({ opacity: String(Number(t.read('opacity')) / 2) }));
    // The second preview works from the values before the first one.
    expect(shown.slice(-2)).toEqual([['a', { opacity: '0.25' }], ['b', { opacity: '0.4' }]]);
    const msg = await ed.commit((t) => ({ opacity: '0.5', filter: t.read('filter') ?? null }));
    expect(written).toEqual([['b', { opacity: '0.5' }]]);
    expect(msg).toBe('refused');
    expect(shown.at(-1)).toEqual(['b', null]);
  });
});

describe('a look previewed while the stage measures the layer again', () => {
  it('the views made anew from the same memory work from, and write against, what the layer held before the preview', async () => {
    const memory: LookMemory = new Map();
    // The stage's measure reads the previewed filter as the layer's own.
    const values: Record<string, string | undefined> = { filter: 'contrast(1.5)' };
    const written: Record<string, string | null>[] = [];
    const layer = (): LookTarget => ({
      id: 'a h1', size: null, read: (p) => values[p],
      preview: (c) => { values.filter = c ? c.filter ?? undefined : 'contrast(1.5)'; },
      write: async (c) => { written.push(c); return null; },
    });
    const brighter = (t: LookTarget) => ({ filter: `${t.read('filter')} brightness(1.2)` });
    new LookEditor([layer()], memory).preview(brighter);
    expect(values.filter).toBe('contrast(1.5) brightness(1.2)');
    expect(await new LookEditor([layer()], memory).commit(brighter)).toBeNull();
    expect(written).toEqual([{ filter: 'contrast(1.5) brightness(1.2)' }]);
    // A value typed back to what it was writes nothing and takes the preview away.
    values.filter = 'contrast(1.5)';
    new LookEditor([layer()], memory).preview(brighter);
    await new LookEditor([layer()], memory).commit(() => ({ filter: 'contrast(1.5)' }));
    expect(written).toHaveLength(1);
    expect(values.filter).toBe('contrast(1.5)');
  });
});

describe('texts like a layer', () => {
  const film = { tracks: [
    { clips: [{ id: 'n1', src: 'shots/n.html#t=0,2' }, { id: 'v', src: 'assets/v.mp4' }, { id: 'n2', src: 'shots/n.html', overrides: [{ at: 'p.note', style: { color: 'red' } }] }] },
    { clips: [{ id: 'p', src: 'shots/plain.html' }, { id: 'gone', src: 'shots/gone.html' }] },
  ] };
  it('are counted in every page clip whose page file holds one, each file read once', async () => {
    const reads: string[] = [];
    const pages: Record<string, string> = { 'shots/n.html': 'two', 'shots/plain.html': 'none' };
    const read = async (path: string) => { reads.push(path); if (!(path in pages)) throw new Error('missing'); return pages[path]; };
    const got = await lookAlikes(film, 'p.note', read, (html) => (html === 'two' ? 2 : 0));
    expect(got).toEqual({ clips: ['n1', 'n2'], count: 4 });
    expect(reads).toEqual(['shots/n.html', 'shots/plain.html', 'shots/gone.html']);
  });
  it('take the look keyed without a copy number, beside what each clip had', () => {
    expect(lookAlikeEdits(film, ['n1', 'n2', 'nope'], 'p.note', { fontSize: '40px', color: null })).toEqual([
      { clip: 'n1', prop: 'overrides', value: [{ at: 'p.note', style: { fontSize: '40px' } }] },
      { clip: 'n2', prop: 'overrides', value: [{ at: 'p.note', style: { fontSize: '40px' } }] },
    ]);
  });
});

describe('a clip\'s custom CSS', () => {
  const style = 'opacity: 0.5; transform: skewX(10deg); filter: blur(2px) blur(3px); clip-path: inset(10% 0% 0% 0%); object-position: left 20%; color: red';
  it('shows what the look sections cannot read and replaces exactly that', () => {
    expect(customCss(style)).toBe('transform: skewX(10deg)\nfilter: blur(2px) blur(3px)\ncolor: red');
    expect(withCustomCss(style, 'color: blue')).toBe('opacity: 0.5; clip-path: inset(10% 0% 0% 0%); object-position: left 20%; color: blue');
    expect(withCustomCss('color: red', '')).toBeUndefined();
  });
  it('leaves a mask\'s operations to the Mask section with its layers', () => {
    const css = maskCss(mask({}), { w: 100, h: 100 });
    expect(css['mask-composite']).toBe('intersect');
    const masked = `mask-image: ${css['mask-image']}; mask-composite: ${css['mask-composite']}; color: red`;
    expect(customCss(masked)).toBe('color: red');
  });
});

describe('a layer\'s custom CSS', () => {
  it('shows the override style one declaration a line and writes back what changed', () => {
    const old = { fontSize: 32, opacity: '0.5', WebkitTextFillColor: 'red', '--tone': 'blue' };
    expect(overrideCss(old)).toBe('font-size: 32px\nopacity: 0.5\n-webkit-text-fill-color: red\n--tone: blue');
    expect(overrideCssPatch(old, 'font-size: 32px\n-webkit-text-fill-color: blue\n--tone: blue\ncolor: #fff'))
      .toEqual({ opacity: null, WebkitTextFillColor: 'blue', color: '#fff' });
  });
});

describe('shadows and strokes', () => {
  it('a drop shadow reads back from the filter list; another form does not', () => {
    expect(readShadow(readFilters('blur(2px) drop-shadow(0px 8px 24px #00000073)')!)).toEqual({ x: 0, y: 8, blur: 24, color: '#00000073' });
    expect(readShadow(readFilters('drop-shadow(red 1px 2px)')!)).toBeNull();
    expect(shadowArgs({ x: 1.26, y: -2, blur: -4, color: '#000' })).toBe('1.3px -2px 0px #000');
  });
  const reader = (v: Record<string, string>) => (p: string) => v[p];
  it.each([
    [{ outline: '4px solid #fff', 'outline-offset': '-4px' }, 'inside'],
    [{ outline: '4px dashed #fff', 'outline-offset': '-2px' }, 'center'],
    [{ outline: '4px dotted #fff' }, 'outside'],
    [{ outline: 'rgb(255, 255, 255) solid 4px', 'outline-offset': '-4px' }, 'inside'],
  ])('%o is a stroke %s', (css, position) => {
    expect((readStroke(reader(css)) as Stroke).position).toBe(position);
  });
  it('a simple border is an inside stroke rewritten as an outline; none is none; other forms are by hand', () => {
    const s = readStroke(reader({ border: '2px solid red' })) as Stroke;
    expect(s).toEqual({ width: 2, style: 'solid', color: 'red', position: 'inside', fromBorder: true });
    expect(strokeCss({ ...s, width: 3 }, true)).toEqual({ border: null, outline: '3px solid red', 'outline-offset': '-3px' });
    expect(strokeCss({ ...s, position: 'outside' })).toEqual({ outline: '2px solid red', 'outline-offset': null });
    expect(readStroke(reader({ outline: 'none', border: '0px none rgb(0, 0, 0)' }))).toBeNull();
    expect(readStroke(reader({ outline: 'medium none rgb(0, 0, 0)' }))).toBeNull();
    expect(readStroke(reader({ outline: 'rgb(0, 0, 0) none 0px', border: '0px none rgb(0, 0, 0)' }))).toBeNull();
    expect(readStroke(reader({ outline: 'thick double red' }))).toBe('hand');
  });
});

describe('inner shadows', () => {
  it.each([
    ['inset 0px 4px 12px 0px #00000066', { x: 0, y: 4, blur: 12, spread: 0, color: '#00000066' }],
    ['rgba(0, 0, 0, 0.4) 0px 4px 12px 0px inset', { x: 0, y: 4, blur: 12, spread: 0, color: 'rgba(0, 0, 0, 0.4)' }],
    ['inset 2px 3px', { x: 2, y: 3, blur: 0, spread: 0, color: 'currentcolor' }],
    ['none', null], ['0px 4px 12px red', 'hand'], ['inset 1px 1px red, inset 2px 2px blue', 'hand'], ['inset 1px', 'hand'],
  ])('%s reads %o', (text, want) => {
    expect(readInnerShadow(text)).toEqual(want);
  });
  it('is written with its four lengths and colour', () => {
    expect(innerShadowCss({ x: 0, y: 4.04, blur: -1, spread: 2, color: '#000' })).toBe('inset 0px 4px 0px 2px #000');
  });
});

describe('the stroke around a mask', () => {
  const size = { w: 400, h: 200 };
  const reader = (style: Record<string, string | null | undefined>) => (p: string) => style[p] ?? undefined;
  const after = (style: Record<string, string | undefined>, change: Record<string, string | null>) => {
    const out: Record<string, string | undefined> = { ...style };
    for (const [k, v] of Object.entries(change)) out[k] = v ?? undefined;
    return out;
  };
  /** The picture a mask stroke filter lays over the element. */
  const pictureOf = (filter: string) => {
    const svg = decodeURIComponent(/url\("data:image\/svg\+xml,(.*)#frindlewick-mask-stroke"\)/.exec(filter)![1]);
    return new TextDecoder().decode(Uint8Array.from(atob(/base64,([^"]+)"/.exec(svg)![1]), (c) => c.charCodeAt(0)));
  };
  const layerSvg = (image: string) => decodeURIComponent(/^url\("data:image\/svg\+xml,(.*)"\)$/.exec(image)![1]);
  const stroked = (m: Mask, s: MaskStroke, style: Record<string, string | undefined> = {}) => after(style, maskLook(reader(style), size, m, s));

  it.each([
    [mask({ shape: 'linear', rotate: 30, feather: 6 }), { position: 'center', width: 2, color: '#ffffff' }, '<polygon'],
    [mask({ shape: 'mirror', h: 30, invert: true }), { position: 'outside', width: 3.5, color: '#ff000080' }, '<polygon'],
    [mask({ shape: 'ellipse', w: 40, h: 60 }), { position: 'inside', width: 1, color: 'rgb(1, 2, 3)' }, '<ellipse'],
    [mask({}), { position: 'outside', width: 2, color: '#00ff00' }, '<rect'],
    [mask({ radius: 8, invert: true }), { position: 'inside', width: 0, color: '#123' }, '<rect'],
    [mask({ shape: 'star', rotate: -45, invert: true }), { position: 'center', width: 10, color: '#e5432d' }, '<polygon'],
    [mask({ shape: 'heart', w: 20, h: 35 }), { position: 'center', width: 0.5, color: '#ffd166' }, '<path'],
  ] as [Mask, MaskStroke, string][])('%o with %o reads back, its outline drawn as %s on the right sides', (m, s, element) => {
    const style = stroked(m, s);
    expect(readMaskStroke(style.filter)).toEqual(s);
    const back = readMaskCss(style['mask-image'], size)!;
    const want = normaliseMask(m, size);
    for (const k of Object.keys(want) as (keyof Mask)[]) {
      if (typeof want[k] === 'number') expect(back.mask![k] as number).toBeCloseTo(want[k] as number, 1);
      else expect(back.mask![k]).toBe(want[k]);
    }
    const outer = s.position === 'inside' || s.width === 0 ? 0 : s.position === 'outside' ? s.width : s.width / 2;
    const inner = s.position === 'outside' ? 0 : s.position === 'inside' ? s.width : s.width / 2;
    // The outer part shows through its own layer, added first before the shape.
    expect(back.stroke !== null).toBe(outer > 0);
    if (outer > 0) expect(style['mask-composite']!.startsWith('add, ')).toBe(true);
    const pic = pictureOf(style.filter!);
    expect(pic).toContain(`data-stroke="${s.position} ${s.width} ${s.color}"`);
    expect(pic).toContain(`<clipPath id="in">${element}`);
    // Twice each width, on the outline: the part on the shape's inside is clipped to it, the other
    // masked to its outside; an inverted mask shows the outside, so its sides swap.
    const onShape = m.invert ? outer : inner;
    const offShape = m.invert ? inner : outer;
    if (onShape > 0) expect(pic).toMatch(new RegExp(`<g clip-path="url\\(#in\\)"[^>]*>${element}[^>]*stroke-width="${onShape * 2}"`));
    if (offShape > 0) expect(pic).toMatch(new RegExp(`<g mask="url\\(#out\\)"[^>]*>${element}[^>]*stroke-width="${offShape * 2}"`));
    expect(pic.includes('plus-lighter')).toBe(inner > 0 && outer > 0);
  });

  it('the outer part is drawn opaque and its layer carries the alpha; the inner part keeps it', () => {
    const s: MaskStroke = { position: 'center', width: 4, color: '#ff000080' };
    const style = stroked(mask({}), s);
    const pic = pictureOf(style.filter!);
    expect(pic).toMatch(/<g clip-path="url\(#in\)"><rect [^>]*stroke="#ff0000" stroke-opacity="0.502"/);
    expect(pic).toMatch(/<g mask="url\(#out\)" style="mix-blend-mode:plus-lighter"><rect [^>]*stroke="#ff0000" stroke-width="4"/);
    const layer = layerSvg(readMaskCss(style['mask-image'], size)!.stroke!);
    expect(layer).toMatch(/<g mask="url\(#out\)"><rect [^>]*stroke="#000" stroke-opacity="0.502" stroke-width="4"/);
    expect(layer).not.toContain('#in)">');
  });

  it('goes last in the filter, follows the mask when it changes, and is dropped with it; fades and other functions keep their places', () => {
    const start = { filter: 'brightness(1.2) drop-shadow(0px 8px 24px #00000073)', 'mask-image': maskCss(null, size, edgeFades({ top: true, right: false, bottom: false, left: false }, 10))['mask-image']! };
    const s: MaskStroke = { position: 'outside', width: 2, color: '#ffffff' };
    let style = stroked(mask({}), s, start);
    expect(style.filter).toMatch(/^brightness\(1\.2\) drop-shadow\(0px 8px 24px #00000073\) url\("data:image\/svg\+xml,.*#frindlewick-mask-stroke"\)$/);
    expect(style['mask-image']).toMatch(/^linear-gradient\(to bottom, transparent, #000 10%\), url\("data:image\/svg\+xml,/);
    expect(style['mask-composite']).toBe('intersect, add, intersect, intersect');
    // A new adjust function goes before the stroke.
    style = { ...style, filter: setFilter(style.filter, 'contrast', 20)! };
    expect(style.filter).toMatch(/^brightness\(1\.2\) contrast\(1\.2\) drop-shadow\(.*\) url\(/);
    // A new shape keeps the stroke, which now outlines the star.
    style = after(style, maskLook(reader(style), size, mask({ shape: 'star' }), 'keep'));
    expect(readMaskStroke(style.filter)).toEqual(s);
    expect(pictureOf(style.filter!)).toContain('<clipPath id="in"><polygon');
    expect(layerSvg(readMaskCss(style['mask-image'], size)!.stroke!)).toContain('<polygon');
    expect(readMaskCss(style['mask-image'], size)!.fades.top).toBe(true);
    // Inside only: no outer part, so no layer of its own.
    style = after(style, maskLook(reader(style), size, mask({ shape: 'star' }), { ...s, position: 'inside' }));
    expect(readMaskCss(style['mask-image'], size)!.stroke).toBeNull();
    expect(style['mask-composite']).toBe('intersect');
    // Without a mask the stroke goes too; the fade and the other functions stay.
    style = after(style, maskLook(reader(style), size, null, 'keep'));
    expect(style.filter).toBe('brightness(1.2) contrast(1.2) drop-shadow(0px 8px 24px #00000073)');
    expect(style['mask-image']).toBe('linear-gradient(to bottom, transparent, #000 10%)');
    // Removing the stroke alone takes out exactly its filter function and layer.
    const alone = stroked(mask({}), s);
    expect(after(alone, maskLook(reader(alone), size, mask({}), null))).toEqual({ filter: undefined, 'mask-image': maskCss(mask({}), size)['mask-image']!, 'mask-composite': 'intersect' });
    // A mask written without a stroke leaves the filter as it was.
    expect('filter' in maskLook(reader({ filter: 'blur(2px)' }), size, mask({}), 'keep')).toBe(false);
  });

  it('is kept in units of the shorter side: 4 px on 1080 × 1920 is 0.37 units and shows as 4 px', () => {
    const tall = { w: 1080, h: 1920 };
    expect(addedMaskStroke(tall)).toEqual({ color: '#ffffff', position: 'center', width: 0.37 });
    expect(strokePx(0.37, tall)).toBe(4);
    expect(strokeUnits(2000, null)).toBe(1000);
  });

  it('a stroke the reader cannot read is left as it is when the mask changes', () => {
    const s: MaskStroke = { position: 'outside', width: 2, color: '#ffffff' };
    const good = stroked(mask({}), s);
    const layer = readMaskCss(good['mask-image'], size)!.stroke;
    // Two blurs make the list unreadable; a stroke filter without its picture cannot be read.
    for (const filter of [`blur(1px) blur(2px) ${good.filter}`, 'url("data:image/svg+xml,%3Csvg%3E%3C/svg%3E#frindlewick-mask-stroke")', `${good.filter} ${good.filter}`]) {
      expect(readMaskStroke(filter)).toBe('hand');
      const change = maskLook(reader({ ...good, filter }), size, mask({ shape: 'ellipse' }), 'keep');
      expect('filter' in change).toBe(false);
      expect(readMaskCss(change['mask-image'], size)!.stroke).toBe(layer);
      expect(readMaskCss(change['mask-image'], size)!.mask!.shape).toBe('ellipse');
    }
    expect(readMaskStroke('brightness(1.1)')).toBeNull();
    // A stroke layer with no shape after it is no mask written here.
    expect(readMaskCss(layer)).toBeNull();
  });
});
