// Edits of film.html made in place on the loaded film page, and picking what is on top under a
// stage point, in Chromium over the film server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { readFilmFile } from '../../../web/shared/film-doc.mjs';
import { tempFolder, serveFolder, launchChromium, ffmpeg, openFilmPage } from './harness.mjs';

const W = 64;
const H = 36;
const film = (body, head = '') => `<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=${W}, height=${H}">${head}</head><body>
${body}
</body></html>`;

// A page of the stage's size: a box faded out over a box that shows, and room around them.
const layered = `<!doctype html><html><head><style>html,body{margin:0;height:100%}
div{position:absolute;left:10px;top:10px;width:20px;height:10px}
#under{background:rgb(0,255,0)}#gone{background:red;opacity:0}
.tag{position:absolute;left:40px;top:20px;width:8px;height:8px;margin:0;background:blue}</style></head><body>
<div id="under">under</div><div id="gone"></div><p class="tag"></p><p class="tag"></p><script>
window.film = { duration: 4, width: ${W}, height: ${H}, ready: true, frame() {} };
</script></body></html>`;

const texts = {
  'pages/layered.html': layered,
  'media/.keep': '',
  'edit/film.html': film(`<section><img id="s" src="../media/s.png#t=0,2"><img id="b" src="../media/b.png#t=0,2" at="2"></section>
<section><video id="v" src="../media/v.mp4"></video></section>`, '<style>img{opacity:1}</style>'),
  'pick/film.html': film('<section><iframe id="c" src="../pages/layered.html" style="left: 0px; top: 0px; width: 32px"></iframe></section>'),
};
const dir = tempFolder(texts);
ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=16x10', '-frames:v', '1', join(dir, 'media/s.png'));
ffmpeg('-f', 'lavfi', '-i', 'color=c=blue:s=16x10', '-frames:v', '1', join(dir, 'media/b.png'));
ffmpeg('-f', 'lavfi', '-i', 'color=c=0x202020:s=32x18:r=10:d=4', '-c:v', 'libx264', '-preset', 'ultrafast',
  '-pix_fmt', 'yuv420p', join(dir, 'media/v.mp4'));

let server, browser;
before(async () => {
  [server, browser] = await Promise.all([serveFolder(dir), launchChromium()]);
});
after(() => Promise.all([browser?.close(), server?.stop()]));

const loaded = (path) => openFilmPage(browser, server.origin, path, { width: W, height: H });

const valueOf = (name) => structuredClone(readFilmFile(texts[name]).value);
const update = (page, value, head = null) => page.evaluate(([v, h]) => window.__filmEditor.update(v, h), [value, head]);
const watch = (page, t) => page.evaluate((t) => window.__filmEditor.watch(t, null), t);
// Marks every clip element, so a test can tell a kept element from a new one.
const mark = (page) => page.evaluate(() => document.querySelectorAll('section > *').forEach((e) => { e.kept = true; }));
const elements = (page) => page.evaluate(() => [...document.querySelectorAll('section')].map((s) =>
  [...s.children].map((e) => [e.id, !!e.kept, e.getAttribute('src')])));

test('an edit of at keeps the element; a new src gets a new one and the old one goes', async () => {
  const page = await loaded('/edit/film.html');
  await watch(page, 0.5);
  await mark(page);
  const v = valueOf('edit/film.html');
  v.tracks[0].clips[1].at = 0.25; // b now covers 0.5 too, drawn over s
  assert.equal(await update(page, v, texts['edit/film.html']), true);
  assert.deepEqual((await elements(page)).map((s) => s.map(([id, kept]) => [id, kept])), [[['s', true], ['b', true]], [['v', true]]]);
  // The picture at the moment shown changes at once.
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#b').style.getPropertyValue('visibility'), window.__filmCuts()[1]]),
    ['visible', { id: 'b', src: '../media/b.png', at: 0.25, end: 2.25 }]);

  v.tracks[0].clips[0].src = '../media/b.png';
  assert.equal(await update(page, v), true);
  const got = await elements(page);
  assert.deepEqual(got[0].map(([id, kept]) => [id, kept]), [['s', false], ['b', true]]);
  assert.equal(got[0][0][2], '../media/b.png#t=0,2');
  assert.equal(await page.evaluate(() => document.querySelectorAll('#s').length), 1);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('a head that differs only in its viewport tag is changed in place; another style rule reloads', async () => {
  const page = await loaded('/edit/film.html');
  const text = texts['edit/film.html'];
  const v = valueOf('edit/film.html');
  assert.equal(await update(page, v, text.replace(`width=${W}, height=${H}`, 'width=640, height=360')), true);
  assert.equal(await update(page, v, text.replace('opacity:1', 'opacity:0.5')), false);
  // A value with problems is refused; the film stays as it was.
  assert.equal(await update(page, { stage: { w: W, h: H }, tracks: [{ clips: [{ src: 'x.png' }] }] }), false);
  assert.equal(await page.evaluate(() => window.__filmCuts().length), 3);
  await page.close();
});

test('a new track adds one section; a new stage sizes the body, the viewport and the film', async () => {
  const page = await loaded('/edit/film.html');
  await watch(page, 0.5);
  const v = valueOf('edit/film.html');
  v.tracks.push({ clips: [{ id: 'n', src: '../media/s.png', time: [0, 1] }] });
  v.stage = { w: H, h: W };
  assert.equal(await update(page, v), true);
  const got = await page.evaluate(() => {
    const sections = [...document.querySelectorAll('section')];
    const n = document.querySelector('#n');
    const r = document.querySelector('#s').getBoundingClientRect();
    return {
      sections: sections.length, last: sections[2].contains(n), display: sections[2].style.display,
      body: [document.body.style.width, document.body.style.height],
      viewport: document.querySelector('meta[name=viewport]').content,
      film: [window.film.width, window.film.height],
      still: [r.width, r.height],
    };
  });
  assert.deepEqual(got, {
    sections: 3, last: true, display: 'contents', body: [`${H}px`, `${W}px`], viewport: `width=${H}, height=${W}`,
    film: [H, W], still: [H, W],
  });
  assert.equal((await elements(page))[0].length, 2);
  assert.deepEqual(page.problems, []);
  await page.close();
});

test('pick: the clip on an empty part of its page, an element under a faded one, null outside', async () => {
  const page = await loaded('/pick/film.html');
  await watch(page, 0.5);
  const pick = (x, y) => page.evaluate(([x, y]) => window.__filmEditor.pick(x, y), [x, y]);
  // The page is 64 x 36 of its own, drawn at half size in the top-left corner.
  assert.deepEqual(await pick(2, 2), { clip: 'c', kind: 'page', quad: [[0, 0], [32, 0], [32, 18], [0, 18]] });
  assert.equal(await pick(50, 30), null);
  const under = await pick(8, 7);
  assert.deepEqual(under, {
    clip: 'c', kind: 'element', quad: [[5, 5], [15, 5], [15, 10], [5, 10]], at: '#under', tag: 'div', text: 'under',
    style: under.style,
  });
  assert.equal(under.style['background-color'], 'rgb(0, 255, 0)');
  assert.deepEqual(Object.keys(under.style), ['color', 'font-family', 'font-size', 'font-weight', 'line-height',
    'letter-spacing', 'text-align', 'background-color', 'opacity', 'border-radius']);
  // Two of a kind, the later one on top: named by its place among its parent's children of its tag.
  const tag = await pick(22, 12);
  assert.deepEqual([tag.at, tag.n, tag.tag, tag.text], ['p:nth-of-type(2)', undefined, 'p', null]);
  await page.close();
});
