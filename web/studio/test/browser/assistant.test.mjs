// The assistant panel in Chromium against a real studio signed in to the account service's loopback
// stand-in, whose model gateway is scripted: a typed prompt whose reply streams into the panel, a
// film_edit that reaches the timeline without a reload, a shell command whose Allow buttons stay
// locked until its overflowing text was scrolled, a turn stopped for credits whose Manage credits
// opens the account with its credits, and the panel's width kept in bounds when dragged;
// the composer's mentions, attachments (pasted and dropped), Ctrl+L and references dragged in from
// the media pool, a time or range referred from the ruler with Ctrl (the range drawn while it is dragged) and a block dragged onto the
// chat; the skill gallery opened from the panel (an official skill installed, a skill turned off,
// a cover set, a skill read, handed to the composer and deleted) and from the library's sidebar,
// checked by what the gateway stand-in received and what the studio kept on disk.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { chmodSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { keyedAddress, launchChromium, startStudio, studioCaller, tempFolder } from './harness.mjs';
import { shot, until } from './timeline-helpers.mjs';

const PHONE = '13800000001';
const fakeProgram = join(process.env.FW_BINARY_DIR || join(import.meta.dirname, '../../../../build'), 'server', 'home', 'fake_home_server');
const shots = () => process.env.FW_SHOTS || tempFolder('fw-assistant-shot-');
// A shot the film runtime can draw frame by frame (the studio's film frames need one).
const filmShot = (colour) => shot(colour).replace('</body>', '<script>window.film = { duration: 2, frame() {} };</script></body>');

// The stand-in prints its origin first and answers each line it is told with one line.
async function startFake() {
  const catalog = JSON.stringify({ data: [{ id: 'm-text', label: 'Text', category: '文本' }, { id: 'm-eye', label: 'Eye', category: '多模态文本' }] });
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
// The person's skills folder, and a zenity on the studio's PATH that answers the path it is told.
const skillsFolder = join(tempFolder('fw-assistant-skills-'), 'Skills');
// Skills deleted from the gallery go to a trash folder of the test's own.
const trashFolder = tempFolder('fw-assistant-trash-');
const bin = tempFolder('fw-assistant-bin-');
function answerDialog(line) {
  writeFileSync(join(bin, 'zenity'), `#!/bin/sh\nprintf '%s\\n' "$@" > '${bin}/zenity-args'\nprintf '%s\\n' '${line}'\n`);
  chmodSync(join(bin, 'zenity'), 0o755);
}
before(async () => {
  fake = await startFake();
  [studio, browser] = await Promise.all([
    // Sign-in not required: the editor opens signed out too, with the assistant's own sign-in line.
    startStudio({ env: {
      HOME_BASE_URL: fake.origin, CLOUD_BASE_URL: fake.origin, FRINDLEWICK_SKILLS: skillsFolder, FRINDLEWICK_TRASH_DIR: trashFolder,
      PATH: `${bin}:${process.env.PATH}`, DBUS_SESSION_BUS_ADDRESS: '',
    } }),
    launchChromium(),
  ]);
  call = studioCaller(studio, assert);
  await call('POST', 'home/login', { phone: PHONE, password: 'pw' });
  folder = join(tempFolder('fw-assistant-film-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), filmShot('teal'));
  writeFileSync(join(folder, 'shots', 'b.html'), shot('plum'));
  mkdirSync(join(folder, 'assets'));
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=64x36', '-frames:v', '1', join(folder, 'assets', 'red.png')]);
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
async function openPanel(viewport = { width: 1280, height: 800 }, { signedIn = true } = {}) {
  const page = await browser.newPage({ viewport });
  await page.goto(keyedAddress(studio, `/projects/${projectId}`));
  await page.locator('.timeline-block[data-clip="a"]').waitFor();
  await page.getByRole('button', { name: 'Layout' }).click();
  await page.getByRole('menuitemcheckbox', { name: 'Chat' }).click();
  await page.keyboard.press('Escape');
  const panel = page.getByRole('complementary', { name: 'Assistant' });
  await panel.waitFor();
  if (signedIn) await panel.getByRole('combobox', { name: 'Model' }).locator('option', { hasText: 'Text' }).waitFor({ state: 'attached' });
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

test('a page reloaded while the reply streams shows and saves the reply once', async () => {
  const pieces = ['Counting', ...Array.from({ length: 12 }, (_, i) => ` ${i + 1}`)];
  await fake.tell(`chat 250 ${JSON.stringify([...pieces.map(text), finish('stop')])}`);
  const { page, panel } = await openPanel();
  // The assistant events the page's sockets brought, across the reload; each tells the waiters.
  let chunks = 0;
  let done = false;
  const waiters = new Set();
  page.on('websocket', (ws) => ws.on('framereceived', ({ payload }) => {
    const e = JSON.parse(String(payload));
    if (e.type !== 'agent') return;
    if (e.agent.update?.sessionUpdate === 'agent_message_chunk') chunks++;
    if (e.agent.kind === 'done') done = true;
    for (const w of [...waiters]) w();
  }));
  const moreChunks = (n) => new Promise((res) => {
    const want = chunks + n;
    let over = false;
    const end = () => { over = true; waiters.delete(w); res(); };
    const w = () => { if (chunks >= want || done) end(); };
    waiters.add(w);
    // On a loaded machine the turn can end between the old page's socket and the new one's, which then
    // brings nothing: the studio's saved turn tells that.
    (async () => {
      while (!over) {
        const last = (await savedTurns()).at(-1)?.turn;
        if (last?.prompt === 'Count to twelve' && last.status === 'ready') end();
        else await new Promise((r) => setTimeout(r, 100));
      }
    })();
  });
  await panel.getByRole('textbox', { name: 'Message' }).fill('Count to twelve');
  await panel.getByRole('textbox', { name: 'Message' }).press('Enter');
  await panel.getByText('Counting 1', { exact: false }).waitFor();
  // The reloaded page asks for the running turn while its socket already brings the next pieces.
  await page.route('**/agent/running', async (route) => { await moreChunks(2); await route.continue(); });
  await page.reload();
  const again = page.getByRole('complementary', { name: 'Assistant' });
  const turn = again.locator('.assistant-turn[data-status="ready"]', { hasText: 'Count to twelve' });
  await turn.waitFor();
  await page.unroute('**/agent/running');
  const whole = pieces.join('');
  assert.equal((await turn.locator('.assistant-text').innerText()).trim(), whole);
  // The saved turn holds the reply once too.
  let saved;
  for (let i = 0; i < 50; i++) {
    saved = (await savedTurns()).at(-1);
    if (saved.turn.status === 'ready') break;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.equal(saved.turn.prompt, 'Count to twelve');
  assert.deepEqual(saved.items.filter((i) => i.kind === 'text').map((i) => i.text), [whole]);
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

  // Escape with nothing focused dismisses the next request: the command is declined, never run.
  await fake.tell(`chat 0 ${JSON.stringify([toolCall('s2', 'shell', { command: 'touch escaped.txt' }), finish('tool_calls')])}`);
  await fake.tell(`chat 0 ${JSON.stringify([text('Left it.'), finish('stop')])}`);
  await panel.getByRole('textbox').fill('Touch a file');
  await panel.getByRole('textbox').press('Enter');
  await dialog.waitFor();
  await page.evaluate(() => document.activeElement?.blur());
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await panel.locator('.assistant-turn[data-status="ready"]', { hasText: 'Left it.' }).waitFor();
  const tool = (await received()).at(-1).messages.find((m) => m.role === 'tool' && m.tool_call_id === 's2');
  assert.equal(tool.content, 'The person declined to run this command.');
  assert.ok(!existsSync(join(folder, 'escaped.txt')));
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

// The chat completions the gateway stand-in received so far, as parsed bodies.
/** Signs in as a person does from the panel's signed-out line: its "Sign in…" opens Settings, whose
 *  form takes the phone and password; gives the Settings dialog once it shows the account signed in. */
async function signInFromPanel(page, panel) {
  await panel.getByRole('button', { name: 'Sign in…' }).click();
  const settings = page.getByRole('dialog', { name: 'Settings' });
  const form = settings.getByRole('form', { name: 'Sign in to Frindlewick' });
  await form.getByLabel('Phone number').fill(PHONE);
  await form.getByLabel('Password', { exact: true }).fill('pw');
  await form.getByRole('button', { name: 'Sign in' }).click();
  await settings.locator('[data-providers="signed-in"]').waitFor();
  return settings;
}

async function received() {
  const file = join(tempFolder('fw-assistant-got-'), 'bodies.jsonl');
  await fake.tell(`received ${file}`);
  return readFileSync(file, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l));
}
// The last person's message of a request: its text parts joined and its pictures.
function lastUser(body) {
  const m = body.messages.filter((x) => x.role === 'user').at(-1);
  const parts = Array.isArray(m.content) ? m.content : [{ type: 'text', text: m.content }];
  return { text: parts.filter((p) => p.type === 'text').map((p) => p.text).join('\n'), pictures: parts.filter((p) => p.type === 'image_url').map((p) => p.image_url.url) };
}
const savedTurns = async () => (await call('GET', `projects/${projectId}/chat`)).turns;

test('typing @ picks the current time and a project picture; the message carries numbered marks, the references block and the kept frame', async () => {
  await fake.tell(`chat 0 ${JSON.stringify([text('Seen [[t:0]].'), finish('stop')])}`);
  const { page, panel } = await openPanel();
  await panel.getByRole('combobox', { name: 'Model' }).selectOption({ label: 'Eye' });
  const field = panel.getByRole('textbox', { name: 'Message' });
  await field.click();
  await page.keyboard.type('Look at @');
  const menu = panel.getByRole('listbox');
  await menu.getByRole('option', { name: 'Current time' }).waitFor();
  await menu.getByRole('group', { name: 'Files' }).getByRole('option', { name: /red\.png/ }).waitFor();
  // The query narrows the menu; Enter picks the first enabled item.
  await page.screenshot({ path: join(shots(), 'assistant-composer-mentions.png') });
  await page.keyboard.type('cur');
  await menu.getByRole('option', { name: /red\.png/ }).waitFor({ state: 'detached' });
  await page.keyboard.press('Enter');
  await field.locator('[data-chip="studio:time:0"]', { hasText: '0:00.0' }).waitFor();
  await page.keyboard.type('and @red');
  await menu.getByRole('option', { name: /red\.png/ }).click();
  await field.locator('[data-chip="file:assets/red.png"]').waitFor();
  // An @ inside an e-mail address opens nothing.
  await page.keyboard.type('for ann@red');
  await page.waitForTimeout(300);
  assert.equal(await menu.count(), 0);
  await page.keyboard.press('Enter');
  await panel.locator('.assistant-turn[data-status="ready"]', { hasText: 'Seen' }).waitFor();
  const got = lastUser((await received()).at(-1));
  assert.match(got.text, /^Look at \[1: 0:00\.0\] and assets\/red\.png for ann@red\n<studio_references film="film\.html" stage="320x180">\n\[1\] moment 0\.000 s · picture: (\S+)\n<\/studio_references>$/);
  const kept = /picture: (\S+)/.exec(got.text)[1];
  assert.ok(statSync(join(folder, kept)).size > 0, kept);
  assert.equal(got.pictures.length, 1);
  assert.match(got.pictures[0], /^data:image\/jpeg;base64,/);
  // The turn keeps the prompt with its chips, shown again as chips in the bubble.
  const turn = (await savedTurns()).at(-1).turn;
  assert.equal(turn.prompt, 'Look at [1: 0:00.0] and assets/red.png for ann@red');
  assert.deepEqual(turn.promptDisplay.references.map((r) => r.id), ['studio:time:0', 'file:assets/red.png']);
  const bubble = panel.locator('.assistant-prompt').last();
  await bubble.getByRole('button', { name: '0:00.0' }).waitFor();
  await bubble.getByRole('button', { name: 'red.png' }).waitFor();
  // The reply's footer names the model, says when it ended and copies the reply.
  await page.context().grantPermissions(['clipboard-read', 'clipboard-write']);
  const last = panel.locator('.assistant-turn').last();
  await last.hover();
  const footer = last.locator('.assistant-reply-footer');
  await footer.locator('.assistant-model', { hasText: 'Eye' }).waitFor();
  await footer.getByText('now').waitFor();
  await footer.getByRole('button', { name: 'Copy' }).click();
  await footer.getByRole('button', { name: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'Seen [[t:0]].');
  await page.close();
});

test('pasted and dropped files become chips that upload; a picture shows its thumbnail, goes to the model and opens in the viewer', async () => {
  await fake.tell(`chat 0 ${JSON.stringify([text('Nice picture.'), finish('stop')])}`);
  // Short enough that the earlier turns overflow the view.
  const { page, panel } = await openPanel({ width: 1280, height: 440 });
  await panel.getByRole('combobox', { name: 'Model' }).selectOption({ label: 'Eye' });
  const field = panel.getByRole('textbox', { name: 'Message' });
  await field.click();
  await page.keyboard.type('Use this ');
  // A picture pasted from the clipboard (no plain text in it).
  await field.evaluate(async (el) => {
    const c = new OffscreenCanvas(400, 300);
    const g = c.getContext('2d');
    g.fillStyle = '#1a7'; g.fillRect(0, 0, 400, 300); g.fillStyle = '#fff'; g.fillRect(100, 80, 200, 140);
    const dt = new DataTransfer();
    dt.items.add(new File([await c.convertToBlob({ type: 'image/png' })], 'shot.png', { type: 'image/png' }));
    el.dispatchEvent(new ClipboardEvent('paste', { clipboardData: dt, bubbles: true, cancelable: true }));
  });
  const shotChip = field.locator('.chip-attachment', { hasText: 'shot.png' });
  await shotChip.locator('img.assistant-chip-thumb').waitFor();
  await field.locator('.chip-attachment.state-ready', { hasText: 'shot.png' }).waitFor();
  // While an upload is held, the hint shows and Enter sends nothing; removing the chip unblocks.
  let release;
  const held = new Promise((r) => { release = r; });
  // The held upload is aborted by the chip's removal, so its route may be gone when released.
  await page.route('**/chat/attachments**', async (route) => { await held; await route.continue().catch(() => {}); });
  const dropAt = async (name, body, type) => field.evaluate((el, [n, b, t]) => {
    const dt = new DataTransfer();
    dt.items.add(new File([b], n, { type: t }));
    const r = el.getBoundingClientRect();
    const at = { dataTransfer: dt, bubbles: true, cancelable: true, clientX: r.right - 4, clientY: r.top + r.height / 2 };
    el.dispatchEvent(new DragEvent('dragover', at));
    el.dispatchEvent(new DragEvent('drop', at));
  }, [name, body, type]);
  await dropAt('slow.txt', 'later', 'text/plain');
  await panel.getByText('Waiting for the attachments to upload…').waitFor();
  const turns = await panel.locator('.assistant-turn').count();
  await page.keyboard.press('Enter');
  await page.waitForTimeout(200);
  assert.equal(await panel.locator('.assistant-turn').count(), turns);
  await field.locator('.chip-attachment', { hasText: 'slow.txt' }).getByRole('button').click();
  await panel.getByText('Waiting for the attachments to upload…').waitFor({ state: 'detached' });
  release();
  await page.unroute('**/chat/attachments**');
  await dropAt('notes.txt', 'some notes', 'text/plain');
  await field.locator('.chip-attachment.state-ready', { hasText: 'notes.txt' }).waitFor();
  await page.screenshot({ path: join(shots(), 'assistant-composer-attachments.png') });
  // Sending brings the view from the top down to the new message.
  const scroll = panel.locator('.assistant-scroll');
  await scroll.hover();
  await page.mouse.wheel(0, -5000);
  await panel.getByRole('button', { name: 'Jump to the latest' }).waitFor();
  await field.click();
  await page.keyboard.press('End');
  await page.keyboard.press('Enter');
  await panel.locator('.assistant-turn[data-status="ready"]', { hasText: 'Nice picture.' }).waitFor();
  await page.waitForFunction(() => { const el = document.querySelector('.assistant-scroll'); return el.scrollHeight - el.scrollTop - el.clientHeight < 4; });
  await panel.getByRole('button', { name: 'Jump to the latest' }).waitFor({ state: 'detached' });
  const got = lastUser((await received()).at(-1));
  const paths = got.text.match(/\.film\/attachments\/\S+/g);
  assert.equal(paths.length, 2, got.text);
  assert.match(got.text, /^Use this \.film\/attachments\/\S*shot\S*\.png/);
  assert.deepEqual(got.pictures.map((p) => p.slice(0, 22)), ['data:image/png;base64,']);
  for (const p of paths) assert.ok(existsSync(join(folder, p)), p);
  assert.equal(readFileSync(join(folder, paths.find((p) => p.includes('notes'))), 'utf8'), 'some notes');
  const turn = (await savedTurns()).at(-1).turn;
  assert.deepEqual(turn.attachments.map((a) => [a.kind, a.name, Boolean(a.thumb)]), [['image', 'shot.png', true], ['document', 'notes.txt', false]]);
  assert.match(turn.attachments[0].thumb, /^data:image\/webp;base64,/);
  // The bubble shows the picture's thumbnail; it opens in full size and Escape closes it.
  const bubble = panel.locator('.assistant-prompt').last();
  await bubble.getByRole('button', { name: 'Open shot.png' }).click();
  const viewer = page.getByRole('dialog', { name: 'shot.png' });
  await viewer.locator('img').evaluate((img) => img.decode());
  assert.equal(await viewer.locator('img').evaluate((img) => img.naturalWidth), 400);
  await page.keyboard.press('Escape');
  await viewer.waitFor({ state: 'detached' });
  await page.close();
});

test('Ctrl+L puts the selected clip in, the timeline shows its number, and a picture dragged from the pool lands as a chip', async () => {
  // Wide enough that the media pool shows beside the panel.
  const { page, panel } = await openPanel({ width: 1800, height: 860 });
  await page.locator('.timeline-block[data-clip="a"]').click();
  const field = panel.getByRole('textbox', { name: 'Message' });
  await field.click();
  await page.keyboard.type('Make ');
  await page.keyboard.press('Control+l');
  await field.locator('[data-chip="studio:clip:a"]', { hasText: 'a' }).waitFor();
  await page.locator('.timeline-block[data-clip="a"] [data-draft-marks="1"]').waitFor();
  await page.keyboard.type('look like ');
  await page.locator('[data-pane="assets"] [data-path="assets/red.png"]').dragTo(field);
  await field.locator('[data-chip="studio:file:assets/red.png"]', { hasText: 'red.png' }).waitFor();
  await page.locator('.timeline-block[data-clip="a"] [data-draft-marks="1"]').waitFor();
  // A chip dragged inside the text moves there.
  const text = () => field.evaluate((el) => el.innerText.replace(/\s+/g, ' ').trim());
  await field.locator('[data-chip="studio:file:assets/red.png"]').dragTo(field, { targetPosition: { x: 3, y: 8 } });
  assert.match(await text(), /^\W*red\.png\W+Make\W+a\W+look like$/);
  // Removing the clip's chip takes its number off the timeline.
  await field.locator('[data-chip="studio:clip:a"]').getByRole('button').click();
  await page.locator('.timeline-block[data-clip="a"] [data-draft-marks]').waitFor({ state: 'detached' });
  await page.screenshot({ path: join(shots(), 'assistant-composer-refs.png') });
  await page.close();
});

test('references put in from the pool and the picture\'s menu leave the caret after their chips, so the next keys add to the message', async () => {
  // Wide enough that the media pool shows beside the panel.
  const { page, panel } = await openPanel({ width: 1800, height: 860 });
  const field = panel.getByRole('textbox', { name: 'Message' });
  await field.click();
  await page.keyboard.type('Use ');
  await page.locator('[data-pane="assets"] [data-path="assets/red.png"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Reference in chat' }).click();
  await field.locator('[data-chip="studio:file:assets/red.png"]').waitFor();
  await page.keyboard.type('on');
  // The next reference, from the picture's own menu, goes after the words just typed.
  const stage = await page.locator('.stage[data-stage]').boundingBox();
  await page.mouse.click(stage.x + stage.width / 2, stage.y + stage.height / 2, { button: 'right' });
  await page.getByRole('menuitem', { name: 'Reference in chat' }).click();
  await field.locator('[data-chip="studio:clip:a"]').waitFor();
  await page.keyboard.type('please');
  const text = await field.evaluate((el) => el.innerText.replace(/\s+/g, ' ').trim());
  assert.match(text, /^Use\W+red\.png\W+on\W+a\W+please$/, text);
  assert.equal(await field.locator('[data-chip]').count(), 2);
  await page.screenshot({ path: join(shots(), 'assistant-referred.png') });
  await page.close();
});

test('signed out behind the open page, a message and a queued one come back with the sign-in line, and the editor stays usable', async (t) => {
  // The tests after this one work signed in, however this one ends.
  t.after(async () => { if ((await call('GET', 'home/status')).logged_in !== true) await call('POST', 'home/login', { phone: PHONE, password: 'pw' }); });
  // A turn long enough to queue a message behind it.
  await fake.tell(`chat 1500 ${JSON.stringify([text('Working on it. '), text('Still at it. '), text('Done.'), finish('stop')])}`);
  const { page, panel } = await openPanel();
  const field = panel.getByRole('textbox', { name: 'Message' });
  await field.fill('First of all');
  await field.press('Enter');
  await panel.getByText('Working on it.', { exact: false }).waitFor();
  await call('POST', 'home/logout', {});
  // Steered behind the running turn: refused as signed out, the words come back.
  await field.fill('And then this');
  await field.press('Enter');
  await panel.getByText('Sign in to your account to use the assistant.').first().waitFor();
  await until('the queued words back in the composer', async () => (await field.innerText()).trim() === 'And then this');
  assert.equal(await page.locator('[data-connection="locked"]').count(), 0, 'the steer\'s refusal is the account\'s, not of the studio\'s key');
  await panel.locator('.assistant-turn:not([data-status="generating"])', { hasText: 'First of all' }).waitFor({ timeout: 30000 });
  // A new message once the turn is over: refused as signed out too, given back, the sign-in line offered.
  await field.fill('Once more');
  await field.press('Enter');
  await panel.locator('[data-blocked="signed-out"]').waitFor();
  await until('the words back in the composer', async () => /Once more/.test(await field.innerText()));
  assert.equal(await page.locator('[data-connection="locked"]').count(), 0, 'the studio\'s key is not what was refused');
  await page.screenshot({ path: join(shots(), 'assistant-signed-out-send.png') });
  // The sign-in the line offers can be reached.
  await signInFromPanel(page, panel);
  assert.equal(await page.locator('[data-connection="locked"]').count(), 0);
  await page.close();
});

test('a question can be folded away and opened again; its number keys pick only while it is open', async () => {
  await fake.tell(`chat 0 ${JSON.stringify([toolCall('q1', 'ask_user', { question: 'Which colour?', options: ['blue', 'red'] }), finish('tool_calls')])}`);
  await fake.tell(`chat 0 ${JSON.stringify([text('Blue it is.'), finish('stop')])}`);
  const { page, panel } = await openPanel();
  await panel.getByRole('textbox', { name: 'Message' }).fill('Pick a colour for me');
  await panel.getByRole('textbox', { name: 'Message' }).press('Enter');
  const dialog = panel.getByRole('dialog', { name: 'Which colour?' });
  await dialog.getByRole('button', { name: /1\. blue/ }).waitFor();
  // Fixed options offer no answer in the person's own words: the tool would read one as none.
  assert.equal(await dialog.getByRole('textbox').count(), 0);
  await dialog.getByRole('button', { name: 'Collapse' }).click();
  await dialog.getByRole('button', { name: /1\. blue/ }).waitFor({ state: 'detached' });
  await dialog.focus();
  await page.keyboard.press('1');
  await page.waitForTimeout(200);
  assert.equal(await dialog.count(), 1);
  await dialog.getByRole('button', { name: 'Expand' }).click();
  await dialog.getByRole('button', { name: /1\. blue/ }).waitFor();
  await dialog.focus();
  await page.keyboard.press('1');
  await dialog.waitFor({ state: 'detached' });
  await panel.getByText('Blue it is.').waitFor();
  const got = await received();
  assert.match(JSON.stringify(got.at(-1).messages.at(-1)), /blue/);

  // Closing the next question skips it: the dialog goes, the tool answers the model at once with
  // no answer, and the question's row says it was skipped.
  await fake.tell(`chat 0 ${JSON.stringify([toolCall('q2', 'ask_user', { question: 'Which size?', options: ['small', 'large'] }), finish('tool_calls')])}`);
  await fake.tell(`chat 0 ${JSON.stringify([text('I kept the size.'), finish('stop')])}`);
  await panel.getByRole('textbox', { name: 'Message' }).fill('And a size?');
  await panel.getByRole('textbox', { name: 'Message' }).press('Enter');
  const sized = panel.getByRole('dialog', { name: 'Which size?' });
  await sized.getByRole('button', { name: /1\. small/ }).waitFor();
  await page.screenshot({ path: join(shots(), 'assistant-question.png') });
  await sized.getByRole('button', { name: 'Close' }).click();
  await sized.waitFor({ state: 'detached' });
  const last = panel.locator('.assistant-turn[data-status="ready"]', { hasText: 'I kept the size.' });
  await last.waitFor();
  const tool = (await received()).at(-1).messages.find((m) => m.role === 'tool' && m.tool_call_id === 'q2');
  assert.match(tool.content, /"via":"declined"/);
  await last.getByRole('button', { name: /1 step/ }).click();
  await last.locator('.assistant-ask', { hasText: 'Which size?' }).getByText('Skipped').waitFor();
  await page.close();
});

test('signing in with the panel open makes its composer usable without a reload', async () => {
  await call('POST', 'home/logout', {});
  await fake.tell(`chat 0 ${JSON.stringify([text('Hello again.'), finish('stop')])}`);
  const { page, panel } = await openPanel(undefined, { signedIn: false });
  await panel.locator('[data-blocked="signed-out"]').waitFor();
  const settings = await signInFromPanel(page, panel);
  await settings.getByRole('searchbox').press('Escape');
  await settings.waitFor({ state: 'detached' });
  // The options are asked again: the line goes, the model menu fills and a message goes out.
  await panel.locator('[data-blocked]').waitFor({ state: 'detached' });
  await panel.getByRole('combobox', { name: 'Model' }).locator('option', { hasText: 'Text' }).waitFor({ state: 'attached' });
  await panel.getByRole('textbox').fill('Are you there?');
  await panel.getByRole('textbox').press('Enter');
  await panel.locator('.assistant-turn[data-status="ready"]', { hasText: 'Hello again.' }).waitFor();
  await page.screenshot({ path: join(shots(), 'assistant-signed-in.png') });
  await page.close();
});

test('a turn stopped for credits offers Manage credits, which opens the account with the credits left', async () => {
  await fake.tell(`answer chat/completions 402 ${JSON.stringify({ error: { message: 'insufficient balance' } })}`);
  const { page, panel } = await openPanel();
  await panel.getByRole('textbox').fill('One more cut');
  await panel.getByRole('textbox').press('Enter');
  await panel.locator('.assistant-turn', { hasText: 'One more cut' }).getByText('Stopped: your credits ran out.').waitFor();
  const line = panel.locator('.assistant-line', { hasText: 'Out of credits. Add credits to go on.' });
  await line.getByRole('button', { name: 'Manage credits' }).click();
  const account = page.getByRole('dialog', { name: 'Account' });
  await account.getByText('Credits left').waitFor();
  assert.equal(await account.locator('dd').first().innerText(), '1234.50');
  assert.equal(await page.getByRole('dialog', { name: 'Settings' }).count(), 0);
  await page.screenshot({ path: join(shots(), 'assistant-credits.png') });
  await page.close();
});

test('an outside agent at work on the project shows as a badge in the panel header', async () => {
  const { page, panel } = await openPanel();
  const badge = panel.locator('.assistant-head').getByRole('status');
  assert.equal(await badge.count(), 0);
  // What an outside agent's MCP server reports while its tool call runs.
  const r = await call('POST', 'external-agent', { folder, name: 'Claude Code' });
  assert.equal(r.shown, true);
  // Its server reports again every few seconds while the call runs; a report lasts 10 s, which a
  // loaded machine spends opening the second page.
  const beat = setInterval(() => call('POST', 'external-agent', { folder, name: 'Claude Code' }).catch(() => {}), 3000).unref();
  await badge.filter({ hasText: 'Claude Code' }).waitFor();
  assert.equal(await badge.getAttribute('title'), 'Claude Code is at work here');
  await page.screenshot({ path: join(shots(), 'assistant-outside-agent.png') });
  // A page opened meanwhile asks the studio and shows it too.
  const other = await openPanel();
  await other.panel.locator('.assistant-head').getByRole('status').filter({ hasText: 'Claude Code' }).waitFor();
  await other.page.close();
  clearInterval(beat);
  await page.close();
});

test('a skill added from the composer lands in the skills folder, goes in as a chip and is listed by the assistant', async () => {
  // A skill on this computer, with a script among its files.
  const source = join(tempFolder('fw-assistant-skill-src-'), 'poster-maker');
  mkdirSync(source, { recursive: true });
  const skillText = '---\nname: film-poster\ndescription: Makes a poster from the film\'s best frame.\n---\nPick the frame, then run make.py.\n';
  writeFileSync(join(source, 'SKILL.md'), skillText);
  writeFileSync(join(source, 'make.py'), 'print("poster")\n');
  const { page, panel } = await openPanel();
  const field = panel.getByRole('textbox', { name: 'Message' });
  await field.click();
  await page.keyboard.type('Use @');
  await panel.getByRole('listbox').getByRole('option', { name: 'Add a skill…' }).click();
  const dialog = page.getByRole('dialog', { name: 'Add a skill' });
  // A link that is not https is refused with the studio's words, and nothing is staged.
  await dialog.getByRole('textbox', { name: 'Link or folder' }).fill('http://github.com/a/b');
  await dialog.getByRole('button', { name: 'Look at it' }).click();
  await dialog.getByRole('alert').filter({ hasText: 'Paste the https address of a skill on GitHub or GitLab.' }).waitFor();
  await page.screenshot({ path: join(shots(), 'assistant-add-skill-refused.png') });
  // A plain browser keeps a dropped file's path to itself: the dialog says how else to give it.
  const dropped = await page.evaluateHandle(() => { const d = new DataTransfer(); d.items.add(new File(['x'], 'SKILL.md')); return d; });
  await dialog.dispatchEvent('dragover', { dataTransfer: dropped });
  await dialog.dispatchEvent('drop', { dataTransfer: dropped });
  await dialog.getByRole('status').filter({ hasText: 'does not tell where a dropped file lies' }).waitFor();
  // The system's file dialog picks the SKILL.md: the folder that holds it is looked at.
  answerDialog(join(source, 'SKILL.md'));
  await dialog.getByRole('button', { name: 'Choose a SKILL.md…' }).click();
  const found = dialog.locator('[data-skill="film-poster"]');
  await found.getByText('Makes a poster from the film\'s best frame.').waitFor();
  await found.getByText('Files that can run code: make.py').waitFor();
  assert.equal(await found.getByText(/Replaces your own skill/).count(), 0);
  assert.match(readFileSync(join(bin, 'zenity-args'), 'utf8'), /--title=Choose the skill’s SKILL\.md/);
  // A cover picture for it, shown before it is added.
  await dialog.getByLabel('Cover picture… film-poster').setInputFiles(join(folder, 'assets', 'red.png'));
  await found.locator('img').waitFor();
  await page.screenshot({ path: join(shots(), 'assistant-add-skill.png') });
  await dialog.getByRole('button', { name: 'Add', exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  // On disk: the skill's files in the person's skills folder, its origin noted, no stage left.
  assert.equal(readFileSync(join(skillsFolder, 'film-poster', 'SKILL.md'), 'utf8'), skillText);
  assert.equal(readFileSync(join(skillsFolder, 'film-poster', 'make.py'), 'utf8'), 'print("poster")\n');
  const origins = JSON.parse(readFileSync(join(skillsFolder, '.origins.json'), 'utf8'));
  assert.equal(origins['film-poster'].from, 'folder');
  assert.equal(origins['film-poster'].address, source);
  assert.deepEqual(readdirSync(skillsFolder).filter((n) => n.startsWith('.adding-')), []);
  const listed = (await call('GET', 'skills')).skills.find((x) => x.name === 'film-poster');
  assert.equal(listed.source, 'mine');
  const coverBytes = Buffer.from(await (await fetch(`${studio.origin}${listed.cover}`, { headers: { 'x-studio-key': studio.key } })).arrayBuffer());
  assert.deepEqual(coverBytes, readFileSync(join(folder, 'assets', 'red.png')));
  // The added skill went into the message as a chip, in place of the typed @.
  await field.locator('[data-chip="skill:film-poster"]').waitFor();
  assert.equal((await field.textContent()).replace(/\s+/g, ' ').includes('@'), false);
  // The assistant lists it among the skills of the @ menu.
  await field.press('End');
  await page.keyboard.type(' @film');
  await panel.getByRole('listbox').getByRole('group', { name: 'Skills' }).getByRole('option', { name: 'film-poster' }).waitFor();
  await page.keyboard.press('Escape');
  // Adding it again says it replaces the person's own; going back lets the stage go.
  await page.keyboard.type(' @');
  await panel.getByRole('listbox').getByRole('option', { name: 'Add a skill…' }).click();
  await dialog.getByRole('textbox', { name: 'Link or folder' }).fill(source);
  await dialog.getByRole('textbox', { name: 'Link or folder' }).press('Enter');
  await dialog.locator('[data-skill="film-poster"]').getByText(/Replaces your own skill of the same name/).waitFor();
  assert.equal(readdirSync(skillsFolder).filter((n) => n.startsWith('.adding-')).length, 1);
  await dialog.getByRole('button', { name: 'Back' }).click();
  await dialog.getByRole('textbox', { name: 'Link or folder' }).waitFor();
  for (let i = 0; i < 50 && readdirSync(skillsFolder).some((n) => n.startsWith('.adding-')); i++) await new Promise((r) => setTimeout(r, 100));
  assert.deepEqual(readdirSync(skillsFolder).filter((n) => n.startsWith('.adding-')), []);
  // The skills folder is known, so the agent can be asked to make one there.
  await dialog.getByRole('button', { name: 'Make one with the agent' }).click();
  await dialog.waitFor({ state: 'detached' });
  await field.getByText(`my skills folder ${skillsFolder},`, { exact: false }).waitFor();
  await page.close();

  // In the desktop program a dropped SKILL.md tells its path, and its folder is looked at.
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.addInitScript((path) => { window.frindlewickHost = { folders: { pathOf: (f) => (f.name === 'SKILL.md' ? path : '') } }; }, join(source, 'SKILL.md'));
  const desk = await ctx.newPage();
  await desk.goto(keyedAddress(studio, `/projects/${projectId}`));
  await desk.getByRole('button', { name: 'Layout' }).click();
  await desk.getByRole('menuitemcheckbox', { name: 'Chat' }).click();
  await desk.keyboard.press('Escape');
  await desk.getByRole('complementary', { name: 'Assistant' }).getByRole('textbox', { name: 'Message' }).click();
  await desk.keyboard.type('@');
  await desk.getByRole('listbox').getByRole('option', { name: 'Add a skill…' }).click();
  const deskDialog = desk.getByRole('dialog', { name: 'Add a skill' });
  const file = await desk.evaluateHandle(() => { const d = new DataTransfer(); d.items.add(new File(['x'], 'SKILL.md')); return d; });
  await deskDialog.dispatchEvent('dragover', { dataTransfer: file });
  await deskDialog.dispatchEvent('drop', { dataTransfer: file });
  await deskDialog.locator('[data-skill="film-poster"]').getByText(/Replaces your own skill/).waitFor();
  await deskDialog.getByRole('button', { name: 'Back' }).click();
  await ctx.close();
});

test('Ctrl over the ruler shows a crosshair and the time; a Ctrl-click puts that time in the message, a Ctrl-drag its range, and a block dragged onto the chat itself', async () => {
  const { page, panel } = await openPanel();
  const field = panel.getByRole('textbox', { name: 'Message' });
  const ruler = page.locator('canvas.timeline-ruler');
  const box = await ruler.boundingBox();
  const { fromMs, pxPerMs } = await page.locator('.timeline[data-timeline]').evaluate((el) => ({ fromMs: Number(el.dataset.fromMs), pxPerMs: Number(el.dataset.pxPerMs) }));
  const xAt = (ms) => box.x + (ms - fromMs) * pxPerMs;
  const y = box.y + box.height / 2;
  await page.keyboard.down('Control');
  await page.mouse.move(xAt(1000), y);
  await page.mouse.move(xAt(1500), y, { steps: 2 });
  const at = page.locator('[data-ruler-at]');
  await at.waitFor();
  assert.match(await at.innerText(), /^0:01\.[45]$/);
  assert.equal(await ruler.evaluate((el) => el.style.cursor), 'crosshair');
  await page.mouse.down();
  await page.mouse.up();
  await field.locator('[data-chip^="studio:time:1.4"], [data-chip^="studio:time:1.5"]').waitFor();
  // The drag marks a range, not the play range.
  await page.mouse.move(xAt(500), y);
  await page.mouse.down();
  await page.mouse.move(xAt(1200), y, { steps: 4 });
  // While the drag runs, the range it marks is drawn on the ruler with its ends.
  const marking = page.locator('[data-refer-range]');
  await marking.waitFor();
  assert.match(await marking.innerText(), /^0:00\.[45] – 0:01\.[12]$/);
  const mark = await marking.boundingBox();
  assert.ok(Math.abs(mark.x - xAt(500)) < 8 && Math.abs(mark.x + mark.width - xAt(1200)) < 8, JSON.stringify([mark, xAt(500), xAt(1200)]));
  await page.screenshot({ path: join(shots(), 'timeline-refer-range.png') });
  await page.mouse.move(xAt(2000), y, { steps: 4 });
  await page.waitForFunction(() => /– 0:0[12]\.[09]$/.test(document.querySelector('[data-refer-range]')?.textContent ?? ''));
  await page.mouse.up();
  await page.keyboard.up('Control');
  await marking.waitFor({ state: 'detached' });
  await field.locator('[data-chip^="studio:range:0.5"], [data-chip^="studio:range:0.4"]').waitFor();
  assert.equal(await page.locator('.timeline-range-label').count(), 0);

  // A block dragged out onto the chat goes into the message and stays where it was.
  const was = readFileSync(join(folder, 'film.html'), 'utf8');
  const a = await page.locator('.timeline-block[data-clip="a"]').boundingBox();
  const to = await field.boundingBox();
  await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
  await page.mouse.down();
  await page.mouse.move(a.x + a.width / 2 + 40, a.y + a.height / 2 - 20, { steps: 4 });
  await page.mouse.move(to.x + to.width / 2, to.y + to.height / 2, { steps: 8 });
  await page.mouse.up();
  await field.locator('[data-chip="studio:clip:a"]').waitFor();
  await new Promise((r) => setTimeout(r, 300));
  assert.equal(readFileSync(join(folder, 'film.html'), 'utf8'), was);
  await page.close();
});

test('the skill gallery from the panel installs an official skill, turns one off, sets a cover, reads a skill, hands one to the composer and deletes one', async () => {
  // A skill of the person's own with a manifest and a script, and one of the project's.
  const own = join(skillsFolder, 'storyboard');
  mkdirSync(join(own, 'scripts'), { recursive: true });
  const ownText = '---\nname: storyboard\ndescription: Sketches every shot before it is made.\n---\nDraw each shot as a panel, then run scripts/panels.sh.\n';
  writeFileSync(join(own, 'SKILL.md'), ownText);
  writeFileSync(join(own, 'scripts', 'panels.sh'), 'echo panels\n');
  writeFileSync(join(own, 'frindlewick.json'), JSON.stringify({ title: { en: 'Storyboard', 'zh-CN': '分镜' }, summary: 'Panels for every shot', details: 'For films of many shots.\nDraws each one first.', version: '1.2.0', repository: 'https://github.com/ann/storyboard' }));
  mkdirSync(join(folder, 'skills', 'house-style'), { recursive: true });
  writeFileSync(join(folder, 'skills', 'house-style', 'SKILL.md'), '---\nname: house-style\ndescription: The studio look of this film.\n---\nUse teal.\n');
  const prefs = () => JSON.parse(readFileSync(join(studio.home, 'prefs.json'), 'utf8'));

  const { page, panel } = await openPanel();
  await panel.getByRole('button', { name: 'Skills…' }).click();
  const gallery = page.getByRole('dialog', { name: 'Skills' });
  const card = (name) => gallery.locator(`.skill-card[data-skill="${name}"]`);
  // The three sources each have their section; the own skill shows its manifest's face.
  for (const section of ['This project', 'Your own', 'Official']) await gallery.getByRole('region', { name: section }).waitFor();
  await gallery.getByRole('region', { name: 'This project' }).locator('[data-skill="house-style"]').waitFor();
  await card('storyboard').getByRole('heading', { name: 'Storyboard' }).waitFor();
  for (const fact of ['Your own', 'v1.2.0', 'Runs code', 'Panels for every shot', 'Made by you', 'Repository']) await card('storyboard').getByText(fact, { exact: true }).waitFor();
  await page.screenshot({ path: join(shots(), 'skills-gallery.png') });
  // The search keeps the skills whose name, title or summary has the words.
  await gallery.getByRole('searchbox', { name: 'Search skills' }).fill('board');
  await card('whiteboard').waitFor();
  await card('keynote').waitFor({ state: 'detached' });
  assert.equal(await card('storyboard').count(), 1);
  await gallery.getByRole('searchbox', { name: 'Search skills' }).fill('');

  // An official skill is installed: it then has a switch, and the choice is kept in prefs.json.
  await card('whiteboard').getByRole('button', { name: 'Install' }).click();
  await card('whiteboard').getByRole('switch').waitFor();
  assert.deepEqual(prefs().skillsInstalled, ['whiteboard']);
  // Turned off, it cannot be read or used until it is on again.
  await card('whiteboard').getByRole('switch').click();
  await card('whiteboard').getByText('Off', { exact: true }).waitFor();
  assert.deepEqual(prefs().skillsOff, ['whiteboard']);
  assert.equal(await card('whiteboard').getByRole('button', { name: 'Read' }).count(), 0);
  await card('whiteboard').scrollIntoViewIfNeeded();
  await page.screenshot({ path: join(shots(), 'skills-official.png') });

  // A cover of the person's own: a picture file next to the skill, named in its manifest.
  await card('storyboard').getByLabel('Set cover… storyboard').setInputFiles(join(folder, 'assets', 'red.png'));
  await card('storyboard').locator('.skill-picture img').waitFor();
  const manifest = JSON.parse(readFileSync(join(own, 'frindlewick.json'), 'utf8'));
  assert.match(manifest.cover, /^frindlewick-cover-[0-9a-f-]{36}\.png$/);
  assert.deepEqual(readFileSync(join(own, manifest.cover)), readFileSync(join(folder, 'assets', 'red.png')));
  assert.equal(manifest.title['zh-CN'], '分镜');

  // Its text, with the folder it lies in; Escape closes the reader, not the gallery.
  await card('storyboard').getByRole('button', { name: 'Read' }).click();
  const reader = page.getByRole('dialog', { name: 'Storyboard' });
  assert.match(await reader.getByLabel('SKILL.md').textContent(), /Draw each shot as a panel/);
  await reader.getByText(own, { exact: true }).waitFor();
  await reader.getByText('For films of many shots.', { exact: false }).waitFor();
  await page.screenshot({ path: join(shots(), 'skills-reader.png') });
  await page.keyboard.press('Escape');
  await reader.waitFor({ state: 'detached' });
  await gallery.waitFor();

  // "Use it" hands the skill to the composer as a chip and closes the gallery.
  await card('storyboard').getByRole('button', { name: 'Use it' }).click();
  await gallery.waitFor({ state: 'detached' });
  await panel.getByRole('textbox', { name: 'Message' }).locator('[data-chip="skill:storyboard"]').getByText('Storyboard').waitFor();

  // Deleting the own skill asks first, then its folder goes to the trash.
  await panel.getByRole('button', { name: 'Skills…' }).click();
  await card('storyboard').getByRole('button', { name: 'Delete' }).click();
  const ask = page.getByRole('alertdialog', { name: 'Delete “Storyboard”?' });
  await ask.getByText('Its folder moves out of your skills folder').waitFor();
  await ask.getByRole('button', { name: 'Delete' }).click();
  await card('storyboard').waitFor({ state: 'detached' });
  assert.equal(existsSync(own), false);
  assert.ok(existsSync(join(trashFolder, 'storyboard', 'SKILL.md')));
  await page.keyboard.press('Escape');
  await gallery.waitFor({ state: 'detached' });
  await page.close();
});

test('the library’s skills, over the project, show a refused deletion and a cover over 5 MB in words, and keep the skill', async () => {
  const kept = join(skillsFolder, 'kept-notes');
  mkdirSync(kept, { recursive: true });
  writeFileSync(join(kept, 'SKILL.md'), '---\nname: kept-notes\ndescription: Notes kept for the film.\n---\nKeep notes.\n');
  const big = join(tempFolder('fw-assistant-big-'), 'big.png');
  writeFileSync(big, Buffer.alloc(5 * 1024 * 1024 + 1));
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  // The trash of this machine refuses the folder: the studio's sentence is shown as it gave it.
  const refusal = 'kept-notes cannot go to the trash: it is on a network drive, where the trash cannot keep it. It was left where it is';
  await page.route(/\/api\/skills\/kept-notes(\?|$)/, (route) => (route.request().method() === 'DELETE'
    ? route.fulfill({ status: 409, contentType: 'application/json', body: JSON.stringify({ error: refusal, code: 'recycle', name: 'kept-notes', why: 'network' }) })
    : route.fallback()));
  const sent = [];
  page.on('request', (r) => { if (r.url().includes('/api/skills/kept-notes/cover')) sent.push(r.method()); });
  // The library, opened over the project, has the skills after the examples.
  await page.goto(keyedAddress(studio, `/projects/${projectId}`));
  await page.getByRole('button', { name: 'Projects' }).click();
  await page.locator('.library-sidebar').getByRole('button', { name: 'Skills' }).click();
  const card = page.locator('.skill-card[data-skill="kept-notes"]');
  await card.getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('alertdialog', { name: 'Delete “kept-notes”?' }).getByRole('button', { name: 'Delete' }).click();
  await page.getByRole('alert').getByText(refusal).waitFor();
  await card.waitFor();
  assert.ok(existsSync(join(kept, 'SKILL.md')));
  await card.getByLabel('Set cover… kept-notes').setInputFiles(big);
  await page.getByRole('alert').getByText('This picture is larger than 5 MB: choose a smaller one.').waitFor();
  assert.deepEqual(sent, []);
  await page.screenshot({ path: join(shots(), 'skills-library-refused.png') });
  await page.close();
});
