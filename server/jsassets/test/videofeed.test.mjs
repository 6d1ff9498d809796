// A render's videos fed frames decoded in order: the index of a file is read as ffmpeg reads it, and
// every frame drawn so has the pixels a seek to the same moment shows, whatever was drawn before.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { tempFolder, serveFolder, launchChromium, ffmpeg, openFilmPage, drawFrame } from './harness.mjs';
import { readIndex, colourOfSps } from '../js/videofeed.mjs';

const W = 160;
const H = 90;
const film = (body) => `<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=${W}, height=${H}"></head><body>
${body}
</body></html>`;

// Each source in a film of its own: the clip in a turned, faded box, then again after a gap.
const placed = (src) => film(`<section>
<video id="a" src="../media/${src}#t=0,1.2" style="left:6px;top:4px;width:120px;rotate:5deg" overrides='[{"fade":[0.3,0]}]'></video>
<video id="b" src="../media/${src}#t=0.4,1.4" at="1.6"></video></section>`);

const x264 = ['-c:v', 'libx264', '-preset', 'superfast', '-crf', '16'];
const copyLike = [...x264, '-g', '8', '-bf', '0', '-pix_fmt', 'yuv420p'];
const src = (size, rate = 30, seconds = 3) => ['-f', 'lavfi', '-i', `testsrc2=s=${size}:r=${rate}:d=${seconds}`];
// name: the ffmpeg arguments that make it, and whether the feed plays it.
const sources = {
  // As a render's seekable copy is made; below 720 lines the player guesses BT.601 colours.
  'copy.mp4': { make: [...src('320x180'), ...copyLike], fed: true },
  // From 720 lines up it guesses BT.709.
  'tall.mp4': { make: [...src('960x720', 30, 2), ...copyLike], fed: true },
  // 30 frames a second, then 15: frames of two lengths.
  'vfr.mp4': {
    make: [...src('320x180', 30, 1), ...src('320x180', 15, 2), '-filter_complex', '[0:v][1:v]concat=n=2:v=1',
      '-fps_mode', 'vfr', ...copyLike],
    fed: true,
  },
  // Colours named by the stream and the container alike; the index first in the file; a sound
  // between the pictures.
  'tagged.mp4': {
    make: [...src('320x180'), '-f', 'lavfi', '-i', 'sine=d=3', ...copyLike, '-c:a', 'aac', '-colorspace', 'bt709',
      '-color_primaries', 'bt709', '-color_trc', 'bt709', '-movflags', '+faststart'],
    fed: true,
  },
  'fullrange.mp4': {
    make: [...src('320x180'), ...x264, '-g', '8', '-bf', '0', '-pix_fmt', 'yuvj420p', '-colorspace', 'bt470bg',
      '-color_primaries', 'bt470bg', '-color_trc', 'smpte170m', '-color_range', 'pc'],
    fed: true,
  },
  // Reordered frames (B-frames): sought, as before.
  'reordered.mp4': { make: [...src('320x180'), ...x264, '-pix_fmt', 'yuv420p'], fed: false },
};

const files = { 'media/.keep': '' };
for (const name of Object.keys(sources)) files[`${name}/film.html`] = placed(name);
const dir = tempFolder(files);
for (const [name, s] of Object.entries(sources)) ffmpeg(...s.make, join(dir, 'media', name));

let server, browser;
before(async () => {
  [server, browser] = await Promise.all([serveFolder(dir), launchChromium()]);
});
after(() => Promise.all([browser?.close(), server?.stop()]));

// The packets of a file's video as ffmpeg reads them: where, how big, key or not, when shown.
function ffprobePackets(file) {
  const out = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries',
    'packet=pos,size,flags,pts_time', '-of', 'json', file], { encoding: 'utf8' });
  return JSON.parse(out).packets.map((p) => ({
    pos: Number(p.pos), size: Number(p.size), key: p.flags.includes('K'), pts: Number(p.pts_time),
  }));
}

test('a file that is no MP4, is cut short or claims more samples than it holds has no index, and is read only inside its bytes', async () => {
  const whole = readFileSync(join(dir, 'media', 'tagged.mp4'));
  const moovLast = readFileSync(join(dir, 'media', 'copy.mp4'));
  writeFileSync(join(dir, 'media', 'text.mp4'), 'this is not a video, only words long enough to look at');
  writeFileSync(join(dir, 'media', 'cut-samples.mp4'), whole.subarray(0, whole.length >> 1));
  writeFileSync(join(dir, 'media', 'cut-index.mp4'), moovLast.subarray(0, moovLast.length - 200));
  // A size table that claims two thousand million one-byte samples.
  const huge = Buffer.from(moovLast);
  const stsz = huge.indexOf('stsz');
  huge.writeUInt32BE(1, stsz + 8);
  huge.writeUInt32BE(0x7fffffff, stsz + 12);
  writeFileSync(join(dir, 'media', 'huge.mp4'), huge);
  for (const name of ['text.mp4', 'cut-samples.mp4', 'cut-index.mp4', 'huge.mp4']) {
    assert.equal(await readIndex(`${server.origin}/media/${name}`), null, name);
  }
});

test('a file is indexed as ffmpeg reads it, and one with reordered frames is left to seeks', async () => {
  for (const [name, s] of Object.entries(sources)) {
    const index = await readIndex(`${server.origin}/media/${name}`);
    if (!s.fed) {
      assert.equal(index, null, name);
      continue;
    }
    assert.ok(index, name);
    const want = ffprobePackets(join(dir, 'media', name));
    const got = Array.from(index.pts, (pts, i) => ({ pos: index.pos[i], size: index.size[i], key: !!index.key[i], pts }));
    assert.equal(got.length, want.length, name);
    for (let i = 0; i < want.length; i++) {
      const { pts, ...rest } = got[i];
      const { pts: wantPts, ...wantRest } = want[i];
      assert.deepEqual(rest, wantRest, `${name} packet ${i}`);
      assert.ok(Math.abs(pts - wantPts) < 1e-5, `${name} packet ${i}: ${pts} against ${wantPts}`);
    }
  }
});

test('colours are read from a parameter set as ffprobe reports them', () => {
  // An emulation-prevention byte inside the set, and none.
  for (const [name, c] of [['copy.mp4', { signal: false }], ['tagged.mp4', { primaries: 1, transfer: 1, matrix: 1, fullRange: false }],
    ['fullrange.mp4', { primaries: 5, transfer: 6, matrix: 5, fullRange: true }]]) {
    const sps = execFileSync('ffmpeg', ['-v', 'error', '-i', join(dir, 'media', name), '-map', '0:v', '-c', 'copy',
      '-bsf:v', 'h264_mp4toannexb', '-frames:v', '1', '-f', 'h264', '-'], { maxBuffer: 1 << 26 });
    const at = sps.indexOf(Buffer.from([0, 0, 1, 0x67]));
    const end = sps.indexOf(Buffer.from([0, 0, 1]), at + 4);
    const got = colourOfSps(sps.subarray(at + 3, end > 0 ? end : undefined));
    for (const [k, v] of Object.entries(c)) assert.equal(got[k], v, `${name} ${k}`);
  }
});

const filmPage = (path) => openFilmPage(browser, server.origin, path, { width: W, height: H });

// One frame as the render's driver takes it: the frame drawn, two renderings, then the picture.
async function shot(page, t) {
  assert.equal(await drawFrame(page, t), 'drawn', `at ${t}`);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  return (await page.screenshot()).toString('base64');
}

// Frame after frame through a fade, a gap and the clip again, then back, and the same moment twice.
const frame = (k) => k / 30;
const GAP = 1.4;
// A moment half a second from t inside the same clip (the first 0 to 1.2 s, the second from 1.6 s).
const away = (t) => (t < GAP ? (t < 0.6 ? t + 0.5 : t - 0.5) : t < 2.1 ? t + 0.5 : t - 0.5);
const times = [
  ...Array.from({ length: 24 }, (_, k) => frame(k)),
  GAP, frame(50), frame(51), frame(60), frame(3), frame(3), frame(40), 0.0005,
];

// The sources each in pages of their own, side by side: most of a shot is waiting for the page's
// next frames, which the other pages' shots fill.
test('every frame a fed video shows has the pixels a seek to the same moment shows', async () => {
  await Promise.all(Object.entries(sources).map(async ([name, s]) => {
    const [sought, fed] = await Promise.all([filmPage(`/${name}/film.html`), filmPage(`/${name}/film.html?film-video=feed`)]);
    // A file left to seeks is only seen not fed: its pictures are the seeks' own.
    for (const t of s.fed ? times : times.slice(0, 3)) {
      if (!s.fed) {
        await shot(fed, t);
        continue;
      }
      // The sought picture each time from half a second away and a moment without the video, so
      // that it is sought afresh: sought in order, a frame after one drawn wholly faded out can
      // show another picture than its own although the browser reports its own presented.
      const want = await shot(fed, t);
      await shot(sought, away(t));
      await shot(sought, GAP);
      const got = await shot(sought, t);
      if (got !== want) {
        // Which side was wrong: sought once more, the picture agrees with the feed or with the first seek.
        await shot(sought, away(t));
        await shot(sought, GAP);
        const again = await shot(sought, t);
        // Two seeks to one moment that disagree leave the seek no measure there, and the feed agrees
        // with the second: on a loaded machine the browser now and then shows a seek's picture late,
        // although it reports it presented (seen on 2 cores: the first seek a frame off, the feed and
        // the second seek alike).
        if (again === want) {
          console.log(`# ${name} at ${t}: the first seek showed another picture, the second the fed one`);
          continue;
        }
        const kept = join(mkdtempSync(join(tmpdir(), 'videofeed-mismatch-')), name);
        for (const [what, png] of [['fed', want], ['sought', got], ['sought-again', again]]) writeFileSync(`${kept}-${what}.png`, Buffer.from(png, 'base64'));
        const side = again === got ? 'sought again it shows the same other picture' : 'sought again it shows a third picture';
        assert.fail(`${name}: the fed frame at ${t} is not the sought one; ${side} (pictures in ${kept}-*.png)`);
      }
    }
    const videos = await fed.evaluate(() => window.__filmVideos());
    assert.equal(videos.fed > 0, s.fed, `${name}: ${JSON.stringify(videos)}`);
    assert.deepEqual([...sought.problems, ...fed.problems], [], name);
    await Promise.all([sought.close(), fed.close()]);
  }));
});
