// How long a person's edit takes to show in the preview: 50 drags of a clip on the project page's
// timeline, each timed from the gesture's release and from the start of its POST .../edit to the
// film page's answer that it drew the changed film. Prints p50 and p95 of both.
//
//   node test/browser/edit-preview.bench.mjs
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml } from '../../../../server/jsassets/js/film-doc.mjs';
import { keyedAddress, launchChromium, startStudio, studioCaller, tempFolder } from './harness.mjs';

const EDITS = 50;
const studio = await startStudio();
const browser = await launchChromium();
try {
  const folder = join(tempFolder('fw-edit-bench-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), '<body style="margin:0;background:teal"></body>');
  writeFileSync(join(folder, 'shots', 'b.html'), '<body style="margin:0;background:plum"></body>');
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 1280, h: 720 }, tracks: [{ clips: [
    { id: 'a', src: 'shots/a.html', time: [0, 2] }, { id: 'b', src: 'shots/b.html', at: 2, time: [0, 2] }] }] }));
  const { project } = await studioCaller(studio, assert)('POST', 'projects', { path: folder });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => {
    localStorage.setItem('frindlewick.timeline.mainTrackMagnet', '0');
    window.__drawn = [];
    window.__released = [];
    window.__posted = [];
    window.addEventListener('message', (e) => {
      if (e.data?.source === 'frindlewick-film' && (e.data.type === 'updated' || e.data.type === 'seeked')) window.__drawn.push(performance.now());
    });
    window.addEventListener('pointerup', () => window.__released.push(performance.now()), true);
    window.__answered = 0;
    const fetch0 = window.fetch;
    window.fetch = (input, init) => {
      const edit = String(input).endsWith('/edit') && init?.method === 'POST';
      if (edit) window.__posted.push(performance.now());
      const p = fetch0(input, init);
      if (edit) p.then(() => { window.__answered++; }, () => { window.__answered++; });
      return p;
    };
  });
  await page.goto(keyedAddress(studio, `/projects/${project.id}`));
  const block = page.locator('.timeline-block[data-clip="b"]');
  await block.waitFor();
  await page.waitForFunction(() => window.__drawn.length > 0);
  const fromRelease = [];
  const fromPost = [];
  for (let i = 0; i < EDITS; i++) {
    const box = await block.boundingBox();
    const dx = 40;
    const drawnBefore = await page.evaluate(() => window.__drawn.length);
    // The next drag starts once the studio answered the one before.
    await page.waitForFunction(() => window.__answered === window.__posted.length);
    const postsBefore = await page.evaluate(() => window.__posted.length);
    await page.mouse.move(box.x + 20, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + 20 + dx / 2, box.y + box.height / 2, { steps: 3 });
    await page.mouse.move(box.x + 20 + dx, box.y + box.height / 2, { steps: 3 });
    await page.mouse.up();
    await page.waitForFunction(([d, p]) => window.__drawn.length > d && window.__posted.length > p, [drawnBefore, postsBefore], { timeout: 30000 });

    const [released, posted, drawn] = await page.evaluate(([d, p]) => [window.__released.at(-1), window.__posted[p], window.__drawn[d]], [drawnBefore, postsBefore]);
    fromRelease.push(drawn - released);
    fromPost.push(drawn - posted);
  }
  const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)]; };
  const fmt = (xs) => `p50 ${pct(xs, 50).toFixed(1)} ms, p95 ${pct(xs, 95).toFixed(1)} ms`;
  console.log(`edit to preview over ${EDITS} drags`);
  console.log(`  from the release of the gesture: ${fmt(fromRelease)}`);
  console.log(`  from the start of POST .../edit: ${fmt(fromPost)}`);
} finally {
  await browser.close();
  await studio.stop();
}
