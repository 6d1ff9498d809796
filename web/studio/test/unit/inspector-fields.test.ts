import { describe, expect, it } from 'vitest';
import {
  MIXED, applyToEach, colourFromText, commonValue, dbOfVolume, evaluateField, heldSpeed, soundEdit, speedFloorOf, speedOfSlider,
  volumeOfDb, readCssLength, scrubValue, typedCssLength, cssLengthText, type CssLength, type FieldSpec,
} from '../../src/editor/inspector/fields';
import { shortError } from '../../src/editor/inspector/errors';
import { alignShift, changeWords, distributeShifts, scaledAbout, unionBox, classText, durationEnd, fadePair, inPointEdits, layerScaleEdit, layerScaleOfPercent, longestSeconds, placeEdit, sourceDrag } from '../../src/editor/inspector/clipEdits';
import type { TimelineBlock } from '../../src/editor/timeline/lanes';
import { heldStage, shapeOf } from '../../src/editor/inspector/filmStage';
import { sizeOfShape } from '../../src/editor/page/canvas';
import { hexOfHsv, hsvOfHex } from '../../src/editor/inspector/colour';

describe('typed field values', () => {
  const stageX: FieldSpec = { ref: 1920, min: -100000 };
  const time: FieldSpec = { time: { fps: 30 }, min: 0 };
  it.each([
    ['*2', 120, {}, 240],
    ['50%', 0, stageX, 960],
    ['1:00:00:15', 0, time, 3600.5],
    ['2:15', 0, time, 2.5],
    ['10f', 0, time, 0.333],
    ['500ms + 1s', 0, time, 1.5],
    ['+10', 5, {}, 15],
    ['-10', 5, {}, -5],
    ['/2', 9, {}, 4.5],
    ['*50%', 120, {}, 60],
    ['(1 + 2) * 3', 0, {}, 9],
    ['1 + 2 * 3', 0, {}, 7],
    ['1,5', 0, {}, 1.5],
    ['−3', 0, {}, -3],
    ['12px', 0, {}, 12],
    ['90deg', 0, { unit: '°' }, 90],
    ['2x', 0, { unit: '×' }, 2],
    ['40%', 0, { unit: '%' }, 40],
    ['9999', 0, { max: 100 }, 100],
    ['1/3', 0, {}, 0.333],
  ])('%s over %d gives the committed value', (text, current, spec, want) => {
    expect(evaluateField(text, current, spec as FieldSpec)).toBe(want);
  });

  it.each([
    ['/0', {}], ['5/0', {}], ['', {}], ['abc', {}], ['50%', {}], ['3s', {}], ['1:2', {}], ['2 +', {}], ['(1', {}],
    ['1:2:3:4:5', { time: { fps: 30 } }],
  ])('%s does not evaluate: the value stays', (text, spec) => {
    expect(evaluateField(text, 42, spec as FieldSpec)).toBeNull();
  });

  it('a pasted text of thousands of brackets or signs is refused instead of exhausting the stack', () => {
    expect(evaluateField('('.repeat(20000) + '1' + ')'.repeat(20000), 42)).toBeNull();
    expect(evaluateField('-'.repeat(50000) + '1', 42)).toBeNull();
    expect(evaluateField('('.repeat(90) + '1' + ')'.repeat(90), 42)).toBe(1);
  });
});

describe('scrubbing a label', () => {
  it.each([
    [1, {}, null],
    [30, {}, 15],
    [30, { shift: true }, 60],
    [31, { alt: true }, 10.5],
    [-12, {}, 8],
  ])('%d px from 10 at step 1 (%o) gives %s', (px, mods, want) => {
    expect(scrubValue(10, px, 1, mods)).toBe(want);
  });
  it('a fine step keeps its own decimals', () => {
    expect(scrubValue(0, 7, 0.05)).toBe(0.05);
    expect(scrubValue(1, 60, 1 / 30)).toBe(1.3333);
  });
});

describe('several targets', () => {
  it('differing sizes are mixed and +2 raises each by 2; agreeing ones show their value', () => {
    expect(commonValue([24, 32])).toBe(MIXED);
    expect(commonValue([24, 24])).toBe(24);
    expect(applyToEach('+2', [24, 32])).toEqual([26, 34]);
    expect(applyToEach('20', [24, 32])).toEqual([20, 20]);
    expect(applyToEach('/0', [24, 32])).toBeNull();
  });
});

describe('colour fields', () => {
  it.each([
    ['fff', '#000000', '#ffffff'],
    ['#ABC', '#000000', '#aabbcc'],
    ['12345678', '#000000', '#12345678'],
    ['ff0000', '#00000080', '#ff000080'],
    ['ff0000', '#000000ff', '#ff0000'],
    ['ffff', '#000000', '#ffffffff'],
  ])('%s over %s commits %s', (text, old, want) => {
    expect(colourFromText(text, old)).toBe(want);
  });

  it('an unchanged, invalid or refused text puts the old value back; a word the browser takes is kept', () => {
    expect(colourFromText('FFFFFF', '#ffffff')).toBeNull();
    expect(colourFromText('ggg', '#ffffff')).toBeNull();
    expect(colourFromText('12345', '#ffffff')).toBeNull();
    expect(colourFromText('tomato', '#ffffff', () => false)).toBeNull();
    expect(colourFromText('tomato', '#ffffff', (t) => t === 'tomato')).toBe('tomato');
  });
});

describe('sound levels', () => {
  it.each([[-60, 0], [-80, 0], [14, 5], [20, 5], [0, 1], [-6, 0.501], [6, 1.995]])('%d dB writes %d', (db, v) => {
    expect(volumeOfDb(db)).toBe(v);
  });
  it.each([[0, -60], [5, 14], [1, 0], [0.5, -6], [100, 14]])('a factor of %d shows %d dB', (v, db) => {
    expect(dbOfVolume(v)).toBe(db);
  });
  it('a film clip gets volume, another clip gainDb; nothing changed writes nothing', () => {
    expect(soundEdit(-60, { inFilm: true })).toEqual({ prop: 'volume', value: 0 });
    expect(soundEdit(14, { inFilm: true, volume: 0.5 })).toEqual({ prop: 'volume', value: 5 });
    expect(soundEdit(0, { inFilm: true, volume: 2 })).toEqual({ prop: 'volume', value: undefined });
    expect(soundEdit(0, { inFilm: true })).toBeNull();
    expect(soundEdit(-6, { inFilm: false })).toEqual({ prop: 'gainDb', value: -6.003 });
    expect(soundEdit(-60, { inFilm: false, gainDb: -3 })).toEqual({ prop: 'gainDb', value: undefined });
  });
});

describe('speed', () => {
  it('a typed speed is held at the floor and at 100×', () => {
    expect(heldSpeed(0.05)).toBe(0.1);
    expect(heldSpeed(0.05, 0.4)).toBe(0.4);
    expect(heldSpeed(250)).toBe(100);
    expect(heldSpeed(1.234567)).toBe(1.2346);
  });
  it.each([
    [{ magnet: true, mainTrack: true, given: 0.5, lengthMs: 2000, speed: 1, roomMs: 2500 }, 0.1],
    [{ magnet: false, mainTrack: true, given: 0.5, lengthMs: 2000, speed: 1, roomMs: 2500 }, 0.5],
    [{ magnet: true, mainTrack: false, lengthMs: 2000, speed: 1, roomMs: 3000 }, 0.67],
    [{ magnet: false, mainTrack: false, lengthMs: 2000, speed: 1, roomMs: 100000 }, 0.1],
    [{ magnet: false, mainTrack: false, lengthMs: 2000, speed: 1 }, 0.1],
  ])('the floor of %o is %d', (a, want) => {
    expect(speedFloorOf(a)).toBe(want);
  });
  it('the slider snaps to its stops and rounds elsewhere to three digits', () => {
    expect(speedOfSlider(0)).toBe(0.1);
    expect(speedOfSlider(1 / 3 + 0.01)).toBe(1);
    expect(speedOfSlider(1)).toBe(100);
    expect(speedOfSlider(0.5)).toBe(3.16);
  });
});

describe('the clip view banner', () => {
  it.each([
    ['tracks[0].clips[2] "a": at must be a number (got "x")', 'Start must be a number.'],
    ['film.html:12: speed has to be between 0.1 and 100 — see the manual', 'Speed has to be between 0.1 and 100.'],
    ['#t=1.5,3 is past its part of the file. Shorten it first.', 'The trim 1.5–3 s is past the trim.'],
    ['tracks[1]: box has to be an object!', 'Box has to be an object!'],
    ['(nothing)', '(nothing)'],
  ])('%s is shown as %s', (message, want) => {
    expect(shortError(message)).toBe(want);
  });
});

describe('clip edits', () => {
  const t0 = { x: 100, y: 60, scaleX: 0.5, scaleY: 0.5, rotate: 0 };
  const own = { w: 640, h: 360 };
  it('W scales both sides with the aspect locked and one side without; held at 0.01 to 8; turns into (−180, 180]', () => {
    expect(placeEdit('w', 160, t0, own, { lock: true })).toEqual({ ...t0, scaleX: 0.25, scaleY: 0.25 });
    expect(placeEdit('h', 360, t0, own, { lock: false })).toEqual({ ...t0, scaleY: 1 });
    expect(placeEdit('w', 64000, t0, own, { lock: true }).scaleX).toBe(8);
    expect(placeEdit('rotate', 270, t0, own, { lock: true }).rotate).toBe(-90);
    expect(placeEdit('rotate', -180, t0, own, { lock: true }).rotate).toBe(180);
    expect(placeEdit('w', 0, t0, own, { lock: true })).toEqual(t0);
  });
  it.each([
    ['w', 300, [1, 1], true, 1.5],
    ['w', 300, [1, 1], false, [1.5, 1]],
    ['h', 50, [2, 0.5], false, [2, 0.25]],
    ['h', 50, [2, 0.5], true, [1, 0.25]],
    ['w', 1e6, [1, 1], true, 50],
    ['w', 0.1, [1, 1], true, 0.02],
    ['w', 200 / 3, [1, 1], true, 0.3333],
  ])('a layer framed 200 x 100 given %s %d over %o (locked %s) scales to %o', (side, v, s, lock, want) => {
    expect(layerScaleEdit(side as 'w' | 'h', v as number, s as [number, number], { w: 200, h: 100 }, lock as boolean)).toEqual(want);
  });
  it('a layer without a size or given none keeps its scale; a percent scale is held within 2 to 5000', () => {
    expect(layerScaleEdit('w', 50, [1, 1], { w: 0, h: 0 }, true)).toBeNull();
    expect(layerScaleEdit('h', 0, [1, 1], { w: 10, h: 10 }, true)).toBeNull();
    expect([layerScaleOfPercent(150), layerScaleOfPercent(1), layerScaleOfPercent(9000), layerScaleOfPercent(33.33)]).toEqual([1.5, 0.02, 50, 0.333]);
  });
  const block = (b: Partial<TimelineBlock>) => ({
    id: 'x', title: '', startMs: 1000, endMs: 3000, kind: 'video', src: 'v.mp4', loc: 'l', inMs: 0,
    anchor: { move: 'at', resize: 'end', trimFrom: 1, still: false, parentStartMs: 0 }, ...b,
  }) as TimelineBlock;
  it('a duration becomes the source end at the clip speed, within the file; the longest stops at the next clip and the room', () => {
    expect(durationEnd(block({ speed: 2 }), 1.5)).toBe(4);
    expect(durationEnd(block({ sourceDurMs: 3500 }), 10)).toBe(3.5);
    expect(longestSeconds(block({ nextMs: 4500, room: { headMs: 0, tailMs: 5000 } }), false)).toBe(3.5);
    expect(longestSeconds(block({ nextMs: 4500, room: { headMs: 0, tailMs: 500.7 } }), true)).toBe(2.5);
    expect(longestSeconds(block({ nextMs: 4500 }), true)).toBe(Infinity);
  });
  it('a fade side is held in the clip and shortens the other; classes collapse their white space', () => {
    expect(fadePair(0, 1.5, [0, 1], 2)).toEqual([1.5, 0.5]);
    expect(fadePair(1, 9, [1, 0], 2)).toEqual([0, 2]);
    expect(fadePair(0, 0.3333, [0, 0], 2)).toEqual([0.333, 0]);
    expect(classText('  big   bold ')).toBe('big bold');
    expect(classText('   ')).toBeUndefined();
  });
});

describe('the film stage', () => {
  // A shape keeps the stage's shorter side.
  it.each([
    [{ w: 1920, h: 1080 }, 9 / 16, { w: 1080, h: 1920 }],
    [{ w: 1080, h: 1920 }, 16 / 9, { w: 1920, h: 1080 }],
    [{ w: 1920, h: 1080 }, 1, { w: 1080, h: 1080 }],
    [{ w: 1920, h: 1080 }, 2.35, { w: 2538, h: 1080 }],
    [{ w: 1080, h: 1920 }, 9 / 19.5, { w: 1080, h: 2340 }],
  ])('%o shaped %d is %o', (cur, r, want) => {
    expect(sizeOfShape(r, cur)).toEqual(want);
  });
  it('sides are even, within 16 to 8192, and the typed one within a quarter to four times of the other', () => {
    expect(heldStage(1921, 300)).toEqual({ w: 1200, h: 300 });
    expect(heldStage(1921, 481, 'w')).toEqual({ w: 1922, h: 482 });
    expect(heldStage(9000, 9000)).toEqual({ w: 8192, h: 8192 });
    expect(heldStage(100, 5)).toEqual({ w: 64, h: 16 });
    expect(heldStage(3, 641)).toEqual({ w: 162, h: 642 });
    expect(shapeOf({ w: 1920, h: 1080 })).toBe('16:9');
    expect(shapeOf({ w: 1000, h: 999 })).toBe('1:1');
    expect(shapeOf({ w: 1000, h: 700 })).toBeNull();
  });
});

describe('CSS length fields', () => {
  it.each([
    ['normal', 'lineHeight', { auto: true }], ['1.4', 'lineHeight', { auto: false, value: 1.4, unit: '' }],
    ['2px', 'letterSpacing', { auto: false, value: 2, unit: 'px' }], ['0.05em', 'letterSpacing', { auto: false, value: 5, unit: '%' }],
    ['3', 'letterSpacing', { auto: false, value: 3, unit: 'px' }], ['calc(1px)', 'letterSpacing', null],
  ] as const)('%s as a %s reads %o', (text, kind, want) => {
    expect(readCssLength(text, kind)).toEqual(want);
  });
  it.each([
    ['auto', { auto: false, value: 1.2, unit: '' }, 'lineHeight', 'normal'],
    ['0.01', { auto: false, value: 1.2, unit: '' }, 'lineHeight', '0.05'],
    ['+0.2', { auto: false, value: 1.2, unit: '' }, 'lineHeight', '1.4'],
    ['0', { auto: false, value: 2, unit: 'px' }, 'letterSpacing', '0px'],
    ['5%', { auto: false, value: 2, unit: 'px' }, 'letterSpacing', '0.05em'],
    ['3', { auto: false, value: 5, unit: '%' }, 'letterSpacing', '0.03em'],
    ['24px', { auto: true }, 'lineHeight', '24px'],
  ] as const)('%s over %o as a %s writes %s', (text, cur, kind, want) => {
    expect(cssLengthText(typedCssLength(text, cur as CssLength, kind)!, kind)).toBe(want);
  });
});

describe('page changes and the in point', () => {
  it.each([
    [{ at: 'h1', text: 'Hi' }, ['text']],
    [{ at: 'h1', t: [3, 0], s: 1, r: 0 }, ['moved']],
    [{ at: 'h1', t: [0, 0], s: [1, 2], r: 15, style: { color: 'red' } }, ['resized', 'rotated', 'restyled']],
    [{ at: 'h1', style: {} }, []],
  ])('%o does %o', (entry, want) => {
    expect(changeWords(entry)).toEqual(want);
  });
  const b = (o: Partial<TimelineBlock>) => ({
    id: 'v', title: '', startMs: 0, endMs: 2000, kind: 'video', src: 'v.mp4', loc: 'l', inMs: 1000, sourceDurMs: 5000,
    anchor: { move: 'at', resize: 'end', trimFrom: 1, still: false, parentStartMs: 0 }, ...o,
  }) as TimelineBlock;
  it('the in point keeps the length and stays inside the file', () => {
    expect(inPointEdits(b({}), 2)).toEqual({ start: 2, end: 4 });
    expect(inPointEdits(b({}), 9)).toEqual({ start: 3, end: 5 });
    // At 2× the clip plays 4 s of the 5 s file from 1 s: there is no room to move its in point later.
    expect(inPointEdits(b({ speed: 2 }), 9)).toBeNull();
    expect(inPointEdits(b({}), 1)).toBeNull();
    expect(inPointEdits(b({}), -4)).toEqual({ start: 0, end: 2 });
  });
});

describe('several clips', () => {
  const rects = [{ x: 0, y: 0, w: 10, h: 10 }, { x: 100, y: 50, w: 20, h: 10 }, { x: 30, y: 5, w: 10, h: 40 }];
  it('their union holds them all; distributing spreads them evenly between the outermost', () => {
    expect(unionBox(rects)).toEqual({ x: 0, y: 0, w: 120, h: 60 });
    // 120 wide holding 40 of boxes: gaps of 40; the third lands at 50, the second stays at 100.
    expect(distributeShifts(rects, 'x')).toEqual([{ dx: 0, dy: 0 }, { dx: 0, dy: 0 }, { dx: 20, dy: 0 }]);
    // Tops 0, 5, 50: 60 high holding 60 of boxes, no gaps: 0, 10, 50.
    expect(distributeShifts(rects, 'y')).toEqual([{ dx: 0, dy: 0 }, { dx: 0, dy: 0 }, { dx: 0, dy: 5 }]);
  });
  it('scaling about the union\'s corner scales places and sizes alike', () => {
    expect(scaledAbout({ x: 100, y: 60, scaleX: 0.5, scaleY: 0.5, rotate: 0 }, 2, { x: 50, y: 50 })).toEqual({ x: 150, y: 70, scaleX: 1, scaleY: 1, rotate: 0 });
    expect(scaledAbout({ x: 0, y: 0, scaleX: 6, scaleY: 6, rotate: 0 }, 2, { x: 0, y: 0 }).scaleX).toBe(8);
  });
});

describe('the source bar', () => {
  const used = { in: 2, out: 4 };
  it.each([
    ['slip', 1.01, { in: 3, out: 5 }],
    ['slip', 9, { in: 8, out: 10 }],
    ['slip', -9, { in: 0, out: 2 }],
    ['start', 0.51, { in: 2.5, out: 4 }],
    ['start', 5, { in: 3.967, out: 4 }],
    ['start', -5, { in: 0, out: 4 }],
    ['end', 0.1, { in: 2, out: 4.1 }],
    ['end', 20, { in: 2, out: 10 }],
    ['end', -5, { in: 2, out: 2.033 }],
  ])('%s by %d s over 2–4 s of a 10 s file at 30 fps gives %o', (grip, d, want) => {
    expect(sourceDrag(grip as 'slip' | 'start' | 'end', d as number, used, 10, 30)).toEqual(want);
  });
});

describe('aligning', () => {
  const area = { x: 0, y: 0, w: 640, h: 360 };
  it.each([
    ['left', { dx: -100, dy: 0 }], ['center', { dx: 60, dy: 0 }], ['right', { dx: 220, dy: 0 }],
    ['top', { dx: 0, dy: -60 }], ['middle', { dx: 0, dy: 30 }], ['bottom', { dx: 0, dy: 120 }],
  ] as const)('%s shifts a 320 x 180 box at (100, 60) by %o', (a, want) => {
    expect(alignShift({ x: 100, y: 60, w: 320, h: 180 }, area, a)).toEqual(want);
  });
});

describe('picker colours', () => {
  it.each([
    ['#ff0000', { h: 0, s: 1, v: 1, a: 1 }, '#ff0000'], ['#00ff0080', { h: 120, s: 1, v: 1, a: 0.5 }, '#00ff0080'],
    ['fff', { h: 0, s: 0, v: 1, a: 1 }, '#ffffff'], ['#000', { h: 0, s: 0, v: 0, a: 1 }, '#000000'],
  ])('%s is %o and writes %s', (hex, hsv, written) => {
    expect(hsvOfHex(hex)).toEqual(hsv);
    expect(hexOfHsv(hsv)).toBe(written);
  });
  it('a hue of 210 at half saturation and value is #40608080 at alpha 0.5; bad text is no colour', () => {
    expect(hexOfHsv({ h: 210, s: 0.5, v: 0.5, a: 0.5 })).toBe('#40608080');
    expect(hsvOfHex('#12345')).toBeNull();
    expect(hsvOfHex('zzz')).toBeNull();
  });
});
