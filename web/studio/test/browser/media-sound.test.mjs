// The sound of media the browser cannot take as it is, in the editor's preview in Chromium against a
// real studio: a video's sound track and an AIFF sound, each heard through the sound engine once the
// film page has reported them.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startBoth, studioCaller, tempFolder } from './harness.mjs';
import { loud, previewPage } from './preview-page.mjs';

let studio;
let browser;
let api;

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });

const film = (clip) => '<!doctype html><html><head><meta charset="utf-8"><meta name="viewport" content="width=320, height=180">'
  + `</head><body><section>${clip}</section></body></html>`;

/** A project of the film and its media; resolves to its folder address on the film origin. */
async function project(clip, make) {
  const dir = tempFolder('fw-media-sound-');
  make(dir);
  writeFileSync(join(dir, 'film.html'), film(clip));
  const { project: p } = await api('POST', 'projects', { path: dir });
  return (await api('GET', `projects/${p.id}`)).folder;
}

before(async () => {
  [studio, browser] = await startBoth();
  api = studioCaller(studio, assert);
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

// The preview's frames on the folder, handing each report of the film page to a sound engine as the
// project page does; `window.level()` is the engine's level in dBFS (null without samples).
async function previewOf(folder) {
  const page = await previewPage(browser, studio);
  await page.click('#box');
  await page.evaluate(({ folder }) => {
    const box = document.getElementById('box');
    window.engine = new window.fw.SoundEngine();
    window.infos = [];
    window.frames_ = new window.fw.PreviewFrames(box, { folder, stage: { w: 320, h: 180 }, time: () => window.engine.time, fps: 30 }, {
      onInfo: (facts) => {
        window.infos.push(facts);
        window.engine.load(new URL(folder).origin, facts.sounds, facts.duration);
      },
    });
    window.frames_.measure(box.clientWidth, box.clientHeight);
    window.level = () => window.fw.levelOf(window.engine);
  }, { folder });
  await page.waitForFunction(() => window.infos.length > 0, null, { timeout: 30000 });
  return page;
}

// The status, content type and first bytes (as text) of a file on the film origin, fetched by the page.
function fetched(page, folder, rest) {
  return page.evaluate(async (url) => {
    const res = await fetch(url);
    const bytes = new Uint8Array(await res.arrayBuffer()).subarray(0, 8);
    return { status: res.status, type: res.headers.get('content-type'), head: String.fromCharCode(...bytes) };
  }, new URL(rest, folder).href);
}

// Once every sound the engine fetched is decoded (a first copy is encoded while it waits), plays from
// 0 and waits until the engine is heard above -60 dB, for at most 20 s.
async function heard(page) {
  const decoded = await page.evaluate(async () => Promise.all([...window.engine.buffers.values()].map(async (b) => !!(await b.buffer))));
  assert.ok(decoded.length > 0 && decoded.every(Boolean), `decoded: ${decoded}`);
  await page.evaluate(() => window.engine.play(0));
  return loud(page);
}

test('a video clip\'s sound track is fetched as a sound copy and heard', async () => {
  const folder = await project('<video id="v" src="clip.mp4" at="0"></video>', (dir) => ffmpeg(
    '-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25:duration=3', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3',
    '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-ac', '2', '-shortest', join(dir, 'clip.mp4')));
  const page = await previewOf(folder);
  const [sound] = await page.evaluate(() => window.infos.at(-1).sounds);
  assert.equal(sound.clip, 'v');
  assert.ok(Math.abs(sound.to - 3) < 0.1, `the sound lasts ${sound.to} s`);
  // What the engine fetches for it is an MP4 of sound.
  const copy = await fetched(page, folder, 'clip.mp4?film-sound=1');
  assert.deepEqual([copy.status, copy.head.slice(4)], [200, 'ftyp']);
  assert.ok((await heard(page)) > -60);
  await page.close();
});

test('an AIFF sound is measured through its WAV playable copy and heard', async () => {
  const folder = await project('<audio id="a" src="voice.aiff" at="0"></audio>', (dir) => ffmpeg(
    '-f', 'lavfi', '-i', 'sine=frequency=660:duration=2.5', '-ac', '2', join(dir, 'voice.aiff')));
  const page = await previewOf(folder);
  // The film origin answers the AIFF with a WAV the browser plays.
  const wav = await fetched(page, folder, 'voice.aiff');
  assert.deepEqual([wav.status, wav.type, wav.head.slice(0, 4)], [200, 'audio/wav', 'RIFF']);
  // Its length comes from the copy (Chromium reads no AIFF), so the clip has a sound to play.
  const [sound] = await page.evaluate(() => window.infos.at(-1).sounds);
  assert.equal(sound.clip, 'a');
  assert.ok(Math.abs(sound.to - 2.5) < 0.1, `the sound lasts ${sound.to} s`);
  const plays = await page.evaluate(async (src) => {
    const el = new Audio(src);
    try {
      await el.play();
      return !el.paused && el.duration > 2;
    } catch (err) {
      return String(err);
    }
  }, new URL('voice.aiff', folder).href);
  assert.equal(plays, true);
  assert.ok((await heard(page)) > -60);
  await page.close();
});
