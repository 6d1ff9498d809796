// The settings dialog in Chromium against a real studio: searching its sections in a plain browser,
// then, with a fake desktop bridge set before the page's scripts, the own-key model editor with
// its context length, an agent's skills filter, the Developer switches for each turn, the
// desktop About's first check, which is asked only when the last one is over 10 minutes old, and
// its spinner while an update is at work.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { keyedAddress, startBoth, studioCaller, tempFolder } from './harness.mjs';

let studio;
let browser;
before(async () => {
  [studio, browser] = await startBoth();
});
after(async () => {
  await browser?.close();
  await studio?.stop();
});

test('in a plain browser the sections are the browser\'s, "proxy" finds only Advanced and nonsense finds nothing', async () => {
  const folder = join(tempFolder('fw-settings-film-'), 'film');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [] }));
  const id = (await studioCaller(studio, assert)('POST', 'projects', { path: folder })).project.id;
  const page = await browser.newPage({ viewport: { width: 1300, height: 900 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.getByRole('button', { name: 'Settings' }).first().click();
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  const sections = () => dialog.locator('nav [data-section]').evaluateAll((els) => els.map((e) => e.textContent));
  await dialog.getByRole('heading', { name: 'General' }).waitFor();
  assert.deepEqual(await sections(), ['General', 'Providers', 'Services', 'Keyboard shortcuts', 'Advanced', 'Developer']);
  const search = dialog.getByRole('searchbox', { name: 'Search' });
  assert.equal(await search.evaluate((el) => el === document.activeElement), true);
  await search.fill('proxy');
  await dialog.getByRole('heading', { name: 'Advanced' }).waitFor();
  assert.deepEqual(await sections(), ['Advanced']);
  await dialog.getByText('Proxies for heavy footage').waitFor();
  await search.fill('zzzz');
  await dialog.getByText('No settings match').waitFor();
  assert.deepEqual(await sections(), []);
  await page.keyboard.press('Escape');
  await dialog.waitFor({ state: 'detached' });
  await page.close();
});

// The desktop program as its bridge answers: the own key with one model, codex signed in with two
// skills of the person's, the developer switches and its update state, checked `ago` ms before.
function desktopHost(arg) {
  // The time since the last update check, or that and the running version.
  const { ago, version = '1.4.0' } = typeof arg === 'object' ? arg : { ago: arg };
  const calls = [];
  window.__calls = calls;
  const skills = [{ name: 'storyboard', description: 'Sketches shots', allowed: true }, { name: 'captions', description: 'Writes lines', allowed: true }];
  let models = [{ id: 'm1', name: 'Big', format: 'chat', baseUrl: 'https://llm.example/v1', model: 'big-1', last4: 'ab12', levels: ['auto'], effort: 'auto' }];
  const agentsList = () => [
    { id: 'codex', name: 'Codex', status: 'ready', shown: true, account: { email: 'ann@example.com', plan: 'plus' },
      outdated: { update: 'npm install -g @openai/codex', version: '0.30.0', tested: '0.41.0' }, chosen: '/opt/codex' },
    { id: 'claude', name: 'Claude Code', status: 'missing', shown: true, install: 'https://claude.example/install' },
    { id: 'byok', name: 'Own key', status: 'ready', shown: true, byok: { models } },
    { id: 'copilot', name: 'GitHub Copilot', status: 'missing', shown: false, installer: true },
  ];
  let listeners = [];
  window.frindlewickHost = {
    version: 1,
    tabs: { list: async () => ({ self: null, tabs: [] }), onChange: () => () => {} },
    settings: { onOpen: (l) => { window.__openSettings = l; return () => {}; } },
    agents: {
      list: async () => agentsList(),
      onChange: (l) => { listeners.push(l); return () => {}; },
      skills: async () => ({ filtered: skills.some((s) => !s.allowed), skills }),
      allowSkill: async (id, name, allowed) => { calls.push(['allowSkill', id, name, allowed]); skills.find((s) => s.name === name).allowed = allowed; },
      saveOwnModel: async (m) => {
        calls.push(['saveOwnModel', m]);
        if (m.model === 'blind') return { ok: false, code: 'no-vision', error: 'no pictures' };
        models = [...models, { ...m, id: 'm2', last4: 'zz99' }];
        for (const l of listeners) l(agentsList());
        return { ok: true };
      },
      removeOwnModel: async (id) => { calls.push(['removeOwnModel', id]); },
      usage: async () => ({ windows: [{ kind: 'five_hour', usedPercent: 93, resetsAt: Date.now() + 2 * 3600_000 }, { kind: 'seven_day', usedPercent: 40 }] }),
      useAutomatic: async (id) => { calls.push(['useAutomatic', id]); },
      install: async (id) => { calls.push(['install', id]); return { ok: true }; },
      diagnose: async (id) => { calls.push(['diagnose', id]); return { hint: 'wsl', text: 'searched: /usr/bin, ~/.local/bin' }; },
      locate: async (id, o) => {
        calls.push(['locate', id, o]);
        return calls.filter((c) => c[0] === 'locate').length === 1 ? { ok: false, code: 'not-a-program' } : { ok: true, version: '2.0.1' };
      },
    },
    developer: {
      get: async () => ({ changes: false, logs: true }),
      set: (patch) => calls.push(['developer.set', patch]),
      onChange: () => () => {},
    },
    update: {
      onState: (l) => {
        window.__updateState = l;
        l({ status: 'current', version, channel: 'beta', availableVersion: null, progress: 0, checkedAt: Date.now() - ago, error: null });
        return () => {};
      },
      check: async () => { calls.push(['check']); return {}; },
    },
  };
}

async function desktopPage(ago) {
  const ctx = await browser.newContext({ viewport: { width: 1300, height: 900 } });
  await ctx.addInitScript(desktopHost, ago);
  const page = await ctx.newPage();
  await page.goto(keyedAddress(studio));
  await page.waitForFunction(() => typeof window.__openSettings === 'function');
  await page.evaluate(() => window.__openSettings());
  const dialog = page.getByRole('dialog', { name: 'Settings' });
  await dialog.getByRole('heading', { name: 'General' }).waitFor();
  return { ctx, page, dialog, calls: () => page.evaluate(() => window.__calls) };
}

test('the desktop About checks for updates only when the last check is over 10 minutes old', async () => {
  const recent = await desktopPage(5 * 60_000);
  const about = recent.dialog.locator('[data-about="desktop"]');
  await about.getByText('Frindlewick 1.4.0').waitFor();
  await about.getByText('beta', { exact: true }).waitFor();
  await about.getByText('Up to date. Checked 5 minutes ago.').waitFor();
  assert.deepEqual(await recent.calls(), []);
  await about.getByRole('button', { name: 'Check for updates' }).click();
  assert.deepEqual(await recent.calls(), [['check']]);
  // The editor carries no notes of 1.4.0: no link to them.
  assert.equal(await about.getByRole('button', { name: 'What’s new in this version' }).count(), 0);
  await recent.ctx.close();

  const old = await desktopPage(20 * 60_000);
  await old.dialog.locator('[data-about="desktop"]').getByText('Up to date. Checked 20 minutes ago.').waitFor();
  await old.page.waitForFunction(() => window.__calls.length > 0);
  assert.deepEqual(await old.calls(), [['check']]);
  await old.ctx.close();
});

test('the desktop About shows a spinner while it checks, downloads, stages or installs, and none once it rests', async () => {
  const { ctx, page, dialog } = await desktopPage(5 * 60_000);
  const about = dialog.locator('[data-about="desktop"]');
  await about.getByText('Up to date.', { exact: false }).waitFor();
  // The bridge tells the download's share in whole percents, as the desktop program sends it.
  const base = { version: '1.4.0', channel: 'stable', availableVersion: '1.5.0', progress: 40, checkedAt: Date.now(), error: null };
  const cases = [
    ['checking', 'Checking…', true],
    ['idle', 'Checking…', true],
    ['available', 'Downloading Frindlewick 1.5.0…', true],
    ['downloading', 'Downloading Frindlewick 1.5.0… 40%', true],
    ['staging', 'Preparing Frindlewick 1.5.0…', true],
    ['installing', 'Restarting…', true],
    ['ready', 'Frindlewick 1.5.0 is ready.', false],
    ['error', 'Could not complete the update. Try again later.', false],
    ['current', 'Up to date.', false],
  ];
  const seen = [];
  for (const [status, words] of cases) {
    await page.evaluate((st) => window.__updateState(st), { ...base, status });
    const hint = about.locator(`[data-update-status="${status}"]`);
    await hint.getByText(words, { exact: false }).waitFor();
    // The spinner turns: its animation runs.
    const spins = await hint.locator('[data-spinner]').evaluateAll((els) => els.filter((el) => el.getAnimations().some((a) => a.playState === 'running')).length);
    seen.push([status, spins === 1]);
    if (status === 'downloading') {
      assert.equal(await hint.innerText(), 'Downloading Frindlewick 1.5.0… 40%');
      // The bar fills 40 % of its track.
      const share = await hint.locator('.progress').evaluate((el) => el.firstElementChild.getBoundingClientRect().width / el.getBoundingClientRect().width);
      assert.ok(Math.abs(share - 0.4) < 0.01, String(share));
      await about.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-settings-shot-'), 'about-downloading.png') });
    }
  }
  assert.deepEqual(seen, cases.map(([status, , spins]) => [status, spins]));
  await ctx.close();
});

test('agents: an own-key model is added once its context length reads, a refusal shows its text, and a skill is switched off', async () => {
  const { ctx, page, dialog, calls } = await desktopPage(0);
  await dialog.locator('nav [data-section="agents"]').click();
  const own = dialog.locator('[data-own-models]');
  await own.getByText('big-1 · llm.example · •••• ab12').waitFor();
  await own.getByRole('button', { name: 'Add a model' }).click();
  const editor = own.getByRole('form', { name: 'Your own key' });
  await editor.getByLabel('API format').selectOption('anthropic');
  assert.equal(await editor.getByLabel('Address').inputValue(), 'https://api.anthropic.com');
  await editor.getByLabel('Address').fill('https://llm.example/v1/');
  assert.equal(await editor.getByLabel('API key').getAttribute('placeholder'), "Leave empty to use Big's key");
  await editor.getByLabel('Model').fill('small-2');
  const save = editor.getByRole('button', { name: 'Check and save' });
  for (const refused of ['12.5k', '31999']) {
    await editor.getByLabel('Context length').fill(refused);
    await editor.getByText('A whole number of tokens, from 32,000 to 10,000,000.').waitFor();
    assert.equal(await save.isDisabled(), true, refused);
  }
  await editor.getByLabel('Context length').fill('1 000 000');
  await editor.getByText("Leave empty for the service's own.").waitFor();
  await editor.getByRole('button', { name: 'High', exact: true }).click();
  await editor.getByLabel('Starts on').selectOption('high');

  await editor.getByLabel('Model').fill('blind');
  await save.click();
  await editor.getByText('This model cannot read pictures, and the agent has to look at its frames: choose one that does.').waitFor();
  await editor.getByLabel('Model').fill('small-2');
  await save.click();
  await editor.waitFor({ state: 'detached' });
  await own.getByText('small-2 · llm.example · •••• zz99 · auto / high').waitFor();
  const saved = (await calls()).filter((c) => c[0] === 'saveOwnModel').map((c) => c[1]);
  assert.deepEqual(saved[1], {
    name: '', format: 'anthropic', baseUrl: 'https://llm.example/v1/', model: 'small-2', levels: ['auto', 'high'], effort: 'high', context: 1000000,
  });

  const codex = dialog.locator('[data-agent="codex"]');
  await codex.getByText('Codex 0.30.0 is older than the 0.41.0 Frindlewick was tested with', { exact: false }).waitFor();
  await codex.getByText('npm install -g @openai/codex').waitFor();
  await codex.locator('.usage-row', { hasText: '5 hours' }).getByText('93% used · resets in 2 hours').waitFor();
  assert.equal(await codex.locator('.usage-row', { hasText: '5 hours' }).locator('[data-tone="red"]').count(), 1);
  await codex.locator('.usage-row', { hasText: 'This week' }).getByText('40% used').waitFor();
  await codex.getByRole('button', { name: 'Find it automatically' }).click();
  await until(async () => (await calls()).some((c) => c[0] === 'useAutomatic'));

  const filter = dialog.locator('[data-agent="codex"] [data-filter="skills"]');
  await filter.getByText('Codex uses all 2 of your own skills in Frindlewick, as in its own app.').waitFor();
  await filter.getByRole('button', { name: 'Choose' }).click();
  await filter.getByRole('switch', { name: 'Use captions in Frindlewick' }).click();
  await filter.getByText('Your skills: 1 of 2 used in Frindlewick').waitFor();
  assert.deepEqual((await calls()).filter((c) => c[0] === 'allowSkill'), [['allowSkill', 'codex', 'captions', false]]);
  await ctx.close();
});

test('agents: the connection help of an agent not found gives its steps, what this computer has, and takes an installation folder', async () => {
  const { ctx, dialog, calls } = await desktopPage(0);
  await dialog.locator('nav [data-section="agents"]').click();
  await dialog.getByRole('button', { name: 'Connection help for Claude Code' }).click();
  const help = dialog.getByRole('alertdialog', { name: 'Connect Claude Code' });
  await help.getByText('Install Claude Code on this computer, open it once and sign in').waitFor();
  await help.getByText('It is installed inside WSL, which Frindlewick cannot start it from.').waitFor();
  await help.getByText('Technical details').click();
  await help.getByText('searched: /usr/bin, ~/.local/bin').waitFor();
  await help.getByRole('button', { name: 'Choose installation folder…' }).click();
  await help.getByText('No Claude Code connection component was found in this folder.', { exact: false }).waitFor();
  await help.getByRole('button', { name: 'Choose installation folder…' }).click();
  await help.getByText('Connection program is ready 2.0.1').waitFor();
  assert.equal(await help.getByRole('link', { name: 'Official website' }).getAttribute('href'), 'https://claude.example/install');
  const locates = (await calls()).filter((c) => c[0] === 'locate');
  assert.deepEqual(locates[0], ['locate', 'claude', { title: 'Choose the Claude Code installation folder', button: 'Use this', kind: 'folder' }]);
  await help.getByRole('button', { name: 'Got it' }).click();
  await help.waitFor({ state: 'detached' });
  // A ready agent without a problem offers none.
  assert.equal(await dialog.getByRole('button', { name: 'Connection help for Codex' }).count(), 0);
  // An agent's installer runs only once the person says so.
  const copilot = dialog.locator('[data-agent="copilot"]');
  const ask = dialog.getByRole('alertdialog', { name: 'Install connection component' });
  await copilot.getByRole('button', { name: 'Install connection component' }).click();
  await ask.getByText('Run the official GitHub Copilot installer to add its connection component:').waitFor();
  await ask.page().screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-settings-shot-'), 'settings-installer-ask.png') });
  await ask.getByRole('button', { name: 'Cancel' }).click();
  await ask.waitFor({ state: 'detached' });
  assert.deepEqual((await calls()).filter((c) => c[0] === 'install'), []);
  await copilot.getByRole('button', { name: 'Install connection component' }).click();
  await ask.getByRole('button', { name: 'Run installer' }).click();
  await until(async () => (await calls()).some((c) => c[0] === 'install'));
  assert.deepEqual((await calls()).filter((c) => c[0] === 'install'), [['install', 'copilot']]);
  await ctx.close();
});

test('what\'s new: the desktop About of the version with notes opens them, and so does Developer\'s Preview; Escape and Got it close them', async () => {
  const { ctx, page, dialog } = await desktopPage({ ago: 0, version: '0.4.0' });
  const notes = page.getByRole('dialog', { name: 'What’s new in Frindlewick 0.4.0' });
  await dialog.locator('[data-about="desktop"]').getByRole('button', { name: 'What’s new in this version' }).click();
  await notes.getByText('The media pool shows each page as a picture, drawn as its first clip shows it.').waitFor();
  assert.equal(await notes.locator('li').count(), 5);
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Got it');
  await notes.evaluate((el) => Promise.all(el.parentElement.getAnimations({ subtree: true }).map((a) => a.finished)));
  await page.screenshot({ path: join(process.env.FW_SHOTS || tempFolder('fw-settings-shot-'), 'whats-new.png') });
  // Escape closes the notes only: the settings stay open under them.
  await page.keyboard.press('Escape');
  await notes.waitFor({ state: 'detached' });
  assert.equal(await dialog.isVisible(), true);
  await dialog.locator('nav [data-section="developer"]').click();
  await dialog.getByText('Shows the notes of 0.4.0 as people see them after updating.').waitFor();
  await dialog.getByRole('button', { name: 'Preview' }).click();
  await notes.getByRole('button', { name: 'Got it' }).click();
  await notes.waitFor({ state: 'detached' });
  assert.equal(await dialog.isVisible(), true);
  await ctx.close();
});

test('developer: each turn\'s switches show what the desktop program holds and write the one changed', async () => {
  const { ctx, dialog, calls } = await desktopPage(0);
  await dialog.locator('nav [data-section="developer"]').click();
  const turns = dialog.locator('[data-group="each-turn"]');
  const changes = turns.getByRole('switch', { name: 'Show what each turn changed' });
  const logs = turns.getByRole('switch', { name: 'Show each turn’s log' });
  await turns.getByText('Every turn is logged whether or not this is on').waitFor();
  await until(async () => (await logs.isChecked()) === true);
  assert.equal(await changes.isChecked(), false);
  await changes.click();
  assert.equal(await changes.isChecked(), true);
  assert.deepEqual(await calls(), [['developer.set', { changes: true }]]);
  await ctx.close();
});

// Waits for a state the page reaches by itself; the test's own time limit ends one that never comes.
async function until(cond) {
  while (!(await cond())) await new Promise((r) => setTimeout(r, 50));
}

// The word tables as the editor has them, bundled from its sources, so the screens are opened by the
// names a person reads in each language.
async function wordTables() {
  const { build } = await import('vite');
  const studioDir = join(import.meta.dirname, '../..');
  const out = await build({
    configFile: false, root: studioDir, logLevel: 'error',
    build: { write: false, minify: false, lib: { entry: join(studioDir, 'src/lib/words/index.ts'), formats: ['es'], fileName: 'words' } },
  });
  const code = (Array.isArray(out) ? out[0] : out).output.find((f) => f.type === 'chunk').code;
  return import(`data:text/javascript;base64,${Buffer.from(code).toString('base64')}`);
}

// Runs in the page: the texts of `root`'s controls and headings that are cut off, spill out of their
// dialog or panel, or native controls drawn white on the dark theme.
function looseTexts(rootSelector) {
  const faults = [];
  const roots = rootSelector ? [...document.querySelectorAll(rootSelector)] : [document.body];
  const boxes = '[role=dialog], [role=alertdialog], [role=menu], [role=listbox], aside, header, .timeline-toolbar, .library-sidebar';
  const textOf = (el) => (el.innerText || el.getAttribute('aria-label') || el.getAttribute('placeholder') || el.value || '').trim().replace(/\s+/g, ' ').slice(0, 60);
  const shown = (el) => {
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0 && el.checkVisibility({ visibilityProperty: true, opacityProperty: true });
  };
  const pen = document.createElement('canvas').getContext('2d');
  const widthOf = (text, cs) => {
    pen.font = `${cs.fontStyle} ${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    return pen.measureText(text).width;
  };
  // The container that hides part of the element: one that clips sideways and the element passes its
  // edge, or a scrolling one it passes on the left, where no scrolling reaches. A fixed element's box
  // is the window's, out of its containers' reach.
  const clippedBy = (el) => {
    const r = el.getBoundingClientRect();
    for (let up = el; up.parentElement && getComputedStyle(up).position !== 'fixed'; ) {
      up = up.parentElement;
      const cs = getComputedStyle(up);
      if (cs.overflowX === 'visible') continue;
      const b = up.getBoundingClientRect();
      if (r.left < b.left - 1 || (r.right > b.right + 1 && /hidden|clip/.test(cs.overflowX))) return up.className || up.tagName.toLowerCase();
    }
    return null;
  };
  // The lines the element's text takes: a text box starting below the lowest one before it begins a line.
  const linesOf = (el) => {
    const rects = [];
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      rects.push(...[...range.getClientRects()].filter((r) => r.width > 0));
    }
    let lines = 0;
    let bottom = -Infinity;
    for (const r of rects.sort((a, b) => a.top - b.top)) {
      if (r.top >= bottom - 2) lines++;
      bottom = Math.max(bottom, r.bottom);
    }
    return lines;
  };
  for (const root of roots) {
    for (const el of root.querySelectorAll('button, [role=menuitem], [role=menuitemcheckbox], [role=menuitemradio], [role=tab], [role=option], label, h1, h2, h3, h4, .settings-row-title')) {
      if (!shown(el)) continue;
      const cs = getComputedStyle(el);
      const text = textOf(el);
      const over = el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1;
      const hides = cs.overflowX !== 'visible' || cs.overflowY !== 'visible' || cs.textOverflow === 'ellipsis';
      if (over && hides && !(el.title && text && el.title.includes(text.replace(/…$/, '')))) faults.push(`cut off: "${text}"`);
      // An action's short name broken over two lines reads as two; long texts (a suggested prompt) and
      // cards of their own layout (a picture over its name) may take more.
      const laidOut = [...el.querySelectorAll(':not(svg, svg *)')].some((c) => /^(block|flex|grid)$/.test(getComputedStyle(c).display));
      if (el.matches('button, [role^=menuitem], [role=tab]') && !laidOut && text.length <= 40 && linesOf(el) > 1) faults.push(`wraps: "${text}"`);
      const cut = clippedBy(el);
      if (cut) faults.push(`cut off by its ${cut}: "${text}"`);
      const box = el.parentElement?.closest(boxes);
      if (box) {
        const r = el.getBoundingClientRect();
        const b = box.getBoundingClientRect();
        const pad = getComputedStyle(box);
        if (r.right > b.right - parseFloat(pad.paddingRight) + 1 || r.left < b.left + parseFloat(pad.paddingLeft) - 1) faults.push(`spills out of its ${box.getAttribute('role') || box.tagName.toLowerCase()}: "${text}"`);
      }
    }
    // A written field's hint (data-placeholder) too: the assistant's message box.
    for (const el of root.querySelectorAll('input, select, textarea, button, [data-placeholder]')) {
      if (!shown(el)) continue;
      const cs = getComputedStyle(el);
      if (cs.backgroundColor === 'rgb(255, 255, 255)') faults.push(`white ${el.tagName.toLowerCase()}: "${textOf(el)}"`);
      // The choice a select shows, or an empty field's one-line hint, cut by the field's edge (a select's arrow takes ~20px).
      const shownText = el.tagName === 'SELECT' ? el.selectedOptions[0]?.textContent ?? ''
        : !el.value && !el.textContent ? el.placeholder ?? el.dataset.placeholder ?? '' : '';
      const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - (el.tagName === 'SELECT' ? 20 : 0);
      if (shownText && widthOf(shownText, cs) > room + 1) faults.push(`${el.tagName === 'SELECT' ? 'choice' : 'hint'} cut off: "${shownText}"`);
    }
  }
  return [...new Set(faults)];
}

test('in every language the library and the editor\'s screens show their texts whole, inside their boxes, with no white controls', async () => {
  const { LANGUAGES, wordFor, format } = await wordTables();
  const folder = join(tempFolder('fw-settings-looks-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), '<!doctype html><body style="background:teal"><script>window.film = { duration: 2, frame() {} };</script>');
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [{ clips: [{ id: 'a', src: 'shots/a.html', time: [0, 2] }] }] }));
  const id = (await studioCaller(studio, assert)('POST', 'projects', { path: folder })).project.id;
  const shots = process.env.FW_SHOTS || tempFolder('fw-settings-looks-shots-');
  const faults = [];
  for (const { code: lang } of LANGUAGES) {
    const t = (key, values) => (values ? format(wordFor(key, lang), values) : wordFor(key, lang));
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await ctx.addInitScript((l) => Object.defineProperty(navigator, 'languages', { get: () => [l] }), lang);
    const page = await ctx.newPage();
    const look = async (screen, root) => {
      await page.evaluate(() => Promise.all(document.getAnimations().map((a) => a.finished.catch(() => {}))));
      for (const f of await page.evaluate(looseTexts, root)) faults.push(`${lang} ${screen}: ${f}`);
      await page.screenshot({ path: join(shots, `looks-${lang}-${screen}.png`) });
    };
    const name = (key) => ({ name: t(key), exact: true });
    // Looks at a dialog once it is open, then closes it with Escape as a person does.
    const lookAndClose = async (screen, dialog, root) => {
      await dialog.waitFor();
      await look(screen, root);
      await page.keyboard.press('Escape');
      await dialog.waitFor({ state: 'detached' });
    };

    await page.goto(keyedAddress(studio, `/projects/${id}`));
    await page.getByRole('button', name('editor.projects')).click();
    const card = page.locator(`article[data-project="${id}"]`);
    await card.waitFor();
    await look('library');
    await card.getByRole('button', name('projectMenu.more')).click();
    await look('card-menu', '[role=menu]');
    await page.getByRole('menuitem', name('projects.moveToFolder')).click();
    await look('move-dialog', '.library-move');
    await page.keyboard.press('Escape');
    await page.locator('.library-dialog').getByRole('button', name('launcher.import')).click();
    await page.getByRole('menuitem', name('projects.getFromGitHub')).click();
    await lookAndClose('fetch-dialog', page.getByRole('dialog', name('fetch.title')), '.fetch-dialog');
    await page.locator('.library-dialog').getByRole('button', name('project.close')).click();
    await card.waitFor({ state: 'detached' });

    await page.locator('.timeline-block[data-clip="a"]').click();
    await page.locator('[data-inspector]').waitFor();
    await look('editor');
    await page.getByRole('button', name('editor.more')).click();
    await look('more-menu', '[role=menu]');
    await page.keyboard.press('Escape');
    await page.getByRole('button', name('pool.import')).click();
    await look('import-menu', '[role=menu]');
    await page.keyboard.press('Escape');
    await page.getByRole('menu').waitFor({ state: 'detached' });
    await page.getByRole('button', name('editor.layout')).click();
    await look('layout-menu', '[role=menu]');
    await page.getByRole('menuitemcheckbox', { name: 'Chat' }).click();
    await page.keyboard.press('Escape');
    const panel = page.getByRole('complementary', name('chat.panel.label'));
    await panel.waitFor();
    await look('assistant', '.assistant-panel');
    await panel.getByRole('button', name('chat.skills.browseRow')).click();
    await lookAndClose('skills', page.getByRole('dialog', name('gallery.title')), '.skills-dialog');

    await page.getByRole('button', name('versions.button')).click();
    const versions = page.getByRole('dialog', name('versions.title'));
    await versions.waitFor();
    await look('versions', '.versions-panel');
    await page.getByRole('button', name('versions.button')).click();
    await versions.waitFor({ state: 'detached' });

    await page.getByRole('button', name('editor.export')).first().click();
    const center = page.getByRole('dialog', name('exports.title'));
    await center.locator('[data-kind="project"]').waitFor();
    await look('export', '.export-center');
    await center.evaluate((el) => { el.scrollTop = el.scrollHeight; });
    await look('export-end', '.export-center');
    await page.keyboard.press('Escape');
    await center.waitFor({ state: 'detached' });

    await page.getByRole('button', name('editor.settings')).first().click();
    const settings = page.getByRole('dialog', name('settings.title'));
    for (const section of await settings.locator('nav [data-section]').evaluateAll((els) => els.map((e) => e.dataset.section))) {
      await settings.locator(`nav [data-section="${section}"]`).click();
      await settings.locator(`nav [data-section="${section}"][aria-current="page"]`).waitFor();
      await look(`settings-${section}`, '.settings-window');
    }
    await ctx.close();
  }
  assert.deepEqual(faults, []);
});
