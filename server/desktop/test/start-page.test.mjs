// The start page's own behaviour in a browser: the error box, the retry and its failures, long
// texts, and a page without the command channel. The host side of it is in the window tests.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';
import { launchChromium } from '../../../tests/node/start.mjs';

const html = await readFile(new URL('../splash/index.html', import.meta.url), 'utf8');
let browser;
before(async () => { browser = await launchChromium(); });
after(async () => { await browser?.close(); });

// The page with a stand-in command channel whose restart_studio answers as `answer` says.
async function open(answer) {
  const page = await browser.newPage();
  if (answer) {
    await page.addInitScript((a) => {
      window.__calls = [];
      window.__FRINDLEWICK_INTERNALS__ = {
        invoke(cmd, args) {
          window.__calls.push([cmd, args]);
          if (a === 'throw') throw new Error('boom');
          return a === 'ok' ? Promise.resolve(null) : Promise.reject(a);
        },
      };
    }, answer);
  }
  // Served from an address of its own, so that the init script runs in it as in a fresh load.
  await page.route('http://start.test/', (r) => r.fulfill({ contentType: 'text/html', body: html }));
  await page.goto('http://start.test/');
  return page;
}

const visible = (page, id) => page.locator('#' + id).isVisible();

test('loading at first; __showError shows its value as text, any number of times', async () => {
  const page = await open(null);
  assert.equal(await visible(page, 'loading'), true);
  assert.equal(await visible(page, 'error'), false);
  assert.equal(await page.locator('#loading').innerText(), '正在启动 Frindlewick…');
  for (const [value, shown] of [[null, ''], [undefined, ''], [42, '42'], ['<b>x</b>', '<b>x</b>']]) {
    await page.evaluate((v) => window.__showError(v), value);
    assert.equal(await page.locator('#error-text').textContent(), shown);
    assert.equal(await visible(page, 'error'), true);
    assert.equal(await visible(page, 'loading'), false);
  }
  assert.equal(await page.locator('#error .title').innerText(), 'Studio 没能启动');
  assert.equal(await page.locator('#retry').innerText(), '重试');
  assert.equal(await page.title(), 'Frindlewick');
  assert.equal(await page.locator('html').getAttribute('lang'), 'zh-CN');
  await page.close();
});

test('many lines keep their breaks and scroll beyond 240 px', async () => {
  const page = await open(null);
  const text = Array.from({ length: 60 }, (_, i) => 'line ' + i).join('\n');
  await page.evaluate((t) => window.__showError(t), text);
  assert.equal(await page.locator('#error-text').textContent(), text);
  const box = await page.locator('#error-text').evaluate((e) => ({ h: e.clientHeight, s: e.scrollHeight, y: getComputedStyle(e).overflowY }));
  assert.ok(box.h <= 240, `height ${box.h}`);
  assert.ok(box.s > box.h);
  assert.equal(box.y, 'auto');
  await page.close();
});

test('retry hides the box at once and calls restart_studio; a refusal comes back as the text', async () => {
  for (const [answer, after] of [['ok', 'loading'], ['x', 'error'], ['throw', 'error']]) {
    const page = await open(answer);
    await page.evaluate(() => window.__showError('first'));
    await page.click('#retry');
    if (after === 'loading') {
      assert.equal(await visible(page, 'loading'), true);
      assert.equal(await visible(page, 'error'), false);
    } else {
      await page.locator('#error').waitFor({ state: 'visible' });
      const shown = await page.locator('#error-text').textContent();
      assert.equal(shown, answer === 'x' ? 'x' : 'Error: boom');
    }
    assert.deepEqual(await page.evaluate(() => window.__calls), [['restart_studio', {}]]);
    await page.close();
  }
});

test('without the command channel the retry calls nothing and keeps loading', async () => {
  const page = await open(null);
  await page.evaluate(() => window.__showError('e'));
  await page.click('#retry');
  assert.equal(await visible(page, 'loading'), true);
  assert.equal(await visible(page, 'error'), false);
  await page.close();
});

test('a file dragged over the page may not be dropped there', async () => {
  const page = await open(null);
  const r = await page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(['x'], 'a.txt'));
    const over = new DragEvent('dragover', { dataTransfer: dt, cancelable: true, bubbles: true });
    document.body.dispatchEvent(over);
    const drop = new DragEvent('drop', { dataTransfer: dt, cancelable: true, bubbles: true });
    document.body.dispatchEvent(drop);
    return { effect: dt.dropEffect, dropPrevented: drop.defaultPrevented };
  });
  assert.equal(r.effect, 'none');
  assert.equal(r.dropPrevented, true);
  await page.close();
});
