// The sound engine in Chromium with sine sounds made by ffmpeg, fetched from a real studio's film
// origin: what it plays, how loud, through which voices, and how many fetches at once.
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
let folder;

function sine(path, seconds, freq = 440) {
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `sine=frequency=${freq}:duration=${seconds}`,
    '-ac', '2', '-ar', '48000', '-c:a', 'aac', '-b:a', '96k', path], { stdio: ['ignore', 'ignore', 'inherit'] });
}


before(async () => {
  [studio, browser] = await startBoth();
  api = studioCaller(studio, assert);
  const dir = tempFolder('fw-sound-');
  for (let i = 1; i <= 5; i++) sine(join(dir, `tone${i}.m4a`), 6, 220 * i);
  writeFileSync(join(dir, 'film.html'), '<!doctype html><html><head><meta charset="utf-8"></head><body>'
    + '<section><audio id="tone" src="tone1.m4a#t=0,6" at="0"></audio></section></body></html>');
  const { project } = await api('POST', 'projects', { path: dir });
  folder = (await api('GET', `projects/${project.id}`)).folder;
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

// A page with one engine as `window.engine` on the film `sounds`; the click lets sound start.
async function engineOn(sounds, duration = 6) {
  const page = await previewPage(browser, studio);
  await page.click('#box');
  await page.evaluate(({ folder, sounds, duration }) => {
    const path = new URL(folder).pathname;
    window.engine = new window.fw.SoundEngine();
    window.engine.load(new URL(folder).origin, sounds.map((s) => ({ ...s, src: path + s.src })), duration);
    window.level = () => window.fw.levelOf(window.engine);
  }, { folder, sounds, duration });
  return page;
}

const tone = (over = {}) => ({ clip: 'tone', src: 'tone1.m4a', at: 0, from: 0, to: 6, volume: 1, speed: 1, ...over });


test('a sine clip plays from its decoded sound; the meter reads it while playing and nothing when paused', async () => {
  const page = await engineOn([tone()]);
  await page.evaluate(() => window.engine.play(0));
  assert.ok((await loud(page)) > -60);
  const state = await page.evaluate(() => ({ nodes: window.engine.playingNodes.size, voices: window.engine.voices.length }));
  assert.deepEqual(state, { nodes: 1, voices: 0 });
  await page.evaluate(() => window.engine.pause());
  assert.equal(await page.evaluate(() => window.level()), null);
  await page.close();
});

test('at 2x a speed-1 sound plays through a media element at rate 2 with its pitch kept, and from the buffer again at 1x', async () => {
  const page = await engineOn([tone()]);
  await page.evaluate(() => { window.engine.setRate(2); window.engine.play(0); });
  assert.ok((await loud(page)) > -60);
  const voice = await page.evaluate(() => {
    const [v] = window.engine.voices;
    return { voices: window.engine.voices.length, nodes: window.engine.playingNodes.size, rate: v?.el.playbackRate, pitch: v?.el.preservesPitch };
  });
  assert.deepEqual(voice, { voices: 1, nodes: 0, rate: 2, pitch: true });
  await page.evaluate(() => window.engine.setRate(1));
  await page.waitForFunction(() => window.engine.playingNodes.size === 1 && window.engine.voices.length === 0, null, { timeout: 20000 });
  await page.close();
});

test('a clip at speed 20 is not heard', async () => {
  const page = await engineOn([tone({ speed: 20, to: 6 })], 6);
  await page.evaluate(() => window.engine.play(0));
  // Heard once the engine runs on the audio clock: by then anything scheduled would sound.
  await page.waitForFunction(() => window.engine.heardLine !== null && window.level() !== null, null, { timeout: 20000 });
  const state = await page.evaluate(() => ({ nodes: window.engine.playingNodes.size, voices: window.engine.voices.length, level: window.level() }));
  assert.equal(state.nodes + state.voices, 0);
  assert.ok(state.level < -60, `level ${state.level}`);
  await page.close();
});

test('fetches at most 3 sounds at once, each with film-sound and its version, nearest first', async () => {
  const page = await previewPage(browser, studio);
  let open = 0;
  let most = 0;
  const seen = [];
  await page.route(/film-sound/, async (route) => {
    open++;
    most = Math.max(most, open);
    seen.push(new URL(route.request().url()));
    const response = await route.fetch();
    await route.fulfill({ response });
    open--;
  });
  const sounds = [5, 4, 3, 2, 1].map((i) => tone({ clip: `c${i}`, src: `tone${i}.m4a`, at: (i - 1) * 10, to: 6 }));
  await page.evaluate(({ folder, sounds }) => {
    const path = new URL(folder).pathname;
    window.engine = new window.fw.SoundEngine();
    window.engine.setVersions((src) => `${src.length}7`);
    window.engine.load(new URL(folder).origin, sounds.map((s) => ({ ...s, src: path + s.src })), 60);
  }, { folder, sounds });
  assert.deepEqual(await page.evaluate(() => [window.engine.fetching, window.engine.queued.length]), [3, 2]);
  await page.waitForFunction(() => window.engine.fetching === 0 && window.engine.queued.length === 0, null, { timeout: 30000 });
  const decoded = await page.evaluate(async () => Promise.all([...window.engine.buffers.values()].map(async (b) => !!(await b.buffer))));
  assert.deepEqual(decoded, [true, true, true, true, true]);
  assert.ok(most <= 3, `${most} at once`);
  assert.equal(seen.length, 5);
  for (const u of seen) {
    assert.equal(u.searchParams.get('film-sound'), '1');
    assert.match(u.searchParams.get('v'), /^\d+7$/);
  }
  // Nearest the current second (0) first: tone1 starts at 0, tone2 at 10, tone3 at 20.
  assert.deepEqual(seen.slice(0, 3).map((u) => u.pathname.split('/').pop()), ['tone1.m4a', 'tone2.m4a', 'tone3.m4a']);
  // The same versions fetch nothing again; a changed one fetches that file alone.
  await page.evaluate(() => window.engine.setVersions((src) => (src.endsWith('tone2.m4a') ? 'new' : `${src.length}7`)));
  await page.waitForFunction(() => window.engine.fetching === 0 && window.engine.queued.length === 0, null, { timeout: 30000 });
  assert.equal(seen.length, 6);
  assert.equal(seen[5].searchParams.get('v'), 'new');
  await page.close();
});
