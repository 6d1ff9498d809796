// The stage's drags without a browser: each kind pressed, stepped through pointer moves and let go,
// with the edit it keeps (or the click, marquee or region it comes to), one table of cases a kind.
// The stage is 1000 x 500 stage px drawn at half size (0.5 screen px a stage px), so the snap
// tolerance is 12 stage px and a layer move begins after 8.
import { describe, expect, it } from 'vitest';
import type { Film } from '@film-doc';
import type { CropState } from '../../src/editor/stage/cropState';
import {
  boxEdit, cropEdit, finishDrag, layerEdit, layersEdit, startClip, startClipGroup, startCrop, startLayer, startLayerGroup,
  startMarquee, startRegion, stepDrag, textEdit, type Finish, type Keys, type Painted, type Press, type Step, type StepCtx,
} from '../../src/editor/stage/gestures';
import { transformOf, type Rect, type Transform } from '../../src/editor/stage/geometry';
import { clipInfo, type ClipGroup, type ClipInfo, type Drag, type Layer } from '../../src/editor/stage/model';

const stage = { w: 1000, h: 500 };
const film: Film = {
  stage,
  tracks: [{ clips: [
    { id: 'p', src: 'a.html' },
    { id: 'v', src: 'a.mp4', box: { x: 100, y: 100, w: 400 } },
    { id: 'q', src: 'b.html', box: { x: 600, y: 100, w: 200 } },
  ] }, { locked: true, clips: [{ id: 'l', src: 'a.png' }] }],
};
const spans = [{ id: 'v', at: 5, end: 10, w: 800, h: 400 }];
const info = (id: string) => clipInfo(film, id, spans, stage);
const ctx = (crop: CropState | null = null): StepCtx => ({ info, scale: 0.5, crop });
const tOf = (c: ClipInfo): Transform => transformOf(c.kind, c.own, stage, c.clip.box);
const none: Keys = { shift: false, alt: false };
const shift: Keys = { shift: true, alt: false };
const alt: Keys = { shift: false, alt: true };
const press = (x: number, y: number, more: Partial<Press> = {}): Press => ({ p: { x, y }, shift: false, alt: false, ...more });

/** A layer at this rectangle of a page drawn at half its size (k 0.5), unturned. */
const layer = (handle: number, x: number, y: number, w: number, h: number, more: Partial<Layer> = {}): Layer => ({
  handle, clip: 'p', at: `main>h1:nth-of-type(${handle})`, kind: 'text', rect: { x, y, w, h },
  frame: { cx: x + w / 2, cy: y + h / 2, w, h, r: 0 }, geo: { g: { t: [0, 0], s: [1, 1], r: 0 }, k: 0.5, parentR: 0 }, ...more,
});

type Move = [number, number, Keys?];
/** A drag stepped through the moves: the steps taken (null ones left out) and the drag at the end. */
function drive(d: Drag, moves: Move[], c: StepCtx = ctx()): { drag: Drag; steps: Step[]; crop: CropState | null } {
  const steps: Step[] = [];
  let crop = c.crop;
  for (const [x, y, keys] of moves) {
    const s = stepDrag(d, { x, y }, keys ?? none, { ...c, crop });
    if (!s) continue;
    steps.push(s);
    if (s.drag) d = s.drag;
    if (s.crop) crop = s.crop;
  }
  return { drag: d, steps, crop };
}
/** The edit a finished clip or layer drag keeps, with no riders. */
function editOf(f: Finish) {
  if (f?.then === 'box') return boxEdit([{ id: f.id, t: f.t, own: info(f.id)!.own }]);
  if (f?.then === 'boxes') return boxEdit(f.ids.map((id, i) => ({ id, t: f.t[i], own: info(id)!.own })));
  if (f?.then === 'layer') return layerEdit(undefined, f.layer, f.g, []);
  if (f?.then === 'layers') return layersEdit(film, f.items, f.g, f.items.map(() => []));
  return f;
}
const boxOp = (...edits: [string, unknown][]) => ({ op: 'props', edits: edits.map(([clip, value]) => ({ clip, prop: 'box', value })) });
const overridesOp = (clip: string, value: unknown) => ({ op: 'props', edits: [{ clip, prop: 'overrides', value }] });
const entry = (handle: number, patch: Record<string, unknown>) => ({ at: `main>h1:nth-of-type(${handle})`, ...patch });

describe('a whole clip dragged', () => {
  const p = info('p')!;
  const v = info('v')!;
  // The page fills the stage; the video (800 x 400 of its own) is drawn at 400 x 200 from (100, 100).
  it.each<[string, ClipInfo, Press, Move[], unknown]>([
    ['a move writes the travel', p, press(500, 250), [[560, 290]], boxOp(['p', { x: 60, y: 40 }])],
    ['a move under 8 stage px is a click', p, press(500, 250), [[505, 253]], { then: 'click', x: 500, y: 250, alt: false, shift: false }],
    ['a move snaps its edges within 12 stage px to the stage', p, press(500, 250), [[505, 280]], boxOp(['p', { x: 0, y: 30 }])],
    ['Alt moves without snapping', p, press(500, 250), [[505, 280, alt]], boxOp(['p', { x: 5, y: 30 }])],
    ['Shift keeps the larger part of the travel', p, press(500, 250), [[600, 270, shift]], boxOp(['p', { x: 100, y: 0 }])],
    ['the last step counts', p, press(500, 250), [[560, 290], [700, 300]], boxOp(['p', { x: 200, y: 50 }])],
    ['a corner of a video scales it with its aspect', v, press(500, 300, { handle: 'se' }), [[700, 400]], boxOp(['v', { x: 100, y: 100, w: 600 }])],
    ['Shift at a video corner stretches it', v, press(500, 300, { handle: 'se' }), [[700, 350, shift]], boxOp(['v', { x: 100, y: 100, w: 600, h: 250 }])],
    ['an edge of a video stretches it', v, press(500, 200, { handle: 'e' }), [[600, 250]], boxOp(['v', { x: 100, y: 100, w: 500, h: 200 }])],
    ['Alt scales from the centre', v, press(500, 300, { handle: 'se' }), [[600, 350, alt]], boxOp(['v', { x: 0, y: 50, w: 600 }])],
    ['a scale is held at 8 times the own size', p, press(1000, 500, { handle: 'se' }), [[9000, 4500, alt]], boxOp(['p', { x: -3500, y: -1750, w: 8000 }])],
    ['a rotate zone turns it about its centre', v, press(400, 200, { handle: 'rot-ne' }), [[300, 100]], boxOp(['v', { x: 100, y: 100, w: 400, r: -90 }])],
    ['Shift turns in 15° steps', v, press(400, 200, { handle: 'rot-ne' }), [[400, 258, shift]], boxOp(['v', { x: 100, y: 100, w: 400, r: 30 }])],
    ['a press and release in place keeps nothing', v, press(500, 100, { handle: 'rot-ne' }), [], null],
  ])('%s', (_n, c, pr, moves, kept) => {
    const d = startClip(c.id, c, tOf(c), pr, stage)!;
    const { drag } = drive(d, moves);
    expect(editOf(finishDrag(drag, null, null, false))).toEqual(kept);
  });

  it('a press off the clip starts nothing', () => {
    expect(startClip('v', v, tOf(v), press(50, 50), stage)).toBeNull();
  });
});

describe('a clip group dragged', () => {
  const cs = ['v', 'q'].map((id) => info(id)!);
  // v at (100, 100) 400 x 200, q at (600, 100) 200 x 100: the group box is (100, 100) 700 x 200.
  const cg: ClipGroup = { ids: ['v', 'q'], clips: cs, box: { x: 100, y: 100, w: 700, h: 200 }, locked: false, videos: false };
  it.each<[string, Press, Move[], unknown]>([
    ['a move moves every member', press(400, 200), [[450, 230]], boxOp(['v', { x: 150, y: 130, w: 400 }], ['q', { x: 650, y: 130, w: 200 }])],
    ['Shift keeps the larger part', press(400, 200), [[450, 230, shift]], boxOp(['v', { x: 150, y: 100, w: 400 }], ['q', { x: 650, y: 100, w: 200 }])],
    ['a travel under 8 stage px picks the clip under the press', press(400, 200), [[403, 202]], { then: 'clickClip', x: 400, y: 200 }],
    ['a corner scales about the opposite one', press(800, 300, { handle: 'se', frameKind: 'clips' }), [[1500, 500]],
      boxOp(['v', { x: 100, y: 100 }], ['q', { x: 1100, y: 100, w: 400 }])],
    ['a rotate zone turns about the centre', press(800, 100, { handle: 'rot-ne', frameKind: 'clips' }), [[800, 300, shift]],
      boxOp(['v', { x: 120, y: 25, w: 400, r: 30 }], ['q', { x: 592, y: 232, w: 200, r: 30 }])],
  ])('%s', (_n, pr, moves, kept) => {
    const d = startClipGroup(cg, cs.map(tOf), pr)!;
    expect(editOf(finishDrag(drive(d, moves).drag, null, null, false))).toEqual(kept);
  });

  it('a locked group, Shift, or a press outside starts nothing', () => {
    expect(startClipGroup({ ...cg, locked: true }, cs.map(tOf), press(400, 200))).toBeNull();
    expect(startClipGroup(cg, cs.map(tOf), press(400, 200, { shift: true }))).toBeNull();
    expect(startClipGroup(cg, cs.map(tOf), press(50, 50))).toBeNull();
  });
});

describe('a layer dragged', () => {
  const l = layer(1, 100, 100, 200, 50);
  const g = (patch: Record<string, unknown>) => overridesOp('p', [entry(1, patch)]);
  // The film page's snap targets for the layer: a line at x 330 (its right edge is at 300).
  const snaps: Rect[] = [{ x: 330, y: 0, w: 0, h: 500 }];
  it.each<[string, Layer, Press, Move[], Painted | null, unknown, Rect[]?]>([
    ['a move writes the travel in the page px', l, press(150, 120), [[170, 130]], null, g({ t: [40, 20] })],
    ['a move snaps to the film page\'s targets within 12 stage px', l, press(150, 120), [[170, 130]], null, g({ t: [60, 20] }), snaps],
    ['Alt moves without snapping', l, press(150, 120), [[170, 130, alt]], null, g({ t: [40, 20] }), snaps],
    ['a move under 4 screen px is a click', l, press(150, 120), [[154, 122]], null, { then: 'click', x: 150, y: 120, alt: false, shift: false }],
    ['Shift keeps the larger part', l, press(150, 120), [[170, 130, shift]], null, g({ t: [40, 0] })],
    ['a move is taken back through the parent turn', { ...l, geo: { ...l.geo, parentR: 90 } }, press(150, 120), [[170, 120]], null, g({ t: [0, -40] })],
    ['a corner scales with the aspect kept', l, press(300, 150, { handle: 'se' }), [[500, 200]], null, g({ s: 2 })],
    ['Shift at a corner stretches', l, press(300, 150, { handle: 'se' }), [[500, 150, shift]], null, g({ s: [2, 1] })],
    ['a scale keeps the geometry the film page painted', l, press(300, 150, { handle: 'e' }), [[500, 150]],
      { g: { t: [1, 2], s: [3, 1], r: 0 }, rect: { x: 0, y: 0, w: 1, h: 1 }, frame: { cx: 0, cy: 0, w: 1, h: 1, r: 0 } }, g({ t: [1, 2], s: [3, 1] })],
    ['a rotate zone turns it', l, press(300, 125, { handle: 'rot-ne' }), [[200, 25]], null, g({ r: -90 })],
    ['Shift turns in 15° steps', l, press(300, 125, { handle: 'rot-ne' }), [[300, 150, shift]], null, g({ r: 15 })],
    ['a press in place keeps nothing', l, press(300, 100, { handle: 'rot-ne' }), [], null, null],
  ])('%s', (_n, lay, pr, moves, painted, kept, targets = []) => {
    const d = startLayer(lay, pr)!;
    // The stage adds the targets when the film page answers, into the drag begun.
    if ('targets' in d) d.targets.push(...targets);
    expect(editOf(finishDrag(drive(d, moves).drag, painted, null, false))).toEqual(kept);
  });

  it('shows the kept place where the film page painted it', () => {
    const painted: Painted = { g: { t: [40, 20], s: [1, 1], r: 0 }, rect: { x: 120, y: 110, w: 200, h: 50 }, frame: { cx: 220, cy: 135, w: 200, h: 50, r: 0 } };
    const f = finishDrag(drive(startLayer(l, press(150, 120))!, [[170, 130]]).drag, painted, null, false);
    expect(f?.then === 'layer' && f.shown).toEqual({ ...l, geo: { ...l.geo, g: { t: [40, 20], s: [1, 1], r: 0 } }, rect: painted.rect, frame: painted.frame });
  });

  it('a group layer is only moved; Alt or Shift inside it, or a press outside, starts nothing', () => {
    expect(startLayer({ ...l, group: true }, press(300, 150, { handle: 'se' }))?.kind).toBe('layer-move');
    expect(startLayer({ ...l, group: true }, press(320, 90, { handle: 'rot-ne' }))).toBeNull();
    expect(startLayer(l, press(150, 120, { alt: true }))).toBeNull();
    expect(startLayer(l, press(150, 120, { shift: true }))).toBeNull();
    expect(startLayer(l, press(50, 50))).toBeNull();
  });
});

describe('a layer group dragged', () => {
  const items = [layer(1, 100, 100, 100, 50), layer(2, 300, 100, 100, 50)];
  const box: Rect = { x: 100, y: 100, w: 300, h: 50 };
  it.each<[string, Press, Move[], unknown]>([
    ['a move moves every member', press(150, 120), [[170, 130]], overridesOp('p', [entry(1, { t: [40, 20] }), entry(2, { t: [40, 20] })])],
    ['a move under 4 screen px is a click on the layer there', press(150, 120), [[152, 121]], { then: 'click', x: 150, y: 120, alt: false, shift: false }],
    ['a corner scales about the opposite one', press(400, 150, { handle: 'se', frameKind: 'layers' }), [[700, 200]],
      overridesOp('p', [entry(1, { t: [100, 50], s: 2 }), entry(2, { t: [500, 50], s: 2 })])],
    ['a rotate zone turns about the centre', press(400, 125, { handle: 'rot-ne', frameKind: 'layers' }), [[250, 300]],
      overridesOp('p', [entry(1, { t: [200, -200], r: 90 }), entry(2, { t: [-200, 200], r: 90 })])],
  ])('%s', (_n, pr, moves, kept) => {
    const d = startLayerGroup(items, box, true, pr)!;
    expect(editOf(finishDrag(drive(d, moves).drag, null, null, false))).toEqual(kept);
  });

  it('keeps the rectangles the film page painted, and a group that cannot be edited starts nothing', () => {
    const rects = [{ x: 1, y: 2, w: 3, h: 4 }, null];
    const f = finishDrag(drive(startLayerGroup(items, box, true, press(150, 120))!, [[170, 130]]).drag, null, rects, false);
    expect(f?.then === 'layers' && f.rects).toBe(rects);
    expect(startLayerGroup(items, box, false, press(150, 120))).toBeNull();
  });

  it('riders follow their members in the one edit', () => {
    const op = layersEdit(film, items, items.map((l) => ({ ...l.geo.g, t: [10, 0] as [number, number] })), [[{ at: 'main>p', patch: { t: [10, 0] } }], null]);
    expect(op).toEqual(overridesOp('p', [entry(1, { t: [10, 0] }), { at: 'main>p', t: [10, 0] }, entry(2, { t: [10, 0] })]));
  });
});

describe('a crop dragged', () => {
  const v = info('v')!;
  // The video's crop frame is its whole drawn picture, 400 x 200 at (100, 100), cropped 10% off the top.
  const open = (style: string): CropState => {
    const drawn = { w: 400, h: 200 };
    return {
      id: 'v', t: tOf(v), own: v.own, drawn, style, fit: style.includes('cover') ? 'cover' : 'contain', radius: 0,
      crop0: [10, 0, 0, 0], pos0: [50, 50], pos: [50, 50], rect: { x: 0, y: 20, w: 400, h: 180 }, ratio: 'free',
    };
  };
  const styleOp = (value: string) => ({ op: 'props', edits: [{ clip: 'v', prop: 'style', value }] });
  it.each<[string, string, Press, Move[], unknown]>([
    ['a handle resizes the crop', 'clip-path: inset(10% 0% 0% 0%)', press(500, 300, { cropHandle: 'se' }), [[400, 250]],
      styleOp('clip-path: inset(10% 25% 25% 0%)')],
    ['Shift at a corner keeps the crop\'s aspect', 'clip-path: inset(10% 0% 0% 0%)', press(500, 300, { cropHandle: 'se' }), [[300, 250, shift]],
      styleOp('clip-path: inset(10% 27.78% 25% 0%)')],
    ['a move inside moves the crop, held within the picture', 'clip-path: inset(10% 0% 0% 0%)', press(300, 200), [[200, 150]], styleOp('clip-path: inset(0% 0% 10% 0%)')],
    ['no travel keeps nothing', 'clip-path: inset(10% 0% 0% 0%)', press(300, 200), [], null],
  ])('%s', (_n, style, pr, moves, kept) => {
    const c0 = open(style);
    const d = startCrop(c0, pr)!;
    const { drag, crop } = drive(d, moves, ctx(c0));
    expect(finishDrag(drag, null, null, false)).toBeNull();
    expect(cropEdit(crop!)).toEqual(kept);
  });

  it('a press outside the crop starts nothing', () => {
    expect(startCrop(open('clip-path: inset(10% 0% 0% 0%)'), press(300, 105))).toBeNull();
  });
});

describe('a marquee or region drawn', () => {
  const remembered = [layer(1, 0, 0, 10, 10)];
  it.each<[string, Drag, Move[], boolean, Finish]>([
    ['a marquee takes its rectangle', startMarquee(press(100, 100), remembered), [[50, 300]], false,
      { then: 'marquee', rect: { x: 50, y: 100, w: 50, h: 200 }, shift: false, remembered: [] }],
    ['with Shift it adds to the layers selected at the press', startMarquee(press(100, 100, { shift: true }), remembered), [[300, 300]], false,
      { then: 'marquee', rect: { x: 100, y: 100, w: 200, h: 200 }, shift: true, remembered }],
    ['one under 8 stage px either way is a click, Alt cycling', startMarquee(press(100, 100), remembered), [[300, 105]], true,
      { then: 'click', x: 100, y: 100, alt: true, shift: false }],
    ['a region goes to the chat as drawn', startRegion({ x: 100, y: 100 }), [[50, 300]], false, { then: 'region', x0: 100, y0: 100, x: 50, y: 300 }],
  ])('%s', (_n, d, moves, altHeld, then) => {
    expect(finishDrag(drive(d, moves).drag, null, null, altHeld)).toEqual(then);
  });
});

describe('a text retyped in place', () => {
  it('lays the words and the style the typing held over the overrides', () => {
    const l = layer(2, 0, 0, 10, 10);
    expect(textEdit([entry(1, { t: [1, 1] })], l, 'Hello', { color: 'red' })).toEqual(overridesOp('p', [entry(1, { t: [1, 1] }), entry(2, { text: 'Hello', style: { color: 'red' } })]));
  });
});
