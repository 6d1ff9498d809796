// The timeline's plans against a real studio: each plan's operations, sent to the studio's edit route,
// are accepted and give the film the model predicted.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { filmHtml } from '@film-doc';
import { startStudio, tempFolder } from '../browser/harness.mjs';
import { PLAN_CASES, summary } from './timeline-cases';

let studio: { origin: string; key: string; stop: () => Promise<void> };

beforeAll(async () => { studio = await startStudio(); }, 60_000);
afterAll(() => studio?.stop());

async function call(method: string, path: string, body: unknown) {
  const res = await fetch(studio.origin + path, {
    method,
    headers: { 'x-studio-key': studio.key, origin: studio.origin, 'content-type': 'application/json' },
    body: JSON.stringify(body),
  });
  return { status: res.status, json: await res.json() };
}

describe('the studio accepts every plan and gives the predicted film', () => {
  for (const c of PLAN_CASES) {
    it(c.name, async () => {
      const folder = join(tempFolder('fw-timeline-'), 'film');
      mkdirSync(folder);
      writeFileSync(join(folder, 'film.html'), filmHtml(c.film));
      const opened = await call('POST', '/api/projects', { path: folder });
      expect(opened.status, JSON.stringify(opened.json)).toBe(200);
      const edit = await call('POST', `/api/projects/${opened.json.project.id}/edit`, { ops: c.ops() });
      expect(edit.status, JSON.stringify(edit.json)).toBe(200);
      expect(summary(edit.json.value)).toEqual(c.want);
    });
  }
});
