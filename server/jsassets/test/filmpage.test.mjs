// film.html as the film server hands it to Chromium: clips load nothing while the page is parsed,
// page clips are held back and the timeline module is loaded from beside the film. The timeline
// itself is stood in for by an empty module here, so only what the server put in is at work.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { tempFolder, serveFolder, launchChromium, makeVideo } from './harness.mjs';

const dir = tempFolder({
  'film.html': `<!doctype html>
<html>
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=640, height=360">
</head>
<body>
<section><iframe src="shots/a.html"></iframe><video src="assets/v.mp4" preload="auto"></video></section>
<section><audio src="assets/v.mp4" preload="auto"></audio></section>
<script>window.parsed = [...document.querySelectorAll('section > :is(video, audio)')].map((m) => m.preload)</script>
</body>
</html>
`,
  'shots/a.html': '<!doctype html><p>shot</p>',
  'tall/film.html': '<!doctype html><html><head><meta name="viewport" content="width=360, height=640"></head>'
    + '<body><section><iframe src="../shots/a.html"></iframe></section></body></html>',
});
makeVideo(join(dir, 'assets/v.mp4'), { seconds: 1 });

let server, browser;

// A page of the film with the timeline module answered by an empty one; `asked` collects the paths
// the page asked for.
async function openFilm(path, asked = []) {
  const page = await browser.newPage();
  await page.route('**/__film/timeline.mjs', (route) => {
    asked.push(new URL(route.request().url()).pathname);
    return route.fulfill({ contentType: 'text/javascript', body: '' });
  });
  page.on('request', (r) => asked.push(new URL(r.url()).pathname));
  await page.goto(server.origin + path, { waitUntil: 'load' });
  return page;
}
before(async () => {
  [server, browser] = await Promise.all([serveFolder(dir), launchChromium()]);
});
after(() => Promise.all([browser?.close(), server?.stop()]));

test('film.html loads no clip while it is parsed', async () => {
  const asked = [];
  const page = await openFilm('/film.html', asked);
  await page.waitForTimeout(300);
  const got = await page.evaluate(() => ({
    parsed: window.parsed,
    held: document.querySelector('iframe').getAttribute('data-film-src'),
    src: document.querySelector('iframe').hasAttribute('src'),
    host: typeof window.filmHost?.time,
  }));
  assert.deepEqual(got, { parsed: ['none', 'none'], held: 'shots/a.html', src: false, host: 'function' });
  assert.ok(asked.includes('/__film/timeline.mjs'), asked.join(' '));
  assert.ok(!asked.includes('/shots/a.html'), asked.join(' '));
  assert.ok(!asked.includes('/assets/v.mp4'), asked.join(' '));
  await page.close();
});

test('page clips are laid out at the film\'s stage size', async () => {
  const page = await openFilm('/tall/film.html');
  const size = await page.evaluate(() => {
    const s = getComputedStyle(document.querySelector('iframe'));
    return [s.width, s.height, s.visibility];
  });
  assert.deepEqual(size, ['360px', '640px', 'hidden']);
  await page.close();
});
