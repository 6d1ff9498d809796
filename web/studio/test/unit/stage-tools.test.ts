// The stage tools' arithmetic: the crop read from and written into a clip's style, the crop bar's
// ratios, the crop handles' limits, the measure lines between two boxes and a region's texts.
import { describe, expect, it } from 'vitest';
import {
  cropCss, cropFromRect, cropOf, cropRect, measureLines, mergeStyle, radiusOf, ratioRect, regionBox, regionTexts, resizeCrop,
} from '../../src/editor/stage/tools';
import { snapResize } from '../../src/editor/stage/geometry';
import { clipMenu, joined } from '../../src/editor/stage/menus';

describe('crop in the style', () => {
  it.each([
    ['no clip-path', 'opacity: 0.5', [0, 0, 0, 0]],
    ['none', 'clip-path: none', [0, 0, 0, 0]],
    ['four sides with a radius', 'clip-path: inset(10% 5% 0% 2.5% round 12px)', [10, 5, 0, 2.5]],
    ['bare zeros and one value', 'clip-path: inset(0 0px 10% 0)', [0, 0, 10, 0]],
    ['one value for all', 'clip-path: inset(4%)', [4, 4, 4, 4]],
    ['a circle is no crop it can edit', 'clip-path: circle(40%)', null],
    ['px sides are not either', 'clip-path: inset(10px 0 0 0)', null],
  ])('%s', (_n, style, crop) => expect(cropOf(style)).toEqual(crop));

  it('writes percentages to 0.01, the radius inside the inset, and nothing for no crop', () => {
    expect(cropCss([10, 0, 0, 33.33333], 0)).toBe('inset(10% 0% 0% 33.33%)');
    expect(cropCss([10, 0, 0, 0], 12.345)).toBe('inset(10% 0% 0% 0% round 12.35px)');
    expect(cropCss([0, 0.001, 0, 0], 12)).toBeNull();
  });

  it('reads the radius from border-radius first, then the inset', () => {
    expect(radiusOf('border-radius: 8px; clip-path: inset(1% 1% 1% 1% round 20px)')).toBe(8);
    expect(radiusOf('clip-path: inset(1% 1% 1% 1% round 20px)')).toBe(20);
    expect(radiusOf('border-radius: 50%')).toBe(0);
  });

  it('merges declarations: order kept, changed in place, removed, new appended', () => {
    const style = 'opacity: 0.5; clip-path: inset(10% 0% 0% 0%); object-fit: cover';
    expect(mergeStyle(style, { 'clip-path': null })).toBe('opacity: 0.5; object-fit: cover');
    expect(mergeStyle(style, { 'clip-path': 'inset(5% 0% 0% 0%)', 'object-position': '10% 50%' }))
      .toBe('opacity: 0.5; clip-path: inset(5% 0% 0% 0%); object-fit: cover; object-position: 10% 50%');
    expect(mergeStyle('clip-path: inset(1%)', { 'clip-path': null })).toBe('');
  });

  it('turns a crop into the rectangle of the drawn size and back', () => {
    const drawn = { w: 400, h: 200 };
    const r = cropRect([10, 25, 0, 5], drawn);
    expect(r).toEqual({ x: 20, y: 20, w: 280, h: 180 });
    expect(cropFromRect(r, drawn).map((v) => Math.round(v * 100) / 100)).toEqual([10, 25, 0, 5]);
  });
});

describe('crop frame', () => {
  it('makes the largest rectangle of a ratio, centred on the old one and held inside', () => {
    const tall = { w: 1080, h: 1920 };
    expect(ratioRect(tall, { x: 0, y: 0, w: 1080, h: 1920 }, 16 / 9)).toEqual({ x: 0, y: 656.25, w: 1080, h: 607.5 });
    const wide = { w: 1920, h: 1080 };
    expect(ratioRect(wide, { x: 100, y: 100, w: 500, h: 500 }, 16 / 9)).toEqual({ x: 0, y: 0, w: 1920, h: 1080 });
    // Centred on a rectangle near the bottom, it is held inside.
    expect(ratioRect(tall, { x: 0, y: 1800, w: 1080, h: 120 }, 16 / 9).y).toBe(1920 - 607.5);
  });

  it('keeps an edge 8 px from the opposite one and inside the picture', () => {
    const drawn = { w: 400, h: 200 };
    const r = { x: 0, y: 0, w: 400, h: 200 };
    expect(resizeCrop(r, -1, 0, 600, 0, drawn, null)).toEqual({ x: 392, y: 0, w: 8, h: 200 });
    expect(resizeCrop(r, 1, 1, 50, 50, drawn, null)).toEqual(r);
    // A corner with a ratio keeps the opposite corner and the ratio within the room.
    const sq = resizeCrop(r, 1, 1, -300, 0, drawn, 1);
    expect(sq).toEqual({ x: 0, y: 0, w: 200, h: 200 });
  });
});

describe('resize snapping', () => {
  it('brings the moving edge onto a target line, the other side following when the aspect is kept', () => {
    const f0 = { cx: 50, cy: 25, w: 100, h: 50, r: 0 };
    const f = { cx: 51, cy: 25.5, w: 102, h: 51, r: 0 };
    const out = snapResize(f0, f, 1, 1, [{ x: 0, y: 0, w: 104, h: 300 }], 6, true);
    expect(out.f.w).toBeCloseTo(104);
    expect(out.f.h).toBeCloseTo(52);
    expect(out.f.cx - out.f.w / 2).toBeCloseTo(0);
    expect(out.gx).toBe(104);
  });
});

describe('measure lines', () => {
  const a = { x: 100, y: 100, w: 100, h: 100 };
  it('joins the facing edges with one line carrying its length in whole px', () => {
    const lines = measureLines(a, { x: 250.6, y: 150, w: 20, h: 20 });
    expect(lines).toEqual([{ x1: 200, y1: 160, x2: 250.6, y2: 160, dashed: false, len: 51 }]);
  });
  it('leads a dashed line to the centre when the boxes do not overlap across', () => {
    const lines = measureLines(a, { x: 300, y: 0, w: 20, h: 20 });
    // Beyond on x, before on y: each axis draws its line at A's centre with a lead from B's edge.
    expect(lines.filter((l) => !l.dashed)).toEqual([
      { x1: 200, y1: 150, x2: 300, y2: 150, dashed: false, len: 100 },
      { x1: 150, y1: 20, x2: 150, y2: 100, dashed: false, len: 80 },
    ]);
    expect(lines.filter((l) => l.dashed)).toEqual([
      { x1: 300, y1: 20, x2: 300, y2: 150, dashed: true },
      { x1: 300, y1: 20, x2: 150, y2: 20, dashed: true },
    ]);
  });
  it('gives the near and far edges of a box inside, and drops lines under 0.5 px', () => {
    const lines = measureLines(a, { x: 0, y: 0, w: 640, h: 360 });
    expect(lines.map((l) => l.len)).toEqual([100, 440, 100, 160]);
    expect(measureLines(a, { x: 100.2, y: 100, w: 99.8, h: 50 }).map((l) => l.len)).toEqual([50]);
  });
});

describe('regions', () => {
  it('collapses, drops repeats and words inside others, and keeps at most 10', () => {
    const layers = [
      { text: { value: 'Hello,\n  film' } }, { text: { value: 'Hello, film' } }, { text: { value: 'film' } }, { kind: 'box' },
      ...Array.from({ length: 12 }, (_v, i) => ({ text: { value: `line ${String.fromCharCode(65 + i)}` } })),
    ];
    const texts = regionTexts(layers);
    expect(texts[0]).toBe('Hello, film');
    expect(texts).toHaveLength(10);
    expect(texts).not.toContain('film');
  });
  it('holds a region inside the stage and rounds it', () => {
    expect(regionBox(620.4, 10.6, 700, -5, { w: 640, h: 360 })).toEqual({ x: 620, y: 0, w: 20, h: 11 });
  });
});

describe('menus', () => {
  const item = (label: string) => ({ label, onSelect: () => {} });
  it('never starts, ends or doubles a separator', () => {
    const out = joined(['separator', item('a'), 'separator'], [], ['separator', 'separator', item('b')]);
    expect(out.map((i) => (i === 'separator' ? '-' : i.label))).toEqual(['a', '-', 'b']);
  });
  it('restacks a clip to the first and the last track', () => {
    const edits: unknown[] = [];
    const film = { tracks: [{ clips: [] }, { clips: [{ id: 'a', src: 'a.png', time: [0, 1] }] }, { clips: [] }] };
    const items = clipMenu(film as any, 'a', { t: (k) => k, edit: async (ops) => { edits.push(ops); return null; }, crop: null, clear: () => {} });
    for (const it of items) if (it !== 'separator' && /front|back/.test(it.label)) it.onSelect();
    expect(edits).toEqual([
      [{ op: 'props', edits: [{ clip: 'a', prop: 'trackOrder', value: { from: 1, to: 0 } }] }],
      [{ op: 'props', edits: [{ clip: 'a', prop: 'trackOrder', value: { from: 1, to: 2 } }] }],
    ]);
  });
});
