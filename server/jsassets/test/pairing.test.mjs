// Clips and their elements in Chromium: for texts a browser parses otherwise than the film's reader,
// either every clip drives its own element or the reader reports a problem, which the page throws.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFilmFile } from '../../../web/shared/film-doc.mjs';
import { tempFolder, serveFolder, launchChromium, ffmpeg } from './harness.mjs';
import { join } from 'node:path';

const head = `<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=64, height=36"></head><body>
`;
const a = '<img id="a" src="../media/a.png#t=0,1">';
const b = '<img id="b" src="../media/b.png#t=1,2" at="1">';

// Each text holds clip a (0 to 1 s) and clip b (1 to 2 s) in some hostile form.
const texts = {
  'open-comment': `${head}<section><!--> ${a} -->${b}</section></body></html>`,
  'open-dash-comment': `${head}<section><!---> ${a} -->${b}</section></body></html>`,
  'bang-comment': `${head}<!-- x --!> <section>${a}</section> -->\n<section>${b}</section></body></html>`,
  'self-closed': `${head}<section><video id="v" src="v.mp4"/>${a}${b}</section></body></html>`,
  'self-closed-audio': `${head}<section><audio id="s" src="s.wav"/>\n${a}</section><section>${b}</section></body></html>`,
  'nbsp-name': `${head}<section><img\u00a0id="x" src="../media/b.png#t=0,1">${a}${b}</section></body></html>`,
  'after-body': `${head}<section>${a}</section></body><section>${b}</section></html>`,
  'after-html': `${head}<section>${a}</section></html>\n<section>${b}</section>`,
  'twice': `${head}<section><img id="b" id="a" src="../media/a.png#t=0,1">${b.replace('id="b"', '')}</section></body></html>`,
  // Read alike with no problem: the id a browser does not see, and a plain film of two tracks.
  'nbsp-attribute': `${head}<section><img src="../media/a.png#t=0,1"\u00a0id="a">${b}</section></body></html>`,
  'plain': `${head}<section>${b}</section><section><img src="../media/a.png#t=0,1"></section></body></html>`,
};

let server;
let browser;
before(async () => {
  const files = {};
  for (const [name, text] of Object.entries(texts)) files[`${name}/film.html`] = text;
  const dir = tempFolder({ ...files, 'media/.keep': '' });
  for (const [png, colour] of [['a.png', 'red'], ['b.png', 'blue']]) {
    ffmpeg('-f', 'lavfi', '-i', `color=c=${colour}:s=16x9`, '-frames:v', '1', join(dir, 'media', png));
  }
  server = await serveFolder(dir);
  browser = await launchChromium();
});
after(() => Promise.all([browser?.close(), server?.stop()]));

// What a film page makes of its clips once loaded, and which is visible at t.
async function clipsAt(page, t) {
  return page.evaluate(async (t) => {
    await window.film.ready;
    window.filmHost.time(t);
    await window.film.frame(t);
    const sections = Array.from(document.body.querySelectorAll(':scope > section'));
    return window.__filmEditor.stage.clips().map((r) => ({
      id: r.id, named: r.node.hasAttribute('id'), nodeId: r.node.id, tag: r.node.localName,
      track: sections.indexOf(r.node.parentElement), ti: r.ti,
      visible: r.node.style.getPropertyValue('visibility') === 'visible',
    }));
  }, t);
}

for (const [name, text] of Object.entries(texts)) {
  test(`${name}: every clip drives its own element, or the reader says why not`, async () => {
    const { problems } = readFilmFile(text);
    const page = await browser.newPage({ viewport: { width: 64, height: 36 } });
    try {
      if (problems.length) {
        const thrown = page.waitForEvent('pageerror');
        await page.goto(`${server.origin}/${name}/film.html`);
        const want = problems.length === 1
          ? problems[0]
          : `film.html has ${problems.length} problems:` + problems.map((p) => '\n  ' + p).join('');
        assert.equal((await thrown).message, want);
        return;
      }
      await page.goto(`${server.origin}/${name}/film.html`);
      await page.waitForFunction(() => window.film);
      const clips = await clipsAt(page, 0.5);
      assert.deepEqual(clips.map((c) => c.id).sort(), ['a', 'b']);
      for (const c of clips) {
        assert.equal(c.tag, 'img', c.id);
        assert.equal(c.track, c.ti, c.id);
        if (c.named) assert.equal(c.nodeId, c.id);
        assert.equal(c.visible, c.id === 'a', `${c.id} at 0.5 s`);
      }
      const later = await clipsAt(page, 1.5);
      for (const c of later) assert.equal(c.visible, c.id === 'b', `${c.id} at 1.5 s`);
    } finally {
      await page.close();
    }
  });
}

test('the hostile forms are problems of the reader', () => {
  const accepted = ['nbsp-attribute', 'plain'];
  for (const [name, text] of Object.entries(texts)) {
    assert.equal(readFilmFile(text).problems.length === 0, accepted.includes(name), name);
  }
});
