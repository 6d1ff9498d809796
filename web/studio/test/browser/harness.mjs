// The editor's browser tests: a real `frindlewick studio` (built beside this repository, or named by
// FW_BINARY_DIR) on a loopback port with a fresh data folder, and the editor page in Debian's
// Chromium driven by playwright-core.
//
//   const studio = await startStudio();            // { origin, key, port, home, stop(), restart(), describe() }
//   const browser = await launchChromium();
//   const [studio, browser] = await startBoth();   // both, or neither left running
//   const page = await browser.newPage(); await page.goto(`${studio.origin}/?key=${studio.key}`);
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { afterEach } from 'node:test';
import { fileURLToPath } from 'node:url';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { launchChromium, runStudio } from '../../../../tests/node/start.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const repo = resolve(here, '../../../..');
const program = join(process.env.FW_BINARY_DIR || join(repo, 'build'), 'frindlewick');

const made = [];
process.on('exit', () => { for (const d of made) rmSync(d, { recursive: true, force: true }); });

// The studios this test file started. A failed case says, for each, whether it still runs or how it
// ended, with its last lines of standard error: a timed-out wait or a "fetch failed" alone does not
// tell a crashed studio from a hung one or from a fault of the page.
const studios = new Set();
afterEach((t) => {
  if (t.passed !== false) return;
  for (const s of studios) process.stderr.write(`\nafter the failed case "${t.name}": ${s.describe()}\n`);
});

export function tempFolder(prefix = 'fw-editor-') {
  const d = mkdtempSync(join(tmpdir(), prefix));
  made.push(d);
  return d;
}

// Whether a loopback port can be listened on right now; the listener is closed again.
function canListen(port) {
  return new Promise((res) => {
    const s = createServer();
    s.once('error', () => res(false));
    s.listen(port, '127.0.0.1', () => s.close(() => res(true)));
  });
}

// A loopback port free right now with the one after it free too: the studio serves the editor on
// the port and the film origin on the next (it is then started on them, so a restart keeps the origins).
export async function freePort() {
  for (;;) {
    const port = await new Promise((res, rej) => {
      const s = createServer();
      s.once('error', rej);
      s.listen(0, '127.0.0.1', () => { const { port } = s.address(); s.close(() => res(port)); });
    });
    if (port < 65535 && await canListen(port + 1)) return port;
  }
}

// The projects library too lives in the test's folder: projects made by name must not land in the
// person's own home. Sign-in is off unless a test asks for it, so the editor opens at once.
function run(home, library, port, env, args) {
  return runStudio(program, {
    port,
    args,
    env: { ...process.env, FRINDLEWICK_HOME: home, FRINDLEWICK_LIBRARY: library, FRINDLEWICK_NO_UPDATE_CHECK: '1', FRINDLEWICK_LOGIN: 'off', ...env },
  });
}

/** Starts a studio on a port of its own with a fresh data folder; `env` adds to its environment
 *  (a PATH with fake dialog programs first, a HOME of the test's own); `args` follow the port. */
export async function startStudio({ env = {}, args = [] } = {}) {
  const home = tempFolder('fw-editor-home-');
  const library = tempFolder('fw-editor-library-');
  // The Saved library would sit beside the library folder, in the shared temporary folder: one of its own.
  env = { FRINDLEWICK_SAVED: join(tempFolder('fw-editor-saved-'), 'Saved'), ...env };
  // Another test can take the port or the one after it between our look and the studio's listen:
  // a fresh pair then.
  let port;
  let current;
  for (let tries = 1; !current; tries++) {
    port = await freePort();
    current = await run(home, library, port, env, args).catch((err) => {
      if (!err.portTaken || tries === 5) throw err;
      return null;
    });
  }
  const studio = {
    home, port, origin: current.origin, key: current.key,
    describe: () => current.describe(),
    stop: () => { studios.delete(studio); return current.stop(); },
    // The same data folder and port: the same key, so the page's cookie still counts.
    async restart() {
      await current.stop();
      current = await run(home, library, port, env, args);
      studio.key = current.key;
      studios.add(studio);
    },
  };
  studios.add(studio);
  return studio;
}

// Chromium with the switches and page limits every node harness shares.
export { launchChromium };

/** A studio and a Chromium started side by side; when either fails the other is stopped again, since
 *  a Chromium left running keeps the test process from ever ending. `options` go to startStudio. */
export async function startBoth(options) {
  const [studio, browser] = await Promise.allSettled([startStudio(options), launchChromium()]);
  if (studio.status === 'fulfilled' && browser.status === 'fulfilled') return [studio.value, browser.value];
  await Promise.allSettled([studio.value?.stop(), browser.value?.close()]);
  throw studio.reason ?? browser.reason;
}

/** The studio's JSON API as a test calls it with the launch key: fails the test on a non-2xx answer. */
export function studioCaller(studio, assert) {
  return async (method, path, body) => {
    const res = await fetch(`${studio.origin}/api/${path}`, {
      method,
      headers: { 'x-studio-key': studio.key, origin: studio.origin, 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const json = await res.json().catch(() => ({}));
    assert.ok(res.ok, `${method} ${path}: ${res.status} ${JSON.stringify(json)}`);
    return json;
  };
}

/** A page address of the studio with its launch key in the query. */
export const keyedAddress = (studio, path = '/') => `${studio.origin}${path}${path.includes('?') ? '&' : '?'}key=${studio.key}`;

/** Records the studio calls a page makes that change something: "METHOD /api/path body". */
export function recordCalls(page) {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/') && r.method() !== 'GET') seen.push(`${r.method()} ${u.pathname} ${r.postData() ?? ''}`.trim());
  });
  return seen;
}

/** A project of an empty 320×180 film in a fresh folder, added to the studio's library through
 *  `call` (a studioCaller): { folder, id }. */
export async function emptyFilmProject(call, prefix = 'fw-editor-film-') {
  const folder = join(tempFolder(prefix), 'film');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 320, h: 180 }, tracks: [] }));
  return { folder, id: (await call('POST', 'projects', { path: folder })).project.id };
}

/** Opens the project page's assistant panel from the layout menu, as a person does; gives the panel. */
export async function openChatPanel(page) {
  await page.getByRole('button', { name: 'Layout' }).click();
  await page.getByRole('menuitemcheckbox', { name: 'Chat' }).click();
  await page.keyboard.press('Escape');
  const panel = page.getByRole('complementary', { name: 'Assistant' });
  await panel.waitFor();
  return panel;
}
