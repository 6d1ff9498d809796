// How long a person's edit takes to show in the preview: 50 drags of a clip on the project page's
// timeline, back and forth so the clip stays in view, each timed from the gesture's release and from
// the start of its POST .../edit to the film page's report that it drew a frame of the changed film
// (the `seeked` answering the `update` that carried it). Prints p50 and p95 of both, and of the
// studio's answer to the POST.
//
//   node test/browser/edit-preview.bench.mjs
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { keyedAddress, launchChromium, startStudio, studioCaller, tempFolder } from './harness.mjs';

const EDITS = 50;
// Shots as agents write them: a page with window.film drawing each frame from its time.
const shot = (colour) => `<body style="margin:0;background:${colour}"><script>window.film = { duration: 2, ready: Promise.resolve(),
  frame(t) { document.body.style.opacity = String(0.5 + t / 4); } };</script></body>`;

const studio = await startStudio();
const browser = await launchChromium();
try {
  const folder = join(tempFolder('fw-edit-bench-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), shot('teal'));
  writeFileSync(join(folder, 'shots', 'b.html'), shot('plum'));
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 1280, h: 720 }, tracks: [{ clips: [
    { id: 'a', src: 'shots/a.html', time: [0, 2] }, { id: 'b', src: 'shots/b.html', at: 2, time: [0, 2] }] }] }));
  const { project } = await studioCaller(studio, assert)('POST', 'projects', { path: folder });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => {
    localStorage.setItem('frindlewick.timeline.mainTrackMagnet', '0');
    window.__film = []; // [type, seq, inPlace, time] of every message of the film page
    window.__released = [];
    window.__posted = [];
    window.__answers = [];
    window.addEventListener('message', (e) => {
      const m = e.data;
      if (m?.source === 'frindlewick-film' && (m.type === 'updated' || m.type === 'seeked')) {
        window.__film.push([m.type, Number(m.seq), m.inPlace === true, performance.now()]);
      }
    });
    window.addEventListener('pointerup', () => window.__released.push(performance.now()), true);
    const fetch0 = window.fetch;
    window.fetch = (input, init) => {
      const edit = String(input).endsWith('/edit') && init?.method === 'POST';
      if (edit) window.__posted.push(performance.now());
      const p = fetch0(input, init);
      if (edit) p.finally(() => window.__answers.push(performance.now())).catch(() => {});
      return p;
    };
  });
  await page.goto(keyedAddress(studio, `/projects/${project.id}`));
  const block = page.locator('.timeline-block[data-clip="b"]');
  await block.waitFor();
  await page.waitForFunction(() => window.__film.some(([type]) => type === 'seeked'));
  // When the film page drew the edit posted at `posted`: the first `updated` after it names the
  // update, and the first `seeked` of that update or a later one is its frame on the screen.
  const drawnAfter = (posted) => page.evaluate((at) => {
    const update = window.__film.find(([type, , , t]) => type === 'updated' && t >= at);
    if (!update) return null;
    const seen = window.__film.find(([type, seq, , t]) => type === 'seeked' && seq >= update[1] && t >= update[3]);
    return seen ? seen[3] : null;
  }, posted);
  const fromRelease = [];
  const fromPost = [];
  const answer = [];
  for (let i = 0; i < EDITS; i++) {
    // The next drag starts once the studio answered the one before.
    await page.waitForFunction(() => window.__answers.length === window.__posted.length);
    const box = await block.boundingBox();
    const dx = i % 2 === 0 ? 40 : -40;
    const postsBefore = await page.evaluate(() => window.__posted.length);
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2 + dx / 2, y, { steps: 3 });
    await page.mouse.move(box.x + box.width / 2 + dx, y, { steps: 3 });
    await page.mouse.up();
    await page.waitForFunction((p) => window.__posted.length > p && window.__answers.length > p, postsBefore, { timeout: 60000 });
    const [released, posted, answered] = await page.evaluate((p) => [window.__released.at(-1), window.__posted[p], window.__answers[p]], postsBefore);
    let drawn = null;
    for (const until = Date.now() + 60000; drawn === null && Date.now() < until;) {
      drawn = await drawnAfter(posted);
      if (drawn === null) await page.waitForTimeout(20);
    }
    assert.ok(drawn !== null, `edit ${i} was never drawn`);
    fromRelease.push(drawn - released);
    fromPost.push(drawn - posted);
    answer.push(answered - posted);
  }
  const pct = (xs, p) => { const s = [...xs].sort((a, b) => a - b); return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)]; };
  const fmt = (xs) => `p50 ${pct(xs, 50).toFixed(1)} ms, p95 ${pct(xs, 95).toFixed(1)} ms`;
  console.log(`edit to preview over ${EDITS} drags`);
  console.log(`  from the release of the gesture: ${fmt(fromRelease)}`);
  console.log(`  from the start of POST .../edit: ${fmt(fromPost)}`);
  console.log(`  the studio's answer to the POST: ${fmt(answer)}`);
} finally {
  await browser.close();
  await studio.stop();
}
