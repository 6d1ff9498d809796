// What a person watches is what gets rendered: a still frame drawn by the live preview at t has the
// pixels of the frame our renderer captures at t (the engine's look command, in its own Chromium).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { tempFolder, serveFolder, launchChromium, ffmpeg, sourceDir, pngPixels } from './harness.mjs';

const W = 64;
const H = 36;
const engine = join(process.env.FW_BINARY_DIR || join(sourceDir, 'build'), 'frindlewick');

const dir = tempFolder({
  'film.html': `<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=${W}, height=${H}"></head><body>
<section><iframe id="p" src="pages/p.html" style="left: 0px; top: 0px; width: 32px"></iframe>
<img id="s" src="media/s.png#t=0,2" at="1" style="left: 40px; top: 4px; width: 16px; height: 10px" overrides='[{"fade":[1,0]}]'></section>
<section><video id="v" src="media/v.mp4"></video></section>
</body></html>`,
  // A page moved by its own time, by CSS animation and by the film clock's random numbers.
  'pages/p.html': `<!doctype html><html><head><style>html,body{margin:0;height:100%}
@keyframes k{from{background:#000}to{background:#fff}}#d{width:20px;height:20px;animation:k 2s linear infinite}</style></head>
<body><div id="d"></div><canvas width="32" height="16"></canvas><script>
const g = document.querySelector('canvas').getContext('2d');
window.film = { duration: 4, width: 32, height: 36, ready: true, frame(t) {
  document.body.style.background = 'rgb(' + Math.round(t * 60) + ',0,80)';
  g.clearRect(0, 0, 32, 16);
  for (let i = 0; i < 6; i++) { g.fillStyle = 'hsl(' + (Math.random() * 360 | 0) + ',90%,50%)'; g.fillRect(Math.random() * 28 | 0, Math.random() * 12 | 0, 5, 5); }
} };
</script></body></html>`,
  'media/.keep': '',
});
ffmpeg('-f', 'lavfi', '-i', `testsrc=size=${W}x${H}:rate=10:duration=4`, '-c:v', 'libx264', '-preset', 'ultrafast',
  '-pix_fmt', 'yuv420p', join(dir, 'media/v.mp4'));
ffmpeg('-f', 'lavfi', '-i', 'color=c=yellow:s=16x10', '-frames:v', '1', join(dir, 'media/s.png'));

let server, browser, decoder;
before(async () => {
  [server, browser] = await Promise.all([serveFolder(dir), launchChromium()]);
  decoder = await browser.newPage();
});
after(() => Promise.all([browser?.close(), server?.stop()]));

// The largest difference of any channel of any pixel of two PNG pictures of one size.
async function largestDifference(a, b) {
  const [pa, pb] = await Promise.all([pngPixels(decoder, a), pngPixels(decoder, b)]);
  if (pa.w !== pb.w || pa.h !== pb.h) return `${pa.w}x${pa.h} against ${pb.w}x${pb.h}`;
  return pa.data.reduce((most, v, i) => Math.max(most, Math.abs(v - pb.data[i])), 0);
}

test('a still frame of the live preview has the pixels the renderer captures at the same t', async () => {
  const times = [0.3, 1.45, 2.7];
  const rendered = await Promise.all(times.map(async (t) => {
    await promisify(execFile)(engine, ['look', dir, String(t)], { timeout: 240000 });
    return readFileSync(join(dir, '.film/cache/look', `${t}s.png`));
  }));
  const page = await browser.newPage({ viewport: { width: W, height: H } });
  page.setDefaultTimeout(60000);
  await page.goto(server.origin + '/film.html?film-missing=skip');
  await page.waitForFunction(() => window.film);
  await page.evaluate(() => window.film.ready);
  // Scrubbed out of order, as a person does.
  for (const i of [2, 0, 1]) {
    await page.evaluate(async (t) => {
      await window.__filmEditor.watch(t, null);
      // The video's frame reaches the picture a moment after the frame resolves.
      const v = document.querySelector('#v');
      while (v.seeking || v.readyState < 2) await new Promise((r) => setTimeout(r, 10));
      // (A frame already presented gives no callback: a bound instead.)
      await new Promise((r) => { v.requestVideoFrameCallback(() => r()); setTimeout(r, 1000); });
      await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    }, times[i]);
    // On a loaded machine the decoded video frame can reach the screen later than any bound: the
    // still frame must settle on the rendered pixels, and a wrong frame never does.
    let diff;
    for (const end = Date.now() + 30000; ;) {
      diff = await largestDifference(await page.screenshot(), rendered[i]);
      if (diff === 0 || Date.now() > end) break;
      await new Promise((r) => setTimeout(r, 200));
    }
    assert.equal(diff, 0, `at ${times[i]}`);
  }
  await page.close();
});
