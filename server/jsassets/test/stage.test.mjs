// The in-picture editing stage in Chromium, asked by an editor page on another origin as the
// editor's stage asks it: hit testing, naming, paints, holds, riders, typing in place, keys.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { tempFolder, launchChromium } from './harness.mjs';
import { stageBed, openStage as openAt, ask, pageOf, filmText } from './stageharness.mjs';

const W = 200;
const H = 120;
const film = (body) => filmText(body, W, H);
const page = (css, body, doctype = '<!doctype html>') => `${doctype}<html><head><style>html,body{margin:0;height:100%}
body{font:16px/20px sans-serif;color:white}${css}</style></head><body>${body}<script>
window.film = { duration: 4, ready: true, frame() {} };
</script></body></html>`;

const pages = {
  // A full-page background, a title, a layer turned 30 degrees about its centre.
  'pages/title.html': page(`#bg{position:absolute;inset:0;background:#123}
#title{position:absolute;left:10px;top:10px;margin:0;font-size:16px}
#turned{position:absolute;left:50px;top:50px;width:100px;height:20px;background:red;rotate:30deg}`,
  '<div id="bg"></div><h1 id="title">Title</h1><div id="turned"></div>'),
  // A full-frame vignette over the film.
  'pages/vignette.html': page('#v{position:absolute;inset:0;box-shadow:inset 0 0 40px black}', '<div id="v"></div>'),
  // An old page without a doctype: its classes match whatever their case.
  'pages/quirks.html': page('h2{margin:0;font-size:12px}', '<h2 class="title">One</h2><h2 class="TITLE">Two</h2>', ''),
  // Layers to scale, turn, restyle and retype.
  'pages/edit.html': page(`#moved{position:absolute;left:20px;top:60px;width:40px;height:20px;background:blue;transform:translateX(30px)}
#corner{position:absolute;left:120px;top:20px;width:40px;height:20px;background:green}
#col{position:absolute;left:0;top:0;width:100px;text-align:center}
#col h1{margin:0;font-size:20px;line-height:1.2}#col p{margin:0}
#line{position:absolute;left:110px;top:60px;font-size:16px}#sub{margin:0;font-size:10px}
#mixed{position:absolute;left:110px;top:90px;margin:0;font-size:14px}`,
  `<div id="moved"></div><div id="corner"></div><div id="col"><h1 id="head">Hello</h1><p id="para">para</p></div>
<div id="line">Title<p id="sub">Subtitle</p></div><h3 id="mixed">Quiet <em>you</em></h3>`),
  // A field of the page's own.
  'pages/field.html': page('input{position:absolute;left:10px;top:10px}', '<input id="field"><p id="words">words</p>'),
};

const filmDir = tempFolder({
  ...pages,
  'one/film.html': film('<section><iframe id="t" src="../pages/title.html"></iframe></section>'),
  'vig/film.html': film(`<section><iframe id="v" src="../pages/vignette.html"></iframe></section>
<section><iframe id="t" src="../pages/title.html"></iframe></section>`),
  'quirks/film.html': film('<section><iframe id="q" src="../pages/quirks.html"></iframe></section>'),
  'edit/film.html': film('<section><iframe id="e" src="../pages/edit.html"></iframe></section>'),
  'field/film.html': film('<section><iframe id="f" src="../pages/field.html"></iframe></section>'),
});

let bed, browser;
before(async () => {
  [bed, browser] = await Promise.all([stageBed(filmDir, { w: W, h: H }), launchChromium()]);
});
after(() => Promise.all([browser?.close(), bed?.stop()]));
const openStage = (path, t) => openAt(browser, bed, path, t);

const near = (a, b, eps, what) => assert.ok(Math.abs(a - b) <= eps, `${what}: ${a} vs ${b}`);
const centre = (r) => [r.x + r.w / 2, r.y + r.h / 2];

test('hits: a backdrop is reached only by cycling, a turned layer only inside its frame', async () => {
  const p = await openStage('/one/film.html');
  // Over the full-page background alone: nothing, so the editor takes the clip.
  assert.equal(await ask(p, 'hit', { x: 190, y: 110 }), null);
  const title = await ask(p, 'hit', { x: 15, y: 20, detail: true });
  assert.deepEqual([title.clip, title.at, title.kind, title.label, title.text], ['t', '#title', 'text', 'Title', { value: 'Title', shape: 'value' }]);
  const bg = await ask(p, 'hit', { x: 190, y: 110, cycleFrom: title.handle, detail: true });
  assert.deepEqual([bg.at, bg.kind, bg.style.backgroundColor], ['#bg', 'box', '#112233']);
  // Alt-click over the title goes to the layer under it, and round again.
  assert.equal((await ask(p, 'hit', { x: 15, y: 20, cycleFrom: title.handle })).handle, bg.handle);
  assert.equal((await ask(p, 'hit', { x: 15, y: 20, cycleFrom: bg.handle })).handle, title.handle);
  // A marquee takes what lies wholly inside it; a move snaps to the stage and the other layers.
  assert.deepEqual((await ask(p, 'box', { x: 0, y: 0, w: 100, h: 45 })).map((d) => d.at), ['#title']);
  const snaps = await ask(p, 'snaps', { handle: title.handle });
  // The stage, the background and the turned layer, not the title itself.
  assert.equal(snaps.length, 3);
  assert.deepEqual(snaps.slice(0, 2), [{ x: 0, y: 0, w: W, h: H }, { x: 0, y: 0, w: W, h: H }]);

  // 100 x 20 about (100, 60), turned 30 degrees: the box's corner is outside the frame.
  const turned = await ask(p, 'layer', { clip: 't', at: '#turned' });
  near(turned.frame.r, 30, 0.01, 'turn');
  near(turned.frame.w, 100, 0.5, 'width');
  near(turned.frame.h, 20, 0.5, 'height');
  const along = (d, side = 0) => ({ x: 100 + d * Math.cos(Math.PI / 6) - side * Math.sin(Math.PI / 6), y: 60 + d * Math.sin(Math.PI / 6) + side * Math.cos(Math.PI / 6) });
  for (const [pt, hits] of [[along(0), true], [along(48), true], [along(-48, 9), true], [along(0, 12), false],
    [{ x: turned.rect.x + 2, y: turned.rect.y + 2 }, false]]) {
    const got = await ask(p, 'hit', { x: pt.x, y: pt.y });
    assert.equal(got?.handle === turned.handle, hits, JSON.stringify(pt));
    if (hits) assert.deepEqual(got.frame, turned.frame);
  }
  assert.deepEqual(p.problems, []);
  await p.close();
});

test('a title under a full-frame vignette is taken from the title\'s page', async () => {
  const p = await openStage('/vig/film.html');
  const got = await ask(p, 'hit', { x: 15, y: 20, detail: true });
  assert.deepEqual([got.clip, got.at], ['t', '#title']);
  assert.equal(await ask(p, 'clipAt', { x: 15, y: 20 }), 'v');
  assert.deepEqual((await ask(p, 'clips')).map((c) => [c.id, c.visible, c.w, c.h]), [['v', true, W, H], ['t', true, W, H]]);
  await p.close();
});

test('naming: a selector that finds several gets its place; a handle of another load is found again by clip and loc', async () => {
  const p = await openStage('/quirks/film.html');
  const second = await ask(p, 'hit', { x: 5, y: 20, detail: true });
  assert.equal(second.tag, 'h2');
  assert.match(second.loc, /#2$/);
  assert.deepEqual([second.n, second.instance, second.instances, second.label], [2, 2, 2, 'Two']);
  assert.equal((await ask(p, 'layer', { clip: 'q', loc: second.loc })).handle, second.handle);
  await p.close();

  const first = await openStage('/one/film.html');
  const title = await ask(first, 'hit', { x: 15, y: 20, detail: true });
  await first.close();
  const later = await openStage('/one/film.html?load=3');
  assert.equal(await ask(later, 'layer', { handle: title.handle }), null);
  const again = await ask(later, 'layer', { handle: title.handle, clip: 't', loc: title.loc });
  assert.equal(again.at, '#title');
  assert.ok(again.handle > 3 * 2 ** 32, String(again.handle));
  assert.equal(await ask(later, 'nosuch', {}), null);
  await later.close();
});

test('paints keep a centre or a corner where it was', async () => {
  const p = await openStage('/edit/film.html');
  // Moved by the page's own transform: CSS would scale it about its untransformed box.
  const moved = await ask(p, 'layer', { clip: 'e', at: '#moved' });
  const [cx, cy] = centre(moved.rect);
  const painted = await ask(p, 'paint', { handle: moved.handle, g: { s: 2 }, center: { x: cx, y: cy } });
  const [nx, ny] = centre(painted.rect);
  near(nx, cx, 0.05, 'x');
  near(ny, cy, 0.05, 'y');
  assert.equal(painted.rect.w, 2 * moved.rect.w);
  assert.deepEqual(painted.g.t, [-30, 0]);

  const corner = await ask(p, 'layer', { clip: 'e', at: '#corner' });
  const offset = await ask(p, 'pivot', { clip: 'e', at: '#corner', base: {}, patch: { s: 1.5 }, pivot: { hx: -1, hy: -1 } });
  assert.deepEqual(offset, [10, 5]);
  const after = await ask(p, 'layer', { clip: 'e', at: '#corner' });
  near(after.rect.x, corner.rect.x, 0.05, 'left');
  near(after.rect.y, corner.rect.y, 0.05, 'top');
  assert.equal(await ask(p, 'release', { clip: 'e' }), true);
  const back = await ask(p, 'layer', { clip: 'e', at: '#corner' });
  assert.deepEqual(back.rect, corner.rect);
  await p.close();
});

test('holds: a larger heading leaves the paragraph below it in place; a set width needs none', async () => {
  const p = await openStage('/edit/film.html');
  const para = () => ask(p, 'layer', { clip: 'e', at: '#para' });
  const before = await para();
  assert.deepEqual(await ask(p, 'hold', { clip: 'e', at: '#head', style: { width: 50 } }), {});
  assert.deepEqual(await ask(p, 'hold', { clip: 'e', at: '#nothing', style: { fontSize: 30 } }), {});
  const hold = await ask(p, 'hold', { clip: 'e', at: '#head', style: { fontSize: 40 } });
  assert.equal(hold.width, 'fit-content');
  assert.ok(hold.marginBottom < 0, JSON.stringify(hold));
  // Asking changes nothing shown; the inspector's live change does, held in place.
  assert.deepEqual((await para()).rect, before.rect);
  assert.equal(await ask(p, 'tweak', { clip: 'e', at: '#head', patch: { style: { fontSize: 40 } } }), true);
  const head = await ask(p, 'layer', { clip: 'e', at: '#head' });
  assert.equal(head.style.fontSize, 40);
  const now = await para();
  near(now.rect.y, before.rect.y, 0.5, 'paragraph top');
  near(now.rect.x, before.rect.x, 0.5, 'paragraph left');
  // The heading stays centred in its column.
  near(centre(head.rect)[0], 50, 0.5, 'heading centre');
  await p.close();
});

test('riders: scaling a line drafts the block written inside it back to its place; release puts both back', async () => {
  const p = await openStage('/edit/film.html');
  const pageFrame = await pageOf(p, 'e');
  const sub = await ask(p, 'layer', { clip: 'e', at: '#sub' });
  const riders = await ask(p, 'riders', { clip: 'e', at: '#line', patch: { s: 2 } });
  assert.equal(riders.length, 1);
  assert.equal(riders[0].at, '#sub');
  assert.equal(riders[0].patch.s, 0.5);
  const held = await ask(p, 'layer', { clip: 'e', at: '#sub' });
  near(held.rect.x, sub.rect.x, 0.5, 'block left');
  near(held.rect.y, sub.rect.y, 0.5, 'block top');
  near(held.rect.w, sub.rect.w, 0.5, 'block width');
  assert.deepEqual(await ask(p, 'riders', { clip: 'e', at: '#corner', patch: { s: 2 } }), []);
  assert.equal(await ask(p, 'release', { clip: 'e' }), true);
  assert.deepEqual(await pageFrame.evaluate(() => ['#line', '#sub', '#corner'].map((s) => document.querySelector(s).style.scale)), ['', '', '']);
  await p.close();
});

// Types into the focused line as a person does (starting the typing unless the handle is null).
async function typeIn(p, handle, words, end) {
  if (handle !== null) assert.equal(await ask(p, 'textStart', { handle }), true);
  if (words) await p.keyboard.type(words);
  await p.keyboard.press(end);
  await p.waitForFunction(() => window.events.some((e) => e.event === 'text'));
  const ev = await p.evaluate(() => { const e = window.events.find((x) => x.event === 'text'); window.events = []; return e; });
  delete ev.source;
  delete ev.type;
  return ev;
}

test('typing in place: Enter keeps new words, Escape leaves the page as it was, the same words keep nothing', async () => {
  const p = await openStage('/edit/film.html');
  const pageFrame = await pageOf(p, 'e');
  const html = () => pageFrame.evaluate(() => document.querySelector('#head').outerHTML);
  const head = await ask(p, 'layer', { clip: 'e', at: '#head' });
  const was = await html();

  const esc = await typeIn(p, head.handle, 'Gone', 'Escape');
  assert.deepEqual(esc, { event: 'text', handle: head.handle, commit: false });
  assert.equal(await html(), was);

  const same = await typeIn(p, head.handle, 'Hello', 'Enter');
  assert.equal(same.commit, false, JSON.stringify(same));
  assert.equal(await html(), was);

  const kept = await typeIn(p, head.handle, 'Hello world', 'Enter');
  assert.deepEqual([kept.commit, kept.value, kept.before], [true, 'Hello world', 'Hello']);
  assert.equal(typeof kept.hold, 'object');
  // Shown through a drafted tweak of words until the editor keeps them.
  assert.equal(await pageFrame.evaluate(() => document.querySelector('#head').textContent), 'Hello world');
  assert.equal(await ask(p, 'release', { clip: 'e' }), true);
  assert.equal(await html(), was);

  // Shift+Enter breaks the line where it can hold a break.
  assert.equal(await ask(p, 'textStart', { handle: head.handle }), true);
  await p.keyboard.type('One');
  await p.keyboard.press('Shift+Enter');
  const broken = await typeIn(p, null, 'Two', 'Enter');
  assert.deepEqual([broken.commit, broken.value], [true, 'One\nTwo']);
  assert.equal(await ask(p, 'release', { clip: 'e' }), true);

  // The line leaves the page while it is typed in (the page rewritten): the next operation ends the
  // typing and keeps what was typed.
  assert.equal(await ask(p, 'textStart', { handle: head.handle }), true);
  await p.keyboard.type('Lost');
  await pageFrame.evaluate(() => document.querySelector('#head').remove());
  assert.ok(Array.isArray(await ask(p, 'clips')));
  await p.waitForFunction(() => window.events.some((e) => e.event === 'text'));
  const ended = await p.evaluate(() => window.events.find((e) => e.event === 'text'));
  assert.deepEqual([ended.commit, ended.value, ended.before], [true, 'Lost', 'Hello']);
  await p.close();
});

test('a heading with inline parts is typed in an overlay over it, the inline parts untyped', async () => {
  const p = await openStage('/edit/film.html');
  const pageFrame = await pageOf(p, 'e');
  const mixed = await ask(p, 'layer', { clip: 'e', at: '#mixed' });
  assert.equal(mixed.text.value, 'Quiet');
  const was = await pageFrame.evaluate(() => document.querySelector('#mixed').outerHTML);
  assert.equal(await ask(p, 'textStart', { handle: mixed.handle }), true);
  assert.equal(await ask(p, 'textStart', { handle: mixed.handle }), false);
  const during = await pageFrame.evaluate(() => {
    const o = document.querySelector('[data-frindlewick-text-editor]');
    return { text: o && o.textContent, hidden: getComputedStyle(document.querySelector('#mixed')).visibility,
      focused: document.activeElement === o };
  });
  assert.deepEqual(during, { text: 'Quiet', hidden: 'hidden', focused: true });
  await p.keyboard.type('Loud');
  await p.waitForFunction(() => window.events.some((e) => e.event === 'typing' && e.value === 'Loud'));
  // While words are typed the editor's overlay steps aside: a pinch over the picture reaches the
  // stage and is sent on in stage px.
  await p.mouse.move(50, 40);
  await p.keyboard.down('Control');
  await p.mouse.wheel(0, 30);
  await p.keyboard.up('Control');
  await p.waitForFunction(() => window.events.some((e) => e.event === 'wheel'));
  const wheel = await p.evaluate(() => window.events.find((e) => e.event === 'wheel'));
  assert.deepEqual([wheel.x, wheel.y, wheel.deltaY, wheel.ctrlKey], [50, 40, 30, true]);
  assert.equal(await ask(p, 'textFinish', { commit: true }), true);
  await p.waitForFunction(() => window.events.some((e) => e.event === 'text'));
  const text = await p.evaluate(() => window.events.find((e) => e.event === 'text'));
  assert.deepEqual([text.commit, text.value, text.before], [true, 'Loud', 'Quiet']);
  const shown = await pageFrame.evaluate(() => ({
    overlay: document.querySelectorAll('[data-frindlewick-text-editor]').length, html: document.querySelector('#mixed').outerHTML,
  }));
  assert.deepEqual(shown, { overlay: 0, html: was.replace('Quiet ', 'Loud') });
  await p.close();
});

test('keys typed into a page\'s field stay the page\'s; a message from any other window or origin is ignored', async () => {
  const p = await openStage('/field/film.html');
  const pageFrame = await pageOf(p, 'f');
  // Not typing: a wheel turn is the editor's overlay's, not the picture's.
  await p.mouse.move(50, 40);
  await p.mouse.wheel(0, 30);
  await pageFrame.evaluate(() => {
    window.prevented = [];
    addEventListener('keydown', (e) => window.prevented.push([e.key, e.defaultPrevented]));
  });
  await pageFrame.focus('#field');
  await p.keyboard.type('ab');
  assert.equal(await pageFrame.evaluate(() => document.querySelector('#field').value), 'ab');
  await pageFrame.evaluate(() => document.activeElement.blur());
  for (const k of ['ArrowLeft', 'x', 'Control+a', 'Control+Shift+a', 'Space']) await p.keyboard.press(k);
  await p.waitForFunction(() => window.events.filter((e) => e.event === 'key').length >= 8);
  const keys = (await p.evaluate(() => window.events)).map((e) => [e.event, e.key, e.ctrlKey]);
  assert.deepEqual(keys, [['key', 'ArrowLeft', false], ['key', 'x', false], ['key', 'Control', true], ['key', 'a', true],
    ['key', 'Control', true], ['key', 'Shift', true], ['key', 'a', true], ['key', ' ', false]]);
  // The editor's own keys are kept from the page; the rest are the page's too.
  assert.deepEqual((await pageFrame.evaluate(() => window.prevented)).filter(([k]) => !['Control', 'Shift'].includes(k)),
    [['a', false], ['b', false], ['ArrowLeft', true], ['x', false], ['a', true], ['a', false], [' ', true]]);

  // The film window itself, another window of the editor's origin, and a window of the film's own
  // origin: none is answered. The editor's own window still is.
  await p.film.evaluate(() => window.postMessage({ source: 'frindlewick-studio', type: 'stage', op: 'clips', seq: 'self' }, '*'));
  for (const origin of [bed.editorServer.origin, bed.filmServer.origin]) {
    await p.evaluate((src) => new Promise((r) => {
      const f = document.createElement('iframe');
      f.onload = r;
      f.src = src;
      document.body.append(f);
    }), origin + (origin === bed.editorServer.origin ? '/other.html' : '/pages/field.html'));
  }
  const others = p.frames().filter((f) => f.parentFrame() === p.mainFrame() && f !== p.film);
  await others[0].evaluate(() => window.tell({ op: 'clips', seq: 'sibling' }));
  await others[1].evaluate(() => parent.frames[0].postMessage({ source: 'frindlewick-studio', type: 'stage', op: 'clips', seq: 'film-origin' }, '*'));
  assert.ok(Array.isArray(await ask(p, 'clips')));
  const answered = await p.evaluate(() => window.got.filter((m) => m.type === 'stage').map((m) => m.seq));
  assert.deepEqual(answered, [1]);
  await p.close();
});

test('a message sent while the stage\'s modules load is answered once they are in; a film no editor frames loads none', async () => {
  const p = await browser.newPage({ viewport: { width: W, height: H } });
  p.setDefaultTimeout(60000);
  let letGo, isHeld;
  const gate = new Promise((r) => { letGo = r; });
  const held = new Promise((r) => { isHeld = r; });
  await p.route('**/__film/stage-protocol.mjs', async (route) => {
    isHeld();
    await gate;
    await route.continue();
  });
  await p.goto(bed.editorServer.origin + '/index.html');
  await p.evaluate((src) => { window.openFilm(src); }, bed.filmServer.origin + '/one/film.html');
  // The film asked for the stage's entry: its start listens already, the stage itself is not in.
  await held;
  await p.evaluate(() => { window.early = window.ask('clips'); });
  letGo();
  const early = await p.evaluate(() => window.early);
  assert.equal(early.error, undefined, early.error);
  assert.equal(early.result.length, 1);
  assert.deepEqual(early.result, await ask(p, 'clips'));
  await p.close();

  const alone = await browser.newPage();
  const asked = [];
  alone.on('request', (r) => asked.push(new URL(r.url()).pathname));
  await alone.goto(bed.filmServer.origin + '/one/film.html', { waitUntil: 'load' });
  assert.ok(asked.some((a) => a.endsWith('/__film/timeline.mjs')), asked.join(' '));
  assert.deepEqual(asked.filter((a) => a.includes('stage-')), []);
  await alone.close();
});
