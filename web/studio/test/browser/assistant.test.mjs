// The assistant panel in Chromium against a real studio signed in to the account service's loopback
// stand-in, whose model gateway is scripted: a typed prompt whose reply streams into the panel, a
// film_edit that reaches the timeline without a reload, a shell command whose Allow buttons stay
// locked until its overflowing text was scrolled, and the panel's width kept in bounds when dragged.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { keyedAddress, launchChromium, startStudio, studioCaller, tempFolder } from './harness.mjs';
import { shot } from './timeline-helpers.mjs';

const PHONE = '13800000001';
const fakeProgram = join(process.env.FW_BINARY_DIR || join(import.meta.dirname, '../../../../build'), 'server', 'home', 'fake_home_server');
const shots = () => process.env.FW_SHOTS || tempFolder('fw-assistant-shot-');

// The stand-in prints its origin first and answers each line it is told with one line.
async function startFake() {
  const catalog = JSON.stringify({ data: [{ id: 'm-text', label: 'Text', category: '文本' }] });
  const child = spawn(fakeProgram, [`${PHONE}:pw`, `--catalog=${catalog}`], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = [];
  let waiter = null;
  createInterface({ input: child.stdout }).on('line', (l) => {
    if (waiter) { const w = waiter; waiter = null; w(l); } else lines.push(l);
  });
  const next = () => (lines.length ? Promise.resolve(lines.shift()) : new Promise((r) => { waiter = r; }));
  const first = await new Promise((res, rej) => {
    child.once('error', rej);
    child.once('exit', (code) => rej(new Error(`the account stand-in exited with ${code}`)));
    next().then(res);
  });
  const tell = async (line) => {
    child.stdin.write(`${line}\n`);
    assert.equal(await next(), 'ok', line.slice(0, 80));
  };
  return { child, tell, ...JSON.parse(first) };
}

// Frames of one streamed chat answer.
const text = (t) => ({ choices: [{ delta: { content: t } }] });
const finish = (why) => ({ choices: [{ delta: {}, finish_reason: why }] });
const toolCall = (id, name, args) => ({ choices: [{ delta: { tool_calls: [{ index: 0, id, function: { name, arguments: JSON.stringify(args) } }] } }] });

let fake;
let studio;
let browser;
let call;
let projectId;
let folder;
before(async () => {
  fake = await startFake();
  [studio, browser] = await Promise.all([
    startStudio({ env: { HOME_BASE_URL: fake.origin, CLOUD_BASE_URL: fake.origin, FRINDLEWICK_LOGIN: '' } }),
    launchChromium(),
  ]);
  call = studioCaller(studio, assert);
  await call('POST', 'home/login', { phone: PHONE, password: 'pw' });
  folder = join(tempFolder('fw-assistant-film-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), shot('teal'));
  writeFileSync(join(folder, 'shots', 'b.html'), shot('plum'));
  writeFileSync(join(folder, 'film.html'), filmHtml({
    stage: { w: 320, h: 180 },
    tracks: [{ clips: [{ id: 'a', src: 'shots/a.html', time: [0, 2] }, { id: 'b', src: 'shots/b.html', at: 2, time: [0, 2] }] }],
  }));
  projectId = (await call('POST', 'projects', { path: folder })).project.id;
});
after(async () => {
  await browser?.close();
  await studio?.stop();
  fake?.child.stdin.end();
});

// The editor of the project with the assistant panel opened from the layout menu.
async function openPanel() {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${projectId}`));
  await page.locator('.timeline-block[data-clip="a"]').waitFor();
  await page.getByRole('button', { name: 'Layout' }).click();
  await page.getByRole('menuitemcheckbox', { name: 'Chat' }).click();
  await page.keyboard.press('Escape');
  const panel = page.getByRole('complementary', { name: 'Assistant' });
  await panel.waitFor();
  await panel.getByRole('combobox', { name: 'Model' }).locator('option', { hasText: 'Text' }).waitFor({ state: 'attached' });
  return { page, panel };
}

test('a typed prompt streams its reply into the panel and its film_edit reaches the timeline', async () => {
  // The first answer streams slowly and edits the film; the second closes the turn.
  await fake.tell(`chat 400 ${JSON.stringify([text('Looking at '), text('your film. '), toolCall('e1', 'film_edit', { ops: [{ op: 'remove', clip: 'b' }] }), finish('tool_calls')])}`);
  await fake.tell(`chat 700 ${JSON.stringify([text('I removed '), text('the clip [[clip:b]] at [[t:1]].'), text(' Anything else?'), finish('stop')])}`);
  const { page, panel } = await openPanel();
  const composer = panel.getByRole('textbox');
  await composer.fill('Take out the second clip');
  await composer.press('Enter');
  assert.equal((await composer.textContent()).trim(), '');
  await panel.locator('.assistant-prompt', { hasText: 'Take out the second clip' }).waitFor();
  // The first words show while the turn still runs.
  await panel.getByText('Looking at', { exact: false }).waitFor();
  assert.equal(await panel.locator('.assistant-turn').getAttribute('data-status'), 'generating');
  // The film edit lands in the timeline without a reload.
  await page.locator('.timeline-block[data-clip="b"]').waitFor({ state: 'detached' });
  await panel.getByText('I removed', { exact: false }).waitFor();
  assert.equal(await panel.locator('.assistant-turn').getAttribute('data-status'), 'generating');
  await page.screenshot({ path: join(shots(), 'assistant-mid-turn.png') });
  await panel.locator('.assistant-turn[data-status="ready"]').waitFor();
  assert.ok(!readFileSync(join(folder, 'film.html'), 'utf8').includes('shots/b.html'));
  // The reply's reference marks are chips; the time chip moves the playhead.
  await panel.getByRole('button', { name: '0:01' }).click();
  await page.getByText('00:01:00 / 00:02:00').waitFor();
  // The finished turn folds its work into one line, which opens again; the changed film is listed.
  await panel.getByRole('button', { name: /1 step/ }).click();
  await panel.locator('.assistant-act[data-act="film.arrange"]', { hasText: 'Edited the film' }).waitFor();
  await panel.locator('.assistant-change', { hasText: 'film.html' }).getByText('changed').waitFor();
  await panel.locator('.assistant-change-name').click();
  await panel.locator('.assistant-diff-line.del').first().waitFor();
  await page.screenshot({ path: join(shots(), 'assistant-done.png') });
  // The turn was saved with its items under the page's own id.
  const chat = await call('GET', `projects/${projectId}/chat`);
  const saved = chat.turns.at(-1);
  assert.match(saved.turn.id, /^local:[0-9a-z]{10}$/);
  assert.equal(saved.turn.status, 'ready');
  assert.equal(saved.turn.prompt, 'Take out the second clip');
  assert.deepEqual(saved.items.map((i) => i.id), ['text:1:0', 'act:e1', 'text:1:1']);
  // The session is renamed in place, and the list is saved with the new title.
  await panel.getByRole('button', { name: 'Take out the second clip' }).click();
  await panel.getByRole('textbox', { name: 'Rename' }).fill('  Trim   the film  ');
  await panel.getByRole('textbox', { name: 'Rename' }).press('Enter');
  await panel.getByRole('button', { name: 'Trim the film' }).waitFor();
  for (let i = 0; i < 50 && (await call('GET', `projects/${projectId}/chat`)).sessions[0]?.title !== 'Trim the film'; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal((await call('GET', `projects/${projectId}/chat`)).sessions[0].title, 'Trim the film');
  await page.close();
});

test('a command needing approval keeps Allow locked until its overflowing text is scrolled', async () => {
  const command = Array.from({ length: 40 }, (_, i) => `echo line${i + 1}`).join('\n') + `\necho${' '.repeat(12)}end`;
  await fake.tell(`chat 0 ${JSON.stringify([toolCall('s1', 'shell', { command }), finish('tool_calls')])}`);
  await fake.tell(`chat 0 ${JSON.stringify([text('The command ran.'), finish('stop')])}`);
  const { page, panel } = await openPanel();
  await panel.getByRole('textbox').fill('Run the checks');
  await panel.getByRole('textbox').press('Enter');
  const dialog = panel.getByRole('dialog', { name: 'Run this command?' });
  await dialog.waitFor();
  await dialog.getByText('⟨12 spaces⟩', { exact: false }).waitFor();
  await panel.getByText('Waiting for your approval').waitFor();
  const allow = dialog.getByRole('button', { name: 'Allow once' });
  assert.equal(await allow.isDisabled(), true);
  assert.equal(await dialog.getByRole('button', { name: 'Deny' }).isDisabled(), false);
  await page.screenshot({ path: join(shots(), 'assistant-permission.png') });
  // Scrolled part way, still locked; scrolled to the end, open.
  const box = dialog.locator('.assistant-command');
  await box.hover();
  await page.mouse.wheel(0, 120);
  await page.waitForTimeout(100);
  assert.equal(await allow.isDisabled(), true);
  for (let i = 0; i < 20 && (await allow.isDisabled()); i++) await page.mouse.wheel(0, 400);
  await page.waitForFunction(() => !document.querySelector('.assistant-dialog .primary')?.disabled);
  await allow.click();
  await dialog.waitFor({ state: 'detached' });
  await panel.getByText('The command ran.').waitFor();
  await panel.locator('.assistant-turn').last().getByRole('button', { name: /1 step/ }).click();
  await panel.locator('.assistant-act[data-act="command.run"]', { hasText: 'Ran a command' }).waitFor();
  await page.close();
});

test('dragging the seam keeps the panel between 340 px and the window less 640 px', async () => {
  const { page, panel } = await openPanel();
  const seam = panel.getByRole('separator');
  const drag = async (dx) => {
    const b = await seam.boundingBox();
    await page.mouse.move(b.x + 3, b.y + 200);
    await page.mouse.down();
    await page.mouse.move(b.x + 3 + dx / 2, b.y + 200, { steps: 4 });
    await page.mouse.move(b.x + 3 + dx, b.y + 200, { steps: 4 });
    await page.mouse.up();
    return (await panel.boundingBox()).width;
  };
  assert.equal(await drag(-900), 1280 - 640);
  assert.equal(await page.evaluate(() => localStorage.getItem('frindlewick.chat.width')), '640');
  assert.equal(await drag(800), 340);
  const mid = await drag(-100);
  assert.equal(mid, 440);
  // A narrower window brings the panel back within bounds.
  await page.setViewportSize({ width: 900, height: 800 });
  await page.waitForFunction(() => document.querySelector('.assistant-panel').getBoundingClientRect().width === 340);
  await page.close();
});
