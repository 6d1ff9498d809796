// The timeline player in Chromium over the film server: small films of pages, videos, stills and
// sounds, drawn frame by frame through window.film as the headless driver draws them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFilmFile } from '../../../web/shared/film-doc.mjs';
import { tempFolder, serveFolder, launchChromium, ffmpeg, pngPixels, drawFrame } from './harness.mjs';

const W = 64;
const H = 36;
const film = (body, headExtra = '') => `<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=${W}, height=${H}">${headExtra}</head><body>
${body}
</body></html>`;

// A page clip of one colour per half of its time, that remembers the times it was asked to draw.
const colourPage = (a, b, size = 'width: 32, height: 18,') => `<!doctype html><html><head><style>
html,body{margin:0;height:100%}#t{font:8px sans-serif;color:white}</style></head><body><div id="t">t</div><script>
window.asked = [];
window.film = { duration: 2, ${size} ready: Promise.resolve(),
  frame(t) { window.asked.push(t); document.body.style.background = t < 1 ? '${a}' : '${b}'; } };
</script></body></html>`;

const pages = {
  'pages/colour.html': colourPage('rgb(0,0,255)', 'rgb(0,255,0)'),
  'pages/nosize.html': colourPage('rgb(255,0,255)', 'rgb(255,255,0)', ''),
  // CSS keyframes that the page leaves running: the film clock stands them at the frame's t.
  'pages/anim.html': `<!doctype html><html><head><style>
html,body{margin:0;height:100%}@keyframes k{from{background:#000}to{background:#fff}}
body{animation:k 2s linear infinite}#d{width:8px;height:8px;background:red;transition:width 5s}
</style></head><body><div id="d"></div><script>
window.film = { duration: 2, width: 32, height: 18, ready: () => Promise.resolve(),
  frame(t) { document.querySelector('#d').style.width = (8 + t * 10) + 'px'; } };
</script></body></html>`,
  // Random numbers and the date drawn into a canvas: the film clock makes both a function of t.
  'pages/random.html': `<!doctype html><html><head><style>html,body{margin:0}</style></head><body>
<canvas width="32" height="18"></canvas><script>
const g = document.querySelector('canvas').getContext('2d');
window.film = { duration: 2, width: 32, height: 18, ready: true,
  frame(t) {
    g.clearRect(0, 0, 32, 18);
    for (let i = 0; i < 12; i++) {
      g.fillStyle = 'rgb(' + (Math.random() * 255 | 0) + ',' + (Date.now() % 256) + ',' + (performance.now() % 256 | 0) + ')';
      g.fillRect(Math.random() * 32 | 0, Math.random() * 18 | 0, 6, 6);
    }
  } };
</script></body></html>`,
  // A page that shows a video of its own, sought by its own frame(t).
  'pages/video.html': `<!doctype html><html><head><style>html,body{margin:0}video{width:32px;height:18px;display:block}</style></head>
<body><video src="../media/v.mp4" muted preload="auto"></video><script>
const v = document.querySelector('video');
window.film = { duration: 2, width: 32, height: 18,
  ready: () => v.readyState >= 1 ? true : new Promise((r) => v.addEventListener('loadedmetadata', r, { once: true })),
  frame(t) { v.currentTime = t; } };
</script></body></html>`,
  'pages/nodur.html': '<!doctype html><script>window.film = { frame() {} };</script>',
  'pages/never.html': '<!doctype html><p>no film here</p>',
  'pages/fails.html': '<!doctype html><script>window.film = { duration: 2, frame(t) { if (t > 0.4) throw new Error("boom"); } };</script>',
  'pages/unready.html': '<!doctype html><script>window.film = { duration: 2, ready: Promise.reject(new Error("not ready")), frame() {} };</script>',
};
const many = {};
for (let i = 0; i < 9; i++) many[`pages/p${i}.html`] = colourPage(`rgb(${20 * i},100,0)`, `rgb(${20 * i},200,0)`);

const films = {
  'empty/film.html': film(''),
  'emptytrack/film.html': film('<section></section>'),
  'tracks/film.html': film(`<section hidden><video id="hv" src="../media/v.mp4"></video><iframe id="hp" src="../pages/colour.html"></iframe></section>
<section muted><video id="mv" src="../media/v.mp4#t=0,1"></video></section>
<section><audio id="tone" src="../media/tone.wav#t=0.2,0.8" at="1" volume="0.5" overrides='[{"fade":[0.1,0.2]}]'></audio>
<img id="s" src="../media/s.png#t=0,1.5"></section>`),
  'missing/film.html': film(`<section><video id="gone" src="../media/gone.mp4#t=0,1"></video>
<img id="s" src="../media/s.png#t=0,2"></section>
<section><iframe id="late" src="../pages/colour.html#t=0,2"></iframe></section>`),
  'many/film.html': film('<section>' + Object.keys(many).map((p, i) =>
    `<iframe id="p${i}" src="../${p}#t=0,1" at="${i}"></iframe>`).join('\n') + '</section>'),
  'videos/film.html': film('<section>' + Array.from({ length: 14 }, (_, i) =>
    `<video id="v${i}" src="../media/v.mp4#t=0,1" at="${i}"></video>`).join('\n') + '</section>'),
  'pastend/film.html': film('<section><iframe id="c" src="../pages/colour.html#t=0,4"></iframe></section>'),
  'nosize/film.html': film(`<section><iframe id="sized" src="../pages/nosize.html" size="40x20" style="left:0px;top:0px;width:20px"></iframe>
<iframe id="stage" src="../pages/nosize.html"></iframe><iframe id="own" src="../pages/colour.html"></iframe></section>`),
  'same/film.html': film(`<section>
<iframe id="anim" src="../pages/anim.html" style="left:0px;top:0px;width:32px"></iframe>
<iframe id="rand" src="../pages/random.html" style="left:32px;top:0px;width:32px"></iframe>
<video id="v" src="../media/v.mp4" style="left:0px;top:18px;width:32px;height:18px"></video>
<img id="s" src="../media/s.png#t=0,2" style="left:32px;top:18px;width:32px;height:18px" overrides='[{"fade":[1,0]}]'>
</section>`),
  'steps/film.html': film('<section><video id="v" src="../media/n.mp4" style="left:0px;top:0px;width:64px;height:36px"></video></section>'),
  'pagevideo/film.html': film('<section><iframe id="pv" src="../pages/video.html" style="left:0px;top:0px;width:64px"></iframe></section>'),
  'tweaks/film.html': film(`<section><iframe id="c" src="../pages/colour.html" overrides='[{"at":"#t","style":{"color":"red","fontSize":6}},{"at":"#nope","t":[1,2]},{"fade":[0.5,0]}]'></iframe></section>`),
  'place/film.html': film(`<section><img id="s" src="../media/s.png#t=0,1" style="left:8px;top:4px;width:16px;height:9px;opacity:0.5">
<iframe id="c" src="../pages/colour.html" style="left:0px;top:0px;width:64px"></iframe>
<video id="v" src="../media/v.mp4" style="left:10px;top:2px;width:20px;rotate:90deg"></video></section>`),
  // Failures: each film fails its load or a frame with one text.
  'nostill/film.html': film('<section><img id="s" src="../media/s.png"></section>'),
  'gone/film.html': film('<section><video id="g" src="../media/gone.mp4"></video></section>'),
  'pastfile/film.html': film('<section><video id="v" src="../media/v.mp4#t=0,50"></video></section>'),
  'nodur/film.html': film('<section><iframe id="n" src="../pages/nodur.html"></iframe></section>'),
  'never/film.html': film('<section><iframe id="n" src="../pages/never.html"></iframe></section>'),
  'unready/film.html': film('<section><iframe id="u" src="../pages/unready.html"></iframe></section>'),
  'fails/film.html': film('<section><iframe id="f" src="../pages/fails.html"></iframe></section>'),
  'bad/film.html': film('<section><video id="b" src="../media/bad.mp4#t=0,1"></video></section>'),
  'oneproblem/film.html': film('<section><p>words</p></section>'),
  'reorder/film.html': film(`<section><img id="s" src="../media/s.png#t=0,1"></section>
<section><audio id="tone" src="../media/tone.wav#t=0,1"></audio></section>`),
  'twoproblems/film.html': film('<section><video id="a" src="../media/v.mp4" speed="x"></video><img src="../media/s.png#t=0,1" volume="2"></section>'),
};

const dir = tempFolder({ ...pages, ...many, ...films, 'media/bad.mp4': 'this is not a video' });
// 2 s at 10 frames a second: dark for the first second, light for the second.
ffmpeg('-f', 'lavfi', '-i', 'color=c=0x202020:s=32x18:r=10:d=1', '-f', 'lavfi', '-i', 'color=c=0xe0e0e0:s=32x18:r=10:d=1',
  '-filter_complex', '[0][1]concat=n=2:v=1:a=0', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
  join(dir, 'media/v.mp4'));
// A picture of its own in every frame, 10 a second, a key frame every fifth.
ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=64x36:r=10:d=2', '-c:v', 'libx264', '-preset', 'ultrafast', '-g', '5', '-bf', '0',
  '-pix_fmt', 'yuv420p', join(dir, 'media/n.mp4'));
ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', join(dir, 'media/tone.wav'));
ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=16x10', '-frames:v', '1', join(dir, 'media/s.png'));

let server, browser, decoder, never;
before(async () => {
  [server, browser] = await Promise.all([serveFolder(dir), launchChromium()]);
  decoder = await browser.newPage();
  // A page that never sets window.film takes 10 s to give up: started now, looked at last.
  never = open('/never/film.html').then((p) => readyOf(p)).catch((e) => e.message);
});
after(() => Promise.all([browser?.close(), server?.stop()]));

async function open(path, init) {
  const page = await browser.newPage({ viewport: { width: W, height: H } });
  if (init) await page.addInitScript(init);
  page.problems = [];
  page.requests = [];
  page.on('request', (r) => page.requests.push(`${r.method()} ${r.url()}`));
  page.on('pageerror', (e) => page.problems.push(e.message));
  // The runtime's own complaints; a browser's note of a file it could not load (its icon) is not one.
  page.on('console', (m) => {
    if (m.type() === 'error' && !m.text().startsWith('Failed to load resource')) page.problems.push(m.text());
  });
  await page.goto(server.origin + path);
  return page;
}

async function readyOf(page) {
  await page.waitForFunction(() => window.film);
  return page.evaluate(() => window.film.ready.then(() => 'ready', (e) => e.message));
}

// Opens a film and waits for it to load.
async function loaded(path, init) {
  const page = await open(path, init);
  assert.equal(await readyOf(page), 'ready', path);
  return page;
}


async function drawn(page, t) {
  assert.equal(await drawFrame(page, t), 'drawn', `frame ${t}`);
  return page.screenshot();
}

// The colour at a point of a screenshot.
async function pixel(png, x, y) {
  const { w, data } = await pngPixels(decoder, png);
  const i = (y * w + x) * 4;
  return data.slice(i, i + 3);
}

const near = (got, want, what) => assert.ok(got.every((v, i) => Math.abs(v - want[i]) <= 12), `${what}: ${got} is not ${want}`);
const reports = (page) => page.evaluate(() => ({
  duration: window.film.duration, cuts: window.__filmCuts(), spans: window.__filmSpans(),
  sounds: window.__filmSounds(), progress: window.__filmProgress(), videos: window.__filmVideos(),
}));

test('a film with no clips lasts 0.001 s and draws nothing', async () => {
  for (const path of ['/empty/film.html', '/emptytrack/film.html']) {
    const page = await loaded(path);
    const shot = await drawn(page, 0);
    near(await pixel(shot, 10, 10), [0, 0, 0], path);
    const r = await reports(page);
    assert.deepEqual([r.duration, r.cuts, r.spans, r.sounds, r.progress], [0.001, [], [], [], 0], path);
    assert.deepEqual([await page.evaluate(() => [film.width, film.height])], [[W, H]]);
    assert.deepEqual(page.problems, []);
    await page.close();
  }
});

test('hidden tracks are listed but never drawn, muted ones never heard', async () => {
  const page = await loaded('/tracks/film.html');
  const r = await reports(page);
  assert.equal(r.duration, 1.6);
  assert.deepEqual(r.cuts, [{ id: 'mv', src: '../media/v.mp4', at: 0, end: 1 }, { id: 's', src: '../media/s.png', at: 0, end: 1.5 }]);
  assert.deepEqual(r.spans.map((s) => [s.id, s.track, s.at, s.end, s.native]), [
    ['hv', 0, 0, 2, 2], ['hp', 0, 0, 2, 2], ['mv', 1, 0, 1, 2], ['tone', 2, 1, 1.6, 1], ['s', 2, 0, 1.5, null]]);
  assert.deepEqual(r.spans.map((s) => [s.w, s.h, s.reflows, !!s.look]), [
    [32, 18, undefined, true], [32, 18, undefined, true], [32, 18, undefined, true],
    [undefined, undefined, undefined, false], [16, 10, undefined, true]]);
  const tone = r.sounds[0];
  assert.equal(r.sounds.length, 1);
  assert.deepEqual({ ...tone, fade: tone.fade.map((f) => Math.round(f * 1000) / 1000) },
    { clip: 'tone', src: '/media/tone.wav', at: 1, from: 0.2, to: 0.8, volume: 0.5, speed: 1, fade: [0.1, 0.2] });
  assert.equal(r.progress, 5);
  const facts = page.requests.filter((u) => u.startsWith('GET ') && u.includes('/media/v.mp4') && u.includes('film-facts'));
  assert.equal(facts.length, 1, 'two clips of one file share one read of its facts');
  const shot = await drawn(page, 0.5);
  near(await pixel(shot, 5, 5), [32, 32, 32], 'the muted track\'s video is drawn, over the still');
  const held = await page.evaluate(() => ({
    hidden: [...document.querySelectorAll('#hv, #hp')].map((e) => [e.getAttribute('src'), getComputedStyle(e).visibility]),
    muted: document.querySelector('#mv').hasAttribute('src'),
  }));
  assert.deepEqual(held, { hidden: [[null, 'hidden'], ['about:blank', 'hidden']], muted: true });
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a missing file fails the load, or in preview mode keeps its time and is drawn as nothing', async () => {
  const page = await open('/missing/film.html');
  assert.equal(await readyOf(page), '../media/gone.mp4: there is no such file');
  assert.equal(await page.evaluate(() => [window.film.duration, window.__filmCuts().length].join()), '0.001,0');
  await page.close();

  const skip = await loaded('/missing/film.html?film-missing=skip');
  const r = await reports(skip);
  assert.deepEqual(r.cuts, [{ id: 'gone', src: '../media/gone.mp4', at: 0, end: 1 }, { id: 's', src: '../media/s.png', at: 0, end: 2 },
    { id: 'late', src: '../pages/colour.html', at: 0, end: 2 }]);
  assert.deepEqual(r.sounds, []);
  assert.equal(r.duration, 2);
  // A page whose length the film gives waits until the playhead comes to learn its own.
  const late = () => skip.evaluate(() => [document.querySelector('#late').hasAttribute('src'), window.__filmSpans()[2].native]);
  assert.deepEqual(await late(), [false, null]);
  await skip.evaluate(() => { window.__filmEditor.learned = (rec) => { window.learned = rec.id; }; });
  const shot = await drawn(skip, 0.5);
  near(await pixel(shot, 30, 18), [255, 0, 0], 'the still is drawn past the missing video');
  assert.deepEqual([...await late(), await skip.evaluate(() => window.learned)], [true, 2, 'late']);
  assert.equal(await skip.evaluate(() => getComputedStyle(document.querySelector('#gone')).visibility), 'hidden');
  await skip.close();
});

test('more pages than stay awake: at most 8 open, and a page opened again draws the same frame', async () => {
  const page = await loaded('/many/film.html');
  const open = () => page.evaluate(() => [...document.querySelectorAll('iframe')]
    .filter((f) => f.getAttribute('src') && f.getAttribute('src') !== 'about:blank').map((f) => f.id));
  assert.equal((await open()).length, 8);
  const first = await drawn(page, 0.5);
  near(await pixel(first, 30, 18), [0, 100, 0], 'page 0 at 0.5');
  const last = await drawn(page, 8.5);
  near(await pixel(last, 30, 18), [160, 100, 0], 'page 8 at 0.5 of its own');
  const now = await open();
  // Which page is put to sleep depends on which are still cueing, so only the bound and the page at
  // the playhead are fixed here.
  assert.ok(now.length <= 8 && now.includes('p8'), now.join());
  const again = await drawn(page, 0.5);
  assert.ok(again.equals(first), 'page 0 drawn again draws what it drew before');
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a render opens the pages whose length the film gives near the playhead only, and draws them alike', async () => {
  const whole = await loaded('/many/film.html');
  const near = await loaded('/many/film.html?film-pages=near');
  const open = () => [...document.querySelectorAll('iframe')]
    .filter((f) => f.getAttribute('src') && f.getAttribute('src') !== 'about:blank').map((f) => f.id);
  assert.deepEqual(await near.evaluate(open), []);
  assert.equal(await near.evaluate(() => window.film.duration), 9);
  for (const t of [0.5, 6.5, 8.5, 0.5]) {
    const want = await drawn(whole, t);
    assert.ok((await drawn(near, t)).equals(want), `frame ${t}`);
  }
  assert.deepEqual(near.problems, []);
  await Promise.all([whole.close(), near.close()]);

  // The first frame opens the page on at its t and, in the background, the pages up to 4 s ahead.
  const first = await loaded('/many/film.html?film-pages=near');
  await drawn(first, 0.5);
  await first.waitForFunction(`(${open})().length === 5`);
  assert.deepEqual(await first.evaluate(open), ['p0', 'p1', 'p2', 'p3', 'p4']);
  await first.close();
});

test('videos hold their files only near the playhead', async () => {
  const page = await loaded('/videos/film.html');
  const holding = () => page.evaluate(() => [...document.querySelectorAll('video')].filter((v) => v.hasAttribute('src')).map((v) => v.id));
  assert.deepEqual(await holding(), []);
  await drawn(page, 0.5);
  assert.deepEqual(await holding(), ['v0', 'v1', 'v2', 'v3', 'v4']);
  // Far behind the playhead a file is let go; one off within 12 s may stay.
  await drawn(page, 13.5);
  assert.deepEqual(await holding(), ['v1', 'v2', 'v3', 'v4', 'v12', 'v13']);
  await page.close();
});

test('a page past its own end holds its frame 1 ms before it', async () => {
  const page = await loaded('/pastend/film.html');
  assert.equal(await page.evaluate(() => window.film.duration), 4);
  const past = await drawn(page, 3);
  const end = await drawn(page, 1.999);
  assert.ok(past.equals(end));
  near(await pixel(past, 30, 18), [0, 255, 0], 'the page\'s last frame');
  assert.deepEqual(await page.evaluate(() => document.querySelector('iframe').contentWindow.asked), [1.999, 1.999]);
  await page.close();
});

test('a page without a size of its own is laid out at its clip\'s size, else the stage\'s', async () => {
  const page = await loaded('/nosize/film.html');
  const spans = await page.evaluate(() => window.__filmSpans().map((s) => [s.id, s.w, s.h, s.reflows]));
  assert.deepEqual(spans, [['sized', 40, 20, true], ['stage', W, H, true], ['own', 32, 18, undefined]]);
  await drawn(page, 0.5);
  const laid = await page.evaluate(() => [...document.querySelectorAll('iframe')].map((f) => {
    const r = f.getBoundingClientRect();
    return [f.offsetWidth, f.offsetHeight, r.x, r.y, r.width, r.height];
  }));
  // The sized page is scaled into its 20 px wide box; the others are centred at their own size.
  assert.deepEqual(laid, [[40, 20, 0, 0, 20, 10], [W, H, 0, 0, W, H], [32, 18, 16, 9, 32, 18]]);
  await page.close();
});

test('pictures land in their boxes, turned about their centres, with the film\'s CSS look', async () => {
  const page = await loaded('/place/film.html');
  await drawn(page, 0.5);
  const got = await page.evaluate(() => [...document.querySelectorAll('section > *')].map((e) => {
    const r = e.getBoundingClientRect();
    return [e.id, Math.round(r.x), Math.round(r.y), Math.round(r.width), Math.round(r.height), getComputedStyle(e).opacity];
  }));
  // The video is 20 x 11.25 by its own proportions, turned a quarter about its centre.
  assert.deepEqual(got, [['s', 8, 4, 16, 9, '0.5'], ['c', 0, 0, 64, 36, '1'], ['v', 14, -2, 11, 20, '1']]);
  const look = await page.evaluate(() => window.__filmSpans()[0].look);
  assert.deepEqual(look, { fit: 'contain', position: '50% 50%', radius: '0px', opacity: '0.5', blend: 'normal', clip: 'none', filter: 'none' });
  await page.close();
});

test('the same t draws the same picture: pages with CSS animation, random numbers and the date, videos and fades', async () => {
  const page = await loaded('/same/film.html');
  const a = await drawn(page, 1.3);
  const b = await drawn(page, 0.4);
  const c = await drawn(page, 1.3);
  const d = await drawn(page, 1.3);
  assert.ok(!a.equals(b), 'different times draw different pictures');
  assert.ok(a.equals(c) && a.equals(d), 'the same time draws the same pixels');
  near(await pixel(b, 10, 30), [32, 32, 32], 'the video\'s first second');
  near(await pixel(a, 10, 30), [224, 224, 224], 'the video\'s second second');
  // The still fades in over its first second: at 0.4 it shows 40 % of itself over black.
  near(await pixel(b, 48, 27), [102, 0, 0], 'the still, faded');
  near(await pixel(a, 48, 27), [255, 0, 0], 'the still, whole');
  const videos = await page.evaluate(() => window.__filmVideos());
  assert.equal(videos.unshown, 0);
  assert.ok(videos.shown >= 3, JSON.stringify(videos));
  assert.deepEqual(page.problems, []);
  await page.close();
});

// Holds back the word of every video frame presented while window.presentation.held, as a loaded
// compositor tells of it late; release() hands it over.
function holdPresentation() {
  const real = HTMLVideoElement.prototype.requestVideoFrameCallback;
  const late = [];
  window.presentation = {
    held: false,
    release() {
      this.held = false;
      for (const call of late.splice(0)) call();
    },
  };
  HTMLVideoElement.prototype.requestVideoFrameCallback = function (cb) {
    return real.call(this, (now, meta) => {
      if (window.presentation.held) late.push(() => cb(now, meta));
      else cb(now, meta);
    });
  };
}

test('a video frame presented late is waited for, not captured unseen', async () => {
  const page = await loaded('/same/film.html', holdPresentation);
  await drawn(page, 0.4);
  await page.evaluate(() => {
    window.presentation.held = true;
    window.drawing = window.film.frame(1.3).then(() => 'drawn', (e) => e.message);
  });
  // Longer than a render once waited before capturing whatever the video showed.
  await new Promise((r) => setTimeout(r, 6000));
  assert.equal(await page.evaluate(() => Promise.race([window.drawing, 'waiting'])), 'waiting');
  await page.evaluate(() => window.presentation.release());
  assert.equal(await page.evaluate(() => window.drawing), 'drawn');
  near(await pixel(await page.screenshot(), 10, 30), [224, 224, 224], 'the video\'s second second');
  assert.equal((await page.evaluate(() => window.__filmVideos())).unshown, 0);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a video drawn frame after frame shows what a seek shows after a jump', async () => {
  const page = await loaded('/steps/film.html');
  const times = [0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1];
  const inOrder = [];
  for (const t of times) inOrder.push(await drawn(page, t));
  assert.ok(!inOrder[0].equals(inOrder[1]), 'each frame has a picture of its own');
  for (const [i, t] of times.entries()) {
    await drawn(page, 1.9);
    assert.ok((await drawn(page, t)).equals(inOrder[i]), `the frame at ${t}`);
  }
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a frame waits for the videos a page seeks', async () => {
  const page = await loaded('/pagevideo/film.html');
  const settled = await page.evaluate(async () => {
    const v = document.querySelector('iframe').contentDocument.querySelector('video');
    const out = [];
    for (const t of [1.5, 0.5, 1.2]) {
      await window.film.frame(t);
      out.push(!v.seeking && v.readyState >= 2);
    }
    return out;
  });
  assert.deepEqual(settled, [true, true, true], 'the frame resolves once the page\'s video is on its frame');
  const light = await drawn(page, 1.5);
  near(await pixel(light, 30, 18), [224, 224, 224], 'at 1.5');
  near(await pixel(await drawn(page, 0.5), 30, 18), [32, 32, 32], 'at 0.5');
  assert.ok((await drawn(page, 1.5)).equals(light));
  await page.close();
});

test('a page\'s tweaks are put on after each frame and reported with what they found', async () => {
  const page = await loaded('/tweaks/film.html');
  assert.equal(await drawFrame(page, 0.25), 'drawn');
  const got = await page.evaluate(() => {
    const f = document.querySelector('iframe');
    const t = f.contentDocument.querySelector('#t').style;
    return {
      colour: [t.getPropertyValue('color'), t.getPropertyPriority('color'), t.getPropertyValue('font-size')],
      fade: [f.style.getPropertyValue('opacity'), f.style.getPropertyPriority('opacity')],
      report: window.__filmOverrides(),
    };
  });
  assert.deepEqual(got, {
    colour: ['red', 'important', '6px'],
    fade: ['0.5', 'important'],
    report: [{ id: 'c', src: '../pages/colour.html', drawn: true, fade: [0.5, 0], overrides: [
      { at: '#t', style: { color: 'red', fontSize: 6 }, found: true }, { at: '#nope', t: [1, 2], found: false }] }],
  });
  assert.equal(await drawFrame(page, 1), 'drawn');
  assert.equal(await page.evaluate(() => document.querySelector('iframe').style.getPropertyValue('opacity')), '');
  await page.close();
});

test('the runtime\'s errors name the failing clip', async () => {
  const still = readFilmFile(films['nostill/film.html']).problems;
  assert.deepEqual(still, []);
  const cases = [
    ['/nostill/film.html', 'load', 'clip "s" (../media/s.png): a still has no length of its own — say how long it stays with a media fragment, e.g. src="photo.png#t=0,4".\n  On a video or a sound #t= is a trim into the file; on a picture there is nothing to trim, so those two numbers are the length.'],
    ['/gone/film.html', 'load', '../media/gone.mp4: there is no such file'],
    ['/pastfile/film.html', 'load', 'clip "v" (../media/v.mp4): #t=0,50 ends past the file\'s length of 2 s (#t= is a part of the file, within [0, its length]).'],
    ['/nodur/film.html', 'load', 'clip "n" (../pages/nodur.html): this page has no duration, so it has no end of its own — say how long it plays with a media fragment, e.g. src="title.html#t=0,4".\n  A page with a duration plays all of it without #t=; a page without one is like a still.'],
    ['/unready/film.html', 'load', 'not ready'],
    ['/fails/film.html', 'frame', 'clip "f" (../pages/fails.html) at its 0.5s: boom'],
    ['/bad/film.html', 'frame', /^clip "b" \(\.\.\/media\/bad\.mp4\): this browser can't play its video \(.+\)$/],
  ];
  for (const [path, when, want] of cases) {
    const page = await open(path);
    const ready = await readyOf(page);
    const got = when === 'load' ? ready : await drawFrame(page, 0.5);
    if (when === 'frame') assert.equal(ready, 'ready', path);
    if (want instanceof RegExp) assert.match(got, want, path);
    else assert.equal(got, want, path);
    await page.close();
  }
  assert.equal(await never, '../pages/never.html: window.film with a frame() function did not appear');
});

test('a page loaded before a write and its film read after it loads once more; one that still differs fails as before', async () => {
  // The text of the same film with its two tracks the other way round, as a write of a reorder leaves it.
  const swapped = film(`<section><audio id="tone" src="../media/tone.wav#t=0,1"></audio></section>
<section><img id="s" src="../media/s.png#t=0,1"></section>`);
  for (const always of [false, true]) {
    const page = await browser.newPage({ viewport: { width: W, height: H } });
    let reads = 0;
    await page.route((u) => u.pathname === '/reorder/film.html' && u.searchParams.get('film-host') === '0', (route) => {
      reads++;
      if (always || reads === 1) return route.fulfill({ status: 200, contentType: 'text/html', body: swapped });
      return route.continue();
    });
    const loads = [];
    page.on('request', (r) => { if (r.isNavigationRequest()) loads.push(new URL(r.url()).search); });
    await page.goto(server.origin + '/reorder/film.html');
    const ready = await page.waitForFunction(() => window.film).then(() => page.evaluate(() => window.film.ready.then(() => 'ready', (e) => e.message)));
    assert.deepEqual(loads, ['', '?film-again=1'], always ? 'loaded again once only' : 'loaded again');
    if (always) {
      assert.equal(ready, 'clip "tone" (../media/tone.wav): its element is not in the page');
    } else {
      assert.equal(ready, 'ready');
      assert.deepEqual((await reports(page)).sounds.map((x) => x.clip), ['tone']);
    }
    await page.close();
  }
});

test('a film.html with problems throws them and sets no window.film', async () => {
  for (const [path, count] of [['/oneproblem/film.html', 1], ['/twoproblems/film.html', 2]]) {
    const problems = readFilmFile(films[path.slice(1)]).problems;
    assert.equal(problems.length, count, path);
    const want = count === 1 ? problems[0] : `film.html has ${count} problems:\n  ${problems.join('\n  ')}`;
    const page = await open(path);
    await page.waitForFunction((n) => document.readyState === 'complete', null);
    await page.waitForTimeout(200);
    assert.deepEqual(page.problems, [want], path);
    assert.equal(await page.evaluate(() => typeof window.film), 'undefined', path);
    await page.close();
  }
});
