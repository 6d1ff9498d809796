// The timeline's clip tools in Chromium against a real studio, done as a person does them: fades
// from the block menu make a dip to black whose mark's edge drags its length and which a click and
// Delete remove, a fade handle dragged inward, an Alt-drag that duplicates, copy, paste and
// duplicate by key, detaching a video's sound (and fading it in with the video), freezing a frame through the studio's still route,
// copying and pasting attributes by key, the magnet closing the main track up, normalising a
// sound's loudness through the media route, and a missing file's block telling how to relink it and
// relinked from its menu; a drag on a video block's sound band moves the clip, not the playhead.
// Each checks film.html on disk (and the preview's film page where it shows the change), and that
// undo puts film.html back.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml, readFilmFile } from '../../../shared/film-doc.mjs';
import { startBoth, tempFolder, studioCaller, keyedAddress } from './harness.mjs';
import { rulerAt, scale, shot, until as untilWithin } from './timeline-helpers.mjs';

// Waits as the shared helper does, with time for a loaded machine's preview and still route.
const until = (what, fn, ms = 30000) => untilWithin(what, fn, ms);

let studio;
let browser;

before(async () => {
  [studio, browser] = await startBoth();
});
after(() => Promise.all([browser?.close(), studio?.stop()]));

const api = (...a) => studioCaller(studio, assert)(...a);
const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args], { stdio: ['ignore', 'ignore', 'inherit'] });

/** A project with the given tracks of clips (two page shots and, with `video`, a 3 s clip with sound). */
async function project(tracks, { video = false } = {}) {
  const folder = join(tempFolder('fw-clips-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  mkdirSync(join(folder, 'assets'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), shot('teal'));
  writeFileSync(join(folder, 'shots', 'b.html'), shot('plum'));
  if (video) {
    ffmpeg('-f', 'lavfi', '-i', 'testsrc=size=160x90:rate=25:duration=3', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=3',
      '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-ac', '2', '-shortest', join(folder, 'assets', 'v.mp4'));
  }
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: tracks.map((clips) => ({ clips })) }));
  const { project: p } = await api('POST', 'projects', { path: folder });
  return { id: p.id, folder };
}

const two = (extraA = {}) => [[
  { id: 'a', src: 'shots/a.html', time: [0, 2], ...extraA },
  { id: 'b', src: 'shots/b.html', at: 2, time: [0, 2] },
]];

async function openPage(id, first = 'a', magnet = '0') {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript((m) => localStorage.setItem('frindlewick.timeline.mainTrackMagnet', m), magnet);
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator(`.timeline-block[data-clip="${first}"]`).waitFor();
  await settled(page);
  return page;
}

const filmText = (folder) => readFileSync(join(folder, 'film.html'), 'utf8');
const tagOf = (folder, id) => new RegExp(`<[a-z]+ id="${id}"[^>]*>`).exec(filmText(folder))?.[0] ?? '';

/** Waits until the preview's film page holds an element matching the selector. The preview loads
 *  the film again after each edit, which on a loaded machine (a film with a video) takes its time. */
async function inPreview(page, selector) {
  await until(`the preview showing ${selector}`, async () => {
    for (const f of page.frames()) {
      if (/film\.html\?load=/.test(f.url()) && await f.locator(selector).count().catch(() => 0)) return true;
    }
    return false;
  }, 60000);
}

/** Waits until the preview's film page, paused at the playhead, shows the clip faded (its opacity
 *  lowered by the film runtime). */
async function fadedInPreview(page, id) {
  await until(`the preview showing ${id} faded`, async () => {
    for (const f of page.frames()) {
      if (!/film\.html\?load=/.test(f.url())) continue;
      const o = await f.locator(`[id="${id}"]`).evaluate((el) => el.style.opacity).catch(() => '');
      if (o !== '' && Number(o) < 0.95) return true;
    }
    return false;
  });
}

/** The view's scale once it has stopped changing (the film's facts and the panes' sizes settle it). */
async function settled(page) {
  let last = await scale(page);
  for (let same = 0; same < 3;) {
    await page.waitForTimeout(200);
    const now = await scale(page);
    same = now.pxPerMs === last.pxPerMs && now.fromMs === last.fromMs ? same + 1 : 0;
    last = now;
  }
  return last;
}

/** Undo by key, and film.html back to what it was. */
async function undoRestores(page, folder, was) {
  await page.keyboard.press('Control+z');
  await until('film.html restored by undo', () => filmText(folder) === was);
}

async function menuItem(page, clip, label) {
  await page.locator(`.timeline-block[data-clip="${clip}"]`).click({ button: 'right' });
  await page.getByRole('menuitem', { name: label, exact: true }).click();
}


test('"Fade out" and "Fade in" at a cut make a dip to black; its mark\'s edge drags its length, a click and Delete remove it; undo takes each back', async () => {
  const { id, folder } = await project(two());
  const page = await openPage(id);
  const was = filmText(folder);
  await menuItem(page, 'a', 'Fade out');
  await until('a fades out', () => tagOf(folder, 'a').includes('"fade":[0,0.5]'));
  await menuItem(page, 'b', 'Fade in');
  await until('b fades in', () => tagOf(folder, 'b').includes('"fade":[0.5,0]'));
  const mark = page.locator('.timeline-transition[data-kind="dip-black"]');
  await mark.waitFor();
  assert.match(await mark.getAttribute('title'), /^Dip to black · 1\.00 s/);
  // Zoomed out until the mark is barely wide enough for its name: the name stays inside the mark,
  // beginning at its start.
  for (let i = 0; i < 8 && (await mark.boundingBox()).width >= 100; i++) {
    await page.getByRole('button', { name: 'Zoom out', exact: true }).click();
    await settled(page);
  }
  const narrow = await mark.boundingBox();
  if (narrow.width > 70) {
    const name = await mark.locator('.timeline-transition-name').boundingBox();
    assert.ok(name.x >= narrow.x && name.x + name.width <= narrow.x + narrow.width + 0.5, JSON.stringify({ narrow, name }));
    assert.match(await mark.locator('.timeline-transition-name').innerText(), /^Dip to/);
  }
  if (process.env.FW_SHOTS) await page.locator('.timeline').screenshot({ path: join(process.env.FW_SHOTS, 'timeline-dip-narrow.png') });
  await page.getByRole('button', { name: 'Fit to width', exact: true }).click();
  await settled(page);
  await rulerAt(page, 1750);
  await fadedInPreview(page, 'a');
  // FW_SHOTS names a folder to keep a picture of the mark and the fade handles in, for a look.
  if (process.env.FW_SHOTS) {
    await page.locator('.timeline-block[data-clip="b"]').hover();
    await page.locator('.timeline').screenshot({ path: join(process.env.FW_SHOTS, 'timeline-dip.png') });
  }
  // The edit history names both steps, newest first.
  await page.getByRole('button', { name: 'Edit history' }).click();
  const list = page.getByRole('dialog', { name: 'Edit history' });
  await list.waitFor();
  assert.deepEqual(await list.locator('.edit-history-label').allTextContents(), ['Added a transition', 'Added a transition']);
  if (process.env.FW_SHOTS) await page.screenshot({ path: join(process.env.FW_SHOTS, 'timeline-dip-history.png') });
  await page.keyboard.press('Escape');
  await list.waitFor({ state: 'detached' });
  // The end edge dragged 0.5 s further from the cut: the dip becomes 2 s, 1 s each side.
  const dipped = filmText(folder);
  const { pxPerMs } = await settled(page);
  const box = await mark.boundingBox();
  await page.mouse.move(box.x + box.width - 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width - 2 + 250 * pxPerMs, box.y + box.height / 2, { steps: 5 });
  await page.mouse.move(box.x + box.width - 2 + 500 * pxPerMs, box.y + box.height / 2, { steps: 5 });
  await page.mouse.up();
  // About 1 s each side now (the edge is grabbed a little inside the mark), the same on both clips.
  const out = await until('a longer dip on disk', () => {
    const a = /"fade":\[0,([\d.]+)\]/.exec(tagOf(folder, 'a'))?.[1];
    const b = /"fade":\[([\d.]+),0\]/.exec(tagOf(folder, 'b'))?.[1];
    return a && a === b && Number(a) > 0.8 ? Number(a) : 0;
  });
  assert.ok(Math.abs(out - 1) <= 8 / pxPerMs / 1000 + 0.034, `each side ${out} s`);
  // A click picks the mark and Delete removes the dip: both fades go.
  const resized = filmText(folder);
  await mark.click();
  await page.locator('.timeline-transition.picked').waitFor();
  await page.keyboard.press('Delete');
  await until('the dip removed on disk', () => !filmText(folder).includes('"fade"'));
  await mark.waitFor({ state: 'detached' });
  await undoRestores(page, folder, resized);
  await undoRestores(page, folder, dipped);
  await page.keyboard.press('Control+z');
  await undoRestores(page, folder, was);
  await page.close();
});

test('in Chinese a dip\'s mark, a fade handle and a removal refused by a locked track speak Chinese', async () => {
  // Two page shots that touch, faded into a dip to black; the second is linked to a clip on a
  // locked track, which a change of its fade would change too.
  const { id, folder } = await project([
    [{ id: 'a', src: 'shots/a.html', time: [0, 2], overrides: [{ fade: [0, 0.5] }] },
      { id: 'b', src: 'shots/b.html', at: 2, time: [0, 2], overrides: [{ fade: [0.5, 0] }], attrs: { 'data-link': 'g' } }],
    [{ id: 's', src: 'shots/a.html', at: 2, time: [0, 2], attrs: { 'data-link': 'g' } }],
  ]);
  writeFileSync(join(folder, 'film.html'), filmText(folder).replace(/<section>(?![\s\S]*<section>)/, '<section locked>'));
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => {
    localStorage.setItem('frindlewick.timeline.mainTrackMagnet', '0');
    localStorage.setItem('frindlewick.language', 'zh-CN');
  });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.timeline-block[data-clip="s"]').waitFor();
  await settled(page);
  const mark = page.locator('.timeline-transition[data-kind="dip-black"]');
  await mark.waitFor();
  assert.equal(await mark.getAttribute('title'), '黑场过渡 · 1.00 秒 — 拖动边缘可改变时长；按 Delete 删除');
  assert.equal(await mark.locator('.timeline-transition-name').innerText(), '黑场过渡');
  await page.locator('.timeline-block[data-clip="a"]').hover();
  const handle = page.locator('.timeline-block[data-clip="a"] .timeline-fade-handle.in');
  await handle.waitFor({ state: 'visible' });
  assert.equal(await handle.getAttribute('title'), '淡入：0.00 秒 — 向内拖动即可淡化（⌥：只改这个片段）');
  // Removing the dip would change the locked clip's fade too: refused, and said so.
  const was = filmText(folder);
  await mark.click();
  await page.locator('.timeline-transition.picked').waitFor();
  await page.keyboard.press('Delete');
  await page.getByText('它要改动的片段在已锁定的轨道上').waitFor();
  // FW_SHOTS names a folder to keep a picture of the Chinese timeline in, for a look.
  if (process.env.FW_SHOTS) {
    await page.locator('.timeline-block[data-clip="a"]').hover();
    await page.screenshot({ path: join(process.env.FW_SHOTS, 'timeline-zh.png') });
  }
  assert.equal(filmText(folder), was);
  await page.close();
});

test('a fade handle dragged inward fades the clip in by whole frames; undo takes it off', async () => {
  const { id, folder } = await project(two());
  const page = await openPage(id);
  const was = filmText(folder);
  const block = page.locator('.timeline-block[data-clip="a"]');
  await block.hover();
  const handle = block.locator('.timeline-fade-handle.in');
  await handle.waitFor({ state: 'visible' });
  assert.equal(await handle.getAttribute('title'), 'Fade in: 0.00 s — drag inward to fade (⌥: this clip alone)');
  const h = await handle.boundingBox();
  const b = await block.boundingBox();
  const { pxPerMs } = await settled(page);
  await page.mouse.move(h.x + 4, h.y + 4);
  await page.mouse.down();
  await page.mouse.move(b.x + 300 * pxPerMs, h.y + 4, { steps: 4 });
  await page.mouse.move(b.x + 600 * pxPerMs, h.y + 4, { steps: 4 });
  await page.locator('.timeline-fade-label', { hasText: /^Fade in 0\.\d\d s$/ }).waitFor();
  await page.mouse.up();
  const fin = await until('a fade-in on disk', () => Number(/"fade":\[([\d.]+),0\]/.exec(tagOf(folder, 'a'))?.[1] ?? 0));
  assert.ok(Math.abs(fin - 0.6) <= 8 / pxPerMs / 1000 + 0.034, `fade-in ${fin}`);
  assert.ok(Math.abs(fin * 30 - Math.round(fin * 30)) < 0.04, `${fin} s is not a whole frame at 30 fps`);
  await rulerAt(page, 150);
  await fadedInPreview(page, 'a');
  await undoRestores(page, folder, was);
  await page.close();
});

test('a place, a volume and a fade set in the inspector are named "Transform", "Volume" and "Fade" in the edit history', async () => {
  const { id, folder } = await project([[{ id: 'v', src: 'assets/v.mp4', time: [0, 3] }]], { video: true });
  const page = await openPage(id, 'v');
  await page.locator('.timeline-block[data-clip="v"]').click();
  const typeInto = async (name, text) => {
    const field = page.locator(`[data-pane="inspector"] input[name="${name}"]`);
    await field.click();
    await field.fill(text);
    await field.press('Enter');
  };
  await typeInto('clip-x', '100');
  await until('the box on disk', () => /left: 100px/.test(tagOf(folder, 'v')));
  await typeInto('clip-volume', '-6');
  await until('the volume on disk', () => /volume/.test(tagOf(folder, 'v')));
  await typeInto('clip-fade-in', '0.5');
  await until('the fade on disk', () => tagOf(folder, 'v').includes('"fade":[0.5,0]'));
  const history = page.getByRole('dialog', { name: 'Edit history' });
  const labels = async () => {
    await page.getByRole('button', { name: 'Edit history' }).click();
    await history.waitFor();
    const got = await history.locator('.edit-history-label').allTextContents();
    await page.keyboard.press('Escape');
    await history.waitFor({ state: 'detached' });
    return got;
  };
  assert.deepEqual(await labels(), ['Fade', 'Volume', 'Transform']);
  // Undone, the fade keeps its name for the redo.
  await page.keyboard.press('Control+z');
  await until('the fade undone on disk', () => !tagOf(folder, 'v').includes('"fade"'));
  assert.deepEqual(await labels(), ['Fade', 'Volume', 'Transform']);
  assert.equal(await page.getByRole('button', { name: /^Redo/ }).isEnabled(), true);
  await page.close();
});

test('an Alt-drag of a clip leaves it in place and puts a copy where it is let go; undo takes the copy away', async () => {
  const { id, folder } = await project([[
    { id: 'a', src: 'shots/a.html', time: [0, 2] },
    { id: 'b', src: 'shots/b.html', at: 4, time: [0, 2] },
  ]]);
  const page = await openPage(id);
  const was = filmText(folder);
  const box = await page.locator('.timeline-block[data-clip="a"]').boundingBox();
  const { pxPerMs } = await settled(page);
  const y = box.y + box.height / 2;
  await page.keyboard.down('Alt');
  await page.mouse.move(box.x + box.width / 2, y);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 1000 * pxPerMs, y, { steps: 6 });
  await page.mouse.move(box.x + box.width / 2 + 2000 * pxPerMs, y, { steps: 6 });
  await page.mouse.up();
  await page.keyboard.up('Alt');
  const copies = () => [...filmText(folder).matchAll(/<iframe id="([^"]+)" src="shots\/a\.html[^"]*"[^>]*>/g)];
  await until('a copy of a on disk', () => copies().length === 2);
  const copy = copies().find((m) => m[1] !== 'a');
  const at = Number(/\bat="([\d.]+)"/.exec(copy[0])?.[1]);
  assert.ok(Math.abs(at - 2) <= 8 / pxPerMs / 1000 + 0.034, `the copy at ${at}`);
  assert.doesNotMatch(tagOf(folder, 'a'), /\bat=/);
  await inPreview(page, `[id="${copy[1]}"]`);
  await undoRestores(page, folder, was);
  await page.close();
});

test('"Detach audio" mutes the video and puts its sound on a sound track, linked, and so does its key; undo puts it back', async () => {
  const { id, folder } = await project([[{ id: 'v', src: 'assets/v.mp4', time: [0, 3] }]], { video: true });
  const page = await openPage(id, 'v');
  const was = filmText(folder);
  // The sound is known once the preview has measured the video.
  const item = async () => {
    await page.locator('.timeline-block[data-clip="v"]').click({ button: 'right' });
    const it = page.getByRole('menuitem', { name: 'Detach audio', exact: true });
    if (await it.isEnabled()) return it;
    await page.keyboard.press('Escape');
    return null;
  };
  const detach = await until('the video\'s sound known', item);
  await detach.click();
  await until('the sound on disk', () => /<audio id="[^"]+" src="assets\/v\.mp4#t=0,3"[^>]*data-link="v"/.test(filmText(folder)));
  assert.match(tagOf(folder, 'v'), /\bmuted\b/);
  assert.match(tagOf(folder, 'v'), /data-link="v"/);
  const sound = /<audio id="([^"]+)"/.exec(filmText(folder))[1];
  await page.locator(`.timeline-block[data-clip="${sound}"]`).waitFor();
  await inPreview(page, `[id="${sound}"]`);
  await undoRestores(page, folder, was);
  // The detach-audio key does the same for the selected video.
  await page.locator('.timeline-block[data-clip="v"]').click();
  await page.keyboard.press('Control+Shift+S');
  await until('the sound on disk by key', () => /<audio id="[^"]+" src="assets\/v\.mp4#t=0,3"[^>]*data-link="v"/.test(filmText(folder)));
  // The video and its detached sound are one link group: "Fade in" from its menu fades both.
  const detached = /<audio id="([^"]+)"/.exec(filmText(folder))[1];
  await page.keyboard.press('Escape');
  await menuItem(page, 'v', 'Fade in');
  // Half a second in whole frames of the 25 fps video: 13 frames.
  await until('both fade in on disk', () => tagOf(folder, 'v').includes('"fade":[0.52,0]') && tagOf(folder, detached).includes('"fade":[0.52,0]'));
  await page.keyboard.press('Control+z');
  await undoRestores(page, folder, was);
  await page.close();
});

test('"Freeze frame" makes the still through the studio and holds it 3 s at the playhead; undo takes it out', async () => {
  const { id, folder } = await project([[{ id: 'v', src: 'assets/v.mp4', time: [0, 3] }]], { video: true });
  const page = await openPage(id, 'v');
  const was = filmText(folder);
  await rulerAt(page, 1000);
  await menuItem(page, 'v', 'Freeze frame');
  await until('the still on disk', () => existsSync(join(folder, 'assets', 'v-frame-1s.png')));
  await until('the still in film.html', () => /<img id="[^"]+" src="assets\/v-frame-1s\.png#t=0,3" at="1"/.test(filmText(folder)));
  // The video goes on after the still: its rest starts 3 s later at the frame it was cut at.
  assert.match(filmText(folder), /<video id="v-b" src="assets\/v\.mp4#t=1,3" at="4"/);
  await inPreview(page, 'img[src*="v-frame-1s.png"]');
  await undoRestores(page, folder, was);
  await page.close();
});

test('copy attributes by key and paste them on another clip; undo restores it', async () => {
  const box = { x: 20, y: 10, w: 320, h: 180 };
  const { id, folder } = await project(two({ box, style: 'opacity: 0.5', overrides: [{ fade: [0.3, 0.2] }] }));
  const page = await openPage(id);
  const was = filmText(folder);
  await page.locator('.timeline-block[data-clip="a"]').click();
  await page.keyboard.press('Control+Shift+C');
  await page.getByText('Attributes copied: select clips and press ⌘⇧V to paste them').waitFor();
  await page.locator('.timeline-block[data-clip="b"]').click();
  await page.keyboard.press('Control+Shift+V');
  const dialog = page.getByRole('dialog', { name: 'Paste attributes' });
  await dialog.waitFor();
  await dialog.getByRole('button', { name: 'Paste', exact: true }).click();
  await until('b with a\'s place, blend and fades', () => {
    const b = tagOf(folder, 'b');
    return /left: 20px; top: 10px; width: 320px; height: 180px; opacity: 0\.5/.test(b) && b.includes('"fade":[0.3,0.2]');
  });
  await inPreview(page, '[id="b"][style*="opacity"]');
  await undoRestores(page, folder, was);
  await page.close();
});

test('Ctrl+C and Ctrl+V paste a clip at the playhead in its row; Ctrl+D duplicates it after itself, pushing what follows; undo takes each back', async () => {
  const { id, folder } = await project(two());
  const page = await openPage(id);
  const was = filmText(folder);
  const copies = () => [...filmText(folder).matchAll(/<iframe id="([^"]+)" src="shots\/a\.html[^"]*"[^>]*>/g)].filter((m) => m[1] !== 'a');
  await page.locator('.timeline-block[data-clip="a"]').click();
  await page.keyboard.press('Control+c');
  await rulerAt(page, 4000);
  await page.keyboard.press('Control+v');
  await until('the pasted copy at 4 s', () => copies().length === 1 && /\bat="4"/.test(copies()[0][0]));
  await undoRestores(page, folder, was);
  await page.keyboard.press('Control+d');
  await until('the duplicate at 2 s and b pushed to 4 s', () => copies().length === 1 && /\bat="2"/.test(copies()[0][0]) && /\bat="4"/.test(tagOf(folder, 'b')));
  await undoRestores(page, folder, was);
  await page.close();
});

test('switching the magnet on closes the main track\'s gaps; the toolbar\'s Undo and Redo and the key step through it; by key the switch says what it does', async () => {
  const { id, folder } = await project([[
    { id: 'a', src: 'shots/a.html', at: 1, time: [0, 1] },
    { id: 'b', src: 'shots/b.html', at: 3, time: [0, 1] },
  ]]);
  const page = await openPage(id);
  const was = filmText(folder);
  const magnet = page.getByRole('button', { name: 'Main track magnet' });
  assert.equal(await magnet.getAttribute('title'), 'Off: clips on the main track stay where you put them');
  await magnet.click();
  const closed = () => !/id="a"[^>]*\bat=/.test(filmText(folder)) && /id="b"[^>]*at="1"/.test(filmText(folder));
  await until('the gaps closed on disk', closed);
  assert.equal(await magnet.getAttribute('title'), 'On: clips on the main track stay end to end, with no gaps');
  // The toolbar's Undo and Redo step through it; the key undoes it again.
  await page.locator('.timeline-toolbar').getByRole('button', { name: 'Undo', exact: true }).click();
  await until('film.html restored by the Undo button', () => filmText(folder) === was);
  await page.locator('.timeline-toolbar').getByRole('button', { name: 'Redo', exact: true }).click();
  await until('the gaps closed again by Redo', closed);
  await undoRestores(page, folder, was);
  // By key, the switch says what it now does.
  await page.keyboard.press('p');
  await page.getByText('Main track magnet · Off: clips on the main track stay where you put them').waitFor();
  await page.close();
});

test('"Normalize loudness" to the web target measures a sound and raises its volume; undo puts it back', async () => {
  const { id, folder } = await project([[{ id: 'a', src: 'shots/a.html', time: [0, 2] }], [{ id: 's', src: 'assets/tone.wav', time: [0, 2] }]]);
  // ffmpeg's sine is at an eighth of full scale: about -21 LUFS, within the 5 times the volume can give.
  ffmpeg('-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', join(folder, 'assets', 'tone.wav'));
  const page = await openPage(id, 's');
  const was = filmText(folder);
  await menuItem(page, 's', 'Normalize loudness');
  await page.getByRole('menuitem', { name: '-14 LUFS · web video', exact: true }).click();
  const volume = await until('a volume on disk', () => Number(/volume="([\d.]+)"/.exec(tagOf(folder, 's'))?.[1] ?? 0));
  assert.ok(volume > 1 && volume <= 5, `volume ${volume}`);
  await page.locator('.timeline-status', { hasText: /^s: -[\d.]+ LUFS → -14 LUFS \(volume \d+%\)$/ }).waitFor();
  await undoRestores(page, folder, was);
  await page.close();
});

test('a block whose file is gone says so; "Relink media" points it at a file of the same name, or at one chosen on the computer', async () => {
  const { id, folder } = await project([[{ id: 'a', src: 'shots/a.html', time: [0, 2] }, { id: 'g', src: 'assets/gone.png', at: 2, time: [0, 2] }]]);
  mkdirSync(join(folder, 'assets', 'moved'), { recursive: true });
  ffmpeg('-f', 'lavfi', '-i', 'color=c=red:s=16x16', '-frames:v', '1', join(folder, 'assets', 'moved', 'gone.png'));
  const picked = join(tempFolder('fw-pick-'), 'found.png');
  ffmpeg('-f', 'lavfi', '-i', 'color=c=blue:s=16x16', '-frames:v', '1', picked);
  const page = await openPage(id, 'g');
  const was = filmText(folder);
  const block = page.locator('.timeline-block[data-clip="g"]');
  await until('the missing mark', async () => (await block.getAttribute('data-trouble')) === 'missing');
  assert.match(await block.getAttribute('title'), /The file is no longer in the project\. Right-click to relink it\./);
  await block.locator('.timeline-missing', { hasText: 'Media not found' }).waitFor();
  // The project file of the same name, from the submenu (it shows once the listing has it).
  const relinkTo = async (name) => {
    await until(`"${name}" offered`, async () => {
      await block.click({ button: 'right' });
      await page.getByRole('menuitem', { name: 'Relink media', exact: true }).hover();
      if (await page.getByRole('menuitem', { name, exact: true }).count()) return true;
      await page.keyboard.press('Escape');
      return false;
    });
    await page.getByRole('menuitem', { name, exact: true }).click();
  };
  await relinkTo('assets/moved/gone.png');
  await until('g relinked on disk', () => tagOf(folder, 'g').includes('src="assets/moved/gone.png'));
  await until('the block no longer missing', async () => (await block.getAttribute('data-trouble')) !== 'missing');
  await inPreview(page, '[id="g"][src*="assets/moved/gone.png"]');
  await undoRestores(page, folder, was);
  // A file chosen on the computer is imported into the assets first.
  const chooser = page.waitForEvent('filechooser');
  await relinkTo('Choose a file…');
  await (await chooser).setFiles(picked);
  await until('g relinked to the imported file', () => tagOf(folder, 'g').includes('src="assets/found.png'));
  assert.ok(existsSync(join(folder, 'assets', 'found.png')));
  await undoRestores(page, folder, was);
  await page.close();
});

test('a drag on the sound band at the foot of a video block moves the clip, as a drag on its picture does, and leaves the playhead where it was', async () => {
  const { id, folder } = await project([[{ id: 'v', src: 'assets/v.mp4', time: [0, 3] }]], { video: true });
  const page = await openPage(id, 'v');
  const block = page.locator('.timeline-block[data-clip="v"]');
  // The band shows once the preview has measured the video's sound.
  const band = block.locator('.timeline-wave-band');
  await band.waitFor({ timeout: 60000 });
  const { pxPerMs } = await settled(page);
  const playhead = async () => Number(await page.locator('.timeline-playhead').getAttribute('data-ms'));
  const before = await playhead();
  const b = await band.boundingBox();
  const [x, y] = [b.x + b.width / 2, b.y + b.height - 4];
  if (process.env.FW_SHOTS) await block.screenshot({ path: join(process.env.FW_SHOTS, 'timeline-video-band.png') });
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + 20, y, { steps: 3 });
  await page.mouse.move(x + 1000 * pxPerMs, y, { steps: 6 });
  await page.mouse.up();
  const atOnDisk = () => Number(readFilmFile(filmText(folder)).value?.tracks?.[0]?.clips?.find((c) => c.id === 'v')?.at ?? 0);
  const at = await until('the video moved on disk', () => atOnDisk() > 0.5 && atOnDisk());
  assert.ok(Math.abs(at - 1) < 0.1, `moved to ${at} s`);
  assert.equal(await playhead(), before);
  // Selected now (its fade handles shown above the band): the band still moves it.
  await page.locator('.timeline-block.selected[data-clip="v"]').waitFor();
  const c = await band.boundingBox();
  await page.mouse.move(c.x + c.width / 2, c.y + c.height - 4);
  await page.mouse.down();
  await page.mouse.move(c.x + c.width / 2 - 20, c.y + c.height - 4, { steps: 3 });
  await page.mouse.move(c.x + c.width / 2 - 500 * pxPerMs, c.y + c.height - 4, { steps: 6 });
  await page.mouse.up();
  const back = await until('the video moved back half a second', () => Math.abs(atOnDisk() - 0.5) < 0.1 && atOnDisk());
  assert.ok(back < at);
  assert.equal(await playhead(), before);
  await page.close();
});
