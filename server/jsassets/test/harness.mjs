// The browser-side test harness of the film runtime. Test pages come from the real film server
// (the C++ program filmserve-dev, built beside the engine) and run in Debian's Chromium driven by
// playwright-core; media are made with ffmpeg at test time.
//
// Adding a test: put a file named <what>.test.mjs in this folder. CMake registers each such file as
// the CTest test jsassets_js_<what> (the next build picks a new file up) and runs it with
// `node --test` from the repository root, FILMSERVE_DEV naming the server program.
// - A module that needs no page: import it from '../js/<file>.mjs' and test it with node:test and
//   node:assert alone.
// - A module that needs a page:
//     import { test, after } from 'node:test';
//     import { tempFolder, serveFolder, launchChromium } from './harness.mjs';
//     const dir = tempFolder({ 'film.html': '<!doctype html>...', 'shots/a.html': '...' });
//     const server = await serveFolder(dir);   // { origin, stop() }: pages get the host flag
//     const browser = await launchChromium();
//     after(() => Promise.all([browser.close(), server.stop()]));
//     test('...', async () => { const page = await browser.newPage();
//                               await page.goto(server.origin + '/film.html'); ... });
// Run one file by hand: ctest --test-dir build -R jsassets_js_<what> --output-on-failure
// (or FILMSERVE_DEV=build/filmserve-dev node --test server/jsassets/test/<what>.test.mjs).
import { spawn, execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createInterface } from 'node:readline';
import { launchChromium as launchShared, stopChild } from '../../../tests/node/start.mjs';

const here = dirname(fileURLToPath(import.meta.url));
export const sourceDir = resolve(here, '../../..');
export const jsDir = resolve(here, '../js');

const made = [];
process.on('exit', () => {
  for (const dir of made) rmSync(dir, { recursive: true, force: true });
});

// A new temporary folder holding the given files ({ 'path/in/folder': text or bytes }); it is
// removed when the test process ends.
export function tempFolder(files = {}) {
  const dir = mkdtempSync(join(tmpdir(), 'film-js-'));
  made.push(dir);
  for (const [name, data] of Object.entries(files)) {
    const path = join(dir, name);
    mkdirSync(dirname(path), { recursive: true });
    writeFileSync(path, data);
  }
  return dir;
}

// Runs ffmpeg with the given arguments (quiet, overwriting its output).
export function ffmpeg(...args) {
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });
}

// A test video of the given length and rate: 64 x 48, H.264 in MP4.
export function makeVideo(path, { seconds = 3, rate = 25 } = {}) {
  mkdirSync(dirname(path), { recursive: true });
  ffmpeg('-f', 'lavfi', '-i', `testsrc=size=64x48:rate=${rate}:duration=${seconds}`, '-c:v', 'libx264',
    '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', path);
}

// Starts the film server on a free loopback port for `dir`; resolves to { origin, stop }. With
// `editor`, pages get the scripts the studio's film origin puts in for an editor at that origin;
// with `allow` (URL path prefixes ending in "/"), dot-named folders inside them are served.
export function serveFolder(dir, { editor, allow = [] } = {}) {
  const program = process.env.FILMSERVE_DEV || join(sourceDir, 'build', 'filmserve-dev');
  const args = [...(editor ? ['--editor', editor] : []), ...allow.flatMap((a) => ['--allow', a]), dir];
  const child = spawn(program, args, { stdio: ['pipe', 'pipe', 'inherit'] });
  return new Promise((resolveServer, reject) => {
    child.once('error', reject);
    child.once('exit', (code) => reject(new Error(`filmserve-dev exited with ${code} before serving`)));
    createInterface({ input: child.stdout }).once('line', (origin) => {
      resolveServer({
        origin,
        stop: () => {
          child.removeAllListeners('exit');
          return stopChild(child);
        },
      });
    });
  });
}

// Chromium with the switches and page limits every node harness shares; film pages play their media
// without a person's gesture, as in a render.
export function launchChromium(extraArgs = []) {
  return launchShared({ args: ['--autoplay-policy=no-user-gesture-required', ...extraArgs] });
}

// The pixels of a PNG picture as { w, h, data } (RGBA bytes in rows), decoded by a page of the browser.
// The bytes come back as base64 text: a JSON array of every channel of a stage-sized picture took
// seconds to pass from the page and to build on both sides.
export async function pngPixels(page, png) {
  const { w, h, bytes } = await page.evaluate(async (b64) => {
    const img = new Image();
    img.src = 'data:image/png;base64,' + b64;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const data = g.getImageData(0, 0, img.width, img.height).data;
    let text = '';
    for (let i = 0; i < data.length; i += 0x8000) text += String.fromCharCode.apply(null, data.subarray(i, i + 0x8000));
    return { w: img.width, h: img.height, bytes: btoa(text) };
  }, png.toString('base64'));
  return { w, h, data: new Uint8Array(Buffer.from(bytes, 'base64')) };
}

// A film page of the server opened and loaded in a page of its own of the given size; its page
// errors gather in page.problems.
export async function openFilmPage(browser, origin, path, { width, height }) {
  const page = await browser.newPage({ viewport: { width, height } });
  page.setDefaultTimeout(60000);
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(e.message));
  await page.goto(origin + path);
  await page.waitForFunction(() => window.film);
  const ready = await page.evaluate(() => window.film.ready.then(() => 'ready', (e) => e.message));
  if (ready !== 'ready') throw new Error(`${path}: ${ready}`);
  return page;
}

// One frame as the headless driver draws it: the film's clock at t around film.frame(t). Resolves
// 'drawn', or the frame's error.
export function drawFrame(page, t) {
  return page.evaluate(async (t) => {
    window.filmHost.time(t);
    try {
      await window.film.frame(t);
    } catch (e) {
      return e.message;
    }
    window.filmHost.settle(t);
    return 'drawn';
  }, t);
}
