// The film preview in Chromium against a real studio: frames of the project's film.html with the
// real film runtime, their addresses, the swap of a load behind the shown one, the error cover; a
// fake film page only where a page must never answer.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBoth, keyedAddress, studioCaller, tempFolder } from './harness.mjs';
import { previewPage } from './preview-page.mjs';
import { filmHead } from '../../../shared/film-doc.mjs';

let studio;
let browser;
let api;
const keyed = (path) => keyedAddress(studio, path);


const page640 = (body) => '<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=640, height=360">'
  + `</head><body>${body}</body></html>`;
const shot = '<!doctype html><html><body style="margin:0;background:#246"><h1 style="color:#fff">Shot</h1>'
  + '<script>window.film = { duration: 3, ready: Promise.resolve(), frame(t) { document.body.style.opacity = String(0.5 + t / 6); } };</script>'
  + '</body></html>';

/** A project folder with the given film.html and a page shot; resolves to {id, folder, project route reply}. */
async function project(film, files = {}) {
  const dir = tempFolder('fw-preview-');
  writeFileSync(join(dir, 'film.html'), film);
  for (const [name, text] of Object.entries(files)) writeFileSync(join(dir, name), text);
  writeFileSync(join(dir, 'shot.html'), shot);
  const { project: p } = await api('POST', 'projects', { path: dir });
  const reply = await api('GET', `projects/${p.id}`);
  return { id: p.id, folder: reply.folder, dir, reply };
}

const simpleFilm = page640('<section><iframe id="a" src="shot.html#t=0,3" at="0"></iframe></section>');

before(async () => {
  [studio, browser] = await startBoth();
  api = studioCaller(studio, assert);
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

// Frames in the test page on the given folder as `window.frames_`, with a log of what they said and
// of each load's frame leaving the page, in the order it happened.
async function framesOn(folder, stage = { w: 640, h: 360 }) {
  // The viewer's zoom and busy flag, as the test sets them.
  const view = { z: 1, drawn: 1, busy: false };
  const page = await previewPage(browser, studio);
  await page.evaluate(({ folder, stage, view }) => {
    window.view = view;
    window.log = [];
    // Registered before the preview's own listener, so it sees each message before the preview acts.
    window.addEventListener('message', (e) => {
      const m = e.data;
      if (!m || m.source !== 'frindlewick-film') return;
      const from = [...document.querySelectorAll('#box iframe')].find((f) => f.contentWindow === e.source);
      window.log.push({ type: m.type, load: from?.dataset.load, at: performance.now(), message: m.message, inPlace: m.inPlace,
        inPage: [...document.querySelectorAll('#box iframe')].map((f) => `${f.dataset.load}:${f.style.opacity}`).join(' ') });
    });
    new MutationObserver((list) => {
      for (const r of list) {
        for (const n of r.addedNodes) window.log.push({ type: 'added', load: n.dataset?.load, src: n.src, opacity: n.style.opacity, at: performance.now() });
        for (const n of r.removedNodes) window.log.push({ type: 'removed', load: n.dataset?.load, at: performance.now() });
      }
    }).observe(document.getElementById('box'), { childList: true });
    const box = document.getElementById('box');
    window.infos = [];
    window.frames_ = new window.fw.PreviewFrames(box, {
      folder, stage, time: () => 1, fps: 30, zoom: () => window.view, busy: () => window.view.busy, screen: () => 1,
    }, {
      onInfo: (f) => window.infos.push(f),
    });
    window.frames_.measure(box.clientWidth, box.clientHeight);
  }, { folder, stage, view });
  return page;
}

const shownKey = (page) => page.evaluate(() => window.frames_.shown?.key ?? 0);

test('the project page shows the film in a frame of film.html with its load, missing files skipped and the pages\' resolution', async () => {
  const p = await project(simpleFilm);
  const page = await browser.newPage({ deviceScaleFactor: 2 });
  await page.goto(keyed(`/projects/${p.id}`));
  const frame = page.locator('iframe[title="film"]');
  await frame.waitFor({ state: 'attached' });
  const src = await frame.getAttribute('src');
  const url = new URL(src);
  assert.equal(`${url.origin}${url.pathname}`, `${p.folder}film.html`);
  assert.match(url.search, /^\?load=1&film-missing=skip&film-dpr=\d+(\.\d+)?$/);
  const dpr = Number(url.searchParams.get('film-dpr'));
  assert.ok(dpr > 0 && dpr <= 2 && (dpr * 4) % 1 === 0, `film-dpr ${dpr}`);
  await page.locator('.film-preview[data-shown="true"]').waitFor({ timeout: 60000 });

  // Without fitted pages the pages keep the screen's own ratio: no film-dpr.
  await page.evaluate(() => localStorage.setItem('frindlewick.preview.fitPages', '0'));
  await page.reload();
  await frame.waitFor({ state: 'attached' });
  assert.equal(new URL(await frame.getAttribute('src')).search, '?load=1&film-missing=skip');
  await page.close();
});

test('a change the page takes in place makes no new frame and gives the new facts', async () => {
  const p = await project(simpleFilm);
  const page = await framesOn(p.folder);
  await page.waitForFunction(() => window.frames_.shown?.key === 1, null, { timeout: 60000 });
  const film = structuredClone(p.reply.value);
  film.tracks[0].clips[0].time = [0, 5];
  await page.evaluate(({ film }) => {
    window.updateAt = performance.now();
    window.frames_.update(film);
  }, { film });
  await page.waitForFunction(() => window.log.some((e) => e.type === 'updated'), null, { timeout: 60000 });
  const updated = await page.evaluate(() => window.log.find((e) => e.type === 'updated'));
  assert.equal(updated.inPlace, true);
  assert.equal(await page.evaluate(() => window.infos[window.infos.length - 1].duration), 5);
  // The page draws the changed film again under the update's number; still one frame, the first.
  await page.waitForFunction(() => window.log.filter((e) => e.type === 'seeked').length >= 2, null, { timeout: 60000 });
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#box iframe')].map((f) => f.dataset.load)), ['1']);
  assert.deepEqual(await page.evaluate(() => window.log.filter((e) => e.type === 'added').map((e) => e.load)), ['1']);
  await page.close();
});

// A film with another head, which a loaded page cannot take in place, saved as the editor saves its
// edits; its head as the editor hands it over.
function saveTitled(dir, title) {
  const text = simpleFilm.replace('</head>', `<title>${title}</title></head>`);
  writeFileSync(join(dir, 'film.html'), text);
  return filmHead(text);
}

test('an edit made before the first load has drawn reaches the page that is shown, though the page was served the file before the edit was saved', async () => {
  const p = await project(simpleFilm);
  const page = await framesOn(p.folder);
  const film = structuredClone(p.reply.value);
  film.tracks[0].clips[0].time = [0, 5];
  await page.evaluate(({ film }) => window.frames_.update(film), { film });
  await page.waitForFunction(() => window.frames_.shown && window.infos.at(-1)?.duration === 5, null, { timeout: 60000 });
  await page.close();
});

test('a change the page refuses makes a hidden second load, shown after it drew the moment and only then the old one removed', async () => {
  const p = await project(simpleFilm);
  const page = await framesOn(p.folder);
  await page.waitForFunction(() => window.frames_.shown?.key === 1, null, { timeout: 60000 });
  const film = p.reply.value;
  // Another head: the page cannot take it in place.
  const head = saveTitled(p.dir, 'new');
  await page.evaluate(({ film, head }) => {
    window.updateAt = performance.now();
    window.frames_.update(film, head);
  }, { film, head });
  await page.waitForFunction(() => window.frames_.shown?.key === 2, null, { timeout: 20000 });
  const log = await page.evaluate(() => window.log);
  const added = log.find((e) => e.type === 'added' && e.load === '2');
  assert.match(added.src, /film\.html\?load=2&film-missing=skip/);
  assert.equal(added.opacity, '0.001');
  const refused = log.find((e) => e.type === 'updated' && e.load === '1');
  assert.ok(refused && refused.at <= added.at, 'the second load comes after the page refused the change');
  const seeked = log.find((e) => e.type === 'seeked' && e.load === '2');
  const removed = log.find((e) => e.type === 'removed' && e.load === '1');
  assert.ok(seeked && removed, JSON.stringify(log));
  assert.equal(seeked.inPage, '1:1 2:0.001', 'until its seeked the new load stays hidden behind the shown one');
  assert.ok(removed.at >= seeked.at);
  assert.deepEqual(await page.evaluate(() => [...document.querySelectorAll('#box iframe')].map((f) => `${f.dataset.load}:${f.style.opacity}`)), ['2:1']);
  await page.close();
});

test('a drawn load waits while the viewer is busy, and is shown once it is not', async () => {
  const p = await project(simpleFilm);
  const page = await framesOn(p.folder);
  await page.waitForFunction(() => window.frames_.shown?.key === 1, null, { timeout: 60000 });
  const head = saveTitled(p.dir, 'busy');
  await page.evaluate(({ film, head }) => {
    window.view.busy = true;
    window.frames_.update(film, head);
  }, { film: p.reply.value, head });
  await page.waitForFunction(() => window.log.some((e) => e.type === 'seeked' && e.load === '2'), null, { timeout: 60000 });
  assert.equal(await shownKey(page), 1);
  assert.equal(await page.evaluate(() => window.frames_.loads[1].held), true);
  await page.evaluate(() => { window.view.busy = false; });
  await page.waitForFunction(() => window.frames_.shown?.key === 2, null, { timeout: 10000 });
  await page.close();
});

test('zooming in and holding it raises the pages\' resolution through a new load; zooming out lowers it again', async () => {
  const p = await project(simpleFilm);
  const page = await framesOn(p.folder);
  await page.waitForFunction(() => window.frames_.shown?.key === 1, null, { timeout: 60000 });
  const ratio = () => page.evaluate(() => new URL(window.frames_.shown.frame.src).searchParams.get('film-dpr'));
  // 640×360 in 960×540 on a screen of ratio 1: the picture is 1.5 times the stage, capped at the screen.
  assert.equal(await ratio(), '1');
  await page.evaluate(() => { window.view.drawn = 2; window.frames_.viewChanged(); });
  await page.waitForFunction(() => window.frames_.shown?.key === 2, null, { timeout: 60000 });
  assert.equal(await ratio(), '3');
  await page.evaluate(() => { window.view.z = 1; window.view.drawn = 1; window.frames_.viewChanged(); });
  await page.waitForFunction(() => window.frames_.shown?.key === 3, null, { timeout: 60000 });
  assert.equal(await ratio(), '1');
  // One new load for each change of the resolution, none more.
  const log = await page.evaluate(() => window.log.filter((e) => e.type === 'added').map((e) => e.load));
  assert.deepEqual(log, ['1', '2', '3']);
  await page.close();
});

test('pick and stage without an answer resolve to null after about 1.5 s', async () => {
  // A film page that says it is ready and then answers nothing.
  const fake = 'http://localhost:9/p/never/';
  const page = await previewPage(browser, studio);
  await page.route(`${fake}**`, (route) => route.fulfill({
    contentType: 'text/html',
    body: `<script>parent.postMessage({ source: 'frindlewick-film', type: 'ready', duration: 3, width: 640, height: 360, sounds: [], spans: [] }, '*');
      addEventListener('message', (e) => { if (e.data && e.data.type === 'seek') parent.postMessage({ source: 'frindlewick-film', type: 'seeked', t: e.data.t, seq: e.data.seq }, '*'); });</script>`,
  }));
  const result = await page.evaluate(async (folder) => {
    const box = document.getElementById('box');
    const frames = new window.fw.PreviewFrames(box, { folder, stage: { w: 640, h: 360 }, time: () => 0, fps: 30 });
    frames.measure(box.clientWidth, box.clientHeight);
    await new Promise((r) => { const off = frames.onChange(() => { if (frames.shown) { off(); r(); } }); });
    const t0 = performance.now();
    const [picked, staged] = await Promise.all([frames.pick(10, 10), frames.stage('select', { handle: 1 })]);
    return { picked, staged, ms: performance.now() - t0 };
  }, fake);
  assert.equal(result.picked, null);
  assert.equal(result.staged, null);
  assert.ok(result.ms >= 1450 && result.ms < 10000, `${result.ms} ms`);
  await page.close();
});

test('a page that fails shows the cover with its message', async () => {
  // The real film runtime reports failures it cannot get past; a page that reports one at once
  // stands in for them here.
  const fake = 'http://localhost:9/p/failing/';
  const page = await previewPage(browser, studio);
  await page.route(`${fake}**`, (route) => route.fulfill({
    contentType: 'text/html',
    body: `<script>parent.postMessage({ source: 'frindlewick-film', type: 'error', message: 'shot.html: the shot broke' }, '*');</script>`,
  }));
  await page.evaluate((folder) => {
    window.fw.renderPreview(document.getElementById('box'), { folder, stage: { w: 640, h: 360 }, time: () => 0, fps: 30 });
  }, fake);
  const cover = page.locator('.film-preview-cover');
  await cover.waitFor({ timeout: 60000 });
  const text = await cover.innerText();
  assert.match(text, /^The preview couldn't be drawn\./);
  assert.match(text, /shot\.html: the shot broke/);
  // Chromium is Chromium-based: no browser hint.
  assert.doesNotMatch(text, /Chrome or Edge/);
  assert.equal(await page.locator('.film-preview-overlays').count(), 0);
  await page.close();
});

// A film page on a fake origin that answers as `script` says (it gets `post`, `load` and `on`).
async function fakeFrames(name, script, stage = { w: 640, h: 360 }) {
  const fake = `http://localhost:9/p/${name}/`;
  const page = await previewPage(browser, studio);
  await page.route(`${fake}**`, (route) => route.fulfill({
    contentType: 'text/html',
    body: `<body style="margin:0"><script>
      const load = new URL(location.href).searchParams.get('load');
      const post = (m) => parent.postMessage({ source: 'frindlewick-film', ...m }, '*');
      const handlers = {};
      const on = (type, fn) => { handlers[type] = fn; };
      addEventListener('message', (e) => { const m = e.data; if (m && handlers[m.type]) handlers[m.type](m); });
      ${script}
      post({ type: 'ready', duration: 3, width: ${stage.w}, height: ${stage.h}, sounds: [], spans: [] });
    </script></body>`,
  }));
  await page.evaluate(({ folder, stage }) => {
    window.log = [];
    addEventListener('message', (e) => {
      if (e.data?.source !== 'frindlewick-film') return;
      const from = [...document.querySelectorAll('#box iframe')].find((f) => f.contentWindow === e.source);
      window.log.push({ ...e.data, load: from?.dataset.load, at: performance.now() });
    });
    const box = document.getElementById('box');
    window.keys = [];
    window.view = { z: 1, drawn: 1, busy: false };
    window.frames_ = new window.fw.PreviewFrames(box, {
      folder, stage, time: () => 1, fps: 30, zoom: () => window.view, busy: () => window.view.busy, screen: () => 1,
    }, { onKey: (e) => window.keys.push(e) });
    window.frames_.measure(box.clientWidth, box.clientHeight);
  }, { folder: fake, stage });
  await page.waitForFunction(() => window.frames_.shown?.key === 1, null, { timeout: 60000 });
  return page;
}

test('a key and a wheel turn in the film frame reach the editor: a cancellable keydown, and a wheel on the frame at the stage point', async () => {
  const page = await fakeFrames('events', `
    on('seek', (m) => post({ type: 'seeked', t: m.t, seq: m.seq }));
    on('pick', () => {
      post({ type: 'stage-event', event: 'key', key: 'z', code: 'KeyZ', repeat: false, ctrlKey: true, shiftKey: true, altKey: false, metaKey: false });
      post({ type: 'stage-event', event: 'wheel', x: 320, y: 90, deltaX: 3, deltaY: -40, deltaMode: 1, ctrlKey: true, metaKey: false, shiftKey: false, buttons: 4 });
    });`);
  const seen = await page.evaluate(async () => {
    const stage = [];
    window.frames_.onStage((e) => stage.push(e.event === 'key' ? { event: 'key', key: e.key.key } : e));
    const frame = window.frames_.frame;
    const wheel = new Promise((resolve) => {
      // On the frame's parent too: the wheel bubbles up to the stage viewer.
      frame.parentElement.addEventListener('wheel', (e) => {
        const r = frame.getBoundingClientRect();
        resolve({
          target: e.target === frame, x: e.clientX - r.left, y: e.clientY - r.top, w: r.width, h: r.height,
          deltaX: e.deltaX, deltaY: e.deltaY, deltaMode: e.deltaMode, ctrlKey: e.ctrlKey, buttons: e.buttons, cancelable: e.cancelable,
        });
      }, { once: true });
    });
    window.frames_.pick(1, 1);
    const w = await wheel;
    const k = window.keys[0];
    return {
      wheel: w, stage,
      key: k && { type: k.type, key: k.key, code: k.code, ctrlKey: k.ctrlKey, shiftKey: k.shiftKey, altKey: k.altKey, cancelable: k.cancelable, bubbles: k.bubbles },
    };
  });
  assert.deepEqual(seen.key, { type: 'keydown', key: 'z', code: 'KeyZ', ctrlKey: true, shiftKey: true, altKey: false, cancelable: true, bubbles: true });
  assert.deepEqual(seen.stage, [{ event: 'key', key: 'z' }]);
  const w = seen.wheel;
  assert.equal(w.target, true);
  // The stage point (320, 90) of 640×360 is half across and a quarter down the frame's box.
  assert.ok(Math.abs(w.x - w.w / 2) < 1.5 && Math.abs(w.y - w.h / 4) < 1.5, JSON.stringify(w));
  assert.deepEqual([w.deltaX, w.deltaY, w.deltaMode, w.ctrlKey, w.buttons, w.cancelable], [3, -40, 1, true, 4, true]);
  await page.close();
});

test('a drawn load that was sent a newer update is held, and shown 3 s after the last busy moment at the latest', async () => {
  // Load 1 refuses its first update; load 2 draws the moment asked of it only once it was sent the
  // next update, and never answers that update, so its picture stays behind it.
  const page = await fakeFrames('held', `
    let asked = null;
    let updates = 0;
    on('seek', (m) => { if (load === '1') post({ type: 'seeked', t: m.t, seq: m.seq }); else asked = m; });
    on('update', (m) => {
      updates++;
      if (load === '1' && updates === 1) post({ type: 'updated', seq: m.seq, inPlace: false });
      if (load === '2' && asked) post({ type: 'seeked', t: asked.t, seq: asked.seq });
    });`);
  const result = await page.evaluate(() => new Promise((done) => {
    window.frames_.update({ tracks: [] }, '<head>');
    const waitTalking = () => {
      const second = window.frames_.loads.find((x) => x.key === 2);
      if (!second?.talking) return setTimeout(waitTalking, 10);
      window.frames_.update({ tracks: [1] });
      const off = window.frames_.onChange(() => {
        if (window.frames_.shown?.key !== 2) return;
        off();
        const drawn = window.log.find((m) => m.type === 'seeked' && m.load === '2');
        done({ held: performance.now() - drawn.at });
      });
    };
    waitTalking();
  }));
  assert.ok(result.held >= 2900, `shown ${result.held} ms after it drew`);
  assert.ok(result.held < 8000, `shown ${result.held} ms after it drew`);
  await page.close();
});

test('with the stats switch on, playing shows the frame statistics of the page over the picture', async () => {
  const p = await project(simpleFilm);
  const page = await previewPage(browser, studio);
  const stats = page.locator('.film-preview-stats');
  await page.evaluate((folder) => {
    localStorage.setItem('frindlewick.preview.stats', '1');
    window.fw.renderPreview(document.getElementById('box'), {
      folder, stage: { w: 640, h: 360 }, time: () => 0, fps: 30, ref: (h) => { window.handle = h; },
    });
  }, p.folder);
  await page.locator('.film-preview[data-shown="true"]').waitFor({ timeout: 60000 });
  assert.equal(await stats.count(), 0);
  await page.evaluate(() => window.handle.play({ t: 0, at: performance.now(), rate: 1 }));
  await stats.waitFor({ timeout: 30000 });
  assert.match(await stats.innerText(), /^\d+\.\d fps drawn · \d+ of \d+ refreshes late/);
  // Without reports (stopped) the line goes.
  await page.evaluate(() => window.handle.seek(0));
  await stats.waitFor({ state: 'detached', timeout: 30000 });
  await page.close();
});
