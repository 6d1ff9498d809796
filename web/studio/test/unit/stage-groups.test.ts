// The arithmetic of several things selected together on the stage: a layer group's scale, turn,
// align and typed place, a clip group's scale and turn, the geometry report's rounding, the one
// edit a group change makes, and the group's menu.
import { describe, expect, it } from 'vitest';
import {
  alignGroup, clipGeometry, groupFactors, layerGeometry, placeGroup, reported, scaleClips, scaleGroup, turnClips, turnGroup, type GroupLayer,
} from '../../src/editor/stage/group';
import { groupMenu, overridesEdit } from '../../src/editor/stage/groupMenu';

/** A layer drawn at this rectangle of a page drawn at half its size (k 0.5), unturned. */
const layer = (x: number, y: number, w: number, h: number, s: [number, number] = [1, 1], parentR = 0): GroupLayer => ({
  rect: { x, y, w, h }, geo: { g: { t: [0, 0], s, r: 0 }, k: 0.5, parentR },
});
const box = { x: 100, y: 100, w: 200, h: 100 };

describe('group scale factors', () => {
  it.each([
    ['a corner dragged out along the diagonal doubles', 'se', { x: 200, y: 100 }, 2, 2, { x: 100, y: 100 }],
    ['a corner dragged across the diagonal counts only its projection', 'se', { x: 200, y: -100 }, 1.6, 1.6, { x: 100, y: 100 }],
    ['a corner dragged past the anchor is held at 0.02', 'nw', { x: 500, y: 500 }, 0.02, 0.02, { x: 300, y: 200 }],
    ['an edge scales its own axis only', 'e', { x: -100, y: 40 }, 0.5, 1, { x: 100, y: 150 }],
    ['the top edge from the bottom one', 'n', { x: 0, y: -50 }, 1, 1.5, { x: 200, y: 200 }],
  ])('%s', (_n, handle, travel, kx, ky, anchor) => {
    const f = groupFactors(box, handle, travel);
    expect(f.kx).toBeCloseTo(kx, 6);
    expect(f.ky).toBeCloseTo(ky, 6);
    expect(f.anchor).toEqual(anchor);
  });
});

describe('layer group changes', () => {
  it('scales about the anchor: each centre moves with the scale and its `s` is multiplied and held', () => {
    const [a, b] = scaleGroup([layer(100, 100, 20, 20), layer(200, 150, 20, 20, [30, 30])], 2, 2, { x: 100, y: 100 });
    // a's centre (110, 110) goes to (120, 120): 10 stage px is 20 page px at k 0.5.
    expect(a).toEqual({ t: [20, 20], s: [2, 2], r: 0 });
    // b's centre (210, 160) goes to (320, 220); its scale of 30 is held at 50.
    expect(b).toEqual({ t: [220, 120], s: [50, 50], r: 0 });
  });

  it('turns about the group centre, its travel taken back through the parent turn', () => {
    const [g] = turnGroup([layer(190, 90, 20, 20, [1, 1], 90)], 90, { x: 100, y: 100 });
    // The centre (200, 100) goes round to (100, 200): stage (-100, 100), in the parent turned by
    // 90° that is (100, 100), and 200 page px each at k 0.5.
    expect(g.t).toEqual([200, 200]);
    expect(g.r).toBe(90);
    expect(turnGroup([{ ...layer(0, 0, 10, 10), geo: { g: { t: [0, 0], s: [1, 1], r: 170 }, k: 1, parentR: 0 } }], 30, { x: 5, y: 5 })[0].r).toBe(-160);
  });

  it('aligns to the group rectangle and distributes three between the outermost', () => {
    const items = [layer(40, 40, 80, 40), layer(200, 60, 60, 60), layer(400, 100, 100, 40)];
    expect(alignGroup(items, 'right').map((g) => g.t)).toEqual([[760, 0], [480, 0], [0, 0]]);
    // The union runs from 40 to 140: every centre meets 90.
    expect(alignGroup(items, 'middle').map((g) => g.t)).toEqual([[0, 60], [0, 0], [0, -60]]);
    expect(alignGroup(items, 'distribute-x').map((g) => g.t)).toEqual([[0, 0], [60, 0], [0, 0]]);
  });

  it('places by a typed corner as a move and by a typed width as a scale about the corner; no change is nothing', () => {
    const items = [layer(40, 40, 80, 40), layer(200, 60, 60, 60)];
    expect(placeGroup(items, { x: 50 })!.map((g) => g.t)).toEqual([[20, 0], [20, 0]]);
    const scaled = placeGroup(items, { w: 440 })!;
    expect(scaled.map((g) => g.s)).toEqual([[2, 2], [2, 2]]);
    // a's centre (80, 60) goes to (120, 80) about the corner (40, 40).
    expect(scaled[0].t).toEqual([80, 40]);
    expect(placeGroup(items, { x: 40 })).toBeNull();
    expect(placeGroup(items, { w: 220 })).toBeNull();
  });
});

describe('clip group changes', () => {
  const t = (x: number, y: number, s = 0.25) => ({ x, y, scaleX: s, scaleY: s, rotate: 0 });
  it('scales places and factors about the anchor, the factors held within the clip limits', () => {
    const [a, b] = scaleClips([t(20, 40), t(300, 120, 4)], 3, 3, { x: 20, y: 40 });
    expect(a).toEqual({ x: 20, y: 40, scaleX: 0.75, scaleY: 0.75, rotate: 0 });
    // 4 × 3 is held at 8: its place moves by the factor it really took.
    expect(b).toEqual({ x: 580, y: 200, scaleX: 8, scaleY: 8, rotate: 0 });
  });
  it('turns each centre about the group centre and adds the turn', () => {
    const [a] = turnClips([t(0, 0)], [{ w: 40, h: 40 }], 90, { x: 0, y: 0 });
    // Its centre (5, 5) goes to (-5, 5).
    expect(a.x).toBeCloseTo(-10, 6);
    expect(a.y).toBeCloseTo(0, 6);
    expect(a.rotate).toBe(90);
  });
});

describe('the geometry report', () => {
  it.each([[10.14, 10], [10.16, 10.2], [-3.86, -4], [7.5, 7.5]])('%s is reported as %s', (v, want) => expect(reported(v)).toBe(want));
  it('reports a clip by its locator and drawn size, a layer by its frame, its own turn and its unit', () => {
    expect(clipGeometry('film.html#1.0', { x: 20.1, y: 39.95, scaleX: 0.25, scaleY: 0.25, rotate: 0 }, { w: 641, h: 360 }, { w: 640, h: 360 }))
      .toMatchObject({ kind: 'clip', loc: 'film.html#1.0', x: 20, y: 40, w: 160.3, h: 90, unit: 1 });
    const l = { ...layer(0, 0, 0, 0), at: 'h1', n: 2, frame: { cx: 50, cy: 30, w: 40, h: 20, r: 30 }, geo: { g: { t: [0, 0] as [number, number], s: [1, 1] as [number, number], r: 0 }, k: 0.5, parentR: 10, around: 10 } };
    expect(layerGeometry(l, { w: 640, h: 360 })).toMatchObject({ kind: 'layer', loc: 'h1#2', x: 30, y: 20, w: 40, h: 20, r: 20, parentR: 10, unit: 2 });
  });
});

describe('a group change as one edit', () => {
  const film = {
    stage: { w: 640, h: 360 },
    tracks: [{ clips: [{ id: 'p', src: 'a.html', overrides: [{ at: '#a', style: { visibility: 'hidden' } }] }, { id: 'q', src: 'b.html' }] }],
  } as any;
  it('lays every patch over its clip\'s overrides, one edit per clip', () => {
    const op = overridesEdit(film, [
      { layer: { clip: 'p', at: '#a' }, patch: { t: [5, 0] } },
      { layer: { clip: 'p', at: '#b', n: 2 }, patch: { lock: true } },
      { layer: { clip: 'q', at: 'h1' }, patch: { r: 12 } },
      { layer: { clip: 'gone', at: 'h1' }, patch: { r: 12 } },
    ]) as any;
    expect(op.edits).toEqual([
      { clip: 'p', prop: 'overrides', value: [{ at: '#a', style: { visibility: 'hidden' }, t: [5, 0] }, { at: '#b', n: 2, lock: true }] },
      { clip: 'q', prop: 'overrides', value: [{ at: 'h1', r: 12 }] },
    ]);
    expect(overridesEdit(film, [{ layer: { clip: 'gone', at: 'x' }, patch: null }])).toBeNull();
  });

  it('offers Show when every member is hidden, Unlock when every one is locked, and distribute from three', () => {
    const t = (k: string) => k;
    const labels = (m: any[]) => m.map((i) => (i === 'separator' ? '-' : i.label));
    const two = groupMenu(film, [{ clip: 'p', at: '#a', locked: true }, { clip: 'q', at: 'h1', locked: true }], { t, edit: async () => null, align: () => {}, locked: false });
    expect(labels(two)).toEqual(['stage.group.align', '-', 'stage.menu.hide', 'stage.menu.unlock']);
    expect(labels((two[0] as any).submenu)).not.toContain('stage.group.distributeX');
    const hidden = groupMenu(film, [{ clip: 'p', at: '#a' }], { t, edit: async () => null, align: () => {}, locked: false });
    expect(labels(hidden)).toContain('stage.menu.show');
    const three = groupMenu(film, [{ clip: 'p', at: '#a' }, { clip: 'q', at: 'h1' }, { clip: 'q', at: 'h2' }], { t, edit: async () => null, align: () => {}, locked: true });
    expect(labels((three[0] as any).submenu)).toContain('stage.group.distributeY');
    expect((three[2] as any).disabled).toBe(true);
  });

  it.each([
    ['nothing locked, something copied', false, [false, false], true, { paste: undefined, remove: undefined }],
    ['nothing copied: Paste is off', false, [false, false], false, { paste: 'timeline.nothingCopied', remove: undefined }],
    ['a locked member: Delete is off, Paste is not', false, [true, false], true, { paste: undefined, remove: 'stage.menu.lockedLayer' }],
    ['a locked track: Paste and Delete are off', true, [false, false], true, { paste: 'timeline.trackLocked', remove: 'timeline.trackLocked' }],
  ])('Copy, Paste and Delete: %s', (_n, trackLocked, memberLocked, copied, hints) => {
    const t = (k: string) => k;
    const members = memberLocked.map((locked, i) => ({ clip: 'p', at: `#m${i}`, locked }));
    const items = groupMenu(film, members, { t, edit: async () => null, align: () => {}, locked: trackLocked, copy: () => {}, paste: copied ? () => {} : null, remove: () => {} }) as any[];
    const item = (k: string) => items.find((i) => i !== 'separator' && i.label === k);
    expect(item('timeline.copy').disabled).toBeFalsy();
    expect(item('timeline.paste').hint).toBe(hints.paste);
    expect(!!item('timeline.paste').disabled).toBe(hints.paste !== undefined);
    expect(item('stage.menu.delete').hint).toBe(hints.remove);
    expect(!!item('stage.menu.delete').disabled).toBe(hints.remove !== undefined);
  });
});
