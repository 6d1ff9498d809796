// The stage's menus, mask handles and picture drops in Chromium against a real studio, as a person
// uses them: a box is brought to the front (from the menu and by its key), its parent selected, a layer copied and pasted into its
// page and another deleted; a picture is replaced from the menu and by dropping one from the media
// pool; a video clip is split at the playhead, duplicated, copied and pasted, masked with a circle from its menu
// whose handles then move it, and its covering picture shifted in its crop. Each checks film.html or
// the page file on disk, and undo.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempFolder } from './harness.mjs';
import { stageSuite, until, filmText, clipOnDisk, shotPath } from './stage-helpers.mjs';
import { rulerAt } from './timeline-helpers.mjs';
import { readFilmFile } from '../../../shared/film-doc.mjs';

const kit = stageSuite(assert);

const BOXES = `<!doctype html><html><head><meta name="viewport" content="width=640, height=360"></head>
<body style="margin:0;width:640px;height:360px;background:#155">
<div id="wrap" style="position:absolute;left:40px;top:40px;width:400px;height:240px;background:#226">
<div id="back" style="position:absolute;left:20px;top:20px;width:160px;height:100px;background:#c33"></div>
<div id="front" style="position:absolute;left:100px;top:60px;width:160px;height:100px;background:#3c3"></div>
</div>
<img id="pic" src="../assets/a.png" style="position:absolute;left:480px;top:200px;width:120px;height:120px">
<script>window.film = { duration: 4, width: 640, height: 360, ready: true, frame() {} };</script></body></html>`;

/** A picture of one colour, as PNG bytes. */
function png(colour, size = '160x90') {
  const out = join(tempFolder('fw-stage-menus-'), 'p.png');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `color=c=${colour}:s=${size}`, '-frames:v', '1', '-y', out]);
  return readFileSync(out);
}

/** A 2 s video of 160 x 90. */
function video() {
  const out = join(tempFolder('fw-stage-menus-'), 'v.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=s=160x90:r=10:d=2', '-pix_fmt', 'yuv420p', '-y', out]);
  return readFileSync(out);
}

const boxesFilm = { stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'a', src: 'shots/a.html', time: [0, 4] }] }] };
const item = (page, label) => page.locator('.context-menu [role="menuitem"]', { hasText: label });
const overrides = (folder) => clipOnDisk(folder).overrides ?? [];

/** Right-clicks a stage point and chooses a menu item (hovering the parents of a submenu first). */
async function choose(page, p, ...labels) {
  await kit.clickAt(page, p, { button: 'right' });
  for (const l of labels.slice(0, -1)) await item(page, l).first().hover();
  const last = labels[labels.length - 1];
  await page.locator(labels.length > 1 ? '.context-submenu button' : '.context-menu button', { hasText: last }).first().click();
}

test('a box is brought to the front and its parent selected from its menu; another is deleted; undo takes both back', async () => {
  const { id, folder } = await kit.project({ 'shots/a.html': BOXES, 'assets/a.png': png('0x2040c0') }, boxesFilm);
  const page = await kit.openPage(id);
  const was = filmText(folder);
  // The back box's free corner, where the front one does not lie over it.
  await kit.selectLayer(page, { x: 80, y: 80 }, /#back/);
  await kit.clickAt(page, { x: 80, y: 80 }, { button: 'right' });
  await page.screenshot({ path: shotPath('stage-layer-menu.png') });
  await item(page, 'Bring to front').click();
  await until('the box in front on disk', () => overrides(folder).some((o) => /#back$/.test(o.at) && Number(o.style?.zIndex) > 0));

  await choose(page, { x: 80, y: 80 }, 'Select parent');
  await until('the wrapper selected', async () => /#wrap$/.test(await page.locator('.stage').getAttribute('data-selected') ?? ''));

  await page.keyboard.press('Escape');
  await choose(page, { x: 280, y: 180 }, 'Delete');
  await until('the front box deleted on disk', () => overrides(folder).some((o) => /#front$/.test(o.at) && o.style?.display === 'none'));
  assert.equal(await page.locator('.stage').getAttribute('data-selected'), null, 'a Delete clears the selection');
  // Nothing lies over it now: bringing it to the front again says so and writes nothing.
  const after = filmText(folder);
  await choose(page, { x: 80, y: 80 }, 'Bring to front');
  await page.locator('.toast', { hasText: "Nothing overlaps it, so its order doesn't show" }).waitFor();
  assert.equal(filmText(folder), after);

  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  await page.close();
});

test('the layer menu\'s keys: "]" brings a box to the front, the remove key deletes the layer and leaves its clip', async () => {
  const { id, folder } = await kit.project({ 'shots/a.html': BOXES, 'assets/a.png': png('0x2040c0') }, boxesFilm);
  const page = await kit.openPage(id);
  await kit.selectLayer(page, { x: 80, y: 80 }, /#back/);
  await page.keyboard.press(']');
  await until('the box in front on disk', () => overrides(folder).some((o) => /#back$/.test(o.at) && Number(o.style?.zIndex) > 0));
  await page.keyboard.press('Delete');
  await until('the box deleted on disk', () => overrides(folder).some((o) => /#back$/.test(o.at) && o.style?.display === 'none'));
  assert.equal(readFilmFile(filmText(folder)).value.tracks[0].clips.length, 1, 'the clip stays');
  await page.close();
});

test('a layer copied from its menu is pasted into its page file; Paste waits for a copy', async () => {
  const { id, folder } = await kit.project({ 'shots/a.html': BOXES, 'assets/a.png': png('0x2040c0') }, boxesFilm);
  const page = await kit.openPage(id);
  await page.evaluate(() => localStorage.removeItem('frindlewick.layer-clipboard'));
  await kit.clickAt(page, { x: 80, y: 80 }, { button: 'right' });
  assert.equal(await item(page, 'Paste').getAttribute('title'), 'Nothing copied yet');
  await item(page, 'Copy').first().click();
  await until('the layer clipboard', () => page.evaluate(() => localStorage.getItem('frindlewick.layer-clipboard')));
  await choose(page, { x: 80, y: 80 }, 'Paste');
  const read = () => readFileSync(join(folder, 'shots/a.html'), 'utf8');
  await until('the copy in a.html', () => /id="back-copy"/.test(read()));
  // The page file is written before the paste becomes a step to undo: the key waits for the step,
  // as a person waits for the Undo button to light up.
  const undo = page.locator('.timeline-toolbar').getByRole('button', { name: 'Undo', exact: true });
  await until('the paste as a step to undo', () => undo.isEnabled());
  await page.keyboard.press('Control+z');
  await until('a.html as it was', () => read() === BOXES);
  await page.close();
});

test('a picture is replaced from its menu and by dropping one from the media pool; its own comes back', async () => {
  const { id, folder } = await kit.project({ 'shots/a.html': BOXES, 'assets/a.png': png('0x2040c0'), 'assets/b.png': png('0xc0c020'), 'assets/c.png': png('0x20c040') }, boxesFilm);
  const page = await kit.openPage(id);
  const was = filmText(folder);
  const content = () => overrides(folder).find((o) => /#pic$/.test(o.at))?.style?.content;
  await kit.clickAt(page, { x: 540, y: 260 }, { button: 'right' });
  await item(page, 'Replace picture').hover();
  await page.locator('.context-submenu img.menu-image').first().waitFor();
  await page.screenshot({ path: shotPath('stage-replace-picture.png') });
  await page.locator('.context-submenu button', { hasText: 'b.png' }).click();
  await until('b.png in place on disk', () => content() === 'url("../assets/b.png")');

  // Dragged from the pool over the picture, the layer is outlined; dropped, it takes the file.
  const pool = page.locator('[data-pane="assets"]');
  const stage = await kit.stageBox(page);
  const at = { x: 540 * stage.k + (stage.x - (await page.locator('.stage').boundingBox()).x), y: 260 * stage.k };
  await pool.locator('[data-path="assets/c.png"]').dragTo(page.locator('.stage'), { targetPosition: at });
  await until('c.png in place on disk', () => content() === 'url("../assets/c.png")');

  await choose(page, { x: 540, y: 260 }, 'Replace picture', 'Back to its own picture');
  await until('its own picture again', () => content() === undefined);
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  await page.close();
});

test('a video clip is split at the playhead, duplicated, copied and pasted from its menu; a cut near its start is refused; undo takes them back', async () => {
  const film = { stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'v', src: 'v.mp4', time: [0, 2] }] }] };
  const { id, folder } = await kit.project({ 'v.mp4': video() }, film);
  const page = await kit.openPage(id);
  const was = filmText(folder);
  const ids = () => readFilmFile(filmText(folder)).value.tracks.flatMap((t) => t.clips.map((c) => c.id));
  await kit.selectClip(page, { x: 320, y: 180 });
  await kit.clickAt(page, { x: 320, y: 180 }, { button: 'right' });
  const split = item(page, 'Split at playhead');
  assert.equal(await split.isDisabled(), true, 'the playhead sits at the clip start');
  assert.equal(await split.getAttribute('title'), 'The playhead is not over this clip — move it where you want the cut');
  await page.keyboard.press('Escape');
  await rulerAt(page, 1000);
  await choose(page, { x: 320, y: 180 }, 'Split at playhead');
  await until('two clips on disk', () => ids().length === 2);
  await choose(page, { x: 320, y: 180 }, 'Duplicate');
  await until('three clips on disk', () => ids().length === 3);
  // Copied from the stage, pasted from the stage: at the playhead, through the timeline's own paste.
  await choose(page, { x: 320, y: 180 }, 'Copy');
  await choose(page, { x: 320, y: 180 }, 'Paste');
  await until('four clips on disk', () => ids().length === 4);
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  // The project editor's own item comes first: the clip goes into the Saved library.
  await kit.clickAt(page, { x: 320, y: 180 }, { button: 'right' });
  assert.equal(await page.locator('.context-menu > button').first().textContent(), 'Add to Saved');
  await item(page, 'Add to Saved').click();
  await page.locator('.toast', { hasText: 'Saved' }).waitFor();
  await page.close();
});

test('a circle chosen from the clip menu masks the clip; its handles move it, Escape cancels a drag, the inspector turns them off', async () => {
  const film = { stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'v', src: 'v.mp4', time: [0, 2] }] }] };
  const { id, folder } = await kit.project({ 'v.mp4': video() }, film);
  const page = await kit.openPage(id);
  const was = filmText(folder);
  const style = () => clipOnDisk(folder).style ?? '';
  await kit.selectClip(page, { x: 320, y: 180 });
  await choose(page, { x: 320, y: 180 }, 'Mask', 'Circle');
  await until('the circle on disk', () => /mask-image: radial-gradient\(ellipse 25% 25% at 50% 50%/.test(style()));
  await page.locator('.stage-mask[data-mask="ellipse"]').waitFor();
  await page.screenshot({ path: shotPath('stage-mask-handles.png') });

  // The circle itself is the move area: 64 stage px right is 10 % of the clip's width.
  await kit.drag(page, { x: 320, y: 180 }, { x: 384, y: 180 });
  await until('the moved circle on disk', () => /at 60% 50%/.test(style()));
  const moved = filmText(folder);
  // The feather dot below the circle: Escape during its drag writes nothing.
  const s = await kit.stageBox(page);
  const dot = await page.locator('[data-mask-grip="feather"]').boundingBox();
  await page.mouse.move(dot.x + dot.width / 2, dot.y + dot.height / 2);
  await page.mouse.down();
  await page.mouse.move(dot.x + dot.width / 2, dot.y + dot.height / 2 + 30 * s.k, { steps: 4 });
  await page.locator('[data-mask-label]', { hasText: 'Feather' }).waitFor();
  await page.keyboard.press('Escape');
  await page.mouse.up();
  await page.waitForTimeout(500);
  assert.equal(filmText(folder), moved);

  // The inspector's mask section shows the editing and turns it off and on.
  const onPicture = page.locator('[data-pane="inspector"] button[name="mask-on-picture"]');
  assert.equal(await onPicture.getAttribute('aria-pressed'), 'true');
  await onPicture.click();
  await until('the handles gone', async () => (await page.locator('.stage-mask').count()) === 0);
  await onPicture.click();
  await page.locator('.stage-mask').waitFor();

  await page.keyboard.press('Control+z');
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  await page.close();
});

test('a shape chosen in the inspector opens its handles on the selected clip; a side dragged writes the mask', async () => {
  const film = { stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'v', src: 'v.mp4', time: [0, 2] }] }] };
  const { id, folder } = await kit.project({ 'v.mp4': video() }, film);
  const page = await kit.openPage(id);
  await kit.selectClip(page, { x: 320, y: 180 });
  await page.locator('[data-pane="inspector"] [data-name="mask-shape"] button[data-shape="rect"]').click();
  const style = () => clipOnDisk(folder).style ?? '';
  await until('the rectangle on disk', () => /mask-image/.test(style()));
  const first = style();
  await page.locator('.stage-mask[data-mask="rect"]').waitFor();
  assert.equal(await page.locator('[data-pane="inspector"] button[name="mask-on-picture"]').getAttribute('aria-pressed'), 'true');
  // The box's right side 32 stage px right: about its centre the box grows by twice that, 10 % of 640.
  await kit.dragHandle(page, '[data-mask-grip="e"]', { x: 32, y: 0 });
  await until('the wider rectangle on disk', () => style() !== first);
  await page.locator('[data-pane="inspector"] input[name="mask-w"]').waitFor();
  assert.equal(await page.locator('[data-pane="inspector"] input[name="mask-w"]').inputValue(), '60');
  await page.close();
});

test('on a selected layer the inspector\'s shape opens the handles over the layer; moving the shape writes its override', async () => {
  const { id, folder } = await kit.project({ 'shots/a.html': BOXES, 'assets/a.png': png('0x2040c0') }, boxesFilm);
  const page = await kit.openPage(id);
  await kit.selectLayer(page, { x: 80, y: 80 }, /#back/);
  await page.locator('[data-pane="inspector"] [data-name="mask-shape"] button[data-shape="ellipse"]').click();
  const mask = () => overrides(folder).find((o) => /#back$/.test(o.at))?.style?.maskImage ?? '';
  await until('the circle in the override', () => /radial-gradient/.test(mask()));
  await page.locator('.stage-mask[data-mask="ellipse"]').waitFor();
  // The box is 160 px wide: 16 px right puts the centre at 60 %.
  await kit.drag(page, { x: 140, y: 110 }, { x: 156, y: 110 });
  await until('the moved circle in the override', () => /at 60% 50%/.test(mask()));
  await page.close();
});

test('in the crop of a picture that covers its box, moving shifts the picture and writes its position', async () => {
  // A 16:9 video in a square box: covering it, the picture overflows sideways by 568.9 - 320 px.
  const film = { stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'v', src: 'v.mp4', time: [0, 2], box: { x: 0, y: 0, w: 320, h: 320 }, style: 'object-fit: cover' }] }] };
  const { id, folder } = await kit.project({ 'v.mp4': video() }, film);
  const page = await kit.openPage(id);
  await kit.selectClip(page, { x: 160, y: 160 });
  await page.keyboard.press('c');
  await page.locator('.stage-crop').waitFor();
  await kit.drag(page, { x: 160, y: 160 }, { x: 210, y: 160 });
  await page.locator('[data-crop-done]').click();
  await until('the position on disk', () => /object-position/.test(clipOnDisk(folder).style));
  assert.equal(clipOnDisk(folder).style, 'object-fit: cover; object-position: 29.91% 50%');
  await page.close();
});
