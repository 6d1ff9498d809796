// Frame times of the timeline with 1,000 clips in Chromium against a real studio: the project page
// is opened on a film of 1,000 one-second stills on four tracks, zoomed in, then scrolled with the
// wheel, zoomed in and out with Ctrl + wheel, and zoomed out to the whole film, one step per
// animation frame (the last also the frames after its last step, while the zoom settles); prints the
// p50, p95 and worst frame times of each and the page's DOM node count.
//
//   node web/studio/test/browser/timeline-scroll.bench.mjs
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { startStudio, launchChromium, tempFolder, studioCaller, keyedAddress } from './harness.mjs';

// A 1×1 PNG.
const PNG = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64');

const [studio, browser] = await Promise.all([startStudio(), launchChromium()]);
try {
  const folder = join(tempFolder('fw-tl-bench-'), 'film');
  mkdirSync(join(folder, 'assets'), { recursive: true });
  writeFileSync(join(folder, 'assets', 'dot.png'), PNG);
  const tracks = Array.from({ length: 4 }, (_, t) => ({
    clips: Array.from({ length: 250 }, (_, i) => ({ id: `c${t}-${i}`, src: 'assets/dot.png', at: i, time: [0, 1] })),
  }));
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks }));
  const { project } = await studioCaller(studio, assert)('POST', 'projects', { path: folder });
  const page = await browser.newPage({ viewport: { width: 1600, height: 1000 } });
  await page.goto(keyedAddress(studio, `/projects/${project.id}`));
  await page.locator('.timeline-block[data-clip="c0-0"]').waitFor({ timeout: 60000 });
  // Zoom in so that about 48 s show across the panel (four steps of ×1.6 from the fit), and let the
  // blocks be laid out there.
  const zoomIn = async () => {
    await page.getByRole('button', { name: 'Fit to width' }).click();
    for (let i = 0; i < 4; i++) await page.getByRole('button', { name: 'Zoom in' }).click();
    await page.waitForTimeout(1000);
  };
  await zoomIn();

  const measure = (kind) => page.evaluate(async (k) => {
    const el = document.querySelector('.timeline-rows');
    const box = el.getBoundingClientRect();
    const times = [];
    let last = performance.now();
    const at = { bubbles: true, cancelable: true, clientX: box.left + box.width / 2, clientY: box.top + 40 };
    const frames = k === 'out' ? 60 : 240;
    for (let i = 0; i < frames; i++) {
      const wheel = k === 'scroll' ? new WheelEvent('wheel', { deltaX: 40, ...at })
        : k === 'out' ? (i < 30 ? new WheelEvent('wheel', { deltaY: 40, ctrlKey: true, ...at }) : null)
          : new WheelEvent('wheel', { deltaY: i % 60 < 30 ? -40 : 40, ctrlKey: true, ...at });
      if (wheel) el.dispatchEvent(wheel);
      await new Promise((r) => requestAnimationFrame(r));
      const now = performance.now();
      times.push(now - last);
      last = now;
    }
    times.sort((a, b) => a - b);
    const q = (p) => times[Math.min(times.length - 1, Math.floor(p * times.length))];
    return { p50: q(0.5), p95: q(0.95), max: times[times.length - 1], nodes: document.querySelectorAll('*').length,
      blocks: document.querySelectorAll('.timeline-block').length };
  }, kind);

  const scroll = await measure('scroll');
  const zoom = await measure('zoom');
  // Back in to about 48 s across, then out to the whole film.
  await zoomIn();
  const out = await measure('out');
  const fmt = (r) => `p50 ${r.p50.toFixed(1)} ms, p95 ${r.p95.toFixed(1)} ms, worst ${r.max.toFixed(1)} ms; ${r.nodes} DOM nodes, ${r.blocks} blocks drawn`;
  console.log(`1000 clips, scrolling: ${fmt(scroll)}`);
  console.log(`1000 clips, zooming:   ${fmt(zoom)}`);
  console.log(`1000 clips, out to the whole film: ${fmt(out)}`);
  await page.close();
} finally {
  await Promise.all([browser.close(), studio.stop()]);
}
