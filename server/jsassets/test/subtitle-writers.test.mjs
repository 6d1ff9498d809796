// The runtime's SRT, WebVTT and transcript writers against the engine's (the captions-writers program
// built beside it): the same bytes for every cue list of the table; and ffmpeg reads both files and
// finds the same cues at the same times.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { sourceDir, tempFolder } from './harness.mjs';
import { filmSubtitleSrt, filmSubtitleVtt, filmSubtitleTranscript, filmSubtitleSequence } from '../js/film-subtitle.mjs';

const program = join(process.env.FW_BINARY_DIR || join(sourceDir, 'build'), 'server/captions/captions-writers');
const engine = (cues) => JSON.parse(execFileSync(program, { input: JSON.stringify(cues) }).toString());
const cue = (startMs, durMs, text, speaker) => (speaker ? { startMs, durMs, text, speaker } : { startMs, durMs, text });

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
    const want = engine(cues);
    assert.equal(filmSubtitleSrt(cues), want.srt, `${name}: srt`);
    assert.equal(filmSubtitleVtt(cues), want.vtt, `${name}: vtt`);
    assert.equal(filmSubtitleTranscript(cues), want.txt, `${name}: transcript`);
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
