// The library screens in Chromium against a real studio with a library of real projects.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startStudio, launchChromium, tempFolder } from './harness.mjs';

let studio;
let browser;
const keyed = (path = '/') => `${studio.origin}${path}${path.includes('?') ? '&' : '?'}key=${studio.key}`;

before(async () => {
  [studio, browser] = await Promise.all([startStudio(), launchChromium()]);
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

async function api(method, path, body) {
  const res = await fetch(`${studio.origin}/api/${path}`, {
    method,
    headers: { 'x-studio-key': studio.key, origin: studio.origin, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json().catch(() => ({}));
  assert.ok(res.ok, `${method} ${path}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}

// The hash and colour the screens give a folder, worked out here on their own.
function badgeColour(id) {
  let h = 0;
  for (const ch of id) for (let i = 0; i < ch.length; i++) h = (Math.imul(h, 31) + ch.charCodeAt(i)) >>> 0;
  return `hsl(${h % 360}, 62%, 52%)`;
}

// Records the studio calls a page makes.
function calls(page) {
  const seen = [];
  page.on('request', (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith('/api/') && r.method() !== 'GET') seen.push(`${r.method()} ${u.pathname} ${r.postData() ?? ''}`.trim());
  });
  return seen;
}

async function libraryDialog(page, projectId) {
  await page.goto(keyed(`/projects/${projectId}`));
  await page.getByRole('button', { name: 'All projects' }).click();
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
  await page.getByRole('dialog').getByRole('button', { name: 'Recent' }).click();
  await page.getByText('Recent (30)').waitFor();
  assert.equal(await page.getByRole('dialog').locator('article[data-project]').count(), 30);
  const out = join(process.env.FW_BINARY_DIR || tempFolder(), 'test-artifacts');
  mkdirSync(out, { recursive: true });
  await page.getByRole('dialog').getByRole('button', { name: 'Home' }).first().click();
  await page.screenshot({ path: join(out, 'launcher.png') });
  await page.close();
});
