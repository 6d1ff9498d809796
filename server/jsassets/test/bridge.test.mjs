// The editor-film bridge in Chromium: an editor page on one loopback origin frames film pages served
// by the film server on another, with the bridge put in for that editor origin, and talks to them
// by messages as the editor does.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFilmFile } from '../../../web/shared/film-doc.mjs';
import { tempFolder, serveFolder, launchChromium } from './harness.mjs';
import { editorFiles } from './stageharness.mjs';

const W = 64;
const H = 36;
const film = (body) => `<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=${W}, height=${H}"></head><body>
${body}
</body></html>`;

// A page that remembers every time it is asked to draw; frame(t) at 1 s or later takes 400 ms.
const slowPage = `<!doctype html><html><head><style>html,body{margin:0;height:100%}#t{color:white}</style></head>
<body><div id="t">words</div><script>
window.asked = [];
window.film = { duration: 5, width: ${W}, height: ${H}, ready: Promise.resolve(),
  frame(t) { window.asked.push(t); document.body.style.background = t < 2 ? 'rgb(0,0,255)' : 'rgb(0,255,0)';
    return t >= 1 ? new Promise((r) => setTimeout(r, 400)) : undefined; } };
</script></body></html>`;

const clipFilm = film('<section><iframe id="c" src="../shots/colour.html"></iframe></section>');
const filmDir = tempFolder({
  'own/slow.html': slowPage,
  'shots/colour.html': slowPage,
  'clip/film.html': clipFilm,
  'gone/film.html': film('<section><video id="g" src="../media/gone.mp4"></video></section>'),
});

// The editor: frames one page and keeps every message a film window posts it.
const editorDir = tempFolder(editorFiles(W, H));

let editorServer, filmServer, browser;
before(async () => {
  editorServer = await serveFolder(editorDir);
  [filmServer, browser] = await Promise.all([serveFolder(filmDir, { editor: editorServer.origin }), launchChromium()]);
});
after(() => Promise.all([browser?.close(), filmServer?.stop(), editorServer?.stop()]));

// An editor page framing the film page at `path`.
async function openEditor(path) {
  const page = await browser.newPage({ viewport: { width: W, height: H } });
  page.setDefaultTimeout(60000);
  await page.goto(editorServer.origin + '/index.html');
  await page.evaluate((src) => window.openFilm(src), filmServer.origin + path);
  page.film = page.frames().find((f) => f.url().startsWith(filmServer.origin + path));
  return page;
}

const send = (page, m) => page.evaluate((m) => window.send(m), m);
const messages = (page, type) => page.evaluate((type) => window.got.filter((m) => !type || m.type === type), type);
// Resolves with the first message of the type that the test function accepts.
async function message(page, type, pred = '() => true') {
  const h = await page.waitForFunction(([type, pred]) => {
    const p = eval(pred);
    return window.got.find((m) => m.type === type && p(m));
  }, [type, pred]);
  return h.jsonValue();
}
// The page's real clock, as the editor learns it.
async function clock(page, ping) {
  await send(page, { type: 'clock', ping });
  return (await message(page, 'clock', `(m) => m.ping === ${JSON.stringify(ping)}`)).now;
}

test('a page on its own: ready, clock and still frames; two seeks during a draw answer only the second', async () => {
  const page = await openEditor('/own/slow.html');
  const ready = await message(page, 'ready');
  assert.deepEqual([ready.duration, ready.width, ready.height, ready.sounds, ready.spans, ready.from, ready.sender],
    [5, W, H, [], [], 'film', filmServer.origin]);
  // The page's time origin, in milliseconds since the epoch.
  assert.ok(Math.abs(ready.origin - Date.now()) < 600000, String(ready.origin));
  assert.equal(typeof (await clock(page, 1)), 'number');

  await page.evaluate(() => {
    window.send({ type: 'seek', t: 1.5, seq: 1 });
    window.send({ type: 'seek', t: 2.5, seq: 2 });
    window.send({ type: 'seek', t: 3.5, seq: 3 });
  });
  await message(page, 'seeked', '(m) => m.seq === 3');
  assert.deepEqual((await messages(page, 'seeked')).map((m) => [m.t, m.seq]), [[1.5, 1], [3.5, 3]]);
  assert.deepEqual(await page.film.evaluate(() => window.asked), [1.5, 3.5]);
  await page.close();
});

test('the bridge hears only the editor\'s window with the studio\'s source', async () => {
  const page = await openEditor('/own/slow.html');
  await message(page, 'ready');
  // The film window itself, and the editor with another source: neither is answered.
  await page.film.evaluate(() => window.postMessage({ source: 'frindlewick-studio', type: 'clock', ping: 'self' }, '*'));
  await page.evaluate(() => window.filmWin.postMessage({ source: 'someone', type: 'clock', ping: 'other' }, '*'));
  await clock(page, 'last');
  assert.deepEqual((await messages(page, 'clock')).map((m) => m.ping), ['last']);
  await page.close();
});

test('a film that fails to load posts one error and then answers only the clock', async () => {
  const page = await openEditor('/gone/film.html');
  await message(page, 'error');
  for (const m of [{ type: 'seek', t: 0, seq: 1 }, { type: 'update', film: {}, seq: 2 }, { type: 'pick', x: 1, y: 1, seq: 3 },
    { type: 'play', t: 0, at: 0, rate: 1 }]) await send(page, m);
  await clock(page, 9);
  const got = await messages(page);
  assert.deepEqual(got.map((m) => m.type), ['error', 'clock']);
  assert.equal(got[0].message, '../media/gone.mp4: there is no such file');
  await page.close();
});

test('a page clip inside the film page posts nothing', async () => {
  const page = await openEditor('/clip/film.html');
  await message(page, 'ready');
  await send(page, { type: 'seek', t: 0.5, seq: 1 });
  await message(page, 'seeked');
  await clock(page, 2);
  assert.deepEqual((await messages(page)).filter((m) => m.from !== 'film'), []);
  await page.close();
});

test('an edit in place is answered with the film\'s facts, then the moment last asked is drawn under its seq', async () => {
  const page = await openEditor('/clip/film.html');
  await message(page, 'ready');
  await send(page, { type: 'seek', t: 0.5, seq: 1 });
  await message(page, 'seeked', '(m) => m.seq === 1');
  const value = readFilmFile(clipFilm).value;
  value.tracks[0].clips[0].at = 0.25;
  await send(page, { type: 'update', film: value, head: clipFilm, seq: 2 });
  const updated = await message(page, 'updated');
  assert.deepEqual([updated.seq, updated.inPlace, updated.duration, updated.width, updated.height, updated.spans.map((s) => [s.id, s.at])],
    [2, true, 5.25, W, H, [['c', 0.25]]]);
  assert.equal((await message(page, 'seeked', '(m) => m.seq === 2')).t, 0.5);
  // Another head: the editor loads the page again.
  await send(page, { type: 'update', film: value, head: clipFilm.replace('<meta charset="utf-8">', ''), seq: 3 });
  assert.deepEqual(await message(page, 'updated', '(m) => m.seq === 3'), { type: 'updated', seq: 3, inPlace: false, source: 'frindlewick-film', from: 'film', sender: filmServer.origin });
  await page.close();
});

test('playing: frames from the line, held just before the end, tallied once a second and when it stops', async () => {
  const page = await openEditor('/own/slow.html');
  await message(page, 'ready');
  const now = await clock(page, 1);
  // Rate 0 plays at 1; no grid without fps. 0.3 s before the end, so the film reaches it and holds.
  await send(page, { type: 'play', t: 4.7, at: now, rate: 0 });
  await page.film.waitForFunction(() => window.asked.includes(4.999));
  const played = await message(page, 'played');
  assert.ok(played.frames > 0 && played.drawn > 0 && played.ms >= 1000, JSON.stringify(played));
  assert.equal(played.rendered, false);
  assert.ok(played.spans.every(([t, n, late]) => t % 0.5 === 0 && n >= 1 && late >= 0), JSON.stringify(played.spans));
  await send(page, { type: 'seek', t: 0.1, seq: 7 });
  await message(page, 'seeked', '(m) => m.seq === 7');
  const asked = await page.film.evaluate(() => window.asked);
  // Played frames move on with the real clock up to the end, each drawn once, and stop at the seek.
  assert.ok(asked.slice(0, -1).every((t, i, a) => t >= 4.7 && t <= 4.999 && (i === 0 || t > a[i - 1])), JSON.stringify(asked));
  assert.equal(asked.at(-1), 0.1);
  assert.ok((await messages(page, 'played')).length >= 2);

  // On a grid of 10 frames a second: every frame is on the grid, the last the grid's last before the end.
  await page.film.evaluate(() => { window.asked = []; });
  const at = await clock(page, 2);
  await send(page, { type: 'play', t: 4.5, at, rate: 1, fps: 10 });
  await page.film.waitForFunction(() => window.asked.includes(4.9));
  await send(page, { type: 'seek', t: 0, seq: 8 });
  await message(page, 'seeked', '(m) => m.seq === 8');
  const grid = (await page.film.evaluate(() => window.asked)).slice(0, -1);
  assert.ok(grid.length > 0 && grid.every((t) => t <= 4.9 && Math.abs(t * 10 - Math.round(t * 10)) < 1e-9), JSON.stringify(grid));
  await page.close();
});

test('a page on its own wears the tweaks the editor sends, and its own look again when they are cleared', async () => {
  const page = await openEditor('/own/slow.html');
  await message(page, 'ready');
  await send(page, { type: 'overrides', list: [{ at: '#t', style: { color: 'red' } }] });
  await send(page, { type: 'seek', t: 0.5, seq: 1 });
  await message(page, 'seeked', '(m) => m.seq === 1');
  const colour = () => page.film.evaluate(() => getComputedStyle(document.querySelector('#t')).color);
  assert.equal(await colour(), 'rgb(255, 0, 0)');
  await send(page, { type: 'overrides', list: [] });
  await send(page, { type: 'seek', t: 0.6, seq: 2 });
  await message(page, 'seeked', '(m) => m.seq === 2');
  assert.equal(await colour(), 'rgb(255, 255, 255)');
  await page.close();
});
