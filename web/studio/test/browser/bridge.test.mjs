// The desktop bridge in Chromium: a fake version-1 host set before the page's scripts, as the desktop
// program sets it, against a plain page without one.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBoth } from './harness.mjs';

let studio;
let browser;
before(async () => {
  [studio, browser] = await startBoth();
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

// The desktop program's command-line installer and MCP configuration, as version 1 answers: an
// install the person cancelled, one client to connect and one whose file holds another server.
function cliHost() {
  const calls = [];
  window.__calls = calls;
  const status = { program: '/opt/Frindlewick/frindlewick', installed: '', onPath: false, conflict: '', supported: true, removable: true, transient: false, note: '' };
  let connected = false;
  window.frindlewickHost = {
    version: 1,
    tabs: { list: async () => ({ self: null, tabs: [] }), onChange: () => () => {} },
    settings: { onOpen: () => () => {} },
    cli: {
      onOpen: (l) => { window.__openCli = l; return () => {}; },
      status: async () => status,
      install: async (o) => {
        calls.push(['install', o ?? null]);
        if (!o) return { ok: false, code: 'cancelled', error: 'The password dialog was cancelled.', status };
        return { ok: true, status: { ...status, installed: '/home/ann/.local/bin/frindlewick', onPath: false, note: 'export PATH="$HOME/.local/bin:$PATH"' } };
      },
      uninstall: async () => ({ ok: true, status }),
      clients: async () => [
        { id: 'claude', name: 'Claude Code', file: '/home/ann/.claude.json', state: connected ? 'connected' : 'ready', preview: '{"mcpServers":{"frindlewick":{}}}' },
        { id: 'cursor', name: 'Cursor', file: '/home/ann/.cursor/mcp.json', state: 'other', detail: 'npx other-thing' },
      ],
      connect: async (id) => { calls.push(['connect', id]); connected = true; return { ok: true }; },
      config: async () => '{"mcpServers":{"frindlewick":{"command":"frindlewick","args":["mcp"]}}}',
    },
  };
}

test('the desktop menu opens Command line & MCP: an install cancelled offers the own folder, a client is connected after its confirmation', async () => {
  const ctx = await browser.newContext();
  await ctx.addInitScript(cliHost);
  const page = await ctx.newPage();
  await page.goto(keyed());
  await page.waitForFunction(() => typeof window.__openCli === 'function');
  await page.evaluate(() => window.__openCli());
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('heading', { name: 'Command line & MCP' }).waitFor();
  assert.deepEqual(await dialog.locator('nav [data-section]').evaluateAll((els) => els.map((e) => e.dataset.section)),
    ['general', 'cli', 'providers', 'models', 'shortcuts', 'advanced', 'developer']);
  await dialog.getByText('Once installed, you can run frindlewick in a terminal').waitFor();
  await dialog.getByText('Cursor already has an MCP server named frindlewick. It will not be replaced: npx other-thing').waitFor();
  assert.equal(await dialog.getByRole('button', { name: 'Install to ~/.local/bin' }).count(), 0);

  await dialog.getByRole('button', { name: 'Install', exact: true }).click();
  await dialog.getByText('The password dialog was cancelled.').waitFor();
  await dialog.getByRole('button', { name: 'Install to ~/.local/bin' }).click();
  await dialog.getByText('Installed: /home/ann/.local/bin/frindlewick').waitFor();
  // Installed off the search path: the line to add shows.
  await dialog.getByText('export PATH="$HOME/.local/bin:$PATH"').waitFor();

  await dialog.getByRole('button', { name: 'Connect…' }).click();
  const confirm = dialog.getByRole('alertdialog', { name: 'Claude Code' });
  await confirm.getByText('Will write to /home/ann/.claude.json:').waitFor();
  await confirm.getByText('{"mcpServers":{"frindlewick":{}}}').waitFor();
  await confirm.getByRole('button', { name: 'Write it' }).click();
  await confirm.waitFor({ state: 'detached' });
  // The clients are read again after connecting.
  await dialog.locator('.settings-row', { hasText: 'Claude Code' }).getByText('Connected').waitFor();
  assert.deepEqual(await page.evaluate(() => window.__calls), [['install', null], ['install', { user: true }], ['connect', 'claude']]);
  await ctx.close();
});
