// The real bridge script under the real editor, in Chromium: the studio's pages with the program's
// internals and bridge scripts over a stand-in for WebKit's message channel. The editor takes the
// object as version 1 (the home tab with its tab strip), reports a project's name to its tab, and
// opens a project from the library as a tab.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { readFile } from 'node:fs/promises';
import { startBoth, keyedAddress, studioCaller, tempFolder } from '../../../web/studio/test/browser/harness.mjs';

const read = (name) => readFile(new URL('../splash/' + name, import.meta.url), 'utf8');
const fill = (s, map) => Object.entries(map).reduce((t, [k, v]) => t.split(k).join(v), s);
const bridge = fill(await read('host.js'), { __HOST_VERSION__: '"0.4.0"', __HOST_CHANNEL__: '"stable"', __HOST_INSET__: '0', __HOST_MACOS__: 'false', __HOST_UPDATES__: 'true' });

let studio;
let browser;
before(async () => { [studio, browser] = await startBoth(); });
after(() => Promise.all([browser?.close(), studio?.stop()]));

// The channel as the program answers it for one tab of project `p`; calls recorded in __calls.
function channel(p) {
  window.__calls = [];
  const tab = { id: 'tab-1', projectId: p, title: '', active: true, working: false, asking: false, exporting: null };
  window.webkit = { messageHandlers: { frindlewick: { postMessage(m) {
    window.__calls.push([m.cmd, m.args]);
    const value = m.cmd === 'tabs_list' ? { self: p ? 'tab-1' : null, tabs: p ? [tab] : [] } : null;
    return Promise.resolve({ ok: true, value });
  } } } };
}

async function open(path, projectId, label) {
  const ctx = await browser.newContext();
  await ctx.addInitScript(channel, projectId);
  await ctx.addInitScript(fill(await read('internals.js'), { __TOKEN__: '"t0"', __LABEL__: JSON.stringify(label) }) + '\n' + bridge);
  const page = await ctx.newPage();
  await page.goto(keyedAddress(studio, path));
  return { ctx, page };
}

test('the editor takes the real bridge: home tab, title reported, a project opened as a tab', async () => {
  const folder = join(tempFolder('fw-bridge-'), 'Trip');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'film.html'), '<!doctype html><html><head><meta charset="utf-8"></head><body><section></section></body></html>');
  const { project } = await studioCaller(studio, assert)('POST', 'projects', { path: folder });

  const home = await open('/', null, 'main');
  await home.page.locator('[data-titlebar]').waitFor();
  assert.equal(await home.page.evaluate(() => window.frindlewickHost.version), 1);
  // A card of the library opens the project through the bridge, not by navigating.
  await home.page.getByText('Trip', { exact: true }).first().click();
  await home.page.waitForFunction(() => window.__calls.some((c) => c[0] === 'tabs_open'));
  assert.deepEqual(await home.page.evaluate(() => window.__calls.find((c) => c[0] === 'tabs_open')[1]), { projectId: project.id });
  assert.equal(new URL(home.page.url()).pathname, '/');
  await home.ctx.close();

  const tab = await open(`/projects/${project.id}`, project.id, 'tab-1');
  await tab.page.waitForFunction(() => window.__calls.some((c) => c[0] === 'tabs_report' && c[1].state.title));
  assert.deepEqual(await tab.page.evaluate(() => window.__calls.find((c) => c[0] === 'tabs_report' && c[1].state.title)[1]), { state: { title: 'Trip' } });
  await tab.page.locator('.tab-strip .tab.active').waitFor();
  assert.equal(await tab.page.locator('.tab-strip .tab.active .tab-title').textContent(), 'Trip');
  await tab.ctx.close();
});
