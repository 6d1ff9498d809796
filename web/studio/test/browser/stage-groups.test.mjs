// Several things selected together on the stage, in Chromium against a real studio, with the mouse
// and keys as a person does it: a marquee inside a page takes its layers as a group, which is moved
// and faded in one edit each; a shift-click adds a layer and the group's menu aligns and
// distributes them; select-all takes every layer and an arrow moves them all; the inspector's group
// fields place them; a marquee around two clips links them, they are dragged and nudged together;
// a press outside clears the selection; what is under the pointer is outlined and reported; rows
// picked in the layers pane are a group; the group's menu copies, pastes and deletes; two texts
// picked together get one font size and colour from the inspector, and the hide and lock keys act on
// the whole group. Each checks the files on disk and that undo puts them back.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stageSuite, until, filmText, clipOnDisk, shotPath } from './stage-helpers.mjs';
import { keyedAddress } from './harness.mjs';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

const kit = stageSuite(assert);

// A page of the film's own size with three boxes: a (40, 40, 80 x 40), b (200, 60, 60 x 60) and
// c (400, 100, 100 x 40).
const SHOT = `<!doctype html><html><head><meta name="viewport" content="width=640, height=360"></head>
<body style="margin:0;width:640px;height:360px;background:#155">
<div id="a" style="position:absolute;left:40px;top:40px;width:80px;height:40px;background:#fc0"></div>
<div id="b" style="position:absolute;left:200px;top:60px;width:60px;height:60px;background:#f60"></div>
<div id="c" style="position:absolute;left:400px;top:100px;width:100px;height:40px;background:#6cf"></div>
<script>window.film = { duration: 4, width: 640, height: 360, ready: true, frame() {} };</script></body></html>`;
// A plain page for clips placed side by side.
const PLAIN = `<!doctype html><html><head><meta name="viewport" content="width=640, height=360"></head>
<body style="margin:0;width:640px;height:360px;background:#531"></body>
<script>window.film = { duration: 4, width: 640, height: 360, ready: true, frame() {} };</script></html>`;

const onePage = () => kit.project({ 'shots/a.html': SHOT }, { stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'p', src: 'shots/a.html', time: [0, 4] }] }] });
const twoClips = () => kit.project({ 'shots/a.html': PLAIN }, {
  stage: { w: 640, h: 360 },
  tracks: [{ clips: [{ id: 'l', src: 'shots/a.html', time: [0, 4], box: { x: 20, y: 40, w: 160 } }] },
    { clips: [{ id: 'r', src: 'shots/a.html', time: [0, 4], box: { x: 300, y: 120, w: 160 } }] }],
});

const overrideOf = (folder, name) => (clipOnDisk(folder).overrides ?? []).find((o) => o.at.endsWith(name));
/** A click with Shift held, as a person does it. */
async function shiftClick(page, p) {
  await page.keyboard.down('Shift');
  await kit.clickAt(page, p);
  await page.keyboard.up('Shift');
}
const selected = (page) => page.locator('.stage').getAttribute('data-selected');
async function groupOf(page, n) {
  const frames = () => page.locator('.stage-frame[data-frame="layers"]').count();
  try {
    await until(`${n} layers selected`, async () => ((await selected(page)) ?? '').split(', ').length === n && (await frames()) === 1);
  } catch (e) {
    // What the stage shows instead says which half of the selection went missing.
    throw new Error(`${e.message}: the stage has "${await selected(page)}" selected and ${await frames()} group frames`);
  }
}

test('a marquee inside a page takes its layers as a group; dragged, both move in one edit and one undo takes it back', async () => {
  const { id, folder } = await onePage();
  const page = await kit.openPage(id);
  const was = filmText(folder);
  // Around a and b, far from the clip's edges: while it is drawn, what it would take is outlined.
  const s = await kit.stageBox(page);
  await page.mouse.move(s.x + 30 * s.k, s.y + 30 * s.k);
  await page.mouse.down();
  await page.mouse.move(s.x + 280 * s.k, s.y + 130 * s.k, { steps: 8 });
  await until('a and b outlined as drafts', async () => (await page.locator('[data-outline="draft"]').count()) === 2);
  await page.mouse.up();
  await groupOf(page, 2);
  assert.equal(await page.locator('[data-outline="draft"]').count(), 0);
  await page.locator('[data-view="layers"]', { hasText: '2 layers selected' }).waitFor();
  assert.equal(await page.locator('[data-outline="member"]').count(), 2);
  await page.screenshot({ path: shotPath('stage-layer-group.png') });
  // The group's rectangle runs from (40, 40) to (260, 120).
  assert.equal(await page.locator('input[name="layers-x"]').inputValue(), '40');
  assert.equal(await page.locator('input[name="layers-w"]').inputValue(), '220');
  await kit.drag(page, { x: 80, y: 60 }, { x: 110, y: 80 });
  await until('both moved on disk', () => overrideOf(folder, 'a')?.t && overrideOf(folder, 'b')?.t);
  assert.deepEqual(overrideOf(folder, 'a').t.map(Math.round), [30, 20]);
  assert.deepEqual(overrideOf(folder, 'b').t.map(Math.round), [30, 20]);
  assert.equal(overrideOf(folder, 'c'), undefined);
  await page.keyboard.press('Control+z');
  await until('film.html restored by one undo', () => filmText(folder) === was);
  // The group's opacity typed in the inspector goes to every member, in one edit.
  const opacity = page.locator('[data-view="layers"] input[name="look-opacity"]');
  await until('the group measured where undo put it', async () => (await page.locator('input[name="layers-x"]').inputValue()) === '40');
  await opacity.fill('50');
  await opacity.press('Enter');
  await until('both faded on disk', () => overrideOf(folder, 'a')?.style?.opacity === '0.5' && overrideOf(folder, 'b')?.style?.opacity === '0.5');
  await page.keyboard.press('Control+z');
  await until('film.html restored by one undo', () => filmText(folder) === was);
  await page.close();
});

test('a shift-click adds a layer; the group menu aligns them left and distributes them; undo restores', async () => {
  const { id, folder } = await onePage();
  const page = await kit.openPage(id);
  const was = filmText(folder);
  await kit.selectLayer(page, { x: 60, y: 60 }, /#a|a$/);
  await shiftClick(page, { x: 230, y: 90 });
  await groupOf(page, 2);
  await shiftClick(page, { x: 450, y: 120 });
  await groupOf(page, 3);
  // A shift-click on a member takes it out again, and back in.
  await shiftClick(page, { x: 450, y: 120 });
  await groupOf(page, 2);
  await shiftClick(page, { x: 450, y: 120 });
  await groupOf(page, 3);
  await kit.clickAt(page, { x: 230, y: 90 }, { button: 'right' });
  await page.locator('.context-menu [role="menuitem"]', { hasText: 'Align' }).first().hover();
  await page.locator('[role="menuitem"]', { hasText: 'Align left' }).click();
  // Every left edge meets the group's, at 40.
  await until('aligned on disk', () => overrideOf(folder, 'b')?.t && overrideOf(folder, 'c')?.t);
  assert.deepEqual(overrideOf(folder, 'b').t.map(Math.round), [-160, 0]);
  assert.deepEqual(overrideOf(folder, 'c').t.map(Math.round), [-360, 0]);
  assert.equal(overrideOf(folder, 'a'), undefined, 'the leftmost stays');
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  // Distributed: a keeps 40, c keeps 400; the gap is (500 - 40 - 240) / 2 = 110, so b goes to 230.
  await groupOf(page, 3);
  await until('the group measured where undo put it', async () => (await page.locator('input[name="layers-w"]').inputValue()) === '460');
  await kit.clickAt(page, { x: 230, y: 90 }, { button: 'right' });
  await page.locator('.context-menu [role="menuitem"]', { hasText: 'Align' }).first().hover();
  await page.locator('[role="menuitem"]', { hasText: 'Distribute horizontally' }).click();
  await until('distributed on disk', () => overrideOf(folder, 'b')?.t);
  assert.deepEqual(overrideOf(folder, 'b').t.map(Math.round), [30, 0]);
  assert.equal(overrideOf(folder, 'a'), undefined);
  assert.equal(overrideOf(folder, 'c'), undefined);
  await page.close();
});

test('a group\'s menu copies and pastes its members into the page file, and deletes them, as the remove key does; undo takes each back', async () => {
  const { id, folder } = await onePage();
  const page = await kit.openPage(id);
  const was = filmText(folder);
  const read = () => readFileSync(join(folder, 'shots/a.html'), 'utf8');
  const menuItem = (label) => page.locator('.context-menu [role="menuitem"]', { hasText: label }).first();
  await page.evaluate(() => localStorage.removeItem('frindlewick.layer-clipboard'));
  await kit.selectLayer(page, { x: 60, y: 60 }, /#a|a$/);
  await shiftClick(page, { x: 230, y: 90 });
  await groupOf(page, 2);
  await kit.clickAt(page, { x: 230, y: 90 }, { button: 'right' });
  assert.equal(await menuItem('Paste').getAttribute('title'), 'Nothing copied yet');
  await menuItem('Copy').click();
  await until('both in the layer clipboard', () => page.evaluate(() => ['#a', '#b'].every((m) => (localStorage.getItem('frindlewick.layer-clipboard') ?? '').includes(m))));
  await groupOf(page, 2);
  await kit.clickAt(page, { x: 230, y: 90 }, { button: 'right' });
  await menuItem('Paste').click();
  await until('two boxes more in the page file', () => (read().match(/<div/g) ?? []).length === 5);
  // The copies are selected once the paste is kept as a step.
  await until('the copies selected', async () => /copy/.test((await selected(page)) ?? ''));
  await page.keyboard.press('Control+z');
  await until('a.html as it was', () => read() === SHOT);
  // The preview draws the page without the copies again before the members are picked.
  const copiesShown = async () => {
    for (const f of page.frames().filter((f) => f.url().includes('shots/a.html'))) {
      if (await f.evaluate(() => !!document.querySelector('[id$="-copy"]')).catch(() => false)) return true;
    }
    return false;
  };
  await until('the preview without the copies', async () => !(await copiesShown()));
  await page.keyboard.press('Escape');
  await until('nothing selected', async () => (await selected(page)) === null);

  await kit.selectLayer(page, { x: 60, y: 60 }, /#a$/);
  await shiftClick(page, { x: 230, y: 90 });
  await groupOf(page, 2);
  await kit.clickAt(page, { x: 230, y: 90 }, { button: 'right' });
  await menuItem('Delete').waitFor();
  await page.screenshot({ path: shotPath('stage-group-menu.png') });
  await menuItem('Delete').click();
  await until('both deleted on disk', () => ['a', 'b'].every((n) => overrideOf(folder, n)?.style?.display === 'none'));
  assert.equal(overrideOf(folder, 'c'), undefined, 'the one left out stays');
  assert.equal(clipOnDisk(folder).src, 'shots/a.html', 'the clip stays');
  assert.equal(await selected(page), null, 'a Delete clears the selection');
  await page.keyboard.press('Control+z');
  await until('film.html restored by one undo', () => filmText(folder) === was);
  // The remove key deletes the group's layers and leaves their clip.
  await kit.selectLayer(page, { x: 60, y: 60 }, /#a|a$/);
  await shiftClick(page, { x: 230, y: 90 });
  await groupOf(page, 2);
  await page.keyboard.press('Delete');
  await until('both deleted by the key', () => ['a', 'b'].every((n) => overrideOf(folder, n)?.style?.display === 'none'));
  assert.equal(clipOnDisk(folder).src, 'shots/a.html', 'the clip stays');
  await page.close();
});

test('select-all takes every layer; an arrow moves them all; the inspector places the group; Escape clears', async () => {
  const { id, folder } = await onePage();
  const page = await kit.openPage(id);
  const was = filmText(folder);
  await page.evaluate(() => document.activeElement?.blur?.());
  await page.keyboard.press('Control+a');
  await groupOf(page, 3);
  await page.keyboard.press('ArrowDown');
  await until('all moved down on disk', () => ['a', 'b', 'c'].every((n) => overrideOf(folder, n)?.t?.[1] === 1));
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  // The group's X typed in the inspector moves every member by the same amount.
  const x = page.locator('input[name="layers-x"]');
  await until('the group rectangle in the inspector', async () => (await x.inputValue().catch(() => '')) === '40');
  await x.fill('50');
  await x.press('Enter');
  await until('placed on disk', () => ['a', 'b', 'c'].every((n) => overrideOf(folder, n)?.t?.[0] === 10));
  // Escape in an inspector field only leaves it; on the page it clears.
  await page.evaluate(() => document.activeElement?.blur?.());
  await page.keyboard.press('Escape');
  await until('the selection cleared', async () => (await selected(page)) === null);
  await page.close();
});

test('a marquee around two clips links them; dragged and nudged together, each is one edit undone in one step', async () => {
  const { id, folder } = await twoClips();
  const page = await kit.openPage(id);
  const was = filmText(folder);
  // l is drawn at (20, 40, 160 x 90), r at (300, 120, 160 x 90).
  await kit.drag(page, { x: 10, y: 30 }, { x: 470, y: 220 });
  await until('the clip group', async () => (await page.locator('.stage-frame[data-frame="clips"]').count()) === 1);
  await page.locator('[data-view="clips"]', { hasText: '2 clips selected' }).waitFor();
  await page.screenshot({ path: shotPath('stage-clip-group.png') });
  await kit.drag(page, { x: 100, y: 80 }, { x: 140, y: 100 });
  await until('both boxes moved on disk', () => clipOnDisk(folder, 0).box.x === 60 && clipOnDisk(folder, 1).box.x === 340);
  assert.deepEqual(clipOnDisk(folder, 0).box, { x: 60, y: 60, w: 160 });
  assert.deepEqual(clipOnDisk(folder, 1).box, { x: 340, y: 140, w: 160 });
  await page.keyboard.press('Control+z');
  await until('film.html restored by one undo', () => filmText(folder) === was);
  await until('the clip group again', async () => (await page.locator('.stage-frame[data-frame="clips"]').count()) === 1);
  // Three presses in one go, so that a loaded machine cannot spread them past 350 ms.
  await page.evaluate(() => {
    for (let i = 0; i < 3; i++) {
      window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true, cancelable: true }));
      window.dispatchEvent(new KeyboardEvent('keyup', { key: 'ArrowRight', code: 'ArrowRight', bubbles: true }));
    }
  });
  await until('both nudged on disk', () => clipOnDisk(folder, 0).box.x === 23 && clipOnDisk(folder, 1).box.x === 303);
  await page.keyboard.press('Control+z');
  await until('the nudge undone in one step', () => filmText(folder) === was);
  // A click in the group without travel selects that clip as a whole.
  await kit.clickAt(page, { x: 350, y: 160 });
  await until('r alone', async () => (await selected(page)) === 'r');
  await page.close();
});

test('a press outside clears the selection (in the timeline only a layer one); what is under the pointer is outlined and reported', async () => {
  const { id } = await onePage();
  // A desktop bridge that hears the hover reports.
  const ctx = await kit.browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.addInitScript(() => {
    window.__hovers = [];
    window.frindlewickHost = { onHover: (r) => window.__hovers.push(r) };
  });
  const page = await ctx.newPage();
  await page.goto(keyedAddress(kit.studio, `/projects/${id}`));
  await page.locator('.stage[data-stage]').waitFor();
  await page.waitForTimeout(300);
  await kit.selectLayer(page, { x: 60, y: 60 }, /a$/);
  await page.locator('.timeline').click({ position: { x: 5, y: 5 } });
  await until('the layer let go by a press in the timeline', async () => (await selected(page)) === null);
  // A whole clip is let go by a press on the player's time, and the inspector shows the film.
  await kit.selectClip(page, { x: 600, y: 300 });
  await page.locator('.player-time').click();
  await until('the clip let go by a press outside', async () => (await selected(page)) === null);
  await page.locator('[data-pane="inspector"] [data-view="clip"]').waitFor({ state: 'detached' });
  // Hovering b outlines it.
  const s = await kit.stageBox(page);
  await page.mouse.move(s.x + 230 * s.k, s.y + 90 * s.k, { steps: 3 });
  await until('b outlined', async () => (await page.locator('[data-outline="hover"]').count()) === 1);
  const b = await page.locator('[data-outline="hover"]').boundingBox();
  assert.ok(Math.abs(b.width - 60 * s.k) < 3, 'the outline has the layer size');
  const last = () => page.evaluate(() => window.__hovers.at(-1));
  await until('b reported with its box', async () => (await last())?.kind === 'layer');
  assert.deepEqual((await last()).box, { x: 200, y: 60, w: 60, h: 60 });
  // Away from every layer the page clip is what lies there.
  await page.mouse.move(s.x + 600 * s.k, s.y + 300 * s.k, { steps: 3 });
  await until('the clip reported', async () => (await last())?.kind === 'clip');
  assert.equal((await last()).id, 'p');
  await page.mouse.move(s.x - 40, s.y - 40);
  await until('no outline once the pointer left', async () => (await page.locator('[data-outline="hover"]').count()) === 0);
  await until('nothing reported once the pointer left', async () => (await last()) === null);
  await ctx.close();
});

test('a layer group scaled by its corner grows every member about the far corner; a member that stays gone leaves the group', async () => {
  const { id, folder } = await onePage();
  const page = await kit.openPage(id);
  const was = filmText(folder);
  await kit.drag(page, { x: 30, y: 30 }, { x: 280, y: 130 });
  await groupOf(page, 2);
  // The group (40, 40, 220 x 80) doubled about its top-left corner.
  await kit.dragHandle(page, '.stage-frame[data-frame="layers"] [data-handle="se"]', { x: 220, y: 80 });
  await until('both scaled on disk', () => overrideOf(folder, 'a')?.s === 2 && overrideOf(folder, 'b')?.s === 2);
  assert.deepEqual(overrideOf(folder, 'a').t.map(Math.round), [40, 20]);
  assert.deepEqual(overrideOf(folder, 'b').t.map(Math.round), [190, 50]);
  // Drawn where the group arithmetic put them: the film page measures the group at 40, 40, 440 x 160.
  await until('the group measured again', async () => (await page.locator('input[name="layers-w"]').inputValue()) === '440');
  assert.equal(await page.locator('input[name="layers-x"]').inputValue(), '40');
  assert.equal(await page.locator('input[name="layers-h"]').inputValue(), '160');
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
  // b taken out of the page for good: after about 1200 ms the group is a itself.
  for (const f of page.frames().filter((f) => f.url().includes('shots/a.html'))) await f.evaluate(() => document.getElementById('b')?.remove()).catch(() => {});
  await page.setViewportSize({ width: 1200, height: 800 });
  await until('the group lost a member', async () => (await page.locator('.stage[data-lost]').count()) === 1);
  await until('a alone', async () => /a$/.test((await selected(page)) ?? '') && !((await selected(page)) ?? '').includes(','), 5000);
  await page.locator('[data-view="layer"]').waitFor();
  await page.close();
});

test('rows picked in the layers pane with Control are a group on the stage (a press there keeps it); nudged and copied together', async () => {
  const { id, folder } = await onePage();
  const page = await kit.openPage(id);
  const pane = page.locator('[data-pane="layers"]');
  if (await pane.count() === 0) await page.getByRole('button', { name: 'Show layers', exact: true }).click();
  await pane.locator('[data-line="layer:p:#a"]').click();
  await until('a selected', async () => (await selected(page)) === 'p #a');
  await pane.locator('[data-line="layer:p:#c"]').click({ modifiers: ['Control'] });
  await groupOf(page, 2);
  assert.equal(await selected(page), 'p #a, p #c');
  await until('both rows marked', async () => (await pane.locator('[role="treeitem"][aria-selected="true"]').count()) === 2);
  // Control again takes a row back out.
  await pane.locator('[data-line="layer:p:#c"]').click({ modifiers: ['Control'] });
  await until('a alone again', async () => (await selected(page)) === 'p #a');
  await pane.locator('[data-line="layer:p:#b"]').click({ modifiers: ['Control'] });
  await groupOf(page, 2);
  await page.keyboard.press('ArrowRight');
  await until('both nudged on disk', () => overrideOf(folder, 'a')?.t?.[0] === 1 && overrideOf(folder, 'b')?.t?.[0] === 1);
  // The group copied and pasted: both boxes are written into the page once more.
  const boxes = () => (readFileSync(join(folder, 'shots/a.html'), 'utf8').match(/<div/g) ?? []).length;
  await page.keyboard.press('Control+c');
  await until('both in the layer clipboard', () => page.evaluate(() => (localStorage.getItem('frindlewick.layer-clipboard') ?? '').includes('#b')));
  await page.keyboard.press('Control+v');
  await until('two boxes more in the page file', () => boxes() === 5);
  await page.close();
});

// Two lines of text in different sizes: a title t (40, 30) and a caption c (40, 220).
const WORDS = `<!doctype html><html><head><meta name="viewport" content="width=640, height=360"></head>
<body style="margin:0;width:640px;height:360px;background:#155;font-family:'DejaVu Sans', sans-serif">
<h1 id="t" style="position:absolute;left:40px;top:30px;margin:0;font-size:32px;color:#ffffff">Title</h1>
<p id="c" style="position:absolute;left:40px;top:220px;margin:0;font-size:20px;color:#ffd166">A caption</p>
<script>window.film = { duration: 4, width: 640, height: 360, ready: true, frame() {} };</script></body></html>`;

test('two texts picked together take one font size change and one colour from the inspector; the hide and lock keys act on both', async () => {
  const { id, folder } = await kit.project({ 'shots/w.html': WORDS }, { stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'p', src: 'shots/w.html', time: [0, 4] }] }] });
  const page = await kit.openPage(id, { width: 1400, height: 900 });
  const was = filmText(folder);
  await kit.selectLayer(page, { x: 80, y: 48 }, /#t$/);
  await shiftClick(page, { x: 90, y: 232 });
  await groupOf(page, 2);
  const view = page.locator('[data-view="layers"]');
  await view.locator('[data-section="typography"]').waitFor();
  // The sizes differ: Size is mixed; the colours too.
  const size = view.locator('input[name="layer-size"]');
  assert.equal(await size.inputValue(), '');
  assert.equal(await size.getAttribute('placeholder'), 'Mixed');
  assert.equal(await view.locator('input[name="layer-color"]').getAttribute('placeholder'), 'Mixed');
  assert.equal(await view.locator('button[aria-label="Font"]').textContent(), 'DejaVu Sans');
  await page.screenshot({ path: shotPath('inspector-text-group.png') });
  const drawn = async () => {
    for (const f of page.frames().filter((f) => f.url().includes('shots/w.html'))) {
      const got = await f.evaluate(() => ['t', 'c'].map((i) => {
        const s = getComputedStyle(document.getElementById(i));
        return `${s.fontSize} ${s.color}`;
      })).catch(() => null);
      if (got) return got;
    }
    return null;
  };
  const sizes = async () => (await drawn())?.map((d) => d.split(' ')[0]).join(' ');
  // A common size hovered is shown on both and taken back by Escape, writing nothing.
  await view.locator('button[name="layer-common-size"]').click();
  await view.locator('.insp-select-list li[data-value="72"]').hover();
  await until('both previewed at 72 px', async () => (await sizes()) === '72px 72px');
  await page.screenshot({ path: shotPath('inspector-common-sizes.png') });
  await page.keyboard.press('Escape');
  await until('the preview taken back', async () => (await sizes()) === '32px 20px');
  assert.equal(filmText(folder), was);
  // +4 raises each from its own size, in one edit.
  await size.fill('+4');
  await size.press('Enter');
  await until('both sizes on disk', () => overrideOf(folder, 't')?.style?.fontSize === '36px' && overrideOf(folder, 'c')?.style?.fontSize === '24px');
  await until('the group measured again', async () => (await view.locator('input[name="layer-size"]').getAttribute('placeholder')) === 'Mixed');
  const colour = view.locator('input[name="layer-color"]');
  await colour.fill('e5432d');
  await colour.press('Enter');
  await until('both colours on disk', () => overrideOf(folder, 't')?.style?.color === '#e5432d' && overrideOf(folder, 'c')?.style?.color === '#e5432d');
  // The film page in the preview draws both in the new size and colour.
  await until('the preview draws both', async () => JSON.stringify(await drawn()) === JSON.stringify(['36px rgb(229, 67, 45)', '24px rgb(229, 67, 45)']));
  await until('one colour shown for the group', async () => (await colour.inputValue()) === 'E5432D');
  await page.screenshot({ path: shotPath('inspector-text-group-changed.png') });
  await page.keyboard.press('Control+z');
  await until('the colours undone', () => overrideOf(folder, 't')?.style?.color === undefined && overrideOf(folder, 'c')?.style?.color === undefined);
  assert.equal(overrideOf(folder, 'c').style.fontSize, '24px');
  await page.keyboard.press('Control+z');
  await until('film.html as it was', () => filmText(folder) === was);
  await until('the preview draws them as the page does', async () => JSON.stringify(await drawn()) === JSON.stringify(['32px rgb(255, 255, 255)', '20px rgb(255, 209, 102)']));
  // The layer menu's hide and lock keys act on every member.
  await page.evaluate(() => document.activeElement?.blur?.());
  await groupOf(page, 2);
  await page.keyboard.press('Control+Shift+L');
  await until('both locked on disk', () => overrideOf(folder, 't')?.lock === true && overrideOf(folder, 'c')?.lock === true);
  await page.keyboard.press('Control+z');
  await until('unlocked by one undo', () => filmText(folder) === was);
  await groupOf(page, 2);
  await page.keyboard.press('Control+Shift+H');
  await until('both hidden on disk', () => ['t', 'c'].every((n) => overrideOf(folder, n)?.style?.visibility === 'hidden'));
  await page.keyboard.press('Control+z');
  await until('shown again by one undo', () => filmText(folder) === was);
  await page.close();
});
