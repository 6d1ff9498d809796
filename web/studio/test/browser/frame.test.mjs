// The page frame in Chromium against a real studio: the built page, the theme before the first
// paint, the language, the key in the address, the connection screens and the reload on a new version.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBoth } from './harness.mjs';

let studio;
let browser;
before(async () => {
  [studio, browser] = await startBoth();
});
after(async () => {
  await browser?.close();
  await studio?.stop();
});

const keyed = (path = '/') => `${studio.origin}${path}?key=${studio.key}`;

test('the studio serves the built page with its title, cookie and every asset it names', async () => {
  const res = await fetch(keyed());
  assert.equal(res.status, 200);
  const html = await res.text();
  assert.match(html, /<title>Frindlewick Studio<\/title>/);
  assert.match(res.headers.get('set-cookie') ?? '', new RegExp(`frindlewick_studio_${studio.port}=${studio.key}`));
  const assets = [...html.matchAll(/(?:src|href)="(\/assets\/[^"]+)"/g)].map((m) => m[1]);
  assert.ok(assets.length >= 2, `assets named: ${assets}`);
  for (const a of assets) assert.equal((await fetch(studio.origin + a)).status, 200, a);
});

test('the theme is set before the first paint, from storage, with system following the scheme', async () => {
  for (const [stored, scheme, want] of [[null, 'light', 'dark'], ['light', 'dark', 'light'], ['blue', 'light', 'dark'],
    ['system', 'light', 'light'], ['system', 'dark', 'dark']]) {
    const ctx = await browser.newContext({ colorScheme: scheme });
    await ctx.addInitScript((v) => {
      if (v !== null) localStorage.setItem('frindlewick.theme', v);
      // What the document said when its first element appeared, before any module ran.
      new MutationObserver((_, obs) => {
        if (document.body) { window.__firstTheme = document.documentElement.getAttribute('data-theme'); obs.disconnect(); }
      }).observe(document, { childList: true, subtree: true });
    }, stored);
    const page = await ctx.newPage();
    await page.goto(keyed());
    assert.equal(await page.evaluate(() => window.__firstTheme), want, `stored ${stored}, scheme ${scheme}`);
    if (stored === 'system') {
      await page.emulateMedia({ colorScheme: scheme === 'light' ? 'dark' : 'light' });
      await page.waitForFunction((w) => document.documentElement.dataset.theme === w, scheme === 'light' ? 'dark' : 'light');
    }
    await ctx.close();
  }
});

test('the language follows the browser\'s preferred languages', async () => {
  for (const [langs, want] of [[['zh-TW', 'ja'], 'ja'], [['zh-Hans-CN'], 'zh-CN'], [['pt-BR'], 'en']]) {
    const ctx = await browser.newContext();
    await ctx.addInitScript((l) => {
      Object.defineProperty(navigator, 'languages', { get: () => l });
    }, langs);
    const page = await ctx.newPage();
    await page.goto(keyed());
    await page.waitForFunction((w) => document.documentElement.lang === w, want);
    await ctx.close();
  }
});

test('navigating inside the page keeps the launch key in the address', async () => {
  const page = await browser.newPage();
  // The studio's library does not know this project, so its socket says it is gone and the page
  // leaves for the launcher by itself: an in-page navigation that must keep the key.
  await page.goto(keyed('/projects/nothing-here'));
  await page.waitForFunction(() => location.pathname === '/');
  assert.equal(new URL(page.url()).searchParams.get('key'), studio.key);
  await page.close();
});

test('a 401 shows the locked screen, which a lost connection does not replace', async () => {
  const ctx = await browser.newContext();
  const page = await ctx.newPage();
  await page.goto(`${studio.origin}/`);  // no key, no cookie: every call answers 401
  await page.getByText('This browser isn’t signed in to Studio').waitFor();
  await studio.stop();
  // Long past the 2 s after which a drop shows "lost".
  await page.waitForTimeout(3000);
  assert.equal(await page.locator('[data-connection]').getAttribute('data-connection'), 'locked');
  await studio.restart();
  await ctx.close();
});

// The page's own close handler of a socket has run as many times as the count says (a probe put in
// before the page's scripts, as the page's timers are the test's to run).
const countSocketCloses = () => {
  const handler = Object.getOwnPropertyDescriptor(WebSocket.prototype, 'onclose');
  Object.defineProperty(WebSocket.prototype, 'onclose', {
    configurable: true,
    get: handler.get,
    set(fn) {
      handler.set.call(this, typeof fn === 'function' ? function closed(e) {
        try { return fn.call(this, e); } finally { window.__socketCloses = (window.__socketCloses ?? 0) + 1; }
      } : fn);
    },
  });
};

// Waits in real time until the page's value is true; the page's own timers may stand still meanwhile.
async function until(page, check, what) {
  const end = Date.now() + 30000;
  while (!(await page.evaluate(check))) {
    if (Date.now() > end) assert.fail(`waited 30 s for ${what}`);
    await new Promise((r) => setTimeout(r, 20));
  }
}

test('a stopped studio shows lost at 2 s and gone at 20 s; its return reloads once for a new version', async () => {
  const ctx = await browser.newContext();
  // The page's time is the test's: from the drop on it moves only when the test moves it.
  await ctx.clock.install();
  await ctx.addInitScript(countSocketCloses);
  let version = '0.4.0';
  // The studio that comes back says it is another version, as an updated one would.
  // While the studio is down the page's health calls are refused, as they would be without the route.
  // What each health call met, told when the page does not reload.
  const heard = [];
  await ctx.route('**/api/health', async (route) => {
    let res;
    let body;
    try {
      res = await route.fetch();
      body = await res.json();
    } catch (e) {
      heard.push(`refused (${e.message.split('\n')[0]})`);
      await route.abort('connectionrefused').catch(() => {});
      return;
    }
    heard.push(`${res.status()} as ${version}`);
    await route.fulfill({ response: res, json: { ...body, version } });
    answered();
  });
  // The page learns the version it was loaded from by its first health call: a studio stopped before
  // that call is answered leaves the page nothing to compare the returning studio with.
  let answered;
  const firstAnswer = new Promise((r) => { answered = r; });
  const page = await ctx.newPage();
  let loads = 0;
  page.on('load', () => { loads++; });
  await page.goto(keyed());
  await page.waitForFunction(() => document.querySelector('#root')?.childElementCount > 0);
  await firstAnswer;
  // A second ahead of the page's time, which runs on while the call travels; on a loaded machine the
  // call can take longer than that, and the pause is asked again from the page's new time.
  for (;;) {
    try {
      await ctx.clock.pauseAt(await page.evaluate(() => Date.now() + 1000));
      break;
    } catch (e) {
      if (!/past/.test(e.message)) throw e;
    }
  }
  await studio.stop();
  // The drop is counted from the page's paused time, whenever the page hears of it.
  await until(page, () => window.__socketCloses > 0, 'the page to see its socket close');
  const lost = page.locator('[data-connection="lost"]');
  const gone = page.locator('[data-connection="gone"]');
  await ctx.clock.runFor(1900);
  assert.equal(await lost.count(), 0, 'lost shows no sooner than 2 s after the drop');
  await ctx.clock.runFor(100);
  await lost.waitFor({ timeout: 15000 });
  assert.equal(await page.getByText('Lost the connection to Studio. Reconnecting…').count(), 1);
  await ctx.clock.runFor(17900);
  assert.equal(await gone.count(), 0, 'gone shows no sooner than 20 s after the drop');
  await ctx.clock.runFor(100);
  await gone.waitFor({ timeout: 15000 });
  await page.getByRole('button', { name: 'frindlewick studio' }).waitFor();
  version = '0.4.1';
  await ctx.clock.resume();
  // The wait holds the studio's own start as well, which on a loaded machine can take most of a minute.
  const reloaded = page.waitForEvent('load', { timeout: 180000 });
  heard.length = 0;
  await studio.restart();
  await reloaded.catch(async (e) => {
    const state = await page.locator('[data-connection]').evaluateAll((els) => els.map((el) => el.dataset.connection).join(', ')).catch(() => '?');
    throw new Error(`${e.message}; the page shows ${state || 'up'}; its health calls since the restart: ${heard.join(', ') || 'none'}`);
  });
  await page.waitForFunction(() => document.querySelector('#root')?.childElementCount > 0);
  assert.equal(await page.locator('[data-connection]').count(), 0);
  assert.equal(loads, 2);
  // Back again on the same version: no second reload.
  await studio.restart();
  await page.waitForTimeout(1500);
  await page.locator('[data-connection]').waitFor({ state: 'detached', timeout: 30000 });
  assert.equal(loads, 2);
  await ctx.close();
});
