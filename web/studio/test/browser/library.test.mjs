// The library screens in Chromium against a real studio with a library of real projects. The studio
// is a fresh one as a newcomer starts it, with no account variables at all: no account service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { join } from 'node:path';
import { startBoth, tempFolder, studioCaller, keyedAddress, recordCalls, openChatPanel } from './harness.mjs';

let studio;
let browser;
const keyed = (path) => keyedAddress(studio, path);

// Two examples of an index of the test's own, for the chat's examples commands.
const examplesIndex = join(tempFolder('fw-examples-'), 'index.json');
writeFileSync(examplesIndex, JSON.stringify({
  repo: 'https://github.com/ann/films',
  examples: [{ folder: 'intro', title: 'The intro', duration: '0:12' }, { folder: 'trip', title: 'The trip', duration: '1:05' }],
}));

before(async () => {
  [studio, browser] = await startBoth({
    env: { FRINDLEWICK_EXAMPLES_INDEX: examplesIndex, HOME_BASE_URL: '', CLOUD_BASE_URL: '', FRINDLEWICK_LOGIN: '' },
  });
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

const api = (...a) => studioCaller(studio, assert)(...a);

// The hash and colour the screens give a folder, worked out here on their own.
function badgeColour(id) {
  let h = 0;
  for (const ch of id) for (let i = 0; i < ch.length; i++) h = (Math.imul(h, 31) + ch.charCodeAt(i)) >>> 0;
  return `hsl(${h % 360}, 62%, 52%)`;
}


async function libraryDialog(page, projectId) {
  await page.goto(keyed(`/projects/${projectId}`));
  await page.getByRole('button', { name: 'Projects', exact: true }).click();
  await page.getByRole('dialog').waitFor();
}

test('a new film made from the launcher opens in the project editor', async () => {
  const page = await browser.newPage();
  await page.goto(keyed('/'));
  await page.getByRole('button', { name: 'Start creating' }).click();
  await page.waitForFunction(() => /^\/projects\/[\w-]+$/.test(location.pathname));
  const id = new URL(page.url()).pathname.split('/').pop();
  const listed = await api('GET', 'projects');
  assert.ok(listed.projects.some((p) => p.id === id && p.name === 'Untitled'), JSON.stringify(listed));
  await page.close();
});

const artifacts = () => {
  const out = join(process.env.FW_BINARY_DIR || tempFolder(), 'test-artifacts');
  mkdirSync(out, { recursive: true });
  return out;
};

test('with no account service the editor opens as it is; the assistant, Make subtitles and Providers say what is missing', async () => {
  const said = '没有设置账号服务：启动 Studio 前用环境变量 HOME_BASE_URL 指定账号服务的地址';
  assert.deepEqual(await api('GET', 'home/status'), { required: false, logged_in: false, oem: 'drell', phone: null, configured: false });
  // A film with a page and a voice clip that has no transcript yet.
  const folder = join(tempFolder('fw-no-account-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  mkdirSync(join(folder, 'assets'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), '<!doctype html><html><head><meta name="viewport" content="width=320, height=180"></head>'
    + '<body style="margin:0;background:teal"><h1 style="color:#fff;font:28px sans-serif;margin:20px">Hello</h1>'
    + '<script>window.film = { duration: 3, width: 320, height: 180, ready: true, frame() {} };</script></body></html>');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=300:duration=3', join(folder, 'assets', 'vo.wav')]);
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [
    { clips: [{ id: 'a', src: 'shots/a.html', time: [0, 3] }] },
    { clips: [{ id: 'v', kind: 'audio', src: 'assets/vo.wav', at: 0, time: [0, 3] }] },
  ] }));
  const { project } = await api('POST', 'projects', { path: folder });

  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyed(`/projects/${project.id}`));
  await page.waitForFunction(() => [...document.querySelectorAll('iframe[title="film"]')].some((f) => f.style.opacity === '1'));
  // The preview shows the page: the film's frame of it is visible.
  const film = page.frames().find((f) => f.url().includes('/film.html'));
  await film.waitForFunction(() => document.getElementById('a')?.style.visibility === 'visible');
  assert.equal(await page.getByRole('form', { name: 'Sign in to Frindlewick' }).count(), 0);

  // The assistant: why it cannot run, and a starter still fills the composer.
  const panel = await openChatPanel(page);
  const blocked = panel.locator('[data-blocked="no-service"]');
  await blocked.waitFor();
  assert.match(await blocked.innerText(), /none is set for this studio\. Start the studio with HOME_BASE_URL naming one\./);
  const starter = 'Make a 15-second intro with the title of this project';
  await panel.getByRole('button', { name: starter }).click();
  await page.waitForFunction((t) => document.querySelector('.assistant-field')?.textContent === t, starter);
  assert.equal(await panel.getByRole('button', { name: 'Send' }).isDisabled(), true);

  // Make subtitles says what is missing at the first click, and asks nobody to spend.
  await page.getByRole('button', { name: 'Subtitles', exact: true }).first().click();
  const make = page.locator('[data-make-subtitles]');
  await make.waitFor();
  await make.click();
  const note = page.locator('[data-make-subtitles="no-service"]');
  await note.waitFor();
  assert.match(await note.innerText(), /needs an account service, and none is set for this studio/);
  assert.equal(await page.locator('[data-make-ask]').count(), 0);
  await page.screenshot({ path: join(artifacts(), 'no-account-editor.png') });

  // Settings → Providers and Services: the statement and the setting that names a service, no sign-in.
  await page.getByRole('button', { name: 'Settings' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.locator('[data-section="providers"]').click();
  await dialog.locator('[data-providers="no-service"]').waitFor();
  assert.match(await dialog.locator('[data-providers="no-service"]').innerText(), /HOME_BASE_URL=https:\/\/… frindlewick studio/);
  await page.screenshot({ path: join(artifacts(), 'no-account-providers.png') });
  await dialog.locator('[data-section="models"]').click();
  await dialog.locator('[data-services="none"]').getByText('No account service is set for this studio.', { exact: false }).waitFor();
  await page.close();

  // The routes behind them refuse at once with the one text.
  const refusal = { error: said, code: 'no-account-service' };
  for (const [method, path] of [['GET', `projects/${project.id}/agent/options`], ['POST', `projects/${project.id}/agent/prompt`],
    ['POST', `projects/${project.id}/subtitles/transcribe`], ['GET', 'home/account']]) {
    const res = await fetch(`${studio.origin}/api/${path}`, {
      method, headers: { 'x-studio-key': studio.key, origin: studio.origin, 'content-type': 'application/json' },
      body: method === 'POST' ? JSON.stringify({ session: 's1', turnId: 't1', text: 'hi' }) : undefined,
    });
    assert.deepEqual([res.status, await res.json()], [503, refusal], path);
  }
});

test('a folder\'s badge takes its colour from its id', async () => {
  const { folder } = await api('POST', 'projects/folders', { name: 'Season' });
  const { project } = await api('POST', 'projects', { name: 'Any' });
  const page = await browser.newPage();
  await libraryDialog(page, project.id);
  const badge = page.locator('.library-tree-item', { hasText: 'Season' }).locator('.library-badge');
  const [got, want] = await badge.evaluate((e, colour) => {
    const d = document.createElement('div');
    d.style.background = colour;
    return [e.style.background, d.style.background];
  }, badgeColour(folder.id));
  assert.equal(got, want);
  await page.close();
});

test('with 31 projects Recent shows 30; the launcher as it looks', async () => {
  const { projects } = await api('GET', 'projects');
  for (let i = projects.length; i < 31; i++) await api('POST', 'projects', { name: `Film ${i}` });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const first = (await api('GET', 'projects')).projects[0];
  await libraryDialog(page, first.id);
  await page.getByRole('dialog').getByRole('button', { name: 'Recent', exact: true }).click();
  await page.getByText('Recent (30)').waitFor();
  assert.equal(await page.getByRole('dialog').locator('article[data-project]').count(), 30);
  const out = join(process.env.FW_BINARY_DIR || tempFolder(), 'test-artifacts');
  mkdirSync(out, { recursive: true });
  await page.getByRole('dialog').getByRole('button', { name: 'Home' }).first().click();
  await page.screenshot({ path: join(out, 'launcher.png') });
  await page.close();
});

test('renaming to 40 wide characters keeps the first 30', async () => {
  const { project } = await api('POST', 'projects', { name: 'Rename me' });
  const page = await browser.newPage();
  const seen = recordCalls(page);
  await libraryDialog(page, project.id);
  const card = page.getByRole('dialog').locator(`article[data-project="${project.id}"]`);
  await card.hover();
  await card.getByRole('button', { name: 'More' }).click();
  await card.getByRole('menuitem', { name: 'Rename' }).click();
  await card.locator('input').fill('漢'.repeat(40));
  await card.locator('input').press('Enter');
  await card.getByText('漢'.repeat(30), { exact: true }).waitFor();
  const patch = seen.find((s) => s.startsWith(`PATCH /api/projects/${project.id}`));
  assert.ok(patch, seen.join('\n'));
  assert.equal(JSON.parse(patch.slice(patch.indexOf('{'))).name, '漢'.repeat(30));
  await page.close();
});

test('deleting a folder with two projects, one in a sub-folder, sends one folder and two project deletions', async () => {
  const { folder: top } = await api('POST', 'projects/folders', { name: 'Season' });
  const { folder: sub } = await api('POST', 'projects/folders', { name: 'Episode', parentId: top.id });
  const a = (await api('POST', 'projects', { name: 'In season' })).project;
  const b = (await api('POST', 'projects', { name: 'In episode' })).project;
  await api('PUT', `projects/${a.id}/folder`, { folderId: top.id });
  await api('PUT', `projects/${b.id}/folder`, { folderId: sub.id });
  const page = await browser.newPage();
  const seen = recordCalls(page);
  await libraryDialog(page, a.id);
  const card = page.locator(`[data-folder="${top.id}"]`);
  await card.hover();
  await card.getByRole('button', { name: 'More' }).click();
  await card.getByRole('menuitem', { name: 'Delete folder' }).click();
  await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click();
  await page.waitForFunction(() => !document.querySelector('.library-tree-item'));
  const deadline = Date.now() + 20000;
  while (seen.filter((s) => s.startsWith('DELETE')).length < 3 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  const deletes = seen.filter((s) => s.startsWith('DELETE')).sort();
  assert.deepEqual(deletes, [`DELETE /api/projects/${a.id}`, `DELETE /api/projects/${b.id}`, `DELETE /api/projects/folders/${top.id}`].sort());
  await page.close();
});


test('the library dialog: a themed sort menu with a check mark, Escape closing the menu and then the dialog', async () => {
  const { project } = await api('POST', 'projects', { name: 'Sorted' });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await libraryDialog(page, project.id);
  const dialog = page.getByRole('dialog');
  // Opened from the title bar, the focus still on its button: Escape closes the dialog.
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.getByRole('button', { name: 'Projects', exact: true }).click();
  await dialog.getByRole('button', { name: 'Sort: Recently opened' }).click();
  const menu = page.getByRole('menu', { name: 'Sort' });
  await menu.waitFor();
  assert.deepEqual(await menu.getByRole('menuitemcheckbox').evaluateAll((els) => els.map((e) => [e.textContent, e.getAttribute('aria-checked')])),
    [['✓Recently opened', 'true'], ['Newest', 'false'], ['Oldest', 'false'], ['Longest', 'false'], ['Name (A–Z)', 'false']]);
  // The theme's panel colour, not the system's white list.
  assert.notEqual(await menu.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(255, 255, 255)');
  await page.screenshot({ path: '/tmp/i59-sort.png' });
  await menu.getByRole('menuitemcheckbox', { name: 'Name (A–Z)' }).click();
  await dialog.getByRole('button', { name: 'Sort: Name (A–Z)' }).click();
  await menu.waitFor();
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  assert.equal(await dialog.count(), 1, 'Escape closes the menu only');
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.close();
});

test('a project card gains its duration line once its poster was drawn, without a reload', async () => {
  const folder = join(tempFolder('fw-library-'), 'nine');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), '<!doctype html><html><body style="margin:0;background:teal">'
    + '<script>window.film = { duration: 9, ready: Promise.resolve(), frame() {} };</script></body></html>');
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'a', src: 'shots/a.html', time: [0, 9] }] }] }));
  const { project } = await api('POST', 'projects', { path: folder });
  assert.equal(project.duration, undefined, 'no length known before anything drew the film');
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  const other = await api('POST', 'projects', { name: 'Elsewhere' });
  await libraryDialog(page, other.project.id);
  await page.getByRole('dialog').getByRole('searchbox').fill('nine');
  const card = page.locator(`article[data-project="${project.id}"]`);
  await card.locator('img').waitFor({ state: 'attached', timeout: 60000 });
  await card.getByText(/ \| 0:09$/).waitFor({ timeout: 90000 });
  await page.close();
});

test('the chat opens the examples gallery on an example and closes it; a library the person opened stays', async () => {
  const folder = join(tempFolder('fw-lib-examples-'), 'film');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [] }));
  const { project } = await api('POST', 'projects', { path: folder });
  const ctx = await browser.newContext();
  await ctx.addInitScript(() => {
    window.frindlewickHost = { version: 1, onCommand: (h) => { window.__command = h; return () => {}; } };
  });
  const page = await ctx.newPage();
  await page.goto(keyed(`/projects/${project.id}`));
  await page.getByRole('button', { name: 'Projects', exact: true }).waitFor();
  const listed = (await api('GET', 'examples')).examples;
  const trip = listed.find((e) => e.title === 'The trip');
  assert.ok(trip, JSON.stringify(listed));
  await page.evaluate((id) => window.__command({ type: 'show-examples', open: id }), trip.id);
  const dialog = page.getByRole('dialog');
  await dialog.locator(`.example-card[aria-current="true"][data-example="${trip.id}"]`).waitFor();
  assert.equal(await dialog.locator('.example-card').count(), 2);
  await page.evaluate(() => window.__command({ type: 'close-examples' }));
  await dialog.waitFor({ state: 'detached' });
  // The person's own library is not the chat's to close.
  await page.getByRole('button', { name: 'Projects', exact: true }).click();
  await dialog.waitFor();
  await page.evaluate(() => window.__command({ type: 'close-examples' }));
  await page.evaluate(() => window.__command({ type: 'seek', time: 0 }));
  assert.equal(await dialog.count(), 1);
  await ctx.close();
});

// Drags what `paths` names from "the file manager" onto the page's middle, as Chromium sends a drag of
// local files and folders, and waits until the page has had the drop. The protocol answers a drop
// before the page has handled it, so its session stays open until then; a drag the browser did not
// hand the page at all (seen on a loaded machine, its drop event never fired) is sent again, once.
async function dragIn(page, paths) {
  const cdp = await page.context().newCDPSession(page);
  const data = { items: [], files: paths, dragOperationsMask: 1 };
  const [x, y] = [640, 400];
  await page.evaluate(() => { window.__drops = 0; window.addEventListener('drop', () => { window.__drops++; }, true); });
  for (let round = 0; round < 2; round++) {
    for (const type of ['dragEnter', 'dragOver', 'drop']) await cdp.send('Input.dispatchDragEvent', { type, x, y, data });
    const seen = await page.waitForFunction(() => window.__drops > 0, null, { timeout: 10000 }).then(() => true, () => false);
    if (seen) break;
    console.log(`# the page had no drop event of the drag of ${paths.join(', ')}; dragging again`);
  }
  await cdp.detach();
}

// The desktop program's home tab with a bridge of the test's own: it tells the paths of what was
// dropped, as the program's does (none without `paths`), and keeps the projects it is asked to open
// in tabs.
async function pageWithPaths(paths) {
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.addInitScript((paths) => {
    window.__opened = [];
    window.frindlewickHost = {
      version: 1,
      tabs: { list: async () => ({ tabs: [] }), open: (id) => window.__opened.push(id) },
      ...(paths ? { folders: { pathOf: (f) => paths[f.name] ?? '' } } : {}),
    };
  }, paths);
  const page = await ctx.newPage();
  await page.goto(keyed('/'));
  await page.getByRole('button', { name: /^Start creating/ }).waitFor();
  return page;
}

test('a folder dropped from the file manager, after a file, opens as its project and is listed', async () => {
  const work = tempFolder('fw-lib-drop-');
  const folder = join(work, 'Dropped film');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [] }));
  writeFileSync(join(work, 'notes.txt'), 'x');
  const page = await pageWithPaths({ 'Dropped film': folder, 'notes.txt': join(work, 'notes.txt') });
  await dragIn(page, [join(work, 'notes.txt'), folder]);
  await page.waitForFunction(() => window.__opened.length > 0);
  const [id] = await page.evaluate(() => window.__opened);
  const listed = (await api('GET', 'projects')).projects.find((p) => p.id === id);
  assert.equal(listed?.path, folder, JSON.stringify(listed));
  await page.context().close();
});

test('a drop of files only flashes how to drop a folder; without a bridge the library takes no drop', async () => {
  const work = tempFolder('fw-lib-drop-files-');
  writeFileSync(join(work, 'clip.mp4'), 'x');
  const before = (await api('GET', 'projects')).projects.length;
  const page = await pageWithPaths({ 'clip.mp4': join(work, 'clip.mp4') });
  await dragIn(page, [join(work, 'clip.mp4')]);
  const flash = page.locator('.library-flash');
  await flash.getByText('Drop a folder to open it as a project.', { exact: true }).waitFor();
  const out = join(process.env.FW_BINARY_DIR || tempFolder(), 'test-artifacts');
  mkdirSync(out, { recursive: true });
  await page.screenshot({ path: join(out, 'library-drop-files.png') });
  assert.deepEqual(await page.evaluate(() => window.__opened), []);
  await page.context().close();

  // A bridge without folders (as a plain browser has none): the drop is left to the page.
  const plain = await pageWithPaths(null);
  const taken = await plain.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File([], 'Film', { type: 'inode/directory' }));
    const target = document.querySelector('.library-main');
    const over = new DragEvent('dragover', { dataTransfer: dt, bubbles: true, cancelable: true });
    const drop = new DragEvent('drop', { dataTransfer: dt, bubbles: true, cancelable: true });
    target.dispatchEvent(over);
    target.dispatchEvent(drop);
    return [over.defaultPrevented, drop.defaultPrevented];
  });
  assert.deepEqual(taken, [false, false]);
  assert.equal(await plain.locator('.library-flash').count(), 0);
  assert.equal((await api('GET', 'projects')).projects.length, before);
  await plain.context().close();
});
