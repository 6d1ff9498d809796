// The bridge object in Chromium: the real internals and bridge scripts over a stand-in for WebKit's
// message channel (which only the desktop window has), on pages served at the addresses the guard
// tells apart. The window tests drive the same scripts in the real program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchChromium } from '../../../tests/node/start.mjs';

const read = (name) => readFile(new URL('../splash/' + name, import.meta.url), 'utf8');
const fill = (s, map) => Object.entries(map).reduce((t, [k, v]) => t.split(k).join(v), s);
// As the program fills them for version 0.4.0 without a channel variable, with an update service or
// without one.
const filled = (updates) => fill(hostJs, {
  __HOST_VERSION__: '"0.4.0"', __HOST_CHANNEL__: '"stable"', __HOST_INSET__: '0', __HOST_MACOS__: 'false',
  __HOST_UPDATES__: String(updates),
});
const hostJs = await read('host.js');
const internalsJs = fill(await read('internals.js'), { __TOKEN__: '"t0"', __LABEL__: '"tab-2"' });
const bridge = filled(true);
const script = internalsJs + '\n' + bridge;
const scriptOff = internalsJs + '\n' + filled(false);

let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// A stand-in channel: answers from window.__answers ({cmd: value} or {cmd: {reject: text}}), calls
// recorded in window.__calls.
function channel() {
  window.__calls = [];
  window.__answers = {};
  window.webkit = { messageHandlers: { frindlewick: { postMessage(m) {
    window.__calls.push([m.cmd, m.args, m.token]);
    const a = window.__answers[m.cmd];
    if (a && typeof a === 'object' && 'reject' in a) return Promise.resolve({ ok: false, error: a.reject });
    return Promise.resolve({ ok: true, value: a === undefined ? null : a });
  } } } };
}

async function open(url, body = '<!doctype html><title>p</title>', { init = script, clock = false } = {}) {
  const page = await browser.newPage();
  if (clock) await page.clock.install();
  await page.route('**/*', (r) => r.fulfill({ contentType: 'text/html', body }));
  await page.addInitScript(channel);
  await page.addInitScript(init);
  await page.goto(url);
  return page;
}
const studio = 'http://127.0.0.1:5555/projects/p1';
const calls = (page) => page.evaluate(() => window.__calls.map((c) => [c[0], c[1]]));

test('only top-level studio pages get the object, once', async () => {
  const frame = `<iframe src="http://127.0.0.1:5555/inner"></iframe>`;
  const page = await open(studio, frame);
  assert.equal(await page.evaluate(() => window.frindlewickHost.version), 1);
  assert.equal(await page.evaluate(() => window.frindlewickHost.name), 'Frindlewick');
  await page.waitForFunction(() => document.querySelector('iframe').contentWindow.document.readyState === 'complete');
  assert.equal(await page.frames()[1].evaluate(() => window.frindlewickHost), undefined);
  await page.evaluate(() => { window.__first = window.frindlewickHost; });
  await page.evaluate(bridge);  // a second run keeps the first object
  assert.equal(await page.evaluate(() => window.frindlewickHost === window.__first), true);
  await page.close();
  for (const url of ['http://localhost:5556/films/a.html', 'https://127.0.0.1:5555/']) {
    const other = await open(url);
    assert.equal(await other.evaluate(() => typeof window.frindlewickHost), 'undefined', url);
    await other.close();
  }
});

test('update state: start, progress by whole percents, ready once, restart when not ready', async () => {
  const page = await open(studio);
  const start = await page.evaluate(() => new Promise((r) => window.frindlewickHost.update.onState(r)));
  assert.deepEqual(start, { status: 'idle', version: '0.4.0', channel: 'stable', availableVersion: null, progress: 0, checkedAt: null, error: null });
  await page.evaluate(() => {
    window.__updates = [];
    window.__states = [];
    window.frindlewickHost.update.onChange((u) => window.__updates.push(u));
    window.frindlewickHost.update.onState((s) => window.__states.push(s));
  });
  const emit = (e, p) => page.evaluate(([e, p]) => window.__FRINDLEWICK_INTERNALS__.emit(e, p), [e, p]);
  await emit('update-status', { phase: 'downloading', version: '0.5.0' });
  for (const p of [{ downloaded: 50, total: 200 }, { downloaded: 51, total: 200 }, { downloaded: 90, total: 0 }, { downloaded: 90 }])
    await emit('update-progress', p);
  const states = await page.evaluate(() => window.__states.map((s) => [s.status, s.progress]));
  assert.deepEqual(states, [['idle', 0], ['downloading', 0], ['downloading', 25]]);
  await emit('update-status', { phase: 'ready', version: '0.5.0' });
  await emit('update-status', { phase: 'ready', version: '0.5.0' });
  assert.deepEqual(await page.evaluate(() => window.__updates),
    [null, { status: 'ready', version: '0.5.0', waiting: null }]);
  await page.close();

  const fresh = await open(studio);
  const checked = await fresh.evaluate(() => window.frindlewickHost.update.check());
  assert.equal(checked.status, 'current');
  assert.deepEqual(await fresh.evaluate(() => window.frindlewickHost.update.restart()), { ok: false, error: 'not-ready' });
  assert.deepEqual(await calls(fresh), [['update_check', { fresh: true }]]);
  await fresh.close();
});

test('members send their commands with the arguments coerced', async () => {
  const page = await open(studio);
  await page.evaluate(() => {
    const h = window.frindlewickHost;
    window.__answers.mcp_connect = { reject: '{"code":"denied"}' };
    h.tabs.move('tab-1', 'two');
    h.tabs.close(5);
    h.tabs.report('x');
    h.tabs.open('p9');
  });
  const connected = await page.evaluate(() => window.frindlewickHost.cli.connect('claude'));
  assert.deepEqual(connected, { ok: false, code: 'denied', error: '' });
  await page.evaluate(() => { window.__answers.mcp_connect = { reject: 'disk full' }; });
  assert.deepEqual(await page.evaluate(() => window.frindlewickHost.cli.connect('codex')), { ok: false, code: 'failed', error: 'disk full' });
  await page.evaluate(() => { window.__answers.pick_folder = { reject: 'x' }; });
  assert.equal(await page.evaluate(() => window.frindlewickHost.folders.pick({ title: 'T' })), null);
  assert.deepEqual((await calls(page)).slice(0, 4), [
    ['tabs_move', { id: 'tab-1', index: 0 }], ['tabs_close', { id: null }], ['tabs_report', { state: {} }],
    ['tabs_open', { projectId: 'p9' }],
  ]);
  assert.deepEqual((await calls(page)).at(-1), ['pick_folder', { title: 'T', button: null, at: null }]);
  assert.equal(await page.evaluate(() => window.__calls.every((c) => c[2] === 't0')), true);
  // tabs-changed reaches onChange with arrays only; a stopped listener hears nothing more.
  const heard = await page.evaluate(() => {
    const got = [];
    const stop = window.frindlewickHost.tabs.onChange((t) => got.push(t));
    window.__FRINDLEWICK_INTERNALS__.emit('tabs-changed', [{ id: 'tab-1' }]);
    window.__FRINDLEWICK_INTERNALS__.emit('tabs-changed', 'nope');
    stop();
    window.__FRINDLEWICK_INTERNALS__.emit('tabs-changed', []);
    return got;
  });
  assert.deepEqual(heard, [[{ id: 'tab-1' }]]);
  await page.close();
});

test('without the channel every call rejects with IPC 不可用', async () => {
  const page = await browser.newPage();
  await page.route('**/*', (r) => r.fulfill({ contentType: 'text/html', body: '<p>x' }));
  await page.addInitScript(script.replace('window.webkit && ', 'false && '));
  await page.goto(studio);
  const err = await page.evaluate(() => window.frindlewickHost.tabs.list().catch((e) => e.message));
  assert.equal(err, 'IPC 不可用');
  await page.close();
});

// What a file manager's drag gives this WebKit: addresses only. While the drop table names the files,
// the page's handlers get the drag again with stand-in files whose paths pathOf knows during the drop,
// a folder's of the type "inode/directory"; a drag of web links (no table) and a drag that began in
// the page pass untouched.
test('files dragged in as addresses reach the page as files with their paths, folders marked', async () => {
  const page = await open(studio, '<!doctype html><div id="t" style="width:200px;height:200px"></div>');
  await page.evaluate(() => {
    window.__answers.drag_paths = { 'a b.mp4': '/home/p/a b.mp4', '图 片': '/home/p/图 片/' };
    window.__seen = [];
    const t = document.getElementById('t');
    for (const type of ['dragenter', 'dragover', 'dragleave', 'drop']) {
      t.addEventListener(type, (e) => {
        const files = Array.from(e.dataTransfer.files);
        window.__seen.push([type, e.dataTransfer.types.includes('Files'), files.map((f) => `${f.name}:${f.type}=${window.frindlewickHost.folders.pathOf(f)}`)]);
        if (type === 'dragover' || type === 'drop') e.preventDefault();
      });
    }
    window.__drag = (type, list) => {
      const dt = new DataTransfer();
      dt.setData('text/uri-list', list);
      const e = new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, clientX: 50, clientY: 50 });
      t.dispatchEvent(e);
      return e.defaultPrevented;
    };
  });
  await page.evaluate(() => window.__drag('dragenter', 'file:///home/p/a%20b.mp4'));
  await page.waitForFunction(() => window.__seen.length > 1);
  const over = await page.evaluate(() => window.__drag('dragover', ''));
  await page.evaluate(() => window.__drag('drop', ''));
  // The first event comes before the table and passes as it is; the table's answer enters again.
  assert.deepEqual(await page.evaluate(() => window.__seen), [
    ['dragenter', false, []],
    ['dragenter', true, ['a b.mp4:=', '图 片:inode/directory=']],
    ['dragover', true, ['a b.mp4:=', '图 片:inode/directory=']],
    ['drop', true, ['a b.mp4:=/home/p/a b.mp4', '图 片:inode/directory=/home/p/图 片']],
  ]);
  assert.equal(over, true);
  assert.deepEqual((await calls(page)).map((c) => c[0]), ['drag_paths']);
  // Gone after the drop: a later drag of links has no table and reaches the page as it is.
  await page.evaluate(() => { window.__answers.drag_paths = {}; window.__seen = []; });
  await new Promise((r) => setTimeout(r, 350));
  await page.evaluate(() => window.__drag('dragenter', 'https://example.com/'));
  await page.waitForFunction(() => window.__calls.length === 2);
  await page.evaluate(() => window.__drag('drop', 'https://example.com/'));
  assert.deepEqual(await page.evaluate(() => window.__seen), [['dragenter', false, []], ['drop', false, []]]);
  await page.close();
});

// A restart the program refuses, for whatever reason, leaves the update ready with install-failed:
// the studio making media is no reason to refuse, so the page has no word of its own for it.
test('a refused restart keeps the update ready, waiting install-failed', async () => {
  const page = await open(studio);
  await page.evaluate(() => {
    window.__answers.update_restart = { reject: 'making' };
    window.__updates = [];
    window.frindlewickHost.update.onChange((u) => window.__updates.push(u));
    window.__FRINDLEWICK_INTERNALS__.emit('update-status', { phase: 'ready', version: '0.5.0' });
  });
  assert.deepEqual(await page.evaluate(() => window.frindlewickHost.update.restart()), { ok: false, error: 'install-failed' });
  assert.deepEqual(await page.evaluate(() => window.__updates.at(-1)), { status: 'ready', version: '0.5.0', waiting: 'install-failed' });
  await page.close();
});

// A day on the page's clock: one check 10 s after the load, then one each half hour while nothing was
// found; without an update service the state is "off" from the start and nothing is ever asked.
test('timed checks over a day, and none at all with updates off', async () => {
  const on = await open(studio, undefined, { clock: true });
  await on.clock.runFor(10_000);
  await on.waitForFunction(() => window.__calls.length === 1);
  await on.clock.runFor(24 * 3600_000);
  await on.waitForFunction(() => window.__calls.length >= 49);
  assert.deepEqual(new Set((await calls(on)).map((c) => JSON.stringify(c))), new Set([JSON.stringify(['update_check', { fresh: false }])]));
  assert.equal((await calls(on)).length, 49);
  await on.close();

  const off = await open(studio, undefined, { init: scriptOff, clock: true });
  const state = await off.evaluate(() => new Promise((r) => window.frindlewickHost.update.onState(r)));
  assert.equal(state.status, 'off');
  assert.equal((await off.evaluate(() => window.frindlewickHost.update.check())).status, 'off');
  assert.deepEqual(await off.evaluate(() => window.frindlewickHost.update.restart()), { ok: false, error: 'not-ready' });
  await off.clock.runFor(24 * 3600_000);
  assert.deepEqual(await calls(off), []);
  await off.close();
});
