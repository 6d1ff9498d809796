// Page tweaks put on a real page's document and taken off again, in Chromium over the film server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { tempFolder, serveFolder, launchChromium } from './harness.mjs';

const body = `<h1 id="plain">Old</h1>
<h1 id="mixed">Quiet<br><em>you</em></h1>
<p class="x" style="color:blue">one</p><p class="x">two</p>
<div id="box"></div>`;

const dir = tempFolder({
  'page.html': `<!doctype html><html><head><meta charset="utf-8"></head><body>${body}
<script type="module">
import * as o from './__film/overrides.mjs';
window.o = o;
window.c = { win: window };
</script></body></html>`,
});

let server, browser, page;
before(async () => {
  [server, browser] = await Promise.all([serveFolder(dir), launchChromium()]);
  page = await browser.newPage();
});
after(() => Promise.all([browser?.close(), server?.stop()]));

// A fresh copy of the page's body and tweak state, then the list applied once.
async function applied(list) {
  await page.goto(server.origin + '/page.html');
  await page.waitForFunction(() => window.o);
  return page.evaluate((list) => {
    window.o.override(window.c, list);
    return window.c.found.slice();
  }, list);
}

const style = (sel, prop) => page.evaluate(([sel, prop]) => {
  const s = document.querySelector(sel).style;
  return [s.getPropertyValue(prop), s.getPropertyPriority(prop)];
}, [sel, prop]);

test('each tweak writes its property in its own number form', async () => {
  const cases = [
    [{ style: { fontSize: 48 } }, 'font-size', ['48px', 'important']],
    [{ style: { opacity: 0.5 } }, 'opacity', ['0.5', 'important']],
    [{ style: { zIndex: 3 } }, 'z-index', ['3', 'important']],
    [{ style: { lineHeight: 1.2 } }, 'line-height', ['1.2', 'important']],
    [{ style: { fontWeight: 700 } }, 'font-weight', ['700', 'important']],
    [{ style: { flexGrow: 2 } }, 'flex-grow', ['2', 'important']],
    [{ style: { '--accent': 3 } }, '--accent', ['3', 'important']],
    [{ style: { backgroundColor: 'red' } }, 'background-color', ['red', 'important']],
    [{ style: { marginLeft: -4.5 } }, 'margin-left', ['-4.5px', 'important']],
    [{ t: [10, -5.5] }, 'translate', ['10px -5.5px', '']],
    [{ s: 2 }, 'scale', ['2', '']],
    [{ s: [2, 0.5] }, 'scale', ['2 0.5', '']],
    [{ r: -30 }, 'rotate', ['-30deg', '']],
  ];
  for (const [entry, prop, want] of cases) {
    const found = await applied([{ at: '#box', ...entry }]);
    assert.deepEqual(found, [true], JSON.stringify(entry));
    assert.deepEqual(await style('#box', prop), want, JSON.stringify(entry));
  }
});

test('which elements a tweak takes', async () => {
  const cases = [
    // [list, found, colours of the two paragraphs after]
    [[{ at: 'p.x', style: { color: 'red' } }], [true], ['red', 'red']],
    [[{ at: 'p.x', n: 2, style: { color: 'red' } }], [true], ['blue', 'red']],
    [[{ at: '#plain', n: 2, style: { color: 'red' } }], [], ['blue', '']],
    [[{ at: 'p[', style: { color: 'red' } }, { at: 'p.x', n: 1, style: { color: 'red' } }], [undefined, true], ['red', '']],
    [[{ at: '#nothing', style: { color: 'red' } }], [], ['blue', '']],
    [[{ fade: [1, 1] }], [], ['blue', '']],
  ];
  for (const [list, found, colours] of cases) {
    const got = await applied(list);
    assert.deepEqual(got, found, JSON.stringify(list));
    const now = await page.evaluate(() => [...document.querySelectorAll('p.x')].map((p) => p.style.color));
    assert.deepEqual(now, colours, JSON.stringify(list));
  }
});

test('words: lines between breaks, or only the own words beside inline parts', async () => {
  await applied([{ at: '#plain', text: 'A\nB' }, { at: '#mixed', text: 'Loud' }]);
  const got = await page.evaluate(() => ({
    plain: document.querySelector('#plain').innerHTML,
    mixed: document.querySelector('#mixed').innerHTML,
    lines: window.o.linesOf(document.querySelector('#plain')),
  }));
  assert.deepEqual(got, { plain: 'A<br>B', mixed: 'Loud<br><em>you</em>', lines: 'A\nB' });
  const back = await page.evaluate(() => {
    const old = document.querySelector('#plain');
    window.o.restore(window.c);
    return { plain: old.innerHTML, mixed: document.querySelector('#mixed').innerHTML, touched: window.c.touched.size };
  });
  assert.deepEqual(back, { plain: 'Old', mixed: 'Quiet<br><em>you</em>', touched: 0 });
});

test('applied twice and restored, the page reads exactly as before', async () => {
  const list = [
    { at: 'p.x', t: [3, 4], s: [1.5, 2], r: 12, style: { color: 'red', fontSize: 20, '--accent': 'x' } },
    { at: '#plain', text: 'New\nwords', style: { opacity: 0.25 } },
    { at: '#mixed', text: 'Other', t: [1, 1] },
    { at: '#box', n: 1, style: { width: 10 } },
  ];
  await applied([]);
  const html = await page.evaluate((list) => {
    const before = document.body.outerHTML;
    window.o.override(window.c, list);
    const once = document.body.outerHTML;
    window.o.override(window.c, list);
    const twice = document.body.outerHTML;
    window.o.restore(window.c);
    const after = document.body.outerHTML;
    // Shown and taken back again and again (a preview tried for a moment), then the style read.
    for (let i = 0; i < 3; i++) {
      window.o.override(window.c, list);
      window.o.restore(window.c);
    }
    void document.querySelector('#box').style.getPropertyValue('width');
    return { before, once, twice, after, again: document.body.outerHTML, found: window.c.found.length };
  }, list);
  assert.notEqual(html.once, html.before);
  assert.equal(html.twice, html.once);
  assert.equal(html.after, html.before);
  assert.equal(html.again, html.before);
  assert.equal(html.found, 0);
});

test('without a window nothing is applied', async () => {
  await applied([]);
  const got = await page.evaluate(() => {
    const c = {};
    window.o.override(c, [{ at: '#box', style: { width: 10 } }]);
    return [document.querySelector('#box').getAttribute('style'), c.found];
  });
  assert.deepEqual(got, [null, undefined]);
});
