// The inspector in Chromium against a real studio, used as a person does: a clip picked in the
// picture or on the timeline, numbers typed into its fields (expressions and shares of the stage
// included), a title's font chosen from the computer's fonts, the film's stage size tried in the
// preview while its side is scrubbed. Each checks film.html on disk, the
// preview where it shows the change, and that undo takes it back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml, readFilmFile } from '../../../shared/film-doc.mjs';
import { startBoth, tempFolder, studioCaller, keyedAddress } from './harness.mjs';
import { rulerAt, stageColourAt, until as untilWithin } from './timeline-helpers.mjs';

const until = (what, fn, ms = 30000) => untilWithin(what, fn, ms);

let studio;
let browser;

before(async () => {
  [studio, browser] = await startBoth();
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

const api = (...a) => studioCaller(studio, assert)(...a);

// A page of the film's size with a title and a red card; it draws any frame at once.
const SHOT = `<!doctype html><html><head><meta name="viewport" content="width=640, height=360"><style>:root { --accent: #e5432d }</style></head>
<body style="margin:0;width:640px;height:360px;background:#155"><h1 style="margin:40px;color:#fff;font:48px 'DejaVu Sans', sans-serif">Title</h1>
<div id="card" style="position:absolute;left:460px;top:40px;width:160px;height:80px;background:#e5432d"></div>
<img id="pic" src="../assets/p.png" style="position:absolute;left:20px;top:260px;width:60px;height:40px">
<script>window.film = { duration: 4, width: 640, height: 360, ready: true, frame() {} };</script></body></html>`;

/** A 640 x 360 film: page clip `a` placed by a box (on a track with `track`'s flags; `a` and `after` give
 *  it more fields and clips after it), and sound clip `s` of a 2 s tone on a track of its own. */
async function project(track = {}, a = {}, after = []) {
  const folder = join(tempFolder('fw-insp-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  mkdirSync(join(folder, 'assets'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), SHOT);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', join(folder, 'assets', 'tone.wav')]);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=blue:s=60x40', '-frames:v', '1', join(folder, 'assets', 'p.png')]);
  writeFileSync(join(folder, 'film.html'), filmHtml({
    stage: { w: 640, h: 360 },
    tracks: [
      { ...track, clips: [{ id: 'a', src: 'shots/a.html', time: [0, 4], box: { x: 100, y: 60, w: 320 }, ...a }, ...after] },
      { clips: [{ id: 's', src: 'assets/tone.wav', time: [0, 2] }] },
    ],
  }));
  const { project: p } = await api('POST', 'projects', { path: folder });
  return { id: p.id, folder };
}

/** A 640 x 360 film of these tracks beside page shots/a.html and the media files made by ffmpeg from
 *  their lavfi sources (file name in assets → its input and output switches), opened in the studio. */
async function mediaProject(media, tracks) {
  const folder = join(tempFolder('fw-insp-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  mkdirSync(join(folder, 'assets'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), SHOT);
  for (const [name, args] of Object.entries(media)) {
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', ...args, join(folder, 'assets', name)]);
  }
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks }));
  const { project: p } = await api('POST', 'projects', { path: folder });
  return { id: p.id, folder };
}

const filmText = (folder) => readFileSync(join(folder, 'film.html'), 'utf8');
const clipOnDisk = (folder, id) => readFilmFile(filmText(folder)).value.tracks.flatMap((t) => t.clips).find((c) => c.id === id);

async function openPage(id) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.stage[data-stage]').waitFor();
  await page.locator('[data-pane="inspector"]').waitFor();
  return page;
}

async function clickStage(page, p) {
  const b = await page.locator('.stage[data-stage]').boundingBox();
  const k = b.width / 640;
  await page.mouse.click(b.x + p.x * k, b.y + p.y * k);
}

/** Types into an inspector field by its name and commits it with Enter. */
async function typeInto(page, name, text) {
  const field = page.locator(`[data-pane="inspector"] input[name="${name}"]`);
  await field.click();
  await field.fill(text);
  await field.press('Enter');
}

const undo = (page) => page.keyboard.press('Control+z');

test('a page clip picked in the picture moves and scales by typed expressions; undo takes each back', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  // Below the title, inside the clip's box (100, 60, 320 x 180): the clip as a whole.
  await clickStage(page, { x: 300, y: 200 });
  await page.locator('[data-view="clip"][data-clip="a"]').waitFor();
  assert.equal(await page.locator('input[name="clip-x"]').inputValue(), '100');
  await typeInto(page, 'clip-x', '*2');
  await until('x doubled on disk', () => clipOnDisk(folder, 'a').box?.x === 200);
  // Half the stage's width: 320 px, which the box already has, then a quarter: 160 px.
  await typeInto(page, 'clip-w', '25%');
  await until('the width on disk', () => clipOnDisk(folder, 'a').box?.w === 160);
  assert.deepEqual(clipOnDisk(folder, 'a').box, { x: 200, y: 60, w: 160 });
  // Division by zero is refused: nothing is written and the field shows the value again.
  const before = filmText(folder);
  await typeInto(page, 'clip-y', '/0');
  await page.waitForTimeout(400);
  assert.equal(filmText(folder), before);
  assert.equal(await page.locator('input[name="clip-y"]').inputValue(), '60');
  await undo(page);
  await until('the width back', () => clipOnDisk(folder, 'a').box?.w === 320 && clipOnDisk(folder, 'a').box?.x === 200);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  // Tab goes on to Y; dragging X's label 60 px to the right scrubs ten steps of 1 px.
  await page.locator('input[name="clip-x"]').click();
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('name')), 'clip-y');
  const label = await page.locator('label:has(input[name="clip-x"]) .insp-label').boundingBox();
  await page.mouse.move(label.x + label.width / 2, label.y + label.height / 2);
  await page.mouse.down();
  await page.mouse.move(label.x + label.width / 2 + 30, label.y + label.height / 2, { steps: 3 });
  await page.mouse.move(label.x + label.width / 2 + 60, label.y + label.height / 2, { steps: 3 });
  await page.mouse.up();
  await until('the scrubbed x on disk', () => clipOnDisk(folder, 'a').box?.x === 110);
  await undo(page);
  await until('film.html as it was once more', () => filmText(folder) === was);
  await page.close();
});

test('a sound clip picked on the timeline changes its volume in dB, its speed held at the floor and its fade; undo restores them', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  await page.locator('.timeline-block[data-clip="s"]').click();
  await page.locator('[data-view="clip"][data-clip="s"]').waitFor();
  // +6 dB over unity: the factor 10^(6/20), to 0.001.
  await typeInto(page, 'clip-volume', '+6');
  await until('the volume on disk', () => clipOnDisk(folder, 's').volume === 1.995);
  await typeInto(page, 'clip-speed', '0.05');
  await until('the speed held at 0.1 on disk', () => clipOnDisk(folder, 's').speed === 0.1);
  await page.locator('[data-view="clip"][data-clip="s"] input[name="clip-speed"]').waitFor();
  await until('the field shows the held speed', async () => (await page.locator('input[name="clip-speed"]').inputValue()) === '0.1');
  // Seconds and frames: 15 frames at 30 fps.
  await typeInto(page, 'clip-fade-in', '0:15');
  await until('the fade on disk', () => JSON.stringify(clipOnDisk(folder, 's').overrides) === '[{"fade":[0.5,0]}]');
  await undo(page);
  await until('the fade gone', () => clipOnDisk(folder, 's').overrides === undefined);
  await undo(page);
  await until('the speed back', () => clipOnDisk(folder, 's').speed === undefined);
  assert.equal(clipOnDisk(folder, 's').volume, 1.995);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  // The slider's ends by keys, each written 400 ms after the key: +14 dB is 5, −60 dB is silence.
  await page.locator('input[name="clip-volume-slider"]').focus();
  await page.keyboard.press('End');
  await until('the loudest volume on disk', () => clipOnDisk(folder, 's').volume === 5);
  await page.keyboard.press('Home');
  await until('silence on disk', () => clipOnDisk(folder, 's').volume === 0);
  await page.close();
});

test('a title given an installed font writes its override style and the preview draws it; undo takes it out', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  // The title sits 40 px into the page, which the box draws at half size from (100, 60).
  await clickStage(page, { x: 150, y: 90 });
  await page.locator('[data-view="layer"]').waitFor();
  await page.locator('[data-pane="inspector"] button[aria-label="Font"]').click();
  // Without a search the computer's families stand under their script's name.
  await page.locator('.font-picker-pop .font-picker-group', { hasText: 'Latin' }).waitFor();
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-insp-shot-'), 'inspector-font-list.png') });
  await page.locator('.font-picker-pop input[type="search"]').fill('Nimbus Sans');
  await page.locator('.font-picker-pop li[data-family="Nimbus Sans"]').click();
  await until('the font in the override on disk', () => (clipOnDisk(folder, 'a').overrides ?? [])
    .some((o) => /h1/.test(o.at) && /^Nimbus Sans, "DejaVu Sans", sans-serif$/.test(o.style?.fontFamily ?? '')));
  // The film page in the preview draws the title in the new face.
  const drawn = async () => {
    for (const f of page.frames()) {
      const family = await f.evaluate(() => {
        const h = document.querySelector('iframe') ? null : [...document.querySelectorAll('h1')].find((e) => e.textContent === 'Title');
        return h ? getComputedStyle(h).fontFamily : null;
      }).catch(() => null);
      if (family) return family;
    }
    return null;
  };
  await until('the preview draws Nimbus Sans', async () => /^"?Nimbus Sans/.test((await drawn()) ?? ''));
  await page.locator('[data-pane="inspector"] button[aria-label="Font"]').waitFor();
  assert.equal(await page.locator('[data-pane="inspector"] button[aria-label="Font"]').textContent(), 'Nimbus Sans');
  // FW_SHOTS keeps the picture for a look by eye.
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-insp-shot-'), 'inspector-font.png') });
  // Case, colour (six digits typed without "#") and letter spacing in % (written as em) go to the same override.
  await page.locator('[data-name="case"] button', { hasText: 'Uppercase' }).click();
  await typeInto(page, 'layer-color', 'e5432d');
  await typeInto(page, 'layer-letter-spacing', '5%');
  const styleOf = () => (clipOnDisk(folder, 'a').overrides ?? []).find((o) => /h1/.test(o.at))?.style ?? {};
  await until('the case, colour and spacing on disk', () => styleOf().textTransform === 'uppercase' && styleOf().color === '#e5432d'
    && styleOf().letterSpacing === '0.05em');
  // The swatch opens the picker: a drag to the square's bottom edge is black, written when it ends.
  await page.locator('[data-swatch="layer-color"]').click();
  const square = await page.locator('.colour-picker [data-part="square"]').boundingBox();
  await page.mouse.move(square.x + square.width / 2, square.y + square.height / 2);
  await page.mouse.down();
  await page.mouse.move(square.x + 4, square.y + square.height + 30, { steps: 5 });
  await page.mouse.up();
  await until('black from the picker', () => styleOf().color === '#000000');
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-insp-shot-'), 'inspector-picker.png') });
  await page.locator('.colour-picker button', { hasText: 'Close' }).click();
  await undo(page);
  await until('the typed colour back', () => styleOf().color === '#e5432d');
  await undo(page);
  await undo(page);
  await undo(page);
  await until('only the font left', () => styleOf().textTransform === undefined && styleOf().fontFamily !== undefined);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await until('the preview back in DejaVu Sans', async () => /^"?DejaVu Sans/.test((await drawn()) ?? ''));
  await page.close();
});

test('a clip\'s opacity and radius and a title\'s colour and size set in the inspector are each named "Style" in the edit history', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  await page.locator('.timeline-block[data-clip="a"]').click();
  await page.locator('[data-view="clip"][data-clip="a"]').waitFor();
  await typeInto(page, 'look-opacity', '50');
  await until('the opacity on disk', () => /opacity: ?0\.5/.test(clipOnDisk(folder, 'a').style ?? ''));
  await typeInto(page, 'look-radius', '12');
  await until('the radius on disk', () => /border-radius: ?12px/.test(clipOnDisk(folder, 'a').style ?? ''));
  await clickStage(page, { x: 150, y: 90 });
  await page.locator('[data-view="layer"]').waitFor();
  const styleOf = () => (clipOnDisk(folder, 'a').overrides ?? []).find((o) => /h1/.test(o.at))?.style ?? {};
  await typeInto(page, 'layer-color', 'e5432d');
  await until('the colour on disk', () => styleOf().color === '#e5432d');
  await typeInto(page, 'layer-size', '40');
  await until('the size on disk', () => styleOf().fontSize !== undefined);
  await page.getByRole('button', { name: 'Edit history' }).click();
  const history = page.getByRole('dialog', { name: 'Edit history' });
  await history.waitFor();
  assert.deepEqual(await history.locator('.edit-history-label').allTextContents(), ['Style', 'Style', 'Style', 'Style']);
  await page.close();
});

test('a clip cropped in Crop & fill writes its inset clip path, held at 99 with the other side; a layer takes a brightness, a stroke and a shadow', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  await clickStage(page, { x: 300, y: 200 });
  await page.locator('[data-view="clip"][data-clip="a"]').waitFor();
  await typeInto(page, 'crop-top', '60');
  await until('the top crop on disk', () => clipOnDisk(folder, 'a').style === 'clip-path: inset(60% 0% 0% 0%)');
  await typeInto(page, 'crop-bottom', '50');
  await until('the bottom crop held at 39%', () => clipOnDisk(folder, 'a').style === 'clip-path: inset(60% 0% 39% 0%)');
  // Custom CSS under Advanced adds what the sections do not write, and leaves the crop to them.
  await page.locator('[data-view="clip"] [data-section="advanced"] .insp-disclose').click();
  await page.locator('textarea[name="clip-css"]').fill('box-shadow: 0px 0px 4px red');
  await page.locator('textarea[name="clip-css"]').press('Control+Enter');
  await until('the typed declaration beside the crop', () => clipOnDisk(folder, 'a').style === 'clip-path: inset(60% 0% 39% 0%); box-shadow: 0px 0px 4px red');
  await undo(page);
  await until('the crop alone again', () => clipOnDisk(folder, 'a').style === 'clip-path: inset(60% 0% 39% 0%)');
  await page.locator('[data-pane="inspector"] [data-name="mask-shape"] button[data-shape="rect"]').click();
  await until('a rectangle mask as two gradients intersected', () => /mask-image: linear-gradient\(90deg.*linear-gradient\(180deg.*; mask-composite: intersect$/
    .test(clipOnDisk(folder, 'a').style ?? ''));
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-insp-shot-'), 'inspector-clip.png') });
  await undo(page);
  await undo(page);
  await until('the top crop alone again', () => clipOnDisk(folder, 'a').style === 'clip-path: inset(60% 0% 0% 0%)');
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);

  await clickStage(page, { x: 150, y: 90 });
  await page.locator('[data-view="layer"]').waitFor();
  // The stage measures the layer again while the brightness is previewed (here for a new window
  // size) and reads the previewed filter as the layer's own: the typed value is still written.
  const brightness = page.locator('[data-pane="inspector"] input[name="adjust-brightness"]');
  await brightness.click();
  await brightness.fill('20');
  await page.setViewportSize({ width: 1380, height: 860 });
  // Its measures come 150 and 180 ms after the change; a slower one only makes this check weaker.
  await new Promise((r) => setTimeout(r, 600));
  await brightness.press('Enter');
  const filterOf = () => (clipOnDisk(folder, 'a').overrides ?? []).find((o) => /h1/.test(o.at))?.style?.filter;
  await until('the brightness in the override', () => filterOf() === 'brightness(1.2)');
  await typeInto(page, 'adjust-brightness', '0');
  // The override held the filter itself: setting it back to neutral takes the key out.
  await until('the brightness gone', () => filterOf() === undefined);
  await undo(page);
  await until('the brightness back', () => filterOf() === 'brightness(1.2)');
  // A stroke added inside is an outline pulled in by its width; a shadow goes after the brightness.
  await page.locator('[data-section="stroke"] button', { hasText: 'Add stroke' }).click();
  const styleOf = () => (clipOnDisk(folder, 'a').overrides ?? []).find((o) => /h1/.test(o.at))?.style ?? {};
  await until('the stroke in the override', () => styleOf().outline === '2px solid #ffffff' && styleOf().outlineOffset === '-2px');
  await page.locator('[data-section="effects"] button[aria-label="Add an effect"]').click();
  await page.locator('[data-section="effects"] button', { hasText: 'Shadow' }).click();
  await until('the shadow after the brightness', () => filterOf() === 'brightness(1.2) drop-shadow(0px 8px 24px #00000073)');
  await page.close();
});

/** The `data-stroke` (position, width in mask units, colour) of a style's mask stroke filter, or null. */
function maskStrokeOf(style) {
  const f = /filter: url\("data:image\/svg\+xml,(.*?)#frindlewick-mask-stroke"\)/.exec(style ?? '');
  const picture = f ? /base64,([^"]+)"/.exec(decodeURIComponent(f[1])) : null;
  return picture ? /data-stroke="([^"]*)"/.exec(Buffer.from(picture[1], 'base64').toString())?.[1] ?? null : null;
}
const reddish = ([r, g, b]) => r > 200 && g < 60 && b < 60;

test('a rectangle mask given a stroke in the Mask section writes its filter and mask layer, the preview draws it outside the shape; undo takes each back', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  const styleOf = () => clipOnDisk(folder, 'a').style ?? '';
  const insp = page.locator('[data-pane="inspector"]');
  await clickStage(page, { x: 300, y: 200 });
  await page.locator('[data-view="clip"][data-clip="a"]').waitFor();
  await insp.locator('[data-name="mask-shape"] button[data-shape="rect"]').click();
  await until('the rectangle mask', () => /mask-composite: intersect$/.test(styleOf()));
  // The clip is drawn 320 × 180: 4 px is 2.222 hundredths of its shorter side, half of it outside.
  await insp.locator('button[name="mask-stroke-add"]').click();
  await until('a white stroke on the outline', () => maskStrokeOf(styleOf()) === 'center 2.222 #ffffff');
  assert.match(styleOf(), /mask-image: url\("data:image\/svg\+xml,.*; mask-composite: add, intersect, intersect; filter: url\(/);
  await insp.locator('[data-name="mask-stroke-position"] button', { hasText: 'Outside' }).click();
  await until('the stroke outside', () => maskStrokeOf(styleOf()) === 'outside 2.222 #ffffff');
  await typeInto(page, 'mask-stroke-width', '12');
  await until('12 px wide', () => maskStrokeOf(styleOf()) === 'outside 6.667 #ffffff');
  assert.equal(await insp.locator('input[name="mask-stroke-width"]').inputValue(), '12');
  await typeInto(page, 'mask-stroke-color', 'ff0000');
  await until('red', () => maskStrokeOf(styleOf()) === 'outside 6.667 #ff0000');
  // The mask shows the box's middle, x 180 to 340 and y 105 to 195 of the stage: the stroke lies in
  // the 12 px around it, past what the mask shows, and the page's own colour inside.
  await until('the preview draws the stroke left of and above the mask', async () =>
    reddish(await stageColourAt(page, 174, 125, 640)) && reddish(await stageColourAt(page, 250, 99, 640)));
  assert.ok(!reddish(await stageColourAt(page, 250, 150, 640)), 'the page inside the mask');
  assert.ok(!reddish(await stageColourAt(page, 160, 125, 640)), 'nothing past the stroke');
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-insp-shot-'), 'inspector-mask-stroke.png') });
  // Removing the mask takes its stroke with it.
  await insp.locator('[data-section="mask"] button', { hasText: 'Remove the mask' }).click();
  await until('no mask and no stroke', () => styleOf() === '');
  await undo(page);
  await until('the stroke back with the mask', () => maskStrokeOf(styleOf()) === 'outside 6.667 #ff0000');
  for (let i = 0; i < 5; i++) await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await until('the preview without the stroke', async () => !reddish(await stageColourAt(page, 174, 125, 640)));
  await page.close();
});

test('a title moved by its X field, given new words and restyled by hand is listed among the changes inside the page, and "Undo this change" takes it out', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  // The pool shows the page as its clip shows it, named by the clip and its overrides' fingerprint.
  const poolPicture = () => page.locator('[data-pane="assets"] [data-path="shots/a.html"] img.asset-thumb').evaluate((img) => {
    if (!img.complete || img.naturalWidth === 0) return null;
    const c = document.createElement('canvas');
    [c.width, c.height] = [img.naturalWidth, img.naturalHeight];
    c.getContext('2d').drawImage(img, 0, 0);
    const q = new URL(img.dataset.src, location.href).searchParams;
    return { clip: q.get('clip'), o: q.get('o'), drawn: c.toDataURL() };
  }).catch(() => null);
  // The fingerprint of the clip's overrides on disk: FNV-1a of their JSON, in base 36.
  const printOnDisk = () => {
    let h = 0x811c9dc5;
    for (const byte of Buffer.from(JSON.stringify(clipOnDisk(folder, 'a').overrides ?? []))) h = Math.imul(h ^ byte, 0x01000193) >>> 0;
    return h.toString(36);
  };
  const poolPictureOfDisk = (what) => until(what, async () => { const p = await poolPicture(); return p?.o === printOnDisk() && p; });
  const plain = await until('the page\'s picture in the pool', async () => { const p = await poolPicture(); return p?.clip === 'a' && p; });
  assert.equal(plain.o, null);
  await clickStage(page, { x: 150, y: 90 });
  await page.locator('[data-view="layer"]').waitFor();
  // 20 stage px right, in a page drawn at half size: 40 of the page's own px.
  await typeInto(page, 'layer-x', '+20');
  const entry = () => (clipOnDisk(folder, 'a').overrides ?? []).find((o) => /h1/.test(o.at));
  await until('the move in the override', () => entry()?.t?.[0] === 40 && entry()?.t?.[1] === 0);
  // The clip's pictures on the timeline are drawn as the clip shows its page: they name the clip and
  // the fingerprint of its overrides, and come again for each change.
  const prints = () => page.locator('.timeline-block[data-clip="a"] img.timeline-thumb').evaluateAll((els) =>
    els.map((e) => new URL(e.dataset.src, location.href).searchParams).filter((q) => q.get('clip') === 'a').map((q) => q.get('o')));
  const moved = await until('the moved pictures', async () => (await prints()).find((o) => o));
  const movedPicture = await poolPictureOfDisk('the pool\'s picture of the moved title');
  assert.notEqual(movedPicture.drawn, plain.drawn, 'the pool draws the moved title');
  // The words typed into Text, written with Enter into the same entry; the picture draws them.
  await page.locator('textarea[name="layer-text"]').fill('Hello there');
  // The stage measures the layer again (here for a new window size) while the words are typed, and
  // reads the previewed words as the layer's own: they are still written.
  await page.setViewportSize({ width: 1380, height: 860 });
  // Its measures come 150 and 180 ms after the change; a slower one only makes this check weaker.
  await new Promise((r) => setTimeout(r, 600));
  await page.locator('textarea[name="layer-text"]').press('Enter');
  await until('the words in the override', () => entry()?.text === 'Hello there');
  const drawsWords = async () => {
    for (const f of page.frames()) {
      if (await f.evaluate(() => [...document.querySelectorAll('h1')].some((h) => h.textContent === 'Hello there')).catch(() => false)) return true;
    }
    return false;
  };
  await until('the picture draws them', drawsWords);
  await until('the timeline\'s pictures of the new words', async () => (await prints()).some((o) => o && o !== moved));
  const retyped = await poolPictureOfDisk('the pool\'s picture of the new words');
  assert.notEqual(retyped.drawn, movedPicture.drawn, 'the pool draws the new words');
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-insp-shot-'), 'pool-page-picture.png') });
  // Advanced starts closed; its custom CSS writes a declaration typed by hand into the same entry.
  await page.locator('[data-section="advanced"] .insp-disclose').click();
  const css = page.locator('textarea[name="layer-css"]');
  await css.fill('color: #00ff00');
  await css.press('Control+Enter');
  await until('the hand-written colour in the override', () => entry()?.style?.color === '#00ff00');
  await page.locator('.timeline-block[data-clip="a"]').click();
  await page.locator('[data-view="clip"][data-clip="a"]').waitFor();
  const row = page.locator('[data-section="changes"] li', { hasText: 'moved, restyled' });
  await row.waitFor();
  await row.locator('button', { hasText: 'Undo this change' }).click();
  await until('film.html as it was', () => filmText(folder) === was);
  await page.close();
});

test('with nothing selected the film view reshapes the stage to 9:16 and back by undo, and sets the frame rate', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  await page.locator('[data-view="film"]').waitFor();
  await page.locator('select[name="stage-shape"]').selectOption('9:16');
  // The shorter side (360) is kept: 360 x 640.
  await until('the tall stage on disk', () => JSON.stringify(readFilmFile(filmText(folder)).value.stage) === '{"w":360,"h":640}');
  // The request for the agent names the new shape and size.
  await page.locator('[data-ask] summary').click();
  assert.match(await page.locator('[data-ask] p').innerText(), /^This film’s canvas is now 9:16 \(360 × 640\)\. Lay out every page/);
  // Ten times 360 is held at four times the height: 2560.
  await typeInto(page, 'stage-w', '*10');
  await until('the held width on disk', () => readFilmFile(filmText(folder)).value.stage.w === 2560);
  await undo(page);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  // The frame rate is a project setting, kept beside the film.
  await page.locator('select[name="film-fps"]').selectOption('25');
  await until('25 fps in the settings', () => {
    try { return JSON.parse(readFileSync(join(folder, '.film', 'settings.json'), 'utf8')).fps === 25; } catch { return false; }
  });
  await page.close();
});

test('the inspector\'s own "Hide inspector" hides it, and the viewer\'s Inspector switch brings it back', async () => {
  const { id } = await project();
  const page = await openPage(id);
  const pane = page.locator('[data-pane="inspector"]');
  const show = page.getByRole('button', { name: 'Inspector', exact: true });
  assert.equal(await show.getAttribute('aria-pressed'), 'true');
  if (process.env.FW_SHOTS) await pane.locator('.inspector-head').screenshot({ path: join(process.env.FW_SHOTS, 'inspector-head.png') });
  await pane.getByRole('button', { name: 'Hide inspector' }).click();
  await pane.waitFor({ state: 'detached' });
  assert.equal(await show.getAttribute('aria-pressed'), 'false');
  await show.click();
  await pane.getByRole('button', { name: 'Hide inspector' }).waitFor();
  await page.close();
});

test('the film view\'s Width, scrubbed or stepped by key, shows the tried stage in the preview before it is kept; Escape puts the stage back and keeps nothing', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  await page.locator('[data-view="film"]').waitFor();
  const stage = page.locator('.stage[data-stage]');
  const ratio = async () => { const b = await stage.boundingBox(); return b.width / b.height; };
  const ratioNear = (want) => until(`the preview's stage at ${want.toFixed(3)}`, async () => Math.abs(await ratio() - want) < 0.02);
  await ratioNear(640 / 360);
  // Held 60 px to the right of where it was pressed: ten steps of 8 px tried, 720 × 360, nothing written.
  const label = await page.locator('label:has(input[name="stage-w"]) .insp-label').boundingBox();
  const [x, y] = [label.x + label.width / 2, label.y + label.height / 2];
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 30, y, { steps: 3 });
  await page.mouse.move(x + 60, y, { steps: 3 });
  await ratioNear(720 / 360);
  assert.equal(filmText(folder), was);
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-insp-shot-'), 'inspector-stage-tried.png') });
  await page.mouse.up();
  await until('the kept stage on disk', () => JSON.stringify(readFilmFile(filmText(folder)).value.stage) === '{"w":720,"h":360}');
  await ratioNear(720 / 360);
  const kept = filmText(folder);
  // Stepped by key in the field (Shift: ten steps): tried at 800, and Escape goes back to 720 without a write.
  const field = page.locator('[data-pane="inspector"] input[name="stage-w"]');
  await field.click();
  await field.press('Shift+ArrowUp');
  await ratioNear(800 / 360);
  assert.equal(filmText(folder), kept);
  await field.press('Escape');
  await ratioNear(720 / 360);
  assert.equal(await field.inputValue(), '720');
  await page.waitForTimeout(300);
  assert.equal(filmText(folder), kept);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await page.close();
});

test('a still first on the main track leaves the film at its footage\'s rate, which the film view says it took', async () => {
  // A picture probes as 25 fps: it must not set the rate of a film whose video is 30 fps.
  const { id, folder } = await project({}, { src: 'assets/p.png', time: [0, 2], box: undefined },
    [{ id: 'v', src: 'assets/v.mp4', at: 2, time: [0, 1] }]);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=64x36:rate=30:duration=1',
    '-pix_fmt', 'yuv420p', join(folder, 'assets', 'v.mp4')]);
  const page = await openPage(id);
  await page.locator('[data-view="film"]').waitFor();
  const note = page.locator('[data-rate-note]');
  await until('the footage\'s rate', async () => (await page.locator('select[name="film-fps"]').inputValue()) === '30'
    && (await note.innerText()).startsWith('Taken from the footage.'));
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-insp-shot-'), 'inspector-rate-footage.png') });
  await page.locator('select[name="film-fps"]').selectOption('25');
  await until('a rate of its own', async () => (await note.innerText()) === 'The timecode, frame steps and the export’s default rate use it.');
  await page.close();
});

test('a box layer\'s fill is typed, removed and given an inner shadow; undo brings the fill back', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  // The card lies at (460, 40) in the page, which the box draws at half size from (100, 60).
  await clickStage(page, { x: 370, y: 100 });
  await page.locator('[data-view="layer"]').waitFor();
  assert.equal(await page.locator('input[name="fill-color"]').inputValue(), 'E5432D');
  await typeInto(page, 'fill-color', '1a93fe');
  const styleOf = () => (clipOnDisk(folder, 'a').overrides ?? []).find((o) => /card|div/.test(o.at))?.style ?? {};
  await until('the new fill on disk', () => styleOf().backgroundColor === '#1a93fe');
  await page.locator('[data-section="fill"] button', { hasText: 'Remove fill' }).click();
  await until('the fill made transparent', () => styleOf().backgroundColor === 'transparent');
  await page.locator('[data-section="effects"] button[aria-label="Add an effect"]').click();
  await page.locator('[data-section="effects"] button', { hasText: 'Inner shadow' }).click();
  await until('the inner shadow on disk', () => styleOf().boxShadow === 'inset 0px 4px 12px 0px #00000066');
  await undo(page);
  await undo(page);
  await until('the typed fill back', () => styleOf().backgroundColor === '#1a93fe' && styleOf().boxShadow === undefined);
  // Independent corners: the top left one alone rounded.
  await page.locator('input[name="look-corners"]').check();
  await typeInto(page, 'look-corner-0', '12');
  await until('one rounded corner', () => styleOf().borderRadius === '12px 0px 0px 0px');
  await page.close();
});

test('a clip and its layers on a locked track show the lock and take no typing', async () => {
  const { id } = await project({ locked: true });
  const page = await openPage(id);
  await clickStage(page, { x: 300, y: 200 });
  await page.locator('[data-view="clip"] .insp-note', { hasText: 'On a locked track' }).waitFor();
  assert.equal(await page.locator('input[name="clip-x"]').isDisabled(), true);
  assert.equal(await page.locator('input[name="crop-top"]').isDisabled(), true);
  await clickStage(page, { x: 150, y: 90 });
  await page.locator('[data-view="layer"] .insp-note', { hasText: 'On a locked track' }).waitFor();
  assert.equal(await page.locator('input[name="layer-size"]').isDisabled(), true);
  await page.close();
});

test('a box layer sized by W, freely and then with its aspect locked, scales about its corner; undo takes each back', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  await clickStage(page, { x: 370, y: 100 });
  await page.locator('[data-view="layer"]').waitFor();
  // The card is 160 x 80 in the page, drawn at half size.
  assert.equal(await page.locator('input[name="layer-w"]').inputValue(), '80');
  const entry = () => (clipOnDisk(folder, 'a').overrides ?? []).find((o) => /card|div/.test(o.at));
  await typeInto(page, 'layer-w', '*2');
  // Scaled about the centre by CSS, so the move of half the growth keeps the left edge: 80 page px.
  await until('a wider card on disk', () => JSON.stringify(entry()?.s) === '[2,1]' && Math.abs((entry()?.t?.[0] ?? 0) - 80) <= 0.2);
  await until('the field shows the new width', async () => (await page.locator('input[name="layer-w"]').inputValue()) === '160');
  const wide = filmText(folder);
  if (process.env.FW_SHOTS) await page.screenshot({ path: join(process.env.FW_SHOTS, 'inspector-box-layer.png') });
  await page.locator('button[name="layer-lock"]').click();
  await typeInto(page, 'layer-h', '20');
  await until('both sides halved', () => JSON.stringify(entry()?.s) === '[1,0.5]');
  await undo(page);
  await until('the wide card back', () => filmText(folder) === wide);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await page.close();
});

test('a sound clip\'s source bar trims its end and slips what it plays; undo restores each', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  await page.locator('.timeline-block[data-clip="s"]').click();
  const bar = page.locator('[data-view="clip"] [data-source-bar]');
  await bar.waitFor();
  let b = await bar.boundingBox();
  // The whole 2 s file is used: its end dragged half the bar to the left leaves the first second.
  const drag = async (x0, x1) => {
    await page.mouse.move(x0, b.y + b.height / 2);
    await page.mouse.down();
    await page.mouse.move((x0 + x1) / 2, b.y + b.height / 2, { steps: 3 });
    await page.mouse.move(x1, b.y + b.height / 2, { steps: 3 });
    await page.mouse.up();
  };
  await drag(b.x + b.width - 2, b.x + b.width / 2 - 2);
  await until('the trimmed end on disk', () => JSON.stringify(clipOnDisk(folder, 's').time) === '[0,1]');
  const trimmed = filmText(folder);
  // The note that the clip plays all of its file went with the trim: the bar is looked for again.
  await page.locator('[data-view="clip"] [data-note="in-point"]').waitFor({ state: 'detached' });
  b = await bar.boundingBox();
  // The used first half dragged a quarter of the bar to the right plays 0.5 s to 1.5 s of the file.
  await drag(b.x + b.width / 4, b.x + b.width / 2);
  await until('the slipped in point on disk', () => JSON.stringify(clipOnDisk(folder, 's').time) === '[0.5,1.5]');
  await undo(page);
  await until('the trim alone back', () => filmText(folder) === trimmed);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await page.close();
});

test('a dip picked on the timeline shows in the inspector, which sets its length and removes it; undo restores each', async () => {
  const { id, folder } = await project({}, { overrides: [{ fade: [0, 0.5] }] }, [{ id: 'b', src: 'shots/a.html', at: 4, time: [0, 2], overrides: [{ fade: [0.5, 0] }] }]);
  const page = await openPage(id);
  const was = filmText(folder);
  await page.locator('.timeline-transition[data-kind="dip-black"]').click();
  const view = page.locator('[data-view="transition"]');
  await view.waitFor();
  assert.match(await view.locator('.insp-head').innerText(), /Dip to black/);
  assert.equal(await page.locator('input[name="transition-length"]').inputValue(), '1');
  await typeInto(page, 'transition-length', '2');
  const fades = () => JSON.stringify([clipOnDisk(folder, 'a').overrides, clipOnDisk(folder, 'b').overrides]);
  await until('a 2 s dip on disk', () => fades() === '[[{"fade":[0,1]}],[{"fade":[1,0]}]]');
  const longer = filmText(folder);
  await page.locator('button[name="transition-remove"]').click();
  await until('the dip gone', () => !filmText(folder).includes('"fade"'));
  await page.locator('[data-view="film"]').waitFor();
  await undo(page);
  await until('the longer dip back', () => filmText(folder) === longer);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await page.close();
});

test('a page clip\'s properties: its words and a variable of its page are set, reset all at once and made by ◇; undo restores each', async () => {
  const props = JSON.stringify([{ name: 'Headline', type: 'text', at: 'body > h1' }]);
  const { id, folder } = await project({}, { attrs: { 'data-props': props } });
  const page = await openPage(id);
  const was = filmText(folder);
  await clickStage(page, { x: 300, y: 200 });
  const row = page.locator('[data-section="props"] [data-prop="Headline"]');
  await row.waitFor();
  // The stage reads what the page shows: its own words until the clip sets others.
  await until('the page\'s words', async () => (await row.locator('textarea[name="prop-text"]').inputValue()) === 'Title');
  await row.locator('textarea[name="prop-text"]').fill('Big news');
  await row.locator('textarea[name="prop-text"]').press('Enter');
  await until('the words in the overrides', () => JSON.stringify(clipOnDisk(folder, 'a').overrides) === '[{"at":"body > h1","text":"Big news"}]');
  await page.locator('[data-section="props"] button[name="props-add"]').click();
  await page.getByRole('menuitem', { name: /^Accent/ }).click();
  await until('the variable a property', () => JSON.parse(clipOnDisk(folder, 'a').attrs['data-props'])[1]?.var === '--accent');
  await typeInto(page, 'prop-colour', '00ff00');
  const rootOf = () => (clipOnDisk(folder, 'a').overrides ?? []).find((o) => o.at === ':root');
  await until('the colour on the page\'s root', () => rootOf()?.style?.['--accent'] === '#00ff00');
  const set = filmText(folder);
  await page.locator('button[name="props-reset"]').click();
  await until('every value taken back', () => clipOnDisk(folder, 'a').overrides === undefined);
  await undo(page);
  await until('the values back', () => filmText(folder) === set);
  await undo(page);
  await undo(page);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  // The title's ◇ beside its name makes showing it a property.
  await clickStage(page, { x: 150, y: 90 });
  await page.locator('[data-view="layer"] button[name="prop-boolean"]').click();
  await until('a boolean property', () => JSON.parse(clipOnDisk(folder, 'a').attrs?.['data-props'] ?? '[]').some((p) => p.type === 'boolean' && /h1/.test(p.at)));
  await undo(page);
  await until('film.html as it was again', () => filmText(folder) === was);
  await page.close();
});

test('two clips picked on the timeline fade in together and scale about their union\'s corner; undo restores each', async () => {
  const { id, folder } = await project({}, {}, [{ id: 'b', src: 'shots/a.html', at: 4, time: [0, 2] }]);
  const page = await openPage(id);
  const was = filmText(folder);
  await page.locator('.timeline-block[data-clip="a"]').click();
  await page.locator('.timeline-block[data-clip="b"]').click({ modifiers: ['Shift'] });
  await page.locator('[data-view="clips"]').waitFor();
  // b fills the stage, so the union is the stage: half its width halves both about (0, 0).
  assert.equal(await page.locator('input[name="clips-w"]').inputValue(), '640');
  await typeInto(page, 'clips-fade-in', '0:15');
  await until('both fade in', () => ['a', 'b'].every((c) => JSON.stringify(clipOnDisk(folder, c).overrides) === '[{"fade":[0.5,0]}]'));
  const faded = filmText(folder);
  await typeInto(page, 'clips-w', '50%');
  await until('both halved', () => JSON.stringify(clipOnDisk(folder, 'a').box) === '{"x":50,"y":30,"w":160}'
    && JSON.stringify(clipOnDisk(folder, 'b').box) === '{"x":0,"y":0,"w":320}');
  await undo(page);
  await until('the sizes back', () => filmText(folder) === faded);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await page.close();
});

test('a picture layer takes another project picture and one from the computer, refuses a file that is no picture; undo restores each', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  // The picture lies at (20, 260) in the page, drawn at half size from (100, 60).
  await clickStage(page, { x: 125, y: 200 });
  const chooser = page.locator('[data-view="layer"] [data-section="picture"] button[name="picture"]');
  await chooser.waitFor();
  // The button shows the picture the page has, by its file name and thumbnail.
  assert.equal(await chooser.locator('.insp-picture-name').innerText(), 'p.png');
  const contentOf = () => (clipOnDisk(folder, 'a').overrides ?? []).find((o) => /pic|img/.test(o.at))?.style?.content;
  const menu = page.locator('[data-section="picture"] [role="menu"]');
  await chooser.click();
  await until('the project picture\'s thumbnail drawn', () => menu.locator('[data-path="assets/p.png"] img')
    .evaluate((img) => img.complete && img.naturalWidth === 60));
  if (process.env.FW_SHOTS) await page.screenshot({ path: join(process.env.FW_SHOTS, 'inspector-picture-menu.png') });
  await menu.locator('[data-path="assets/p.png"]').click();
  await until('the project picture in the override', () => contentOf() === 'url("../assets/p.png")');
  const outside = join(tempFolder('fw-insp-pick-'), 'q 1.png');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=green:s=30x20', '-frames:v', '1', outside]);
  const fromComputer = async () => {
    await chooser.click();
    return (await Promise.all([page.waitForEvent('filechooser'), menu.getByRole('menuitem', { name: 'From this computer…' }).click()]))[0];
  };
  const picker = await fromComputer();
  await picker.setFiles(outside);
  await until('the picked picture in the override', () => /^url\("\.\.\/.*q 1\.png"\)$/.test(contentOf() ?? ''));
  const picked = filmText(folder);
  const text = join(tempFolder('fw-insp-pick-'), 'notes.txt');
  writeFileSync(text, 'not a picture');
  const second = await fromComputer();
  await second.setFiles(text);
  await page.getByText('Pick a picture: png', { exact: false }).waitFor();
  assert.equal(filmText(folder), picked);
  await undo(page);
  await until('the project picture again', () => contentOf() === 'url("../assets/p.png")');
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await page.close();
});

test('a clip\'s header shows its kind, its track\'s badge and Replace, which puts another project file in its place; undo restores it', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const was = filmText(folder);
  await page.locator('.timeline-block[data-clip="s"]').click();
  const head = page.locator('[data-view="clip"][data-clip="s"] .insp-head');
  await head.waitFor();
  assert.equal(await head.locator('[data-kind-icon]').getAttribute('data-kind-icon'), 'audio');
  assert.equal(await head.locator('.insp-badge').innerText(), 'A1');
  await page.locator('.timeline-block[data-clip="a"]').click();
  await page.locator('[data-view="clip"][data-clip="a"] [data-kind-icon="page"]').waitFor();
  assert.equal(await page.locator('[data-view="clip"] .insp-badge').innerText(), 'P1');
  // The project's picture can take the page's place, as the timeline's own menu offers it.
  await page.locator('button[name="clip-replace"]').click();
  await page.getByRole('menuitem', { name: 'assets/p.png' }).click();
  await until('the picture in the clip\'s place on disk', () => /^assets\/p\.png/.test(clipOnDisk(folder, 'a')?.src ?? ''));
  if (process.env.FW_SHOTS) await page.screenshot({ path: join(process.env.FW_SHOTS, 'inspector-clip-head.png') });
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await page.close();
});

test('a change whose element the page no longer has is marked in the clip\'s list, and undoing it takes it out of film.html', async () => {
  const { id, folder } = await project({}, { overrides: [{ at: '#gone', style: { color: 'red' } }, { at: 'body > h1', t: [10, 0] }] });
  const page = await openPage(id);
  await page.locator('.timeline-block[data-clip="a"]').click();
  const gone = page.locator('[data-section="changes"] li[data-at="#gone"]');
  await gone.locator('.insp-lost', { hasText: 'No longer in the page' }).waitFor();
  // The title is still there: its row says what the change does.
  assert.match(await page.locator('[data-section="changes"] li[data-at="body > h1"]').innerText(), /moved/);
  assert.equal(await page.locator('[data-section="changes"] li[data-at="body > h1"] .insp-lost').count(), 0);
  await gone.scrollIntoViewIfNeeded();
  if (process.env.FW_SHOTS) await page.screenshot({ path: join(process.env.FW_SHOTS, 'inspector-lost.png') });
  await gone.locator('button', { hasText: 'Undo this change' }).click();
  await until('only the title\'s change left on disk', () => JSON.stringify(clipOnDisk(folder, 'a').overrides) === '[{"at":"body > h1","t":[10,0]}]');
  await undo(page);
  await until('the lost change back', () => (clipOnDisk(folder, 'a').overrides ?? []).some((o) => o.at === '#gone'));
  await page.close();
});

test('hovering a property\'s row outlines its layer on the stage', async () => {
  const props = JSON.stringify([{ name: 'Headline', type: 'text', at: 'body > h1' }]);
  const { id } = await project({}, { attrs: { 'data-props': props } });
  const page = await openPage(id);
  await clickStage(page, { x: 300, y: 200 });
  const row = page.locator('[data-section="props"] [data-prop="Headline"]');
  await row.waitFor();
  // Once the page answers, as the row's words show.
  await until('the page\'s words', async () => (await row.locator('textarea[name="prop-text"]').inputValue()) === 'Title');
  await row.hover();
  const point = page.locator('.stage [data-point]');
  await point.waitFor();
  // The title spans the page less its 40 px margins, drawn at half size from (100, 60): 120, 80 and 280 wide.
  const stage = await page.locator('.stage[data-stage]').boundingBox();
  const k = stage.width / 640;
  const b = await point.boundingBox();
  assert.ok(Math.abs((b.x - stage.x) / k - 120) < 2 && Math.abs((b.y - stage.y) / k - 80) < 2 && Math.abs(b.width / k - 280) < 2, JSON.stringify(b));
  await page.mouse.move(5, 5);
  await until('the outline gone', async () => (await point.count()) === 0);
  await page.close();
});

test('a picture layer takes a media-pool picture dropped on its chooser, refuses a Saved item and a file that is no picture, and imports a picture dropped from the computer; undo restores each', async () => {
  const { id, folder } = await project();
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=30x20', '-frames:v', '1', join(folder, 'assets', 'r.png')]);
  const page = await openPage(id);
  const was = filmText(folder);
  await clickStage(page, { x: 125, y: 200 });
  const chooser = page.locator('[data-view="layer"] [data-section="picture"] [data-picture-drop]');
  await chooser.waitFor();
  const contentOf = () => (clipOnDisk(folder, 'a').overrides ?? []).find((o) => /pic|img/.test(o.at))?.style?.content;
  const pool = page.locator('[data-pane="assets"]');
  await pool.locator('[data-path="assets/r.png"]').dragTo(chooser);
  await until('the dropped pool picture in the override', () => contentOf() === 'url("../assets/r.png")');
  const pooled = filmText(folder);
  // What the drop carries, sent as the browser sends it: a Saved item, a text file, a picture file.
  const dropOn = (data) => chooser.evaluate((el, data) => {
    const dt = new DataTransfer();
    if (data.resource) dt.setData('application/x-frindlewick-resource', JSON.stringify(data.resource));
    if (data.file) dt.items.add(new File([Uint8Array.from(atob(data.file.base64), (c) => c.charCodeAt(0))], data.file.name, { type: data.file.type }));
    for (const type of ['dragenter', 'dragover', 'drop']) el.dispatchEvent(new DragEvent(type, { dataTransfer: dt, bubbles: true, cancelable: true }));
  }, data);
  await dropOn({ resource: { path: 'pictures/saved.png', name: 'saved.png', kind: 'image', saved: 'pictures/saved.png' } });
  await page.getByText('Pick a picture: png', { exact: false }).first().waitFor();
  await dropOn({ file: { name: 'notes.txt', type: 'text/plain', base64: Buffer.from('not a picture').toString('base64') } });
  // Drag data another page made up, naming a picture outside the project.
  await dropOn({ resource: { path: '../../outside.png', name: 'outside.png', kind: 'image' } });
  await page.waitForTimeout(300);
  assert.equal(filmText(folder), pooled);
  const PNG64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';
  await dropOn({ file: { name: 'dot.png', type: 'image/png', base64: PNG64 } });
  await until('the dropped file imported and in the override', () => contentOf() === 'url("../assets/dot.png")');
  assert.equal(readFileSync(join(folder, 'assets', 'dot.png')).toString('base64'), PNG64);
  // The keys go to the editor, not to the media pool the drag started in.
  await page.locator('[data-pane="inspector"] h2').click();
  await undo(page);
  await until('the pool picture again', () => filmText(folder) === pooled);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await page.close();
});

test('a text\'s look goes to every text like it in every page clip with "All like it", its words stay its own; undo takes it out', async () => {
  const folder = join(tempFolder('fw-insp-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  const note = (top, words) => `<p class="note" style="position:absolute;left:40px;top:${top}px;margin:0;color:#fff;font:32px 'DejaVu Sans', sans-serif">${words}</p>`;
  writeFileSync(join(folder, 'shots', 'n.html'), `<!doctype html><html><head><meta name="viewport" content="width=640, height=360"></head>
<body style="margin:0;width:640px;height:360px;background:#155">${note(40, 'One')}${note(200, 'Two')}
<script>window.film = { duration: 4, width: 640, height: 360, ready: true, frame() {} };</script></body></html>`);
  writeFileSync(join(folder, 'shots', 'plain.html'), `<!doctype html><html><body style="margin:0;background:#000"><p>none like it</p>
<script>window.film = { duration: 2, width: 640, height: 360, ready: true, frame() {} };</script></body></html>`);
  writeFileSync(join(folder, 'film.html'), filmHtml({
    stage: { w: 640, h: 360 },
    tracks: [{ clips: [
      { id: 'n1', src: 'shots/n.html', time: [0, 2] },
      { id: 'n2', src: 'shots/n.html', at: 2, time: [0, 2] },
      { id: 'p', src: 'shots/plain.html', at: 4, time: [0, 2] },
    ] }],
  }));
  const { project: p } = await api('POST', 'projects', { path: folder });
  const page = await openPage(p.id);
  const was = filmText(folder);
  await clickStage(page, { x: 60, y: 55 });
  await page.locator('[data-view="layer"] .insp-head [data-kind-icon="text"]').waitFor();
  // Two notes in each of the two clips that show the page.
  const like = page.locator('label.insp-like', { hasText: 'All like it · 4' });
  await like.waitFor();
  await like.locator('input[name="layer-like"]').check();
  await typeInto(page, 'layer-size', '40');
  const styleIn = (c) => (clipOnDisk(folder, c).overrides ?? []).find((o) => o.at === 'p.note')?.style;
  await until('the size in both clips', () => styleIn('n1')?.fontSize === '40px' && styleIn('n2')?.fontSize === '40px');
  assert.equal(clipOnDisk(folder, 'p').overrides, undefined);
  await like.scrollIntoViewIfNeeded();
  if (process.env.FW_SHOTS) await page.screenshot({ path: join(process.env.FW_SHOTS, 'inspector-all-like.png') });
  // The words typed meanwhile are this note's alone.
  await page.locator('textarea[name="layer-text"]').fill('Uno');
  await page.locator('textarea[name="layer-text"]').press('Enter');
  await until('the words in this copy only', () => (clipOnDisk(folder, 'n1').overrides ?? []).some((o) => o.at !== 'p.note' && o.text === 'Uno'));
  assert.equal((clipOnDisk(folder, 'n2').overrides ?? []).some((o) => o.text !== undefined), false);
  await undo(page);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await page.close();
});

test('Start, Speed and Duration typed in the inspector follow the timeline: the magnet closes up, an overlapping start takes a new track with its linked sound', async () => {
  const { id, folder } = await mediaProject({
    'v.mp4': ['testsrc=size=160x90:rate=30:duration=4', '-pix_fmt', 'yuv420p'],
    'tone.wav': ['sine=frequency=440:duration=2'],
  }, [
    { clips: [{ id: 'v', src: 'assets/v.mp4', time: [0, 2] }, { id: 'b', src: 'shots/a.html', at: 2, time: [0, 2], attrs: { 'data-link': 'L' } }] },
    { clips: [{ id: 's', src: 'assets/tone.wav', at: 2, time: [0, 2], attrs: { 'data-link': 'L' } }] },
  ]);
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  // The magnet on the main track, as a new studio has it.
  await page.addInitScript(() => localStorage.setItem('frindlewick.timeline.mainTrackMagnet', '1'));
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.timeline-block[data-clip="v"]').waitFor();
  const was = filmText(folder);
  const film = () => readFilmFile(filmText(folder)).value;
  const trackOf = (id) => film().tracks.findIndex((t) => t.clips.some((c) => c.id === id));
  const at = (id) => clipOnDisk(folder, id).at ?? 0;

  // Twice as fast by the speed key: the video lasts 1 s and the page after it follows, leaving no gap.
  await page.locator('.timeline-block[data-clip="v"]').click();
  await page.locator('[data-view="clip"][data-clip="v"]').waitFor();
  await page.keyboard.press('Control+r');
  await until('the speed field focused', () => page.evaluate(() => document.activeElement?.getAttribute('name') === 'clip-speed'));
  await page.keyboard.type('2');
  await page.keyboard.press('Enter');
  await until('the speed on disk', () => clipOnDisk(folder, 'v').speed === 2);
  await until('b closed up to the video', () => at('b') === 1);
  assert.deepEqual(clipOnDisk(folder, 'v').time, [0, 2]);
  // Its linked sound goes along with it.
  assert.equal(at('s'), 1);
  // A longer duration typed on the magnet main track pushes what follows along.
  await typeInto(page, 'clip-duration', '1.5');
  await until('the longer video on disk', () => JSON.stringify(clipOnDisk(folder, 'v').time) === '[0,3]');
  assert.equal(at('b'), 1.5);
  await undo(page);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);

  // Magnet off: a start typed over the video takes a new track beside it, the linked sound moving along.
  // Alt picks b alone out of its link group, for its own fields.
  await page.locator('.timeline-block[data-clip="b"]').click({ modifiers: ['Alt'] });
  await page.locator('[data-view="clip"][data-clip="b"]').waitFor();
  await page.keyboard.press('p');
  await until('the magnet off', () => page.evaluate(() => localStorage.getItem('frindlewick.timeline.mainTrackMagnet') === '0'));
  await typeInto(page, 'clip-start', '0.5');
  await until('b on a new track', () => film().tracks.length === 3 && trackOf('b') !== trackOf('v'));
  assert.equal(at('b'), 0.5);
  assert.equal(at('s'), 0.5);
  assert.equal(at('v'), 0);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);
  await page.close();
});

test('a still takes Position & size, Crop and Opacity; a video playing all its file says why its in point stays; the film view keeps the shorter side and offers its footage\'s shape', async () => {
  const { id, folder } = await mediaProject({
    'v.mp4': ['testsrc=size=320x240:rate=25:duration=2', '-pix_fmt', 'yuv420p'],
    'p.png': ['color=c=blue:s=60x40', '-frames:v', '1'],
  }, [{ clips: [
    { id: 'v', src: 'assets/v.mp4', time: [0, 2] },
    { id: 'i', src: 'assets/p.png', at: 2, time: [0, 2] },
    { id: 'a', src: 'shots/a.html', at: 4, time: [0, 4] },
  ] }]);
  const page = await openPage(id);
  const shoot = (name) => (process.env.FW_SHOTS ? page.locator('[data-pane="inspector"]').screenshot({ path: join(process.env.FW_SHOTS, name) }) : null);
  const pane = page.locator('[data-pane="inspector"]');
  const was = filmText(folder);

  // The film view: the frame rate is the footage's, and the footage's 4:3 is offered as "Original".
  await page.locator('[data-view="film"]').waitFor();
  await pane.locator('[data-note="footage"]').waitFor();
  await shoot('inspector-film.png');
  await page.locator('select[name="stage-shape"]').selectOption('1:1');
  // The shorter side (360) is kept.
  await until('the square stage on disk', () => JSON.stringify(readFilmFile(filmText(folder)).value.stage) === '{"w":360,"h":360}');
  await page.locator('select[name="stage-shape"]').selectOption({ label: 'Original' });
  await until('the footage\'s shape on disk', () => JSON.stringify(readFilmFile(filmText(folder)).value.stage) === '{"w":480,"h":360}');
  await undo(page);
  await undo(page);
  await until('film.html as it was', () => filmText(folder) === was);

  // The still: its place, crop and opacity, as a video has them.
  await page.locator('.timeline-block[data-clip="i"]').click();
  await page.locator('[data-view="clip"][data-clip="i"]').waitFor();
  for (const section of ['position', 'crop', 'appearance']) await pane.locator(`[data-section="${section}"]`).waitFor();
  await shoot('inspector-still.png');
  await typeInto(page, 'clip-x', '100');
  await until('the still\'s box on disk', () => clipOnDisk(folder, 'i').box?.x === 100);
  await typeInto(page, 'look-opacity', '50');
  await until('the still\'s opacity on disk', () => /opacity: ?0\.5/.test(clipOnDisk(folder, 'i').style ?? ''));

  // The video plays all of its 2 s file: its in point is held, and the note says why.
  await page.locator('.timeline-block[data-clip="v"]').click();
  await page.locator('[data-view="clip"][data-clip="v"]').waitFor();
  await pane.locator('[data-note="in-point"]', { hasText: 'The clip plays all of its file. Shorten it to move the in point.' }).waitFor();
  assert.equal(await pane.locator('input[name="clip-in"]').isDisabled(), true);
  await shoot('inspector-video.png');
  if (process.env.FW_SHOTS) await pane.locator('[data-section="timing"]').screenshot({ path: join(process.env.FW_SHOTS, 'inspector-video-timing.png') });
  if (process.env.FW_SHOTS) await pane.locator('[data-section="crop"]').screenshot({ path: join(process.env.FW_SHOTS, 'inspector-video-crop.png') });

  // A title of the page: its alignment as icons named by their words.
  await page.locator('.timeline-block[data-clip="a"]').click();
  await page.locator('[data-view="clip"][data-clip="a"]').waitFor();
  await rulerAt(page, 5000);
  await clickStage(page, { x: 120, y: 70 });
  await page.locator('[data-view="layer"]').waitFor();
  const centre = pane.locator('[data-name="align"] button[data-value="center"]');
  assert.equal(await centre.getAttribute('aria-label'), 'Center text');
  assert.equal((await centre.innerText()).trim(), '');
  await shoot('inspector-layer.png');
  await page.close();
});

test('the font list opens inside the window wherever its button sits; a family without the weight takes its nearest one', async () => {
  const { id, folder } = await project();
  const shots = process.env.FW_SHOTS || tempFolder('fw-insp-shot-');
  const styleOf = () => (clipOnDisk(folder, 'a').overrides ?? []).find((o) => /h1/.test(o.at))?.style ?? {};
  for (const [lang, viewport] of [['en', { width: 1400, height: 860 }], ['zh-CN', { width: 1280, height: 700 }]]) {
    const ctx = await browser.newContext({ viewport });
    await ctx.addInitScript((l) => localStorage.setItem('frindlewick.language', l), lang);
    const page = await ctx.newPage();
    // The clip's pictures are asked for only once film.html holds the overrides they name, however
    // slowly the studio takes the edits in (each is held a second here).
    const refused = [];
    page.on('response', (r) => { if (r.status() === 409 && r.url().includes('/media?')) refused.push(r.url()); });
    await page.route(/\/api\/projects\/[^/]+\/edit$/, async (route) => { await new Promise((r) => setTimeout(r, 1000)); await route.continue(); });
    await page.goto(keyedAddress(studio, `/projects/${id}`));
    await page.locator('.stage[data-stage]').waitFor();
    await clickStage(page, { x: 150, y: 90 });
    await page.locator('[data-view="layer"]').waitFor();
    const weight = page.locator('select[name="layer-weight"]');
    if (lang === 'en') {
      await weight.selectOption('200');
      await until('the light weight on disk', () => styleOf().fontWeight === '200');
    }
    const button = page.locator('[data-pane="inspector"] .font-picker-button');
    for (const scrolled of [false, true]) {
      // Scrolled, the button sits low in the pane; unscrolled, where the section puts it.
      if (scrolled) await button.evaluate((b) => { b.scrollIntoView({ block: 'end' }); });
      await button.click();
      const pop = page.locator('.font-picker-pop');
      await pop.locator('.font-picker-group').first().waitFor();
      const [box, pane, search] = await Promise.all([pop.boundingBox(), page.locator('[data-pane="inspector"]').boundingBox(),
        pop.locator('input[type="search"]').boundingBox()]);
      const where = `${lang}${scrolled ? ', scrolled' : ''}: ${JSON.stringify({ box, pane })}`;
      assert.ok(box.y >= 0 && box.y + box.height <= viewport.height, where);
      assert.ok(box.y >= pane.y - 0.5 && box.y + box.height <= pane.y + pane.height + 0.5, where);
      assert.ok(search.y >= pane.y && search.height > 10, where);
      await page.screenshot({ path: join(shots, `font-list-${lang}${scrolled ? '-low' : ''}.png`) });
      await page.keyboard.press('Escape');
      await pop.waitFor({ state: 'detached' });
    }
    if (lang === 'en') {
      // DejaVu Serif has no extra light face: the nearest it has, Regular, is written and shown.
      await button.click();
      await page.locator('.font-picker-pop input[type="search"]').fill('DejaVu Serif');
      await page.locator('.font-picker-pop li[data-family="DejaVu Serif"]').click();
      await until('DejaVu Serif at 400 on disk', () => /^"?DejaVu Serif/.test(styleOf().fontFamily ?? '') && styleOf().fontWeight === '400');
      assert.equal(await weight.evaluate((s) => s.selectedOptions[0].textContent), 'Regular');
      await page.screenshot({ path: join(shots, 'font-weight-nearest.png') });
    }
    // The timeline's thumbnails of the clip, drawn with the new weight, are in.
    await page.locator('.timeline-block[data-clip="a"] img.timeline-thumb[data-src*="&o="]').first().waitFor({ timeout: 30000 });
    assert.deepEqual(refused, []);
    await ctx.close();
  }
});
