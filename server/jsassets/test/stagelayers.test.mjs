// The in-picture editing stage's layer order, layers tree, layer copies, page controls and lost
// tweaks in Chromium, asked by an editor page on another origin as the editor's stage asks them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { tempFolder, launchChromium } from './harness.mjs';
import { stageBed, openStage as openAt, ask, pageOf, filmText } from './stageharness.mjs';

const W = 200;
const H = 120;
const film = (body) => filmText(body, W, H);
const page = (css, body, script = '') => `<!doctype html><html><head><style>html,body{margin:0;height:100%}
body{font:12px/14px sans-serif}div{box-sizing:border-box}${css}</style></head><body>${body}<script>
window.film = { duration: 4, ready: true, frame(t) { window.drawn = t; } };${script}
</script></body></html>`;
const pageClip = (id, src, overrides) => `<iframe id="${id}" src="${src}"${overrides ? ` overrides='${JSON.stringify(overrides)}'` : ''}></iframe>`;

const box = 'width:40px;height:30px';
const pages = {
  // Stacks in separate corners: a static box under a positioned one at z-index 2; two static boxes
  // in a plain parent, the later over the earlier; one alone; one whose child is placed absolutely
  // against something further out; a div around a single heading.
  'pages/order.html': page(`.b{${box};background:#888}#top{position:relative;z-index:2;margin-top:-20px;background:#f00}
#wrap{position:absolute;left:0;top:0}#plain{position:absolute;left:60px;top:0}#b2{margin-top:-20px;background:#0f0}
#lonely{position:absolute;left:150px;top:0;width:10px;height:10px;background:#00f}
#area{position:absolute;left:0;top:60px}#pin{position:absolute;left:0;top:0;width:5px;height:5px}
#cover{position:relative;z-index:2;margin-top:-20px}#solo{position:absolute;left:100px;top:60px}h2{margin:0;font-size:12px}`,
  `<div id="wrap"><div class="b" id="a"></div><div class="b" id="top"></div></div>
<div id="plain"><div class="b" id="b1"></div><div class="b" id="b2"></div></div><div id="lonely"></div>
<div id="area"><div class="b" id="holder"><i id="pin"></i></div><div class="b" id="cover"></div></div>
<div id="solo"><h2>Alone</h2></div>`),
  // A card whose copy right after it would make the paragraphs beside it lose their margins, two
  // headings, custom properties of the page.
  'pages/copy.html': page(`:root{--accent:red;--gap: 4px }#card + p{margin-top:20px}p + p{margin-top:12px}p{margin:0}
#t{color:rgb(0, 0, 255)}.card{width:60px}@media screen{.card span{font-weight:700}}`,
  `<div id="cards"><div class="card" id="card"><span id="t">x</span><label for="t">L</label></div><p id="pa">a</p><p id="pb">b</p></div>
<div id="heads"><h2 id="h1">One</h2><h2>Two</h2></div><div data-group id="grp"><p id="inner">in</p></div>`),
  // A page an agent rewrites; #late is there only while the page is drawn before 1 s.
  'pages/rewrite.html': page('', '<p id="gone">gone</p><p id="kept">kept</p>', `
window.film.frame = (t) => { const l = document.querySelector('#late');
  if (t < 1 && !l) document.body.insertAdjacentHTML('beforeend', '<p id="late">late</p>');
  if (t >= 1 && l) l.remove(); };`),
};
const rewriteTweaks = [{ at: '#gone', style: { color: 'red' } }, { at: '#kept', style: { color: 'blue' } },
  { at: '#late', style: { color: 'green' } }, { at: '#never', style: { color: 'red' } }];
const filmDir = tempFolder({
  ...pages,
  'order/film.html': film(`<section>${pageClip('o', '../pages/order.html')}</section>`),
  'copy/film.html': film(`<section>${pageClip('c', '../pages/copy.html', [{ at: 'h2', n: 2, style: { color: 'red' } }, { at: '#pa', t: [1, 0] }])}</section>`),
  'rewrite/film.html': film(`<section>${pageClip('r', '../pages/rewrite.html', rewriteTweaks)}</section>`),
});

let bed, browser;
before(async () => {
  [bed, browser] = await Promise.all([stageBed(filmDir, { w: W, h: H }), launchChromium()]);
});
after(() => Promise.all([browser?.close(), bed?.stop()]));
const openStage = (path, t) => openAt(browser, bed, path, t);
const handleOf = async (p, clip, at) => (await ask(p, 'layer', { clip, at, any: true })).handle;

test('arrange and restack: the edits that put a layer in front or behind, or why there are none', async () => {
  const p = await openStage('/order/film.html');
  const h = async (id) => handleOf(p, 'o', '#' + id);
  const front = await ask(p, 'arrange', { handle: await h('a'), to: 'front' });
  assert.deepEqual(front, { edits: [{ target: { at: '#a' }, style: { zIndex: 3, position: 'relative' } }], reason: null });
  const back = await ask(p, 'arrange', { handle: await h('b2'), to: 'back' });
  assert.deepEqual(back, { edits: [{ target: { at: '#b2' }, style: { zIndex: -1, position: 'relative' } },
    { target: { at: '#plain' }, style: { isolation: 'isolate' } }], reason: null });
  for (const [id, to, reason] of [['lonely', 'front', 'alone'], ['holder', 'front', 'blocked'], ['top', 'front', 'already'],
    ['b1', 'back', 'already']]) {
    assert.deepEqual(await ask(p, 'arrange', { handle: await h(id), to }), { edits: [], reason }, id);
  }
  const [b1, b2] = [await h('b1'), await h('b2')];
  assert.deepEqual(await ask(p, 'restack', { order: [b2, b1], moved: b1 }), { edits: [], reason: 'already' });
  const up = await ask(p, 'restack', { order: [b1, b2], moved: b1 });
  assert.equal(up.reason, null);
  assert.deepEqual(up.edits.map((e) => e.target.at), ['#b1']);
  assert.ok(up.edits[0].style.zIndex > 0 && up.edits[0].style.position === 'relative', JSON.stringify(up));
  assert.equal(await ask(p, 'restack', { order: [b1, await h('a')], moved: b1 }), null);
  assert.equal(await ask(p, 'arrange', { handle: 12345, to: 'front' }), null);
  // Tried and measured, then taken back: the page is drawn as before.
  const pageFrame = await pageOf(p, 'o');
  assert.deepEqual(await pageFrame.evaluate(() => ['#a', '#b1', '#b2', '#plain'].map((s) => document.querySelector(s).getAttribute('style'))),
    [null, null, null, null]);
  assert.deepEqual(p.problems, []);
  await p.close();
});

test('the layers tree: a div around one heading gives one row, restacked by the div; siblings top first', async () => {
  const p = await openStage('/order/film.html');
  const [clip] = await ask(p, 'tree');
  assert.deepEqual([clip.clip, clip.kind], ['o', 'page']);
  const solo = await handleOf(p, 'o', '#solo');
  const heading = clip.layers.find((r) => r.label === 'Alone');
  assert.deepEqual([heading.tag, heading.kind, heading.branch, heading.children], ['h2', 'text', solo, []]);
  assert.ok(!clip.layers.some((r) => r.handle === solo));
  const plain = clip.layers.find((r) => r.label === '#plain');
  assert.deepEqual([plain.kind, plain.children.map((r) => r.label)], ['group', ['#b2', '#b1']]);
  await p.close();
});

test('copies: a place that changes nothing beside it, ids of their own, tweaks they would move', async () => {
  const p = await openStage('/copy/film.html');
  const pageFrame = await pageOf(p, 'c');
  // What the copies look like while they are in the page.
  await pageFrame.evaluate(() => {
    window.copies = [];
    new MutationObserver((list) => list.forEach((m) => m.addedNodes.forEach((n) => {
      if (n.nodeType === 1 && n.hasAttribute('data-frindlewick-copy')) {
        window.copies.push([n.id, ...[...n.querySelectorAll('[id], [for]')].map((e) => e.id || e.getAttribute('for'))]);
      }
    }))).observe(document.body, { childList: true, subtree: true });
  });
  const before = await pageFrame.evaluate(() => document.body.innerHTML);
  const card = await ask(p, 'afterCopy', { clip: 'c', of: [{ at: '#card' }] });
  // Right after the card, #pa would lose its margin; after #pa, #pb would lose its p + p one.
  assert.deepEqual(card.places, [{ after: 2, siblings: ['div', 'p', 'p'] }]);
  assert.deepEqual(card.moved, [null, null]);
  assert.deepEqual((await pageFrame.evaluate(() => window.copies)).at(-1), ['card-frindlewick-copy', 't-frindlewick-copy', 't-frindlewick-copy']);
  // The rule that names the inner label's id is said again of the copy.
  const spanLooks = card.looks[0].find((l) => l.path.join() === '0');
  assert.ok(spanLooks, JSON.stringify(card.looks));
  assert.deepEqual(spanLooks.rules.map((r) => [r.pseudo, r.weight, r.decls]), [[null, [1, 0, 0], [['color', 'rgb(0, 0, 255)']]]]);
  assert.equal(await pageFrame.evaluate(() => document.body.innerHTML), before);

  const head = await ask(p, 'afterCopy', { clip: 'c', of: [{ at: '#h1' }] });
  assert.deepEqual(head.places, [{ after: 0, siblings: ['h2', 'h2'] }]);
  assert.deepEqual(head.moved, ['#heads > h2:nth-of-type(2)', null]);
  assert.equal(await ask(p, 'afterCopy', { clip: 'c', of: [{ at: '#nothing' }] }), null);
  await p.close();
});

test('page controls, deletions and what a layer is made of', async () => {
  const p = await openStage('/copy/film.html');
  const got = await ask(p, 'controls', { clip: 'c' });
  assert.deepEqual(got.vars, [{ name: '--accent', value: 'red' }, { name: '--gap', value: '4px' }]);
  assert.deepEqual(got.texts.slice(0, 3), [{ at: '#t', label: '#t', value: 'x' }, { at: '#card > label', label: '', value: 'L' },
    { at: '#pa', label: '#pa', value: 'a' }]);
  assert.ok(got.page.endsWith('/pages/copy.html'), got.page);
  assert.deepEqual(await ask(p, 'within', { clip: 'c', of: [{ at: '#grp' }], targets: [{ at: '#inner' }, { at: '#nothing' }, { at: 'p' }] }),
    [true, false, false]);
  assert.equal(await ask(p, 'controls', { clip: 'nope' }), null);

  const [card, gone] = await ask(p, 'layerSource', { clip: 'c', of: [{ at: '#card' }, { at: '#gone' }] });
  assert.equal(gone, null);
  assert.deepEqual([card.at, card.tag, card.id, card.classes, card.text], ['#card', 'div', 'card', ['card'], 'xL']);
  assert.deepEqual(card.place, { position: 'static', left: 0, top: 0, width: 60, height: card.place.height });
  assert.match(card.snapshot.html, /^<div id="card" style="[^"]*position: absolute; left: 0px; top: 0px; width: 60px;/);
  assert.ok(!card.snapshot.html.includes('class='), card.snapshot.html);
  assert.match(card.snapshot.html, /<span id="t" style="[^"]*color: rgb\(0, 0, 255\)[^"]*font-weight: 700/);
  await p.close();
});

test('a tweak whose element a rewrite of the page removed is reported lost and lands on nothing else', async () => {
  // An agent rewrites the page: #gone goes, and a new paragraph stands where it was.
  writeFileSync(join(filmDir, 'pages/rewrite.html'), pages['pages/rewrite.html'].replace('<p id="gone">gone</p>', '<p id="new">new</p>'));
  const p = await openStage('/rewrite/film.html', 0.5);
  await p.evaluate(() => window.send({ type: 'seek', t: 2, seq: 2 }));
  await p.waitForFunction(() => window.got.some((m) => m.type === 'seeked' && m.seq === 2));
  // #late was found while the page drew before 1 s: not lost although it is gone now, also after a
  // change was shown and taken back.
  assert.equal(await ask(p, 'tweak', { clip: 'r', at: '#kept', patch: { t: [2, 0] } }), true);
  assert.equal(await ask(p, 'release', { clip: 'r' }), true);
  assert.deepEqual(await ask(p, 'lostOverrides', {}), [{ clip: 'r', lost: ['#gone', '#never'] }]);
  assert.deepEqual(await ask(p, 'lostOverrides', { clip: 'r' }), [{ clip: 'r', lost: ['#gone', '#never'] }]);
  const pageFrame = await pageOf(p, 'r');
  assert.deepEqual(await pageFrame.evaluate(() => [...document.querySelectorAll('p')].map((e) => [e.id, e.getAttribute('style')])),
    [['new', null], ['kept', 'color: blue !important;']]);
  await p.close();
});
