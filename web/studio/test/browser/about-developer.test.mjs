// The settings' About and Developer sections in Chromium against a real studio, as a person uses
// them: a newer release named by a stand-in update service, checking again and starting the update
// program, the desktop program's download, then the diagnostics report, the recent problems and the
// masked archive it saves.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { startBoth, tempFolder, keyedAddress, studioCaller } from './harness.mjs';

let studio;
let browser;
let service;
let asked = 0;
const tools = tempFolder('fw-about-tools-');
const exportsFolder = tempFolder('fw-about-exports-');
const updaterSaw = join(tools, 'updater-args');
const opened = join(tools, 'opened');

// The update service: the newest release as JSON, counting the asks.
function startService() {
  return new Promise((res) => {
    const s = createServer((req, reply) => {
      asked++;
      reply.writeHead(200, { 'content-type': 'application/json' });
      reply.end(JSON.stringify({ version: '0.5.0' }));
    });
    s.listen(0, '127.0.0.1', () => res(s));
  });
}

// A program of the test's own: a script that writes its arguments, one a line, to `log`.
function program(name, body) {
  const path = join(tools, name);
  writeFileSync(path, `#!/bin/sh\n${body}\n`);
  chmodSync(path, 0o755);
  return path;
}

before(async () => {
  service = await startService();
  // The update program takes a moment, says what went wrong and fails; the file manager is a
  // stand-in that notes what it was asked to show.
  const updater = program('update', `printf '%s\\n' "$@" > ${updaterSaw}\nsleep 1\necho 'the installer was refused'\nexit 1`);
  program('xdg-open', `printf '%s\\n' "$@" > ${opened}.part && mv ${opened}.part ${opened}`);
  [studio, browser] = await startBoth({
    env: {
      PATH: `${tools}:${process.env.PATH}`,
      DBUS_SESSION_BUS_ADDRESS: '',
      FRINDLEWICK_NO_UPDATE_CHECK: '',
      FRINDLEWICK_UPDATE_URL: `http://127.0.0.1:${service.address().port}/latest.json`,
      FRINDLEWICK_UPDATE_COMMAND: updater,
      FRINDLEWICK_EXPORTS: exportsFolder,
      FRINDLEWICK_DESKTOP_URL: 'https://d.example//',
      FRINDLEWICK_HOMEPAGE: 'https://home.example/frindlewick',
    },
  });
});
after(() => Promise.all([browser?.close(), studio?.stop(), new Promise((r) => (service ? service.close(r) : r()))]));

// Waits for a condition the studio brings about outside the page (a file written by a program it
// started, a request it made); the test's own time limit ends a wait that never comes true.
async function until(cond) {
  while (!cond()) await new Promise((r) => setTimeout(r, 50));
}

let projectId;
// The settings as a person reaches them in a plain browser: from a project's editor.
async function settings() {
  if (!projectId) {
    const folder = join(tempFolder('fw-about-film-'), 'film');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [] }));
    projectId = (await studioCaller(studio, assert)('POST', 'projects', { path: folder })).project.id;
  }
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  await page.goto(keyedAddress(studio, `/projects/${projectId}`));
  await page.getByRole('button', { name: 'Settings' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.waitFor();
  return { page, dialog };
}

test('About names the newer release, checks again and runs the update program until it fails', async () => {
  const { page, dialog } = await settings();
  await dialog.getByText('Frindlewick 0.5.0 is out.').waitFor();
  assert.ok(await dialog.getByText('Frindlewick 0.4.0', { exact: true }).isVisible());
  const before = asked;
  await dialog.getByRole('button', { name: 'Check for updates' }).click();
  await until(() => asked > before);
  assert.equal(asked, before + 1);
  await dialog.getByText('Frindlewick 0.5.0 is out.').waitFor();

  const update = dialog.getByRole('button', { name: 'Update', exact: true });
  await dialog.getByText('Click Update, or ask your agent to update Frindlewick: Studio restarts on the new version.').waitFor();
  await update.click();
  await dialog.getByText('Updating…').waitFor();
  assert.equal(await update.isDisabled(), true);
  await dialog.getByText('Could not update: the installer was refused').waitFor({ timeout: 20000 });
  assert.equal(readFileSync(updaterSaw, 'utf8'), '0.5.0\n');
  assert.equal(readFileSync(join(studio.home, 'logs', 'update.log'), 'utf8'), 'the installer was refused\n');

  // No desktop program is built for this Linux Chromium: the product's home page opens in the
  // person's browser (the opener) in place of an installer, the row saying so.
  rmSync(opened, { force: true });
  await dialog.getByRole('button', { name: 'Download', exact: true }).click();
  await dialog.getByText('The download opens in your browser.').waitFor();
  await until(() => existsSync(opened));
  assert.equal(readFileSync(opened, 'utf8'), 'https://home.example/frindlewick\n');
  await page.close();
});

test('Developer shows the report and the recent problems, and saves a masked archive', async () => {
  mkdirSync(join(studio.home, 'logs'), { recursive: true });
  const now = new Date();
  writeFileSync(join(studio.home, 'logs', 'problems.jsonl'),
    `${JSON.stringify({ t: now.toISOString(), area: 'export', step: 'video', what: 'ffmpeg exited with 1' })}\n`);
  rmSync(opened, { force: true });
  writeFileSync(join(studio.home, 'logs', 'studio.log'), `opened ${studio.origin}/?key=${studio.key}\nstudio key ${studio.key} failed\n`);

  const { page, dialog } = await settings();
  await dialog.locator('nav [data-section="developer"]').click();
  const report = dialog.locator('pre[aria-label="Diagnostics report"]');
  await report.waitFor({ timeout: 60000 });
  const text = await report.textContent();
  // The studio's report, in the editor's English: the engine's own rows too.
  assert.match(text, /^ {2}Frindlewick {2}0\.4\.0 \(built into Studio; run as frindlewick\)\n/);
  // A line of what to fix names its row, a colon and a space, then what to do.
  const fixes = (text.split('To fix:\n')[1] ?? '').split('\n\n')[0];
  for (const line of fixes.split('\n').filter(Boolean)) assert.match(line, /^ {2}[^\s:]+: \S/, line);
  assert.doesNotMatch(text, /[\u4e00-\u9fff]/, text);
  assert.ok(text.includes(`  Studio       0.4.0 at ${studio.origin}\n`), text);
  assert.ok(text.includes('  Network      update source reachable\n'), text);
  assert.ok(text.includes('export · video  ffmpeg exited with 1'), text);
  assert.ok(!text.includes(studio.key), 'the report shows no launch key');
  await dialog.getByText(/^(Everything Frindlewick needs is in order\.|Some things need fixing: see the lines marked ✗\.)$/).waitFor();
  const problems = dialog.getByRole('list', { name: 'Problems in the last two weeks' });
  assert.match(await problems.textContent(), /export · video {2}ffmpeg exited with 1$/);

  await dialog.getByRole('switch', { name: 'Include conversations' }).click();
  await dialog.getByRole('button', { name: 'Save archive' }).click();
  const saved = dialog.getByRole('status').filter({ hasText: 'Saved' });
  await saved.waitFor({ timeout: 60000 });
  const m = /^Saved (\d+) files in (.+\.zip)\.$/.exec(await saved.textContent());
  assert.ok(m, await saved.textContent());
  const archive = m[2];
  assert.ok(archive.startsWith(`${exportsFolder}/Frindlewick diagnostics `), archive);
  assert.match(archive, / \d{4}-\d{2}-\d{2} \d{4}\.zip$/);
  execFileSync('unzip', ['-tq', archive]);
  const names = execFileSync('unzip', ['-Z1', archive], { encoding: 'utf8' }).trim().split('\n');
  assert.deepEqual(names, ['report.txt', 'problems.jsonl', 'logs/studio/studio.log', 'logs/studio/update.log']);
  assert.equal(Number(m[1]), names.length);
  // Stored members: the archive's own bytes would show the key were it anywhere inside.
  assert.ok(!readFileSync(archive).includes(studio.key), 'no launch key in the archive');
  assert.equal(execFileSync('unzip', ['-p', archive, 'logs/studio/studio.log'], { encoding: 'utf8' }),
    `opened ${studio.origin}/?key=(hidden)\nstudio key (key hidden) failed\n`);
  await until(() => existsSync(opened));
  assert.equal(readFileSync(opened, 'utf8'), `${exportsFolder}\n`);

  await page.screenshot({ path: join(tempFolder('fw-about-shot-'), 'developer.png') });
  if (process.env.FW_SCREENSHOTS) await dialog.screenshot({ path: join(process.env.FW_SCREENSHOTS, 'developer.png') });
  await page.close();
});
