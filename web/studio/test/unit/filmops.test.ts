// The shared case file of the edit operations: the engine's test and this one read the same cases,
// so the page's local edits give the studio's film and the studio's message.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { EditOpError, applyOpsLocally } from '../../src/editor/filmops';
import { bigFilm } from './bigfilm';

const table = JSON.parse(readFileSync(new URL('../../../../server/filmops/testdata/cases.json', import.meta.url), 'utf8'));

const special: Record<string, unknown> = { undefined, NaN, Infinity, '-Infinity': -Infinity, '-0': -0 };
function decode(v: any): any {
  if (Array.isArray(v)) return v.map(decode);
  if (v && typeof v === 'object') {
    const keys = Object.keys(v);
    if (keys.length === 1 && keys[0] === '$') return special[v.$];
    const out: any = {};
    for (const k of keys) out[k] = decode(v[k]);
    return out;
  }
  return v;
}

describe('the shared edit cases', () => {
  for (const c of table.cases) {
    it(c.name, () => {
      const film = structuredClone(typeof c.film === 'string' ? table.films[c.film] : c.film);
      const before = JSON.stringify(film);
      const ops = 'ops' in c ? decode(c.ops) : undefined;
      if (c.error) {
        let err: unknown;
        try {
          applyOpsLocally(film, ops);
        } catch (e) {
          err = e;
        }
        expect(err).toBeInstanceOf(EditOpError);
        expect({ kind: (err as EditOpError).kind, message: (err as EditOpError).message }).toEqual(c.error);
        expect(JSON.stringify(film)).toBe(before);
        return;
      }
      const got = applyOpsLocally(film, ops);
      expect(JSON.stringify(got)).toBe(JSON.stringify(decode(c.want)));
      expect(JSON.stringify(film)).toBe(before);
    });
  }
});

// An edit shares what it leaves alone with the film it was given, so it must never write into that
// film: a frozen film makes any such write throw, which would change the case's outcome.
const deepFreeze = (v: any): any => {
  if (v && typeof v === 'object' && !Object.isFrozen(v)) {
    Object.freeze(v);
    for (const k of Object.keys(v)) deepFreeze(v[k]);
  }
  return v;
};

describe('the film an edit is given', () => {
  it('is never written to, in any shared case', () => {
    const wrong: string[] = [];
    for (const c of table.cases) {
      const film = deepFreeze(structuredClone(typeof c.film === 'string' ? table.films[c.film] : c.film));
      const ops = 'ops' in c ? decode(c.ops) : undefined;
      let got: unknown;
      try {
        got = { value: JSON.stringify(applyOpsLocally(film, ops)) };
      } catch (e) {
        got = { kind: (e as EditOpError).kind, message: (e as Error).message };
      }
      const want = c.error ?? { value: JSON.stringify(decode(c.want)) };
      if (JSON.stringify(got) !== JSON.stringify(want)) wrong.push(`${c.name}: ${JSON.stringify(got)}`);
    }
    expect(wrong).toEqual([]);
  });

  it('keeps the tracks and clips the edit did not touch as they were, object for object', () => {
    const film = deepFreeze(bigFilm());
    const next = applyOpsLocally(film, [{ op: 'set', clip: 'c3-7', field: 'volume', value: 0.5 }]);
    expect(next.tracks[3].clips[7]).toEqual({ ...film.tracks[3].clips[7], volume: 0.5 });
    next.tracks.forEach((t: any, i: number) => { if (i !== 3) expect(t).toBe(film.tracks[i]); });
    next.tracks[3].clips.forEach((c: unknown, i: number) => { if (i !== 7) expect(c).toBe(film.tracks[3].clips[i]); });
  });
});
