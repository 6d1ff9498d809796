// The Saved library in Chromium against a real studio: a page saved from one project is shown from
// the film origin with everything it loads, and taken into another project it lands with its files;
// Saved files and bundles picked in the Saved scope are shown and played from the Saved routes; and
// a picture holding a script, served from the editor's origin by any route, runs nothing.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml, readFilmFile } from '../../../shared/film-doc.mjs';
import { keyedAddress, startBoth, studioCaller, tempFolder } from './harness.mjs';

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

/** An SVG picture whose script, were it run on the editor's origin, would mark the page and make a
 *  folder in Saved through the person's API. */
const scripted = (name) => '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="30">'
  + '<rect width="40" height="30" fill="teal"/><script>document.documentElement.setAttribute("data-ran", "1");'
  + `fetch("/api/saved/folders", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify({ path: "saved/ran-${name}" }) });`
  + '</script></svg>';

// A local examples index of the test's own (read as the studio starts), whose poster is such a picture.
const gallery = tempFolder('fw-saved-examples-');
mkdirSync(join(gallery, 'art'), { recursive: true });
writeFileSync(join(gallery, 'art', 'scripted.svg'), scripted('example'));
writeFileSync(join(gallery, 'index.json'), JSON.stringify({
  repo: 'https://github.com/ann/films', examples: [{ folder: 'intro', title: 'Scripted poster', poster: 'art/scripted.svg' }],
}));

before(async () => {
  [studio, browser] = await startBoth({ env: { FRINDLEWICK_EXAMPLES_INDEX: join(gallery, 'index.json') } });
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

const PNG64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

/** A project whose film holds one still clip "a" of assets/dot.png. */
async function stillProject() {
  const dir = tempFolder('fw-saved-still-');
  mkdirSync(join(dir, 'assets'), { recursive: true });
  writeFileSync(join(dir, 'assets/dot.png'), Buffer.from(PNG64, 'base64'));
  writeFileSync(join(dir, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'a', src: 'assets/dot.png', time: [0, 2] }] }] }));
  const { project: p } = await api('POST', 'projects', { path: dir });
  return { dir, id: p.id };
}

async function until(what, fn, ms = 30000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a clip saved from the timeline shows in the Saved scope and dropped on another project lands there', async () => {
  const from = await stillProject();
  const { paths } = await api('POST', `projects/${from.id}/saved`, { clips: [{ id: 'a', name: 'Dot', durationMs: 2000 }] });
  assert.deepEqual(paths, ['saved/Dot']);

  const into = await stillProject();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${into.id}`));
  const block = page.locator('.timeline-block[data-clip="a"]');
  await block.waitFor();
  const pool = page.locator('[data-pane="assets"]');
  await pool.getByRole('button', { name: 'Saved', exact: true }).click();
  const item = pool.locator('[data-saved="saved/Dot"]');
  await item.waitFor();
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-saved="saved/Dot"] img[data-thumb="saved"]');
    return img && img.complete && img.naturalWidth > 0;
  });
  if (process.env.FW_SAVED_SHOT) await pool.screenshot({ path: process.env.FW_SAVED_SHOT });

  await item.dragTo(block, { targetPosition: { x: 5, y: 5 } });
  const tag = await until('the taken clip in film.html', () => /<[^>]*saved\/Dot\/assets\/dot\.png[^>]*>/.exec(readFileSync(join(into.dir, 'film.html'), 'utf8'))?.[0]);
  assert.ok(tag);
  assert.ok(existsSync(join(into.dir, 'saved/Dot/assets/dot.png')));
  await pool.getByRole('button', { name: 'Back to the project’s media' }).click();
  await pool.locator('[data-path="assets/dot.png"]').waitFor();
  await page.close();
});

/** Puts a file into the Saved library through its upload route. */
async function upload(path, bytes) {
  const res = await fetch(`${studio.origin}/api/saved/files?path=${encodeURIComponent(path)}`, {
    method: 'PUT', headers: { 'x-studio-key': studio.key, origin: studio.origin }, body: bytes,
  });
  assert.ok(res.ok, `PUT ${path}: ${res.status} ${await res.text()}`);
}

test('a Saved picture, sound and clip picked in the Saved scope are shown and played from the Saved routes', async () => {
  const tmp = tempFolder('fw-saved-view-');
  const ffmpeg = (...a) => execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...a], { stdio: ['ignore', 'ignore', 'inherit'] });
  ffmpeg('-f', 'lavfi', '-i', 'color=c=blue:size=96x54', '-frames:v', '1', join(tmp, 'blue.png'));
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=330:duration=1.5', join(tmp, 'hum.wav'));
  await upload('saved/Viewed/blue.png', readFileSync(join(tmp, 'blue.png')));
  await upload('saved/Viewed/hum.wav', readFileSync(join(tmp, 'hum.wav')));
  const from = await stillProject();
  await api('POST', `projects/${from.id}/saved`, { clips: [{ id: 'a', name: 'Spot', durationMs: 2000 }], into: 'saved/Viewed' });

  const into = await stillProject();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const asked = [];
  page.on('request', (r) => asked.push(new URL(r.url()).pathname));
  await page.goto(keyedAddress(studio, `/projects/${into.id}`));
  const pool = page.locator('[data-pane="assets"]');
  await pool.getByRole('button', { name: 'Saved', exact: true }).click();
  await pool.locator('[data-folder="Viewed"]').dblclick();

  await pool.locator('[data-path="saved/Viewed/blue.png"]').click();
  const picture = page.locator('[data-media-viewer="saved/Viewed/blue.png"] img[data-viewer="image"]');
  await page.waitForFunction(() => document.querySelector('[data-media-viewer="saved/Viewed/blue.png"] img')?.naturalWidth === 96);
  assert.match(await picture.getAttribute('src'), /^\/api\/saved\/file\?path=saved%2FViewed%2Fblue\.png&/);
  const props = page.locator('[data-props="saved/Viewed/blue.png"]');
  await props.locator('[data-prop="dimensions"]').waitFor();
  assert.equal(await props.locator('[data-prop="dimensions"] dd').innerText(), '96 × 54');
  assert.equal(await props.locator('[data-prop="type"] dd').innerText(), 'Images · PNG');
  assert.match(await props.getByRole('link', { name: 'Download' }).getAttribute('href'), /^\/api\/saved\/file\?/);

  await pool.locator('[data-path="saved/Viewed/hum.wav"]').click();
  const sound = page.locator('[data-media-viewer="saved/Viewed/hum.wav"] audio[data-viewer="audio"]');
  await sound.waitFor({ state: 'attached' });
  assert.match(await sound.getAttribute('src'), /^\/api\/saved\/file\?path=saved%2FViewed%2Fhum\.wav&/);
  await page.waitForFunction(() => document.querySelector('[data-media-viewer="saved/Viewed/hum.wav"] audio')?.currentTime > 0.2, null, { timeout: 30000 });
  await page.locator('[data-props="saved/Viewed/hum.wav"] [data-prop="duration"]').waitFor();
  assert.equal(await page.locator('[data-props="saved/Viewed/hum.wav"] [data-prop="duration"] dd').innerText(), '0:01');
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-saved-shot-'), 'saved-sound.png') });

  // A bundle shows its poster and its summary, and offers no download of a folder.
  await pool.locator('[data-saved="saved/Viewed/Spot"]').click();
  await page.waitForFunction(() => document.querySelector('[data-media-viewer="saved/Viewed/Spot"] img[data-viewer="poster"]')?.naturalWidth > 0);
  assert.equal(await page.locator('[data-media-viewer="saved/Viewed/Spot"] [data-viewer-summary]').innerText(), 'Clip · 0:02');
  assert.equal(await page.locator('[data-props="saved/Viewed/Spot"] [data-prop="type"] dd').innerText(), 'Clip');
  assert.equal(await page.locator('[data-props="saved/Viewed/Spot"]').getByRole('link', { name: 'Download' }).count(), 0);
  assert.ok(asked.includes('/api/saved/poster') && asked.includes('/api/saved/media'), JSON.stringify(asked));
  assert.ok(!asked.some((p) => p.startsWith(`/api/projects/${into.id}/media`) && p.includes('Viewed')));

  // Back in the project's media, the viewer of the Saved item goes.
  await pool.getByRole('button', { name: 'Back to the project’s media' }).click();
  await page.locator('[data-media-viewer]').waitFor({ state: 'detached' });
  await page.close();
});

test('a Saved group of two tracks dropped on track 3 opens tracks 3 and 4 with "saved-" links', async () => {
  const dir = tempFolder('fw-saved-group-');
  mkdirSync(join(dir, 'assets'), { recursive: true });
  writeFileSync(join(dir, 'assets/dot.png'), Buffer.from(PNG64, 'base64'));
  const linked = (id) => ({ id, src: 'assets/dot.png', time: [0, 2], attrs: { 'data-link': 'l1' } });
  writeFileSync(join(dir, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [{ clips: [linked('g1')] }, { clips: [linked('g2')] }] }));
  const { project: from } = await api('POST', 'projects', { path: dir });
  const { paths } = await api('POST', `projects/${from.id}/saved`, { groups: [{ ids: ['g1', 'g2'], name: 'Pair', durationMs: 2000 }] });
  assert.deepEqual(paths, ['saved/Pair']);

  // A film of four tracks, each with a still of its own.
  const into = tempFolder('fw-saved-into-');
  mkdirSync(join(into, 'assets'), { recursive: true });
  writeFileSync(join(into, 'assets/dot.png'), Buffer.from(PNG64, 'base64'));
  const tracks = [0, 1, 2, 3].map((i) => ({ clips: [{ id: `t${i}`, src: 'assets/dot.png', time: [0, 2] }] }));
  writeFileSync(join(into, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks }));
  const { project: target } = await api('POST', 'projects', { path: into });
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  await page.goto(keyedAddress(studio, `/projects/${target.id}`));
  await page.locator('.timeline-block[data-clip="t3"]').waitFor();
  const pool = page.locator('[data-pane="assets"]');
  await pool.getByRole('button', { name: 'Saved', exact: true }).click();
  const item = pool.locator('[data-saved="saved/Pair"]');
  await item.waitFor();
  const row = page.locator('.timeline-row[data-lane="doc-3"]');
  const box = await row.boundingBox();
  await item.dragTo(row, { targetPosition: { x: box.width - 40, y: box.height / 2 } });
  const film = await until('the group on tracks 3 and 4', () => {
    const v = readFilmFile(readFileSync(join(into, 'film.html'), 'utf8')).value;
    return v.tracks.length === 6 ? v : null;
  });
  const at = (i) => film.tracks[i].clips.map((c) => [c.src, c.attrs?.['data-link']]);
  assert.deepEqual(at(3), [['saved/Pair/assets/dot.png', 'saved-l1']]);
  assert.deepEqual(at(4), [['saved/Pair/assets/dot.png', 'saved-l1']]);
  assert.deepEqual([0, 1, 2, 5].map((i) => film.tracks[i].clips.map((c) => c.id)), [['t0'], ['t1'], ['t2'], ['t3']]);
  await page.close();
});

test('a scripted picture opened as a page from each route of the editor origin runs nothing, and still shows in the editor', async () => {
  await upload('saved/Art/scripted.svg', scripted('saved'));
  const { mine } = await api('GET', 'skills');
  const skill = join(mine, 'scripted-cover');
  mkdirSync(skill, { recursive: true });
  writeFileSync(join(skill, 'SKILL.md'), '---\nname: scripted-cover\ndescription: A skill whose cover holds a script.\n---\nNothing.\n');
  writeFileSync(join(skill, 'cover.svg'), scripted('skill'));
  writeFileSync(join(skill, 'frindlewick.json'), JSON.stringify({ cover: 'cover.svg', preview: 'cover.svg' }));

  const into = await stillProject();
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const page = await ctx.newPage();
  // The editor first, so that the browser holds the studio's cookie as a person's does.
  await page.goto(keyedAddress(studio, `/projects/${into.id}`));
  const posted = [];
  for (const address of ['/api/saved/file?path=saved%2FArt%2Fscripted.svg', '/api/skills/scripted-cover/cover',
    '/api/skills/scripted-cover/preview', '/api/examples/file/art/scripted.svg']) {
    // A page of the same browser, with the same cookie; anything it asks of the studio beyond the
    // picture itself is the script at work.
    const shown = await ctx.newPage();
    shown.on('request', (r) => { if (r.url() !== `${studio.origin}${address}`) posted.push(`${r.method()} ${r.url()}`); });
    const res = await shown.goto(`${studio.origin}${address}`);
    assert.equal(res.status(), 200, address);
    assert.equal(res.headers()['content-security-policy'], 'sandbox', address);
    assert.equal(await shown.evaluate(() => document.documentElement.getAttribute('data-ran')), null, address);
    await shown.close();
  }
  assert.deepEqual(posted, []);
  assert.deepEqual((await api('GET', 'saved/files')).folders.filter((f) => /ran-/.test(JSON.stringify(f))), []);

  // The same pictures in the editor's own <img>: the Saved viewer, the skills and the examples galleries.
  const pool = page.locator('[data-pane="assets"]');
  await pool.getByRole('button', { name: 'Saved', exact: true }).click();
  await pool.locator('[data-folder="Art"]').dblclick();
  await pool.locator('[data-path="saved/Art/scripted.svg"]').click();
  await page.waitForFunction(() => document.querySelector('[data-media-viewer="saved/Art/scripted.svg"] img')?.naturalWidth === 40);
  await page.getByRole('button', { name: 'Projects', exact: true }).click();
  const library = page.getByRole('dialog');
  await library.getByRole('button', { name: 'Skills', exact: true }).click();
  await page.waitForFunction(() => document.querySelector('.skill-card[data-skill="scripted-cover"] img')?.naturalWidth === 40);
  await library.getByRole('button', { name: 'Examples', exact: true }).click();
  await page.waitForFunction(() => document.querySelector('.example-card[data-example="intro"] img')?.naturalWidth === 40);
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-saved-shot-'), 'scripted-example.png') });
  await ctx.close();
});
