// The Saved library in Chromium against a real studio: a page saved from one project is shown from
// the film origin with everything it loads, and taken into another project it lands with its files.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBoth, studioCaller, tempFolder } from './harness.mjs';

let studio;
let browser;
let api;

const film = '<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=320, height=180">'
  + '</head><body><section><iframe id="t1" src="shots/title.html" at="0"></iframe></section></body></html>';

/** A project holding the film and a page with a picture and a style sheet beside it. */
async function project() {
  const dir = tempFolder('fw-saved-');
  mkdirSync(join(dir, 'shots'), { recursive: true });
  writeFileSync(join(dir, 'film.html'), film);
  writeFileSync(join(dir, 'shots/title.html'), '<!doctype html><html><head><link rel="stylesheet" href="title.css">'
    + '</head><body><img id="bg" src="bg.svg"><h1>Title</h1></body></html>');
  writeFileSync(join(dir, 'shots/title.css'), 'h1 { color: rgb(200, 10, 10); }');
  writeFileSync(join(dir, 'shots/bg.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8"/></svg>');
  const { project: p } = await api('POST', 'projects', { path: dir });
  return { dir, id: p.id };
}

before(async () => {
  [studio, browser] = await startBoth();
  api = studioCaller(studio, assert);
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

test('a saved page loads its assets from the film origin, and taken into another project lands with them', async () => {
  const from = await project();
  const { paths } = await api('POST', `projects/${from.id}/saved`, { files: [{ path: 'shots/title.html', name: 'Title' }] });
  assert.deepEqual(paths, ['saved/Title']);
  const listing = await api('GET', 'saved/files');
  assert.match(listing.folder, /^http:\/\/localhost:\d+\/p\/.+\/$/);

  const page = await browser.newPage();
  const loaded = [];
  page.on('response', (r) => loaded.push([new URL(r.url()).pathname.split('/').pop(), r.status()]));
  await page.goto(`${listing.folder}Title/files/shots/title.html`);
  await page.waitForFunction(() => document.getElementById('bg')?.complete && document.styleSheets.length > 0);
  assert.deepEqual(loaded.sort(), [['bg.svg', 200], ['title.css', 200], ['title.html', 200]]);
  assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector('h1')).color), 'rgb(200, 10, 10)');
  assert.equal(await page.evaluate(() => document.getElementById('bg').naturalWidth), 8);
  await page.close();

  const into = await project();
  const taken = await api('POST', `projects/${into.id}/saved/take`, { path: 'saved/Title' });
  assert.deepEqual(taken, { path: 'saved/Title/shots/title.html' });
  for (const f of ['title.html', 'title.css', 'bg.svg']) assert.ok(existsSync(join(into.dir, 'saved/Title/shots', f)), f);
  assert.equal(readFileSync(join(into.dir, 'saved/Title/shots/title.css'), 'utf8'), 'h1 { color: rgb(200, 10, 10); }');
});
