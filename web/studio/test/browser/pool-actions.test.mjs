// The media pool's actions in Chromium against a real studio, the system's file dialog being a fake
// zenity and the file manager a fake xdg-open on the studio's PATH: a file linked from outside,
// shown in its folder, relinked after it moved on disk and copied into the project, and a linked
// video with its poster and length; two files dragged onto a folder, moved on disk with film.html following them; the words of each refusal;
// the Saved scope's uploads, moves and deletions in the Saved library's folder; and a deletion the
// trash refuses, worded in Chinese.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, lstatSync, mkdirSync, readFileSync, readlinkSync, renameSync, rmSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { keyedAddress, startBoth, studioCaller, tempFolder } from './harness.mjs';

const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');
const bin = tempFolder('fw-pool-bin-');
const outside = tempFolder('fw-pool-outside-');
const dataHome = tempFolder('fw-pool-data-');
const savedRoot = join(tempFolder('fw-pool-saved-'), 'Saved');
let studio;
let browser;
let api;

// A zenity that answers the lines the test gives it (exit 0), and an xdg-open that records its arguments.
function answerDialog(...lines) {
  writeFileSync(join(bin, 'zenity'), `#!/bin/sh\nprintf '%s\\n' "$@" > '${bin}/zenity-args'\nprintf '%s\\n' ${lines.map((l) => `'${l}'`).join(' ')}\n`);
  chmodSync(join(bin, 'zenity'), 0o755);
}
const lines = (f) => (existsSync(f) ? readFileSync(f, 'utf8').split('\n').filter(Boolean) : []);

before(async () => {
  writeFileSync(join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${bin}/opened'\n`);
  chmodSync(join(bin, 'xdg-open'), 0o755);
  [studio, browser] = await startBoth({ env: { PATH: `${bin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: '', XDG_DATA_HOME: dataHome, FRINDLEWICK_SAVED: savedRoot } });
  api = studioCaller(studio, assert);
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

/** A project with two pictures used by the film, a folder, and `extra` files under assets/. */
async function project(extra = {}) {
  const dir = join(tempFolder('fw-pool-act-'), 'film');
  mkdirSync(join(dir, 'assets', 'stills'), { recursive: true });
  writeFileSync(join(dir, 'assets', 'a.png'), PNG);
  writeFileSync(join(dir, 'assets', 'b.png'), PNG);
  for (const [p, bytes] of Object.entries(extra)) writeFileSync(join(dir, 'assets', p), bytes);
  writeFileSync(join(dir, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [{ clips: [
    { id: 'a', src: 'assets/a.png', time: [0, 2] }, { id: 'b', src: 'assets/b.png', at: 2, time: [0, 2] }] }] }));
  const { project: p } = await api('POST', 'projects', { path: dir });
  return { dir, id: p.id };
}

async function openPool(id) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  const pool = page.locator('[data-pane="assets"]');
  await pool.locator('[data-path="assets/a.png"]').waitFor({ timeout: 30000 });
  return { page, pool };
}

async function menuItem(page, item, name) {
  await item.click({ button: 'right' });
  await page.getByRole('menuitem', { name }).click();
}

test('a linked file is shown in its folder, relinked after it moved on disk, and copied into the project; a linked video shows its poster and length', async () => {
  const { dir, id } = await project();
  const source = join(outside, 'take.png');
  writeFileSync(source, PNG);
  const { page, pool } = await openPool(id);

  answerDialog(source);
  await pool.getByRole('button', { name: 'Import media' }).first().click();
  await page.getByRole('menuitem', { name: /^Link files…/ }).click();
  const card = pool.locator('[data-path="assets/take.png"]');
  await card.waitFor({ timeout: 30000 });
  assert.deepEqual(lines(join(bin, 'zenity-args')), ['--file-selection', '--multiple', '--separator=', '--title=Choose files to link']);
  assert.ok(lstatSync(join(dir, 'assets', 'take.png')).isSymbolicLink());
  assert.equal(readlinkSync(join(dir, 'assets', 'take.png')), source);
  assert.match(await card.getAttribute('title'), new RegExp(`Linked from ${source}`));

  // A video linked the same way shows its poster and its length, read through the link.
  const video = join(outside, 'clip.mp4');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25:duration=2',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', video]);
  answerDialog(video);
  await pool.getByRole('button', { name: 'Import media' }).first().click();
  await page.getByRole('menuitem', { name: /^Link files…/ }).click();
  const linkedVideo = pool.locator('[data-path="assets/clip.mp4"]');
  await linkedVideo.locator('img[data-thumb="video"]').waitFor({ timeout: 30000 });
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-path="assets/clip.mp4"] img[data-thumb="video"]');
    return img && img.complete && img.naturalWidth > 0;
  });
  await linkedVideo.locator('.pool-duration').waitFor({ timeout: 30000 });
  assert.equal(await linkedVideo.locator('.pool-duration').innerText(), '0:02');
  await pool.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-pool-shot-'), 'pool-linked-video.png') });

  // Show original: the file manager is asked for the outside file's folder.
  await menuItem(page, card, 'Show original');
  for (let i = 0; i < 100 && lines(join(bin, 'opened')).length === 0; i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(lines(join(bin, 'opened')), [outside]);

  // Moved on disk, the link is missing once the pool lists again; relinked, it points at the new place.
  mkdirSync(join(outside, 'moved'));
  const moved = join(outside, 'moved', 'take.png');
  renameSync(source, moved);
  await page.reload();
  await pool.locator('[data-path="assets/take.png"] [data-missing="true"]').waitFor({ timeout: 30000 });
  assert.equal(await pool.locator('[data-path="assets/take.png"] [data-missing="true"]').innerText(), 'Not found');
  answerDialog(moved);
  await menuItem(page, card, 'Relink…');
  await pool.locator('[data-path="assets/take.png"] [data-missing="true"]').waitFor({ state: 'detached', timeout: 30000 });
  assert.equal(readlinkSync(join(dir, 'assets', 'take.png')), moved);
  assert.equal(lines(join(bin, 'zenity-args')).at(-1), '--title=Where is it now?');

  await menuItem(page, card, /^Copy into project/);
  for (let i = 0; i < 100 && lstatSync(join(dir, 'assets', 'take.png')).isSymbolicLink(); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(lstatSync(join(dir, 'assets', 'take.png')).isFile());
  assert.deepEqual(readFileSync(join(dir, 'assets', 'take.png')), PNG);
  assert.ok(existsSync(moved), 'the original stays where it is');
  await page.waitForFunction(() => !document.querySelector('[data-path="assets/take.png"]').title.includes('Linked from'));
  await page.close();
});

test('two selected files dragged onto a folder move there on disk, and film.html follows them', async () => {
  const { dir, id } = await project();
  const { page, pool } = await openPool(id);
  await pool.locator('[data-path="assets/a.png"]').click();
  await pool.locator('[data-path="assets/b.png"]').click({ modifiers: ['Control'] });
  await pool.locator('[data-path="assets/a.png"]').dragTo(pool.locator('[data-folder="stills"]'));
  for (let i = 0; i < 200 && !existsSync(join(dir, 'assets', 'stills', 'b.png')); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(join(dir, 'assets', 'stills', 'a.png')) && existsSync(join(dir, 'assets', 'stills', 'b.png')));
  assert.ok(!existsSync(join(dir, 'assets', 'a.png')) && !existsSync(join(dir, 'assets', 'b.png')));
  // The file moves before film.html is rewritten for it.
  for (let i = 0; i < 200 && !readFileSync(join(dir, 'film.html'), 'utf8').includes('assets/stills/b.png'); i++) await new Promise((r) => setTimeout(r, 100));
  const film = readFileSync(join(dir, 'film.html'), 'utf8');
  assert.match(film, /assets\/stills\/a\.png/);
  assert.match(film, /assets\/stills\/b\.png/);
  // The folder card counts them; inside, they are there.
  await page.waitForFunction(() => document.querySelector('[data-folder="stills"] .pool-count')?.textContent === '2');
  await pool.locator('[data-folder="stills"]').dblclick();
  await pool.locator('[data-path="assets/stills/a.png"]').waitFor();
  if (process.env.FW_POOL_SHOT) await page.screenshot({ path: process.env.FW_POOL_SHOT });

  // Deleting the folder says that both clips go too, takes them out of the film, then trashes it.
  await pool.getByRole('navigation', { name: 'Folders' }).getByRole('button', { name: 'All' }).click();
  await menuItem(page, pool.locator('[data-folder="stills"]'), 'Delete');
  const ask = pool.getByRole('alertdialog', { name: 'Delete the folder "stills"?' });
  assert.equal(await ask.locator('p').innerText(), 'It moves to the trash, where you can take it back. The 2 clips using it on the timeline are removed too.');
  await ask.getByRole('button', { name: 'Delete' }).click();
  for (let i = 0; i < 200 && existsSync(join(dir, 'assets', 'stills')); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(!existsSync(join(dir, 'assets', 'stills')));
  assert.ok(existsSync(join(dataHome, 'Trash', 'files', 'stills', 'a.png')));
  assert.doesNotMatch(readFileSync(join(dir, 'film.html'), 'utf8'), /stills/);
  await page.close();
});

test('three files imported at once are all selected; Escape closes the viewer first, then clears the selection', async () => {
  rmSync(join(bin, 'zenity'), { force: true });
  const { dir, id } = await project();
  const { page, pool } = await openPool(id);
  const picked = () => pool.locator('[aria-pressed="true"]').evaluateAll((els) => els.map((el) => el.dataset.path ?? el.dataset.folder).sort());
  await pool.getByRole('button', { name: 'Import media' }).first().click();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('menuitem', { name: /^Import files…/ }).click()]);
  const png = (name) => ({ name, mimeType: 'image/png', buffer: PNG });
  await chooser.setFiles([png('one.png'), png('two.png'), png('three.png')]);
  const landed = ['assets/one.png', 'assets/three.png', 'assets/two.png'];
  await page.waitForFunction(() => document.querySelectorAll('[data-pane="assets"] [data-upload]').length === 0
    && ['one', 'two', 'three'].every((n) => document.querySelector(`[data-path="assets/${n}.png"]`)), null, { timeout: 30000 });
  assert.deepEqual(await picked(), landed);
  assert.ok(landed.every((p) => existsSync(join(dir, p))));

  // A file open in the viewer: the first Escape closes it and keeps the selection, the second clears it.
  await pool.locator('[data-path="assets/two.png"]').click();
  const viewer = page.locator('[data-media-viewer="assets/two.png"]');
  await viewer.waitFor();
  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });
  assert.deepEqual(await picked(), ['assets/two.png']);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('[data-pane="assets"] [aria-pressed="true"]'));
  assert.equal(await page.locator('[data-media-viewer]').count(), 0);
  await page.close();
});

test('a folder goes to the trash only once the studio has taken the edit that removes its clips', async () => {
  const { dir, id } = await project({ 'stills/s.png': PNG });
  writeFileSync(join(dir, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [{ clips: [
    { id: 'a', src: 'assets/a.png', time: [0, 2] }, { id: 's', src: 'assets/stills/s.png', at: 2, time: [0, 2] }] }] }));
  const { page, pool } = await openPool(id);
  // The studio's answer to the edit is held back until the test lets it through.
  const seen = [];
  let letEditThrough;
  const held = new Promise((r) => { letEditThrough = r; });
  await page.route(`**/api/projects/${id}/edit`, async (route) => {
    seen.push('edit sent');
    const reply = await route.fetch();
    await held;
    seen.push('edit answered');
    await route.fulfill({ response: reply });
  });
  page.on('request', (r) => { if (r.method() === 'DELETE' && r.url().includes(`/api/projects/${id}/files`)) seen.push('delete sent'); });
  await menuItem(page, pool.locator('[data-folder="stills"]'), 'Delete');
  const ask = pool.getByRole('alertdialog', { name: 'Delete the folder "stills"?' });
  assert.match(await ask.locator('p').innerText(), /The clip using it on the timeline is removed too\.$/);
  await ask.getByRole('button', { name: 'Delete' }).click();
  for (let i = 0; i < 200 && !seen.includes('edit sent'); i++) await new Promise((r) => setTimeout(r, 50));
  // The clip is gone from the page at once; the folder waits for the studio.
  await new Promise((r) => setTimeout(r, 800));
  assert.deepEqual(seen, ['edit sent']);
  assert.ok(existsSync(join(dir, 'assets', 'stills', 's.png')));
  letEditThrough();
  for (let i = 0; i < 200 && existsSync(join(dir, 'assets', 'stills')); i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(seen, ['edit sent', 'edit answered', 'delete sent']);
  assert.ok(!existsSync(join(dir, 'assets', 'stills')));
  assert.doesNotMatch(readFileSync(join(dir, 'film.html'), 'utf8'), /stills/);

  // With film.html unreadable the clips cannot go: the pool says why and the files stay.
  writeFileSync(join(dir, 'assets', 'c.png'), PNG);
  writeFileSync(join(dir, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [{ clips: [
    { id: 'a', src: 'assets/a.png', time: [0, 2] }, { id: 'c', src: 'assets/c.png', at: 2, time: [0, 2] }] }] }));
  await pool.locator('[data-path="assets/c.png"]').waitFor({ timeout: 30000 });
  await page.waitForFunction(() => document.querySelector('[data-clip="c"]'), null, { timeout: 30000 });
  writeFileSync(join(dir, 'film.html'), '<!doctype html><film-doc><track><clip></clip></track>');
  await page.locator('[data-notice="broken"]').waitFor({ timeout: 30000 });
  await menuItem(page, pool.locator('[data-path="assets/c.png"]'), 'Delete');
  await pool.getByRole('alertdialog', { name: 'Delete this asset?' }).getByRole('button', { name: 'Delete' }).click();
  await pool.locator('.pool-problem').waitFor();
  assert.match(await pool.locator('.pool-problem span').innerText(), /^film\.html can’t be read right now/);
  assert.ok(existsSync(join(dir, 'assets', 'c.png')));
  assert.deepEqual(seen.filter((s) => s === 'delete sent'), ['delete sent']);
  await page.close();
});

test('files go to the Saved library from the menu, and a file is handed to the chat as a reference', async () => {
  const { id } = await project({ 'c.png': Buffer.concat([PNG, Buffer.from('other bytes')]) });
  const { page, pool } = await openPool(id);
  await menuItem(page, pool.locator('[data-path="assets/a.png"]'), 'Add to Saved');
  await page.locator('.toast', { hasText: 'Added to Saved' }).waitFor();
  // A band drawn from the empty space below up into b.png takes the row of b.png and c.png.
  const b = await pool.locator('[data-path="assets/b.png"]').boundingBox();
  const c = await pool.locator('[data-path="assets/c.png"]').boundingBox();
  await page.mouse.move(c.x + c.width / 2, c.y + c.height + 30);
  await page.mouse.down();
  await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 8 });
  await pool.locator('.pool-band').waitFor();
  await page.mouse.up();
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('[data-pane="assets"] [aria-pressed="true"][data-path]')].map((x) => x.dataset.path)),
    ['assets/b.png', 'assets/c.png']);
  await menuItem(page, pool.locator('[data-path="assets/c.png"]'), 'Add to Saved');
  await page.locator('.toast', { hasText: '2 added to Saved' }).waitFor();
  const saved = (await api('GET', 'saved/files')).files.map((f) => f.path).sort();
  assert.ok(saved.includes('saved/a.png') && saved.includes('saved/c.png'), saved.join(', '));

  // The reference opens the page's own assistant panel (this studio has no account service, so it says so).
  assert.notEqual(await page.evaluate(() => localStorage.getItem('frindlewick.chat.open')), '1');
  await menuItem(page, pool.locator('[data-path="assets/a.png"]'), 'Reference in chat');
  await page.waitForFunction(() => localStorage.getItem('frindlewick.chat.open') === '1');
  await page.getByRole('complementary', { name: 'Assistant' }).getByText('The assistant needs an account service, and none is set for this studio.', { exact: false }).waitFor();
  await page.close();
});

test('a file dragged from the pool onto the timeline lands in film.html', async () => {
  const { dir, id } = await project({ 'c.png': Buffer.concat([PNG, Buffer.from('c')]) });
  const { page, pool } = await openPool(id);
  const block = page.locator('.timeline-block[data-clip="b"]');
  await block.waitFor();
  // On a loaded machine a drag is now and then lost as a whole (film.html untouched 20 s later); a
  // person drags again, and so does the test, after giving each drag 30 s to land.
  const landed = () => readFileSync(join(dir, 'film.html'), 'utf8').includes('assets/c.png');
  for (let tries = 0; tries < 3 && !landed(); tries++) {
    await pool.locator('[data-path="assets/c.png"]').dragTo(block, { targetPosition: { x: 5, y: 5 } });
    for (let i = 0; i < 300 && !landed(); i++) await new Promise((r) => setTimeout(r, 100));
  }
  assert.match(readFileSync(join(dir, 'film.html'), 'utf8'), /assets\/c\.png/);
  await page.close();
});

test('each refused action says why in the pool', async () => {
  const { dir, id } = await project({ 'stills/a.png': PNG, 'c.png': PNG });
  const gone = join(outside, 'gone.png');
  writeFileSync(gone, PNG);
  await api('POST', `projects/${id}/files/bring`, { paths: [gone], into: 'assets', mode: 'link' });
  const { page, pool } = await openPool(id);
  const problem = pool.locator('.pool-problem');
  const said = async (text) => {
    await problem.waitFor();
    assert.equal(await problem.locator('span').innerText(), text);
    await problem.getByRole('button', { name: 'Dismiss' }).click();
    await problem.waitFor({ state: 'detached' });
  };
  const rename = async (path, to) => {
    await menuItem(page, pool.locator(`[data-path="${path}"]`), 'Rename');
    const field = pool.getByRole('textbox', { name: path.split('/').pop() });
    await field.fill(to);
    await field.press('Enter');
  };

  await rename('assets/c.png', 'c.mp4');
  await said('“c.png” can’t be renamed “c.mp4”: the ending says what a file is, and this one would change it. Keep an ending of the same kind.');
  await rename('assets/c.png', 'b');
  await said('That name is already taken');

  await pool.getByRole('button', { name: 'New folder' }).click();
  await pool.getByRole('textbox', { name: 'New folder' }).fill('Takes: day/1');
  await pool.getByRole('textbox', { name: 'New folder' }).press('Enter');
  await pool.locator('[data-folder="Takes day 1"]').waitFor();
  assert.ok(existsSync(join(dir, 'assets', 'Takes day 1', '.gitkeep')));
  await pool.getByRole('button', { name: 'New folder' }).click();
  await pool.getByRole('textbox', { name: 'New folder' }).fill('stills');
  await pool.getByRole('textbox', { name: 'New folder' }).press('Enter');
  await said('That name is already taken');

  await pool.locator('[data-path="assets/a.png"]').dragTo(pool.locator('[data-folder="stills"]'));
  await said('stills already has a file named “a.png”. Rename one of them first.');
  assert.ok(existsSync(join(dir, 'assets', 'a.png')), 'the taken move left the file');

  // The link's target goes while the pool still shows it: copying it in and relinking to nothing fail.
  rmSync(gone);
  await pool.locator('[data-path="assets/gone.png"]').waitFor();
  await menuItem(page, pool.locator('[data-path="assets/gone.png"]'), /^Copy into project/);
  await said('Couldn’t copy it into the project');
  answerDialog(join(outside, 'never-there.png'));
  await menuItem(page, pool.locator('[data-path="assets/gone.png"]'), 'Relink…');
  await said('Couldn’t link it there');

  // Without any dialog program, linking says so.
  rmSync(join(bin, 'zenity'));
  const asked = [];
  page.on('request', (r) => { if (r.method() === 'POST' && r.url().endsWith('/api/pick-files')) asked.push(r.url()); });
  await pool.getByRole('button', { name: 'Import media' }).first().click();
  await page.getByRole('menuitem', { name: /^Link files…/ }).click();
  await said('This system has no file dialog Studio can open. Drop the files here instead.');
  // Importing copies falls back to the browser's chooser; the landed file becomes the selection.
  await pool.getByRole('button', { name: 'Import media' }).first().click();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('menuitem', { name: /^Import files…/ }).click()]);
  const other = Buffer.concat([PNG, Buffer.from('another take')]);
  await chooser.setFiles({ name: 'a.png', mimeType: 'image/png', buffer: other });
  await pool.locator('[data-path="assets/a 2.png"][aria-pressed="true"]').waitFor({ timeout: 30000 });
  assert.deepEqual(readFileSync(join(dir, 'assets', 'a 2.png')), other);
  assert.equal(await pool.locator('[data-upload]').count(), 0);
  // The studio said once that it has no dialog: the import after it was not asked again.
  assert.equal(asked.length, 1, asked.join(' '));
  await page.close();
});

test('the Saved scope uploads a file with its progress, moves it onto a folder and deletes it, in the library on disk', async () => {
  mkdirSync(join(savedRoot, 'Music'), { recursive: true });
  rmSync(join(bin, 'zenity'), { force: true });
  const { id } = await project();
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  // Every per cent an upload row shows, as it shows them.
  await page.addInitScript(() => {
    window.percents = [];
    new MutationObserver(() => {
      const p = document.querySelector('[data-upload] [data-percent]')?.getAttribute('data-percent');
      if (p !== undefined && p !== null && window.percents.at(-1) !== Number(p)) window.percents.push(Number(p));
    }).observe(document, { subtree: true, childList: true, attributes: true });
  });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  const pool = page.locator('[data-pane="assets"]');
  await pool.locator('[data-path="assets/a.png"]').waitFor({ timeout: 30000 });
  await pool.getByRole('button', { name: 'Saved', exact: true }).click();
  await pool.locator('[data-folder="Music"]').waitFor();

  // Without a file dialog the import button opens the browser's chooser; the file lands in Saved.
  const bytes = Buffer.alloc(3 << 20, 7);
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), pool.getByRole('button', { name: 'Import media' }).click()]);
  await chooser.setFiles({ name: 'theme.mp3', mimeType: 'audio/mpeg', buffer: bytes });
  const item = pool.locator('[data-saved="saved/theme.mp3"]');
  await pool.locator('[data-saved="saved/theme.mp3"][aria-pressed="true"]').waitFor({ timeout: 30000 });
  assert.ok(readFileSync(join(savedRoot, 'theme.mp3')).equals(bytes));
  const percents = await page.evaluate(() => window.percents);
  assert.equal(percents.at(-1), 100, percents.join(' '));
  assert.deepEqual([...percents].sort((a, b) => a - b), percents);
  if (process.env.FW_SAVED_POOL_SHOT) await page.screenshot({ path: process.env.FW_SAVED_POOL_SHOT });
  // A refused upload says why and leaves no row behind.
  const [again] = await Promise.all([page.waitForEvent('filechooser'), pool.getByRole('button', { name: 'Import media' }).click()]);
  await again.setFiles({ name: 'blank.mp3', mimeType: 'audio/mpeg', buffer: Buffer.alloc(0) });
  await pool.locator('.pool-problem', { hasText: 'the file is empty' }).waitFor();
  assert.equal(await pool.locator('[data-upload]').count(), 0);
  assert.ok(!existsSync(join(savedRoot, 'blank.mp3')));
  await pool.locator('.pool-problem').getByRole('button', { name: 'Dismiss' }).click();

  await item.dragTo(pool.locator('[data-folder="Music"]'));
  for (let i = 0; i < 200 && !existsSync(join(savedRoot, 'Music', 'theme.mp3')); i++) await new Promise((r) => setTimeout(r, 100));
  assert.ok(existsSync(join(savedRoot, 'Music', 'theme.mp3')) && !existsSync(join(savedRoot, 'theme.mp3')));

  await pool.locator('[data-folder="Music"]').dblclick();
  await menuItem(page, pool.locator('[data-saved="saved/Music/theme.mp3"]'), 'Delete');
  const ask = pool.getByRole('alertdialog', { name: 'Delete this asset?' });
  assert.equal(await ask.locator('p').innerText(), 'It moves to the trash, where you can take it back.');
  await ask.getByRole('button', { name: 'Delete' }).click();
  await pool.getByText('This folder is empty').waitFor();
  assert.ok(!existsSync(join(savedRoot, 'Music', 'theme.mp3')));
  assert.ok(existsSync(join(dataHome, 'Trash', 'files', 'theme.mp3')));
  await page.close();
});

test('a file the trash will not take stays, and the pool says why in the page\'s language, Chinese here', async () => {
  const { dir, id } = await project({ 'c.png': PNG });
  // The desktop trash of the studio cannot be made: where its folder should be stands a file.
  const trash = join(dataHome, 'Trash');
  const kept = `${trash}-kept`;
  if (existsSync(trash)) renameSync(trash, kept);
  writeFileSync(trash, '');
  try {
    const ctx = await browser.newContext({ viewport: { width: 1400, height: 860 } });
    await ctx.addInitScript(() => localStorage.setItem('frindlewick.language', 'zh-CN'));
    const page = await ctx.newPage();
    await page.goto(keyedAddress(studio, `/projects/${id}`));
    const pool = page.locator('[data-pane="assets"]');
    await pool.locator('[data-path="assets/c.png"]').waitFor({ timeout: 30000 });
    await menuItem(page, pool.locator('[data-path="assets/c.png"]'), '删除');
    await pool.getByRole('alertdialog', { name: '删除此素材？' }).getByRole('button', { name: '删除' }).click();
    const problem = pool.locator('.pool-problem span');
    await problem.waitFor();
    assert.match(await problem.innerText(), /^“c\.png”无法移到回收站：回收站无法保存 \/\S* 上的文件。它仍在原处；可以用文件管理器把它彻底删除$/);
    // FW_SHOTS names a folder to keep a picture of the refusal in, for a look.
    if (process.env.FW_SHOTS) await page.screenshot({ path: join(process.env.FW_SHOTS, 'pool-trash-refused-zh.png') });
    assert.ok(existsSync(join(dir, 'assets', 'c.png')));
    await ctx.close();
  } finally {
    rmSync(trash, { force: true });
    if (existsSync(kept)) renameSync(kept, trash);
  }
});
