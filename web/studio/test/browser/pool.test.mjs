// The media pool and its viewer in Chromium against a real studio: the grid and the list, the sorts
// with names in the listing's natural order, the search, a heavy video's proxy made while the pool
// shows its state; a picked video playing in the viewer with the properties ffprobe reads, and a
// sound's waveform.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { keyedAddress, startBoth, studioCaller, tempFolder } from './harness.mjs';

let studio;
let browser;
let api;

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
const video = (file, size, seconds, rate = 25) => ffmpeg('-f', 'lavfi', '-i', `testsrc=size=${size}:rate=${rate}:duration=${seconds}`,
  '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', file);

/** A project of two small videos, a heavy one, a sound and a folder with a picture; files get their
 *  times one second apart in this order, so "Date added" knows their order. */
async function project() {
  const dir = join(tempFolder('fw-pool-'), 'film');
  mkdirSync(join(dir, 'assets', 'stills'), { recursive: true });
  const a = (n) => join(dir, 'assets', n);
  video(a('clip 10.mp4'), '320x240', 5);
  video(a('clip 2.mp4'), '160x120', 2, 30);
  video(a('big.mp4'), '2560x1440', 1);
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=1.5', a('tone.wav'));
  ffmpeg('-f', 'lavfi', '-i', 'color=c=red:size=64x36', '-frames:v', '1', a('stills/red.png'));
  const order = ['clip 10.mp4', 'tone.wav', 'clip 2.mp4', 'big.mp4'];
  order.forEach((n, i) => execFileSync('touch', ['-d', `@${1700000000 + i}`, a(n)]));
  writeFileSync(join(dir, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [] }));
  const { project: p } = await api('POST', 'projects', { path: dir });
  return { dir, id: p.id };
}

before(async () => {
  [studio, browser] = await startBoth();
  api = studioCaller(studio, assert);
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

const top = (page) => page.evaluate(() => [...document.querySelectorAll('[data-pane="assets"] [data-path], [data-pane="assets"] [data-folder]')]
  .map((el) => el.dataset.path ?? `${el.dataset.folder}/`));

async function choose(page, menu, item) {
  await page.locator('[data-pane="assets"]').getByRole('button', { name: new RegExp(`^${menu}:`) }).click();
  await page.getByRole('menuitemcheckbox', { name: item }).click();
}

test('the pool switches list and grid, sorts by name, kind, length and date, searches, and shows a proxy being made', async () => {
  const { id } = await project();
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  // Every proxy mark the pool draws for the heavy video, as it draws them.
  await page.addInitScript(() => {
    window.proxySeen = [];
    new MutationObserver(() => {
      const el = document.querySelector('[data-path="assets/big.mp4"] [data-proxy]');
      const s = el?.getAttribute('data-proxy');
      if (s && window.proxySeen.at(-1) !== s) window.proxySeen.push(s);
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  const pool = page.locator('[data-pane="assets"]');
  await pool.locator('[data-path="assets/clip 2.mp4"]').waitFor();
  assert.equal(await pool.getAttribute('data-layout'), 'grid');
  // Oldest first by default, folders before files.
  assert.deepEqual(await top(page), ['stills/', 'assets/clip 10.mp4', 'assets/tone.wav', 'assets/clip 2.mp4', 'assets/big.mp4']);

  await choose(page, 'Sort', 'Name');
  assert.deepEqual(await top(page), ['stills/', 'assets/big.mp4', 'assets/clip 2.mp4', 'assets/clip 10.mp4', 'assets/tone.wav']);
  await choose(page, 'Sort', 'Type');
  assert.deepEqual(await top(page), ['stills/', 'assets/tone.wav', 'assets/big.mp4', 'assets/clip 10.mp4', 'assets/clip 2.mp4']);
  // Lengths come from the probes: wait until all four are known.
  await page.waitForFunction(() => document.querySelectorAll('[data-pane="assets"] .pool-duration').length === 4, null, { timeout: 60000 });
  await choose(page, 'Sort', 'Duration');
  assert.deepEqual(await top(page), ['stills/', 'assets/clip 10.mp4', 'assets/clip 2.mp4', 'assets/tone.wav', 'assets/big.mp4']);

  await pool.getByRole('button', { name: 'Show as a list' }).click();
  assert.equal(await pool.getAttribute('data-layout'), 'list');
  const row = pool.locator('[data-path="assets/clip 10.mp4"]');
  assert.equal(await row.locator('[data-col="dimensions"]').innerText(), '320 × 240');
  assert.equal(await row.locator('[data-col="duration"]').innerText(), '0:05');
  assert.deepEqual(JSON.parse(await page.evaluate((k) => localStorage.getItem(k), `frindlewick.media.v2.${id}`)),
    { sort: 'duration', filter: 'all', layout: 'list' });

  // The search spans folders, lower-cased with runs of blanks made one.
  const search = pool.getByRole('searchbox', { name: 'Search' });
  await search.fill('CLIP  1');
  assert.deepEqual(await top(page), ['assets/clip 10.mp4']);
  assert.equal(await pool.locator('.pool-crumbs').innerText(), 'Results');
  await search.fill('red');
  assert.deepEqual(await top(page), ['assets/stills/red.png']);
  await search.fill('nothing like it');
  await pool.getByText('Nothing matches your search.').waitFor();
  await search.fill('');
  await choose(page, 'Show', /^Audio/);
  assert.deepEqual(await top(page), ['assets/tone.wav']);
  await choose(page, 'Show', /^All/);
  await pool.getByRole('button', { name: 'Show as a grid' }).click();

  // The heavy video's proxy: waiting or being made, then ready, each drawn on its card.
  await pool.locator('[data-path="assets/big.mp4"] [data-proxy="ready"]').waitFor({ timeout: 120000 });
  const seen = await page.evaluate(() => window.proxySeen);
  assert.ok(seen.length >= 2 && seen.at(-1) === 'ready' && seen.slice(0, -1).every((s) => s === 'waiting' || s === 'making'), seen.join(','));
  assert.equal(await pool.locator('[data-path="assets/big.mp4"] [data-mark="ready"]').innerText(), 'Proxy');
  assert.equal(await pool.locator('[data-path="assets/big.mp4"] [data-proxy]').getAttribute('title'), 'Ready: the viewer plays it');
  if (process.env.FW_POOL_SHOT) await page.screenshot({ path: process.env.FW_POOL_SHOT });
  await page.close();
});

/** What ffprobe reads of a video: its size, rate, codec and length. */
function probe(file) {
  const out = JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
    'stream=width,height,r_frame_rate,codec_name:format=duration', '-of', 'json', file], { encoding: 'utf8' }));
  const [n, d] = out.streams[0].r_frame_rate.split('/').map(Number);
  return { w: out.streams[0].width, h: out.streams[0].height, fps: n / d, codec: out.streams[0].codec_name, seconds: Number(out.format.duration) };
}

test('a picked video plays in the viewer with the properties ffprobe reads; a sound shows its waveform', async () => {
  const { dir, id } = await project();
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  const pool = page.locator('[data-pane="assets"]');
  await page.waitForFunction(() => document.querySelectorAll('[data-pane="assets"] .pool-duration').length === 4, null, { timeout: 60000 });
  await pool.locator('[data-path="assets/clip 10.mp4"]').click();
  const viewer = page.locator('[data-media-viewer="assets/clip 10.mp4"]');
  await viewer.waitFor();
  // Playing: the element's clock runs and the bar's time follows it.
  await page.waitForFunction(() => {
    const v = document.querySelector('[data-media-viewer] video');
    return v && !v.paused && v.currentTime > 0.3;
  }, null, { timeout: 30000 });
  assert.equal(await viewer.getByRole('button', { name: 'Pause' }).count(), 1);
  assert.notEqual(await viewer.locator('[data-viewer-time]').innerText(), '00:00:00');
  // Paused at once: the clip is 5 s long, and on a loaded machine the checks below can outlast it.
  await viewer.getByRole('button', { name: 'Pause' }).click();
  await page.waitForFunction(() => document.querySelector('[data-media-viewer] video').paused);

  const facts = probe(join(dir, 'assets', 'clip 10.mp4'));
  const props = page.locator('[data-props="assets/clip 10.mp4"]');
  const prop = (k) => props.locator(`[data-prop="${k}"] dd`).innerText();
  assert.equal(await prop('dimensions'), `${facts.w} × ${facts.h}`);
  assert.equal(await prop('fps'), `${facts.fps} fps`);
  assert.equal(await prop('codec'), facts.codec);
  assert.equal(await prop('duration'), `0:0${Math.floor(facts.seconds)}`);
  assert.equal(await prop('type'), 'Video · MP4');
  const bytes = statSync(join(dir, 'assets', 'clip 10.mp4')).size;
  assert.equal(await prop('size'), `${(bytes / 1024).toFixed(1)} KB`);
  assert.equal(await props.getByRole('link', { name: 'Download' }).getAttribute('download'), 'clip 10.mp4');

  // Moved to 40 % of its length, the in mark goes there; the out is the end.
  const bar = await viewer.getByRole('slider', { name: 'Position' }).boundingBox();
  await page.mouse.click(bar.x + bar.width * 0.4, bar.y + bar.height / 2);
  await page.keyboard.press('i');
  await viewer.locator('[data-range]').waitFor();
  assert.match(await viewer.locator('[data-range]').innerText(), /^00:02:\d\d – 00:05:00$/);
  // Comma puts the marked part on the timeline at the playhead.
  await page.keyboard.press(',');
  const filmText = () => readFileSync(join(dir, 'film.html'), 'utf8');
  for (let i = 0; i < 200 && !filmText().includes('clip 10.mp4'); i++) await new Promise((r) => setTimeout(r, 100));
  assert.match(filmText(), /clip 10\.mp4#t=[\d.]+,5"/);
  // Added at the playhead (0), the clip runs 3 s: the playhead goes on to its end.
  const from = Number(/clip 10\.mp4#t=([\d.]+),5"/.exec(filmText())[1]);
  await page.waitForFunction((ms) => Math.abs(Number(document.querySelector('.timeline-playhead')?.dataset.ms) - ms) < 40, (5 - from) * 1000);

  await pool.locator('[data-path="assets/tone.wav"]').click();
  const sound = page.locator('[data-media-viewer="assets/tone.wav"]');
  await sound.locator('canvas[data-thumb="wave"]').waitFor({ timeout: 30000 });
  // The waveform draws its bars in the wave colour over the dark ground.
  const lit = await page.waitForFunction(() => {
    const c = document.querySelector('[data-media-viewer] canvas[data-thumb="wave"]');
    if (!c || c.width < 10) return null;
    const px = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let n = 0;
    for (let i = 0; i < px.length; i += 4) if (px[i] > 80 && px[i + 2] > 200) n++;
    return n > c.width ? n : null;
  }, null, { timeout: 30000 });
  assert.ok(await lit.jsonValue() > 0);
  await pool.locator('[data-path="assets/tone.wav"] canvas[data-thumb="wave"]').waitFor();
  assert.equal(await page.locator('[data-props="assets/tone.wav"] [data-prop="type"] dd').innerText(), 'Audio · WAV');
  if (process.env.FW_VIEWER_SHOT) await page.screenshot({ path: process.env.FW_VIEWER_SHOT });

  await page.keyboard.press('Escape');
  await sound.waitFor({ state: 'detached' });
  // Enter on the one selected sound adds it too, at the end of the sound tracks (a new one from 0),
  // not at the playhead.
  await pool.locator('[data-path="assets/tone.wav"]').focus();
  await page.keyboard.press('Enter');
  for (let i = 0; i < 200 && !filmText().includes('tone.wav'); i++) await new Promise((r) => setTimeout(r, 100));
  assert.match(filmText(), /<audio id="[^"]+" src="assets\/tone\.wav"/);
  assert.doesNotMatch(/<audio [^>]*>/.exec(filmText())[0], /\bat="/);
  await page.close();
});

test('the viewer marks and clears by the person\'s key scheme: in Final Cut\'s, x is no clear and Alt+X is', async (t) => {
  const dir = join(tempFolder('fw-pool-keys-'), 'film');
  mkdirSync(join(dir, 'assets'), { recursive: true });
  video(join(dir, 'assets', 'take.mp4'), '160x120', 4);
  writeFileSync(join(dir, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [] }));
  const { project: p } = await api('POST', 'projects', { path: dir });
  await api('PATCH', 'prefs', { keys: { scheme: 'fcp', custom: {} } });
  t.after(() => api('PATCH', 'prefs', { keys: { scheme: 'frindlewick', custom: {} } }));
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  await page.goto(keyedAddress(studio, `/projects/${p.id}`));
  const pool = page.locator('[data-pane="assets"]');
  await pool.locator('[data-path="assets/take.mp4"] .pool-duration').waitFor({ timeout: 60000 });
  await pool.locator('[data-path="assets/take.mp4"]').click();
  const viewer = page.locator('[data-media-viewer="assets/take.mp4"]');
  await viewer.getByRole('button', { name: 'Pause' }).click();
  const bar = await viewer.getByRole('slider', { name: 'Position' }).boundingBox();
  await page.mouse.click(bar.x + bar.width * 0.25, bar.y + bar.height / 2);
  await page.keyboard.press('i');
  await page.mouse.click(bar.x + bar.width * 0.75, bar.y + bar.height / 2);
  await page.keyboard.press('o');
  const range = viewer.locator('[data-range]');
  await page.waitForFunction(() => /^00:01:\d\d – 00:0[23]:\d\d$/.test(document.querySelector('[data-media-viewer] [data-range]')?.textContent ?? ''));
  // x marks the clip's range in this scheme, which the viewer has no use for: the marks stay (two
  // frames drawn after the press).
  await page.keyboard.press('x');
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await range.count(), 1);
  await page.keyboard.press('Alt+x');
  await range.waitFor({ state: 'detached' });
  assert.equal(await viewer.count(), 1);
  await page.close();
});

test('a picked page is shown at its own size once it is ready, and plays from the start', async () => {
  const dir = join(tempFolder('fw-pool-page-'), 'film');
  mkdirSync(join(dir, 'shots'), { recursive: true });
  writeFileSync(join(dir, 'shots', 'title.html'), '<!doctype html><html><body style="margin:0;background:teal"><script>'
    + 'window.film = { duration: 2, width: 640, height: 360, ready: Promise.resolve(), frame(t) { document.body.dataset.t = t; } };'
    + '</script></body></html>');
  writeFileSync(join(dir, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [] }));
  const { project: p } = await api('POST', 'projects', { path: dir });
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  await page.goto(keyedAddress(studio, `/projects/${p.id}`));
  const card = page.locator('[data-pane="assets"] [data-path="shots/title.html"]');
  await card.waitFor();
  assert.equal(await card.locator('.asset-name').innerText(), 'title');
  await card.click();
  const frame = page.locator('[data-media-viewer="shots/title.html"] iframe[data-ready="true"]');
  await frame.waitFor({ timeout: 30000 });
  assert.deepEqual(await frame.evaluate((f) => [f.style.width, f.style.height]), ['640px', '360px']);
  const shot = page.frames().find((f) => f.url().includes('/shots/title.html'));
  await shot.waitForFunction(() => Number(document.body.dataset.t) > 0.2, null, { timeout: 30000 });
  assert.equal(await page.locator('[data-props="shots/title.html"] [data-prop="type"] dd').innerText(), 'Page');
  // Pause holds the page still at the time shown; a press on the bar at its middle shows 1 s; Play goes on from there.
  const viewer = page.locator('[data-media-viewer="shots/title.html"]');
  await viewer.getByRole('button', { name: 'Pause' }).click();
  await viewer.getByRole('button', { name: 'Play' }).waitFor();
  const held = Number(await shot.evaluate(() => document.body.dataset.t));
  const shown = await viewer.locator('[data-viewer-time]').innerText();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(Number(await shot.evaluate(() => document.body.dataset.t)), held, 'the page stands still');
  assert.equal(await viewer.locator('[data-viewer-time]').innerText(), shown);
  assert.equal(await viewer.locator('[data-viewer-total]').innerText(), '/ 00:02:00');
  const bar = await viewer.getByRole('slider', { name: 'Position' }).boundingBox();
  await page.mouse.click(bar.x + bar.width / 2, bar.y + bar.height / 2);
  await shot.waitForFunction(() => Math.abs(Number(document.body.dataset.t) - 1) < 0.05);
  assert.equal(await viewer.locator('[data-viewer-time]').innerText(), '00:01:00');
  await viewer.getByRole('button', { name: 'Play' }).click();
  await shot.waitForFunction(() => Number(document.body.dataset.t) > 1.2, null, { timeout: 30000 });
  // At its end the page stops, with the time at its duration.
  await viewer.getByRole('button', { name: 'Play' }).waitFor({ timeout: 30000 });
  assert.equal(await viewer.locator('[data-viewer-time]').innerText(), '00:02:00');
  const download = page.locator('[data-props="shots/title.html"] a.file-props-download');
  assert.equal(await download.getAttribute('download'), 'title.html');
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-pool-shot-'), 'page-viewer.png') });
  // A page without a duration of its own plays as 4 s long; one that fails says it cannot be shown.
  writeFileSync(join(dir, 'shots', 'still.html'), '<!doctype html><html><body style="background:navy"><script>'
    + 'window.film = { width: 640, height: 360, ready: Promise.resolve(), frame() {} };</script></body></html>');
  writeFileSync(join(dir, 'shots', 'broken.html'), '<!doctype html><html><body><script>'
    + 'window.film = { duration: 1, ready: Promise.reject(new Error("no")), frame() {} };</script></body></html>');
  const still = page.locator('[data-pane="assets"] [data-path="shots/still.html"]');
  await still.click();
  await page.locator('[data-media-viewer="shots/still.html"] [data-viewer-total]', { hasText: '/ 00:04:00' }).waitFor({ timeout: 30000 });
  await page.locator('[data-pane="assets"] [data-path="shots/broken.html"]').click();
  await page.locator('[data-media-viewer="shots/broken.html"]').getByText('This file cannot be previewed here.').waitFor({ timeout: 30000 });
  await page.close();
});

test('the chat asking to show a file clears the search, opens its folder and selects it; a reference goes back to the chat', async () => {
  const { id } = await project();
  const ctx = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  // A desktop bridge with only the chat's commands and references.
  await ctx.addInitScript(() => {
    window.__refs = [];
    window.frindlewickHost = { onCommand: (h) => { window.__command = h; return () => {}; }, refer: (r) => window.__refs.push(r) };
  });
  const page = await ctx.newPage();
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  const pool = page.locator('[data-pane="assets"]');
  await pool.locator('[data-path="assets/clip 2.mp4"]').waitFor();
  await pool.getByRole('searchbox', { name: 'Search' }).fill('clip');
  await page.evaluate(() => window.__command({ type: 'show-file', path: 'assets/stills/red.png' }));
  await pool.locator('[data-path="assets/stills/red.png"][aria-pressed="true"]').waitFor();
  assert.equal(await pool.getByRole('searchbox', { name: 'Search' }).inputValue(), '');
  assert.equal(await pool.locator('.pool-crumbs').innerText(), 'All\nstills');
  await page.locator('[data-media-viewer="assets/stills/red.png"] img[data-viewer="image"]').waitFor();
  await page.locator('[data-props="assets/stills/red.png"] [data-prop="dimensions"]').waitFor({ timeout: 30000 });

  await pool.locator('[data-path="assets/stills/red.png"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Reference in chat' }).click();
  assert.deepEqual(await page.evaluate(() => window.__refs), [{ kind: 'file', path: 'assets/stills/red.png', fileKind: 'image', w: 64, h: 36 }]);
  await ctx.close();
});

test('the chat pointing at a file rings it in the pool, and pointing at a clip takes the ring away', async () => {
  const { id } = await project();
  const ctx = await browser.newContext({ viewport: { width: 1400, height: 860 } });
  await ctx.addInitScript(() => {
    window.frindlewickHost = { onCommand: (h) => { window.__command = h; return () => {}; } };
  });
  const page = await ctx.newPage();
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  const pool = page.locator('[data-pane="assets"]');
  await pool.locator('[data-path="assets/tone.wav"]').waitFor();
  await page.evaluate(() => window.__command({ type: 'highlight', ref: { kind: 'file', path: 'assets/tone.wav', fileKind: 'audio' } }));
  await pool.locator('[data-path="assets/tone.wav"].ringed').waitFor();
  assert.equal(await pool.locator('.ringed').count(), 1);
  const ring = await pool.locator('[data-path="assets/tone.wav"]').evaluate((el) => getComputedStyle(el).boxShadow);
  assert.match(ring, /245, 158, 11/);
  // Ringed in the list too.
  await pool.getByRole('button', { name: 'Show as a list' }).click();
  await pool.locator('.pool-row[data-path="assets/tone.wav"].ringed').waitFor();
  await page.evaluate(() => window.__command({ type: 'highlight', ref: { kind: 'clip', id: 'x', loc: [0, 0] } }));
  await pool.locator('.ringed').waitFor({ state: 'detached' });
  await ctx.close();
});

test('opening a project warms the posters of videos and the waves of sounds that the pool does not show yet', async () => {
  const dir = join(tempFolder('fw-pool-warm-'), 'film');
  mkdirSync(join(dir, 'assets', 'deep'), { recursive: true });
  // Five videos and a sound in a folder: its card shows four videos as covers, not the fifth nor the sound.
  for (let i = 1; i <= 5; i++) video(join(dir, 'assets', 'deep', `v${i}.mp4`), '64x36', 0.2);
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=0.5', join(dir, 'assets', 'deep', 'tone.wav'));
  writeFileSync(join(dir, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [] }));
  const { project: p } = await api('POST', 'projects', { path: dir });
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  const asked = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.endsWith('/media') && u.searchParams.get('path')?.startsWith('assets/deep/')) asked.push(`${u.searchParams.get('what')} ${u.searchParams.get('path')}`);
  });
  await page.goto(keyedAddress(studio, `/projects/${p.id}`));
  await page.locator('[data-pane="assets"] [data-folder="deep"]').waitFor();
  for (let i = 0; i < 300 && !asked.includes('wave assets/deep/tone.wav'); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(asked.includes('poster assets/deep/v5.mp4'), asked.join(', '));
  assert.ok(asked.indexOf('poster assets/deep/v5.mp4') < asked.indexOf('wave assets/deep/tone.wav'), asked.join(', '));
  assert.equal(await page.locator('[data-pane="assets"] [data-path="assets/deep/v5.mp4"]').count(), 0);
  await page.close();
});

test('the viewer shows a still and a video whole at every height of the timeline, in English and Chinese', async () => {
  const dir = join(tempFolder('fw-pool-fit-'), 'film');
  mkdirSync(join(dir, 'assets'), { recursive: true });
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=1920x1080', '-frames:v', '1', join(dir, 'assets', 'wide.png'));
  video(join(dir, 'assets', 'tall.mp4'), '480x640', 1);
  writeFileSync(join(dir, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [] }));
  const { project: p } = await api('POST', 'projects', { path: dir });
  const shots = process.env.FW_SHOTS || tempFolder('fw-pool-fit-shot-');
  for (const [lang, timelineH, viewport] of [['en', 560, { width: 1400, height: 860 }], ['zh-CN', null, { width: 1400, height: 860 }], ['en', 300, { width: 1100, height: 700 }]]) {
    const ctx = await browser.newContext({ viewport });
    await ctx.addInitScript(([l, h]) => {
      localStorage.setItem('frindlewick.language', l);
      if (h) localStorage.setItem('frindlewick.project.timelineH', String(h));
    }, [lang, timelineH]);
    const page = await ctx.newPage();
    await page.goto(keyedAddress(studio, `/projects/${p.id}`));
    for (const [path, el] of [['assets/wide.png', 'img'], ['assets/tall.mp4', 'video']]) {
      await page.locator(`[data-pane="assets"] [data-path="${path}"]`).click();
      const shown = page.locator(`[data-media-viewer="${path}"] .media-viewer-area > ${el}`);
      await page.waitForFunction((s) => {
        const m = document.querySelector(s);
        return m && (m.naturalWidth || m.videoWidth) > 0;
      }, `[data-media-viewer="${path}"] .media-viewer-area > ${el}`, { timeout: 30000 });
      const [area, box] = await Promise.all([page.locator(`[data-media-viewer="${path}"] .media-viewer-area`).boundingBox(), shown.boundingBox()]);
      const where = `${path} ${lang} timeline ${timelineH}`;
      assert.ok(box.y >= area.y - 0.5 && box.y + box.height <= area.y + area.height + 0.5, `${where}: ${JSON.stringify({ area, box })}`);
      assert.ok(box.x >= area.x - 0.5 && box.x + box.width <= area.x + area.width + 0.5, `${where}: ${JSON.stringify({ area, box })}`);
      // Whole and not squeezed: the box keeps the picture's own shape and fills the area one way.
      const [w, h] = el === 'img' ? [1920, 1080] : [480, 640];
      assert.ok(Math.abs(box.width / box.height - w / h) < 0.02, `${where}: ${box.width}×${box.height}`);
      assert.ok(Math.abs(box.width - area.width) < 1 || Math.abs(box.height - area.height) < 1, `${where}: ${JSON.stringify({ area, box })}`);
      await page.screenshot({ path: join(shots, `viewer-fit-${lang}-${timelineH ?? 'usual'}-${el}.png`) });
    }
    await ctx.close();
  }
});
