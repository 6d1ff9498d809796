// The stage tools' arithmetic: the crop read from and written into a clip's style, the crop bar's
// ratios, the crop handles' limits and a covering picture's shift, the measure lines between two
// boxes, a region's texts, the clip menu's limits and the mask handles' drags.
import { describe, expect, it } from 'vitest';
import {
  cropCss, cropFromRect, cropOf, cropRect, measureLines, mergeStyle, radiusOf, ratioRect, regionBox, regionTexts, resizeCrop,
} from '../../src/editor/stage/tools';
import { snapResize } from '../../src/editor/stage/geometry';
import { clipMenu, joined } from '../../src/editor/stage/menus';
import { draggedMask, maskHandles } from '../../src/editor/stage/maskEdit';
import { cropMoved, openCrop } from '../../src/editor/stage/cropState';
import type { Mask } from '../../src/editor/inspector/look';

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

describe('the clip menu', () => {
  const film = (locked = false) => ({ tracks: [{ locked, clips: [{ id: 'a', src: 'a.mp4', at: 1, time: [0, 4] }] }] });
  const labels = (items: ReturnType<typeof clipMenu>) => items.map((i) => (i === 'separator' ? '-' : `${i.label}${i.disabled ? ` (${i.hint})` : ''}`));
  const acts = (playheadMs: number) => ({
    t: (k: string) => k, edit: async () => null, crop: () => {}, clear: () => {}, playheadMs, span: [1000, 5000] as [number, number],
    split: () => {}, copy: () => {}, paste: null, duplicate: () => {}, exportClip: () => {},
  });
  it('cuts only more than 100 ms inside the clip, and pastes only once something is copied', () => {
    expect(labels(clipMenu(film() as any, 'a', acts(1100))).slice(0, 4)).toEqual([
      'timeline.splitAtPlayhead (timeline.splitHint)', 'timeline.copy', 'timeline.paste (timeline.nothingCopied)', 'timeline.duplicate',
    ]);
    expect(labels(clipMenu(film() as any, 'a', acts(1101)))[0]).toBe('timeline.splitAtPlayhead');
  });
  it('on a locked track keeps only Copy and Export', () => {
    const on = clipMenu(film(true) as any, 'a', acts(3000)).filter((i) => i !== 'separator' && !i.disabled);
    expect(on.map((i) => (i as { label: string }).label)).toEqual(['timeline.copy', 'timeline.exportClip']);
  });
});

describe('mask drags', () => {
  const base: Mask = { shape: 'rect', x: 50, y: 50, w: 50, h: 50, rotate: 0, feather: 0, radius: 0, invert: false };
  const keys = { shift: false, alt: false };
  // A 320 x 180 frame: 100 units are 180 px.
  it.each([
    ['moves by the travel in % of the frame', 'move', base, { x: 32, y: -18 }, keys, { x: 60, y: 40 }],
    ['turns by the pointer about the centre, in 15° steps with Shift', 'turn', base, { x: 40, y: 70 }, { shift: true, alt: false }, { rotate: 45 }],
    ['feathers by twice the travel outwards, never below 0', 'feather', base, { x: 0, y: 9 }, keys, { feather: 10 }],
    ['resizes a box about its centre', 'e', base, { x: 16, y: 0 }, keys, { x: 50, w: 60 }],
    ['with Alt the opposite edge stays', 'e', base, { x: 16, y: 0 }, { shift: false, alt: true }, { x: 52.5, w: 55 }],
    ['a mirror band follows its edge about the centre', 'band-out', { ...base, shape: 'mirror', h: 30 }, { x: 0, y: -9 }, keys, { h: 40, y: 50 }],
    ['with Alt the band keeps its other edge', 'band-out', { ...base, shape: 'mirror', h: 30 }, { x: 0, y: -9 }, { shift: false, alt: true }, { h: 35, y: 47.5 }],
  ] as const)('%s', (_n, grip, m0, by, k, want) => {
    const g = maskHandles(m0 as Mask, 320, 180, 1);
    const from = grip === 'move' ? g.centre : grip === 'turn' ? { x: g.centre.x + 40, y: g.centre.y } : grip === 'feather' ? g.feather! : g.sizes[grip];
    const m = draggedMask(m0 as Mask, grip, from, { x: from.x + by.x, y: from.y + by.y }, 320, 180, k);
    expect(m).toMatchObject(want);
  });
  it('puts the handles of a line on its angle and the turn dot 48 px along it', () => {
    const g = maskHandles({ ...base, shape: 'linear', rotate: 90 }, 320, 180, 2);
    expect(g.turn!.x).toBeCloseTo(160);
    expect(g.turn!.y).toBeCloseTo(90 + 24);
    expect(g.sizes).toEqual({});
  });
});

describe('the crop of a covering picture', () => {
  it('shifts the picture on the axis it overflows and moves the frame on the other', () => {
    // A 16:9 picture covering a square box overflows sideways by 320 - 180 = 140 px.
    const c = openCrop('v', { x: 0, y: 0, scaleX: 180 / 320, scaleY: 1, rotate: 0 }, { w: 320, h: 180 }, 'object-fit: cover; clip-path: inset(10% 10% 10% 10%)')!;
    const moved = cropMoved(c, c.rect, c.pos, 14, 9);
    expect(moved.pos).toEqual([40, 50]);
    expect(moved.rect).toMatchObject({ x: c.rect.x, y: c.rect.y + 9 });
    expect(cropMoved(c, c.rect, c.pos, -1000, 0).pos).toEqual([100, 50]);
  });
});
