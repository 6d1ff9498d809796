// Comparing values by the JSON they write, without writing it.
import { describe, expect, it } from 'vitest';
import { sameJson } from '../../src/lib/samejson';
import { bigFilm } from './bigfilm';

const byText = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

describe('sameJson', () => {
  it('agrees with the texts on the values JSON treats alike or apart', () => {
    const fn = () => 1;
    const pairs: [unknown, unknown][] = [
      [1, 1], [0, -0], [1, '1'], [NaN, null], [Infinity, null], [NaN, undefined], [undefined, undefined], [fn, undefined],
      [{ a: 1, b: 2 }, { b: 2, a: 1 }], [{ a: 1, b: undefined }, { a: 1 }], [{ a: fn }, {}], [{ a: NaN }, { a: null }],
      [{ a: null }, {}], [[undefined], [null]], [[NaN, fn], [null, null]], [[1, 2], [1, 2, 3]], [[], {}], [{}, []],
      [{ 2: 'x', 1: 'y' }, { 1: 'y', 2: 'x' }], [Object.assign([1], { extra: 2 }), [1]], [new Date(5), new Date(5).toISOString()],
      [{ at: new Date(5) }, { at: new Date(6) }], [Object.create(null), {}], [new Number(3), 3], [[[[1]]], [[[1]]]],
      ['a', 'b'], [true, false], [{ a: { b: [1, { c: 'd' }] } }, { a: { b: [1, { c: 'e' }] } }],
    ];
    for (const [a, b] of pairs) expect(sameJson(a, b), JSON.stringify([a, b])).toBe(byText(a, b));
  });

  it('agrees with the texts on a large film and its copies changed in one place', () => {
    const film = bigFilm();
    expect(sameJson(film, structuredClone(film))).toBe(true);
    const changes: ((f: any) => void)[] = [
      (f) => { f.tracks[19].clips[24].time[1] = 2.5000001; },
      (f) => { f.tracks[3].muted = true; },
      (f) => { f.tracks[3].muted = undefined; },
      (f) => { f.tracks[7].clips.pop(); },
      (f) => { const c = f.tracks[0].clips[0]; f.tracks[0].clips[0] = { src: c.src, id: c.id, time: c.time }; },
      (f) => { f.stage = { h: 1080, w: 1920 }; },
    ];
    for (const change of changes) {
      const copy = structuredClone(film);
      change(copy);
      expect(sameJson(film, copy)).toBe(byText(film, copy));
    }
  });

  it('throws where the texts cannot be written', () => {
    const loop = () => { const v: any = { a: 1 }; v.self = v; return v; };
    expect(() => sameJson({ n: 1n }, { n: 1n })).toThrow(TypeError);
    expect(() => sameJson(loop(), loop())).toThrow(TypeError);
  });
});
