// The project page in Chromium against a real studio: the preview and timeline of a project's film,
// an agent's write of film.html arriving without a reload, "Restore them" after a write that undid
// the person's move (in full screen too), which file changes reload the preview, and an unknown project leaving the page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { join } from 'node:path';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { startFakeHome } from '../../../../tests/node/start.mjs';
import { startBoth, tempFolder, studioCaller, keyedAddress } from './harness.mjs';

let studio;
let browser;
let fakeHome;
let updates;
const keyed = (path) => keyedAddress(studio, path);
const PHONE = '13800000001';
// The system's browser opener and the update program: scripts that note what they were given.
const tools = tempFolder('fw-shell-tools-');
function tool(name, body) {
  writeFileSync(join(tools, name), `#!/bin/sh\n${body}\n`);
  chmodSync(join(tools, name), 0o755);
  return join(tools, name);
}

before(async () => {
  const fakeProgram = join(process.env.FW_BINARY_DIR || join(import.meta.dirname, '../../../../build'), 'server', 'home', 'fake_home_server');
  fakeHome = await startFakeHome(fakeProgram, [`${PHONE}:pw`]);
  // The update service's stand-in names a newer release than this build.
  updates = await new Promise((res) => {
    const s = createServer((req, reply) => { reply.writeHead(200, { 'content-type': 'application/json' }); reply.end('{"version":"9.1.0"}'); });
    s.listen(0, '127.0.0.1', () => res(s));
  });
  tool('xdg-open', `printf '%s\\n' "$@" >> '${tools}/opened'`);
  [studio, browser] = await startBoth({ env: {
    HOME_BASE_URL: fakeHome.origin, CLOUD_BASE_URL: fakeHome.origin, PATH: `${tools}:${process.env.PATH}`,
    FRINDLEWICK_NO_UPDATE_CHECK: '', FRINDLEWICK_UPDATE_URL: `http://127.0.0.1:${updates.address().port}/latest.json`,
    FRINDLEWICK_UPDATE_COMMAND: tool('update', 'exit 0'), FRINDLEWICK_HOMEPAGE: 'https://frindlewick.example/',
  } });
});
after(async () => {
  await Promise.all([browser?.close(), studio?.stop(), new Promise((r) => (updates ? updates.close(r) : r()))]);
  fakeHome?.child.stdin.end();
});

const api = (...a) => studioCaller(studio, assert)(...a);

const shot = (colour) => `<!doctype html><html><body style="margin:0;background:${colour}"><h1>${colour}</h1></body></html>`;
const film = (clips) => ({ stage: { w: 640, h: 360 }, tracks: [{ clips }] });
const twoShots = () => film([
  { id: 'a', src: 'shots/a.html', time: [0, 2] },
  { id: 'b', src: 'shots/b.html', at: 2, time: [0, 2] },
]);

/** A project folder with two page shots and a film of them, opened in the studio. */
async function project(value = twoShots()) {
  const folder = join(tempFolder('fw-shell-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), shot('teal'));
  writeFileSync(join(folder, 'shots', 'b.html'), shot('plum'));
  writeFileSync(join(folder, 'film.html'), filmHtml(value));
  const { project: p } = await api('POST', 'projects', { path: folder });
  return { id: p.id, folder };
}

async function openPage(id, before) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await before?.(page);
  // Without the main track's magnet a clip dragged along the track stays where it is dropped.
  await page.addInitScript(() => localStorage.setItem('frindlewick.timeline.mainTrackMagnet', '0'));
  await page.goto(keyed(`/projects/${id}`));
  await page.locator('.timeline-block[data-clip="a"]').waitFor();
  // Set once: a reload of the page would lose it.
  await page.evaluate(() => { window.__same = true; });
  return page;
}

// The film page shown in the preview, once it holds an element of the given id.
async function previewHas(page, id) {
  const deadline = Date.now() + 30000;
  for (;;) {
    for (const f of page.frames()) {
      if (!/film\.html\?load=/.test(f.url())) continue;
      if (await f.locator(`[id="${id}"]`).count().catch(() => 0)) return f;
    }
    if (Date.now() > deadline) throw new Error(`the preview never showed #${id}`);
    await page.waitForTimeout(100);
  }
}

const clipAt = (folder, id) => {
  const text = readFileSync(join(folder, 'film.html'), 'utf8');
  const m = new RegExp(`id="${id}"[^>]*`).exec(text);
  const at = m && /\bat="([\d.]+)"/.exec(m[0]);
  return at ? Number(at[1]) : 0;
};

test('opening a project shows its preview and timeline; an agent\'s write arrives without a reload', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  await previewHas(page, 'a');
  assert.equal(await page.locator('.timeline-block').count(), 2);
  // The agent adds a clip by writing film.html itself.
  const next = twoShots();
  next.tracks[0].clips.push({ id: 'c', src: 'shots/a.html', at: 4, time: [0, 1] });
  writeFileSync(join(folder, 'film.html'), filmHtml(next));
  await page.locator('.timeline-block[data-clip="c"]').waitFor();
  await previewHas(page, 'c');
  assert.equal(await page.evaluate(() => window.__same), true);
  await page.close();
});

// The person drags clip b along its track: where it lands.
async function moveB(page, id, folder) {
  const block = page.locator('.timeline-block[data-clip="b"]');
  const box = await block.boundingBox();
  const edit = page.waitForResponse((r) => r.url().endsWith(`/api/projects/${id}/edit`) && r.request().method() === 'POST');
  await page.mouse.move(box.x + 10, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + 60, box.y + box.height / 2, { steps: 5 });
  await page.mouse.move(box.x + 110, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  assert.equal((await edit).status(), 200);
  const moved = clipAt(folder, 'b');
  assert.ok(moved > 2, `b at ${moved}`);
  return moved;
}

// The agent puts b back where it was. Its first write is merged and the person's move stands; once
// the agent was told of that move and said so, its next write wins and undoes the move. The notice
// that says so.
async function agentUndoes(page, folder, moved) {
  const putBack = () => writeFileSync(join(folder, 'film.html'), filmHtml(twoShots()));
  putBack();
  let note;
  const told = Date.now() + 20000;
  while (!(note = (await api('GET', `kept?folder=${encodeURIComponent(folder)}&agent=agent-a`)).id) && Date.now() < told) {
    await page.waitForTimeout(100);
  }
  assert.ok(note, 'the agent was never told of the person\'s move');
  assert.equal(clipAt(folder, 'b'), moved);
  await api('POST', 'kept/said', { id: note });
  putBack();
  const notice = page.getByRole('alert').filter({ hasText: 'undid 1 of your edits' });
  await notice.waitFor();
  return notice;
}

test('after an outside write that undid a move, "Restore them" puts it back as one step', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const moved = await moveB(page, id, folder);
  const notice = await agentUndoes(page, folder, moved);
  // The notice stands above the picture, not over its top.
  await page.waitForFunction(() => {
    const n = document.querySelector('[data-undone]')?.getBoundingClientRect();
    const p = document.querySelector('.stage-picture')?.getBoundingClientRect();
    return n && p && n.bottom <= p.top + 0.5;
  }, null, { timeout: 10000 }).catch(async () => {
    const [n, p] = await Promise.all([notice.boundingBox(), page.locator('.stage-picture').boundingBox()]);
    assert.fail(`the notice ${JSON.stringify(n)} lies over the picture ${JSON.stringify(p)}`);
  });
  if (process.env.FW_SHOTS) await page.screenshot({ path: join(process.env.FW_SHOTS, 'undone-notice.png') });
  await notice.getByRole('button', { name: 'Restore them' }).click();
  await page.waitForFunction(() => !document.querySelector('[data-undone]'));
  const back = Date.now() + 20000;
  while (clipAt(folder, 'b') !== moved && Date.now() < back) await page.waitForTimeout(50);
  assert.equal(clipAt(folder, 'b'), moved);
  // One step: a single undo takes the restore back to the agent's place.
  await page.locator('.timeline-rows').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+z');
  const undo = Date.now() + 20000;
  while (clipAt(folder, 'b') !== 2 && Date.now() < undo) await page.waitForTimeout(50);
  assert.equal(clipAt(folder, 'b'), 2);
  await page.close();
});

test('an undo the studio refuses says why, and leaves the film and the step as the studio has them', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const moved = await moveB(page, id, folder);
  // The studio refuses the undo's edit once, as it does while film.html keeps changing.
  let refused = 0;
  await page.route(`**/api/projects/${id}/edit`, (route) => {
    if (refused++ > 0) return route.continue();
    return route.fulfill({ status: 409, contentType: 'application/json', body: JSON.stringify({ error: 'film.html keeps changing: try again' }) });
  });
  await page.locator('.timeline-rows').click({ position: { x: 5, y: 5 } });
  await page.keyboard.press('Control+z');
  await page.locator('.toast.error').filter({ hasText: 'film.html keeps changing: try again' }).waitFor();
  assert.equal(refused, 1);
  assert.equal(clipAt(folder, 'b'), moved);
  await page.close();
});

test('in full screen the notice of a write that undid a move still takes its "Restore them", and the press plays nothing', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const moved = await moveB(page, id, folder);
  await page.locator('.player-bar').getByRole('button', { name: 'Full screen' }).click();
  await page.waitForFunction(() => document.fullscreenElement?.matches('.viewer'));
  const notice = await agentUndoes(page, folder, moved);
  if (process.env.FW_SHOTS) await page.screenshot({ path: join(process.env.FW_SHOTS, 'undone-notice-full-screen.png') });
  // A press the picture's play layer took would leave the notice and start the film.
  await notice.getByRole('button', { name: 'Restore them' }).click({ timeout: 10000 });
  await page.waitForFunction(() => !document.querySelector('[data-undone]'));
  const back = Date.now() + 20000;
  while (clipAt(folder, 'b') !== moved && Date.now() < back) await page.waitForTimeout(50);
  assert.equal(clipAt(folder, 'b'), moved);
  await page.locator('.player-full').getByRole('button', { name: 'Play (space / k)' }).waitFor();
  await page.keyboard.press('f');
  await page.waitForFunction(() => !document.fullscreenElement);
  await page.close();
});

// A studio under load, as the page meets it: each film event of the project reaches the page `events`
// ms late (in order), each read of the film answers `reads` ms late and each edit `edits` ms late.
// `idle()` ends once every answer and event held so far has been passed on.
async function lagged(page, id, { events, reads, edits }) {
  let held = 0;
  let wake = () => {};
  const hold = async (ms, pass) => {
    held++;
    await new Promise((r) => setTimeout(r, ms));
    await pass();
    held--;
    wake();
  };
  await page.routeWebSocket(new RegExp(`/api/projects/${id}/events`), (socket) => {
    const server = socket.connectToServer();
    server.onMessage((m) => {
      if (/"type":"film"/.test(String(m))) void hold(events, () => socket.send(m));
      else socket.send(m);
    });
  });
  await page.route((u) => u.pathname === `/api/projects/${id}` || u.pathname === `/api/projects/${id}/edit`, async (route) => {
    const answer = await route.fetch();
    await hold(route.request().method() === 'POST' ? edits : reads, () => route.fulfill({ response: answer }));
  });
  return { idle: () => new Promise((r) => { wake = () => { if (held === 0) r(); }; wake(); }) };
}

// Trim a's end by dragging it left, then split a at the playhead with Ctrl+B; then 20 rounds of two
// undos and two redos, each key a little after the one before, however far behind the studio is.
for (const lag of [null, { events: 600, reads: 300, edits: 100 }]) {
  test(`20 quick rounds of undo and redo of a trim and a split${lag ? ', with the studio\'s answers slow and its events late,' : ''} show no outside-change notice and leave film.html as it was`, async () => {
    const { id, folder } = await project();
    let studioLag = null;
    const page = await openPage(id, async (p) => { if (lag) studioLag = await lagged(p, id, lag); });
    await page.evaluate(() => {
      window.__noticed = false;
      new MutationObserver(() => { if (document.querySelector('[data-undone]')) window.__noticed = true; })
        .observe(document.body, { childList: true, subtree: true });
    });
    const text = () => readFileSync(join(folder, 'film.html'), 'utf8');
    const until = async (what, ok) => {
      const deadline = Date.now() + 30000;
      while (!ok()) {
        if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
        await page.waitForTimeout(50);
      }
    };
    const a = await page.locator('.timeline-block[data-clip="a"]').boundingBox();
    const y = a.y + a.height / 2;
    await page.mouse.move(a.x + a.width - 2, y);
    await page.mouse.down();
    await page.mouse.move(a.x + a.width * 0.8, y, { steps: 4 });
    // The file can be on disk before the page has the studio's answer: wait for the answers too, so
    // that the count of the rounds' answers below starts with none of these.
    const editAnswer = () => page.waitForResponse((r) => r.url().endsWith(`/api/projects/${id}/edit`) && r.request().method() === 'POST');
    const trimmed = editAnswer();
    await page.mouse.up();
    await trimmed;
    await until('the trim on disk', () => /id="a"[^>]*#t=0,1\.[0-9]/.test(text()));
    const ruler = await page.locator('canvas.timeline-ruler').boundingBox();
    await page.mouse.click(a.x + a.width * 0.4, ruler.y + ruler.height / 2);
    const split = editAnswer();
    await page.keyboard.press('Control+b');
    await split;
    await until('the split on disk', () => text().includes('id="a-b"'));
    await page.locator('.timeline-block[data-clip="a-b"]').waitFor();
    await studioLag?.idle();
    const start = text();
    // Every round passes through the film as it was, so the end is the studio's 80th answer, not the
    // first time film.html reads as at the start.
    let answered = 0;
    page.on('response', (r) => { if (r.url().endsWith(`/api/projects/${id}/edit`) && r.request().method() === 'POST') answered++; });
    for (let i = 0; i < 20; i++) {
      for (const key of ['Control+z', 'Control+z', 'Control+Shift+z', 'Control+Shift+z']) {
        await page.keyboard.press(key);
        await page.waitForTimeout(120);
      }
    }
    await until('the answers to all 80 steps', () => answered >= 80);
    if (studioLag) await studioLag.idle();
    // Long enough for any late reload to have shown its notice.
    await page.waitForTimeout(1500);
    assert.equal(text(), start);
    assert.equal(answered, 80);
    assert.equal(await page.evaluate(() => window.__noticed), false, 'an outside-change notice was shown');
    await page.close();
  });
}

test('a files event for notes.md leaves the preview; one for shots/a.html reloads it', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  await previewHas(page, 'a');
  const ticks = () => page.locator('.project-page').getAttribute('data-files-tick').then(Number);
  const load = () => page.locator('iframe.preview-frame').getAttribute('data-load').then(Number);
  const [t0, l0] = [await ticks(), await load()];
  writeFileSync(join(folder, 'notes.md'), '# notes\n');
  await page.waitForFunction((t) => Number(document.querySelector('.project-page').dataset.filesTick) > t, t0);
  assert.equal(await load(), l0);
  const t1 = await ticks();
  writeFileSync(join(folder, 'shots', 'a.html'), shot('gold'));
  await page.waitForFunction((t) => Number(document.querySelector('.project-page').dataset.filesTick) > t, t1);
  await page.waitForFunction((l) => Number(document.querySelector('iframe.preview-frame')?.dataset.load) > l, l0);
  assert.equal(await page.evaluate(() => window.__same), true);
  await page.close();
});

test('while film.html is missing the page keeps its film; a film with a revision clears the notice', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const text = readFileSync(join(folder, 'film.html'), 'utf8');
  rmSync(join(folder, 'film.html'));
  const notice = page.locator('[data-notice="film-missing"]');
  await notice.waitFor();
  assert.equal(await page.locator('.timeline-block').count(), 2);
  writeFileSync(join(folder, 'film.html'), text);
  await notice.waitFor({ state: 'detached' });
  assert.equal(await page.evaluate(() => window.__same), true);
  await page.close();
});

test('the name in the title bar renames the project; an empty name changes nothing', async () => {
  const { id } = await project();
  const page = await openPage(id);
  const title = page.locator('.title-name');
  await title.click();
  await page.getByRole('textbox', { name: 'Rename' }).fill('');
  await page.keyboard.press('Enter');
  await title.waitFor();
  assert.equal(await title.textContent(), 'film');
  await title.click();
  await page.getByRole('textbox', { name: 'Rename' }).fill('Night walk');
  await page.keyboard.press('Enter');
  await page.locator('.title-name', { hasText: 'Night walk' }).waitFor();
  const deadline = Date.now() + 20000;
  let listed;
  while (Date.now() < deadline && (listed = (await api('GET', `projects/${id}`)).project.name) !== 'Night walk') await page.waitForTimeout(100);
  assert.equal(listed, 'Night walk');
  await page.close();
});

test('the project\'s "…" menu closes on Escape and on a press outside; with every pane open the preview keeps its room', async () => {
  const { id } = await project();
  const page = await openPage(id);
  const more = page.getByRole('button', { name: 'More' });
  const menu = page.locator('.project-titlebar [role="menu"]');
  await more.click();
  await menu.waitFor();
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  assert.equal(await more.evaluate((b) => b === document.activeElement), true, 'focus back on its button');
  await more.click();
  await menu.waitFor();
  await page.locator('.timeline-block[data-clip="a"]').click();
  await menu.waitFor({ state: 'detached' });
  // Every pane open: the assets, the layers and the inspector leave the viewer its least width.
  await page.getByRole('button', { name: 'Layout' }).click();
  await page.getByRole('menuitemcheckbox', { name: 'Layers' }).click();
  await page.keyboard.press('Escape');
  await page.locator('[data-pane="layers"]').waitFor();
  const widths = await page.evaluate(() => Object.fromEntries(['assets', 'layers', 'viewer', 'inspector']
    .map((k) => [k, Math.round(document.querySelector(`[data-pane="${k}"]`)?.getBoundingClientRect().width ?? 0)])));
  assert.ok(widths.assets >= 200 && widths.layers >= 180 && widths.inspector >= 200, JSON.stringify(widths));
  assert.ok(widths.viewer >= 280, `the viewer keeps its room: ${JSON.stringify(widths)}`);
  const stage = await page.locator('.stage[data-stage]').boundingBox();
  assert.ok(stage.width >= 240, `the preview is not squeezed: ${stage.width}`);
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-shell-shot-'), 'editor-every-pane.png') });
  await page.close();
});

test('an unknown project id leaves the page', async () => {
  const page = await browser.newPage();
  await page.goto(keyed('/projects/no-such-project'));
  await page.waitForFunction(() => !location.pathname.startsWith('/projects/no-such-project'));
  await page.close();
});

test('in the desktop program the title bar holds the tab strip, which shows, closes and reports', async () => {
  const { id } = await project();
  const ctx = await browser.newContext();
  await ctx.addInitScript((pid) => {
    const calls = [];
    window.__calls = calls;
    const tab = (id, projectId, title, active, more = {}) => ({ id, projectId, title, active, working: false, asking: false, exporting: null, ...more });
    window.frindlewickHost = {
      version: 1,
      tabs: {
        list: async () => ({ self: 't1', tabs: [tab('t1', pid, '', true), tab('t2', 'other', 'Teaser', false, { asking: true, exporting: 0.42 }), tab('t3', 'third', 'Outro', false)] }),
        onChange: () => () => {},
        show: (id) => calls.push(['show', id]),
        close: (id) => calls.push(['close', id]),
        report: (r) => calls.push(['report', r]),
      },
    };
  }, id);
  const page = await ctx.newPage();
  await page.goto(keyed(`/projects/${id}`));
  const strip = page.getByRole('tablist');
  await strip.getByRole('tab', { name: /Teaser/ }).waitFor();
  // The own tab without a title of its own shows the project's name, as reported to the window.
  await strip.getByRole('tab', { name: /film/ }).waitFor();
  assert.ok(await strip.getByText('42%').isVisible());
  assert.equal(await page.getByRole('button', { name: 'Projects', exact: true }).count(), 0);
  await strip.getByRole('tab', { name: /Teaser/ }).click();
  await strip.getByRole('tab', { name: /Teaser/ }).click({ button: 'middle' });
  const calls = await page.evaluate(() => window.__calls);
  assert.deepEqual(calls.filter((c) => c[0] !== 'report'), [['show', 't2'], ['close', 't2']]);
  assert.ok(calls.some((c) => c[0] === 'report' && c[1].title === 'film'), JSON.stringify(calls));

  // The tab menu: the cover only on the own tab; nothing to the right of the last tab.
  const menuOf = async (name) => {
    await strip.getByRole('tab', { name }).click({ button: 'right' });
    const menu = page.getByRole('menu');
    await menu.waitFor();
    return menu;
  };
  let menu = await menuOf(/Outro/);
  assert.equal(await menu.getByRole('menuitem', { name: 'Use this frame as the cover' }).count(), 0);
  assert.ok(await menu.getByRole('menuitem', { name: 'Close tabs to the right' }).isDisabled());
  await menu.getByRole('menuitem', { name: 'Close other tabs' }).click();
  menu = await menuOf(/film/);
  assert.ok(await menu.getByRole('menuitem', { name: 'Use this frame as the cover' }).isVisible());
  await menu.getByRole('menuitem', { name: 'Close tabs to the right' }).click();
  await page.keyboard.press('Escape');
  menu = await menuOf(/film/);
  await page.keyboard.press('Escape');
  await menu.waitFor({ state: 'detached' });
  const closes = (await page.evaluate(() => window.__calls)).filter((c) => c[0] === 'close').map((c) => c[1]);
  assert.deepEqual(closes, ['t2', 't1', 't2', 't2', 't3']);
  await ctx.close();
});

test('the chat\'s draft numbers its clips on their blocks and its box on the picture; an empty draft clears them', async () => {
  const { id } = await project();
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.addInitScript(() => {
    window.frindlewickHost = { version: 1, onCommand: (h) => { window.__command = h; return () => {}; } };
  });
  const page = await ctx.newPage();
  await page.goto(keyed(`/projects/${id}`));
  await page.locator('.timeline-block[data-clip="b"]').waitFor();
  await page.waitForFunction(() => typeof window.__command === 'function');
  const send = (refs) => page.evaluate((refs) => window.__command({ type: 'draft-refs', refs }), refs);
  await send([
    { kind: 'clip', id: 'b', loc: 'film.html#0.1', label: 'b', clipKind: 'mg', src: 'shots/b.html', start: 2, end: 4 },
    { kind: 'clip', id: 'a', loc: 'film.html#0.0', label: 'a', clipKind: 'mg', src: 'shots/a.html', start: 0, end: 2 },
    { kind: 'region', time: 1, box: { x: 160, y: 90, w: 320, h: 180 }, clipIds: ['a'], texts: [], image: { viewer: true, crop: { x: 160, y: 90, w: 320, h: 180 }, stage: { w: 640, h: 360 } } },
  ]);
  const marks = (clip) => page.locator(`.timeline-block[data-clip="${clip}"] [data-draft-marks]`);
  await marks('b').waitFor();
  assert.equal(await marks('b').innerText(), '1');
  assert.equal(await marks('a').innerText(), '2');
  // The box sits over the middle quarter of the picture.
  const box = page.locator('.stage-picture [data-draft-box="3"]');
  assert.equal(await box.innerText(), '3');
  const [pic, b] = await Promise.all([page.locator('.stage-picture').boundingBox(), box.boundingBox()]);
  assert.ok(Math.abs(b.x - (pic.x + pic.width / 4)) < 2 && Math.abs(b.width - pic.width / 2) < 2, JSON.stringify([pic, b]));
  assert.ok(Math.abs(b.y - (pic.y + pic.height / 4)) < 2 && Math.abs(b.height - pic.height / 2) < 2, JSON.stringify([pic, b]));
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-shell-shot-'), 'draft-refs.png') });

  await send([]);
  await page.locator('[data-draft-marks], [data-draft-box]').first().waitFor({ state: 'detached' });
  assert.equal(await page.locator('[data-draft-marks], [data-draft-box]').count(), 0);
  await ctx.close();
});

test('"Export this clip" in a page block\'s menu opens the export center on that clip', async () => {
  const { id } = await project();
  const page = await openPage(id);
  // Both selected, b first: the export center must take the clip right-clicked, not the first selected.
  await page.locator('.timeline-block[data-clip="b"]').click();
  await page.locator('.timeline-block[data-clip="a"]').click({ modifiers: ['Control'] });
  await page.locator('.timeline-block[data-clip="a"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Export this clip' }).click();
  const center = page.getByRole('dialog', { name: 'Export' });
  await center.waitFor();
  assert.equal(await center.locator('[data-kind="clip"]').getByRole('combobox', { name: 'Clip' }).inputValue(), 'a');
  await page.close();
});

test('the title bar in a browser: the studio\'s update chip, the desktop offer, the account and an outside agent\'s badge', async () => {
  const { id, folder } = await project();
  await api('POST', 'home/login', { phone: PHONE, password: 'pw' });
  const page = await openPage(id);
  const bar = page.locator('[data-titlebar]');
  // The stand-in names 9.1.0: the chip says so and opens the settings where the update is run.
  const chip = bar.getByRole('button', { name: 'Update to 9.1.0' });
  await chip.waitFor();
  // An outside agent at work on the project shows by name while its reports come, and goes after.
  assert.equal((await api('POST', 'external-agent', { folder, name: 'Claude Code' })).shown, true);
  const badge = bar.getByRole('status', { name: 'Claude Code is at work here' });
  await badge.waitFor();
  const account = bar.getByRole('button', { name: '138****0001' });
  await account.waitFor();
  const shots = process.env.FW_SHOTS || tempFolder('fw-shell-shot-');
  await page.screenshot({ path: join(shots, 'titlebar-1280.png'), clip: { x: 0, y: 0, width: 1280, height: 40 } });
  // Every control of the bar lies inside the window and none covers another, at 1280 px and at the
  // narrowest window the panes fit.
  for (const width of [1280, 900]) {
    await page.setViewportSize({ width, height: 800 });
    const boxes = await bar.evaluate((b) => [...b.children].map((c) => c.getBoundingClientRect()).filter((r) => r.width > 0)
      .map((r) => ({ left: r.left, right: r.right, top: r.top, bottom: r.bottom })));
    boxes.forEach((r, i) => {
      assert.ok(r.left >= 0 && r.right <= width && r.top >= 0 && r.bottom <= 32, `${width}: ${JSON.stringify(r)}`);
      if (i > 0) assert.ok(r.left >= boxes[i - 1].right - 0.5, `${width}: overlap ${JSON.stringify([boxes[i - 1], r])}`);
    });
    await page.screenshot({ path: join(shots, `titlebar-${width}-check.png`), clip: { x: 0, y: 0, width, height: 40 } });
  }
  await page.setViewportSize({ width: 1280, height: 800 });
  await chip.click();
  await page.getByText('Frindlewick 9.1.0 is out.').waitFor();
  await page.keyboard.press('Escape');
  // The desktop offer: what the program adds and its download, opened by the studio in the browser.
  await bar.getByRole('button', { name: 'Desktop' }).click();
  const offer = page.getByRole('dialog', { name: 'Frindlewick for your computer' });
  await offer.getByText('Each project in a tab of its own, in its own window.').waitFor();
  await page.screenshot({ path: join(shots, 'titlebar-desktop-offer.png'), clip: { x: 0, y: 0, width: 640, height: 260 } });
  await offer.getByRole('button', { name: 'Download' }).click();
  await offer.getByText('The download opens in your browser.').waitFor();
  for (let i = 0; i < 600 && !existsSync(join(tools, 'opened')); i++) await page.waitForTimeout(50);
  assert.deepEqual(readFileSync(join(tools, 'opened'), 'utf8').split('\n').filter(Boolean), ['https://frindlewick.example/']);
  await page.keyboard.press('Escape');
  await offer.waitFor({ state: 'detached' });
  // The account button opens the account; signing out there takes the button away.
  await account.click();
  const popover = page.getByRole('dialog', { name: 'Account' });
  await popover.getByRole('button', { name: 'Refresh' }).waitFor();
  await popover.getByRole('button', { name: 'Log out' }).click();
  await account.waitFor({ state: 'detached' });
  // With no report for a while the agent counts as gone.
  await badge.waitFor({ state: 'detached', timeout: 30000 });
  await page.close();
});

test('the title bar in the desktop program: its own update\'s restart chip and no desktop offer', async () => {
  const { id } = await project();
  const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await ctx.addInitScript((pid) => {
    window.__restarts = 0;
    window.frindlewickHost = {
      version: 1,
      tabs: {
        list: async () => ({ self: 't1', tabs: [{ id: 't1', projectId: pid, title: '', active: true, working: false, asking: false, exporting: null }] }),
        onChange: () => () => {}, report: () => {},
      },
      update: {
        onChange: (l) => { l({ status: 'ready', version: '9.2.0', waiting: null }); return () => {}; },
        restart: async () => { window.__restarts++; return { ok: false, error: 'agent-busy' }; },
      },
    };
  }, id);
  const page = await ctx.newPage();
  await page.goto(keyed(`/projects/${id}`));
  const bar = page.locator('[data-titlebar]');
  const chip = bar.getByRole('button', { name: 'Restart to update' });
  await chip.waitFor();
  assert.equal(await bar.getByRole('button', { name: 'Desktop' }).count(), 0);
  // The studio's own chip is not shown beside the program's.
  assert.equal(await bar.getByRole('button', { name: /^Update to/ }).count(), 0);
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-shell-shot-'), 'titlebar-desktop-program.png'), clip: { x: 0, y: 0, width: 1280, height: 40 } });
  await chip.click();
  await page.waitForFunction(() => window.__restarts === 1);
  await page.waitForFunction(() => document.querySelector('[data-chip="desktop-update"]')?.title.includes('An agent is at work'));
  await ctx.close();
});
