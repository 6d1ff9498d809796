// Measures, in Chromium against a real studio, how long the preview takes to swap in a load after a
// change the page refuses (update sent to the new load's `seeked`, on which it is swapped in), and how far the
// play line drifts from what the speakers play over 30 s of playing. Run by hand:
//   node web/studio/test/browser/preview-measure.mjs      (FW_BINARY_DIR names the build folder)
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, startStudio, studioCaller, tempFolder } from './harness.mjs';
import { previewPage } from './preview-page.mjs';

const SWAPS = 10;
const PLAY_S = 30;

const studio = await startStudio();
const browser = await launchChromium();
const api = studioCaller(studio, assert);
try {
  const dir = tempFolder('fw-measure-');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=440:duration=${PLAY_S + 10}`,
    '-ac', '2', '-c:a', 'aac', join(dir, 'tone.m4a')]);
  writeFileSync(join(dir, 'shot.html'), '<!doctype html><html><body style="margin:0;background:#246"><h1>Shot</h1>'
    + '<script>window.film = { duration: 40, ready: Promise.resolve(), frame(t) { document.body.style.opacity = String(0.5 + t / 80); } };</script></body></html>');
  writeFileSync(join(dir, 'film.html'), '<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=1280, height=720"></head><body>'
    + `<section><iframe id="a" src="shot.html#t=0,${PLAY_S + 10}" at="0"></iframe></section>`
    + `<section><audio id="s" src="tone.m4a#t=0,${PLAY_S + 10}" at="0"></audio></section></body></html>`);
  const { project } = await api('POST', 'projects', { path: dir });
  const reply = await api('GET', `projects/${project.id}`);
  const page = await previewPage(browser, studio);
  await page.click('#box');
  await page.evaluate(({ folder }) => {
    const box = document.getElementById('box');
    window.engine = new window.fw.SoundEngine();
    window.frames_ = new window.fw.PreviewFrames(box, { folder, stage: { w: 1280, h: 720 }, time: () => window.engine.time, fps: 30 }, {
      onInfo: (f) => window.engine.load(new URL(folder).origin, f.sounds, f.duration),
    });
    window.engine.onAnchor = (line) => window.frames_.play(line);
    window.frames_.measure(box.clientWidth, box.clientHeight);
  }, { folder: reply.folder });
  await page.waitForFunction(() => !!window.frames_.shown, null, { timeout: 60000 });

  const swaps = [];
  for (let i = 0; i < SWAPS; i++) {
    swaps.push(await page.evaluate(({ film, i }) => new Promise((done) => {
      const from = window.frames_.shown.key;
      const t0 = performance.now();
      const off = window.frames_.onChange(() => {
        if (window.frames_.shown?.key === from) return;
        off();
        done({ shown: performance.now() - t0 });
      });
      window.engine.seek(i * 0.5);
      window.frames_.update(film, `<!doctype html><html><head><title>${i}</title></head>`);
    }), { film: reply.value, i }));
  }
  const avg = (k) => swaps.reduce((a, s) => a + s[k], 0) / swaps.length;
  const med = (k) => swaps.map((s) => s[k]).sort((a, b) => a - b)[Math.floor(swaps.length / 2)];
  // The new load is swapped in on its `seeked` itself (nothing holds it here), so this is update to seeked.
  console.log(`swap after a refused change (${SWAPS} times): update to the new load shown, median ${med('shown').toFixed(0)} ms, `
    + `mean ${avg('shown').toFixed(0)} ms, slowest ${Math.max(...swaps.map((x) => x.shown)).toFixed(0)} ms`);

  await page.evaluate(() => { window.engine.play(0); window.playedAt = performance.now(); });
  await page.waitForFunction(() => window.engine.heardLine !== null, null, { timeout: 20000 });
  const samples = [];
  for (let s = 0; s <= PLAY_S; s++) {
    samples.push(await page.evaluate(() => {
      const e = window.engine;
      const ctx = e.graph.ctx;
      const ts = ctx.getOutputTimestamp();
      const heard = e.heardLine.t + Math.max(0, ts.contextTime - e.heardLine.at) * e.rate;
      const line = e.line.t + Math.max(0, ts.performanceTime - e.line.at) / 1000 * e.line.rate;
      const wall = (performance.now() - window.playedAt) / 1000;
      return { drift: (line - heard) * 1000, time: e.time, lead: e.lead, wall: (e.time - wall) * 1000 };
    }));
    await page.waitForTimeout(1000);
  }
  const drifts = samples.map((s) => s.drift);
  const worst = Math.max(...drifts.map(Math.abs));
  console.log(`clock over ${PLAY_S} s of playing: line minus heard ${drifts[0].toFixed(2)} ms at the start, `
    + `${drifts[drifts.length - 1].toFixed(2)} ms at the end, at most ${worst.toFixed(2)} ms; `
    + `film second ${samples[samples.length - 1].time.toFixed(3)} after ${PLAY_S} s, `
    + `${samples[samples.length - 1].wall.toFixed(1)} ms from the editor's own clock since the start; lead ${samples[0].lead.toFixed(4)} → ${samples[samples.length - 1].lead.toFixed(4)} s`);
  await page.close();
} finally {
  await browser.close();
  await studio.stop();
}
