// The screens around the project page in Chromium against a real studio: the settings dialog, the
// versions panel following the history and its actions (restore, preview, copy, delete), the media pool's thumbnails and rename, a video this
// browser cannot decode prepared through its proxy, and real exports from the export center: a video, a poster, a GIF,
// slides, stills, a video of one clip, the subtitles and the project, a video with its options and a
// batch followed in the export tray, a batch's summary once it ends, and Jianying and CapCut drafts written
// into stand-in drafts folders (one of them refusing the draft).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, unlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { startBoth, tempFolder, studioCaller, keyedAddress } from './harness.mjs';
import { scale, until } from './timeline-helpers.mjs';

let studio;
let browser;
const keyed = (path) => keyedAddress(studio, path);
// The desktop's opener, in place of the person's: it writes down what it was asked to open.
const opener = tempFolder('fw-screens-opener-');
const opened = join(opener, 'opened.log');
// The local application data folder the studio looks for the draft-based editors' folders in.
const appData = tempFolder('fw-screens-appdata-');

before(async () => {
  writeFileSync(join(opener, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${opened}'\n`, { mode: 0o755 });
  // Files a restored version no longer holds go to a trash of the test's own.
  [studio, browser] = await startBoth({ env: { FRINDLEWICK_TRASH_DIR: tempFolder('fw-screens-trash-'), PATH: `${opener}:${process.env.PATH}`,
    LOCALAPPDATA: appData } });
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

const api = (...a) => studioCaller(studio, assert)(...a);
const shot = (colour) => `<!doctype html><html><body style="margin:0;background:${colour}"><h1>${colour}</h1>`
  + '<script>window.film = { duration: 1, frame() {} };</script></body></html>';

/** A project folder with a page shot, a picture and, when asked, a video and more tracks, opened in the studio. */
async function project(clips = [{ id: 'a', src: 'shots/a.html', time: [0, 1] }], media = () => {}, moreTracks = []) {
  const folder = join(tempFolder('fw-screens-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  mkdirSync(join(folder, 'assets'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), shot('teal'));
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=orange:size=64x36', '-frames:v', '1', join(folder, 'assets', 'still.png')]);
  media(folder);
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [{ clips }, ...moreTracks] }));
  const { project: p } = await api('POST', 'projects', { path: folder });
  return { id: p.id, folder };
}

/** Keeps every text a running export row shows, as the page draws it, in window.rowTexts. */
function watchRowTexts(page) {
  return page.evaluate(() => {
    window.rowTexts = [];
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('.export-jobs li[data-status="running"] .muted')) window.rowTexts.push(el.textContent);
    }).observe(document.body, { subtree: true, childList: true, characterData: true });
  });
}

/** Waits until the center shows `count` finished rows, and fails with the jobs' own words when one failed. */
async function rowsFinished(center, id, count, timeout = 150000) {
  const told = async () => JSON.stringify((await api('GET', `projects/${id}/exports`)).exports);
  try {
    await center.locator('li[data-status="done"], li[data-status="failed"]').nth(count - 1).waitFor({ timeout });
  } catch (e) {
    throw new Error(`${e.message}\nthe studio's jobs: ${await told()}`);
  }
  assert.equal(await center.locator('li[data-status="failed"]').count(), 0, await told());
}

/** Stops an export that is still running and waits for it to end, so a failed test leaves no export drawing or writing for the next. */
async function stopExport(id, jobId) {
  const now = async () => (await api('GET', `projects/${id}/exports`)).exports.find((j) => j.id === jobId);
  if ((await now())?.status !== 'running') return;
  await api('DELETE', `projects/${id}/exports/${jobId}`);
  await until('the export stopped', async () => (await now())?.status !== 'running', 60000);
}

async function openPage(id, { before } = {}) {
  const page = await browser.newPage({ viewport: { width: 1400, height: 860 } });
  await before?.(page);
  await page.goto(keyed(`/projects/${id}`));
  await page.locator('[data-pane="assets"]').waitFor();
  return page;
}

/** The project's page with its export center open, once the timeline shows its first clip. */
async function openCenter(id) {
  const page = await openPage(id);
  await page.locator('.timeline-block[data-clip="a"]').waitFor();
  await page.getByRole('button', { name: 'Export', exact: true }).first().click();
  const center = page.getByRole('dialog', { name: 'Export' });
  await center.waitFor();
  return { page, center };
}

test('the settings dialog: sections, search, a playback switch written to the preferences, Escape', async () => {
  const { id } = await project();
  const page = await openPage(id);
  await page.getByRole('button', { name: 'Settings' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  const sections = await dialog.locator('nav [data-section]').evaluateAll((els) => els.map((e) => e.dataset.section));
  assert.deepEqual(sections, ['general', 'providers', 'models', 'shortcuts', 'advanced', 'developer']);
  assert.ok(await dialog.getByRole('heading', { name: 'General' }).isVisible());
  await dialog.getByRole('searchbox', { name: 'Search' }).fill('proxy');
  assert.deepEqual(await dialog.locator('nav [data-section]').evaluateAll((els) => els.map((e) => e.dataset.section)), ['advanced']);
  const proxies = dialog.getByRole('switch', { name: 'Proxies for heavy footage' });
  await proxies.waitFor();
  assert.equal(await proxies.isChecked(), true);
  await proxies.click();
  for (let i = 0; i < 100 && (await api('GET', 'prefs')).proxies.on !== false; i++) await page.waitForTimeout(100);
  assert.equal((await api('GET', 'prefs')).proxies.on, false);
  await dialog.getByRole('searchbox', { name: 'Search' }).fill('nothing like this');
  await dialog.getByText('No settings match').waitFor();
  await dialog.getByRole('searchbox', { name: 'Search' }).fill('shortcuts');
  await dialog.locator('section[data-section="shortcuts"]').waitFor();
  // This studio has no account service: Services says so, and its Connect leads to Providers with
  // the search cleared, which says how to name one.
  await dialog.getByRole('searchbox', { name: 'Search' }).fill('services');
  await dialog.locator('[data-services="none"]').getByText('No account service is set for this studio.', { exact: false }).waitFor();
  await dialog.locator('[data-services="none"]').getByRole('button', { name: 'Connect' }).click();
  await dialog.getByRole('heading', { name: 'Providers' }).waitFor();
  await dialog.locator('[data-providers="no-service"]').waitFor();
  assert.equal(await dialog.getByRole('searchbox', { name: 'Search' }).inputValue(), '');
  // Each section as the person sees it (looked at for light native controls and cut-off text).
  const shots = process.env.FW_SHOTS || tempFolder('fw-settings-shot-');
  for (const section of sections) {
    await dialog.locator(`nav [data-section="${section}"]`).click();
    await dialog.locator(`nav [data-section="${section}"][aria-current="page"]`).waitFor();
    await page.screenshot({ path: join(shots, `settings-${section}.png`) });
  }
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await api('PATCH', 'prefs', { proxies: { on: true } });
  await page.close();
});

test('the language is chosen from a themed menu with a check mark; the choice is kept and shown', async () => {
  const { id } = await project();
  const page = await openPage(id);
  await page.getByRole('button', { name: 'Settings' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('button', { name: 'Language: Same as the system' }).click();
  const menu = page.getByRole('menu', { name: 'Language' });
  assert.deepEqual(await menu.getByRole('menuitemcheckbox').evaluateAll((els) => els.map((e) => e.getAttribute('aria-checked') === 'true')),
    [true, false, false, false, false, false]);
  assert.notEqual(await menu.evaluate((e) => getComputedStyle(e).backgroundColor), 'rgb(255, 255, 255)');
  await menu.getByRole('menuitemcheckbox', { name: 'Español' }).click();
  await menu.waitFor({ state: 'detached' });
  // The dialog now speaks Spanish, its own name included.
  const shown = page.getByRole('dialog').getByRole('button', { name: /: Español$/ });
  await shown.waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.lang), 'es');
  await shown.click();
  await page.getByRole('menuitemcheckbox', { name: 'Español', checked: true }).waitFor();
  await page.keyboard.press('Escape');
  await page.getByRole('menuitemcheckbox').first().waitFor({ state: 'detached' });
  assert.equal(await page.getByRole('dialog').count(), 1, 'Escape closes the menu only');
  await page.evaluate(() => localStorage.clear());
  await page.close();
});

test('the versions panel lists a version saved from it, and follows the folder\'s changes', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  await page.getByRole('button', { name: 'Versions' }).click();
  const panel = page.getByRole('dialog', { name: 'Versions' });
  await panel.waitFor();
  await panel.locator('.versions-changes:not([data-changes="0"])').waitFor();
  // Before the first version there is no last version to compare the folder with.
  assert.match(await panel.locator('.versions-changes').innerText(), /^No version saved yet: (1 file|\d+ files) to keep in the first one$/);
  await panel.getByRole('textbox', { name: 'Name this version' }).fill('First cut');
  await panel.getByRole('button', { name: 'Save version' }).click();
  // The history event after the save brings the new version into the list.
  await panel.getByText('First cut').waitFor({ timeout: 30000 });
  await panel.locator('.versions-changes[data-changes="0"]').waitFor({ timeout: 30000 });
  // A file written from outside shows as a change once the folder settles.
  writeFileSync(join(folder, 'shots', 'b.html'), shot('plum'));
  await panel.locator('.versions-changes:not([data-changes="0"])').waitFor({ timeout: 30000 });
  await page.close();
});

const shots = tempFolder('fw-screens-shots-');
/** Keeps a screenshot of what the person sees, to be looked at. */
const look = (page, name) => page.screenshot({ path: join(process.env.FW_SHOTS || shots, `${name}.png`) });

/** The versions panel of an open project page, and its actions as a person does them. */
function versionsPanel(page) {
  const panel = page.getByRole('dialog', { name: 'Versions' });
  const row = (commit) => panel.locator(`.versions-list li[data-commit="${commit}"]:not([data-deleted])`);
  return {
    panel, row,
    async open() {
      await page.getByRole('button', { name: 'Versions' }).click();
      await panel.waitFor();
    },
    async save(name) {
      await panel.getByRole('textbox', { name: 'Name this version' }).fill(name);
      await panel.getByRole('button', { name: 'Save version' }).click();
      await panel.locator('.version-name', { hasText: new RegExp(`^${name}$`) }).waitFor({ timeout: 30000 });
      await panel.locator('.versions-changes[data-changes="0"]').waitFor({ timeout: 30000 });
    },
    /** Presses a version's tool (shown as the pointer is over it) and gives the question it asks. */
    async tool(commit, label, tool) {
      await row(commit).hover();
      await row(commit).getByRole('button', { name: `${tool}: ${label}` }).click();
    },
  };
}

/** The versions of a project by name, as the studio lists them. */
async function versionsByName(id) {
  const { versions, status } = await api('GET', `projects/${id}/history`);
  return { head: status.head, byName: Object.fromEntries(versions.map((v) => [v.name, v.commit])), versions };
}

/** Drags a timeline block later by `ms` of film time and waits for film.html to change. */
async function dragLater(page, block, folder, ms) {
  const before = readFileSync(join(folder, 'film.html'), 'utf8');
  const { pxPerMs } = await scale(page);
  const box = await block.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + (ms / 2) * pxPerMs, box.y + box.height / 2, { steps: 4 });
  await page.mouse.move(box.x + box.width / 2 + ms * pxPerMs, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  await until('the moved clip in film.html', () => readFileSync(join(folder, 'film.html'), 'utf8') !== before);
}

test('the versions panel restores, previews, copies and deletes versions, each step on disk', async () => {
  const { id, folder } = await project([{ id: 'a', src: 'shots/a.html', time: [0, 2] }]);
  // Without the main track's magnet the lone clip stays where it is let go.
  const page = await openPage(id, { before: (p) => p.addInitScript(() => localStorage.setItem('frindlewick.timeline.mainTrackMagnet', '0')) });
  const block = page.locator('.timeline-block[data-clip="a"]');
  await block.waitFor();
  const at = async () => (await block.boundingBox()).x;
  const startX = await at();
  const vp = versionsPanel(page);
  await vp.open();
  await vp.panel.locator('.versions-changes:not([data-changes="0"])').waitFor();
  await vp.save('v1');
  const v1Film = readFileSync(join(folder, 'film.html'), 'utf8');
  // The first version said nothing of the changes before it existed; now there is one to compare with.
  assert.equal(await vp.panel.locator('.versions-changes').innerText(), 'No changes since the last version');

  // The film changes: the clip moves later and a file is added. The current state says what changed.
  await dragLater(page, block, folder, 500);
  writeFileSync(join(folder, 'shots', 'extra.html'), shot('plum'));
  await vp.panel.locator('.versions-now-summary', { hasText: '1 scene edited' }).waitFor({ timeout: 30000 });
  await vp.save('v2');
  const v2Film = readFileSync(join(folder, 'film.html'), 'utf8');
  // One more move, left unsaved: restoring keeps it as a version first.
  await dragLater(page, block, folder, 300);
  await vp.panel.locator('.versions-changes:not([data-changes="0"])').waitFor({ timeout: 30000 });
  const undo = page.locator('.timeline-toolbar').getByRole('button', { name: 'Undo', exact: true });
  assert.equal(await undo.isDisabled(), false);
  const { byName } = await versionsByName(id);
  // Each version shows its kind, time and the files it changed.
  await vp.row(byName.v2).locator('.version-summary', { hasText: /1 file added · 1 changed/ }).waitFor();
  await look(page, 'versions-list');

  // Restore v1 from its tool: the question says the unsaved change is kept.
  await vp.tool(byName.v1, 'v1', 'Restore');
  const ask = vp.panel.getByRole('alertdialog', { name: 'Restore “v1”?' });
  await ask.waitFor();
  assert.match(await ask.innerText(), /(Your unsaved change is kept: it is|Your \d+ unsaved changes are kept: they are) saved first as the version Before restoring “v1”\./);
  await look(page, 'versions-restore-ask');
  // The steps the panel shows as the restore goes: keeping the unsaved change, then the switch.
  await page.evaluate(() => {
    window.versionSteps = [];
    new MutationObserver(() => {
      const step = document.querySelector('.versions-work')?.getAttribute('data-step');
      if (step && window.versionSteps.at(-1) !== step) window.versionSteps.push(step);
    }).observe(document.body, { subtree: true, childList: true, attributes: true });
  });
  await ask.getByRole('button', { name: 'Restore', exact: true }).click();
  await page.locator('.toast', { hasText: 'Restored “v1”' }).waitFor({ timeout: 60000 });
  assert.equal(readFileSync(join(folder, 'film.html'), 'utf8'), v1Film);
  assert.equal(existsSync(join(folder, 'shots', 'extra.html')), false);
  // The editor read the project again: the clip is back where it was, and there is nothing to undo.
  await until('the clip back at its v1 place', async () => Math.abs((await at()) - startX) < 2);
  await until('an empty undo history', () => undo.isDisabled());
  const after = await versionsByName(id);
  assert.equal(after.head, byName.v1);
  assert.equal(after.versions[0].name, 'Before restoring “v1”');
  await vp.row(byName.v1).locator('.version-current').waitFor();
  assert.deepEqual(await page.evaluate(() => window.versionSteps), ['save', 'checkout']);
  await look(page, 'versions-restored');

  // Preview v2 in the viewer, and back: the folder stays at v1.
  const previewed = page.waitForResponse((r) => r.url().includes(`/history/versions/${byName.v2}/preview`));
  await vp.row(byName.v2).dblclick();
  const shown = await (await previewed).json();
  const view = page.locator(`[data-version-preview="${byName.v2}"]`);
  await view.getByText('Version “v2”: not the current film').waitFor();
  await view.locator('iframe').first().waitFor();
  // The studio serves the version's film.html (with its film-origin scripts put in): the clip as at v2.
  const clipTag = (text) => /<iframe id="a"[^>]*\sat="([^"]*)"/.exec(text)?.[1];
  assert.notEqual(clipTag(v2Film), clipTag(v1Film));
  assert.equal(clipTag(await (await fetch(`${shown.folder}film.html`)).text()), clipTag(v2Film));
  // Once the version's film has said its length, the position bar moves through it.
  await page.locator(`[data-version-preview="${byName.v2}"]:not([data-duration="0"])`).waitFor();
  await view.getByRole('slider', { name: 'Position' }).fill('1.2');
  await view.getByText(/^00:00:01:\d+ \/ 00:00:02:\d+$/).waitFor();
  await look(page, 'versions-preview');
  await view.getByRole('button', { name: 'Back to the current film' }).click();
  await view.waitFor({ state: 'detached' });
  assert.equal(readFileSync(join(folder, 'film.html'), 'utf8'), v1Film);

  // Copy v1 as a project, named as the studio names it, and open it.
  await vp.tool(byName.v1, 'v1', 'Copy as a project');
  const copyAsk = vp.panel.getByRole('alertdialog', { name: 'Copy “v1” as a new project?' });
  assert.equal(await copyAsk.getByRole('textbox', { name: 'Name of the new project' }).getAttribute('placeholder'), 'film copy');
  await copyAsk.getByRole('button', { name: 'Copy', exact: true }).click();
  const copied = vp.panel.locator('.versions-copied');
  await copied.getByText('Copied as “film copy”.').waitFor({ timeout: 60000 });
  const copy = (await api('GET', 'projects')).projects.find((p) => p.name === 'film copy');
  assert.ok(copy, 'the copy is in the library');
  assert.equal(readFileSync(join(copy.path, 'film.html'), 'utf8'), v1Film);
  assert.equal(existsSync(join(copy.path, 'shots', 'extra.html')), false);
  assert.ok(existsSync(join(copy.path, 'shots', 'a.html')));
  await look(page, 'versions-copied');
  await copied.getByRole('button', { name: 'Open' }).click();
  await page.waitForURL((u) => u.pathname === `/projects/${copy.id}`);
  await page.locator('.timeline-block[data-clip="a"]').waitFor();

  // Back in the project, delete v2: it leaves the list and is marked deleted in the store.
  await page.goto(keyed(`/projects/${id}`));
  await page.locator('.timeline-block[data-clip="a"]').waitFor();
  const back = versionsPanel(page);
  await back.open();
  // This time from the version's menu, as a right click opens it.
  await back.row(byName.v2).click({ button: 'right' });
  await page.getByRole('menu', { name: 'v2' }).waitFor();
  await look(page, 'versions-menu');
  await page.getByRole('menu', { name: 'v2' }).getByRole('menuitem', { name: 'Delete' }).click();
  const delAsk = back.panel.getByRole('alertdialog', { name: 'Delete “v2”?' });
  await delAsk.getByRole('button', { name: 'Delete', exact: true }).click();
  await back.row(byName.v2).waitFor({ state: 'detached', timeout: 30000 });
  assert.ok(readFileSync(join(folder, '.film', 'history', 'deleted-versions.json'), 'utf8').includes(byName.v2));
  assert.equal((await versionsByName(id)).byName.v2, undefined);
  // The current version has no delete.
  await back.row(byName.v1).hover();
  assert.equal(await back.row(byName.v1).getByRole('button', { name: 'Delete: v1' }).isDisabled(), true);
  // A deleted version can be brought back from the end of the list.
  await back.panel.getByRole('button', { name: 'Deleted versions (1)' }).click();
  const gone = back.panel.getByRole('list', { name: 'Deleted versions' });
  await gone.getByRole('button', { name: 'Bring back: v2' }).waitFor();
  await look(page, 'versions-deleted');
  await gone.getByRole('button', { name: 'Bring back: v2' }).click();
  await back.row(byName.v2).waitFor({ timeout: 30000 });
  await gone.locator('li').first().waitFor({ state: 'detached' });
  assert.equal(readFileSync(join(folder, '.film', 'history', 'deleted-versions.json'), 'utf8').includes(byName.v2), false);
  assert.equal((await versionsByName(id)).byName.v2, byName.v2);
  await page.close();
});

test('a restore goes ahead while an export runs; changes that come during a restore are refused in the person\'s words and nothing is lost', async (t) => {
  // Ten minutes of a page: an export that is still drawing when the restore is over, on the fastest machine.
  const { id, folder } = await project([{ id: 'a', src: 'shots/a.html', time: [0, 600] }]);
  await api('POST', `projects/${id}/history/save`, { message: 'v1' });
  const v1Film = readFileSync(join(folder, 'film.html'), 'utf8');
  writeFileSync(join(folder, 'shots', 'b.html'), shot('plum'));
  await api('POST', `projects/${id}/history/save`, { message: 'v2' });
  const { byName } = await versionsByName(id);
  const page = await openPage(id);
  await page.locator('.timeline-block[data-clip="a"]').waitFor();
  const { export: job } = await api('POST', `projects/${id}/exports`, { kind: 'video' });
  t.after(() => stopExport(id, job.id));
  const now = async () => (await api('GET', `projects/${id}/exports`)).exports.find((j) => j.id === job.id);
  await until('the export drawing', async () => (await now()).framesDone >= 1, 120000);
  const vp = versionsPanel(page);
  await vp.open();
  await vp.tool(byName.v1, 'v1', 'Restore');
  const ask = vp.panel.getByRole('alertdialog', { name: 'Restore “v1”?' });
  await ask.getByText('An export of this project is running').waitFor();
  await ask.getByRole('button', { name: 'Restore', exact: true }).click();
  await page.locator('.toast', { hasText: 'Restored “v1”' }).waitFor({ timeout: 60000 });
  assert.equal(existsSync(join(folder, 'shots', 'b.html')), false);
  assert.equal((await now()).status, 'running', 'the export goes on');
  await api('DELETE', `projects/${id}/exports/${job.id}`);

  // An unsaved change, and another arriving while the restore runs (as an agent's write would).
  writeFileSync(join(folder, 'shots', 'c.html'), shot('olive'));
  await vp.panel.locator('.versions-changes:not([data-changes="0"])').waitFor({ timeout: 30000 });
  await page.route('**/history/checkout', async (route) => {
    // Meanwhile the panel says what it is doing.
    await vp.panel.locator('.versions-work[data-step="checkout"]').waitFor();
    await look(page, 'versions-working');
    writeFileSync(join(folder, 'shots', 'd.html'), shot('navy'));
    await route.continue();
  });
  const film = readFileSync(join(folder, 'film.html'), 'utf8');
  await vp.tool(byName.v2, 'v2', 'Restore');
  await vp.panel.getByRole('alertdialog', { name: 'Restore “v2”?' }).getByRole('button', { name: 'Restore', exact: true }).click();
  await page.locator('.toast.error', { hasText: 'The project changed again while it was being restored' }).waitFor({ timeout: 60000 });
  await look(page, 'versions-refused');
  // Nothing was switched: both changes are in the folder, the first kept in a version too.
  assert.equal(readFileSync(join(folder, 'film.html'), 'utf8'), film);
  assert.ok(existsSync(join(folder, 'shots', 'c.html')) && existsSync(join(folder, 'shots', 'd.html')));
  const after = await versionsByName(id);
  assert.equal(after.versions[0].name, 'Before restoring “v2”');
  assert.equal((await api('GET', `projects/${id}/history/versions/${after.versions[0].commit}`)).files.some((f) => f.path === 'shots/c.html'), true);
  await page.unroute('**/history/checkout');

  // With film.html gone there is nothing a version could keep: only the film comes back.
  unlinkSync(join(folder, 'film.html'));
  await vp.panel.getByText('film.html is missing: restore a version to bring it back.').waitFor({ timeout: 30000 });
  await vp.tool(byName.v1, 'v1', 'Restore');
  const filmOnly = vp.panel.getByRole('alertdialog', { name: 'Restore “v1”?' });
  await filmOnly.getByText('film.html comes back as it was in this version; the other files stay as they are.').waitFor();
  await filmOnly.getByRole('button', { name: 'Restore', exact: true }).click();
  await page.locator('.toast', { hasText: 'Restored “v1”' }).waitFor({ timeout: 60000 });
  assert.equal(readFileSync(join(folder, 'film.html'), 'utf8'), v1Film);
  assert.ok(existsSync(join(folder, 'shots', 'c.html')) && existsSync(join(folder, 'shots', 'd.html')));
  await until('the export stopped', async () => (await now()).status !== 'running', 60000);
  await page.close();
});

test('a file dropped on the timeline reaches film.html while an export runs', async (t) => {
  // Ten minutes of a page: an export long enough to be drawing when the file comes.
  const { id, folder } = await project([{ id: 'a', src: 'shots/a.html', time: [0, 600] }]);
  const page = await openPage(id);
  const block = page.locator('.timeline-block[data-clip="a"]');
  await block.waitFor();
  const { export: job } = await api('POST', `projects/${id}/exports`, { kind: 'video' });
  t.after(() => stopExport(id, job.id));
  const deadline = Date.now() + 120000;
  const now = async () => (await api('GET', `projects/${id}/exports`)).exports.find((j) => j.id === job.id);
  while ((await now()).framesDone < 1 && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  const box = await block.boundingBox();
  await page.evaluate(({ x, y, b64 }) => {
    const dt = new DataTransfer();
    dt.items.add(new File([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))], 'dot.png', { type: 'image/png' }));
    const target = document.elementFromPoint(x, y);
    for (const type of ['dragenter', 'dragover', 'drop']) {
      target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, clientX: x, clientY: y, bubbles: true, cancelable: true }));
    }
  }, { x: box.x + box.width / 2, y: box.y + box.height + 30,
    b64: 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==' });
  while (!readFileSync(join(folder, 'film.html'), 'utf8').includes('assets/dot.png') && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.match(readFileSync(join(folder, 'film.html'), 'utf8'), /assets\/dot\.png/);
  // The import did not wait for the export: it is still drawing.
  const still = await now();
  assert.equal(still.status, 'running', JSON.stringify(still));
  assert.ok(still.framesDone < still.framesTotal, JSON.stringify(still));
  await api('DELETE', `projects/${id}/exports/${job.id}`);
  while ((await now()).status === 'running' && Date.now() < deadline) await new Promise((r) => setTimeout(r, 100));
  await page.close();
});

test('the media pool shows thumbnails and renames a file from its menu, keeping the ending', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const pool = page.locator('[data-pane="assets"]');
  const still = pool.locator('[data-path="assets/still.png"]');
  await still.waitFor();
  await page.waitForFunction(() => {
    const img = document.querySelector('[data-path="assets/still.png"] img[data-thumb="image"]');
    return img && img.complete && img.naturalWidth === 64;
  });
  await still.click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Rename' }).click();
  const field = pool.getByRole('textbox', { name: 'still.png' });
  await field.fill('poster');
  await field.press('Enter');
  await pool.locator('[data-path="assets/poster.png"]').waitFor({ timeout: 30000 });
  assert.ok(existsSync(join(folder, 'assets', 'poster.png')));
  await page.close();
});

test('a video this browser cannot decode is prepared through its proxy, with the notice meanwhile, wherever it is in the project', async (t) => {
  // With lighter copies on, the studio would make this one unasked as soon as it lists the film, and a
  // fast machine has it ready before the page finds it cannot decode it: no notice to see.
  await api('PATCH', 'prefs', { proxies: { on: false } });
  t.after(() => api('PATCH', 'prefs', { proxies: { on: true } }));
  // The clip plays footage kept outside assets/, which the pool does not list; the pool's copy of
  // it is no clip, and is prepared all the same.
  const clip = { id: 'v', src: 'footage/take.mov', time: [0, 2] };
  const { id } = await project([clip], (folder) => {
    mkdirSync(join(folder, 'footage'));
    execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=2',
      '-c:v', 'prores_ks', '-profile:v', '3', join(folder, 'footage', 'take.mov')]);
    copyFileSync(join(folder, 'footage', 'take.mov'), join(folder, 'assets', 'take.mov'));
  });
  // The proxy answers the page saw, told when a step fails so a slow machine's run can be read.
  const answers = [];
  const page = await openPage(id, {
    before: (p) => p.on('response', async (r) => {
      if (!/\/proxies$/.test(new URL(r.url()).pathname)) return;
      const at = Date.now();
      answers.push(`${at}: ${r.status()} ${await r.text().catch((e) => String(e))}`);
    }),
  });
  const step = async (what, wait) => {
    try {
      await wait();
    } catch (e) {
      const notices = await page.locator('[data-notice]').evaluateAll((ns) => ns.map((n) => `${n.dataset.notice}: ${n.innerText}`));
      assert.fail(`${what}: ${e.message.split('\n')[0]}\nnotices: ${JSON.stringify(notices)}\nanswers:\n${answers.slice(-6).join('\n')}`);
    }
  };
  const plays = await page.evaluate(() => document.createElement('video').canPlayType('video/quicktime; codecs="apch"'));
  assert.equal(plays, '', 'this Chromium plays ProRes: the case cannot be shown');
  await step('the notice', () => page.locator('[data-notice="preparing"]').waitFor({ timeout: 60000 }));
  assert.match(await page.locator('[data-notice="preparing"]').innerText(), /This browser can’t decode take\.mov/);
  // The proxy is made by ffmpeg in the studio; once ready the notice goes.
  await step('the notice gone', () => page.locator('[data-notice="preparing"]').waitFor({ state: 'detached', timeout: 120000 }));
  await step('the pool\'s mark', () => page.locator('[data-path="assets/take.mov"] [data-proxy="ready"]').waitFor({ timeout: 30000 }));
  await page.close();
});

test('the export center renders the film into the exports folder and shows it done', async () => {
  const { id } = await project();
  const { page, center } = await openCenter(id);
  await watchRowTexts(page);
  await center.getByRole('button', { name: 'Export Video', exact: true }).click();
  await center.locator('[data-status="done"], [data-status="failed"]').waitFor({ timeout: 150000 });
  // The frames drawn show from the first one, before the first whole percent.
  const texts = await page.evaluate(() => window.rowTexts);
  assert.ok(texts.some((x) => /^\d+% · frame \d+ of 30$/.test(x)), JSON.stringify(texts));
  const { exports: after } = await api('GET', `projects/${id}/exports`);
  assert.equal(after[0].status, 'done', JSON.stringify(after[0]));
  const out = join(studio.home, 'exports');
  const files = readdirSync(out).filter((f) => f.endsWith('.mp4'));
  assert.deepEqual(files, ['film.mp4']);
  assert.ok(statSync(join(out, files[0])).size > 1000);
  const { exports } = await api('GET', `projects/${id}/exports`);
  assert.equal(exports[0].status, 'done');
  assert.equal(exports[0].out, join(out, 'film.mp4'));
  // The poster of the playhead's frame goes through the same queue: a PNG of the stage's size.
  await center.getByRole('button', { name: 'Export Poster: the frame at the playhead' }).click();
  await rowsFinished(center, id, 2);
  const poster = readFileSync(join(out, 'film poster.png'));
  assert.equal(poster.subarray(1, 4).toString(), 'PNG');
  assert.deepEqual([poster.readUInt32BE(16), poster.readUInt32BE(20)], [640, 360]);
  await page.close();
});

test('the export center exports the subtitles and the whole project with its history, showing the copy as it goes', async () => {
  const folder = join(tempFolder('fw-screens-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  mkdirSync(join(folder, 'assets', 'vo'), { recursive: true });
  mkdirSync(join(folder, '.film', 'history'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), shot('teal'));
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', join(folder, 'assets', 'vo', 'a.wav')]);
  writeFileSync(join(folder, 'assets', 'vo', 'a.vtt'), 'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello.\n\n00:00:01.000 --> 00:00:02.500\nHow are you?\n');
  writeFileSync(join(folder, '.film', 'history', 'v'), 'a version');
  // A large footage file (sparse, so it costs no disk until copied) makes the copy take long enough to show.
  execFileSync('truncate', ['-s', '64M', join(folder, 'assets', 'footage.bin')]);
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [
    { clips: [{ id: 'a', src: 'shots/a.html', time: [0, 3] }] },
    { clips: [{ id: 'v', src: 'assets/vo/a.wav', time: [0, 3] }] },
  ] }));
  const { project: p } = await api('POST', 'projects', { path: folder });
  const { page, center } = await openCenter(p.id);
  await center.getByText('2 subtitles').waitFor();
  // A film with subtitles offers to burn them into its pictures.
  await center.getByRole('checkbox', { name: 'Burn the subtitles into the pictures' }).waitFor();
  await watchRowTexts(page);
  const out = join(studio.home, 'exports');
  await center.getByRole('button', { name: 'Export Subtitles', exact: true }).click();
  await rowsFinished(center, p.id, 1, 60000);
  assert.equal(readFileSync(join(out, 'film.srt'), 'utf8'),
    '1\n00:00:00,000 --> 00:00:01,000\nHello.\n\n2\n00:00:01,000 --> 00:00:02,500\nHow are you?\n');
  await center.getByRole('checkbox', { name: /With its version history/ }).check();
  await center.getByRole('button', { name: 'Export The whole project', exact: true }).click();
  // The copy can be over before a poll would see its running row; the row's texts are kept as drawn.
  await rowsFinished(center, p.id, 2);
  const texts = await page.evaluate(() => window.rowTexts);
  assert.ok(texts.some((x) => /^Copying · \d+%$/.test(x)), JSON.stringify(texts));
  const zip = join(out, 'film.zip');
  const names = execFileSync('python3', ['-c', 'import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nprint("\\n".join(z.namelist()))', zip], { encoding: 'utf8' });
  // The project's own files by name, then its version history (the store the studio keeps there too).
  const listed = names.trim().split('\n');
  assert.deepEqual(listed.slice(0, 5), ['film/assets/footage.bin', 'film/assets/vo/a.vtt', 'film/assets/vo/a.wav', 'film/film.html',
    'film/shots/a.html']);
  assert.ok(listed.slice(5).every((n) => n.startsWith('film/.film/history/')), names);
  assert.ok(listed.includes('film/.film/history/v'), names);
  const { exports } = await api('GET', `projects/${p.id}/exports`);
  assert.deepEqual(exports.map((j) => [j.kind, j.status, j.out]), [['project', 'done', zip], ['subtitles', 'done', join(out, 'film.srt')]]);
  assert.equal(exports[0].bytes, statSync(zip).size);
  execFileSync('rm', ['-f', zip]);
  await page.close();
});

test('the export center makes a video of the clip chosen, alone on the film\'s stage', async () => {
  const { id } = await project([{ id: 'a', src: 'shots/a.html', time: [0, 1] }, { id: 'card', src: 'assets/still.png', at: 1, time: [0, 1] }]);
  const { page, center } = await openCenter(id);
  const row = center.locator('[data-kind="clip"]');
  const choice = row.getByRole('combobox', { name: 'Clip' });
  assert.deepEqual(await choice.locator('option').allTextContents(), ['a', 'card']);
  assert.equal(await choice.inputValue(), 'a');
  // The clip selected on the timeline is the one offered.
  await page.keyboard.press('Escape');
  await center.waitFor({ state: 'detached' });
  await page.locator('.timeline-block[data-clip="card"]').click();
  await page.getByRole('button', { name: 'Export', exact: true }).first().click();
  assert.equal(await choice.inputValue(), 'card');
  // The scale counts for a clip's video (the clip's own stage times it): it is chosen here.
  await row.getByRole('combobox', { name: 'Scale' }).selectOption({ label: '0.5×' });
  await row.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-screens-shot-'), 'export-clip.png') });
  await center.getByRole('button', { name: 'Export One clip alone (MP4)' }).click();
  await center.locator('li[data-status="done"], li[data-status="failed"]').first().waitFor({ timeout: 150000 });
  const { exports } = await api('GET', `projects/${id}/exports`);
  assert.equal(exports[0].status, 'done', JSON.stringify(exports[0]));
  const { fps } = exports[0].ask;
  assert.deepEqual(exports[0].ask, { kind: 'video', clip: 'card', fps, scale: 0.5 });
  const mp4 = join(studio.home, 'exports', 'film · card.mp4');
  assert.equal(exports[0].out, mp4);
  assert.equal(await center.locator(`li[data-job="${exports[0].id}"]`).getByText('film · card.mp4').count(), 1);
  const probe = (entries) => execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', entries,
    '-of', 'csv=p=0', mp4], { encoding: 'utf8' }).trim();
  // The still alone at half the stage's size and the film's rate, from the film's first frame on, for its own second.
  assert.equal(probe('stream=width,height,r_frame_rate'), `320,180,${fps}/1`);
  assert.ok(Math.abs(Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', mp4],
    { encoding: 'utf8' })) - 1) < 0.1);
  const [r, g, b] = execFileSync('ffmpeg', ['-v', 'error', '-i', mp4, '-frames:v', '1', '-vf', 'format=rgb24,crop=1:1:160:90',
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-']);
  assert.ok(r > 200 && g > 120 && g < 200 && b < 60, `the first frame is the orange still: ${[r, g, b]}`);
  await page.close();
});

test('the export center offers GIF, slides, stills and poster with their options and exports what they choose', async () => {
  const { id } = await project();
  const { page, center } = await openCenter(id);
  for (const name of ['GIF (looping, silent)', 'Slides: a still of each shot', 'A still of each shot', 'Poster: the frame at the playhead'])
    await center.getByRole('button', { name: `Export ${name}` }).waitFor();
  // A film without subtitles offers nothing to burn in.
  assert.equal(await center.getByRole('checkbox', { name: 'Burn the subtitles into the pictures' }).count(), 0);
  await center.locator('[data-kind="poster"]').getByRole('combobox', { name: 'Format' }).waitFor();
  await center.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-screens-shot-'), 'export-center.png') });
  const out = join(studio.home, 'exports');
  const gif = center.locator('[data-kind="gif"]');
  await gif.getByRole('combobox', { name: 'Width' }).selectOption({ label: '320 px' });
  await gif.getByRole('combobox', { name: 'Frame rate' }).selectOption({ label: '10 fps' });
  await center.getByRole('button', { name: 'Export GIF (looping, silent)' }).click();
  await center.locator('li[data-status="done"], li[data-status="failed"]').first().waitFor({ timeout: 150000 });
  const probe = (file, entries) => execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', entries,
    '-of', 'csv=p=0', join(out, file)], { encoding: 'utf8' }).trim();
  assert.equal(probe('film.gif', 'stream=codec_name,width,height,r_frame_rate'), 'gif,320,180,10/1');
  // The film's one second at 10 frames a second, each frame read.
  const frames = execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames',
    '-of', 'csv=p=0', join(out, 'film.gif')], { encoding: 'utf8' }).trim();
  assert.equal(frames, '10');
  const slides = center.locator('[data-kind="slides"]');
  await slides.getByRole('combobox', { name: 'Format' }).selectOption({ label: 'PDF' });
  await center.getByRole('button', { name: 'Export Slides: a still of each shot' }).click();
  await center.locator('li[data-status="done"], li[data-status="failed"]').nth(1).waitFor({ timeout: 150000 });
  const info = execFileSync('pdfinfo', [join(out, 'film.pdf')], { encoding: 'utf8' });
  assert.match(info, /^Pages: +1$/m);
  const stills = center.locator('[data-kind="stills"]');
  await stills.getByRole('combobox', { name: 'Format' }).selectOption({ label: 'JPEG' });
  await stills.getByRole('combobox', { name: 'Save as' }).selectOption({ label: 'Separate files' });
  await center.getByRole('button', { name: 'Export A still of each shot' }).click();
  await center.locator('li[data-status="done"], li[data-status="failed"]').nth(2).waitFor({ timeout: 150000 });
  assert.equal(probe('film stills 01 a.jpg', 'stream=codec_name,width,height'), 'mjpeg,640,360');
  // The stills as one ZIP archive of PNGs, read back by python's zipfile: each picture the stage's size.
  await stills.getByRole('combobox', { name: 'Format' }).selectOption({ label: 'PNG' });
  await stills.getByRole('combobox', { name: 'Save as' }).selectOption({ label: 'One ZIP archive' });
  await center.getByRole('button', { name: 'Export A still of each shot' }).click();
  await center.locator('li[data-status="done"], li[data-status="failed"]').nth(3).waitFor({ timeout: 150000 });
  const { exports: [zipJob] } = await api('GET', `projects/${id}/exports`);
  assert.equal(zipJob.status, 'done', JSON.stringify(zipJob));
  const inZip = execFileSync('python3', ['-c', 'import struct, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n'
    + 'for n in z.namelist():\n  b = z.read(n)\n  print(n, b[1:4].decode(), *struct.unpack(">II", b[16:24]))', zipJob.out], { encoding: 'utf8' });
  assert.deepEqual(inZip.trim().split('\n'), ['01 a.png PNG 640 360']);
  // The poster as a JPEG of the stage's size.
  await center.locator('[data-kind="poster"]').getByRole('combobox', { name: 'Format' }).selectOption({ label: 'JPEG' });
  await center.getByRole('button', { name: 'Export Poster: the frame at the playhead' }).click();
  await center.locator('li[data-status="done"], li[data-status="failed"]').nth(4).waitFor({ timeout: 150000 });
  const { exports: [posterJob] } = await api('GET', `projects/${id}/exports`);
  assert.equal(posterJob.status, 'done', JSON.stringify(posterJob));
  assert.ok(posterJob.out.endsWith('.jpg'), posterJob.out);
  assert.equal(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=codec_name,width,height', '-of', 'csv=p=0',
    posterJob.out], { encoding: 'utf8' }).trim(), 'mjpeg,640,360');
  const { exports: all } = await api('GET', `projects/${id}/exports`);
  const exports = all.slice(2);
  assert.deepEqual(exports.map((j) => [j.kind, j.status, j.ask]), [
    ['stills', 'done', { kind: 'stills', format: 'jpg', as: 'files' }],
    ['slides', 'done', { kind: 'slides', format: 'pdf' }],
    ['gif', 'done', { kind: 'gif', width: 320, fps: 10 }],
  ]);

  // Parts of the film, one after another in one file: a GIF of two stretches, then a video of two.
  const gifParts = gif.getByRole('textbox', { name: 'Parts (s)' });
  await gifParts.fill('0-0.3, 0.6-');
  await gif.getByText('Parts are from-to in seconds').waitFor();
  assert.equal(await center.getByRole('button', { name: 'Export GIF (looping, silent)' }).isDisabled(), true);
  await gifParts.fill('0-0.3, 0.6-1');
  await center.getByRole('button', { name: 'Export GIF (looping, silent)' }).click();
  await rowsFinished(center, id, 6);
  const { exports: [partsGif] } = await api('GET', `projects/${id}/exports`);
  assert.deepEqual(partsGif.ask, { kind: 'gif', width: 320, fps: 10, ranges: [[0, 0.3], [0.6, 1]] });
  // 0.3 s and 0.4 s at 10 frames a second.
  assert.equal(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries', 'stream=nb_read_frames',
    '-of', 'csv=p=0', partsGif.out], { encoding: 'utf8' }).trim(), '7');
  const video = center.locator('[data-kind="video"]');
  await video.getByRole('textbox', { name: 'From (s)' }).fill('0.5');
  await video.getByRole('textbox', { name: 'Parts (s)' }).fill('0-0.25, 0.5-1');
  await video.getByText('Give a range or parts, not both').waitFor();
  await video.getByRole('textbox', { name: 'From (s)' }).fill('');
  await center.getByRole('button', { name: 'Export Video', exact: true }).click();
  await rowsFinished(center, id, 7);
  const { exports: [partsVideo] } = await api('GET', `projects/${id}/exports`);
  assert.deepEqual(partsVideo.ask.ranges, [[0, 0.25], [0.5, 1]]);
  const seconds = Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', partsVideo.out], { encoding: 'utf8' }));
  assert.ok(Math.abs(seconds - 0.75) < 0.1, `two parts of 0.25 s and 0.5 s: ${seconds}`);
  await center.locator('[data-kind="gif"]').screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-screens-shot-'), 'export-gif-parts.png') });

  // A PNG sequence of a fifth of a second: one ZIP of numbered frames that keep the film's transparency.
  await video.getByRole('textbox', { name: 'Parts (s)' }).fill('');
  await video.getByRole('combobox', { name: 'Codec' }).selectOption({ label: 'PNG sequence (ZIP)' });
  // PNG frames have no quality to choose.
  assert.equal(await video.getByRole('combobox', { name: 'Quality' }).count(), 0);
  await video.getByRole('textbox', { name: 'To (s)' }).fill('0.2');
  await center.getByRole('button', { name: 'Export Video', exact: true }).click();
  await rowsFinished(center, id, 8);
  const { exports: [sequence] } = await api('GET', `projects/${id}/exports`);
  assert.deepEqual([sequence.ask.codec, sequence.ask.quality], ['png', undefined]);
  assert.ok(sequence.out.endsWith('.zip'), sequence.out);
  const pngs = execFileSync('python3', ['-c', 'import struct, sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n'
    + 'for n in z.namelist():\n  b = z.read(n)\n  print(n, b[1:4].decode(), *struct.unpack(">II", b[16:24]))', sequence.out], { encoding: 'utf8' }).trim().split('\n');
  const base = sequence.out.split('/').pop().replace(/\.zip$/, '');
  assert.match(base, /\(alpha\)/);
  assert.deepEqual(pngs, Array.from({ length: pngs.length }, (_, i) => `${base}_${String(i).padStart(6, '0')}.png PNG 640 360`));
  assert.ok(pngs.length >= 5 && pngs.length <= 7, `a fifth of a second: ${pngs.length} frames`);
  await page.close();
});

/** The FCPXML 1.10 DTD beside the clone (its parent folder, or the one above for a clone in a folder of worktrees). */
function fcpxmlDtd() {
  const root = fileURLToPath(new URL('../../../../', import.meta.url));
  return ['..', '../..'].map((up) => join(root, up, 'shared', 'formats', 'FCPXMLv1_10.dtd')).find((f) => existsSync(f));
}

test('the export center offers the editing-software kinds and exports a Final Cut Pro folder with its media', async (t) => {
  // A page, a gap, a video with its own sound under a name holding & < > " ', and a faded voice at half volume with a subtitle.
  const name = 'take & <one> "A" \'b\'';
  const { id } = await project([{ id: 'a', src: 'shots/a.html', time: [0, 1] }, { id: name, src: 'assets/v.mp4', at: 1.5, time: [0, 1] }], (folder) => {
    mkdirSync(join(folder, 'assets', 'vo'), { recursive: true });
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=s=64x36:r=30:d=1', '-f', 'lavfi', '-i', 'sine=f=440:d=1',
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', join(folder, 'assets', 'v.mp4')]);
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=f=300:d=2', join(folder, 'assets', 'vo', 'a.wav')]);
    writeFileSync(join(folder, 'assets', 'vo', 'a.vtt'), 'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello &amp; "1 &lt; 2 &gt; 0" \'a\'\n');
  }, [{ clips: [{ id: 'v', src: 'assets/vo/a.wav', time: [0, 2], volume: 0.5, overrides: [{ fade: [0.2, 0.3] }] }] }]);
  const { page, center } = await openCenter(id);
  for (const name of ['Final Cut Pro (FCPXML)', 'Editor XML (xmeml)', 'Jianying draft', 'CapCut draft'])
    await center.getByRole('button', { name: `Export ${name}` }).waitFor();
  await watchRowTexts(page);
  await center.getByRole('button', { name: 'Export Final Cut Pro (FCPXML)' }).click();
  await center.locator('[data-status="done"], [data-status="failed"]').waitFor({ timeout: 240000 });
  const { exports } = await api('GET', `projects/${id}/exports`);
  assert.equal(exports[0].status, 'done', JSON.stringify(exports[0]));
  const folder = join(studio.home, 'exports', 'film · Final Cut Pro');
  assert.equal(exports[0].out, join(folder, 'film.fcpxml'));
  // The page clip was rendered by the film into the media folder, and the row showed its frames.
  assert.deepEqual(readdirSync(folder).sort(), ['film.fcpxml', 'film.srt', 'media']);
  assert.deepEqual(readdirSync(join(folder, 'media')).sort(), ['a fade.wav', 'a.mov', 'v.mp4']);
  const doc = readFileSync(join(folder, 'film.fcpxml'), 'utf8');
  assert.ok(doc.includes('media/a.mov'));
  // The document keeps to the FCPXML DTD, with all that it was asked to hold.
  const dtd = fcpxmlDtd();
  if (dtd) execFileSync('xmllint', ['--noout', '--nonet', '--dtdvalid', dtd, exports[0].out]);
  else t.diagnostic('skipped the FCPXML DTD check: no shared/formats/FCPXMLv1_10.dtd beside the clone');
  for (const part of ['<gap ', '<keyframe ', '<title ', 'name="take &amp; &lt;one&gt; &quot;A&quot; &apos;b&apos;"', '&quot;1 &lt; 2 &gt; 0&quot;'])
    assert.ok(doc.includes(part), part);
  assert.match(doc, /<video ref="[^"]+" name="take[^>]*>(\s*<adjust-[^>]*>)*\s*<audio /, 'the video holds its own sound');
  const texts = await page.evaluate(() => window.rowTexts);
  assert.ok(texts.some((x) => /frame \d+ of 30$/.test(x)), JSON.stringify(texts));
  await page.close();
});

/** A folder of a film of a page shot over a spoken sound with two subtitles, opened in the studio. */
async function spokenProject(seconds = 2) {
  const folder = join(tempFolder('fw-screens-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  mkdirSync(join(folder, 'assets', 'vo'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), shot('teal'));
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`, '-af', 'volume=-30dB',
    join(folder, 'assets', 'vo', 'a.wav')]);
  writeFileSync(join(folder, 'assets', 'vo', 'a.vtt'), 'WEBVTT\n\n00:00:00.000 --> 00:00:01.000\nHello.\n\n00:00:01.000 --> 00:00:02.000\nHow are you?\n');
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [
    { clips: [{ id: 'a', src: 'shots/a.html', time: [0, seconds] }] },
    { clips: [{ id: 'v', src: 'assets/vo/a.wav', time: [0, seconds] }] },
  ] }));
  const { project: p } = await api('POST', 'projects', { path: folder });
  return { id: p.id, folder };
}

/** The cues of a WebVTT file, read strictly: the header, then blocks of a timing line and text. */
function vttCues(text) {
  assert.ok(text.startsWith('WEBVTT\n'), text);
  const stamp = '(\\d{2}):(\\d{2}):(\\d{2})\\.(\\d{3})';
  const ms = (m, i) => ((+m[i] * 60 + +m[i + 1]) * 60 + +m[i + 2]) * 1000 + +m[i + 3];
  return text.slice(7).trim().split(/\n\n+/).map((block) => {
    const [timing, ...lines] = block.split('\n');
    const m = new RegExp(`^${stamp} --> ${stamp}$`).exec(timing);
    assert.ok(m, `a timing line: ${timing}`);
    assert.ok(lines.length && lines.every((l) => l.trim() && !l.includes('-->')), block);
    return [ms(m, 1), ms(m, 5), lines.join('\n')];
  });
}

test('the export center\'s video options and a batch of twins, followed, stopped and opened in the export tray', async () => {
  const { id, folder } = await spokenProject();
  const { page, center } = await openCenter(id);
  const out = tempFolder('fw-screens-usb-');
  const video = center.locator('[data-kind="video"]');
  // Every field is on the theme: no white system control on the dark page.
  const looks = await center.locator('select, input[type="text"]').evaluateAll((els) => els.map((e) => getComputedStyle(e).backgroundColor));
  assert.ok(looks.length > 10 && looks.every((c) => c !== 'rgb(255, 255, 255)'), JSON.stringify(looks));
  await center.getByRole('textbox', { name: 'Folder' }).fill(out);
  // The whole film's codecs: PNG frames too, HEVC with alpha only on a computer that has its encoder.
  const codecs = await video.getByRole('combobox', { name: 'Codec' }).locator('option').allTextContents();
  assert.deepEqual(codecs, ['H.264 (MP4)', 'HEVC (MP4)', 'VP9 (WebM)', 'ProRes 422 HQ (MOV)', 'ProRes 4444 (MOV)', 'PNG sequence (ZIP)']);
  // Its scale is the frame and short edge: a Scale choice (which only a clip's video reads) is not offered here.
  assert.equal(await video.getByRole('combobox', { name: 'Scale' }).count(), 0);
  const quality = video.getByRole('combobox', { name: 'Quality' });
  assert.deepEqual(await quality.locator('option').allTextContents(), ['Standard', 'High', 'Master']);
  assert.equal(await quality.inputValue(), 'high');
  await video.getByRole('combobox', { name: 'Codec' }).selectOption({ label: 'HEVC (MP4)' });
  await quality.selectOption({ label: 'Standard' });
  await video.getByRole('combobox', { name: 'Frame', exact: true }).selectOption('1:1');
  await video.getByRole('combobox', { name: 'Fill' }).selectOption({ label: 'Fill the frame' });
  await video.getByRole('combobox', { name: 'Short edge' }).selectOption({ label: '480p' });
  await video.getByRole('combobox', { name: 'Subtitles beside it' }).selectOption({ label: 'WebVTT' });
  await video.getByRole('combobox', { name: 'Loudness' }).selectOption({ label: '-16 LUFS' });
  await video.getByRole('textbox', { name: 'From (s)' }).fill('2');
  await video.getByRole('textbox', { name: 'To (s)' }).fill('1');
  // A range that ends before it starts is said, and cannot be sent.
  await video.getByText('The range must end after it starts').waitFor();
  assert.equal(await center.getByRole('button', { name: 'Export Video', exact: true }).isDisabled(), true);
  await video.getByRole('textbox', { name: 'From (s)' }).fill('0.5');
  await video.getByRole('textbox', { name: 'To (s)' }).fill('1.5');
  await center.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-screens-shot-'), 'export-center-video.png') });
  await center.getByRole('button', { name: 'Export Video', exact: true }).click();
  // The tray shows the export at once, where the person looks, beside the dialog.
  const tray = page.getByRole('region', { name: 'Exports' });
  await tray.getByText('Exporting 1').waitFor();
  await tray.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-screens-shot-'), 'export-tray.png') });
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-screens-shot-'), 'export-center-and-tray.png') });
  await tray.locator('li[data-status="done"], li[data-status="failed"]').first().waitFor({ timeout: 150000 });
  const { exports: [job] } = await api('GET', `projects/${id}/exports`);
  assert.equal(job.status, 'done', JSON.stringify(job));
  const mp4 = job.out;
  assert.ok(mp4.startsWith(out + '/') && mp4.endsWith('.mp4'), mp4);
  await tray.getByRole('button', { name: `Open ${mp4.split('/').pop()}` }).click();
  await until('the opener asked', async () => existsSync(opened) && readFileSync(opened, 'utf8').includes(mp4), 10000);
  const probe = (file, entries, stream = 'v:0') => execFileSync('ffprobe', ['-v', 'error', '-select_streams', stream, '-show_entries', entries,
    '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim();
  const [codec, w, h, rate] = probe(mp4, 'stream=codec_name,width,height,r_frame_rate').split(',');
  assert.deepEqual([codec, w, h, rate], ['hevc', '480', '480', `${job.ask.fps}/1`]);
  assert.equal(job.ask.quality, 'standard');
  const seconds = Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', mp4], { encoding: 'utf8' }));
  assert.ok(Math.abs(seconds - 1) < 0.1, `the range is one second: ${seconds}`);
  const stats = execFileSync('sh', ['-c', `ffmpeg -nostdin -hide_banner -i "${mp4}" -map 0:a -af ebur128 -f null - 2>&1 | grep -E '^ +I:' | tail -1`], { encoding: 'utf8' });
  const lufs = Number(/I:\s+(-?[\d.]+)/.exec(stats)?.[1]);
  assert.ok(Math.abs(lufs + 16) < 2, `the sound is made -16 LUFS: ${stats}`);
  // The subtitles beside it cover the range, from its start.
  const sidecar = mp4.replace(/\.mp4$/, '.vtt');
  assert.deepEqual(vttCues(readFileSync(sidecar, 'utf8')), [[0, 500, 'Hello.'], [500, 1000, 'How are you?']]);

  // The subtitles as WebVTT and as a transcript, into the same folder.
  const subtitles = center.locator('[data-kind="subtitles"]');
  await subtitles.getByRole('combobox', { name: 'Format' }).selectOption({ label: 'WebVTT' });
  await center.getByRole('button', { name: 'Export Subtitles', exact: true }).click();
  await rowsFinished(center, id, 2, 60000);
  assert.deepEqual(vttCues(readFileSync(join(out, 'film.vtt'), 'utf8')), [[0, 1000, 'Hello.'], [1000, 2000, 'How are you?']]);
  await subtitles.getByRole('combobox', { name: 'Format' }).selectOption({ label: 'Transcript (text)' });
  await center.getByRole('button', { name: 'Export Subtitles', exact: true }).click();
  await rowsFinished(center, id, 3, 60000);
  const transcript = readdirSync(out).find((f) => f.endsWith('.txt'));
  assert.match(readFileSync(join(out, transcript), 'utf8'), /Hello\.[\s\S]*How are you\?/);

  // Two identical videos as one batch: the first renders, the second copies its files.
  await video.getByRole('combobox', { name: 'Codec' }).selectOption({ label: 'H.264 (MP4)' });
  await video.getByRole('combobox', { name: 'Subtitles beside it' }).selectOption({ label: 'None' });
  await center.getByRole('button', { name: 'Add to the batch Video', exact: true }).click();
  await center.getByRole('button', { name: 'Add to the batch Video', exact: true }).click();
  await center.getByText('Batch: 2 exports').waitFor();
  await center.locator('.export-batch').screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-screens-shot-'), 'export-batch.png') });
  await center.getByRole('button', { name: 'Export the batch' }).click();
  await rowsFinished(center, id, 5);
  const { exports: all } = await api('GET', `projects/${id}/exports`);
  const [second, first] = all.slice(0, 2);
  assert.deepEqual([first.ask, second.ask].map((a) => a.codec ?? 'h264'), ['h264', 'h264']);
  assert.ok(first.framesDone > 0, JSON.stringify(first));
  assert.equal(second.framesDone, 0, `the twin drew nothing: ${JSON.stringify(second)}`);
  assert.notEqual(first.out, second.out);
  assert.deepEqual(readFileSync(second.out), readFileSync(first.out));

  // A long export stopped from the tray: the film made a minute long, so no machine ends it before the click.
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [
    { clips: [{ id: 'a', src: 'shots/a.html', time: [0, 60] }] },
    { clips: [{ id: 'v', src: 'assets/vo/a.wav', time: [0, 2] }] },
  ] }));
  await video.getByRole('textbox', { name: 'From (s)' }).fill('');
  await video.getByRole('textbox', { name: 'To (s)' }).fill('');
  await video.getByRole('combobox', { name: 'Short edge' }).selectOption({ label: '2160p' });
  await center.getByRole('button', { name: 'Export Video', exact: true }).click();
  await tray.locator('li[data-status="running"]').waitFor({ timeout: 60000 });
  await tray.locator('li[data-status="running"]').getByRole('button', { name: /^Stop / }).click();
  await tray.locator('li[data-status="cancelled"]').waitFor({ timeout: 60000 });
  // Closed, the tray stays closed until the next export.
  await tray.getByRole('button', { name: 'Close the exports' }).click();
  await tray.waitFor({ state: 'detached' });
  await page.close();
});

test('the export center\'s sound, project and editing-software choices reach the files they make', async () => {
  const { id, folder } = await spokenProject();
  const { page, center } = await openCenter(id);
  const sound = center.locator('[data-kind="audio"]');
  await sound.getByRole('combobox', { name: 'Format' }).selectOption({ label: 'MP3' });
  await sound.getByRole('checkbox', { name: 'Each track as its own file too' }).check();
  await center.getByRole('button', { name: 'Export Sound only', exact: true }).click();
  await rowsFinished(center, id, 1, 120000);
  const project = center.locator('[data-kind="project"]');
  await project.getByRole('combobox', { name: 'Save as' }).selectOption({ label: 'A folder copy' });
  await center.getByRole('button', { name: 'Export The whole project', exact: true }).click();
  await rowsFinished(center, id, 2, 120000);
  const xml = center.locator('[data-kind="nle-xml"]');
  await xml.getByRole('combobox', { name: 'Frame rate' }).selectOption({ label: '25 fps' });
  await xml.getByRole('combobox', { name: 'Media' }).selectOption({ label: 'Link to the originals' });
  // A draft-based editor says whether it was found on this machine.
  await center.locator('[data-kind="nle-capcut"] [data-drafts="none"]').getByText('Not found here').waitFor();
  await center.locator('[data-kind="nle-xml"]').screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-screens-shot-'), 'export-nle.png') });
  await center.getByRole('button', { name: 'Export Editor XML (xmeml)', exact: true }).click();
  await rowsFinished(center, id, 3, 240000);
  const { exports: [nle, copy, audio] } = await api('GET', `projects/${id}/exports`);
  assert.deepEqual([audio.ask, copy.ask, nle.ask], [
    { kind: 'audio', format: 'mp3', stems: true }, { kind: 'project', as: 'folder' }, { kind: 'nle', format: 'xml', fps: 25, media: 'link' },
  ]);
  const codec = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'a:0', '-show_entries', 'stream=codec_name', '-of', 'csv=p=0', audio.out],
    { encoding: 'utf8' }).trim();
  assert.equal(codec, 'mp3');
  assert.ok(audio.outputs.length >= 2, `the mix and a file a track: ${JSON.stringify(audio.outputs)}`);
  assert.ok(statSync(copy.out).isDirectory(), copy.out);
  assert.equal(readFileSync(join(copy.out, 'film.html'), 'utf8'), readFileSync(join(folder, 'film.html'), 'utf8'));
  execFileSync('xmllint', ['--noout', nle.out]);
  const text = readFileSync(nle.out, 'utf8');
  assert.match(text, /<timebase>25<\/timebase>/);
  assert.ok(text.includes(join(folder, 'assets', 'vo', 'a.wav')), 'the sound is linked where it is');
  await page.close();
});

test('a batch that has ended is summed up in the tray, each item with its file or the reason it did not make one', async () => {
  // Half a minute of film: a video still drawing when Stop is pressed, on any machine.
  const { id, folder } = await spokenProject(30);
  const { page, center } = await openCenter(id);
  const out = tempFolder('fw-screens-batch-');
  await center.getByRole('textbox', { name: 'Folder' }).fill(out);
  // A video long enough to be stopped, a poster, and subtitles whose file goes before the batch runs.
  await center.locator('[data-kind="video"]').getByRole('combobox', { name: 'Short edge' }).selectOption({ label: '2160p' });
  for (const name of ['Video', 'Poster: the frame at the playhead', 'Subtitles'])
    await center.getByRole('button', { name: `Add to the batch ${name}`, exact: true }).click();
  await center.getByText('Batch: 3 exports').waitFor();
  unlinkSync(join(folder, 'assets', 'vo', 'a.vtt'));
  await center.getByRole('button', { name: 'Export the batch' }).click();
  await page.keyboard.press('Escape');
  await center.waitFor({ state: 'detached' });
  const tray = page.getByRole('region', { name: 'Exports' });
  // No summary while the batch runs.
  await tray.locator('li[data-status="running"]').waitFor({ timeout: 60000 });
  assert.equal(await tray.locator('.export-summary').count(), 0);
  await tray.locator('li[data-status="running"]').getByRole('button', { name: /^Stop / }).click();
  const summary = tray.locator('.export-summary');
  await summary.waitFor({ timeout: 120000 });
  const { exports } = await api('GET', `projects/${id}/exports`);
  const [subs, poster, video] = exports;
  assert.deepEqual([video.kind, video.status, poster.kind, poster.status, subs.kind, subs.status],
    ['video', 'cancelled', 'poster', 'done', 'subtitles', 'failed'], JSON.stringify(exports));
  await summary.getByText('Batch finished: 1 done, 1 failed, 1 stopped').waitFor();
  // The items in the order they were asked: how each ended, and the file made or the reason.
  const rows = await summary.locator('li').evaluateAll((els) => els.map((e) => [e.dataset.job, e.dataset.status, e.innerText.replace(/\s+/g, ' ').trim()]));
  assert.deepEqual(rows, [
    [video.id, 'cancelled', 'Stopped Video'],
    [poster.id, 'done', `Done Poster: the frame at the playhead ${poster.out}`],
    [subs.id, 'failed', 'Failed Subtitles this film has no subtitles'],
  ]);
  assert.equal(poster.out, join(out, 'film poster.png'));
  const png = readFileSync(poster.out);
  assert.deepEqual([png.subarray(1, 4).toString(), png.readUInt32BE(16), png.readUInt32BE(20)], ['PNG', 640, 360]);
  assert.deepEqual(readdirSync(out), ['film poster.png'], 'the stopped video and the failed subtitles left nothing');
  // Nothing of the tray is cut off: every line fits inside it.
  const overflow = await tray.evaluate((el) => [...el.querySelectorAll('.export-summary *')].filter((e) => e.scrollWidth > e.clientWidth + 1 && getComputedStyle(e).overflow !== 'visible').length);
  assert.equal(overflow, 0);
  await tray.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-screens-shot-'), 'export-batch-summary.png') });
  await summary.getByRole('button', { name: 'Dismiss the summary' }).click();
  await summary.waitFor({ state: 'detached' });
  await page.close();
});

/** A drafts folder that refuses the draft: `folder` made read-only (and immutable, which holds for a
 *  root user too, where the file system has it); where neither holds, a file in its place. */
function refusingDrafts(folder) {
  chmodSync(folder, 0o555);
  spawnSync('chattr', ['+i', folder]);
  const probe = join(folder, 'probe');
  try { mkdirSync(probe); } catch { return folder; }
  execFileSync('rmdir', [probe]);
  writeFileSync(join(folder, 'drafts'), 'not a folder');
  return join(folder, 'drafts');
}

test('the Jianying and CapCut drafts go into their drafts folders, and a drafts folder that refuses the draft is told in the tray', async () => {
  const jianying = join(appData, 'JianyingPro', 'User Data', 'Projects', 'com.lveditor.draft');
  mkdirSync(jianying, { recursive: true });
  // CapCut's settings name a folder of their own, which refuses writes.
  const held = tempFolder('fw-screens-capcut-drafts-');
  try {
    const refusing = refusingDrafts(held);
    const before = readdirSync(held);
    mkdirSync(join(appData, 'CapCut', 'User Data', 'Config'), { recursive: true });
    writeFileSync(join(appData, 'CapCut', 'User Data', 'Config', 'globalSetting'), `[General]\ncurrentCustomDraftPath=${refusing}\n`);
    const { id } = await project([{ id: 'a', src: 'shots/a.html', time: [0, 1] }, { id: 'card', src: 'assets/still.png', at: 1, time: [0, 1] }]);
    const { page, center } = await openCenter(id);
    const out = tempFolder('fw-screens-drafts-out-');
    await center.getByRole('textbox', { name: 'Folder' }).fill(out);
    const row = center.locator('[data-kind="nle-jianying"]');
    await row.locator('[data-drafts="found"]').getByText('Found here: the draft goes to its drafts folder').waitFor();
    await center.locator('[data-kind="nle-capcut"] [data-drafts="found"]').waitFor();
    await row.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-screens-shot-'), 'export-jianying.png') });
    await center.getByRole('button', { name: 'Export Jianying draft', exact: true }).click();
    await rowsFinished(center, id, 1, 240000);
    const { exports: [draft] } = await api('GET', `projects/${id}/exports`);
    assert.equal(draft.status, 'done', JSON.stringify(draft));
    assert.equal(draft.draftsRefused, undefined);
    // The draft is a folder of its own in Jianying's drafts folder, with its media beside it; none in the export folder.
    assert.ok(draft.out.startsWith(jianying + '/'), draft.out);
    const made = join(jianying, draft.out.slice(jianying.length + 1).split('/')[0]);
    // Its row is called by the draft's folder and whose draft it is.
    assert.equal(await center.locator(`li[data-job="${draft.id}"] .export-job-title`).innerText(), `${draft.out.slice(jianying.length + 1).split('/')[0]} · Jianying draft`);
    const info = JSON.parse(readFileSync(join(made, 'draft_info.json'), 'utf8'));
    assert.deepEqual(info, JSON.parse(readFileSync(join(made, 'draft_content.json'), 'utf8')));
    // Its two pictures (the page drawn to a video, the still) are files the draft names, in its folder.
    const media = info.materials.videos.map((v) => v.path);
    assert.equal(media.length, 2, JSON.stringify(info.materials.videos));
    assert.ok(media.every((m) => m.startsWith(made + '/') && statSync(m).size > 0), JSON.stringify(media));
    assert.deepEqual(readdirSync(out), []);

    await center.getByRole('button', { name: 'Export CapCut draft', exact: true }).click();
    await rowsFinished(center, id, 2, 240000);
    const { exports: [refused] } = await api('GET', `projects/${id}/exports`);
    assert.equal(refused.status, 'done', JSON.stringify(refused));
    assert.equal(refused.draftsRefused, refusing);
    // The tray says where the draft could not go; the draft is in the export folder and the drafts folder is as it was.
    const tray = page.getByRole('region', { name: 'Exports' });
    const told = tray.locator(`li[data-job="${refused.id}"] [data-drafts-refused]`);
    assert.equal(await told.innerText(), `The drafts folder ${refusing} could not be written: the draft is in the export folder`);
    assert.match(await tray.locator(`li[data-job="${refused.id}"] .export-job-title`).innerText(), / · CapCut draft$/);
    assert.ok(refused.out.startsWith(out + '/'), refused.out);
    assert.ok(statSync(refused.out).isFile());
    assert.deepEqual(readdirSync(held), before);
    await page.keyboard.press('Escape');
    await tray.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-screens-shot-'), 'export-drafts-refused.png') });
    await page.close();
  } finally {
    spawnSync('chattr', ['-i', held]);
    chmodSync(held, 0o755);
  }
});
