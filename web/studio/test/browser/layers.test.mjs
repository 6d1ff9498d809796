// The layers pane and layer copy and paste in Chromium against a real studio, as a person does
// them: the pane lists a page's layers, dragging the lower one above the other draws it on top and
// writes the clip's override into film.html, a row dragged onto another branch moves its group;
// hiding and deleting a layer write its override too; a layer copied
// with the keys from one page is pasted into another page and into its own, and the page files on
// disk hold the copies. Screenshots land in FW_LAYERS_SHOT when it is set.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml, readFilmFile } from '../../../shared/film-doc.mjs';
import { startBoth, tempFolder, studioCaller, keyedAddress } from './harness.mjs';
import { stageColourAt, until as untilWithin } from './timeline-helpers.mjs';

const until = (what, fn, ms = 30000) => untilWithin(what, fn, ms);

let studio;
let browser;

before(async () => {
  [studio, browser] = await startBoth();
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

const api = (...a) => studioCaller(studio, assert)(...a);

const page = (body) => `<!doctype html>
<html><head><meta name="viewport" content="width=320, height=180">
<style>.box { position: absolute; width: 160px; height: 100px; }</style></head>
<body style="margin:0;width:320px;height:180px;background:#fff">
  ${body}
<script>window.film = { duration: 2, width: 320, height: 180, ready: true, frame() {} };</script>
</body></html>
`;
// Two overlapping boxes: the blue one is drawn over the red one where they meet (160, 100).
const BOXES = page(`<div id="back" class="box" style="left:40px;top:40px;background:rgb(255,0,0)"></div>
  <div id="front" class="box" style="left:120px;top:60px;background:rgb(0,0,255)"></div>`);
const TITLE = page('<h1 id="title" style="position:absolute;left:20px;top:20px;margin:0;font:24px sans-serif;color:#036" onclick="alert(1)">Hello</h1>');
const PLAIN = page('<p id="other" style="margin:0">Other page</p>');

/** A project of a 320 x 180 stage whose clips are the given pages, each on a track of its own. */
async function project(pages) {
  const folder = join(tempFolder('fw-layers-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  const tracks = Object.entries(pages).map(([name, text]) => {
    writeFileSync(join(folder, 'shots', `${name}.html`), text);
    return { clips: [{ id: name, src: `shots/${name}.html`, time: [0, 2] }] };
  });
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks }));
  const { project: p } = await api('POST', 'projects', { path: folder });
  return { id: p.id, folder };
}

const read = (folder, path) => readFileSync(join(folder, path), 'utf8');
const clipOnDisk = (folder, id) => readFilmFile(read(folder, 'film.html')).value.tracks.flatMap((t) => t.clips).find((c) => c.id === id);

async function openPage(id) {
  const p = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await p.goto(keyedAddress(studio, `/projects/${id}`));
  await p.locator('.stage[data-stage]').waitFor();
  const pane = p.locator('[data-pane="layers"]');
  if (await pane.count() === 0) await p.getByRole('button', { name: 'Show layers', exact: true }).click();
  await pane.waitFor();
  return p;
}

const colourAt = (p, x, y) => stageColourAt(p, x, y, 320);
const reddish = ([r, g, b]) => r > 200 && g < 80 && b < 80;
const bluish = ([r, g, b]) => b > 200 && r < 80 && g < 80;

test('the pane lists the page\'s layers; dragging the lower box above the other draws it on top and writes film.html', async () => {
  const { id, folder } = await project({ a: BOXES });
  const p = await openPage(id);
  const pane = p.locator('[data-pane="layers"]');
  const front = pane.locator('[data-line="layer:a:#front"]');
  const back = pane.locator('[data-line="layer:a:#back"]');
  await back.waitFor();
  // The clip first, then its layers top first.
  const lines = await pane.locator('[data-line]').evaluateAll((els) => els.map((e) => e.dataset.line));
  assert.deepEqual(lines, ['clip:a', 'layer:a:#front', 'layer:a:#back']);
  await until('blue on top', async () => bluish(await colourAt(p, 160, 100)));
  if (process.env.FW_LAYERS_SHOT) await p.locator('.project-row').screenshot({ path: process.env.FW_LAYERS_SHOT });

  // Clicking a line selects that layer on the stage.
  await back.click();
  await until('the back box selected on the stage', async () => (await p.locator('.stage[data-stage]').getAttribute('data-selected')) === 'a #back');
  await until('its line marked', async () => (await back.getAttribute('data-mark')) === 'on');

  // Drag the back box's line above the front one.
  const from = await back.boundingBox();
  const to = await front.boundingBox();
  await p.mouse.move(from.x + 40, from.y + from.height / 2);
  await p.mouse.down();
  await p.mouse.move(from.x + 40, to.y + 4, { steps: 6 });
  await p.locator('.layers-drop').waitFor();
  await p.mouse.up();
  await until('the override in film.html', () => (clipOnDisk(folder, 'a').overrides ?? []).some((e) => e.at === '#back' && e.style?.zIndex !== undefined));
  await until('red on top', async () => reddish(await colourAt(p, 160, 100)));
  await until('the lines in the new order', async () => (await pane.locator('[data-line]').evaluateAll((els) => els.map((e) => e.dataset.line)))[1] === 'layer:a:#back');
  assert.equal(read(folder, 'shots/a.html'), BOXES, 'the page file stays as it was');

  // The eye hides a layer through the clip's override.
  await front.hover();
  await front.getByRole('button', { name: 'Hide', exact: true }).click();
  await until('the front box hidden in film.html', () => (clipOnDisk(folder, 'a').overrides ?? []).some((e) => e.at === '#front' && e.style?.visibility === 'hidden'));
  await until('its line dimmed', async () => (await front.getAttribute('data-hidden')) === '');

  // Deleting the back box through its line's menu leaves only its hiding override.
  await back.click({ button: 'right' });
  await p.getByRole('menuitem', { name: 'Delete' }).click();
  await until('the back box deleted in film.html', () => JSON.stringify((clipOnDisk(folder, 'a').overrides ?? []).filter((e) => e.at === '#back'))
    === JSON.stringify([{ at: '#back', style: { display: 'none' } }]));
  await until('its line gone', async () => (await back.count()) === 0);
  await p.close();
});

test('a page that takes seconds to open lists its layers once it has opened', async () => {
  // Ready only after 4 s, far past the pane's first few asks: as a loaded machine opens a page.
  const SLOW = BOXES.replace('ready: true', 'ready: new Promise((r) => setTimeout(r, 4000))');
  const { id } = await project({ a: SLOW });
  const p = await openPage(id);
  await p.locator('[data-pane="layers"] [data-line="layer:a:#back"]').waitFor({ timeout: 60000 });
  await p.close();
});

test('a page that opens only in the preview\'s next load, made for a zoomed picture, is listed once that load is shown', async () => {
  // The first load's page is not ready for a minute; in the load made for the sharper picture it
  // is ready at once, drawn before that load takes the stage, and the first load is let go.
  const LATE = BOXES.replace('ready: true', "ready: new Promise((r) => setTimeout(r, /[?&]load=1\\b/.test(parent.location.search) ? 60000 : 0))");
  const { id } = await project({ a: LATE });
  const p = await openPage(id);
  const loads = () => p.locator('iframe.preview-frame').evaluateAll((fs) => fs.map((f) => `${f.dataset.load}:${f.style.opacity}`).join());
  await until('the first load shown', async () => (await loads()) === '1:1');
  // The pane finds nothing shown yet and asks a few more times: the zoom comes once it has stopped.
  await new Promise((r) => setTimeout(r, 3000));
  const box = await p.locator('.stage[data-stage]').boundingBox();
  await p.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await p.keyboard.down('Control');
  for (let i = 0; i < 6; i++) await p.mouse.wheel(0, -200);
  await p.keyboard.up('Control');
  await until('the zoomed load alone on the stage', async () => (await loads()) === '2:1');
  await p.locator('[data-pane="layers"] [data-line="layer:a:#back"]').waitFor({ timeout: 30000 });
  await p.close();
});

test('dragging a row onto another branch moves its group, and the pane says so', async () => {
  const GROUPS = page(`<div id="A" style="position:absolute;left:10px;top:10px"><p>One</p><p>Two</p></div>
  <div id="B" style="position:absolute;left:150px;top:10px"><p>Three</p><p>Four</p></div>`);
  const { id, folder } = await project({ a: GROUPS });
  const p = await openPage(id);
  const pane = p.locator('[data-pane="layers"]');
  // Groups beside each other start closed: open both.
  for (const g of ['#B', '#A']) {
    const line = pane.locator(`[data-line="layer:a:${g}"]`);
    await line.waitFor();
    await line.getByRole('button', { name: 'Expand' }).click();
  }
  const lines = pane.locator('[data-line]');
  await until('both groups open', async () => (await lines.count()) === 7);
  // clip, #B, its two rows, #A, its two rows: the last row of A is dragged over B's rows, then
  // above B itself.
  const from = await lines.nth(6).boundingBox();
  await p.mouse.move(from.x + 60, from.y + from.height / 2);
  await p.mouse.down();
  await p.mouse.move(from.x + 60, (await lines.nth(2).boundingBox()).y + 3, { steps: 8 });
  const note = p.locator('.layers-drop span');
  await note.waitFor();
  assert.match(await note.textContent(), /^Moves all of /);
  await p.mouse.move(from.x + 60, (await lines.nth(1).boundingBox()).y + 3, { steps: 4 });
  await p.mouse.up();
  await until('group A restacked in film.html', () => (clipOnDisk(folder, 'a').overrides ?? []).some((e) => /#A$/.test(e.at) && e.style?.zIndex !== undefined));
  await until('A listed first', async () => (await lines.nth(1).getAttribute('data-line')) === 'layer:a:#A');
  await p.close();
});

test('a layer copied from one page is pasted into another and into its own; both page files hold the copies', async () => {
  const { id, folder } = await project({ a: TITLE, b: PLAIN });
  const p = await openPage(id);
  const pane = p.locator('[data-pane="layers"]');
  const line = pane.locator('[data-line="layer:a:#title"]');
  await line.click();
  await until('the title selected on the stage', async () => (await p.locator('.stage[data-stage]').getAttribute('data-selected')) === 'a #title');
  // The copy key takes the layer the inspector shows, which follows the stage a moment later.
  await p.locator('[data-view="layer"][data-layer="a #title"]').waitFor();
  await p.keyboard.press('Control+c');
  await until('the layer clipboard', () => p.evaluate(() => localStorage.getItem('frindlewick.layer-clipboard')));

  // Into the other page, shown at the same time on the track above.
  await pane.locator('[data-line="layer:b:#other"]').waitFor();
  await pane.locator('[data-line="clip:b"]').click();
  await p.keyboard.press('Control+v');
  const other = await until('the copy in b.html', () => /<h1[^>]*id="title-copy"[^>]*>Hello<\/h1>/.exec(read(folder, 'shots/b.html'))?.[0]);
  assert.doesNotMatch(other, /onclick/);
  assert.match(read(folder, 'shots/b.html'), /<p id="other" style="margin:0">Other page<\/p>/);
  assert.equal(read(folder, 'shots/a.html'), TITLE, 'the copied page stays as it was');
  await pane.locator('[data-line="layer:b:#title-copy"]').waitFor();

  // Back into its own page: the copy lies right after the title, shifted by 24 px.
  await pane.locator('[data-line="clip:a"]').click();
  await p.keyboard.press('Control+v');
  const own = await until('the copy in a.html', () => /<h1 id="title-copy"[^>]*>Hello<\/h1>/.exec(read(folder, 'shots/a.html'))?.[0]);
  assert.match(own, /translate: 24px 24px/);
  assert.doesNotMatch(own, /onclick/);
  assert.ok(read(folder, 'shots/a.html').indexOf('id="title"') < read(folder, 'shots/a.html').indexOf('id="title-copy"'));
  await pane.locator('[data-line="layer:a:#title-copy"]').waitFor();

  // Undo takes the copy out of the page again.
  await p.keyboard.press('Control+z');
  await until('a.html as it was', () => read(folder, 'shots/a.html') === TITLE);
  await p.close();
});

test('a layer copied in one project\'s window pastes into another project\'s page with its picture brought along', async () => {
  const LOGO = page('<div id="logo" style="position:absolute;left:10px;top:10px;width:60px;height:60px;background:#eee"><span>Logo</span><img src="pic.svg" width="40" height="40" alt="logo"></div>');
  const a = await project({ a: LOGO });
  writeFileSync(join(a.folder, 'shots', 'pic.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8"><rect width="8" height="8" fill="#c33"/></svg>');
  const b = await project({ b: PLAIN });
  // Two windows of one browser share the layer clipboard, as the desktop program's tabs do.
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  const open = async (id) => {
    const p = await context.newPage();
    await p.goto(keyedAddress(studio, `/projects/${id}`));
    await p.locator('.stage[data-stage]').waitFor();
    if (await p.locator('[data-pane="layers"]').count() === 0) await p.getByRole('button', { name: 'Show layers', exact: true }).click();
    return p;
  };
  const pa = await open(a.id);
  await pa.locator('[data-line="layer:a:#logo"]').click();
  await until('the logo selected', async () => (await pa.locator('.stage[data-stage]').getAttribute('data-selected')) === 'a #logo');
  await pa.locator('[data-view="layer"][data-layer="a #logo"]').waitFor();
  await pa.keyboard.press('Control+c');
  await until('the layer clipboard', () => pa.evaluate(() => localStorage.getItem('frindlewick.layer-clipboard')));

  const pb = await open(b.id);
  await pb.locator('[data-line="layer:b:#other"]').waitFor();
  await pb.keyboard.press('Control+v');
  const img = await until('the copy in b.html', () => /<div id="logo-copy"[^>]*><span[^>]*>Logo<\/span><img src="([^"]+)"/.exec(read(b.folder, 'shots/b.html'))?.[1]);
  assert.equal(img, '../pasted/film/shots/pic.svg');
  assert.ok(read(b.folder, 'pasted/film/shots/pic.svg').includes('#c33'), 'the picture is brought into the project');
  assert.equal(read(a.folder, 'shots/a.html'), LOGO);
  await context.close();
});

test('a layer copied and pasted through the line menu lands in its page and the editor stays whole, its undo list too', async () => {
  const CARD = page(`<h1 id="title" style="position:absolute;left:20px;top:20px;margin:0;font:24px sans-serif;color:#036">Card</h1>
  <div id="box" class="box" style="left:120px;top:60px;background:rgb(0,0,255)"></div>`);
  // Another page on a track of its own, as a film has.
  const { id, folder } = await project({ card: CARD, other: PLAIN });
  const p = await openPage(id);
  const errors = [];
  p.on('pageerror', (e) => errors.push(String(e)));
  const pane = p.locator('[data-pane="layers"]');
  const menu = async (loc, item) => {
    await pane.locator(`[data-line="layer:card:${loc}"]`).click({ button: 'right' });
    await p.getByRole('menuitem', { name: item, exact: true }).click();
  };
  // Each pasted copy is selected while the page is read anew: the stage and the inspector must not
  // hand the selection back and forth without end.
  for (const [loc, copy] of [['#title', 'title-copy'], ['#box', 'box-copy'], ['#title', 'title-copy-2'], ['#box', 'box-copy-2']]) {
    await menu(loc, 'Copy');
    await until('the layer clipboard', () => p.evaluate(() => localStorage.getItem('frindlewick.layer-clipboard')));
    await menu(loc, 'Paste');
    await until(`${copy} in card.html`, () => read(folder, 'shots/card.html').includes(`id="${copy}"`));
    // The pasted copy is listed and selected on the stage, and the editor keeps drawing.
    const shown = async () => await pane.locator(`[data-line="layer:card:#${copy}"]`).isVisible()
      && (await p.locator('.stage[data-stage]').getAttribute('data-selected')) === `card #${copy}`;
    await until(`${copy} listed and selected`, async () => errors.length > 0 || await shown());
    assert.deepEqual(errors, []);
    assert.ok(await p.locator('.stage[data-stage]').isVisible(), 'the editor is still drawn');
  }
  if (process.env.FW_LAYERS_SHOT) await p.screenshot({ path: join(process.env.FW_LAYERS_SHOT, 'layers-paste.png') });
  // The pastes are steps of the undo list: four undos take the copies out again, the last first.
  for (const copy of ['box-copy-2', 'title-copy-2', 'box-copy']) {
    await p.keyboard.press('Control+z');
    await until(`${copy} taken out`, () => !read(folder, 'shots/card.html').includes(`id="${copy}"`));
  }
  await p.keyboard.press('Control+z');
  await until('card.html as it was', () => read(folder, 'shots/card.html') === CARD);
  assert.deepEqual(errors, []);
  await p.close();
});
