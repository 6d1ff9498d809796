// The film module's player helpers: clip kinds, addresses, spans and source times, fades, picture
// places, sound roles, and the film-level readers the player starts from. Reading, checking and
// writing are compared with the engine case by case in film-doc-agree.mjs.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as fd from '../../../web/shared/film-doc.mjs';

const stage = { w: 1920, h: 1080 };

test('clip kinds by file name', () => {
  const cases = [
    // src, clipKind, isStill, isPage, hasPicture
    ['photo', null, false, false, false],
    ['.png', null, false, false, false],
    ['a/b.PNG', 'still', true, false, true],
    ['clip.MP4', 'video', false, false, true],
    ['mp4', 'video', false, false, true],
    ['page.HTM', 'page', false, true, true],
    ['shots/Intro.html', 'page', false, true, true],
    ['notes.txt', null, false, false, false],
    ['c.weba', 'sound', false, false, false],
    ['a.mp3', 'sound', false, false, false],
    ['a.b/c', null, false, false, false],
    [5, null, false, false, false],
    [undefined, null, false, false, false],
  ];
  for (const [src, kind, still, page, picture] of cases) {
    assert.equal(fd.clipKind(src), kind, `clipKind ${src}`);
    assert.equal(fd.isStill(src), still, `isStill ${src}`);
    assert.equal(fd.isPage(src), page, `isPage ${src}`);
    assert.equal(fd.hasPicture(src), picture, `hasPicture ${src}`);
  }
});

test('kindOf and clipSpeed of clips', () => {
  const cases = [
    // clip, kind, speed
    [{ src: 'a.mp4', sound: true }, 'sound', 1],
    [{ src: 'a.mp4', sound: 'true' }, 'video', 1],
    [{ src: 'a.mp3', sound: true }, 'sound', 1],
    [{ src: 'a.mp4', speed: 200 }, 'video', 1],
    [{ src: 'a.mp4', speed: '2' }, 'video', 1],
    [{ src: 'a.mp4', speed: 100 }, 'video', 100],
    [{ src: 'a.mp4', speed: 0.1 }, 'video', 0.1],
    [{ src: 'a.mp4', speed: 0.05 }, 'video', 1],
    [{ src: 'a.mp4', speed: NaN }, 'video', 1],
    [{ src: 'a.mp3', speed: 0.5 }, 'sound', 0.5],
    [{ src: 'p.html', speed: 2 }, 'page', 1],
    [{ src: 'p.png', speed: 2 }, 'still', 1],
    [{ src: 'x.txt', speed: 3 }, null, 3],
    [null, null, 1],
  ];
  for (const [clip, kind, speed] of cases) {
    assert.equal(fd.kindOf(clip), kind, JSON.stringify(clip));
    assert.equal(fd.clipSpeed(clip), speed, JSON.stringify(clip));
  }
});

test('srcHref escapes paths and keeps addresses', () => {
  const cases = [
    ['shots/a#1?.html', 'shots/a%231%3F.html'],
    ['data:text/plain,a#b', 'data:text/plain,a#b'],
    ['my clip 100%.mp4', 'my clip 100%25.mp4'],
    ['C:/a.mp4', 'C:/a.mp4'],
    ['https://x.test/a?b#c', 'https://x.test/a?b#c'],
    ['1a:b.mp4', '1a:b.mp4'],
    ['中文#.png', '中文%23.png'],
  ];
  for (const [src, href] of cases) assert.equal(fd.srcHref(src), href, src);
  assert.throws(() => fd.srcHref(undefined), TypeError);
  assert.throws(() => fd.srcHref(5), { name: 'TypeError', message: 'src.replace is not a function' });
});

test('mediaPlays at the rates a browser plays', () => {
  const cases = [[0.0625, true], [16, true], [1, true], [16.01, false], [0.06, false], [NaN, false], [-1, false]];
  for (const [rate, plays] of cases) assert.equal(fd.mediaPlays(rate), plays, String(rate));
  assert.equal(fd.MEDIA_RATE_MIN, 1 / 16);
  assert.ok(Object.isFrozen(fd.DEFAULT_STAGE));
});

test('clipSpan of each kind', () => {
  const cases = [
    // clip, native, span
    [{ src: 'p.png', time: [0, 4] }, undefined, { from: 0, to: 4, speed: 1, length: 4 }],
    [{ src: 'p.png', time: [1, 4] }, 100, { from: 1, to: 4, speed: 1, length: 3 }],
    [{ src: 'p.html' }, 3, { from: 0, to: 3, speed: 1, length: 3 }],
    [{ src: 'p.html', time: [0, 4] }, undefined, { from: 0, to: 4, speed: 1, length: 4 }],
    [{ src: 'p.html', time: [0, 8] }, 3, { from: 0, to: 8, speed: 1, length: 8 }],
    [{ src: 'a.mp4', time: [2, 6], speed: 2 }, 10, { from: 2, to: 6, speed: 2, length: 2 }],
    [{ src: 'a.mp4', time: [2] }, 10, { from: 2, to: 10, speed: 1, length: 8 }],
    [{ src: 'a.mp4', time: [-0.0000005, 1] }, 10, { from: -0.0000005, to: 1, speed: 1, length: 1.0000005 }],
    [{ src: 'a.mp4', time: [1, 3] }, undefined, { from: 1, to: 3, speed: 1, length: 2 }],
    [{ src: 'a.mp4', time: [1, 3] }, -5, { from: 1, to: 3, speed: 1, length: 2 }],
    [{ src: 'a.mp4', time: [3, 3] }, 10, { from: 3, to: 3, speed: 1, length: 0 }],
    [{ src: 'a.mp4', time: [0, 10.0000005] }, 10, { from: 0, to: 10.0000005, speed: 1, length: 10.0000005 }],
    [{ src: 'a.mp3', speed: 0.5 }, 4, { from: 0, to: 4, speed: 0.5, length: 8 }],
  ];
  for (const [clip, native, span] of cases) assert.deepEqual(fd.clipSpan(clip, native), span, JSON.stringify([clip, native]));
});

test('clipSpan refusals name the clip and the numbers', () => {
  const part = '(#t= is a part of the file, within [0, its length]).';
  const cases = [
    [{ src: 'p.png', time: [4] }, 10, /^intro: a still has no length of its own — .*photo\.png#t=0,4"\.\n {2}On a video or a sound #t= is a trim/],
    [{ src: 'p.png', time: [0, 0] }, 10, /^intro: a still has no length of its own/],
    [{ src: 'p.html' }, undefined, /^intro: this page has no duration, so it has no end of its own — .*\n {2}A page with a duration plays all of it/],
    [{ src: 'a.mp4' }, undefined, /^intro: no length to trim against\.$/],
    [{ src: 'a.mp4', time: [2] }, 0, /^intro: no length to trim against\.$/],
    [{ src: 'a.mp4', time: [2, 12] }, 10, `intro: #t=2,12 ends past the file's length of 10 s ${part}`],
    [{ src: 'a.mp4', time: [11] }, 10, `intro: #t=11,10 has to end after it starts.`],
    [{ src: 'a.mp4', time: [12, 13] }, 10, `intro: #t=12,13 ends past the file's length of 10 s ${part}`],
    [{ src: 'a.mp4', time: [-1, 2] }, 10, `intro: #t=-1,… starts below 0 ${part}`],
    [{ src: 'a.mp4', time: [5, 2] }, 10, 'intro: #t=5,2 has to end after it starts.'],
  ];
  for (const [clip, native, message] of cases) {
    assert.throws(() => fd.clipSpan(clip, native, 'intro'), { message }, JSON.stringify(clip));
  }
  assert.throws(() => fd.clipSpan({ src: 'a.mp4' }), { message: 'clip: no length to trim against.' });
});

test('sourceAt holds a page within its duration and nothing else', () => {
  const page = { src: 'p.html' };
  const video = { src: 'a.mp4' };
  const cases = [
    [{ from: 0, speed: 1 }, 10, page, 5, 4.999],
    [{ from: 0, speed: 1 }, -2, page, 5, 0],
    [{ from: 0, speed: 1 }, 2, page, 5, 2],
    [{ from: 0, speed: 1 }, 10, page, undefined, 10],
    [{ from: 2, speed: 2 }, 1.5, video, 10, 5],
    [{ from: 0, speed: 1 }, 30, video, 10, 30],
    [{ from: 1, speed: 1 }, -3, video, 10, -2],
  ];
  for (const [span, local, clip, native, t] of cases) {
    assert.equal(fd.sourceAt(span, local, clip, native), t, JSON.stringify([span, local, clip.src, native]));
  }
});

test('clipFade takes the first own entry only', () => {
  const cases = [
    [undefined, null],
    ['x', null],
    [[{ at: '#a', fade: [1, 1] }, { fade: [0, 0.5] }], [0, 0.5]],
    [[{ fade: [0, 0] }], null],
    [[{ fade: [1, 'x'] }, { fade: [1, 1] }], null],
    [[{ fade: [1, -1] }], null],
    [[{ fade: [1, 2, 3] }], null],
    [[{ fade: [1, Infinity] }], null],
    [[{ at: null, fade: [1, 1] }], null],
    [[[1, 1], { fade: [2, 0] }], [2, 0]],
  ];
  for (const [overrides, fade] of cases) assert.deepEqual(fd.clipFade({ src: 'a.mp4', overrides }), fade, JSON.stringify(overrides));
  const own = [1, 2];
  const got = fd.clipFade({ overrides: [{ fade: own }] });
  assert.notEqual(got, own);
  assert.equal(fd.clipFade(null), null);
});

test('fadeGain ramps up and down, and fades too long are shortened alike', () => {
  const cases = [
    // local, length, fade, gain
    [0, 4, [1, 1], 0], [0.5, 4, [1, 1], 0.5], [2, 4, [1, 1], 1], [3.5, 4, [1, 1], 0.5], [4, 4, [1, 1], 0],
    [1, 4, [3, 3], 0.5], [2, 4, [3, 3], 1], [3, 4, [3, 3], 0.5],
    [0, 4, [0, 1], 1], [3.5, 4, [0, 1], 0.5], [-1, 4, [1, 1], 0], [5, 4, [1, 1], 0],
    [0, 4, null, 1], [0, 0, [1, 1], 1], [0, NaN, [1, 1], 1],
  ];
  for (const [local, length, fade, gain] of cases) assert.equal(fd.fadeGain(local, length, fade), gain, JSON.stringify([local, length, fade]));
  const fitted = [
    [[3, 3], 4, [2, 2]], [[1, 3], 2, [0.5, 1.5]], [[1, 1], 4, [1, 1]], [null, 4, null], [[1, 1], 0, null], [[1, 1], -1, null],
  ];
  for (const [fade, length, want] of fitted) assert.deepEqual(fd.fittedFade(fade, length), want, JSON.stringify([fade, length]));
});

test('pictureRect places each kind on the stage', () => {
  const cases = [
    // kind, own, box, rect
    ['video', undefined, undefined, { x: 0, y: 0, w: 1920, h: 1080, r: 0 }],
    ['page', { w: 1280, h: 720 }, undefined, { x: 320, y: 180, w: 1280, h: 720, r: 0 }],
    ['page', { w: 1920, h: 1080 }, { x: 0, y: 0, w: 1000, h: 1000 }, { x: 0, y: 218.75, w: 1000, h: 562.5, r: 0 }],
    ['still', { w: 1920, h: 1080 }, { x: 10, y: 20, w: 100 }, { x: 10, y: 20, w: 100, h: 56.25, r: 0 }],
    ['still', { w: 400, h: 200 }, { x: 0, y: 0, h: 50 }, { x: 0, y: 0, w: 100, h: 50, r: 0 }],
    ['video', { w: 640, h: 480 }, { x: 5, y: 6 }, { x: 5, y: 6, w: 640, h: 480, r: 0 }],
    ['video', { w: 0, h: 480 }, { x: 5, y: 6, r: 8 }, { x: 5, y: 6, w: 1920, h: 1080, r: 8 }],
    ['video', { w: 640, h: 480 }, { x: 0, y: 0, w: 100, h: 100 }, { x: 0, y: 0, w: 100, h: 100, r: 0 }],
    ['page', { w: 100, h: 100 }, { x: 10, y: 10, w: 400, h: 200, r: -5 }, { x: 110, y: 10, w: 200, h: 200, r: -5 }],
    ['page', undefined, { x: 0, y: 0, w: 960 }, { x: 0, y: 0, w: 960, h: 540, r: 0 }],
  ];
  for (const [kind, own, box, rect] of cases) assert.deepEqual(fd.pictureRect(kind, own, stage, box), rect, JSON.stringify([kind, own, box]));
});

test('soundRole by folder, then by the words of the file name', () => {
  const cases = [
    ['assets/audio/vo/02-turn.m4a', 'voice'],
    ['assets/music/sfx/boom.wav', 'sfx'],
    ['assets/sfx/music/boom.wav', 'music'],
    ['theme.mp3', 'music'],
    ['01-bed.wav', 'music'],
    ['beats.mp3', 'voice'],
    ['Sound-Effects/Door.WAV', 'sfx'],
    ['bgm/x.mp3', 'music'],
    ['narration/a.mp3', 'voice'],
    ['a/b/whoosh_2.wav', 'sfx'],
    ['a/b/whooshy.wav', 'voice'],
    ['loop.music.ogg', 'music'],
    ['hitman.mp3', 'voice'],
    ['scene.mp4', 'voice'],
    ['fx.score.wav', 'music'],
    ['my sfx/a.wav', 'voice'],
  ];
  for (const [src, role] of cases) assert.equal(fd.soundRole(src), role, src);
});

test('parseFilm: the film, one whole-film problem, or every problem listed', () => {
  assert.deepEqual(fd.parseFilm({ tracks: [] }), { stage: { w: 1920, h: 1080 }, tracks: [] });
  assert.throws(() => fd.parseFilm({ stage: { w: 10.5, h: 1 }, tracks: [] }), {
    message: 'film.html wants a picture size of positive whole numbers: <meta name="viewport" content="width=1920, height=1080"> (without one, it is 1920 × 1080).',
  });
  const two = { tracks: [{ clips: [{ src: 'a.mp4', at: -1 }, { src: 'b.txt' }] }] };
  assert.throws(() => fd.parseFilm(two), {
    message: 'film.html has 2 problems:\n  tracks[0].clips[0] "a.mp4": at has to be seconds from the film\'s start (0 or more).' +
      '\n  tracks[0].clips[1] "b.txt": src has to be a web page (.html), a video, a picture or a sound file — "b.txt" is none of them.',
  });
  assert.throws(() => fd.parseFilm({ tracks: [5] }), { message: 'film.html has 1 problem:\n  tracks[0]: a track is a <section> of clips.' });
  for (const v of [undefined, null, 'x', [], { tracks: {} }]) assert.equal(fd.readFilm(v).whole, true, JSON.stringify(v));
});

test('filmHead is the text around the tracks, or all of a text with problems', () => {
  const cases = [
    ['<head><title>x</title></head><body>\n<section></section>\n</body></html>\n', '<head><title>x</title></head><body></body></html>\n'],
    ['<section><img src="a.png#t=0,1"></section>', ''],
    ['<p>x</p>', '<p>x</p>'],
    ['<head><script>s()</script></head><body></body>', '<head><script>s()</script></head><body></body>'],
    ['', ''],
  ];
  for (const [text, head] of cases) assert.equal(fd.filmHead(text), head, text);
});

test('layout places are string indices, even after text beyond ASCII', () => {
  const text = '<title>日本😀</title><body>\n<!-- é -->\n<section>\n  <img id="a" src="a.png#t=0,1">\n</section>\n</body>';
  const { layout, doc } = fd.readFilmFile(text);
  assert.equal(doc.tracks[0].clips[0].id, 'a');
  const clip = layout.tracks[0].clips[0];
  assert.equal(text.slice(clip.start, clip.end), '<img id="a" src="a.png#t=0,1">');
  assert.equal(text.slice(layout.tracks[0].lead[0].start, layout.tracks[0].lead[0].end), '<!-- é -->');
  assert.equal(text.slice(layout.bodyEnd), '</body>');
  assert.equal(fd.filmHtml(fd.readFilmFile(text).value, text), text);
});

test('declarations and clipIdFor, as the reader and the checks use them', () => {
  assert.deepEqual(fd.declarations('Color:red;;background:url(a;b)'), [['color', 'red'], ['background', 'url(a;b)']]);
  assert.deepEqual(fd.declarations('a'), [['a', '']]);
  assert.deepEqual(fd.declarations(' : x; content: "a;b"'), [['', 'x'], ['content', '"a;b"']]);
  const cases = [
    ['assets/audio/vo/02-turn.m4a', [], '02-turn'],
    ['a/My Clip!!.mov', ['My-Clip', 'My-Clip-2'], 'My-Clip-3'],
    ['!!!.mp4', [], 'clip'],
    ['.mp4', [], 'clip'],
    ['a\\b\\日本 語.png', [], '日本-語'],
  ];
  for (const [src, used, id] of cases) assert.equal(fd.clipIdFor(src, new Set(used)), id, src);
});
