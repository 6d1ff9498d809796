// Drives Debian's Chromium against a running studio's two origins and prints, as one JSON line,
// what the pages could do with the person's key. Run by browser_test.cc:
//   node guard_browser.mjs EDITOR_ORIGIN KEY FILM_PAGE_URL NEIGHBOUR_PAGE_URL
import { chromium } from 'playwright-core';

const [editor, key, filmPage, neighbourPage] = process.argv.slice(2);
const filmOrigin = new URL(filmPage).origin;
const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-background-networking', '--disable-component-update', '--disable-sync',
    '--no-first-run'],
});
const out = {};
try {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  // The hand-over: the cookies are set and the editor page (which frames a film page) loads.
  await page.goto(`${editor}/open?key=${key}`, { waitUntil: 'load' });
  out.landed = page.url();
  out.cookies = (await ctx.cookies(editor)).map((c) => c.name).sort();
  const probe = (who, init) => `fetch(${JSON.stringify(`${editor}/api/probe?who=${who}`)}, ${JSON.stringify(init)})` +
    '.then(async (r) => r.type === "opaque" ? "opaque" : r.status + " " + await r.text(), () => "blocked")';
  out.ownGet = await page.evaluate(probe('own-get', {}));
  out.ownPost = await page.evaluate(probe('own-post', { method: 'POST', body: '{}' }));

  const frame = page.frames().find((f) => f.url().startsWith(filmOrigin));
  out.framed = Boolean(frame);
  if (frame) {
    await frame.waitForLoadState('load');
    out.framedHost = await frame.evaluate('Boolean(window.filmHost)');
    out.framedGet = await frame.evaluate(probe('framed-get', { credentials: 'include' }));
    out.framedPost = await frame.evaluate(probe('framed-post',
      { method: 'POST', body: '{}', credentials: 'include', mode: 'no-cors' }));
  }

  // The film page on its own, and as a page that tries to frame the editor.
  const film = await ctx.newPage();
  await film.goto(`${filmPage}?film-dpr=3`, { waitUntil: 'load' });
  // Pages framed by a film page take the pixel ratio put on its address; the page itself keeps its own.
  const inner = film.frames().find((f) => f.url().endsWith('/inner.html'));
  out.ratios = [await film.evaluate('devicePixelRatio'), inner ? await inner.evaluate('devicePixelRatio') : 0];
  out.topGet = await film.evaluate(probe('top-get', { credentials: 'include' }));
  out.topPost = await film.evaluate(probe('top-post', { method: 'POST', body: '{}', credentials: 'include', mode: 'no-cors' }));
  await film.evaluate(([bare]) => new Promise((done) => {
    const f = document.createElement('iframe');
    f.src = bare;
    f.onload = () => done();
    setTimeout(done, 3000);
    document.body.appendChild(f);
  }), [`${editor}/projects/p1`]);
  // The refusal shows as the frame's error page; on a busy machine it can take a moment to land.
  let editorFrame;
  for (let i = 0; i < 100; i++) {
    editorFrame = film.frames().find((f) => f.url().startsWith('chrome-error:')) ||
      film.frames().find((f) => f.url().startsWith(editor));
    if (editorFrame && editorFrame.url().startsWith('chrome-error:')) break;
    await new Promise((r) => setTimeout(r, 100));
  }
  out.framedEditor = editorFrame ? editorFrame.url() : '';

  // Another program's page on 127.0.0.1: the same site, so the browser sends the editor cookie.
  const neighbour = await ctx.newPage();
  await neighbour.goto(neighbourPage, { waitUntil: 'load' });
  out.neighbourGet = await neighbour.evaluate(probe('neighbour-get', { credentials: 'include' }));
  out.neighbourPost = await neighbour.evaluate(probe('neighbour-post',
    { method: 'POST', body: '{}', credentials: 'include', mode: 'no-cors' }));
} catch (e) {
  out.error = String(e && e.stack || e);
} finally {
  await browser.close();
}
process.stdout.write(JSON.stringify(out) + '\n');
