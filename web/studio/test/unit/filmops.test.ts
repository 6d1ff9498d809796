// The shared case file of the edit operations: the engine's test and this one read the same cases,
// so the page's local edits give the studio's film and the studio's message.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { EditOpError, applyOpsLocally } from '../../src/editor/filmops';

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
