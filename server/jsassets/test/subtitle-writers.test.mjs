// The runtime's SRT, WebVTT and transcript writers against the engine's (the captions-writers program
// built beside it): the same bytes for every cue list of the table; and ffmpeg reads both files and
// finds the same cues at the same times. The style reader, the shown cues and the language guess are
// held to the engine's the same way, since both sides must draw the same lines.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sourceDir, tempFolder } from './harness.mjs';
import {
  filmSubtitleSrt, filmSubtitleVtt, filmSubtitleTranscript, filmSubtitleSequence, filmSubtitleShown,
  parseFilmSubtitleStyle, filmSubtitleLanguageOf,
} from '../js/film-subtitle.mjs';

const program = join(process.env.FW_BINARY_DIR || join(sourceDir, 'build'), 'server/captions/captions-writers');
const engine = (ask) => JSON.parse(execFileSync(program, { input: JSON.stringify(ask) }).toString());
// A cue with its fields in the order the engine writes them.
const cue = (startMs, durMs, text, more) =>
  typeof more === 'string' ? { startMs, durMs, text, speaker: more } : { startMs, durMs, text, ...more };

const lists = {
  none: [],
  overlapping: [cue(0, 1000, 'One'), cue(500, 1500, 'Two')],
  'same start, blank and empty': [cue(0, 900, 'First'), cue(0, 800, 'Second'), cue(900, 100, ' \n '), cue(950, 0, 'x')],
  'out of order': [cue(4000, 500, 'later'), cue(1000, 500, 'earlier'), cue(1000, 200, 'tie')],
  speakers: [cue(0, 500, 'Hello', 'Ana'), cue(600, 500, 'Again', 'Ana'), cue(1200, 400, 'Hi', 'Bo'), cue(1700, 300, 'plain')],
  'markup and entities': [cue(0, 500, ' a < b & c --> d '), cue(600, 400, '<img src=x onerror=alert(1)>', 'A&B')],
  'two lines, CJK and U+2028': [cue(0, 1500, '我们沿着河岸走\nWe walked'), cue(1500, 500, '直到\u2028太阳'), cue(2000, 700, '\u3000全角\u3000')],
  'fractions and far times': [cue(3723456.6, 100, 'hour'), cue(0.4, 0.4, 'tiny'), cue(-20, 60, 'before zero'),
    cue(360000000, 1000, 'hundred hours'), cue(1e300, 1, 'end of time')],
};

test('the runtime writes the same SRT, WebVTT and transcript bytes as the engine', () => {
  for (const [name, cues] of Object.entries(lists)) {
    const want = engine({ cues });
    assert.equal(filmSubtitleSrt(cues), want.srt, `${name}: srt`);
    assert.equal(filmSubtitleVtt(cues), want.vtt, `${name}: vtt`);
    assert.equal(filmSubtitleTranscript(cues), want.txt, `${name}: transcript`);
  }
});

test('the runtime reads stored styles, shows cues and guesses languages as the engine does', () => {
  const styles = [
    null, {}, [], 'outline', { look: 'bar' }, { look: 'nope', size: 'sm' }, { size: 'lg', font: { sizePct: 50 } },
    { stroke: null, shadow: { dyEm: 9 }, box: { opacity: 2, color: '  ' } }, { look: 'bar', box: { padYEm: -1 } },
    { look: 'yellow', stroke: { widthEm: 1 }, karaoke: { mode: 'pop' } }, { karaoke: { mode: 'x', color: 3 } },
    { pos: { x: -1, y: 2 }, maxWidthPct: 5, align: 'justify', fadeMs: 5000, on: 0, language: 'zh-TW', bilingual: 1 },
    { pos: { x: 0.1 }, font: { family: ' Noto Serif SC ', weight: 1000, italic: true, letterSpacingEm: -1, lineHeight: 9, upper: 'yes' } },
    { font: [], fill: 'red', language: 'xx', box: [] },
  ];
  const texts = ['今日はいい天気ですね', '我们沿着河岸走', '河', 'Hello', 'สวัสดี', 'مرحبا', 'नमस्ते', 'Привет', '안녕', 'カ', ''];
  const line = { clip: 'c1', src: 'assets/vo/a.wav', line: 0 };
  const cues = [
    cue(0, 1000, 'Hola', { alt: { es: 'Hola a todos' }, ...line, part: 0 }),
    cue(1000, 1000, 'a', { alt: { es: 'Hola a todos', fr: 'Salut' }, ...line, part: 1 }),
    cue(2000, 500, 'todos', { alt: { es: 'Hola a todos' }, ...line, part: 2 }),
    { startMs: 3000, durMs: 500, text: 'not yet', words: [{ text: 'not', startMs: 3000, durMs: 200 }, { text: 'yet', startMs: 3200, durMs: 300 }], src: 'b.wav', line: 5 },
    cue(4000, 500, 'same words, other line', { alt: { es: 'Hola a todos' }, src: 'assets/vo/a.wav', line: 9 }),
  ];
  for (const style of [{ language: 'es' }, { language: 'es', bilingual: true }, { language: 'fr' }, {}]) {
    const want = engine({ cues, style, styles, texts });
    assert.deepEqual(styles.map(parseFilmSubtitleStyle), want.styles);
    assert.equal(JSON.stringify(styles.map(parseFilmSubtitleStyle)), JSON.stringify(want.styles));
    assert.deepEqual(texts.map(filmSubtitleLanguageOf), want.languages);
    assert.equal(JSON.stringify(filmSubtitleShown(cues, parseFilmSubtitleStyle(style))), JSON.stringify(want.shown),
      JSON.stringify(style));
  }
});

// The cue times ffmpeg reads from a subtitle file, in ms.
function ffmpegTimes(path) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-of', 'json', '-show_packets', '-show_entries',
    'packet=pts_time,duration_time', path]).toString();
  return JSON.parse(out).packets.map((p) => [Math.round(p.pts_time * 1000), Math.round((Number(p.pts_time) + Number(p.duration_time)) * 1000)]);
}

test('ffmpeg reads the runtime SRT and WebVTT files with every cue at its time', () => {
  const dir = tempFolder();
  for (const [name, cues] of Object.entries(lists)) {
    const seq = filmSubtitleSequence(cues);
    if (seq.length === 0 || name === 'fractions and far times') continue; // ffmpeg's clock stops long before
    const want = seq.map((c) => [Math.max(0, Math.round(c.startMs)), Math.max(0, Math.round(c.endMs))]);
    for (const [ext, write] of [['srt', filmSubtitleSrt], ['vtt', filmSubtitleVtt]]) {
      const path = join(dir, `${name.replace(/\W+/g, '-')}.${ext}`);
      writeFileSync(path, write(cues));
      assert.deepEqual(ffmpegTimes(path), want, `${name}: ${ext}`);
    }
  }
  // Times past an hour, in a file ffmpeg can still count.
  const path = join(dir, 'hour.srt');
  writeFileSync(path, filmSubtitleSrt([cue(3723456.6, 100, 'hour')]));
  assert.deepEqual(ffmpegTimes(path), [[3723457, 3723557]]);
  // ffmpeg takes the voice tag as markup and reads the escaped text back as text.
  const vtt = join(dir, 'voice.vtt');
  writeFileSync(vtt, filmSubtitleVtt([cue(0, 500, 'a < b', 'Ann')]));
  const srt = execFileSync('ffmpeg', ['-v', 'error', '-i', vtt, '-f', 'srt', '-']).toString();
  assert.equal(srt.trim(), '1\n00:00:00,000 --> 00:00:00,500\na < b');
});
