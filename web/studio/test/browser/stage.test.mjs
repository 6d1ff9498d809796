// Editing inside the picture in Chromium against a real studio, with the mouse and keys as a person
// does it: a click selects a clip, a 7 px drag stays a click and 40 px moves it, a 7 px marquee is a
// click, a corner scales it down only to 0.01 of its size, a turned clip does not snap, three quick
// arrows write one 3 px move, a clip on a locked track shows "Track locked" and no handles, a heading
// inside a page is moved as the clip's override, a layer is scaled up only to 50 times, a layer that
// goes away is kept for 1200 ms, a layer hidden from its menu comes back through the recovery items,
// and a clip picked on the timeline replaces a layer selection for good. Each checks film.html on disk
// and that undo (or the way back) puts it back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml, readFilmFile } from '../../../shared/film-doc.mjs';
import { stageSuite, until, filmText, clipOnDisk, shotPath } from './stage-helpers.mjs';

const kit = stageSuite(assert);

// A page of the film's own size with one heading 40 px in and a 4 px dot in its corner; it draws any
// frame at once.
const SHOT = `<!doctype html><html><head><meta name="viewport" content="width=640, height=360"></head>
<body style="margin:0;width:640px;height:360px;background:#155"><h1 style="margin:40px;color:#fff;font:40px sans-serif">Title</h1>
<div id="dot" style="position:absolute;left:10px;top:10px;width:4px;height:4px;background:#fc0"></div>
<script>window.film = { duration: 4, width: 640, height: 360, ready: true, frame() {} };</script></body></html>`;

/** A project of a 640 x 360 stage with one page clip `a` placed by `box` on a track with `track`'s flags. */
function project(box, track = {}) {
  const clip = { id: 'a', src: 'shots/a.html', time: [0, 4], ...(box ? { box } : {}) };
  return kit.project({ 'shots/a.html': SHOT }, { stage: { w: 640, h: 360 }, tracks: [{ ...track, clips: [clip] }] });
}
const openPage = (...a) => kit.openPage(...a);
const stageBox = (page) => kit.stageBox(page);
const drag = (...a) => kit.drag(...a);
const clickAt = (...a) => kit.clickAt(...a);
const selectClip = (...a) => kit.selectClip(...a);

test('a clip is selected by a click, stays put for a 7 px drag and moves by a 40 px one; undo restores it', async () => {
  // The heading and the dot lie top left: a click below them finds the clip.
  const { id, folder } = await project({ x: 100, y: 60, w: 320 });
  const page = await openPage(id);
  await selectClip(page, { x: 300, y: 200 });
  const was = filmText(folder);
  await drag(page, { x: 300, y: 200 }, { x: 307, y: 200 });
  await page.waitForTimeout(500);
  assert.equal(filmText(folder), was, 'a 7 px travel is a click');
  assert.equal(await page.locator('.stage-frame[data-frame="clip"]').count(), 1);
  await drag(page, { x: 300, y: 200 }, { x: 340, y: 230 });
  await until('the moved box on disk', () => clipOnDisk(folder).box?.x === 140);
  assert.deepEqual(clipOnDisk(folder).box, { x: 140, y: 90, w: 320 });
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  await page.close();
});

test('a clip near the stage edge snaps to it; a corner scales down only to 0.01 of its size', async () => {
  const { id, folder } = await project({ x: 100, y: 60, w: 320 });
  const page = await openPage(id);
  await selectClip(page, { x: 300, y: 200 });
  // 97 px left puts its left edge 3 px from the stage's: it lands on it.
  await drag(page, { x: 300, y: 200 }, { x: 203, y: 200 });
  await until('the snapped box on disk', () => clipOnDisk(folder).box?.x === 0);
  assert.equal(clipOnDisk(folder).box.y, 60);
  // The se corner (320 x 180 at 0, 60) dragged far past the nw corner.
  const handle = await page.locator('.stage-handle[data-handle="se"]').boundingBox();
  const s = await stageBox(page);
  await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
  await page.mouse.down();
  await page.mouse.move(s.x + 2, s.y + 2, { steps: 6 });
  await page.mouse.up();
  // 0.01 of 640 x 360 is 6.4 x 3.6: whole px, the height written as it differs from the aspect's 3.
  await until('the held scale on disk', () => clipOnDisk(folder).box?.w === 6);
  assert.deepEqual(clipOnDisk(folder).box, { x: 0, y: 60, w: 6, h: 4 });
  await page.close();
});

test('three arrow presses within 350 ms write one 3 px move, undone in one step', async () => {
  const { id, folder } = await project({ x: 100, y: 60, w: 320 });
  // The moment each press reaches the page, heard ahead of the stage, which stops the arrows it takes.
  const page = await openPage(id, { init: () => {
    window.__arrowTimes = [];
    addEventListener('keydown', (e) => { if (e.key === 'ArrowRight') window.__arrowTimes.push(performance.now()); }, true);
  } });
  await selectClip(page, { x: 300, y: 200 });
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  await until('the nudged box on disk', () => clipOnDisk(folder).box?.x === 103);
  await page.waitForTimeout(600);
  assert.equal(clipOnDisk(folder).box.x, 103, 'one edit of 3 px');
  // The file is written before the nudge becomes a step to undo; on a busy machine the key must
  // wait for the step, as a person waits for the Undo button to light up.
  const undo = page.locator('.timeline-toolbar').getByRole('button', { name: 'Undo', exact: true });
  await until('the nudge as a step to undo', () => undo.isEnabled());
  const times = await page.evaluate(() => window.__arrowTimes);
  assert.equal(times.length, 3, 'every press heard');
  const widest = Math.max(...times.slice(1).map((t, i) => t - times[i]));
  if (widest < 300) {
    await page.keyboard.press('Control+z');
    await until('the box back by one undo', () => clipOnDisk(folder).box?.x === 100).catch(async (e) => {
      // Which half went missing: the undo itself (still enabled, nothing redoable) or its write.
      const redo = page.locator('.timeline-toolbar').getByRole('button', { name: 'Redo', exact: true });
      const seen = { onDisk: clipOnDisk(folder).box, undo: await undo.isEnabled(), redo: await redo.isEnabled(),
        focus: await page.evaluate(() => document.activeElement?.outerHTML.slice(0, 120)),
        toast: await page.locator('.toast').allInnerTexts() };
      throw new Error(`${e.message}: ${JSON.stringify(seen)}`);
    });
  } else {
    // A machine too busy to deliver the presses within 350 ms of each other gets an edit per burst:
    // each undo still takes one back, and together they end where the clip began.
    for (let i = 0; i < 3 && clipOnDisk(folder).box?.x !== 100; i++) {
      const was = clipOnDisk(folder).box?.x;
      await page.keyboard.press('Control+z');
      await until('an undo step taken back', () => clipOnDisk(folder).box?.x !== was);
    }
  }
  assert.deepEqual(clipOnDisk(folder).box, { x: 100, y: 60, w: 320 });
  await page.close();
});

test('a clip on a locked track shows "Track locked", no handles, does not move, and its menu keeps only what edits nothing', async () => {
  const { id, folder } = await project({ x: 100, y: 60, w: 320 }, { locked: true });
  const page = await openPage(id);
  await selectClip(page, { x: 300, y: 200 });
  await page.locator('.stage-label', { hasText: 'Track locked' }).waitFor();
  assert.equal(await page.locator('.stage-handle').count(), 0);
  const was = filmText(folder);
  await drag(page, { x: 300, y: 200 }, { x: 360, y: 200 });
  for (let i = 0; i < 3; i++) await page.keyboard.press('ArrowRight');
  await page.waitForTimeout(800);
  assert.equal(filmText(folder), was);
  // Its menu's items are disabled, with the reason.
  await clickAt(page, { x: 300, y: 200 }, { button: 'right' });
  const del = page.locator('.context-menu [role="menuitem"]', { hasText: 'Delete' });
  await del.waitFor();
  assert.equal(await del.isDisabled(), true);
  assert.equal(await del.getAttribute('title'), 'Track locked');
  // Only saving, referring, copying and exporting, which change nothing in the film, stay.
  assert.deepEqual(await page.locator('.context-menu [role="menuitem"]:not(:disabled)').allTextContents(), ['Add to Saved', 'Reference in chat', 'Copy', 'Export this clip']);
  await page.close();
});

test('a layer hidden from its menu is shown again by the recovery item, and film.html is as it was', async () => {
  const { id, folder } = await project({ x: 100, y: 60, w: 320 });
  const page = await openPage(id);
  const was = filmText(folder);
  // The heading of the half-size clip sits at (120, 80).
  await clickAt(page, { x: 140, y: 90 }, { button: 'right' });
  await page.locator('.context-menu [role="menuitem"]', { hasText: 'Hide' }).click();
  await until('the hidden heading on disk', () => (clipOnDisk(folder).overrides ?? []).some((o) => o.style?.visibility === 'hidden'));
  // It can no longer be clicked: the clip's menu reaches it through "Show…".
  await clickAt(page, { x: 300, y: 200 }, { button: 'right' });
  await page.locator('.context-menu [role="menuitem"]', { hasText: 'Show…' }).hover();
  await page.locator('[role="menuitem"]', { hasText: /h1.* · a$/ }).click();
  await until('the heading shown again', () => filmText(folder) === was);
  await page.close();
});

test('a heading inside a page is selected and moved as the clip override; undo takes it out', async () => {
  const { id, folder } = await project(null);
  const page = await openPage(id);
  const was = filmText(folder);
  // The page fills the stage: its heading sits 40 px in.
  await clickAt(page, { x: 70, y: 60 });
  await until('the heading selected', async () => (await page.locator('.stage-frame[data-frame="layer"]').count()) === 1);
  await page.screenshot({ path: shotPath('stage-layer-selected.png') });
  await drag(page, { x: 70, y: 60 }, { x: 130, y: 90 });
  await until('the override on disk', () => (clipOnDisk(folder).overrides ?? []).some((o) => /h1$/.test(o.at)));
  const o = clipOnDisk(folder).overrides.find((e) => /h1$/.test(e.at));
  assert.deepEqual(o.t.map(Math.round), [60, 30]);
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  await page.close();
});

/** The centre of a handle on screen. */
async function handleAt(page, name) {
  const b = await page.locator(`[data-handle="${name}"]`).first().boundingBox();
  return { x: b.x + b.width / 2, y: b.y + b.height / 2 };
}

test('a 7 px marquee is a click that selects the clip; a larger one around nothing clears it', async () => {
  const { id, folder } = await project({ x: 100, y: 60, w: 320 });
  const page = await openPage(id);
  const was = filmText(folder);
  await drag(page, { x: 300, y: 200 }, { x: 307, y: 207 });
  await until('the clip selected by the small marquee', async () => (await page.locator('.stage-frame[data-frame="clip"]').count()) === 1);
  await page.waitForTimeout(600);
  await drag(page, { x: 500, y: 300 }, { x: 540, y: 340 });
  await until('the selection cleared', async () => (await page.locator('.stage-frame').count()) === 0);
  assert.equal(filmText(folder), was);
  await page.close();
});

test('a clip turned by its rotate zone writes r; moved near the edge it does not snap; undo restores', async () => {
  const { id, folder } = await project({ x: 100, y: 60, w: 320 });
  const page = await openPage(id);
  await selectClip(page, { x: 300, y: 200 });
  const was = filmText(folder);
  // A quarter turn about the clip's centre (260, 150 on the stage).
  const s = await stageBox(page);
  const c = { x: s.x + 260 * s.k, y: s.y + 150 * s.k };
  const p = await handleAt(page, 'rot-se');
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  for (let i = 1; i <= 10; i++) {
    const a = (Math.PI / 2) * (i / 10);
    const dx = p.x - c.x;
    const dy = p.y - c.y;
    await page.mouse.move(c.x + dx * Math.cos(a) - dy * Math.sin(a), c.y + dx * Math.sin(a) + dy * Math.cos(a));
  }
  await page.mouse.up();
  await until('the turned box on disk', () => clipOnDisk(folder).box?.r !== undefined);
  assert.equal(Math.round(clipOnDisk(folder).box.r), 90);
  assert.deepEqual({ ...clipOnDisk(folder).box, r: 0 }, { x: 100, y: 60, w: 320, r: 0 });
  // Turned, its bounds are 180 x 320 about (260, 150), their left edge at 170: 167 px left puts it
  // 3 px from the stage's, where an upright clip would snap.
  await page.waitForTimeout(600);
  await drag(page, { x: 260, y: 150 }, { x: 93, y: 150 });
  await until('the moved box on disk', () => clipOnDisk(folder).box?.x !== 100);
  assert.equal(clipOnDisk(folder).box.x, -67);
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  await page.close();
});

test('a layer scaled by its corner is held at 50 times its size; undo takes it out', async () => {
  const { id, folder } = await project(null);
  const page = await openPage(id);
  const was = filmText(folder);
  await kit.selectLayer(page, { x: 12, y: 12 }, /dot/);
  // The corner of the 4 px dot (drawn at least 28 px) dragged 500 x 300 stage px out: far past 50 times.
  const s = await stageBox(page);
  const p = await handleAt(page, 'se');
  await page.mouse.move(p.x, p.y);
  await page.mouse.down();
  await page.mouse.move(p.x + 500 * s.k, p.y + 300 * s.k, { steps: 8 });
  await page.mouse.up();
  await until('the scale on disk', () => (clipOnDisk(folder).overrides ?? []).some((o) => /dot/.test(o.at) && o.s !== undefined));
  assert.equal(clipOnDisk(folder).overrides.find((o) => /dot/.test(o.at)).s, 50);
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  await page.close();
});

/** Takes the heading out of the shot's document (every load of it), or puts it back. */
async function heading(page, present) {
  for (const f of page.frames().filter((f) => f.url().includes('shots/a.html'))) {
    await f.evaluate((on) => {
      const h = window.__h1 ?? document.querySelector('h1');
      window.__h1 = h;
      if (on) document.body.prepend(h);
      else h.remove();
    }, present).catch(() => {});
  }
}

test('a layer that goes away is kept as lost for 1200 ms: back sooner it stays, gone longer it is dropped', async () => {
  const { id } = await project(null);
  const page = await openPage(id);
  const selected = async () => page.locator('.stage').getAttribute('data-selected');
  await kit.selectLayer(page, { x: 70, y: 60 }, /h1/);
  // The frame's new size makes the stage measure its selection again.
  await heading(page, false);
  await page.setViewportSize({ width: 1200, height: 800 });
  await until('the heading lost', async () => (await page.locator('.stage[data-lost]').count()) === 1);
  await page.waitForTimeout(300);
  await heading(page, true);
  await until('the heading found again', async () => (await page.locator('.stage[data-lost]').count()) === 0, 3000);
  assert.match(await selected(), /h1/);
  await heading(page, false);
  await page.setViewportSize({ width: 1280, height: 800 });
  await until('the heading lost', async () => (await page.locator('.stage[data-lost]').count()) === 1);
  const lostAt = Date.now();
  await until('the selection dropped', async () => (await selected()) === null, 5000);
  assert.ok(Date.now() - lostAt >= 1000, 'kept for about 1200 ms first');
  await page.close();
});

test('a layer selection gives way to a clip picked on the timeline, and stays gone when the film changes', async () => {
  const { id, folder } = await project({ x: 100, y: 60, w: 320 });
  const page = await openPage(id);
  await kit.selectLayer(page, { x: 140, y: 90 }, /h1/);
  await page.locator('.timeline-block[data-clip="a"]').click();
  await until('the layer outline gone', async () => (await page.locator('.stage-frame[data-frame="layer"]').count()) === 0);
  await page.locator('[data-view="clip"][data-clip="a"]').waitFor();
  // A film written from outside measures the stage again: the layer must not come back.
  const film = readFilmFile(filmText(folder)).value;
  film.tracks[0].clips[0].box = { x: 120, y: 60, w: 320 };
  writeFileSync(join(folder, 'film.html'), filmHtml(film));
  await until('the new film in the editor', async () => (await page.locator('input[name="clip-x"]').inputValue().catch(() => '')) === '120');
  await page.waitForTimeout(1000);
  assert.equal(await page.locator('.stage-frame[data-frame="layer"]').count(), 0);
  assert.equal(await page.locator('[data-view="clip"][data-clip="a"]').count(), 1);
  await page.close();
});
