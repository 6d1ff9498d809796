// What the stage's browser tests share: a project made of given files and film, the editor opened
// on it, the stage's place on screen, and mouse gestures given in stage px.
//
//   const s = stageSuite(assert);              // one studio and one Chromium for the file
//   const { id, folder } = await s.project({ 'shots/a.html': SHOT }, film);
//   const page = await s.openPage(id, 640);
//   await s.drag(page, { x: 300, y: 200 }, { x: 340, y: 230 });

import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { filmHtml, readFilmFile } from '../../../shared/film-doc.mjs';
import { before, after } from 'node:test';
import { startBoth, tempFolder, studioCaller, keyedAddress } from './harness.mjs';
import { until as untilWithin } from './timeline-helpers.mjs';

export const until = (what, fn, ms = 30000) => untilWithin(what, fn, ms);

/** Where the stage's screenshots are kept to be looked at: `stage-shots/` in the build folder. */
export function shotPath(name) {
  const dir = join(process.env.FW_BINARY_DIR || join(dirname(fileURLToPath(import.meta.url)), '../../../../build'), 'stage-shots');
  mkdirSync(dir, { recursive: true });
  return join(dir, name);
}

/** Waits for a text of the picture to be open for typing with the caret in it, as a person waits to
 *  see the caret before typing: the stage marks the typing before the page has moved the focus. */
export async function caretInPicture(page) {
  await until('typing in place', async () => (await page.locator('.stage[data-editing]').count()) === 1);
  await until('the caret in the text', async () => {
    for (const f of page.frames())
      if (await f.evaluate(() => document.hasFocus() && !!document.activeElement?.isContentEditable).catch(() => false)) return true;
    return false;
  });
}

export const filmText = (folder) => readFileSync(join(folder, 'film.html'), 'utf8');
/** The clip at (track, index) of film.html on disk. */
export const clipOnDisk = (folder, track = 0, index = 0) => readFilmFile(filmText(folder)).value.tracks[track].clips[index];

export function stageKit(studio, browser, assert) {
  const api = (...a) => studioCaller(studio, assert)(...a);
  let stageW = 640;

  /** A project of these files (path → text or bytes) and this film value, or of a folder as it is
   *  (film null). */
  async function project(files, film, folder = join(tempFolder('fw-stage-'), 'film')) {
    for (const [path, body] of Object.entries(files)) {
      mkdirSync(dirname(join(folder, path)), { recursive: true });
      writeFileSync(join(folder, path), body);
    }
    if (film) writeFileSync(join(folder, 'film.html'), filmHtml(film));
    const { project: p } = await api('POST', 'projects', { path: folder });
    stageW = readFilmFile(filmText(folder)).value.stage.w;
    return { id: p.id, folder };
  }

  /** The project's page; `init` runs in it before the editor's own scripts (its listeners come first). */
  async function openPage(id, { width = 1280, height = 800, init = null } = {}) {
    const page = await browser.newPage({ viewport: { width, height } });
    if (init) await page.addInitScript(init);
    await page.goto(keyedAddress(studio, `/projects/${id}`));
    await page.locator('.stage[data-stage]').waitFor();
    // The page has said its own size once its spans are in: the drawn frame follows it.
    await page.waitForTimeout(300);
    return page;
  }

  /** The stage's box on screen and its px per stage px. */
  async function stageBox(page) {
    const b = await page.locator('.stage[data-stage]').boundingBox();
    return { ...b, k: b.width / stageW };
  }

  /** A mouse drag from one stage point to another in steps. */
  async function drag(page, from, to, steps = 8) {
    const s = await stageBox(page);
    await page.mouse.move(s.x + from.x * s.k, s.y + from.y * s.k);
    await page.mouse.down();
    await page.mouse.move(s.x + to.x * s.k, s.y + to.y * s.k, { steps });
    await page.mouse.up();
  }

  /** A drag of a handle (by its data attribute) by a travel in stage px. */
  async function dragHandle(page, selector, by, steps = 8) {
    const s = await stageBox(page);
    const b = await page.locator(selector).first().boundingBox();
    const p = { x: b.x + b.width / 2, y: b.y + b.height / 2 };
    await page.mouse.move(p.x, p.y);
    await page.mouse.down();
    await page.mouse.move(p.x + by.x * s.k, p.y + by.y * s.k, { steps });
    await page.mouse.up();
  }

  async function clickAt(page, p, opts) {
    const s = await stageBox(page);
    await page.mouse.click(s.x + p.x * s.k, s.y + p.y * s.k, opts);
  }

  /** Clicks a layer and waits until the stage's selection names it. */
  async function selectLayer(page, p, name) {
    await clickAt(page, p);
    await until(`${name} selected`, async () => name.test(await page.locator('.stage').getAttribute('data-selected') ?? ''));
  }

  async function selectClip(page, p) {
    await clickAt(page, p);
    await until('the clip selected as a whole', async () => (await page.locator('.stage-frame[data-frame="clip"]').count()) === 1);
    // The inspector follows the selection: its clip view is drawn before the gesture, so that its first
    // render cannot fall between two quick arrows on a loaded machine.
    await until('the inspector showing the clip', async () => (await page.locator('[data-pane="inspector"] [data-view="clip"]').count()) === 1);
  }

  return { project, openPage, stageBox, drag, dragHandle, clickAt, selectClip, selectLayer };
}

/** Starts one studio and one Chromium before the file's tests and stops them after; the kit's
 *  members and `studio` and `browser` are there once the tests run. */
export function stageSuite(assert) {
  const suite = {};
  before(async () => {
    const [studio, browser] = await startBoth();
    Object.assign(suite, { studio, browser }, stageKit(studio, browser, assert));
  });
  after(() => Promise.all([suite.browser?.close(), suite.studio?.stop()]));
  return suite;
}
