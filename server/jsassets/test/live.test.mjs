// The timeline player drawn for a person watching, in Chromium over the film server: videos rolled,
// stepped and steered while playing, pages coming on without a flash, page videos played by
// themselves at a steady pace, and the film playing itself without a host.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { tempFolder, serveFolder, launchChromium, ffmpeg, pngPixels } from './harness.mjs';

const W = 64;
const H = 36;
const film = (body, head = '') => `<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=${W}, height=${H}">${head}</head><body>
${body}
</body></html>`;

// A page that notes, while it draws, how its own frame and the still before it look.
const comingPage = `<!doctype html><html><head><style>html,body{margin:0;height:100%;background:rgb(0,0,255)}</style></head><body><script>
window.seen = [];
window.film = { duration: 2, ready: true, frame(t) {
  window.seen.push([t, frameElement.style.getPropertyValue('visibility'),
    parent.document.querySelector('#s').style.getPropertyValue('visibility')]); } };
</script></body></html>`;

// A page that shows a video of its own at 1 s plus its own time.
const footagePage = `<!doctype html><html><head><style>html,body{margin:0}video{width:64px;height:36px;display:block}</style></head>
<body><video src="../media/long.mp4" muted preload="auto"></video><script>
const v = document.querySelector('video');
window.film = { duration: 30, width: ${W}, height: ${H},
  ready: () => v.readyState >= 2 ? true : new Promise((r) => v.addEventListener('loadeddata', r, { once: true })),
  frame(t) { v.currentTime = 1 + t + (window.jump || 0); } };
</script></body></html>`;

const askedPage = `<!doctype html><script>window.asked = [];
window.film = { duration: 10, ready: true, frame(t) { window.asked.push(t); } };</script>`;

// Films of red and blue stills cut at frames 7, 29 and 59 of each rate, the cuts written as the
// editor writes them: the millisecond nearest the frame's time.
const CUT_RATES = [24000 / 1001, 24, 25, 30000 / 1001, 30, 60];
const CUTS = [7, 29, 59];
const cutFilm = (fps) => {
  const ms = (n) => Math.round((n * 1000) / fps);
  const edges = [0, ...CUTS, 62];
  return film(`<section>${edges.slice(0, -1).map((f, i) => `<img id="c${i}" src="../media/${i % 2 ? 'blue' : 'red'}.png#t=0,${(ms(edges[i + 1]) - ms(f)) / 1000}" at="${ms(f) / 1000}">`).join('\n')}</section>`);
};

// Ten blocks 5 s apart (each video wakes as its clip comes on), each a still then a video fading in
// from its first frame: one load tries the fade ten times, and five loads try it fifty (the picture
// kept the first frame on about one fade in fifteen).
const FADES = 10;
const LOADS = 5;
const fadesFilm = film(`<section>${Array.from({ length: FADES }, (_, k) => `<img id="s${k}" src="../media/s.png#t=0,0.2" at="${5 * k}">
<video id="v${k}" src="../media/rgb.mp4#t=0,0.4" at="${5 * k + 0.2}" overrides='[{"fade":[0.2,0]}]'></video>`).join('\n')}</section>`);

const dir = tempFolder({
  ...Object.fromEntries(CUT_RATES.map((fps, i) => [`cuts${i}/film.html`, cutFilm(fps)])),
  'fades/film.html': fadesFilm,
  'pages/coming.html': comingPage,
  'pages/footage.html': footagePage,
  'pages/asked.html': askedPage,
  'fast/film.html': film('<section><video id="v" src="../media/long.mp4#t=0,32" speed="16"></video></section>'),
  'coming/film.html': film(`<section><iframe id="p" src="../pages/coming.html" at="1"></iframe>
<img id="s" src="../media/s.png#t=0,1"></section>`),
  'footage/film.html': film('<section><iframe id="f" src="../pages/footage.html"></iframe></section>'),
  'media/.keep': '',
  'renders/film.html': film('<section><video id="v" src="../media/long.mp4#t=0,4"></video></section>'),
  // Opened as a plain page (see loaded): no host flag when the timeline starts.
  'alone/film.html': film('<section><iframe id="a" src="../pages/asked.html"></iframe></section>'),
});
ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=64x36:rate=10:duration=40', '-c:v', 'libx264', '-preset', 'ultrafast',
  '-g', '10', '-pix_fmt', 'yuv420p', join(dir, 'media/long.mp4'));
ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=16x10', '-frames:v', '1', join(dir, 'media/s.png'));
// Source frame n is red, green or blue by n mod 3, with B-frames: the feed does not take it, so it is sought.
ffmpeg('-f', 'lavfi', '-i', `color=c=black:s=${W}x${H}:r=30:d=1`, '-vf', "geq=r='255*eq(mod(N,3),0)':g='255*eq(mod(N,3),1)':b='255*eq(mod(N,3),2)'",
  '-c:v', 'libx264', '-bf', '2', '-x264-params', 'b-adapt=0', '-g', '30', '-pix_fmt', 'yuv420p', join(dir, 'media/rgb.mp4'));
for (const c of ['red', 'blue']) ffmpeg('-f', 'lavfi', '-i', `color=c=${c}:s=16x16`, '-frames:v', '1', join(dir, `media/${c}.png`));
ffmpeg('-f', 'lavfi', '-i', `color=c=magenta:s=${W}x${H}:r=10:d=2`, '-c:v', 'libx264', '-preset', 'ultrafast',
  '-pix_fmt', 'yuv420p', join(dir, 'media/render.mp4'));

let server, browser;
before(async () => {
  [server, browser] = await Promise.all([serveFolder(dir), launchChromium()]);
});
after(() => Promise.all([browser?.close(), server?.stop()]));

async function loaded(path, { hosted = true } = {}) {
  const page = await browser.newPage({ viewport: { width: W, height: H } });
  page.setDefaultTimeout(60000);
  // A film opened as a plain page: the film as served, without the host flag.
  if (!hosted) {
    await page.route(server.origin + path, async (route) => {
      const served = await (await route.fetch()).text();
      route.fulfill({ contentType: 'text/html', body: served.replace(/<script>window\.filmHost=.*?<\/script>/, '') });
    });
  }
  page.problems = [];
  page.on('pageerror', (e) => page.problems.push(e.message));
  await page.goto(server.origin + path);
  await page.waitForFunction(() => window.film);
  assert.equal(await page.evaluate(() => window.film.ready.then(() => 'ready', (e) => e.message)), 'ready', path);
  return page;
}

// A watched frame: a still one (play null) or one on its way to the screen while playing.
const watch = (page, t, play = null) => page.evaluate(([t, play]) => window.__filmEditor.watch(t, play).then(() => 'drawn', (e) => e.message), [t, play]);

const videoState = (page) => page.evaluate(() => {
  const v = document.querySelector('#v');
  return { paused: v.paused, rate: v.playbackRate, time: v.currentTime, seeking: v.seeking };
});

test('a 16x clip at viewing rate 1.1 is paused and stepped; at rate 1 running behind its rate is held at 16', async () => {
  const page = await loaded('/fast/film.html');
  assert.equal(await watch(page, 0.2), 'drawn');
  for (const t of [0.5, 0.6, 0.7]) {
    assert.equal(await watch(page, t, { rate: 1.1, now: t }), 'drawn');
    // 16 x 1.1 is beyond what the browser plays: sought to the film's clock instead, and a seek asked
    // while the one before is still on its way lands there after it.
    assert.equal((await videoState(page)).paused, true, `at ${t}`);
    await page.waitForFunction((want) => {
      const v = document.querySelector('#v');
      return v.paused && !v.seeking && Math.abs(v.currentTime - want) < 0.01;
    }, t * 16);
  }
  // A video that cannot keep up: paused between frames, it falls behind the film's clock, and two
  // frames off it is nudged faster, but never past what the browser plays.
  const steered = await page.evaluate(async () => {
    const v = document.querySelector('#v');
    for (const t of [1, 1.005, 1.01]) {
      await window.__filmEditor.watch(t, { rate: 1, now: t });
      v.pause();
    }
    const rec = window.__filmEditor.stage.clips()[0];
    return { steer: rec.steer, rate: v.playbackRate };
  });
  assert.deepEqual(steered, { steer: 1, rate: 16 });
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a page that comes on stays hidden until its frame is drawn, and the still it replaces goes in the same step', async () => {
  const page = await loaded('/coming/film.html');
  assert.equal(await watch(page, 0.5), 'drawn');
  assert.equal(await watch(page, 1.25), 'drawn');
  const got = await page.evaluate(() => ({
    seen: document.querySelector('#p').contentWindow.seen,
    after: [document.querySelector('#p').style.getPropertyValue('visibility'), document.querySelector('#s').style.getPropertyValue('visibility')],
  }));
  // While its frame was drawn, the page was hidden and the still still showed.
  assert.deepEqual(got.seen.at(-1), [0.25, 'hidden', 'visible']);
  assert.deepEqual(got.after, ['visible', 'hidden']);
  await page.close();
});

test('a page video asked 1/30 s apart plays by itself from the third ask; a jump of 5 s stops it and seeks', async () => {
  const page = await loaded('/footage/film.html');
  const state = () => page.evaluate(() => {
    const v = document.querySelector('#f').contentDocument.querySelector('video');
    return { paused: v.paused, rate: v.playbackRate };
  });
  const settled = () => page.waitForFunction(() => !document.querySelector('#f').contentDocument.querySelector('video').seeking);
  const paused = [];
  for (let i = 0; i < 4; i++) {
    const t = i / 30;
    assert.equal(await watch(page, t, { rate: 1, now: t - 0.01 }), 'drawn');
    paused.push((await state()).paused);
    await settled();
  }
  // Asked at 1, 1.033, 1.067, 1.1: from the third ask on, it plays at pace 1.
  assert.deepEqual(paused, [true, true, false, false]);
  assert.ok(Math.abs((await state()).rate - 1) < 0.05);
  // The page jumps 5 s in its footage: sought as asked, playing no more.
  await page.evaluate(() => { document.querySelector('#f').contentWindow.jump = 5; });
  assert.equal(await watch(page, 4 / 30, { rate: 1, now: 4 / 30 - 0.01 }), 'drawn');
  const jumped = await page.evaluate(() => {
    const v = document.querySelector('#f').contentDocument.querySelector('video');
    return { paused: v.paused, want: 1 + 4 / 30 + 5, time: v.currentTime };
  });
  assert.equal(jumped.paused, true);
  assert.ok(Math.abs(jumped.time - jumped.want) < 0.01, JSON.stringify(jumped));
  // A still frame stops it too, exactly where its page asks.
  assert.equal(await watch(page, 2), 'drawn');
  assert.equal((await state()).paused, true);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a preview render plays in place of the clips under it, and goes when the film stops', async () => {
  const page = await loaded('/renders/film.html');
  const shown = () => page.evaluate(() => {
    const r = [...document.body.children].find((e) => e.localName === 'video');
    return { rendering: window.__filmEditor.rendering(), visible: r ? r.style.getPropertyValue('visibility') : null, src: r && new URL(r.src).pathname };
  });
  await page.evaluate(() => window.__filmEditor.renders([{ a: 1, b: 3, src: '../media/render.mp4' }, { a: 2, b: 1, src: 'x.mp4' }, 7]));
  assert.equal(await page.evaluate(() => document.querySelectorAll('body > video').length), 1);
  // Played inside [1, 3): once the render has a frame, it is the picture.
  await page.evaluate(async () => {
    const began = performance.now();
    for (;;) {
      const t = 1.2 + (performance.now() - began) / 1000;
      await window.__filmEditor.watch(t + 0.016, { rate: 1, now: t });
      if (window.__filmEditor.rendering()) return;
      await new Promise((r) => requestAnimationFrame(r));
    }
  });
  assert.deepEqual(await shown(), { rendering: true, visible: 'visible', src: '/media/render.mp4' });
  // Stopped: the film is drawn as ever and the render hidden.
  await watch(page, 1.5);
  assert.deepEqual(await shown(), { rendering: false, visible: 'hidden', src: '/media/render.mp4' });
  await page.evaluate(() => window.__filmEditor.renders(null));
  assert.equal(await page.evaluate(() => document.querySelectorAll('body > video').length), 0);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('with no host the film plays by itself', async () => {
  const page = await loaded('/alone/film.html', { hosted: false });
  assert.equal(await page.evaluate(() => typeof window.filmHost), 'undefined');
  await page.waitForFunction(() => document.querySelector('#a').contentWindow.asked.length >= 10);
  const asked = await page.evaluate(() => document.querySelector('#a').contentWindow.asked);
  assert.ok(asked.every((t, i) => i === 0 || t >= asked[i - 1]), JSON.stringify(asked));
  assert.ok(asked.at(-1) > asked[0]);
  await page.close();
});

test('the paused preview shows each cut\'s incoming clip on the cut\'s own frame at every rate', async () => {
  for (const [i, fps] of CUT_RATES.entries()) {
    const page = await loaded(`/cuts${i}/film.html`);
    for (const [k, cut] of CUTS.entries()) {
      for (const f of [cut - 1, cut]) {
        assert.equal(await watch(page, f / fps), 'drawn');
        const { w, data } = await pngPixels(page, await page.screenshot());
        const at = (H / 2 * w + W / 2) * 4;
        const blue = data[at + 2] > data[at];
        assert.equal(blue, (f < cut ? k : k + 1) % 2 === 1, `${fps.toFixed(3)} fps, frame ${f} by the cut at ${cut}`);
      }
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  }
});

test('a video fading in shows its second frame\'s own picture in the paused preview, every time', async () => {
  const wrong = [];
  for (let i = 0; i < LOADS; i++) {
    const page = await loaded('/fades/film.html');
    for (let k = 0; k < FADES; k++) {
      // Stepped on from the clip's first frame, wholly faded out, to its second (green).
      assert.equal(await watch(page, 5 * k + 0.2), 'drawn');
      assert.equal(await watch(page, 5 * k + 0.2 + 1 / 30), 'drawn');
      // A paused frame reaches the screen a moment after its watch: two renderings on it is there.
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const { w, data } = await pngPixels(page, await page.screenshot());
      const px = [0, 1, 2].map((c) => data[(H / 2 * w + W / 2) * 4 + c]);
      if (px.indexOf(Math.max(...px)) !== 1) wrong.push(`load ${i}, fade ${k}: ${px}`);
    }
    assert.deepEqual(page.problems, []);
    await page.close();
  }
  assert.deepEqual(wrong, []);
});
