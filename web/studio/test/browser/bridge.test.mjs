// The desktop bridge in Chromium: a fake version-1 host set before the page's scripts, as the desktop
// program sets it, against a plain page without one.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { launchChromium, startStudio } from './harness.mjs';

let studio;
let browser;
before(async () => {
  studio = await startStudio();
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await studio?.stop();
});

const keyed = (path = '/') => `${studio.origin}${path}?key=${studio.key}`;

// Version 1 as the desktop program gives it on macOS: tabs, folders, the title bar inset.
function fakeHost() {
  const calls = [];
  window.__calls = calls;
  window.frindlewickHost = {
    version: 1,
    name: 'Frindlewick',
    titlebar: { inset: 80, onChange: (l) => { window.__inset = l; return () => {}; } },
    tabs: {
      list: async () => ({ self: null, tabs: [{ id: 't1', projectId: 'p1', title: 'One', active: true, working: false, asking: false, exporting: null }] }),
      onChange: () => () => {},
      open: (id) => calls.push(['open', id]),
      report: (r) => calls.push(['report', r]),
    },
    folders: { pick: async () => null, pathOf: () => '' },
    settings: { onOpen: () => () => {} },
  };
}

test('with a version-1 host the page is the home tab with its title bar', async () => {
  const ctx = await browser.newContext();
  await ctx.addInitScript(fakeHost);
  const page = await ctx.newPage();
  await page.goto(keyed());
  await page.locator('[data-titlebar]').waitFor();
  assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-host-titlebar')), true);
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--titlebar-logo-x')), '80px');
  await page.evaluate(() => window.__inset(500));
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--titlebar-logo-x')), '200px');
  assert.equal(new URL(page.url()).pathname, '/');
  await ctx.close();
});

test('in a plain browser nothing of the bridge shows', async () => {
  const page = await browser.newPage();
  await page.goto(keyed());
  await page.waitForFunction(() => document.querySelector('#root')?.childElementCount > 0);
  assert.equal(await page.locator('[data-titlebar]').count(), 0);
  assert.equal(await page.evaluate(() => document.documentElement.hasAttribute('data-host-titlebar')), false);
  await page.close();
});
