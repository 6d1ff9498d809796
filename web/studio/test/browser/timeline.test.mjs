// The timeline view, the transport and the keys in Chromium against a real studio and project:
// dragging a clip writes its new `at` to film.html, Ctrl+wheel keeps the time under the pointer, a
// gap click then Delete closes the gap, Ctrl+B on a Cyrillic layout splits, the J/K/L shuttle's
// rates, a looped range, a waveform answered 503 asked again no sooner than 5 s later, a speed
// drag from the block menu writes the new speed, a dropped file's pending block while its upload is
// on its way, the paused preview showing the frame at the playhead, a press on a volume line that
// only selects, a move's lifted block, slot and ghosts, a move that opens a new track drawn as one, a
// page's thumbnails following the picture it shows, and an empty film's 30 s.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml, readFilmFile } from '../../../shared/film-doc.mjs';
import { startBoth, tempFolder, studioCaller, keyedAddress } from './harness.mjs';
import { rulerAt, scale, shot, until } from './timeline-helpers.mjs';
import { pngPixels } from '../../../../server/jsassets/test/harness.mjs';

let studio;
let browser;

before(async () => {
  [studio, browser] = await startBoth();
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

const api = (...a) => studioCaller(studio, assert)(...a);

// A WAV file of a quiet tone: 8 kHz, 16-bit mono.
function wav(seconds) {
  const n = 8000 * seconds;
  const b = Buffer.alloc(44 + n * 2);
  b.write('RIFF', 0); b.writeUInt32LE(36 + n * 2, 4); b.write('WAVEfmt ', 8); b.writeUInt32LE(16, 16);
  b.writeUInt16LE(1, 20); b.writeUInt16LE(1, 22); b.writeUInt32LE(8000, 24); b.writeUInt32LE(16000, 28);
  b.writeUInt16LE(2, 32); b.writeUInt16LE(16, 34); b.write('data', 36); b.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) b.writeInt16LE(Math.round(3000 * Math.sin(i / 4)), 44 + i * 2);
  return b;
}

/** A project of two page shots (and files beside them) with the given clips, opened in the studio. */
async function project(clips, extra = {}, more = []) {
  const folder = join(tempFolder('fw-timeline-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  mkdirSync(join(folder, 'assets'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), shot('teal'));
  writeFileSync(join(folder, 'shots', 'b.html'), shot('plum'));
  for (const [name, bytes] of Object.entries(extra)) writeFileSync(join(folder, name), bytes);
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [{ clips }, ...more.map((c) => ({ clips: c }))] }));
  const { project: p } = await api('POST', 'projects', { path: folder });
  return { id: p.id, folder };
}

const two = (bAt = 2) => [
  { id: 'a', src: 'shots/a.html', time: [0, 2] },
  { id: 'b', src: 'shots/b.html', at: bAt, time: [0, 2] },
];

async function openPage(id, { before: prepare } = {}) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => localStorage.setItem('frindlewick.timeline.mainTrackMagnet', '0'));
  if (prepare) await prepare(page);
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.timeline-block[data-clip="a"]').waitFor();
  return page;
}

// The film page in the preview once it has loaded (the play clock then knows the film's length).
async function previewReady(page) {
  const deadline = Date.now() + 30000;
  for (;;) {
    for (const f of page.frames()) {
      if (/film\.html\?load=/.test(f.url()) && await f.locator('[id="a"]').count().catch(() => 0)) return;
    }
    if (Date.now() > deadline) throw new Error('the preview never showed the film');
    await page.waitForTimeout(100);
  }
}

const clipAt = (folder, id) => {
  const m = new RegExp(`id="${id}"[^>]*`).exec(readFileSync(join(folder, 'film.html'), 'utf8'));
  const at = m && /\bat="([\d.]+)"/.exec(m[0]);
  return at ? Number(at[1]) : 0;
};

const lanesLeft = (page) => page.locator('.timeline-lanes').evaluate((el) => el.getBoundingClientRect().left);

test('a page\'s timeline thumbnails show its picture anew when the picture file changes and the page does not', async () => {
  const png = (colour) => {
    const out = join(tempFolder('fw-timeline-png-'), 'bg.png');
    execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', `color=c=${colour}:size=64x36`, '-frames:v', '1', out]);
    return readFileSync(out);
  };
  const { id, folder } = await project([{ id: 'a', src: 'shots/p.html', time: [0, 2] }], {
    'shots/p.html': `<!doctype html><html><head><meta name="viewport" content="width=640, height=360"></head>
<body style="margin:0;width:640px;height:360px;background:url(../assets/bg.png) center/cover">
<script>window.film = { duration: 2, width: 640, height: 360, ready: true, frame() {} };</script></body></html>`,
    'assets/bg.png': png('red'),
  });
  // The file's two other pages have no film runtime: each would hold the drawing browser 15 s.
  for (const name of ['a.html', 'b.html']) rmSync(join(folder, 'shots', name));
  const page = await openPage(id);
  const thumb = page.locator('.timeline-block[data-clip="a"] img.timeline-thumb').first();
  // The middle of the first thumbnail, as the screen shows it.
  const colour = async () => {
    const box = await thumb.count() > 0 ? await thumb.boundingBox() : null;
    if (!box) return null;
    const { w, h, data } = await pngPixels(page, await page.screenshot({ clip: box }));
    const at = (Math.floor(h / 2) * w + Math.floor(w / 2)) * 4;
    return [data[at], data[at + 1], data[at + 2]];
  };
  const reddish = (c) => c && c[0] > 180 && c[1] < 80 && c[2] < 80;
  const blueish = (c) => c && c[2] > 180 && c[0] < 80 && c[1] < 80;
  // A page's frame is drawn by the studio's one drawing browser, a drawing at a time: this test comes
  // first, before the other tests' pages queue drawings of their own.
  await until('a red thumbnail', async () => reddish(await colour()), 120000);
  const shown = await thumb.getAttribute('data-src');
  writeFileSync(join(folder, 'assets', 'bg.png'), png('blue'));
  await until('a blue thumbnail', async () => blueish(await colour()), 120000);
  assert.notEqual(await thumb.getAttribute('data-src'), shown);
  await page.close();
});

test('dragging a clip by the mouse moves it and film.html shows the new at', async () => {
  const { id, folder } = await project(two(3));
  const page = await openPage(id);
  const box = await page.locator('.timeline-block[data-clip="b"]').boundingBox();
  const edit = page.waitForResponse((r) => r.url().endsWith(`/api/projects/${id}/edit`) && r.request().method() === 'POST');
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 60, box.y + box.height / 2, { steps: 6 });
  await page.mouse.move(box.x + box.width / 2 + 120, box.y + box.height / 2, { steps: 6 });
  await page.mouse.up();
  assert.equal((await edit).status(), 200);
  const { pxPerMs } = await scale(page);
  const want = 3 + 120 / pxPerMs / 1000;
  const at = await until('the new at on disk', () => { const v = clipAt(folder, 'b'); return v > 3 ? v : 0; });
  // Snapped to a frame (or an edge within 8 px) of where it was let go.
  assert.ok(Math.abs(at - want) <= 8 / pxPerMs / 1000 + 0.034, `b at ${at}, let go at ${want}`);
  await page.close();
});

test('dragging a clip\'s end trims it up to its neighbour, from the trim cursor and not its fade handle; film.html shows the new length', async () => {
  const { id, folder } = await project(two(3));
  const page = await openPage(id);
  const block = page.locator('.timeline-block[data-clip="a"]');
  const box = await block.boundingBox();
  // Selected, the block shows its fade handles while the pointer is over it; its end is pressed at
  // the fade-out handle's height, where a trim and a fade once met.
  await block.click();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const handle = await block.locator('.timeline-fade-handle[data-fade="out"]').boundingBox();
  const y = handle.y + handle.height / 2;
  assert.ok(handle.x >= box.x + box.width - 16 && handle.x + handle.width <= box.x + box.width - 8, `the handle at ${handle.x}, the end at ${box.x + box.width}`);
  // The cursor the person sees, over the block.
  const cursor = () => block.evaluate((el) => getComputedStyle(el).cursor);
  assert.equal(await cursor(), 'grab');
  const edit = page.waitForResponse((r) => r.url().endsWith(`/api/projects/${id}/edit`) && r.request().method() === 'POST');
  await page.mouse.move(box.x + box.width - 4, y);
  assert.equal(await cursor(), 'ew-resize');
  await page.mouse.down();
  await page.mouse.move(box.x + box.width + 40, y, { steps: 4 });
  await page.locator('.timeline-tip', { hasText: /^Trim \+/ }).waitFor();
  // Far past b: the trim stops where b starts.
  await page.mouse.move(box.x + box.width + 400, y, { steps: 6 });
  await page.mouse.up();
  assert.equal((await edit).status(), 200);
  // The clip's time stands in its source's media fragment, #t=start,end.
  const end = () => Number(/id="a"[^>]*#t=[\d.]+,([\d.]+)/.exec(readFileSync(join(folder, 'film.html'), 'utf8'))?.[1] ?? 2);
  assert.equal(await until('the new end on disk', () => (end() !== 2 ? end() : 0)), 3);
  assert.doesNotMatch(readFileSync(join(folder, 'film.html'), 'utf8'), /"fade"/);
  await page.close();
});

test('Ctrl + wheel over the middle of the panel zooms and keeps the time under the pointer in place', async () => {
  const { id } = await project(two());
  const page = await openPage(id);
  const rows = await page.locator('.timeline-rows').boundingBox();
  const left = await lanesLeft(page);
  const x = left + (rows.x + rows.width - left) * 0.5;
  await page.mouse.move(x, rows.y + 30);
  // The scale once the page has settled (the film's facts and the panes' sizes can still change it),
  // and again once the zoom has: a loaded machine can lay the gesture out over several frames.
  const settled = async () => {
    let last = await scale(page);
    for (let same = 0; same < 3;) {
      await page.waitForTimeout(200);
      const now = await scale(page);
      same = now.pxPerMs === last.pxPerMs && now.fromMs === last.fromMs ? same + 1 : 0;
      last = now;
    }
    return last;
  };
  const before = await settled();
  const timeUnder = (s) => s.fromMs + (x - left) / s.pxPerMs;
  await page.keyboard.down('Control');
  for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -120);
  await page.keyboard.up('Control');
  await until('the zoom', async () => (await scale(page)).pxPerMs > before.pxPerMs * 1.2);
  const after = await settled();
  assert.ok(Math.abs(timeUnder(after) - timeUnder(before)) <= 1 / after.pxPerMs + 1,
    `${timeUnder(before)} ms under the pointer before, ${timeUnder(after)} ms after`);
  await page.close();
});

test('a click on the gap between two clips picks it; Delete closes it', async () => {
  const { id, folder } = await project(two(3));
  const page = await openPage(id);
  const a = await page.locator('.timeline-block[data-clip="a"]').boundingBox();
  const b = await page.locator('.timeline-block[data-clip="b"]').boundingBox();
  await page.mouse.click((a.x + a.width + b.x) / 2, a.y + a.height / 2);
  await page.locator('[data-gap]').waitFor();
  await page.keyboard.press('Delete');
  await until('b moved back to 2 s', () => clipAt(folder, 'b') === 2);
  await page.locator('[data-gap]').waitFor({ state: 'detached' });
  await page.close();
});

test('deleting the last clip with the playhead on it brings the playhead back to the film\'s new end', async () => {
  const { id, folder } = await project(two());
  const page = await openPage(id);
  await rulerAt(page, 3500);
  await page.locator('.timeline-block[data-clip="b"]').click({ position: { x: 10, y: 30 } });
  await rulerAt(page, 3500);
  await page.keyboard.press('Delete');
  await until('b gone from film.html', () => !readFileSync(join(folder, 'film.html'), 'utf8').includes('id="b"'));
  await until('the playhead at the new end', async () => Number(await page.locator('.timeline-playhead').getAttribute('data-ms')) <= 2000);
  assert.match(await page.locator('.player-bar').first().innerText(), /^00:02:00 \/ 00:02:00/);
  await page.close();
});

test('ripple-deleting 4-frame clips one after the other leaves the next clip on its frame, as film.html writes it', async () => {
  // Stored to the millisecond, four frames at 30 fps are 0.133 s: the sums of such times drift
  // off the frames (0.134 s shows a frame late), the grid times do not.
  const four = (id, at) => ({ id, src: 'shots/a.html', ...(at ? { at } : {}), time: [0, 0.133] });
  const { id, folder } = await project([four('a', 0), four('b', 0.133), four('c', 0.267), { id: 'd', src: 'shots/b.html', at: 0.4, time: [0, 2] }]);
  const page = await openPage(id);
  for (const [gone, want] of [['c', 0.267], ['b', 0.133]]) {
    await page.locator(`.timeline-block[data-clip="${gone}"]`).click();
    await page.keyboard.press('Shift+Delete');
    await until(`${gone} gone, d at ${want}`, () => !readFileSync(join(folder, 'film.html'), 'utf8').includes(`id="${gone}"`) && clipAt(folder, 'd') === want);
  }
  await page.close();
});

test('speed ×2 typed in the inspector on the magnet main track ends the video on a frame, and the page after it starts there', async () => {
  // 1.968 s at ×2 would be 0.984 s, half way between frames 29 and 30 at 30 fps: the video takes
  // whole frames, and the page it pulls along starts on the frame the video ends on.
  const { id, folder } = await project([
    { id: 'a', src: 'assets/v.webm', time: [0, 1.968] },
    { id: 'b', src: 'shots/b.html', at: 1.968, time: [0, 2] },
  ]);
  twoColourVideo(join(folder, 'assets', 'v.webm'));
  const page = await openPage(id, { before: (p) => p.addInitScript(() => localStorage.setItem('frindlewick.timeline.mainTrackMagnet', '1')) });
  await page.locator('.timeline-block[data-clip="a"]').click();
  const field = page.locator('[data-view="clip"][data-clip="a"] input[name="clip-speed"]');
  await field.click();
  await field.fill('2');
  await field.press('Enter');
  const clip = (cid) => readFilmFile(readFileSync(join(folder, 'film.html'), 'utf8')).value.tracks[0].clips.find((c) => c.id === cid);
  await until('the speed on disk', () => clip('a').speed === 2);
  const frame = (s) => Math.abs(s * 30 - Math.round(s * 30)) * (1000 / 30);
  const a = clip('a');
  const b = clip('b');
  const end = (a.time[1] - a.time[0]) / a.speed;
  assert.ok(frame(b.at) <= 0.5, `b at ${b.at} s is a frame's millisecond`);
  assert.ok(Math.abs(end - b.at) <= 0.001, `the video ends at ${end} s, where b starts (${b.at} s)`);
  assert.equal(b.at, 1);
  await page.close();
});

test('Ctrl+B on a Cyrillic layout ("и" on the B key) sends an edit whose first operation is a split', async () => {
  const { id } = await project(two());
  const page = await openPage(id);
  await rulerAt(page, 1000);
  const edit = page.waitForRequest((r) => r.url().endsWith(`/api/projects/${id}/edit`) && r.method() === 'POST');
  await page.evaluate(() => document.body.dispatchEvent(new KeyboardEvent('keydown', { key: 'и', code: 'KeyB', ctrlKey: true, bubbles: true, cancelable: true })));
  const ops = (await edit).postDataJSON().ops;
  assert.equal(ops[0].op, 'split', JSON.stringify(ops));
  assert.equal(ops[0].clip, 'a');
  await page.locator('.timeline-block[data-clip="a-b"]').waitFor();
  await page.close();
});

test('l pressed four times gives speeds 1, 2, 4, 4 and then j gives −1', async () => {
  // A film long enough that playing at 4× does not reach its end between presses.
  const { id } = await project([{ id: 'a', src: 'shots/a.html', time: [0, 60] }, { id: 'b', src: 'shots/b.html', at: 60, time: [0, 60] }]);
  const page = await openPage(id);
  await previewReady(page);
  // From 30 s, so that playing back at 1× lasts long enough to be seen even when forward play
  // barely moved on a loaded machine (back from near 0 it ends at once).
  await rulerAt(page, 30000);
  const bar = page.locator('.player-bar');
  const speeds = [];
  for (let i = 0; i < 4; i++) {
    const want = [1, 2, 4, 4][i];
    await page.keyboard.press('l');
    speeds.push(Number(await until(`shuttle ${want}`, async () => {
      const v = await bar.getAttribute('data-shuttle');
      return Number(v) === want ? v : null;
    })));
  }
  assert.deepEqual(speeds, [1, 2, 4, 4]);
  await page.keyboard.press('j');
  await until('shuttle −1', async () => Number(await bar.getAttribute('data-shuttle')) === -1);
  await page.keyboard.press('k');
  await until('stopped', async () => Number(await bar.getAttribute('data-shuttle')) === 0);
  await page.close();
});

test('a range 2–5 s with loop on, started from 6 s, starts at 2 s and loops at 5 s', async () => {
  const { id } = await project([
    { id: 'a', src: 'shots/a.html', time: [0, 4] },
    { id: 'b', src: 'shots/b.html', at: 4, time: [0, 4] },
  ]);
  const page = await openPage(id);
  await previewReady(page);
  await rulerAt(page, 2000);
  await page.keyboard.press('i');
  await rulerAt(page, 5000);
  await page.keyboard.press('o');
  await page.keyboard.press('Shift+L');
  const bar = page.locator('.player-bar');
  await until('the range and loop', async () => (await bar.getAttribute('data-loop')) !== null && /^2\d\d\d(\.\d+)?-5\d\d\d/.test(await bar.getAttribute('data-range') ?? ''));
  await rulerAt(page, 6000);
  // The playhead line follows the clock on every frame while playing: gather it in the page, from
  // the moment Space goes down, with the time of each frame, so a slow machine's late first frame
  // is not taken for a late start.
  const parked = await page.evaluate(() => {
    const out = [];
    const el = document.querySelector('.timeline-playhead');
    window.playheadFrames = new Promise((done) => window.addEventListener('keydown', () => {
      const t0 = performance.now();
      const step = () => {
        const t = performance.now();
        out.push({ after: t - t0, ms: Number(el.dataset.ms) });
        if (t - t0 > 5500) done(out); else requestAnimationFrame(step);
      };
      requestAnimationFrame(step);
    }, { capture: true, once: true }));
    return Number(el.dataset.ms);
  });
  assert.ok(parked > 5050, `the playhead is at ${parked}`);
  await page.keyboard.press('Space');
  const frames = await page.evaluate(() => window.playheadFrames);
  await page.keyboard.press('Space');
  // Frames drawn before the play began still show where the playhead was parked; from the first
  // one after, the playhead never leaves the range.
  const first = frames.findIndex((f) => f.ms < 5050);
  assert.ok(first >= 0 && frames.slice(0, first).every((f) => f.ms === parked), `never started: ${frames.slice(0, 5).map((f) => f.ms)}`);
  const start = frames[first];
  assert.ok(start.ms >= 1990 && start.ms - 2000 <= start.after + 100, `started at ${start.ms}, ${Math.round(start.after)} ms after Space`);
  const seen = frames.slice(first).map((f) => f.ms);
  assert.ok(Math.max(...seen) <= 5050, `went past the range's end: ${Math.max(...seen)}`);
  assert.ok(Math.min(...seen) >= 1990, `went before the range: ${Math.min(...seen)}`);
  const wrapped = seen.findIndex((v, i) => i > 0 && seen[i - 1] > 4500 && v < 2600);
  assert.ok(wrapped > 0, `never looped: ${seen.filter((_, i) => i % 20 === 0).join(' ')}`);
  await page.close();
});

test('dragging a sound block\'s volume line down to the bottom makes it silent in film.html', async () => {
  const { id, folder } = await project([...two(), { id: 's', src: 'assets/tone.wav', time: [0, 2] }], { 'assets/tone.wav': wav(2) });
  const page = await openPage(id);
  const block = page.locator('.timeline-block[data-clip="s"]');
  const box = await block.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const line = block.locator('.timeline-volume');
  const at = await line.boundingBox();
  await page.mouse.move(at.x + at.width / 2, at.y + at.height / 2);
  await page.mouse.down();
  await page.mouse.move(at.x + at.width / 2, box.y + box.height + 20, { steps: 5 });
  await block.locator('.timeline-volume-label', { hasText: 'Volume −∞ dB' }).waitFor();
  await page.mouse.up();
  // Silence is written as a muted sound.
  await until('a muted sound on disk', () => /id="s"[^>]*\bmuted\b/.test(readFileSync(join(folder, 'film.html'), 'utf8')));
  await page.close();
});

test('a waveform answered 503 with Retry-After 10 is asked again no sooner than 5 s later', async () => {
  const { id } = await project([...two(), { id: 's', src: 'assets/tone.wav', time: [0, 2] }], { 'assets/tone.wav': wav(2) });
  const asked = [];
  const page = await openPage(id, {
    before: (p) => p.route(/\/media\?what=wave&/, (route) => {
      asked.push({ t: Date.now(), url: route.request().url() });
      return route.fulfill({ status: 503, headers: { 'Retry-After': '10' }, body: '{"error":"busy"}', contentType: 'application/json' });
    }),
  });
  await page.locator('.timeline-block[data-clip="s"]').waitFor();
  await until('a third ask', () => asked.length >= 3, 25000);
  // The page's cache warming asks once and never again; the timeline and the media pool share one
  // ask, which alone retries. So each address's asks, all but one of them, stand 5 s apart (a 1 s
  // retry, or an ask per view, would put two within a second or two).
  const spaced = (ts) => ts.every((t, i) => i === 0 || t - ts[i - 1] >= 4990);
  const byUrl = new Map();
  for (const a of asked) byUrl.set(a.url, [...(byUrl.get(a.url) ?? []), a.t]);
  const times = asked.map((a) => `${a.t - asked[0].t}`).join(',');
  for (const ts of byUrl.values()) {
    assert.ok(ts.some((_, skip) => spaced(ts.filter((_, i) => i !== skip))), `asked at ${times} ms`);
  }
  await page.close();
});

test('speed mode from the block menu: pulling a sound\'s end to twice its length writes speed 0.5', async () => {
  const { id, folder } = await project(two(), { 'assets/tone.wav': wav(4) }, [[{ id: 's', src: 'assets/tone.wav', time: [0, 2] }]]);
  const page = await openPage(id);
  const block = page.locator('.timeline-block[data-clip="s"]');
  const box = await block.boundingBox();
  await page.mouse.click(box.x + box.width / 2, box.y + box.height / 2, { button: 'right' });
  await page.getByRole('menuitemcheckbox', { name: "Speed: drag the clip's edges" }).click();
  const handle = block.locator('.timeline-speed-handle.end');
  const h = await handle.boundingBox();
  const { pxPerMs } = await scale(page);
  const edit = page.waitForRequest((r) => r.url().endsWith(`/api/projects/${id}/edit`) && r.method() === 'POST');
  await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
  await page.mouse.down();
  await page.mouse.move(h.x + h.width / 2 + 1000 * pxPerMs, h.y + h.height / 2, { steps: 4 });
  await page.locator('.timeline-tip', { hasText: /^Speed 0\.\d+× · 3\.\d\d s$/ }).waitFor();
  await page.mouse.move(h.x + h.width / 2 + 2000 * pxPerMs, h.y + h.height / 2, { steps: 4 });
  await page.mouse.up();
  const ops = (await edit).postDataJSON().ops;
  assert.deepEqual(ops, [{ op: 'props', edits: [{ clip: 's', prop: 'speed', value: 0.5 }] }]);
  await until('speed 0.5 on disk', () => /id="s"[^>]*speed="0\.5"/.test(readFileSync(join(folder, 'film.html'), 'utf8')));
  // The block shows its speed while speed mode lasts; Escape ends it.
  await block.locator('.timeline-block-speed', { hasText: '0.5×' }).waitFor();
  await page.keyboard.press('Escape');
  await handle.waitFor({ state: 'detached' });
  await page.close();
});

test('the marker lane shows while the film has a film marker; pressing its flag puts the playhead on it, pressing the lane scrubs', async () => {
  const { id } = await project(two());
  await api('PUT', `projects/${id}/markers`, { markers: [{ id: 'm1', t: 3, color: 'red', name: 'Here' }, { id: 'm2', t: 1, clip: 'a' }] });
  const page = await openPage(id);
  const lane = page.locator('[data-marker-lane]');
  await lane.waitFor();
  assert.equal(await lane.locator('[data-marker]').count(), 1, 'only the film marker has a flag');
  const { fromMs, pxPerMs } = await scale(page);
  const left = await lanesLeft(page);
  const box = await lane.boundingBox();
  const y = box.y + box.height / 2;
  // 5 px beside the marker, on its flag: the press takes the playhead onto it.
  await page.mouse.move(left + (3000 - fromMs) * pxPerMs + 5, y);
  await page.mouse.down();
  await until('the playhead on the marker', async () => Number(await page.locator('.timeline-playhead').getAttribute('data-ms')) === 3000);
  await page.mouse.up();
  await page.keyboard.press('Escape');
  // Away from the flag, a press on the lane scrubs.
  await page.mouse.move(left + (1000 - fromMs) * pxPerMs, y);
  await page.mouse.down();
  await page.mouse.move(left + (1500 - fromMs) * pxPerMs, y, { steps: 5 });
  await page.mouse.up();
  await until('the playhead at 1.5 s', async () => Math.abs(Number(await page.locator('.timeline-playhead').getAttribute('data-ms')) - 1500) < 40);
  await page.close();
});

test('a film marker\'s flag stands where the playhead stands at its time and where the cut it marks is drawn, at two zooms', async () => {
  const { id } = await project(two());
  await api('PUT', `projects/${id}/markers`, { markers: [{ id: 'm1', t: 0.667, color: 'red' }, { id: 'm2', t: 2, color: 'green' }] });
  const page = await openPage(id);
  await page.locator('[data-marker-lane] [data-marker="m2"]').waitFor();
  // A flag's pole is the middle of its box; the playhead is a line 1 px wide.
  const middle = (l) => l.evaluate((el) => { const r = el.getBoundingClientRect(); return r.left + r.width / 2; });
  const playhead = page.locator('.timeline-playhead');
  for (const zoomed of [false, true]) {
    if (zoomed) {
      // Zoomed in about the playhead near the start, both flags stay in view.
      await rulerAt(page, 100);
      const before = (await scale(page)).pxPerMs;
      await page.locator('.timeline-toolbar').getByRole('button', { name: 'Zoom in', exact: true }).click();
      await until('the rows zoomed in', async () => (await scale(page)).pxPerMs > before * 1.5);
    }
    for (const [m, ms] of [['m1', 667], ['m2', 2000]]) {
      const flag = page.locator(`[data-marker-lane] [data-marker="${m}"]`);
      await flag.click();
      await until(`the playhead on ${m}`, async () => Math.abs(Number(await playhead.getAttribute('data-ms')) - ms) < 1);
      await page.keyboard.press('Escape');
      const at = await middle(flag);
      await until(`the playhead drawn on ${m}`, async () => Math.abs((await playhead.evaluate((el) => el.getBoundingClientRect().left + 0.5)) - at) < 1.5);
    }
    // The marker on the cut: its pole on the second clip's left edge.
    const cut = await page.locator('.timeline-block[data-clip="b"]').evaluate((el) => el.getBoundingClientRect().left);
    assert.ok(Math.abs((await middle(page.locator('[data-marker-lane] [data-marker="m2"]'))) - cut) < 1.5, `the cut at ${cut}`);
  }
  if (process.env.FW_SHOTS) await page.locator('.timeline').screenshot({ path: join(process.env.FW_SHOTS, 'timeline-marker-axis.png') });
  await page.close();
});

// Drags files from "the computer" over the page: a DataTransfer with real File objects, sent as the
// browser sends a drag (enter, over, drop) at a point.
async function dropFiles(page, files, x, y, { drop = true } = {}) {
  await page.evaluate(({ files, x, y, drop }) => {
    const dt = new DataTransfer();
    for (const f of files) dt.items.add(new File([Uint8Array.from(atob(f.base64), (c) => c.charCodeAt(0))], f.name, { type: f.type }));
    const target = document.elementFromPoint(x, y);
    const send = (type) => target.dispatchEvent(new DragEvent(type, { dataTransfer: dt, clientX: x, clientY: y, bubbles: true, cancelable: true }));
    send('dragenter');
    send('dragover');
    if (drop) send('drop');
  }, { files, x, y, drop });
}

const PNG64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==';

test('a file dropped on a row shows its landing, is imported into assets and lands at the drop time', async () => {
  const { id, folder } = await project(two());
  const page = await openPage(id);
  const { fromMs, pxPerMs } = await scale(page);
  const left = await lanesLeft(page);
  const a = await page.locator('.timeline-block[data-clip="a"]').boundingBox();
  const x = left + (4500 - fromMs) * pxPerMs;
  const y = a.y + a.height / 2;
  await dropFiles(page, [{ name: 'dot.png', type: 'image/png', base64: PNG64 }], x, y, { drop: false });
  await page.locator('[data-drop="slot"]').waitFor();
  const edit = page.waitForRequest((r) => r.url().endsWith(`/api/projects/${id}/edit`) && r.method() === 'POST');
  await dropFiles(page, [{ name: 'dot.png', type: 'image/png', base64: PNG64 }], x, y);
  const ops = (await edit).postDataJSON().ops;
  assert.equal(ops.length, 1, JSON.stringify(ops));
  assert.equal(ops[0].op, 'insert');
  assert.equal(ops[0].track, 0);
  assert.equal(ops[0].clip.src, 'assets/dot.png');
  const tag = await until('the still in film.html', () => /<[^>]*assets\/dot\.png[^>]*>/.exec(readFileSync(join(folder, 'film.html'), 'utf8'))?.[0]);
  const at = Number(/\bat="([\d.]+)"/.exec(tag)?.[1]);
  // On a frame at or next to the drop time (the pointer's pixel is not a whole millisecond).
  assert.ok(Math.abs(at - 4.5) <= 1 / pxPerMs / 1000 + 0.034, `landed at ${at}: ${tag}`);
  assert.ok(readFileSync(join(folder, 'assets', 'dot.png')).length > 0);
  await page.close();
});

test('while a dropped file is on its way a dimmed pending block stands at the landing, gone when the studio has answered', async () => {
  const { id, folder } = await project(two());
  const page = await openPage(id);
  // The upload's answer is held back until the pending block has been seen.
  let release;
  const held = new Promise((r) => { release = r; });
  await page.route((u) => u.pathname === `/api/projects/${id}/files` && u.searchParams.get('path') === 'assets/dot.png', async (route) => {
    await held;
    await route.continue();
  });
  const { fromMs, pxPerMs } = await scale(page);
  const left = await lanesLeft(page);
  const a = await page.locator('.timeline-block[data-clip="a"]').boundingBox();
  await dropFiles(page, [{ name: 'dot.png', type: 'image/png', base64: PNG64 }], left + (4500 - fromMs) * pxPerMs, a.y + a.height / 2);
  const pending = page.locator('.timeline-block.pending[data-block^="pending:assets/dot.png@"]');
  await pending.waitFor();
  const box = await pending.boundingBox();
  assert.ok(Math.abs(box.y - a.y) < 2, `in the row it lands in: ${box.y} vs ${a.y}`);
  // On the frame next to the drop time.
  assert.ok(Math.abs(box.x - (left + (4500 - fromMs) * pxPerMs)) <= 34 * pxPerMs + 2, `at the drop time: ${box.x}`);
  assert.equal(await pending.evaluate((el) => getComputedStyle(el).opacity), '0.4');
  release();
  await pending.waitFor({ state: 'detached' });
  await until('the still in film.html', () => /assets\/dot\.png/.test(readFileSync(join(folder, 'film.html'), 'utf8')));
  await page.locator('.timeline-block[title="dot.png"]:not(.pending)').waitFor();
  await page.close();
});

// A 4 s video, red for its first 2 s and blue after: the picture tells which second is shown.
function twoColourVideo(path) {
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-filter_complex',
    'color=c=red:s=160x90:r=30:d=2[a];color=c=blue:s=160x90:r=30:d=2[b];[a][b]concat=n=2:v=1[v]',
    '-map', '[v]', '-c:v', 'libvpx', '-b:v', '200k', '-g', '30', path]);
}

// The colour at the middle of the shown film frame, as the page's screen shows it.
async function previewColour(page) {
  const frame = page.locator('.film-preview[data-shown="true"] iframe[title="film"]').last();
  const box = await frame.boundingBox();
  const png = await page.screenshot({ clip: { x: box.x + box.width / 2 - 2, y: box.y + box.height / 2 - 2, width: 4, height: 4 } });
  return page.evaluate(async (b64) => {
    const img = new Image();
    img.src = `data:image/png;base64,${b64}`;
    await img.decode();
    const c = new OffscreenCanvas(4, 4).getContext('2d');
    c.drawImage(img, 0, 0);
    return [...c.getImageData(2, 2, 1, 1).data.slice(0, 3)];
  }, png.toString('base64'));
}

// The film page's own video elements, as the page holds them.
async function filmVideos(page) {
  for (const f of page.frames()) {
    if (!/film\.html\?load=/.test(f.url())) continue;
    const v = await Promise.race([
      f.evaluate(() => [...document.querySelectorAll('video')].map((el) => ({ t: el.currentTime, paused: el.paused }))),
      new Promise((r) => setTimeout(r, 5000)),
    ]).catch(() => null);
    if (v && v.length) return v;
  }
  return [];
}

const near = (a, b, d = 60) => a.every((x, i) => Math.abs(x - b[i]) <= d);

test('a paused seek shows the render\'s frame at the playhead; pause stops the film page\'s video', async () => {
  const { id, folder } = await project([{ id: 'a', src: 'assets/v.webm', time: [0, 4] }]);
  twoColourVideo(join(folder, 'assets', 'v.webm'));
  const page = await openPage(id);
  await page.locator('.film-preview[data-shown="true"]').waitFor();
  await until('the first frame, red', async () => near(await previewColour(page), [255, 0, 0]));
  // The frame the film shows at 3 s: its video's frame at 3 s, as ffmpeg decodes it.
  const exact = [...execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-ss', '3', '-i', join(folder, 'assets', 'v.webm'),
    '-frames:v', '1', '-vf', 'crop=2:2', '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'])].slice(0, 3);
  assert.ok(near(exact, [0, 0, 255]), `the render at 3 s: ${exact}`);
  await rulerAt(page, 3000);
  await until('the frame at 3 s', async () => near(await previewColour(page), exact), 20000);
  assert.ok(Math.abs((await filmVideos(page))[0].t - 3) < 0.05, JSON.stringify(await filmVideos(page)));
  // Home goes back to the first frame; played and paused, the page's video stops where the film did.
  await page.keyboard.press('Home');
  await until('the first frame again', async () => near(await previewColour(page), [255, 0, 0]), 20000);
  await page.keyboard.press('Space');
  await until('the video playing', async () => (await filmVideos(page))[0]?.paused === false);
  await page.keyboard.press('Space');
  await until('the video paused', async () => (await filmVideos(page))[0]?.paused === true, 10000);
  await page.keyboard.press('End');
  await until('the last frame, blue', async () => near(await previewColour(page), [0, 0, 255]), 20000);
  await page.close();
});

test('a press in the middle of a sound block, on its volume line, selects it and leaves film.html as it was', async () => {
  const { id, folder } = await project([...two(), { id: 's', src: 'assets/tone.wav', time: [0, 2] }], { 'assets/tone.wav': wav(2) });
  const page = await openPage(id);
  const film = () => readFileSync(join(folder, 'film.html'), 'utf8');
  const before = film();
  const block = page.locator('.timeline-block[data-clip="s"]');
  const box = await block.boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const line = await block.locator('.timeline-volume').boundingBox();
  // Off the line's middle, where a press used to read a level of its own.
  await page.mouse.click(line.x + line.width / 2, line.y + 1);
  await page.locator('.timeline-block.selected[data-clip="s"]').waitFor();
  await page.waitForTimeout(300);
  assert.equal(film(), before);
  await page.close();
});

test('moving a block shows it lifted under the pointer, its landing slot and the clips it shifts as ghosts', async () => {
  const { id, folder } = await project(two());
  const page = await openPage(id, { before: (p) => p.addInitScript(() => localStorage.setItem('frindlewick.timeline.mainTrackMagnet', '1')) });
  const a = await page.locator('.timeline-block[data-clip="a"]').boundingBox();
  const { pxPerMs } = await scale(page);
  const y = a.y + a.height / 2;
  await page.mouse.move(a.x + a.width / 2, y);
  await page.mouse.down();
  // The pointer past the middle of b: a lands after it, and b closes up to the start.
  await page.mouse.move(a.x + a.width / 2 + 2500 * pxPerMs, y + 8, { steps: 8 });
  const lifted = page.locator('.timeline-block.dragging[data-clip="a"]');
  await lifted.waitFor();
  const at = await lifted.boundingBox();
  assert.ok(Math.abs(at.x - (a.x + 2500 * pxPerMs)) <= 3, `follows the pointer: ${at.x} vs ${a.x + 2500 * pxPerMs}`);
  assert.ok(at.y > a.y + 4, `lifted with the pointer: ${at.y} vs ${a.y}`);
  assert.equal(await lifted.evaluate((el) => getComputedStyle(el).opacity), '0.72');

  await page.locator('[data-move="slot"][data-clip="a"]').waitFor();
  await page.locator('[data-move="ghost"][data-clip="b"]').waitFor();
  await page.screenshot({ path: '/tmp/i59-move.png' });
  await page.mouse.up();
  await until('b first on disk', () => clipAt(folder, 'b') === 0 && clipAt(folder, 'a') > 0);
  await page.locator('[data-move]').first().waitFor({ state: 'detached' });
  await page.close();
});

test('magnet off, a clip dragged over its neighbour shows its landing on a new track and lands there', async () => {
  const { id, folder } = await project(two());
  const page = await openPage(id);
  const a = await page.locator('.timeline-block[data-clip="a"]').boundingBox();
  const { pxPerMs } = await scale(page);
  const y = a.y + a.height / 2;
  await page.mouse.move(a.x + a.width / 2, y);
  await page.mouse.down();
  // One second to the right, along its row: half of it over b, too far for the nearest clear place.
  await page.mouse.move(a.x + a.width / 2 + 500 * pxPerMs, y, { steps: 4 });
  await page.mouse.move(a.x + a.width / 2 + 1000 * pxPerMs, y, { steps: 4 });
  const slot = page.locator('[data-move="slot"][data-clip="a"]');
  await slot.waitFor();
  // The landing stands in a row of its own above the row, as the new track will, and not on the row
  // over b; the lifted block stays under the pointer.
  assert.equal(await slot.getAttribute('data-track'), 'new');
  const landing = await slot.boundingBox();
  const row = await page.locator('.timeline-block[data-clip="b"]').boundingBox();
  assert.ok(landing.y + landing.height <= row.y, `the landing ends at ${landing.y + landing.height}, the row starts at ${row.y}`);
  assert.ok(landing.height >= 40, `the landing is ${landing.height} px high`);
  const lifted = await page.locator('.timeline-block.dragging[data-clip="a"]').boundingBox();
  assert.ok(lifted.y <= y && lifted.y + lifted.height >= y, `the lifted block at ${lifted.y}..${lifted.y + lifted.height}, the pointer at ${y}`);
  // Further along and back on the row, the landing stays where it was.
  await page.mouse.move(a.x + a.width / 2 + 1100 * pxPerMs, y + 10, { steps: 3 });
  await page.mouse.move(a.x + a.width / 2 + 1000 * pxPerMs, y, { steps: 3 });
  assert.equal(await slot.getAttribute('data-track'), 'new');
  if (process.env.FW_SHOTS) await page.screenshot({ path: join(process.env.FW_SHOTS, 'move-new-track.png') });
  await page.mouse.up();
  const film = () => readFilmFile(readFileSync(join(folder, 'film.html'), 'utf8')).value;
  await until('a on a track of its own', () => film().tracks.length === 2);
  assert.deepEqual(film().tracks.map((t) => t.clips.map((c) => c.id)), [['a'], ['b']]);
  assert.ok(Math.abs(clipAt(folder, 'a') - 1) <= 8 / pxPerMs / 1000 + 0.034, `a at ${clipAt(folder, 'a')}`);
  await page.close();
});

test('magnet and linkage on, a still dragged to the start pushes the main track on; a sound on the clip it pushes follows, one over two of its cuts stays', async () => {
  const still = execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-f', 'lavfi', '-i', 'color=c=orange:s=64x36', '-frames:v', '1', '-f', 'image2pipe', '-vcodec', 'png', '-']);
  // [the sound's length, where it starts after the move]: from 1 s, 3 s long it sits on v alone; 10 s
  // long it reaches over the cuts at 5 s and 8 s, so it is no clip's and stays where it is.
  for (const [seconds, want] of [[3, 4], [10, 1]]) {
    const { id, folder } = await project(
      [{ id: 'a', src: 'shots/a.html', time: [0, 5] }, { id: 'p', src: 'assets/still.png', at: 5, time: [0, 3] }],
      { 'assets/still.png': still, 'assets/tone.wav': wav(seconds) }, [[{ id: 's', src: 'assets/tone.wav', at: 1, time: [0, seconds] }]]);
    const page = await openPage(id, { before: (p) => p.addInitScript(() => localStorage.setItem('frindlewick.timeline.mainTrackMagnet', '1')) });
    const box = await page.locator('.timeline-block[data-clip="p"]').boundingBox();
    const main = await page.locator('.timeline-block[data-clip="a"]').boundingBox();
    const y = box.y + box.height / 2;
    await page.mouse.move(box.x + box.width / 2, y);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 4, y, { steps: 4 });
    // Into the first half of a: the still lands before it.
    await page.mouse.move(main.x + main.width / 10, y, { steps: 8 });
    await page.mouse.up();
    await until('the still first on disk', () => clipAt(folder, 'p') === 0 && clipAt(folder, 'a') === 3);
    assert.equal(clipAt(folder, 's'), want, `a ${seconds} s sound`);
    await page.close();
  }
});

test('an empty film\'s timeline spans 30 s', async () => {
  const folder = join(tempFolder('fw-timeline-'), 'film');
  mkdirSync(folder, { recursive: true });
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [] }));
  const { project: p } = await api('POST', 'projects', { path: folder });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${p.id}`));
  await page.locator('.timeline[data-timeline]').waitFor();
  await page.locator('.film-preview[data-shown="true"]').waitFor();
  const rows = await page.locator('.timeline-rows').boundingBox();
  const left = await lanesLeft(page);
  const { pxPerMs } = await scale(page);
  assert.ok((rows.x + rows.width - left) / pxPerMs >= 30000, `the panel shows ${(rows.x + rows.width - left) / pxPerMs} ms`);
  await page.close();
});
