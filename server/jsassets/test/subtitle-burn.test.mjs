// Subtitles over a film with a voice clip and its transcript, in each of the five looks: the burn-in
// wrapper page (written by the engine's burn-dev with the film's own cues and the stored style) shows
// the line only while it is said, in the preview in Chromium and in a render, at the same place.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { writeFileSync, mkdirSync, rmSync } from 'node:fs';
import { join, relative } from 'node:path';
import { sourceDir, tempFolder, serveFolder, launchChromium, ffmpeg } from './harness.mjs';
import { FILM_SUBTITLE_LOOK_IDS } from '../js/film-subtitle.mjs';

const W = 320;
const H = 180;
const BG = [40, 80, 160];
const burnDev = join(process.env.FW_BINARY_DIR || join(sourceDir, 'build'), 'server/exports/burn-dev');

const files = {
  'film.html': `<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=${W}, height=${H}">
</head>
<body>
<section>
  <iframe id="bg" src="shots/bg.html#t=0,3"></iframe>
</section>
<section>
  <audio id="vo" src="assets/vo/a.wav#t=0,3" at="0"></audio>
</section>
</body>
</html>
`,
  'shots/bg.html': `<!doctype html><html><head><style>html,body{margin:0;width:100%;height:100%;
background:rgb(${BG})}</style></head><body><script>window.film = { duration: 3, frame() {} };</script></body></html>`,
  // The voice's transcript: a line said from 1 s to 2 s, and one that reads like markup.
  'assets/vo/a.vtt': 'WEBVTT\n\n00:00:01.000 --> 00:00:02.000\nHello there\n\n' +
    '00:00:02.200 --> 00:00:02.800\n&lt;img src=x onerror="window.hit=1"&gt; &amp; co\n',
};
// A project of the film; renders run side by side, each on a project of its own, since the style is
// the project's file.
const makeFilm = () => {
  const root = tempFolder(files);
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=3', join(root, 'assets/vo/a.wav'));
  return root;
};
const dir = makeFilm();

// The stored style of one look, large enough to count pixels on a small frame.
function useLook(look, root = dir) {
  mkdirSync(join(root, '.film'), { recursive: true });
  writeFileSync(join(root, '.film/subtitles.json'), JSON.stringify({ look, font: { sizePct: 8 } }));
}

// The frame as rows of [r, g, b], from a PNG buffer or a time in a video.
function rgbOf(input, at) {
  const args = at === undefined ? ['-i', 'pipe:0'] : ['-ss', String(at), '-i', input];
  const raw = execFileSync('ffmpeg', ['-nostdin', '-v', 'error', ...args, '-frames:v', '1', '-f', 'rawvideo',
    '-pix_fmt', 'rgb24', 'pipe:1'], { input: at === undefined ? input : undefined, maxBuffer: 1 << 24 });
  assert.equal(raw.length, W * H * 3);
  return (x, y) => [...raw.subarray((y * W + x) * 3, (y * W + x) * 3 + 3)];
}

// Where the frame differs from the film's background: the count and the bounding box, and how many
// of those pixels are light, dark and yellow.
function inkOf(px) {
  let n = 0, light = 0, dark = 0, yellow = 0;
  let x0 = W, y0 = H, x1 = -1, y1 = -1;
  for (let y = 0; y < H; y++)
    for (let x = 0; x < W; x++) {
      const [r, g, b] = px(x, y);
      if (Math.abs(r - BG[0]) + Math.abs(g - BG[1]) + Math.abs(b - BG[2]) < 60) continue;
      n++;
      if (r > 200 && g > 200 && b > 200) light++;
      if (r + g + b < 150) dark++;
      if (r > 200 && g > 170 && b < 120) yellow++;
      x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
    }
  return { n, light, dark, yellow, box: [x0, y0, x1, y1] };
}

// The line sits at the bottom centre (pos 0.5, 0.94: its middle there), in its look's colours.
function assertLine(ink, look, where) {
  assert.ok(ink.n > 150, `${where}: the line shows (${ink.n} pixels)`);
  const [x0, y0, x1, y1] = ink.box;
  assert.ok(Math.abs((x0 + x1) / 2 - W / 2) <= 6, `${where}: centred (${x0}..${x1})`);
  assert.ok(Math.abs((y0 + y1) / 2 - 0.94 * H) <= 6 && y1 < H, `${where}: its middle at 94% (${y0}..${y1})`);
  assert.ok(x1 - x0 > 40 && x1 - x0 < W * 0.8, `${where}: one short line wide (${x1 - x0})`);
  if (look === 'yellow') assert.ok(ink.yellow > 40, `${where}: yellow letters (${ink.yellow})`);
  else assert.ok(ink.light > 40, `${where}: white letters (${ink.light})`);
  // The bar is a dark box behind the words; the outlined looks have dark edges only.
  if (look === 'bar') assert.ok(ink.dark > ink.light, `${where}: a dark bar (${ink.dark} dark, ${ink.light} light)`);
  if (look === 'clean') assert.ok(ink.dark < ink.light, `${where}: no box or outline (${ink.dark} dark)`);
}

let server;
let browser;
const previews = {};
before(async () => {
  [server, browser] = await Promise.all([serveFolder(dir, { allow: ['/.film/cache/export/'] }), launchChromium()]);
});
after(() => Promise.all([browser?.close(), server?.stop()]));

// Opens the project's burn-in wrapper (written with the stored style) in the page and runs `check`
// with `draw(t, read)`, which draws time t and gives what `read` finds in the page; the wrapper is
// removed afterwards.
async function withWrapper(page, check) {
  const wrapper = execFileSync(burnDev, [dir]).toString().trim();
  try {
    await page.goto(`${server.origin}/${relative(dir, wrapper)}/index.html`);
    await page.evaluate(() => window.film.ready);
    await check(async (t, read) => {
      await page.evaluate((s) => window.film.frame(s), t);
      return page.evaluate(read);
    });
  } finally {
    rmSync(wrapper, { recursive: true, force: true });
  }
}

test('the preview shows the line while it is said, as text, in each look', async () => {
  const page = await browser.newPage({ viewport: { width: W, height: H } });
  for (const look of FILM_SUBTITLE_LOOK_IDS) {
    useLook(look);
    await withWrapper(page, async (draw) => {
      const at = (t) => draw(t, () => document.querySelector('#subs').textContent);
      assert.equal(await at(0.5), '', look);
      assert.equal(await at(1.5), 'Hello there', look);
      const shot = await page.screenshot();
      previews[look] = shot;
      assertLine(inkOf(rgbOf(shot)), look, `preview ${look}`);
      assert.equal(await at(2), '', `${look}: the line ends when it is said`);
      // A line that reads like markup is drawn as its characters.
      assert.equal(await at(2.5), '<img src=x onerror="window.hit=1"> & co');
      assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('#subs img').length, typeof window.hit]),
        [0, 'undefined']);
      const markup = await page.screenshot();
      assert.ok(inkOf(rgbOf(markup)).n > 150, `${look}: the markup-like line is drawn`);
      if (process.env.FW_SUBTITLE_FRAMES) {
        writeFileSync(join(process.env.FW_SUBTITLE_FRAMES, `preview-${look}.png`), shot);
        writeFileSync(join(process.env.FW_SUBTITLE_FRAMES, `preview-markup-${look}.png`), markup);
      }
    });
  }
});

test('the preview lights the word being said and fades the line in', async () => {
  const page = await browser.newPage({ viewport: { width: W, height: H } });
  mkdirSync(join(dir, '.film'), { recursive: true });
  writeFileSync(join(dir, '.film/subtitles.json'), JSON.stringify({ karaoke: { mode: 'box' }, fadeMs: 200 }));
  await withWrapper(page, async (draw) => {
    const at = (t) => draw(t, () => {
      const lit = document.querySelector('#subs span span');
      const box = document.querySelector('#subs > div > div');
      return { lit: lit?.textContent ?? null, bg: lit && getComputedStyle(lit).backgroundColor, opacity: getComputedStyle(box).opacity };
    });
    // "Hello" and "there" share the second evenly by their letters: 500 ms each.
    assert.deepEqual(await at(1.25), { lit: 'Hello', bg: 'rgb(255, 212, 0)', opacity: '1' });
    assert.deepEqual(await at(1.75), { lit: 'there', bg: 'rgb(255, 212, 0)', opacity: '1' });
    assert.equal((await at(1.05)).opacity, '0.25');
  });
});

// Renders the project in one look to a file of its own; resolves to the file.
function renderLook(root, look, out) {
  useLook(look, root);
  const file = join(out, `${look}.mp4`);
  return new Promise((resolve, reject) => {
    execFile(burnDev, ['--render', file, '--fps', '5', '--workers', '1', root], (err, _stdout, stderr) =>
      err ? reject(new Error(`${look}: ${stderr || err.message}`)) : resolve(file));
  });
}

test('a render draws the line at the same time and place as the preview, in each look', async () => {
  const out = tempFolder();
  const roots = [dir, makeFilm()];
  const rendered = {};
  const looks = [...FILM_SUBTITLE_LOOK_IDS];
  const renderOn = async (root) => {
    for (let look = looks.shift(); look; look = looks.shift()) rendered[look] = await renderLook(root, look, out);
  };
  await Promise.all(roots.map(renderOn));
  for (const look of FILM_SUBTITLE_LOOK_IDS) {
    const file = rendered[look];
    assert.equal(inkOf(rgbOf(file, 0.4)).n, 0, `${look}: nothing before the line`);
    const said = inkOf(rgbOf(file, 1.6));
    assertLine(said, look, `render ${look}`);
    assert.equal(inkOf(rgbOf(file, 2)).n, 0, `${look}: nothing after the line`);
    if (previews[look]) {
      const seen = inkOf(rgbOf(previews[look])).box;
      said.box.forEach((v, i) => assert.ok(Math.abs(v - seen[i]) <= 3, `${look}: render box ${said.box} near preview ${seen}`));
    }
    if (process.env.FW_SUBTITLE_FRAMES) ffmpeg('-ss', '1.6', '-i', file, '-frames:v', '1', join(process.env.FW_SUBTITLE_FRAMES, `${look}.png`));
  }
  // The wrapper folders are gone after each render.
  for (const root of roots)
    assert.deepEqual(execFileSync('find', [join(root, '.film/cache/export'), '-mindepth', '1']).toString(), '');
});
