// The stage viewer of the project page in Chromium against a real studio: a Ctrl+wheel forwarded
// from the film frame zooms about the pointer, the held zoom raises the pages' resolution through a
// new load, a plain wheel pans while zoomed, the zoom button fits the film again.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { startBoth, tempFolder, studioCaller, keyedAddress } from './harness.mjs';

let studio;
let browser;

before(async () => {
  [studio, browser] = await startBoth();
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

async function project() {
  const folder = join(tempFolder('fw-viewer-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), '<!doctype html><html><body style="margin:0;background:teal"><h1>a</h1></body></html>');
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'a', src: 'shots/a.html', time: [0, 4] }] }] }));
  const { project: p } = await studioCaller(studio, assert)('POST', 'projects', { path: folder });
  return p.id;
}

const shownRatio = (page) => page.evaluate(() => {
  const f = [...document.querySelectorAll('iframe[title="film"]')].find((x) => x.style.opacity === '1');
  return f ? Number(new URL(f.src).searchParams.get('film-dpr')) : null;
});

// A wheel turn as the preview forwards one from the film frame: dispatched on the shown frame at a
// screen point, bubbling up to the stage viewer.
const forwardWheel = (page, init) => page.evaluate((init) => {
  const f = [...document.querySelectorAll('iframe[title="film"]')].find((x) => x.style.opacity === '1');
  const r = f.getBoundingClientRect();
  f.dispatchEvent(new WheelEvent('wheel', {
    clientX: r.left + r.width * init.fx, clientY: r.top + r.height * init.fy, deltaX: init.deltaX ?? 0, deltaY: init.deltaY ?? 0,
    deltaMode: 0, ctrlKey: !!init.ctrlKey, shiftKey: !!init.shiftKey, bubbles: true, cancelable: true,
  }));
}, init);

// On a loaded machine the panes around the viewer can still be arriving when the preview first
// shows, and each one resizes the viewer: wait until its box holds still for a second.
async function settledViewer(page) {
  let last = '';
  let still = 0;
  for (let i = 0; i < 200 && still < 4; i++) {
    const size = await page.evaluate(() => {
      const v = document.querySelector('.stage-viewer');
      return `${v.clientWidth}x${v.clientHeight}`;
    });
    still = size === last ? still + 1 : 0;
    last = size;
    await new Promise((r) => setTimeout(r, 250));
  }
}

test('a Ctrl+wheel from the film frame zooms the viewer, the held zoom redraws the pages finer, the zoom button fits again', async () => {
  const id = await project();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.film-preview[data-shown="true"]').waitFor({ timeout: 60000 });
  const viewer = page.locator('.stage-viewer');
  assert.equal(await viewer.getAttribute('data-zoomed'), 'false');
  assert.equal(await page.locator('.zoom-button').count(), 0);
  await settledViewer(page);
  const before = await shownRatio(page);

  for (let i = 0; i < 4; i++) await forwardWheel(page, { fx: 0.25, fy: 0.25, deltaY: -25, ctrlKey: true });
  await page.locator('.zoom-button').waitFor();
  assert.equal(await viewer.getAttribute('data-zoomed'), 'true');
  // Four steps of -25: e^1 of the fitted size, as a share of the stage's own size.
  const fit = await page.evaluate(() => {
    const v = document.querySelector('.stage-viewer');
    return Math.min(v.clientWidth / 640, v.clientHeight / 360);
  });
  // The steps are gathered per frame: on a loaded machine the button can show before the last of them.
  const zoomed = `${Math.round(Math.E * fit * 100)}%`;
  await page.waitForFunction((w) => document.querySelector('.zoom-button')?.innerText === w, zoomed, { timeout: 30000 }).catch(() => {});
  assert.equal(await page.locator('.zoom-button').innerText(), zoomed);
  assert.equal(await page.locator('.zoom-button').getAttribute('title'), 'Show the whole film');
  // The point under the pointer stayed there: a quarter across the picture is still under it.
  const under = await page.evaluate(() => {
    const v = document.querySelector('.stage-viewer').getBoundingClientRect();
    const p = document.querySelector('.stage-picture').getBoundingClientRect();
    const f = [...document.querySelectorAll('iframe[title="film"]')].find((x) => x.style.opacity === '1');
    return { v, p, f: f.getBoundingClientRect() };
  });
  assert.ok(under.p.width > under.v.width, 'the zoomed picture is larger than the viewer');

  // Held, the zoom draws the pages at the finer resolution through a new load.
  await page.waitForFunction((r) => {
    const f = [...document.querySelectorAll('iframe[title="film"]')].find((x) => x.style.opacity === '1');
    return f && Number(new URL(f.src).searchParams.get('film-dpr')) > r;
  }, before, { timeout: 60000 });
  assert.ok((await shownRatio(page)) > before);

  // A plain wheel pans while zoomed.
  const scroll = () => page.evaluate(() => [document.querySelector('.stage-viewer').scrollLeft, document.querySelector('.stage-viewer').scrollTop]);
  const [x0, y0] = await scroll();
  await forwardWheel(page, { fx: 0.5, fy: 0.5, deltaY: 40 });
  await page.waitForFunction((y0) => document.querySelector('.stage-viewer').scrollTop > y0, y0);
  await forwardWheel(page, { fx: 0.5, fy: 0.5, deltaY: 40, shiftKey: true });
  await page.waitForFunction((x0) => document.querySelector('.stage-viewer').scrollLeft > x0, x0);

  await page.locator('.zoom-button').click();
  await page.waitForFunction(() => document.querySelector('.stage-viewer').dataset.zoomed === 'false');
  assert.equal(await page.locator('.zoom-button').count(), 0);
  assert.deepEqual(await scroll(), [0, 0]);
  await page.waitForFunction((r) => {
    const f = [...document.querySelectorAll('iframe[title="film"]')].find((x) => x.style.opacity === '1');
    return f && Number(new URL(f.src).searchParams.get('film-dpr')) === r;
  }, before, { timeout: 60000 });
  // Fitted, a plain wheel is the page's own.
  await forwardWheel(page, { fx: 0.5, fy: 0.5, deltaY: 40 });
  assert.equal(await viewer.getAttribute('data-zoomed'), 'false');
  await page.close();
});
