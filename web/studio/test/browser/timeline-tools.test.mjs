// The timeline's markers and track headers in Chromium against a real studio, done as a person does
// them: M places a marker at the playhead, its card names it and Enter saves, dragging its flag
// moves it, undo puts the list back, a marker on a clip keeps its source time and asked twice opens
// its name field; the header's switches lock, hide and mute a track, and a
// double-click names it, the edit-history list steps back three edits, and the audio meters move
// while a sound plays; a header dragged down moves its track (its name going with it), its handle
// and menu set its height, its S switch solos it; a row's menu closes a gap by keys, a clip's media is
// replaced from its menu, a clip marker's triangle opens its card, and the speed key focuses the
// speed field; the toolbar's subtitle button asks to sign in, says "Making subtitles…" while the
// account's transcription is stalled, tells a failure and tries again, and toggles the row of the
// transcript it made. Each of the editing ones checks the markers file, the settings or film.html on
// disk afterwards. The account is the loopback stand-in, with a transcriber in its catalog.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml, readFilmFile } from '../../../shared/film-doc.mjs';
import { startBoth, tempFolder, studioCaller, keyedAddress } from './harness.mjs';
import { rulerAt, scale, shot, until as untilWithin } from './timeline-helpers.mjs';
import { startFakeHome } from '../../../../tests/node/start.mjs';

const fakeProgram = join(process.env.FW_BINARY_DIR || join(import.meta.dirname, '../../../../build'), 'server', 'home', 'fake_home_server');

const until = (what, fn, ms = 30000) => untilWithin(what, fn, ms);
// Screenshots to look at, when asked for: FW_SHOTS names the folder.
const look = (page, name) => (process.env.FW_SHOTS ? page.screenshot({ path: join(process.env.FW_SHOTS, name) }) : null);

let fake;
let studio;
let browser;
before(async () => {
  fake = await startFakeHome(fakeProgram, ['--catalog={"data":[{"id":"asr-1","capabilities":["asr"]}]}', '13800000002:pw']);
  [studio, browser] = await startBoth({ env: { HOME_BASE_URL: fake.origin, CLOUD_BASE_URL: fake.origin } });
});
after(async () => {
  await Promise.all([browser?.close(), studio?.stop()]);
  fake?.child.stdin.end();
});

const api = (...a) => studioCaller(studio, assert)(...a);

async function project({ bAt = 2 } = {}) {
  const folder = join(tempFolder('fw-tools-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  writeFileSync(join(folder, 'shots', 'a.html'), shot('teal'));
  writeFileSync(join(folder, 'shots', 'b.html'), shot('plum'));
  mkdirSync(join(folder, 'assets'), { recursive: true });
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2', join(folder, 'assets', 's.wav')]);
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage: { w: 640, h: 360 }, tracks: [
    { clips: [{ id: 'a', src: 'shots/a.html', time: [0, 2] }, { id: 'b', src: 'shots/b.html', at: bAt, time: [0, 2] }] },
    { clips: [{ id: 's', src: 'assets/s.wav', time: [0, 2] }] },
  ] }));

  const { project: p } = await api('POST', 'projects', { path: folder });
  return { id: p.id, folder };
}

async function openPage(id) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.timeline-block[data-clip="a"]').waitFor();
  return page;
}

const markersOnDisk = (folder) => {
  const p = join(folder, '.film', 'markers.json');
  if (!existsSync(p)) return [];
  const v = JSON.parse(readFileSync(p, 'utf8'));
  return Array.isArray(v) ? v : v.markers ?? [];
};
const filmText = (folder) => readFileSync(join(folder, 'film.html'), 'utf8');
const trackOnDisk = (folder, i = 0) => readFilmFile(filmText(folder)).value?.tracks?.[i] ?? {};

test('M places a film marker at the playhead; its card names it, dragging its flag moves it, undo puts it back', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  await rulerAt(page, 1000);
  await page.keyboard.press('m');
  await until('a marker on disk at 1 s', () => markersOnDisk(folder).length === 1);
  const [m] = markersOnDisk(folder);
  assert.equal(m.id, 'm1');
  assert.ok(Math.abs(m.t - 1) < 0.05, `at ${m.t}`);
  assert.equal(m.clip, undefined);

  const flag = page.locator('.timeline-marker-flag[data-marker="m1"]');
  await flag.click({ button: 'right' });
  const field = page.locator('.marker-card input');
  await field.fill('  Big moment ');
  await field.press('Enter');
  await until('the name on disk', () => markersOnDisk(folder)[0]?.name === 'Big moment');
  await page.locator('.marker-card').getByRole('button', { name: 'Red' }).click();
  await until('the colour on disk', () => markersOnDisk(folder)[0]?.color === 'red');
  await look(page, 'marker-card.png');
  await page.keyboard.press('Escape');

  const box = await flag.boundingBox();
  const { fromMs, pxPerMs } = await scale(page);
  const ruler = await page.locator('canvas.timeline-ruler').boundingBox();
  const x3 = ruler.x + (3000 - fromMs) * pxPerMs;
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width / 2 + 10, box.y + box.height / 2, { steps: 2 });
  await page.mouse.move(x3, box.y + box.height / 2, { steps: 4 });
  await page.mouse.up();
  await until('the marker moved to 3 s on disk', () => Math.abs((markersOnDisk(folder)[0]?.t ?? 0) - 3) < 0.05);
  assert.equal(markersOnDisk(folder)[0].name, 'Big moment');

  // Undo by key takes back the move; the film stays as it was.
  const film = filmText(folder);
  await page.locator('.timeline-block[data-clip="b"]').click();
  await page.keyboard.press('Control+z');
  await until('the marker back at 1 s', () => Math.abs((markersOnDisk(folder)[0]?.t ?? 0) - 1) < 0.05);
  assert.equal(filmText(folder), film);

  // On a clip: the marker keeps the clip's source time; asked again at the same place, its name field opens.
  await rulerAt(page, 500);
  for (let i = 0; i < 2; i++) {
    await page.locator('.timeline-block[data-clip="a"]').click({ button: 'right' });
    await page.getByRole('menuitem', { name: 'Add marker on clip', exact: true }).click();
  }
  await until('a clip marker on disk', () => markersOnDisk(folder).some((x) => x.clip === 'a'));
  const onClip = markersOnDisk(folder).filter((x) => x.clip === 'a');
  assert.equal(onClip.length, 1);
  assert.ok(Math.abs(onClip[0].t - 0.5) < 0.05, `at ${onClip[0].t}`);
  await page.locator(`.marker-card[data-marker-card="${onClip[0].id}"] input`).waitFor();
  assert.equal(await page.evaluate(() => document.activeElement?.closest('.marker-card') !== null), true);
  await page.keyboard.press('Escape');

  // The ruler's menu adds a film marker at the clicked time, even over a selected clip.
  const at = await scale(page);
  const r = await page.locator('canvas.timeline-ruler').boundingBox();
  await page.mouse.click(r.x + (2500 - at.fromMs) * at.pxPerMs, r.y + r.height / 2, { button: 'right' });
  await page.getByRole('menuitem', { name: 'Add marker', exact: true }).click();
  await until('a film marker at 2.5 s', () => markersOnDisk(folder).some((x) => x.clip === undefined && Math.abs(x.t - 2.5) < 0.05));
  await page.close();
});

test('a version put back brings the timeline its markers, which the next marker keeps; settings changed while the socket was down show once it is back', async () => {
  const { id, folder } = await project();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  // The project's events pass through the test, which can drop their socket as a lost connection would.
  const sockets = [];
  await page.routeWebSocket(new RegExp(`/api/projects/${id}/events`), (ws) => { ws.connectToServer(); sockets.push(ws); });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.timeline-block[data-clip="a"]').waitFor();
  await rulerAt(page, 1000);
  await page.keyboard.press('m');
  await until('the first marker on disk', () => markersOnDisk(folder).length === 1);
  await api('POST', `projects/${id}/history/save`, { message: 'one marker' });
  const { versions } = await api('GET', `projects/${id}/history`);
  await rulerAt(page, 3000);
  await page.keyboard.press('m');
  await page.locator('.timeline-marker-flag[data-marker="m2"]').waitFor();
  await until('two markers on disk', () => markersOnDisk(folder).length === 2);
  // The version of one marker is put back, the later change discarded (as another window or an agent does).
  await api('POST', `projects/${id}/history/checkout`, { commit: versions.find((v) => v.name === 'one marker').commit, discard: true });
  await until('one marker on disk again', () => markersOnDisk(folder).length === 1);
  await page.locator('.timeline-marker-flag[data-marker="m2"]').waitFor({ state: 'detached' });
  await rulerAt(page, 2000);
  await page.keyboard.press('m');
  await until('the new marker on disk', () => markersOnDisk(folder).some((m) => Math.abs(m.t - 2) < 0.05));
  assert.deepEqual(markersOnDisk(folder).map((m) => [m.id, Math.round(m.t)]), [['m1', 1], ['m2', 2]]);

  // A track named in the settings while the socket is down: the name shows once the socket is back.
  const opened = sockets.length;
  writeFileSync(join(folder, '.film', 'settings.json'), `${JSON.stringify({ trackNames: [{ name: 'Voice', index: 1, clips: ['s'] }] })}\n`);
  await sockets.at(-1).close();
  await until('the socket back', () => sockets.length > opened);
  const name = page.locator('.timeline-head').nth(1).locator('.timeline-head-name');
  await until('the sound track named from the settings', async () => (await name.textContent().catch(() => '')) === 'Voice');
  await page.close();
});

test('with the timeline switched off, M still places a marker at the playhead', async () => {
  const { id, folder } = await project();
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.addInitScript(() => localStorage.setItem('frindlewick.project.timeline', '0'));
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  // The film's length is known once the preview has read it: then the key takes.
  await until('a marker on disk', async () => {
    if (markersOnDisk(folder).length > 0) return true;
    await page.keyboard.press('m');
    await page.waitForTimeout(300);
    return markersOnDisk(folder).length > 0;
  });
  assert.equal(await page.locator('.timeline-block').count(), 0);
  assert.deepEqual(markersOnDisk(folder).map((m) => [m.id, m.t]), [['m1', 0]]);
  await page.close();
});

test('the header\'s switches lock, hide and mute tracks; a double-click names one', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const head = page.locator('.timeline-head').first();
  for (const [flag, label] of [['locked', 'Lock track'], ['hidden', 'Turn off this track: no picture or sound']]) {
    await head.getByRole('button', { name: label }).click();
    await until(`the track ${flag} in film.html`, () => trackOnDisk(folder)[flag] === true);
  }
  await page.locator('.timeline-head').filter({ has: page.getByRole('button', { name: 'Mute track' }) }).getByRole('button', { name: 'Mute track' }).click();
  await until('the sound track muted in film.html', () => trackOnDisk(folder, 1).muted === true);
  await look(page, 'track-head.png');
  await head.getByRole('button', { name: 'Unlock track' }).click();
  await until('the track unlocked in film.html', () => !trackOnDisk(folder).locked && trackOnDisk(folder).hidden === true);
  await head.dblclick({ position: { x: 12, y: 8 } });
  const field = page.locator('.timeline-head-name-field');
  await field.fill('Pictures');
  await field.press('Enter');
  await until('the name in the settings', async () => {
    const s = await api('GET', `projects/${id}/settings`);
    return s.settings?.trackNames?.[0]?.name === 'Pictures';
  });
  await until('the name under the badge', async () => (await head.locator('.timeline-head-name').textContent().catch(() => '')) === 'Pictures');
  // The sound track's header carries four switches: its name field still has room to type in, and
  // the name shows whole under the badge.
  const voice = page.locator('.timeline-head').nth(1);
  await voice.dblclick({ position: { x: 12, y: 8 } });
  const opened = await field.boundingBox();
  assert.ok(opened.width >= 100, `the name field is ${opened.width} px wide`);
  await field.fill('Voice over');
  await look(page, 'track-head-naming.png');
  await field.press('Enter');
  const named = voice.locator('.timeline-head-name');
  await until('the sound track named', async () => (await named.textContent().catch(() => '')) === 'Voice over');
  assert.deepEqual(await named.evaluate((el) => el.scrollWidth <= el.clientWidth), true, 'the name is not cut short');
  assert.equal(await voice.locator('.timeline-badge').evaluate((el) => el.scrollWidth <= el.clientWidth), true, 'the badge shows whole');
  await look(page, 'track-head-named.png');

  // Four steps so far (lock, hide, mute, unlock): picking the first in the edit history steps back three.
  await page.getByRole('button', { name: 'Edit history' }).click();
  const list = page.getByRole('dialog', { name: 'Edit history' });
  await list.waitFor();
  assert.equal(await list.locator('li').count(), 4);
  await look(page, 'edit-history.png');
  await list.locator('button[data-keep="1"]').click();
  await until('film.html back to just after the lock', () => {
    const [pictures, sound] = [trackOnDisk(folder, 0), trackOnDisk(folder, 1)];
    return pictures.locked === true && !pictures.hidden && !sound.muted;
  });
  await page.getByRole('button', { name: 'Edit history' }).click();
  assert.equal(await page.getByRole('dialog', { name: 'Edit history' }).locator('button.undone').count(), 3);
  await page.close();
});

test('the audio meters move while the film plays a sound, and fall back when it stops', async () => {
  const { id } = await project();
  const page = await openPage(id);
  const bars = page.locator('.audio-meters canvas');
  const level = async () => Number((await bars.getAttribute('data-levels'))?.split(' ')[0] ?? -60);
  assert.equal(await level(), -60);
  await page.locator('.timeline-block[data-clip="b"]').click();
  // Looped, the sound comes round again while its file is still being fetched and decoded.
  await page.keyboard.press('Shift+L');
  await page.keyboard.press('Home');
  await page.keyboard.press('Space');
  await until('the left meter over -30 dBFS', async () => (await level()) > -30);
  await look(page, 'meters.png');
  await page.keyboard.press('Space');
  await until('the meter back at the floor', async () => (await level()) <= -59.9);
  await page.close();
});

const settingsOnDisk = (folder) => {
  const p = join(folder, '.film', 'settings.json');
  return existsSync(p) ? JSON.parse(readFileSync(p, 'utf8')) : {};
};
const trackIds = (folder) => (readFilmFile(filmText(folder)).value?.tracks ?? []).map((t) => t.clips.map((c) => c.id).join(','));

test('a header dragged down moves its track and its name; its handle and menu set its height; S solos it', async () => {
  const { id, folder } = await project();
  const page = await openPage(id);
  const heads = page.locator('.timeline-head');
  await heads.first().click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Rename track', exact: true }).click();
  const field = page.locator('.timeline-head-name-field');
  await field.fill('Pictures');
  await field.press('Enter');
  await until('the name in the settings', () => settingsOnDisk(folder).trackNames?.[0]?.name === 'Pictures');

  // Dragged onto the sound row, the picture track goes below it, its name with it.
  const from = await heads.first().boundingBox();
  const to = await heads.nth(1).boundingBox();
  await page.mouse.move(from.x + 20, from.y + from.height / 2);
  await page.mouse.down();
  await page.mouse.move(from.x + 20, from.y + from.height / 2 + 8, { steps: 2 });
  await page.mouse.move(from.x + 20, to.y + to.height / 2, { steps: 4 });
  await page.locator('.timeline-reorder-line').waitFor();
  await look(page, 'track-reorder.png');
  await page.mouse.up();
  await until('the tracks swapped in film.html', () => trackIds(folder).join(' ') === 's a,b');
  // The preview loaded for the move shows it, though the write reached the disk while it loaded.
  await until('the preview with the sound track first', async () => {
    for (const f of page.frames()) {
      if (!/film\.html\?load=/.test(f.url())) continue;
      if (await f.evaluate(() => document.querySelector('body > section')?.firstElementChild?.id).catch(() => null) === 's') return true;
    }
    return false;
  });
  await until('the name shown on the moved track', async () => (await heads.nth(1).locator('.timeline-head-name').textContent().catch(() => '')) === 'Pictures');

  // The handle under the sound row (now first) makes it taller; the menu sets every track large.
  const handle = page.locator('.timeline-row-resize[data-resize="0"]');
  const hb = await handle.boundingBox();
  await page.mouse.move(hb.x + 20, hb.y + hb.height / 2);
  await page.mouse.down();
  await page.mouse.move(hb.x + 20, hb.y + hb.height / 2 + 30, { steps: 4 });
  await page.mouse.up();
  await until('the dragged height in the settings', () => settingsOnDisk(folder).trackHeights?.[0]?.height === 74);
  await heads.first().click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Height of all tracks', exact: true }).hover();
  await page.getByRole('menuitem', { name: 'Large', exact: true }).click();
  await until('every track large in the settings', () => (settingsOnDisk(folder).trackHeights ?? []).length === 2);
  assert.equal((await heads.first().boundingBox()).height, 76);

  // Solo is the page's alone: the switch is on, film.html stays as it was.
  const film = filmText(folder);
  const solo = heads.first().getByRole('button', { name: 'Solo: hear this track alone, here only (⌥-click: only this one)' });
  await solo.click();
  await until('the switch on', async () => (await heads.first().locator('[data-switch="solo"]').getAttribute('aria-pressed')) === 'true');
  await look(page, 'track-solo.png');
  assert.equal(filmText(folder), film);
  assert.equal(await page.getByText('The preview couldn\'t be drawn.').count(), 0, 'the preview draws the moved tracks');
  await page.close();
});

test('a row\'s menu closes a gap by keys; a clip\'s media is replaced from its menu; a clip marker opens its card; the speed key focuses the speed field', async () => {
  const { id, folder } = await project({ bAt: 3 });
  const page = await openPage(id);
  const { fromMs, pxPerMs } = await scale(page);
  const row = await page.locator('.timeline-row').first().boundingBox();
  const ruler = await page.locator('canvas.timeline-ruler').boundingBox();
  await page.mouse.click(ruler.x + (2500 - fromMs) * pxPerMs, row.y + row.height / 2, { button: 'right' });
  const menu = page.getByRole('menu');
  await menu.waitFor();
  await look(page, 'row-menu.png');
  // Paste is disabled (nothing copied): the focus starts on "Close gap", Down twice wraps back to it.
  await page.keyboard.press('ArrowDown');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent), 'Close all gaps on this track');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await until('the gap closed in film.html', () => trackOnDisk(folder).clips?.[1]?.at === 2);

  // "Replace with…" opens its list of files by keys: Right opens it, Left closes it, Enter chooses.
  await page.locator('.timeline-block[data-clip="a"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Replace with…', exact: true }).focus();
  await page.keyboard.press('ArrowRight');
  await until('the first file focused', () => page.evaluate(() => document.activeElement?.textContent === 'shots/b.html'));
  await look(page, 'replace-submenu.png');
  await page.keyboard.press('ArrowLeft');
  assert.equal(await page.evaluate(() => document.activeElement?.textContent?.startsWith('Replace with…')), true);
  await page.keyboard.press('ArrowRight');
  await until('the first file focused again', () => page.evaluate(() => document.activeElement?.textContent === 'shots/b.html'));
  await page.keyboard.press('Enter');
  await until('a plays b.html in film.html', () => trackOnDisk(folder).clips?.[0]?.src === 'shots/b.html');

  // A picture from the computer is imported first, then takes the clip's place once listed.
  const outside = join(tempFolder('fw-tools-pick-'), 'still.png');
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'color=c=red:s=64x36', '-frames:v', '1', outside]);
  await page.locator('.timeline-block[data-clip="b"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Replace with…', exact: true }).hover();
  const [chooser] = await Promise.all([page.waitForEvent('filechooser'), page.getByRole('menuitem', { name: 'From your computer…', exact: true }).click()]);
  await chooser.setFiles(outside);
  await until('b shows the imported still in film.html', () => trackOnDisk(folder).clips?.[1]?.src === 'assets/still.png');
  assert.ok(existsSync(join(folder, 'assets', 'still.png')));

  // A marker on clip b shows as a triangle in its row; a press takes the playhead there and opens the card.
  await rulerAt(page, 3000);
  await page.locator('.timeline-block[data-clip="b"]').click({ button: 'right' });
  await page.getByRole('menuitem', { name: 'Add marker on clip', exact: true }).click();
  await until('the clip marker on disk', () => markersOnDisk(folder).some((m) => m.clip === 'b'));
  await rulerAt(page, 500);
  const mark = page.locator('.timeline-clip-marker');
  await mark.waitFor();
  await mark.dispatchEvent('pointerdown');
  await page.locator('.marker-card').waitFor();
  await until('the playhead at the marker', async () => Math.abs(Number(await page.locator('.timeline-playhead').getAttribute('data-ms')) - 3000) < 40);
  await page.keyboard.press('Escape');

  await page.locator('.timeline-block[data-clip="s"]').click();
  await page.keyboard.press('Control+r');
  await until('the speed field focused', () => page.evaluate(() => document.activeElement?.getAttribute('name') === 'clip-speed'));
  await page.close();
});

test('the subtitle button makes the missing subtitles: signed out it says to sign in; it says "Making subtitles…" while the studio works, tells a failure and tries again, and toggles the row of what it made', async () => {
  // The sound clip counts as a voice without a transcript.
  const { id, folder } = await project();
  let page = await openPage(id);
  let button = page.locator('.timeline-toolbar button[name="subtitles"]');
  let seen = '';
  const says = (b, state, words) => until(`the subtitle button ${state}`, async () => {
    seen = `${await b.getAttribute('data-subtitles')}: ${await b.getAttribute('title')}`;
    return seen.startsWith(`${state}: `) && words.test(seen.slice(state.length + 2));
  }).catch((e) => { throw new Error(`${e.message}; it was ${seen}`); });
  await says(button, 'make', /^Make subtitles: a voice clip has no transcript yet$/);
  // Signed out: the making's question finds no account and the button says how to sign in.
  await button.click();
  await says(button, 'sign-in', /^Making subtitles needs you signed in to Frindlewick: sign in in Settings \(the Frindlewick logo at the top left\) → Providers$/);
  assert.ok(!(await button.isDisabled()));
  await look(page, 'timeline-subtitles-sign-in.png');
  await page.close();

  await api('POST', 'home/login', { phone: '13800000002', password: 'pw' });
  page = await openPage(id);
  button = page.locator('.timeline-toolbar button[name="subtitles"]');
  const agree = async () => {
    await button.click();
    // The making spends credits: its question opens beside the picture, and the person agrees.
    const ask = page.locator('[data-make-ask]');
    await ask.getByRole('button', { name: 'Transcribe' }).click();
  };
  // The account's transcriber refuses the sound: the failure is told, and a click tries again.
  assert.equal(await fake.tell('answer audio/transcriptions 400 {"error":{"message":"the sound could not be read"}}'), 'ok');
  await agree();
  await says(button, 'failed', /^Subtitles could not be made: assets\/s\.wav: .+/);
  assert.ok(!existsSync(join(folder, 'assets', 's.vtt')));
  await look(page, 'timeline-subtitles-failed.png');
  // Tried again while the transcriber holds its answer: making, and nothing to click.
  assert.equal(await fake.tell('hold audio/transcriptions'), 'ok');
  await agree();
  await says(button, 'making', /^Making subtitles…$/);
  assert.ok(await button.isDisabled());
  await look(page, 'timeline-subtitles-making.png');
  // Closing the page ends the stalled call (once the studio is in it); the next try gets the
  // transcriber's answer.
  assert.equal(await fake.tell('streams 1 0'), 'ok');
  await page.close();
  assert.equal(await fake.tell('streams 1 1'), 'ok');
  page = await openPage(id);
  button = page.locator('.timeline-toolbar button[name="subtitles"]');
  await agree();
  await until('the transcript on disk', () => existsSync(join(folder, 'assets', 's.vtt')));
  await says(button, 'toggle', /^Subtitles$/);
  assert.equal(await button.getAttribute('aria-pressed'), 'true');
  await page.locator('.timeline-subtitle-row .timeline-subtitle').first().waitFor();
  await look(page, 'timeline-subtitles-made.png');
  await button.click();
  await page.locator('.timeline-subtitle-row').waitFor({ state: 'detached' });
  await page.close();
});
