// The spend question in Chromium: an agent's video request waits while the open project page shows
// the question in a dialog, and the person's Allow lets the studio make the clip into the project.
// Sign-in is switched off here, so signed out the editor stays open and offers it where it is needed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startFakeHome } from '../../../../tests/node/start.mjs';
import { emptyFilmProject, keyedAddress, launchChromium, openChatPanel, startStudio, studioCaller, tempFolder } from './harness.mjs';

const PHONE = '13800000001';
const fakeProgram = join(process.env.FW_BINARY_DIR || join(import.meta.dirname, '../../../../build'), 'server', 'home', 'fake_home_server');
const shots = join(process.env.FW_BINARY_DIR || join(import.meta.dirname, '../../../../build'), 'editor-shots');

let fake;
let studio;
let browser;
let call;
let projectId;
let folder;
before(async () => {
  fake = await startFakeHome(fakeProgram, [`${PHONE}:pw`, '--catalog={"data":[{"id":"vid-1","capabilities":["video"]}]}', '--sibling', PHONE]);
  // Signed in already: the data folder holds the session of the account the stand-in knows.
  const home = tempFolder('fw-spend-home-');
  writeFileSync(join(home, 'session.json'), JSON.stringify({ token: fake.siblings[PHONE], phone: PHONE, home: fake.origin, oem: 'drell' }), { mode: 0o600 });
  [studio, browser] = await Promise.all([
    startStudio({ env: { FRINDLEWICK_HOME: home, HOME_BASE_URL: fake.origin, CLOUD_BASE_URL: fake.origin } }),
    launchChromium(),
  ]);
  call = studioCaller(studio, assert);
  ({ folder, id: projectId } = await emptyFilmProject(call, 'fw-spend-film-'));
});
after(async () => {
  await browser?.close();
  await studio?.stop();
  fake?.child.stdin.end();
});

test('a video request shows its cost in the project page, and Allow has the clip made', { timeout: 120000 }, async () => {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${projectId}`));
  await page.getByRole('button', { name: 'Settings' }).first().waitFor();

  const made = call('POST', 'get', { folder, verb: 'video', args: { prompt: 'waves on a pebble beach', duration: '5', out: 'sea' }, yes: false });
  const dialog = page.getByRole('alertdialog', { name: 'Make this video clip?' });
  await dialog.waitFor();
  assert.match(await dialog.innerText(), /Model: vid-1[\s\S]*Length: 5 s[\s\S]*waves on a pebble beach/);
  mkdirSync(shots, { recursive: true });
  await page.screenshot({ path: join(shots, 'spend-dialog.png') });
  await dialog.getByRole('button', { name: 'Allow' }).click();
  await dialog.waitFor({ state: 'detached' });

  const reply = await made;
  assert.equal(reply.ok, true, reply.text);
  assert.ok(existsSync(join(folder, 'assets/video/sea.mp4')));
  await page.close();
});

test('Don’t make it refuses the clip, and a question answered elsewhere leaves the page', { timeout: 120000 }, async () => {
  const page = await browser.newPage({ viewport: { width: 1200, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${projectId}`));
  await page.getByRole('button', { name: 'Settings' }).first().waitFor();
  const dialog = page.getByRole('alertdialog', { name: 'Make this video clip?' });

  const refused = call('POST', 'get', { folder, verb: 'video', args: { prompt: 'rain', duration: '5', out: 'rain' } });
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Don’t make it' }).click();
  assert.match((await refused).text, /^The person chose not to make this video clip\./);
  await dialog.waitFor({ state: 'detached' });

  const other = call('POST', 'get', { folder, verb: 'video', args: { prompt: 'snow', duration: '5', out: 'snow' } });
  await dialog.waitFor();
  const id = await dialog.getAttribute('data-ask');
  assert.deepEqual(await call('POST', `get/asks/${id}`, { allow: false }), { answered: true });
  await dialog.waitFor({ state: 'detached' });
  assert.equal((await other).ok, false);
  assert.ok(!existsSync(join(folder, 'assets/video/rain.mp4')));
  await page.close();
});

test('signed out, the assistant says why and its Sign in opens Settings → Providers, whose form signs in', async () => {
  await call('POST', 'home/logout', {});
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${projectId}`));
  const panel = await openChatPanel(page);
  const blocked = panel.locator('[data-blocked="signed-out"]');
  await blocked.waitFor();
  assert.equal(await blocked.locator('p').innerText(), 'Sign in to your account to use the assistant.');
  await blocked.getByRole('button', { name: 'Sign in…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  const form = dialog.getByRole('form', { name: 'Sign in to Frindlewick' });
  await form.waitFor();
  assert.equal(await dialog.locator('[data-section="providers"]').getAttribute('aria-current'), 'page');
  await form.getByLabel('Phone number').fill(PHONE);
  await form.getByLabel('Password').fill('pw');
  mkdirSync(shots, { recursive: true });
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'));
  await page.screenshot({ path: join(shots, 'providers-sign-in.png') });
  await form.getByRole('button', { name: 'Sign in' }).click();
  await dialog.locator('[data-providers="signed-in"]').getByText('Signed in as 138****0001.').waitFor();
  assert.deepEqual([(await call('GET', 'home/status')).phone], [PHONE]);
  await page.screenshot({ path: join(shots, 'providers-signed-in.png') });
  await dialog.getByRole('button', { name: 'Sign out' }).click();
  await form.waitFor();
  assert.equal((await call('GET', 'home/status')).logged_in, false);
  await page.close();
});
