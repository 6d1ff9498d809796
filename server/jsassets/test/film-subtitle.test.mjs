// The subtitle module in node: language guesses, reading stored styles, the CSS of a line, the word
// being said, the line at a moment, fades, the frame's layer and the file writers.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as S from '../js/film-subtitle.mjs';

const cue = (startMs, durMs, text, more = {}) => ({ startMs, durMs, text, ...more });

test('the language of a text is told by its script, never for Latin letters or one Han character', () => {
  const cases = [
    ['今日はいい天気ですね', 'ja'], // kana with kanji
    ['我们沿着河岸走', 'zh'],
    ['河', null], // one Han character scores 1
    ['Hello there', null],
    ['안녕하세요', 'ko'],
    ['Привет', 'ru'],
    ['', null],
  ];
  for (const [text, want] of cases) assert.equal(S.filmSubtitleLanguageOf(text), want, text);
  // Only the first 4000 UTF-16 units are looked at.
  assert.equal(S.filmSubtitleLanguageOf('a'.repeat(4000) + '我们沿着河岸走'), null);
});

test('subtitle languages: zh is not zh-TW, en-GB is en, an empty code is none', () => {
  const cases = [
    ['zh', 'zh-TW', false],
    ['en', 'en-GB', true],
    ['en-US', 'en', true],
    ['', '', false],
    ['EN', 'en', false], // case counts
  ];
  for (const [a, b, want] of cases) assert.equal(S.sameFilmSubtitleLanguage(a, b), want, `${a} ${b}`);
  assert.equal(S.isFilmSubtitleLanguage('zh-TW'), true);
  assert.equal(S.isFilmSubtitleLanguage('zh-tw'), false);
  assert.equal(S.FILM_SUBTITLE_LANGUAGES.length, 16);
});

test('stored styles are read field by field, each unreadable field falling back alone', () => {
  const def = S.parseFilmSubtitleStyle(null);
  assert.deepEqual(def, S.FILM_SUBTITLE_DEFAULT);
  assert.deepEqual(Object.keys(def), ['on', 'pos', 'maxWidthPct', 'align', 'font', 'fill', 'stroke', 'shadow', 'box',
    'karaoke', 'language', 'bilingual', 'fadeMs']);
  for (const v of [{}, [], 'x', 7]) assert.deepEqual(S.parseFilmSubtitleStyle(v), def);

  const noStroke = S.parseFilmSubtitleStyle({ stroke: null });
  assert.equal(noStroke.stroke, null);
  assert.deepEqual(noStroke.shadow, S.FILM_SUBTITLE_LOOKS.outline.shadow);
  assert.equal(S.parseFilmSubtitleStyle({ size: 'lg' }).font.sizePct, 5.2);
  assert.equal(S.parseFilmSubtitleStyle({ size: 'lg', font: { sizePct: 3 } }).font.sizePct, 3);
  assert.equal(S.parseFilmSubtitleStyle({ font: { sizePct: 50 } }).font.sizePct, 10);
  assert.equal(S.parseFilmSubtitleStyle({ font: { sizePct: '6' } }).font.sizePct, 4);
  assert.equal(S.parseFilmSubtitleStyle({ look: 'bar', box: { opacity: 2 } }).box.opacity, 1);
  assert.equal(S.parseFilmSubtitleStyle({ language: 'xx' }).language, null);
  assert.equal(S.parseFilmSubtitleStyle({ language: 'es' }).language, 'es');
  assert.deepEqual(S.parseFilmSubtitleStyle({ pos: { x: 2, y: -1 } }).pos, { x: 1, y: 0 });
  assert.deepEqual(S.parseFilmSubtitleStyle({ pos: { x: 0.2 } }).pos, { x: 0.5, y: 0.94 });
  assert.equal(S.parseFilmSubtitleStyle({ fill: '   ' }).fill, '#ffffff');
  // A layer the look lacks is read over that layer's own defaults; a look's layer over the look's.
  assert.deepEqual(S.parseFilmSubtitleStyle({ box: { padYEm: 9 } }).box,
    { color: '#000000', opacity: 0.62, radiusEm: 0.08, padXEm: 0.4, padYEm: 2 });
  assert.deepEqual(S.parseFilmSubtitleStyle({ look: 'yellow', stroke: { widthEm: 0.1 } }).stroke,
    { widthEm: 0.1, color: '#000000' });
  assert.deepEqual(S.parseFilmSubtitleStyle({ karaoke: { mode: 'spin' } }).karaoke, { mode: 'box', color: '#ffd400' });
  // The argument is never changed.
  const stored = { look: 'bar', box: { opacity: 2 } };
  S.parseFilmSubtitleStyle(stored);
  assert.deepEqual(stored, { look: 'bar', box: { opacity: 2 } });
});

test('a look is matched from the style itself, whatever its size', () => {
  const def = S.parseFilmSubtitleStyle(null);
  assert.equal(S.matchFilmSubtitleLook({ ...def, font: { ...def.font, sizePct: 6 } }), 'outline');
  assert.equal(S.matchFilmSubtitleLook({ ...def, fill: '#fffffe' }), null);
  for (const id of S.FILM_SUBTITLE_LOOK_IDS) assert.equal(S.matchFilmSubtitleLook(S.parseFilmSubtitleStyle({ look: id })), id);
});

test('a style never moved sits higher on a vertical frame; a moved one stays', () => {
  const def = S.parseFilmSubtitleStyle(null);
  assert.deepEqual(S.filmSubtitleStyleFor(def, { w: 1080, h: 1920 }).pos, { x: 0.5, y: 0.72 });
  assert.equal(S.filmSubtitleStyleFor(def, { w: 1920, h: 1080 }), def);
  const moved = S.parseFilmSubtitleStyle({ pos: { x: 0.5, y: 0.9 } });
  assert.deepEqual(S.filmSubtitleStyleFor(moved, { w: 1080, h: 1920 }).pos, { x: 0.5, y: 0.9 });
  assert.deepEqual(def.pos, { x: 0.5, y: 0.94 });
});

test('font families, sizes and the CSS of a line', () => {
  assert.equal(S.cssFontFamily('Noto Serif SC'), `"Noto Serif SC", ${S.FILM_SUBTITLE_FONT_STACK}`);
  assert.equal(S.cssFontFamily('Georgia, serif'), 'Georgia, serif');
  assert.equal(S.cssFontFamily('  '), S.FILM_SUBTITLE_FONT_STACK);
  assert.equal(S.cssFontFamily('My "Font"'), `"My Font", ${S.FILM_SUBTITLE_FONT_STACK}`);

  const def = S.parseFilmSubtitleStyle(null);
  assert.equal(S.filmSubtitleFontSizePx(def, { w: 1920, h: 1080 }), 43);

  const css = S.filmSubtitleCss(def, { fontSize: '43px' });
  assert.equal(css.box.transform, 'translate(-50%, -100%)');
  assert.equal(css.text.marginBottom, '-0.725em');
  assert.equal(S.filmSubtitleCss(S.parseFilmSubtitleStyle({ look: 'bar' }), { fontSize: '1px' }).text.marginBottom, '-0.845em');
  const stroke = Object.fromEntries(Object.entries(css.text).filter(([k]) => /Stroke|paint/.test(k)));
  assert.equal(S.filmSubtitleCssText(stroke),
    '-webkit-text-stroke-width:0.055em;-webkit-text-stroke-color:rgba(0,0,0,0.84);paint-order:stroke fill');

  // The anchor follows the edge the line sits near.
  const at = (y, align = 'center') => S.filmSubtitleCss(S.parseFilmSubtitleStyle({ pos: { x: 0.25, y }, align }), { fontSize: '1px' });
  assert.equal(at(0.1).box.transform, 'translate(-50%, 0)');
  assert.equal(at(0.1).text.marginTop, '-0.725em');
  assert.equal(at(0.5).box.transform, 'translate(-50%, -50%)');
  assert.equal('marginTop' in at(0.5).text || 'marginBottom' in at(0.5).text, false);
  assert.equal(at(0.5, 'right').box.justifyContent, 'flex-end');
  assert.equal(at(0.1).box.left, '25%');

  // Box colours: #rgb and #rrggbb become rgba at the held opacity; other colours stay as written.
  const boxed = (color, opacity) =>
    S.filmSubtitleCss(S.parseFilmSubtitleStyle({ look: 'bar', box: { color, opacity } }), { fontSize: '1px' }).text.background;
  assert.equal(boxed('#000000', 0.62), 'rgba(0,0,0,0.62)');
  assert.equal(boxed(' #F0a ', 0.12345), 'rgba(255,0,170,0.123)');
  assert.equal(boxed('navy', 0.5), 'navy');

  const italic = S.parseFilmSubtitleStyle({ font: { italic: true, upper: true, letterSpacingEm: 0 } });
  const t = S.filmSubtitleCss(italic, { fontSize: '1px' }).text;
  assert.equal(t.fontStyle, 'italic');
  assert.equal(t.textTransform, 'uppercase');
  assert.equal('letterSpacing' in t, false);
});

test('cues as a style shows them: translations in place, merged when split less finely', () => {
  const line = { src: 'assets/vo/a.wav', line: 0, clip: 'c1' };
  const pieces = [
    cue(0, 1000, 'Hola', { ...line, part: 0, alt: { es: 'Hola a todos' } }),
    cue(1000, 1000, 'a', { ...line, part: 1, alt: { es: 'Hola a todos' } }),
    cue(2000, 500, 'todos', { ...line, part: 2, alt: { es: 'Hola a todos' } }),
  ];
  const plain = cue(3000, 500, 'untranslated', { src: 'b.wav', line: 0, words: [{ text: 'untranslated', startMs: 3000, durMs: 500 }] });
  const es = S.parseFilmSubtitleStyle({ language: 'es' });
  const shown = S.filmSubtitleShown([...pieces, plain], es);
  assert.equal(shown.length, 2);
  assert.deepEqual([shown[0].startMs, shown[0].durMs, shown[0].text], [0, 2500, 'Hola a todos']);
  assert.deepEqual(shown[1], plain);
  assert.notEqual(shown[1], plain);
  const bi = S.filmSubtitleShown(pieces, { ...es, bilingual: true });
  assert.deepEqual(bi.map((c) => c.text), ['Hola\nHola a todos', 'a\nHola a todos', 'todos\nHola a todos']);
  assert.equal(pieces[0].durMs, 1000);
  assert.deepEqual(S.filmSubtitleLanguagesIn([cue(0, 1, 'a', { alt: { fr: 'x', es: 'y' } }), cue(1, 1, 'b', { alt: { es: 'z', de: 'w' } })]),
    ['fr', 'es', 'de']);
});

test('the word being said', () => {
  const active = (pieces) => pieces.filter((p) => p.active).map((p) => p.text);
  const hello = cue(0, 1000, 'Hello world');
  assert.deepEqual(active(S.filmSubtitleWords(hello, 600)), ['world']);
  assert.deepEqual(active(S.filmSubtitleWords(hello, 100)), ['Hello']);
  assert.deepEqual(active(S.filmSubtitleWords(hello, 5000)), ['world']); // held at the last ms
  assert.deepEqual(S.filmSubtitleWords(cue(0, 1000, '...!'), 10), [{ text: '...!', active: false }]);
  const timed = cue(0, 1000, 'ignored', {
    speaker: 'Ana',
    words: [{ text: 'Hi', startMs: 0, durMs: 300 }, { text: 'there', startMs: 300, durMs: 300 }, { text: '!', startMs: 600, durMs: 100 }],
  });
  assert.deepEqual(S.filmSubtitleWords(timed, 350), [
    { text: 'Ana：', active: false },
    { text: 'Hi', active: false },
    { text: ' ', active: false },
    { text: 'there', active: true },
    { text: '!', active: false },
  ]);
  assert.equal(S.filmSubtitleText(timed), 'Ana：ignored');

  const word = (karaoke) => S.filmSubtitleCssText(S.filmSubtitleWordCss(S.parseFilmSubtitleStyle({ karaoke })));
  assert.equal(word({ mode: 'box', color: '#ffd400' }),
    'background-color:#ffd400;color:#000000;border-radius:0.18em;padding:0 0.14em;margin:0 -0.14em;' +
    'box-decoration-break:clone;-webkit-box-decoration-break:clone;-webkit-text-stroke:0');
  assert.match(word({ mode: 'box', color: '#123' }), /color:#ffffff/);
  assert.equal(word({ mode: 'color', color: 'red' }), 'color:red');
  assert.equal(word({ mode: 'pop', color: 'red' }), 'color:red;display:inline-block;transform:scale(1.08);transform-origin:50% 60%');
  assert.equal(word(null), '');
});

test('the line at a moment and its fade', () => {
  const cues = [cue(0, 1000, 'a'), cue(500, 1000, 'b'), cue(500, 200, 'c')];
  const at = (t) => S.filmSubtitleAt(cues, t)?.text ?? null;
  assert.deepEqual([0, 499, 500, 1499, 1500].map(at), ['a', 'a', 'b', 'b', null]);
  assert.equal(S.filmSubtitleAt([cue(0, 1000, 'x')], 1000), null);

  const c = cue(1000, 300, 'x');
  const op = (t, f) => S.filmSubtitleOpacity(c, t, f);
  assert.deepEqual([1000, 1075, 1150, 1225, 1300].map((t) => op(t, 200)), [0, 0.5, 1, 0.5, 0]);
  assert.deepEqual([1000, 1150, 1299].map((t) => op(t, 0)), [1, 1, 1]);
  assert.equal(op(900, 200), 0);
});

test('the layer of one frame: empty off or between cues, cue text never markup', () => {
  const def = S.parseFilmSubtitleStyle(null);
  const frame = { w: 320, h: 180 };
  const cues = [cue(0, 1000, 'Hello')];
  assert.equal(S.filmSubtitleFrameHtml(cues, { ...def, on: false }, frame, 500), '');
  assert.equal(S.filmSubtitleFrameHtml(cues, def, frame, 1000), '');
  const html = S.filmSubtitleFrameHtml([cue(0, 1000, '<img src=x onerror="alert(1)"> & co', { speaker: 'A<b>' })], def, frame, 10);
  assert.ok(html.startsWith('<div style="position:absolute;left:0;top:0;width:320px;height:180px;overflow:hidden;pointer-events:none">'));
  assert.ok(html.includes('>A&lt;b&gt;：&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; co</span></div></div>'));
  assert.equal((html.match(/</g) || []).length, 6); // three elements opened and closed, no more
  assert.match(html, /font-size:7px/);
  const faded = S.filmSubtitleFrameHtml(cues, { ...def, fadeMs: 200 }, frame, 100);
  assert.match(faded, /z-index:5;opacity:0\.5"/);
  const kara = S.filmSubtitleFrameHtml([cue(0, 1000, 'Hello <world>')], { ...def, karaoke: { mode: 'color', color: 'red' } }, frame, 600);
  assert.ok(kara.includes('Hello &lt;<span style="color:red">world</span>&gt;</span>'));
});

test('SRT, WebVTT and transcripts', () => {
  assert.equal(S.filmSubtitleSrt([cue(0, 1000, 'One'), cue(500, 1500, 'Two')]),
    '1\n00:00:00,000 --> 00:00:00,500\nOne\n\n2\n00:00:00,500 --> 00:00:02,000\nTwo\n');
  assert.equal(S.filmSubtitleSrt([cue(3723456, 100, 'x')]), '1\n01:02:03,456 --> 01:02:03,556\nx\n');
  assert.equal(S.filmSubtitleSrt([cue(0, 500, 'Hello', { speaker: 'Ana' })]), '1\n00:00:00,000 --> 00:00:00,500\nAna:Hello\n');
  assert.equal(S.filmSubtitleVtt([cue(0, 500, ' a<b ', { speaker: 'Ann' })]), 'WEBVTT\n\n00:00:00.000 --> 00:00:00.500\n<v Ann>a&lt;b\n');
  for (const write of [S.filmSubtitleSrt, S.filmSubtitleVtt, S.filmSubtitleTranscript]) {
    assert.equal(write([]), '');
    assert.equal(write([cue(0, 100, '  '), cue(0, 0, 'x')]), '');
  }
  assert.equal(S.filmSubtitleTranscript([cue(0, 1, 'Hello', { speaker: 'A' }), cue(1, 1, 'Again', { speaker: 'A' }),
    cue(2, 1, 'Hi', { speaker: 'B' }), cue(3, 1, 'Bye', { speaker: 'A' })]), 'A:Hello\nAgain\n\nB:Hi\n\nA:Bye\n');
  // Equal starts: the last in the list stays.
  assert.deepEqual(S.filmSubtitleSequence([cue(0, 900, 'First'), cue(0, 800, 'Second')]).map((c) => [c.text, c.endMs]), [['Second', 800]]);
});

test('the cues of stretches, laid end to end', () => {
  const words = [{ text: 'w', startMs: 5500, durMs: 100 }];
  const got = S.filmSubtitleCuesInRanges([cue(5500, 300, 'in', { words }), cue(500, 1000, 'edge'), cue(3000, 100, 'out')],
    [[1000, 2000], [5000, 6000]]);
  assert.deepEqual(got.map((c) => [c.text, c.startMs, c.startMs + c.durMs]), [['edge', 0, 500], ['in', 1500, 1800]]);
  assert.deepEqual(got[1].words, words);
  assert.deepEqual(S.filmSubtitleCuesInRange([cue(0, 1000, 'x')], 1000, 2000), []);
});
