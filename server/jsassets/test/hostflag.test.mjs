// The host flag in real pages served by the film server: the marker, the seek fix and the film clock.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { HOST_FLAG, SEEK_INSIDE_FRAME } from '../js/host.mjs';
import { tempFolder, serveFolder, launchChromium, makeVideo } from './harness.mjs';

const EPOCH = Date.UTC(2026, 0, 1);

const dir = tempFolder({
  'plain.html': '<!doctype html><html><head><title>p</title></head><body></body></html>',
  // The page's own script runs after the flag, before any host call: the clock still reads real time.
  'early.html': '<!doctype html><html><head><script>window.early=[1,2,3,4,5].map(()=>Math.random())</script></head></html>',
  'video.html': '<!doctype html><html><head></head><body><video src="assets/v.mp4" preload="auto" muted></video></body></html>',
  'motion.html': `<!doctype html><html><head><style>
@keyframes move { from { left: 0px } to { left: 1000px } }
#run, #own { position: absolute; animation: move 10s linear infinite }
#own { animation-play-state: paused }
#fade { opacity: 0; transition: opacity 10s linear }
</style></head><body><div id="run"></div><div id="own"></div><div id="fade"></div></body></html>`,
});
makeVideo(join(dir, 'assets/v.mp4'), { seconds: 3 });

let server, browser;
before(async () => {
  [server, browser] = await Promise.all([serveFolder(dir), launchChromium()]);
});
after(() => Promise.all([browser?.close(), server?.stop()]));

async function open(path) {
  const page = await browser.newPage();
  await page.goto(server.origin + path);
  return page;
}

test('pages get host.mjs\'s flag, first in their head', async () => {
  const text = await (await fetch(server.origin + '/plain.html')).text();
  assert.equal(text, `<!doctype html><html><head><script>${HOST_FLAG}</script><title>p</title></head><body></body></html>`);
  const page = await open('/plain.html');
  assert.deepEqual(await page.evaluate(() => ({ version: filmHost.version, name: filmHost.name })),
    { version: '0.1', name: 'film' });
  await page.close();
});

test('a media seek lands one millisecond inside the frame it names', async () => {
  const page = await open('/video.html');
  const got = await page.evaluate(async (fix) => {
    const v = document.querySelector('video');
    if (v.readyState < 1) await new Promise((r) => v.addEventListener('loadedmetadata', r, { once: true }));
    const seeked = new Promise((r) => v.addEventListener('seeked', r, { once: true }));
    v.currentTime = 2;
    const at = v.currentTime;
    await seeked;
    const after = v.currentTime;
    (0, eval)(fix);  // the fix run a second time adds nothing more
    v.currentTime = '2';
    const again = v.currentTime;
    const desc = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, 'currentTime');
    return { at, after, again, marked: desc.set.__film === true, enumerable: desc.enumerable };
  }, SEEK_INSIDE_FRAME);
  assert.deepEqual(got, { at: 2.001, after: 2.001, again: 2.001, marked: true, enumerable: true });
  await page.close();
});

test('after time(t) every clock of the page reads the film time', async () => {
  const page = await open('/plain.html');
  const got = await page.evaluate(async () => {
    const wait = (ms) => new Promise((r) => setTimeout(r, ms));
    const real0 = performance.now();
    await wait(30);
    const realMoves = performance.now() > real0;
    const realDate = Math.abs(Date.now() - new window.Date().getTime()) < 1000 && Date.now() > Date.UTC(2026, 0, 2);
    filmHost.time(1.5);
    const perf = [performance.now()];
    const host0 = filmHost.now();
    await wait(30);
    perf.push(performance.now());
    const raf = await new Promise((r) => requestAnimationFrame(r));
    const made = new Date(2020, 0, 1);
    return {
      realMoves, realDate, perf, raf,
      hostMoves: filmHost.now() > host0,
      now: Date.now(),
      fresh: new Date().getTime(),
      plain: Date(),
      plainWant: new Date(Date.UTC(2026, 0, 1) + 1500).toString(),
      made: [made.getFullYear(), made.getMonth(), made.getDate()],
      isDate: new Date() instanceof Date && made instanceof Date,
      parse: Date.parse('2020-01-01T00:00:00Z'),
      utc: Date.UTC(2020, 0, 1),
    };
  });
  assert.equal(got.realMoves, true);
  assert.equal(got.realDate, true);
  assert.deepEqual(got.perf, [1500, 1500]);
  assert.equal(got.raf, 1500);
  assert.equal(got.hostMoves, true);
  assert.equal(got.now, EPOCH + 1500);
  assert.equal(got.fresh, EPOCH + 1500);
  assert.equal(got.plain, got.plainWant);
  assert.deepEqual(got.made, [2020, 0, 1]);
  assert.equal(got.isDate, true);
  assert.equal(got.parse, Date.UTC(2020, 0, 1));
  assert.equal(got.utc, Date.UTC(2020, 0, 1));
  await page.close();
});

// mulberry32 as written out for the film clock, to check the page's first number against.
function mulberry32(seed) {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let x = Math.imul(seed ^ (seed >>> 15), seed | 1);
    x = (x + Math.imul(x ^ (x >>> 7), x | 61)) ^ x;
    return ((x ^ (x >>> 14)) >>> 0) / 4294967296;
  };
}

test('Math.random restarts from a seed of the film time', async () => {
  const draw = (page, t) => page.evaluate((t) => { filmHost.time(t); return [1, 2, 3, 4, 5].map(() => Math.random()); }, t);
  const a = await open('/early.html');
  const b = await open('/early.html');
  const early = await a.evaluate(() => window.early);
  assert.equal(early[0], mulberry32(0x2545f491)());
  assert.deepEqual(await b.evaluate(() => window.early), early);
  const a3 = await draw(a, 3);
  assert.deepEqual(await draw(b, 3), a3);
  assert.notDeepEqual(a3, early);
  const seed3 = ((Math.round(3 * 1e6) >>> 0) ^ 0x2545f491) | 0;
  assert.equal(a3[0], mulberry32(seed3)());
  assert.deepEqual(await draw(a, 0), early);
  await Promise.all([a.close(), b.close()]);
});

test('settle stands running animations at t and finishes transitions', async () => {
  const page = await open('/motion.html');
  const got = await page.evaluate(async () => {
    const fade = document.getElementById('fade');
    getComputedStyle(fade).opacity;
    fade.style.opacity = '1';
    getComputedStyle(fade).opacity;
    const anim = (id) => document.getElementById(id).getAnimations()[0];
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    const ownBefore = anim('own').currentTime;
    const transitions = document.getAnimations().filter((a) => a instanceof CSSTransition).length;
    filmHost.settle(2);
    const first = { run: anim('run').currentTime, runState: anim('run').playState, own: anim('own').currentTime,
      fade: getComputedStyle(fade).opacity, transitions };
    filmHost.settle(3);
    return { ...first, ownBefore, run3: anim('run').currentTime, own3: anim('own').currentTime };
  });
  assert.equal(got.transitions, 1);
  assert.equal(got.run, 2000);
  assert.equal(got.runState, 'paused');
  assert.equal(got.own, got.ownBefore);
  assert.equal(got.fade, '1');
  assert.equal(got.run3, 3000);
  assert.equal(got.own3, got.ownBefore);
  await page.close();
});
