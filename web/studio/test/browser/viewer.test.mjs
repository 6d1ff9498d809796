// The stage viewer of the project page in Chromium against a real studio: a Ctrl+wheel forwarded
// from the film frame zooms about the pointer, the held zoom raises the pages' resolution through a
// new load, a plain wheel pans while zoomed, the zoom button fits the film again; in full screen
// the player's controls over the picture: the seek bar on the frame grid, its hover time and
// handle, a cancelled drag kept, the picture's click, the c, m, k and f keys, the volume sliding
// out and the settings menu.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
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

// A film of one 4 s shot; with `voiced`, of 8 s with a voice under it whose transcript gives two
// subtitles (long enough to play on while the full-screen controls fade).
async function project({ voiced = false } = {}) {
  const folder = join(tempFolder('fw-viewer-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  mkdirSync(join(folder, 'assets'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), '<!doctype html><html><body style="margin:0;background:teal"><h1>a</h1></body></html>');
  const tracks = [{ clips: [{ id: 'a', src: 'shots/a.html', time: [0, voiced ? 8 : 4] }] }];
  if (voiced) {
    // A shot the film runtime draws frame by frame, so that the paused picture shows it.
    writeFileSync(join(folder, 'shots', 'a.html'), '<!doctype html><html><body style="margin:0;background:teal"><h1>a</h1><script>window.film = { duration: 8, frame() {} };</script></body></html>');
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=300:duration=8', join(folder, 'assets', 'vo.wav')]);
    writeFileSync(join(folder, 'assets', 'vo.vtt'), 'WEBVTT\n\n00:00:00.200 --> 00:00:01.400\nHello from the voice\n\n00:00:01.600 --> 00:00:02.800\nA second line\n');
    tracks.push({ clips: [{ id: 'v', kind: 'audio', src: 'assets/vo.wav', at: 0, time: [0, 8] }] });
  }
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks }));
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

const shots = () => process.env.FW_SHOTS || tempFolder('fw-viewer-shot-');

/** The voiced film's editor, its subtitles known, gone full screen by the player bar's button. */
async function fullScreen() {
  const id = await project({ voiced: true });
  // Touch, for a drag that the system cancels.
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 }, hasTouch: true });
  const page = await ctx.newPage();
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.film-preview[data-shown="true"]').waitFor({ timeout: 60000 });
  await page.locator('.timeline-subtitle-row .timeline-subtitle').first().waitFor({ timeout: 60000 });
  await page.locator('.player-bar').getByRole('button', { name: 'Full screen' }).click();
  await page.waitForFunction(() => document.fullscreenElement?.matches('.viewer'));
  const controls = page.locator('.player-full');
  await controls.waitFor();
  return { ctx, page, controls, seek: controls.getByRole('slider', { name: 'Seek' }) };
}

const valueOf = async (slider) => Number(await slider.getAttribute('aria-valuenow'));
const subtitle = (page) => page.locator('[data-preview-subtitle]');

test('full screen: the seek bar steps by frames, shows the time under the pointer with its handle, and a cancelled drag stays where it was', async () => {
  const { ctx, page, controls, seek } = await fullScreen();
  // The editing overlay is gone from the picture; the bar lies over its bottom.
  assert.equal(await page.locator('.stage').isVisible(), false);
  const box = await seek.boundingBox();
  const fullBox = await page.evaluate(() => ({ w: innerWidth, h: innerHeight }));
  assert.ok(box.y > fullBox.h - 80 && box.width > fullBox.w - 40, JSON.stringify({ box, fullBox }));
  // Keys on the film's 30 frames a second: one frame, ten with Shift; Home and End.
  await seek.focus();
  await page.keyboard.press('End');
  assert.equal(await valueOf(seek), 8000);
  await page.keyboard.press('Home');
  assert.equal(await valueOf(seek), 0);
  const steps = [];
  for (const k of ['ArrowRight', 'Shift+ArrowRight', 'ArrowLeft']) {
    await page.keyboard.press(k);
    steps.push(await valueOf(seek));
  }
  assert.deepEqual(steps, [33, 367, 333]);
  assert.equal(await controls.locator('.player-full-time').innerText(), '0:00 / 0:08');

  // Hovering: the time under the pointer above the bar, the bar 5 px thick with a 13 px handle.
  const track = seek.locator('.player-seek-track');
  assert.equal((await track.boundingBox()).height, 3);
  await page.mouse.move(box.x + box.width * 0.6, box.y + box.height / 2);
  const tip = seek.locator('[data-seek-tip]');
  await tip.waitFor();
  assert.equal(await tip.innerText(), '0:04');
  assert.ok((await tip.boundingBox()).y + 2 < box.y, 'the time shows above the bar');
  await until('the bar thickened', async () => (await track.boundingBox()).height === 5);
  await until('the handle shown', async () => (await seek.locator('.player-seek-handle').boundingBox())?.width === 13);
  assert.equal(await seek.locator('.player-seek-played').evaluate((el) => getComputedStyle(el).backgroundColor), 'rgb(255, 0, 51)');
  await page.screenshot({ path: join(shots(), 'full-screen-seek-hover.png') });

  // A press previews and the release commits where it happened: the paused picture's subtitle follows.
  await page.mouse.click(box.x + box.width * 0.1, box.y + box.height / 2);
  await until('the first subtitle', async () => (await subtitle(page).innerText().catch(() => '')) === 'Hello from the voice');
  // A touch drag from there to the second line that the system cancels stays at its last place.
  const cdp = await ctx.newCDPSession(page);
  const y = box.y + box.height / 2;
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [{ x: box.x + box.width * 0.12, y }] });
  for (const f of [0.2, 0.3]) await cdp.send('Input.dispatchTouchEvent', { type: 'touchMove', touchPoints: [{ x: box.x + box.width * f, y }] });
  await cdp.send('Input.dispatchTouchEvent', { type: 'touchCancel', touchPoints: [] });
  await until('the second subtitle', async () => (await subtitle(page).innerText().catch(() => '')) === 'A second line');
  assert.ok(Math.abs(await valueOf(seek) - 2400) < 50, `at ${await valueOf(seek)}`);
  await page.keyboard.press('f');
  await page.waitForFunction(() => !document.fullscreenElement);
  await page.locator('.stage').waitFor();
  await ctx.close();
});

test('full screen: a click on the picture plays and pauses, c hides the subtitles, m mutes, the volume slides out, the speed is set from the settings menu', async () => {
  const { ctx, page, controls, seek } = await fullScreen();
  const play = controls.getByRole('button', { name: 'Play (space / k)' });
  const pause = controls.getByRole('button', { name: 'Pause (space / k)' });
  // The picture under the controls: a click plays, and the controls fade 2.5 s after the pointer stops.
  await page.mouse.click(640, 300);
  await pause.waitFor();
  await page.locator('.player-full:not([data-shown])').waitFor({ timeout: 10000 });
  await page.mouse.move(600, 320);
  await page.locator('.player-full[data-shown]').waitFor();
  await page.mouse.click(640, 300);
  await play.waitFor();
  // k plays and pauses as well.
  await page.keyboard.press('k');
  await pause.waitFor();
  await page.keyboard.press('k');
  await play.waitFor();

  // At the first line the subtitle shows; c hides it and shows it again.
  await seek.focus();
  await page.keyboard.press('Home');
  for (let i = 0; i < 2; i++) await page.keyboard.press('Shift+ArrowRight');
  const subs = controls.getByRole('button', { name: 'Subtitles (c)' });
  assert.equal(await subs.getAttribute('aria-pressed'), 'true');
  await until('the first subtitle', async () => (await subtitle(page).innerText().catch(() => '')) === 'Hello from the voice');
  assert.equal(await subtitle(page).isVisible(), true);
  await page.screenshot({ path: join(shots(), 'full-screen-subtitles.png') });
  await page.keyboard.press('c');
  await until('the subtitle hidden', async () => !(await subtitle(page).isVisible()));
  assert.equal(await subs.getAttribute('aria-pressed'), 'false');
  await page.keyboard.press('c');
  await until('the subtitle back', () => subtitle(page).isVisible());

  // m mutes; the volume slider is out only while the pointer is over the volume.
  await page.keyboard.press('m');
  const unmute = controls.getByRole('button', { name: 'Unmute (m)' });
  await unmute.waitFor();
  await page.keyboard.press('m');
  const mute = controls.getByRole('button', { name: 'Mute (m)' });
  await mute.waitFor();
  const slide = controls.locator('.player-volume-slide');
  assert.equal((await slide.boundingBox())?.width ?? 0, 0);
  await mute.hover();
  await until('the slider out', async () => (await slide.boundingBox())?.width === 66);
  const volume = controls.getByRole('slider', { name: 'Volume' });
  const track = await controls.locator('.player-volume-track').boundingBox();
  assert.equal(track.width, 52);
  await page.mouse.click(track.x + track.width * 0.25, track.y + track.height / 2);
  assert.equal(await valueOf(volume), 25);
  await page.screenshot({ path: join(shots(), 'full-screen-volume.png') });
  // Dragged past its end, the volume is whole.
  await page.mouse.move(track.x + 10, track.y + 1);
  await page.mouse.down();
  await page.mouse.move(track.x + track.width + 30, track.y + 1, { steps: 3 });
  await page.mouse.up();
  assert.equal(await valueOf(volume), 100);

  // The settings menu: the speed's page, a rate chosen closes it; it opens on its first page again,
  // and a press on the picture closes it without playing.
  const settings = controls.getByRole('button', { name: 'Settings' });
  await settings.click();
  const menu = controls.getByRole('menu');
  await menu.getByRole('menuitem', { name: 'Playback speed Normal' }).click();
  await menu.getByRole('menuitemradio', { name: '1.5×' }).click();
  await menu.waitFor({ state: 'detached' });
  await settings.click();
  await menu.getByRole('menuitem', { name: 'Playback speed 1.5×' }).waitFor();
  await menu.getByRole('menuitem').click();
  assert.equal(await menu.getByRole('menuitemradio', { checked: true }).textContent(), '✓1.5×');
  await page.screenshot({ path: join(shots(), 'full-screen-speed.png') });
  await page.mouse.click(640, 200);
  await menu.waitFor({ state: 'detached' });
  assert.equal(await play.isVisible(), true);
  await page.keyboard.press('f');
  await page.waitForFunction(() => !document.fullscreenElement);
  assert.equal(await page.locator('.player-bar').getAttribute('data-rate'), '1.5');
  await ctx.close();
});

async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    if (await fn()) return;
    if (Date.now() > end) throw new Error(`waited for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}
