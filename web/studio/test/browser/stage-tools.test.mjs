// The stage tools in Chromium against a real studio, as a person uses them: a still cropped from its
// top edge writes the inset with the radius inside, cropped back to 0 the `clip-path` goes, a ratio
// of the crop bar sizes the frame and Cancel writes nothing; a heading retyped in place is kept as
// the clip's override and erased words write nothing; Alt shows the distances to the stage's edges
// in whole px; a region drawn with Control goes to the chat with its clips and words, and a small
// one does nothing. Each checks film.html on disk.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempFolder } from './harness.mjs';
import { stageSuite, until, filmText, clipOnDisk, shotPath, caretInPicture } from './stage-helpers.mjs';

const kit = stageSuite(assert);

const SHOT = `<!doctype html><html><head><meta name="viewport" content="width=640, height=360"></head>
<body style="margin:0;width:640px;height:360px;background:#155"><h1 style="margin:40px;color:#fff;font:40px sans-serif">Title</h1>
<script>window.film = { duration: 4, width: 640, height: 360, ready: true, frame() {} };</script></body></html>`;

/** A 320 x 180 picture of one colour. */
function picture() {
  const out = join(tempFolder('fw-stage-pic-'), 'p.png');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=0xc04020:s=320x180', '-frames:v', '1', out]);
  return readFileSync(out);
}

const pageFilm = (box) => ({ stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'a', src: 'shots/a.html', time: [0, 4], ...(box ? { box } : {}) }] }] });

test('a still is cropped from its top with the radius inside the inset, back to 0 the clip-path goes; Cancel writes nothing', async () => {
  const film = { stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'p', src: 'p.png', time: [0, 4], style: 'border-radius: 12px' }] }] };
  const { id, folder } = await kit.project({ 'p.png': picture() }, film);
  const page = await kit.openPage(id);
  const was = filmText(folder);
  await kit.selectClip(page, { x: 320, y: 180 });
  await page.keyboard.press('c');
  await page.locator('.stage-crop').waitFor();
  assert.equal(await page.locator('.timeline-mode').getAttribute('aria-pressed'), 'false', 'C crops, the timeline keeps its mode');
  // The still fills the stage: 36 px down is 10% of its 360.
  await kit.dragHandle(page, '[data-crop-handle="n"]', { x: 0, y: 36 });
  await page.locator('[data-crop-done]').click();
  await until('the crop on disk', () => clipOnDisk(folder).style !== 'border-radius: 12px');
  assert.equal(clipOnDisk(folder).style, 'border-radius: 12px; clip-path: inset(10% 0% 0% 0% round 12px)');
  assert.equal(await page.locator('.stage-crop').count(), 0);

  // A ratio makes the largest frame of it, centred; Cancel leaves the crop as it was.
  await page.keyboard.press('c');
  await page.locator('[data-ratio="9:16"]').click();
  assert.equal(await page.locator('[data-crop-size]').textContent(), '203 × 360');
  await page.screenshot({ path: shotPath('stage-crop.png') });
  await page.locator('[data-crop-cancel]').click();
  await page.waitForTimeout(500);
  assert.equal(clipOnDisk(folder).style, 'border-radius: 12px; clip-path: inset(10% 0% 0% 0% round 12px)');

  // Dragged back past the top, the crop is 0 and the declaration goes (Enter keeps it).
  await page.keyboard.press('c');
  await kit.dragHandle(page, '[data-crop-handle="n"]', { x: 0, y: -80 });
  await page.keyboard.press('Enter');
  await until('the crop gone from disk', () => clipOnDisk(folder).style === 'border-radius: 12px');
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  await page.close();
});

/** Double-clicks the heading, puts these keys in place of its words and ends the typing (Enter, by default). */
async function retype(page, keys, end = () => page.keyboard.press('Enter')) {
  await kit.selectLayer(page, { x: 70, y: 60 }, /h1/);
  const s = await kit.stageBox(page);
  await page.mouse.dblclick(s.x + 70 * s.k, s.y + 60 * s.k);
  await caretInPicture(page);
  await page.keyboard.press('Control+a');
  await keys();
  await end();
  await until('the typing over', async () => (await page.locator('.stage[data-editing]').count()) === 0);
}

test('a heading retyped in place is kept as the override; erased words write nothing; undo takes it out', async () => {
  const { id, folder } = await kit.project({ 'shots/a.html': SHOT }, pageFilm(null));
  const page = await kit.openPage(id);
  const was = filmText(folder);
  await retype(page, () => page.keyboard.press('Backspace'));
  await page.waitForTimeout(600);
  assert.equal(filmText(folder), was, 'no words, nothing written');
  await retype(page, () => page.keyboard.type('New words'));
  await until('the words on disk', () => (clipOnDisk(folder).overrides ?? []).some((o) => o.text === 'New words'));
  assert.match(clipOnDisk(folder).overrides[0].at, /h1/);
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  await page.close();
});

test('words typed in place are kept when the typing ends with a press on the timeline or the top bar', async () => {
  const { id, folder } = await kit.project({ 'shots/a.html': SHOT }, pageFilm(null));
  const page = await kit.openPage(id);
  const pressOn = (locator, at) => async () => {
    const b = await page.locator(locator).first().boundingBox();
    await page.mouse.click(b.x + at(b).x, b.y + at(b).y);
  };
  const words = () => (clipOnDisk(folder).overrides ?? []).map((o) => o.text);
  // The timeline's ruler, near its start: the press also moves the playhead.
  await retype(page, () => page.keyboard.type('Ruler press'), pressOn('canvas.timeline-ruler', (b) => ({ x: 30, y: b.height / 2 })));
  await until('the words on disk', () => words().includes('Ruler press'));
  // An empty stretch of the top bar.
  await retype(page, () => page.keyboard.type('Top bar press'), pressOn('[data-titlebar]', (b) => ({ x: b.width * 0.6, y: b.height / 2 })));
  await until('the new words on disk', () => words().includes('Top bar press'));
  assert.deepEqual(words(), ['Top bar press']);
  // The picture shows what film.html now holds.
  await until('the heading drawn with the kept words', async () => {
    for (const f of page.frames()) if (await f.evaluate(() => document.querySelector('h1')?.textContent === 'Top bar press').catch(() => false)) return true;
    return false;
  });
  await page.screenshot({ path: shotPath('stage-typed-kept.png') });
  await page.close();
});

test('Alt over the stage measures a selected clip to the stage edges in whole px', async () => {
  const { id } = await kit.project({ 'shots/a.html': SHOT }, pageFilm({ x: 100, y: 60, w: 320 }));
  const page = await kit.openPage(id);
  await kit.selectClip(page, { x: 300, y: 200 });
  const s = await kit.stageBox(page);
  await page.keyboard.down('Alt');
  await page.mouse.move(s.x + 560 * s.k, s.y + 320 * s.k, { steps: 3 });
  await until('the measure lines', async () => (await page.locator('[data-measure] [data-length]').count()) === 4);
  const lengths = await page.locator('[data-measure] [data-length]').evaluateAll((ls) => ls.map((l) => l.textContent));
  await page.keyboard.up('Alt');
  assert.deepEqual(lengths, ['100', '220', '60', '120']);
  await page.close();
});

test('a region drawn with Control goes to the chat with its clips and words; one under 8 px does nothing', async () => {
  const { id, folder } = await kit.project({ 'shots/a.html': SHOT }, pageFilm(null));
  const ctx = await kit.browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.addInitScript(() => {
    window.__refs = [];
    window.frindlewickHost = { refer: (r) => window.__refs.push(r) };
  });
  const page = await ctx.newPage();
  await page.goto(`${kit.studio.origin}/projects/${id}?key=${kit.studio.key}`);
  await page.locator('.stage[data-stage]').waitFor();
  await page.waitForTimeout(300);
  const was = filmText(folder);
  const s = await kit.stageBox(page);
  const at = (p) => [s.x + p.x * s.k, s.y + p.y * s.k];
  await page.keyboard.down('Control');
  await page.mouse.move(...at({ x: 20, y: 20 }));
  await page.mouse.down();
  await page.mouse.move(...at({ x: 24, y: 60 }), { steps: 3 });
  await page.mouse.up();
  await page.mouse.move(...at({ x: 20, y: 20 }));
  await page.mouse.down();
  await page.mouse.move(...at({ x: 620, y: 120 }), { steps: 5 });
  await page.mouse.up();
  await page.keyboard.up('Control');
  const refs = await until('the region in the chat', async () => {
    const r = await page.evaluate(() => window.__refs);
    return r.length ? r : null;
  });
  assert.equal(refs.length, 1, 'the 4 px wide region gave nothing');
  assert.equal(refs[0].kind, 'region');
  assert.deepEqual(refs[0].box, { x: 20, y: 20, w: 600, h: 100 });
  assert.deepEqual(refs[0].clipIds, ['a']);
  assert.deepEqual(refs[0].texts, ['Title']);
  assert.equal(filmText(folder), was);
  await ctx.close();
});
