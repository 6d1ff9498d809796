// The stage's arithmetic: a clip's box written back from its transform, snapping to the nearest
// line, a corner resize keeping the opposite corner, and layer patches laid over a clip's overrides.
import { describe, expect, it } from 'vitest';
import { applyOverride, boxValue, frameOf, resizeFrame, snapRect, transformOf } from '../../src/editor/stage/geometry';

const own = { w: 640, h: 360 };
const stage = { w: 640, h: 360 };

describe('box written back', () => {
  it.each([
    ['moved only', { x: 10.4, y: 20.6, scaleX: 1, scaleY: 1, rotate: 0 }, { x: 10, y: 21 }],
    ['scaled, aspect kept', { x: 0, y: 0, scaleX: 0.5, scaleY: 0.5, rotate: 0 }, { x: 0, y: 0, w: 320 }],
    ['stretched by a px or more', { x: 0, y: 0, scaleX: 0.5, scaleY: 1, rotate: 0 }, { x: 0, y: 0, w: 320, h: 360 }],
    ['turned, to 0.1', { x: 0, y: 0, scaleX: 1, scaleY: 1, rotate: 12.34 }, { x: 0, y: 0, r: 12.3 }],
  ])('%s', (_name, t, box) => expect(boxValue(t, own)).toEqual(box));

  it('round-trips a page box through its transform', () => {
    const box = { x: 100, y: 60, w: 320 };
    expect(boxValue(transformOf('page', own, stage, box), own)).toEqual(box);
    // Without a box a page is centred at its own size.
    expect(transformOf('page', { w: 200, h: 100 }, stage, undefined)).toMatchObject({ x: 220, y: 130, scaleX: 1 });
  });
});

describe('snapping and resizing', () => {
  it('shifts each axis alone by the nearest line within the tolerance', () => {
    const s = snapRect({ x: 3, y: 50, w: 100, h: 100 }, [{ x: 0, y: 0, w: 640, h: 360 }], 6);
    expect(s).toEqual({ dx: -3, dy: 0, gx: 0, gy: null });
    // The centre lines count too: 100 + 50 = 150 meets a target centre at 152.
    expect(snapRect({ x: 100, y: 0, w: 100, h: 7 }, [{ x: 142, y: 200, w: 20, h: 20 }], 6).dx).toBe(2);
  });

  it('keeps the opposite corner of a turned or upright frame', () => {
    const f = frameOf({ x: 0, y: 0, scaleX: 0.5, scaleY: 0.5, rotate: 0 }, own);
    const g = resizeFrame(f, 1, 1, { x: 32, y: 18 }, { proportional: true, fromCentre: false });
    expect([g.cx - g.w / 2, g.cy - g.h / 2, g.w, g.h].map((v) => Math.round(v * 1e6) / 1e6)).toEqual([0, 0, 352, 198]);
    const turned = { cx: 100, cy: 100, w: 100, h: 50, r: 90 };
    const t = resizeFrame(turned, 1, 0, { x: 0, y: 20 }, { proportional: false, fromCentre: false });
    expect(t.w).toBeCloseTo(120);
    expect(t.cy).toBeCloseTo(110);
    expect(t.cx).toBeCloseTo(100);
  });
});

describe('overrides', () => {
  it('replaces, compacts, keeps the place and drops what is left empty', () => {
    const list = [{ at: 'h1', t: [1, 2] }, { at: 'p', n: 2, r: 5 }];
    expect(applyOverride(list, 'h1', undefined, { t: [3.004, 0], s: [1.00004, 1] })).toEqual([{ at: 'h1', t: [3, 0] }, list[1]]);
    expect(applyOverride(list, 'p', 2, { s: [2, 2.00001] })).toEqual([list[0], { at: 'p', n: 2, r: 5, s: 2 }]);
    expect(applyOverride(list, 'img', undefined, { s: [2, 3] })).toEqual([...list, { at: 'img', s: [2, 3] }]);
    expect(applyOverride([{ at: 'h1', t: [1, 2] }], 'h1', undefined, { t: [0, 0.001] })).toBeNull();
    expect(applyOverride(list, 'p', 2, null)).toEqual([list[0]]);
  });
});
