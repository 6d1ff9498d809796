// The launcher's folders and pictures in Chromium against a real studio: "Open folder…" through the
// system's folder dialog (a fake zenity first on the studio's PATH) and, without one, the in-app
// folder browser; covers chosen and dropped; the film's poster drawn by the studio.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, cpSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startBoth, tempFolder, studioCaller, keyedAddress, recordCalls } from './harness.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../../..');
const userHome = tempFolder('fw-editor-user-');
const bin = tempFolder('fw-editor-bin-');
const zenity = join(bin, 'zenity');
let studio;
let browser;
const keyed = (path) => keyedAddress(studio, path);
const api = (...a) => studioCaller(studio, assert)(...a);

// A zenity that records its arguments (one a line) and answers as the test tells it.
function fakeZenity(output, code) {
  writeFileSync(join(bin, 'answer'), output);
  writeFileSync(zenity, `#!/bin/sh\nprintf '%s\\n' "$@" > '${bin}/args'\ncat '${bin}/answer'\nexit ${code}\n`);
  chmodSync(zenity, 0o755);
  rmSync(join(bin, 'args'), { force: true });
}
const zenityArgs = () => (existsSync(join(bin, 'args')) ? readFileSync(join(bin, 'args'), 'utf8').split('\n').slice(0, -1) : null);

// "Open folder…" stands in the header's Import menu.
async function openFolderItem(scope) {
  await scope.getByRole('button', { name: 'Import' }).click();
  await scope.getByRole('menuitem', { name: 'Open folder…' }).click();
}

function film(folder) {
  cpSync(join(repo, 'examples', 'hello'), folder, { recursive: true });
  return folder;
}


// The launcher over a project page: the page at "/" opens a project once there are some.
async function launcher(page) {
  const { projects } = await api('GET', 'projects');
  if (projects.length === 0) {
    await page.goto(keyed('/'));
    return page;
  }
  await page.goto(keyed(`/projects/${projects[0].id}`));
  await page.getByRole('button', { name: 'Projects', exact: true }).click();
  return page.getByRole('dialog').first();
}

before(async () => {
  [studio, browser] = await startBoth({ env: { PATH: `${bin}:${process.env.PATH}`, HOME: userHome } });
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

test('"Open folder…" opens the folder the system dialog chose, and nothing when it is cancelled', async () => {
  const chosen = film(join(userHome, 'Chosen film'));
  const page = await browser.newPage();
  const seen = recordCalls(page);
  await page.goto(keyed('/'));

  fakeZenity('', 1);
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/pick-folder'));
  await openFolderItem(page);
  assert.equal(await (await answered).text(), '{"path":null}');
  assert.deepEqual(zenityArgs(), ['--file-selection', '--directory', '--title=Open folder…']);
  assert.equal(new URL(page.url()).pathname, '/');
  assert.ok(!seen.some((s) => s.startsWith('POST /api/projects ')), seen.join('\n'));

  fakeZenity(`${chosen}\n`, 0);
  await openFolderItem(page);
  await page.waitForFunction(() => /^\/projects\/[\w-]+$/.test(location.pathname), null, { timeout: 30000 });
  const id = new URL(page.url()).pathname.split('/').pop();
  const { projects } = await api('GET', 'projects');
  assert.equal(projects.find((p) => p.id === id)?.path, chosen);
  assert.ok(seen.includes(`POST /api/projects ${JSON.stringify({ path: chosen, create: false })}`), seen.join('\n'));
  await page.close();
});

test('without a dialog program the folder browser opens a film below the home folder', async () => {
  rmSync(zenity, { force: true });
  mkdirSync(join(userHome, 'Shelf'), { recursive: true });
  const inside = film(join(userHome, 'Shelf', 'Take 2'));
  mkdirSync(join(userHome, 'Shelf', 'Take 10'));
  const page = await browser.newPage();
  await openFolderItem(await launcher(page));
  const dialog = page.getByRole('dialog', { name: 'Open folder' });
  await dialog.waitFor();
  await dialog.locator('.folder-browser-item', { hasText: 'Shelf' }).locator('.folder-browser-enter').click();
  const items = dialog.locator('.folder-browser-item');
  await items.first().waitFor();
  assert.deepEqual(await items.locator('.folder-browser-enter span:not(.badge)').allTextContents(), ['Take 2', 'Take 10']);
  assert.equal(await dialog.getByRole('textbox', { name: 'Folder path' }).inputValue(), join(userHome, 'Shelf'));
  // A folder outside the home folder is refused in the dialog, which keeps its listing.
  await dialog.getByRole('textbox', { name: 'Folder path' }).fill('/');
  await dialog.getByRole('button', { name: 'Go' }).click();
  await dialog.getByRole('alert').filter({ hasText: 'Only folders in your home folder are shown here.' }).waitFor();
  assert.equal(await items.count(), 2);

  const take2 = items.filter({ hasText: 'Take 2' });
  await take2.hover();
  const from = new URL(page.url()).pathname;
  await take2.getByRole('button', { name: 'Open' }).click();
  await page.waitForFunction((start) => /^\/projects\/[\w-]+$/.test(location.pathname) && location.pathname !== start, from, { timeout: 30000 });
  const id = new URL(page.url()).pathname.split('/').pop();
  const { projects } = await api('GET', 'projects');
  assert.equal(projects.find((p) => p.id === id)?.path, inside);
  await page.close();
});

test('a cover chosen from the computer shows, and the automatic poster is drawn from the film', async () => {
  const { project } = await api('POST', 'projects', { path: film(join(userHome, 'Poster film')) });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const seen = recordCalls(page);
  const card = (await launcher(page)).locator(`article[data-project="${project.id}"]`);
  const picture = card.locator('.library-picture img');
  // The poster is drawn by the studio's own browser: it may answer 503 first and come on a retry.
  await page.waitForFunction((id) => {
    const img = document.querySelector(`article[data-project="${id}"] .library-picture img`);
    return img && img.complete && img.naturalWidth > 0;
  }, project.id, { timeout: 120000 });
  assert.equal(await picture.evaluate((i) => i.naturalWidth), 640 * 480 / 1920);
  assert.ok(existsSync(join(project.path, '.film', 'cache', 'film-poster.jpg')));

  await card.hover();
  await card.getByRole('button', { name: 'More' }).click();
  const chooser = page.waitForEvent('filechooser');
  await card.getByRole('menuitem', { name: 'Change cover…' }).click();
  await (await chooser).setFiles(join(repo, 'examples', 'hello', 'still.png'));
  await page.waitForFunction((id) => /\/poster\?cover=\d+/.test(document.querySelector(`article[data-project="${id}"] .library-picture img`)?.getAttribute('src') ?? ''), project.id);
  assert.ok(existsSync(join(project.path, '.film', 'cover.png')));
  assert.ok(seen.includes(`PUT /api/projects/${project.id}/cover`), seen.join('\n'));

  await card.hover();
  await card.getByRole('button', { name: 'More' }).click();
  await card.getByRole('menuitem', { name: 'Use the automatic cover' }).click();
  await page.waitForFunction((id) => (document.querySelector(`article[data-project="${id}"] .library-picture img`)?.getAttribute('src') ?? '').endsWith('/poster'), project.id);
  assert.ok(!existsSync(join(project.path, '.film', 'cover.png')));
  await page.close();
});

test('a new film takes the subtitle style last chosen, switched on', async () => {
  const page = await browser.newPage();
  const before = new Set((await api('GET', 'projects')).projects.map((p) => p.id));
  const library = await launcher(page);
  await page.evaluate(() => localStorage.setItem('frindlewick.subtitles', JSON.stringify({ look: 'bar', on: false, fadeMs: 200 })));
  await library.getByRole('button', { name: 'Start creating' }).click();
  await page.waitForFunction((known) => {
    const id = location.pathname.split('/').pop();
    return /^\/projects\/[\w-]+$/.test(location.pathname) && !known.includes(id);
  }, [...before], { timeout: 30000 });
  const id = new URL(page.url()).pathname.split('/').pop();
  const { projects } = await api('GET', 'projects');
  const style = JSON.parse(readFileSync(join(projects.find((p) => p.id === id).path, '.film', 'subtitles.json'), 'utf8'));
  assert.equal(style.on, true);
  assert.equal(style.fadeMs, 200);
  assert.equal(style.box.opacity, 0.62);
  assert.equal(style.stroke, null);
  await page.close();
});
