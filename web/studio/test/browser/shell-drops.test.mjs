// The project page's shell in Chromium against a real studio, as a person uses it: files from the
// computer dropped on the picture land in the film at the playhead (a sound on the first unlocked
// sound track free there), the subtitles panel in the
// inspector's place, and a clip copied on one project's page and pasted on another's, which brings
// its files along.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { startBoth, tempFolder, studioCaller, keyedAddress } from './harness.mjs';
import { rulerAt, shot, until as untilWithin } from './timeline-helpers.mjs';

// Waits as the shared helper does, with time for a loaded machine.
const until = (what, fn, ms = 30000) => untilWithin(what, fn, ms);

let studio;
let browser;
before(async () => {
  [studio, browser] = await startBoth();
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

const api = (...a) => studioCaller(studio, assert)(...a);
const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
const filmText = (folder) => readFileSync(join(folder, 'film.html'), 'utf8');
// The tag of the clip showing that file (its src may carry a #t= range).
const tagWith = (folder, src) => new RegExp(`<[a-z]+ [^>]*src="${src.replace(/[.]/g, '\\.')}(#[^"]*)?"[^>]*>`).exec(filmText(folder))?.[0] ?? '';

/** A project folder named `name` holding a 4 s page shot and what `more` writes, opened in the studio. */
async function project(name, more = () => {}) {
  const folder = join(tempFolder('fw-drops-'), name);
  mkdirSync(join(folder, 'shots'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), shot('teal'));
  more(folder);
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'a', src: 'shots/a.html', time: [0, 4] }] }] }));
  const { project: p } = await api('POST', 'projects', { path: folder });
  return { id: p.id, folder };
}

async function openPage(id) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.timeline-block[data-clip="a"]').waitFor();
  return page;
}

// Drags files from "the computer" onto the middle of an element, as the browser sends a drag.
async function dropOn(page, selector, files) {
  const box = await page.locator(selector).boundingBox();
  await page.evaluate(({ files, x, y }) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
    const target = document.elementFromPoint(x, y);
    const send = (type) => target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, clientX: x, clientY: y, bubbles: true, cancelable: true }));
    send('dragenter');
    send('dragover');
    send('drop');
  }, { files, x: box.x + box.width / 2, y: box.y + box.height / 2 });
}

test('a picture and a sound dropped on the picture land in the film at the playhead, the sound on a sound track', async () => {
  const { id, folder } = await project('Drops');
  const work = tempFolder('fw-drops-files-');
  ffmpeg('-f', 'lavfi', '-i', 'color=c=orange:size=64x36', '-frames:v', '1', join(work, 'dot.png'));
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', join(work, 'beep.wav'));
  const base64 = (f) => readFileSync(join(work, f)).toString('base64');
  const page = await openPage(id);
  await rulerAt(page, 1000);
  await page.locator('.stage-picture').hover();
  await dropOn(page, '.stage-picture', [
    { name: 'dot.png', type: 'image/png', base64: base64('dot.png') },
    { name: 'beep.wav', type: 'audio/wav', base64: base64('beep.wav') },
  ]);
  await until('both files in the film', () => tagWith(folder, 'assets/dot.png') && tagWith(folder, 'assets/beep.wav'));
  assert.match(tagWith(folder, 'assets/dot.png'), /\bat="1"/);
  assert.match(tagWith(folder, 'assets/beep.wav'), /\bat="1"/);
  assert.equal(readFileSync(join(folder, 'assets', 'dot.png')).equals(readFileSync(join(work, 'dot.png'))), true);
  // Each lands on a track of its own kind: the sound is not on the picture's track.
  const trackOf = (src) => filmText(folder).split('<section').findIndex((s) => s.includes(`src="${src}`));
  assert.notEqual(trackOf('assets/dot.png'), trackOf('assets/beep.wav'));
  assert.equal(await page.locator('[data-file-drag]').count(), 0);
  await page.close();
});

test('a sound dropped on the picture goes to the first unlocked sound track free over its span', async () => {
  const { id, folder } = await project('Sounds', (folder) => {
    mkdirSync(join(folder, 'assets'), { recursive: true });
    ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=220:duration=4', join(folder, 'assets', 'bed.wav'));
  });
  // Sound tracks: the first busy at the playhead, the second locked, the third free there.
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [
    { clips: [{ id: 'a', src: 'shots/a.html', time: [0, 4] }] },
    { clips: [{ id: 's1', src: 'assets/bed.wav', time: [0, 3] }] },
    { locked: true, clips: [{ id: 's2', src: 'assets/bed.wav', at: 3, time: [0, 1] }] },
    { clips: [{ id: 's3', src: 'assets/bed.wav', at: 3, time: [0, 1] }] },
  ] }));
  const work = tempFolder('fw-drops-files-');
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', join(work, 'beep.wav'));
  const page = await openPage(id);
  await page.locator('.timeline-block[data-clip="s3"]').waitFor();
  await rulerAt(page, 1000);
  await page.locator('.stage-picture').hover();
  await dropOn(page, '.stage-picture', [{ name: 'beep.wav', type: 'audio/wav', base64: readFileSync(join(work, 'beep.wav')).toString('base64') }]);
  await until('the sound in the film', () => tagWith(folder, 'assets/beep.wav'));
  assert.match(tagWith(folder, 'assets/beep.wav'), /\bat="1"/);
  const sections = filmText(folder).split('<section').slice(1);
  assert.equal(sections.length, 4, 'no new track');
  assert.ok(sections[3].includes('assets/beep.wav'), 'on the fourth track');
  await page.close();
});

test('the subtitles panel takes the inspector\'s place and says when the film has no lines', async () => {
  const { id } = await project('Quiet');
  const page = await openPage(id);
  await page.locator('.viewer-header').getByRole('button', { name: 'Subtitles', exact: true }).click();
  const panel = page.locator('[data-pane="subtitles"]');
  await panel.getByText('This film has no subtitle lines yet.').waitFor();
  await page.locator('.viewer-header').getByRole('button', { name: 'Subtitles', exact: true }).click();
  await panel.waitFor({ state: 'detached' });
  await page.close();
});

test('a page clip copied in one project and pasted in another brings the page and what it names under pasted/', async () => {
  const trip = await project('Trip', (folder) => {
    mkdirSync(join(folder, 'assets'), { recursive: true });
    writeFileSync(join(folder, 'shots', 'title.html'), '<!doctype html><html><body style="margin:0"><img src="../assets/logo.png"></body></html>');
    ffmpeg('-f', 'lavfi', '-i', 'color=c=blue:size=32x32', '-frames:v', '1', join(folder, 'assets', 'logo.png'));
  });
  // The clip to copy: the title page, placed after the shot.
  writeFileSync(join(trip.folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [{ clips: [
    { id: 'a', src: 'shots/a.html', time: [0, 4] }, { id: 't', src: 'shots/title.html', at: 4, time: [0, 2] },
  ] }] }));
  const home = await project('Home');
  const page = await openPage(trip.id);
  await page.locator('.timeline-block[data-clip="t"]').click();
  await page.keyboard.press('Control+c');
  await page.getByRole('button', { name: 'Projects' }).click();
  await page.locator(`.library-card[data-project="${home.id}"]`).click();
  await until('the other project open', () => new URL(page.url()).pathname === `/projects/${home.id}`);
  await page.locator('.timeline-block[data-clip="a"]').waitFor();
  await rulerAt(page, 2000);
  await page.keyboard.press('Control+v');
  await until('the pasted clip in the film', () => tagWith(home.folder, 'pasted/Trip/shots/title.html'));
  assert.equal(existsSync(join(home.folder, 'pasted', 'Trip', 'assets', 'logo.png')), true);
  assert.equal(readFileSync(join(home.folder, 'pasted', 'Trip', 'shots', 'title.html'), 'utf8'), readFileSync(join(trip.folder, 'shots', 'title.html'), 'utf8'));
  // The source project is as it was.
  assert.equal(existsSync(join(trip.folder, 'pasted')), false);
  await page.close();
});

// The chat's commands as the desktop program passes them through its bridge.
function commandHost() {
  window.frindlewickHost = { version: 1, onCommand: (h) => { window.__command = h; return () => {}; } };
}

test('the chat\'s commands select a track, show a range, a subtitle and a box, and seek', async () => {
  const { id, folder } = await project('Commands');
  writeFileSync(join(folder, 'shots', 'b.html'), shot('plum'));
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [
    { clips: [{ id: 'a', src: 'shots/a.html', time: [0, 4] }] },
    { clips: [{ id: 'b', src: 'shots/b.html', at: 1, time: [0, 1] }, { id: 'c', src: 'shots/b.html', at: 2.5, time: [0, 1] }] },
  ] }));
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.addInitScript(commandHost);
  const page = await ctx.newPage();
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.timeline-block[data-clip="c"]').waitFor();
  await page.waitForFunction(() => typeof window.__command === 'function');
  const send = (c) => page.evaluate((c) => window.__command(c), c);
  const playhead = async () => Number(await page.locator('.timeline-playhead').getAttribute('data-ms'));

  await send({ type: 'show-track', track: 1 });
  await page.locator('.timeline-block.selected[data-clip="c"]').waitFor();
  assert.equal(await page.locator('.timeline-block.selected').count(), 2);
  await send({ type: 'show-range', start: 3, end: 1.5 });
  await page.locator('[data-range="1500-3000"]').waitFor();
  await until('the playhead at the range', async () => Math.abs(await playhead() - 1500) < 40);
  await send({ type: 'show-subtitle', start: 2, end: 2.5 });
  await page.locator('[data-pane="subtitles"]').waitFor();
  await page.locator('[data-range="2000-2500"]').waitFor();
  await send({ type: 'seek', time: 'later' });
  await send({ type: 'select-clip', id: 'a', seek: true });
  await page.locator('.timeline-block.selected[data-clip="a"]').waitFor();
  await until('the playhead at the clip', async () => Math.abs(await playhead()) < 40);
  await send({ type: 'show-box', time: 1, box: { x: 160, y: 90, w: 320, h: 180 } });
  const flash = page.locator('[data-flash]');
  await flash.waitFor();
  const [pic, box] = [await page.locator('.stage-picture').boundingBox(), await flash.boundingBox()];
  assert.ok(Math.abs(box.x - pic.x - pic.width / 4) < 2 && Math.abs(box.width - pic.width / 2) < 2, JSON.stringify({ pic, box }));
  await flash.waitFor({ state: 'detached' });
  await send({ type: 'seek', time: 3.25 });
  await until('the playhead at 3.25 s', async () => Math.abs(await playhead() - 3250) < 40);
  await ctx.close();
});
