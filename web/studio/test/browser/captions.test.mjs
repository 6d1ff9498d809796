// The film's captions in the project editor, in Chromium against a real studio: a film with a voice
// clip and its transcript shows its subtitles on the timeline's subtitle row, over the preview and in
// the subtitles panel, in the look picked there; retyping a subtitle on the row writes the transcript file on disk; making the
// missing transcripts shows what it will take and starts nothing until the person agrees; the
// toolbar's subtitle button shows and hides the row and opens the style, or offers to make them; the
// style set in the panel shows in the paused preview as the burn-in export draws it; a subtitle file
// brought in and lines added or removed by hand reach the transcript, with undo. Its
// account is the loopback stand-in, signed in, whose catalog offers no transcription.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { filmHtml } from '../../../shared/film-doc.mjs';
import { startFakeHome } from '../../../../tests/node/start.mjs';
import { startBoth, tempFolder, studioCaller, keyedAddress } from './harness.mjs';
import { rulerAt } from './timeline-helpers.mjs';

const fakeProgram = join(process.env.FW_BINARY_DIR || join(import.meta.dirname, '../../../../build'), 'server', 'home', 'fake_home_server');

let fake;
let studio;
let browser;

before(async () => {
  // A text model for translation, none for transcription.
  fake = await startFakeHome(fakeProgram, ['--catalog={"data":[{"id":"chat-1","capabilities":["text"]}]}', '13800000001:pw']);
  [studio, browser] = await startBoth({ env: { HOME_BASE_URL: fake.origin, CLOUD_BASE_URL: fake.origin } });
  await studioCaller(studio, assert)('POST', 'home/login', { phone: '13800000001', password: 'pw' });
});
after(async () => {
  await Promise.all([browser?.close(), studio?.stop()]);
  fake?.child.stdin.end();
});

const VTT = 'WEBVTT\n\n00:00:00.200 --> 00:00:01.400\nHello from the voice\n\n00:00:01.600 --> 00:00:02.800\nA second line\n';

async function project({ transcript, vtt = VTT, stage = { w: 320, h: 180 }, drawn = false, cutMs = 0 }) {
  const folder = join(tempFolder('fw-captions-'), 'film');
  mkdirSync(join(folder, 'shots'), { recursive: true });
  mkdirSync(join(folder, 'assets'), { recursive: true });
  // A shot an export can draw frame by frame, when one is made.
  const film = drawn ? '<script>window.film = { duration: 3, frame() {} };</script>' : '';
  writeFileSync(join(folder, 'shots', 'a.html'), `<!doctype html><html><body style="margin:0;background:#246">${film}</body></html>`);
  execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', '-f', 'lavfi', '-i', 'sine=frequency=300:duration=3', join(folder, 'assets', 'vo.wav')]);
  if (transcript) writeFileSync(join(folder, 'assets', 'vo.vtt'), vtt);
  // With a cut, the shot is shown in two clips that meet there.
  const shots = cutMs ? [{ id: 'a', src: 'shots/a.html', time: [0, cutMs / 1000] }, { id: 'b', src: 'shots/a.html', at: cutMs / 1000, time: [0, 3 - cutMs / 1000] }]
    : [{ id: 'a', src: 'shots/a.html', time: [0, 3] }];
  writeFileSync(join(folder, 'film.html'), filmHtml({ stage, tracks: [
    { clips: shots },
    { clips: [{ id: 'v', kind: 'audio', src: 'assets/vo.wav', at: 0, time: [0, 3] }] },
  ] }));
  const { project: p } = await studioCaller(studio, assert)('POST', 'projects', { path: folder });
  return { id: p.id, folder };
}

/** A project of the voice opened in a page of its own, the subtitles panel shown. */
async function withPanel(options = { transcript: true }) {
  const { id, folder } = await project(options);
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.timeline-subtitle-row .timeline-subtitle').first().waitFor({ timeout: 60000 });
  await page.locator('.viewer-header').getByRole('button', { name: 'Subtitles', exact: true }).click();
  return { id, folder, page, panel: page.locator('.subtitles-pane'), vtt: () => readFileSync(join(folder, 'assets', 'vo.vtt'), 'utf8') };
}

async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`waited for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

test('a voice clip\'s transcript shows on the subtitle row, over the preview and in the panel; retyping a subtitle writes the .vtt', async () => {
  const { id, folder } = await project({ transcript: true });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  const row = page.locator('.timeline-subtitle-row');
  await row.waitFor({ timeout: 60000 });
  const blocks = row.locator('.timeline-subtitle');
  await until('two subtitles on the row', async () => (await blocks.count()) === 2);
  assert.equal(await blocks.nth(0).innerText(), 'Hello from the voice');
  // The first block starts at 200 ms and is shorter than the second only by its length.
  const [a, b] = [await blocks.nth(0).boundingBox(), await blocks.nth(1).boundingBox()];
  assert.ok(a.x < b.x && a.width > 0 && Math.abs(a.width - b.width) < 2, JSON.stringify([a, b]));

  // The playhead on the first line: its text lies over the preview.
  await page.locator('.film-preview[data-shown="true"]').waitFor({ timeout: 60000 });
  await page.locator('.viewer-header').getByRole('button', { name: 'Subtitles', exact: true }).click();
  const panel = page.locator('.subtitles-pane');
  await panel.getByRole('button', { name: /Hello from the voice/ }).click();
  await page.locator('[data-preview-subtitle]').waitFor();
  assert.equal(await page.locator('[data-preview-subtitle]').innerText(), 'Hello from the voice');
  // The bar look: written to the project's style file and drawn over the preview with its box.
  await panel.getByRole('combobox', { name: 'Subtitle style' }).selectOption('bar');
  await until('the style on disk', () => {
    try { return JSON.parse(readFileSync(join(folder, '.film', 'subtitles.json'), 'utf8')).box !== null; } catch { return false; }
  });
  await until('the bar over the preview', () => page.locator('[data-preview-subtitle] span').first().evaluate((el) => getComputedStyle(el).backgroundColor !== 'rgba(0, 0, 0, 0)'));
  await page.screenshot({ path: process.env.FW_SHOT || join(process.env.FW_SHOTS || tempFolder('fw-captions-shot-'), 'subtitles-panel.png') });

  await blocks.nth(1).dblclick();
  const field = page.getByRole('textbox', { name: 'Retype this subtitle' });
  await field.fill('The second   line, retyped');
  await field.press('Enter');
  await until('the transcript on disk', () => readFileSync(join(folder, 'assets', 'vo.vtt'), 'utf8').includes('The second line, retyped'));
  assert.match(readFileSync(join(folder, 'assets', 'vo.vtt'), 'utf8'), /Hello from the voice/);
  await until('the row showing the new text', async () => (await blocks.nth(1).innerText()) === 'The second line, retyped');

  // Escape leaves a subtitle as it was.
  await blocks.nth(0).dblclick();
  await field.fill('Not this');
  await field.press('Escape');
  await new Promise((r) => setTimeout(r, 300));
  assert.doesNotMatch(readFileSync(join(folder, 'assets', 'vo.vtt'), 'utf8'), /Not this/);
  await page.close();
});

test('the subtitle row shares the rows\' time axis: a subtitle starting at a cut starts where the cut is drawn, and where the playhead stands at its start, at two zooms', async () => {
  const { id } = await project({ transcript: true, cutMs: 1600 });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  const cue = page.locator('.timeline-subtitle-row .timeline-subtitle').nth(1);
  await cue.waitFor({ timeout: 60000 });
  const cut = page.locator('.timeline-block[data-clip="b"]');
  const leftOf = (l) => l.evaluate((el) => el.getBoundingClientRect().left);
  const pxPerMs = () => page.locator('.timeline[data-timeline]').evaluate((el) => Number(el.dataset.pxPerMs));
  const zooms = [];
  for (const zoomed of [false, true]) {
    if (zoomed) {
      const before = await pxPerMs();
      await page.locator('.timeline-toolbar').getByRole('button', { name: 'Zoom in', exact: true }).click();
      await until('the rows zoomed in', async () => (await pxPerMs()) > before * 1.5);
    }
    await until('the rows laid out', async () => Math.abs((await leftOf(cue)) - (await leftOf(cut))) < 1.5);
    await rulerAt(page, 1600);
    const playhead = await leftOf(page.locator('.timeline-playhead'));
    assert.ok(Math.abs(playhead - (await leftOf(cue))) < 1.5, `the playhead at 1.6 s stands at ${playhead}, the subtitle starts at ${await leftOf(cue)}`);
    zooms.push(await pxPerMs());
  }
  // Zoomed in, the first subtitle is scrolled in under the header column, which hides it as it hides the clips.
  const row = await page.locator('.timeline-subtitle-row').boundingBox();
  const lanes = await leftOf(page.locator('.timeline-lanes'));
  assert.ok((await leftOf(page.locator('.timeline-subtitle-row .timeline-subtitle').nth(0))) < lanes);
  assert.equal(await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y)?.closest('.timeline-subtitle'), [lanes - 20, row.y + row.height / 2]), false);
  assert.ok(zooms[1] > zooms[0]);
  if (process.env.FW_SHOTS) await page.locator('.timeline').screenshot({ path: join(process.env.FW_SHOTS, 'timeline-subtitle-axis.png') });
  await page.close();
});

test('the toolbar\'s subtitle button shows and hides the subtitle row, "Subtitle style" opens the style; without subtitles it offers to make them', async () => {
  const { id } = await project({ transcript: true });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  const row = page.locator('.timeline-subtitle-row');
  await row.waitFor({ timeout: 60000 });
  const button = page.locator('.timeline-toolbar button[name="subtitles"]');
  assert.equal(await button.getAttribute('aria-pressed'), 'true');
  if (process.env.FW_SHOTS) await page.locator('.timeline-toolbar').screenshot({ path: join(process.env.FW_SHOTS, 'timeline-subtitles.png') });
  await button.click();
  await row.waitFor({ state: 'detached' });
  assert.equal(await button.getAttribute('aria-pressed'), 'false');
  await button.click();
  await row.waitFor();
  await page.locator('.timeline-toolbar button[name="subtitle-style"]').click();
  await page.locator('.subtitles-pane').getByRole('combobox', { name: 'Subtitle style' }).waitFor();
  await page.close();

  const { id: bare } = await project({ transcript: false });
  const other = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await other.goto(keyedAddress(studio, `/projects/${bare}`));
  // The voice clip has no transcript yet: the button offers to make its subtitles, which first says
  // what it will take.
  const make = other.locator('.timeline-toolbar button[name="subtitles"]');
  await until('the offer to make them', async () => (await make.getAttribute('title')) === 'Make subtitles: a voice clip has no transcript yet');
  assert.equal(await other.locator('.timeline-subtitle-row').count(), 0);
  await make.click();
  await other.locator('.subtitles-pane').waitFor();
  await other.close();
});

test('making subtitles for a voice clip without a transcript first says what it will take, and Cancel starts nothing', async () => {
  const { id } = await project({ transcript: false });
  const page = await browser.newPage({ viewport: { width: 1280, height: 800 } });
  await page.goto(keyedAddress(studio, `/projects/${id}`));
  await page.locator('.timeline-block').first().waitFor({ timeout: 60000 });
  await page.locator('.viewer-header').getByRole('button', { name: 'Subtitles', exact: true }).click();
  const make = page.locator('[data-make-subtitles]');
  await make.waitFor();
  assert.equal(await make.innerText(), 'Make subtitles: a voice clip has no transcript yet');
  await make.click();
  const ask = page.locator('[data-make-ask]');
  await ask.waitFor();
  await until('the length of the sound to transcribe', async () =>
    /Transcribing 1 file, 0:03 of sound in all, is paid from your Frindlewick credits\./.test(await ask.innerText()));
  await ask.getByRole('button', { name: 'Cancel' }).click();
  assert.equal(await ask.count(), 0);
  // Agreeing on an account that offers no transcription: the answer says to sign in, and nothing was written.
  await make.click();
  await ask.getByRole('button', { name: 'Transcribe' }).click();
  await until('the sign-in problem', async () => /signed in to Frindlewick/.test(await make.innerText()));
  await page.close();
});

test('a subtitle retyped in the subtitles panel is written to its media file\'s subtitles, and Undo and Redo put the file back and forth', async () => {
  const { page, panel, vtt } = await withPanel();
  const undo = panel.getByRole('button', { name: 'Undo subtitle edit' });
  const redo = panel.getByRole('button', { name: 'Redo subtitle edit' });
  assert.ok(await undo.isDisabled() && await redo.isDisabled());
  await panel.getByRole('button', { name: /A second line/ }).dblclick();
  const field = panel.getByRole('textbox', { name: 'Retype this subtitle' });
  await field.fill('The second line, in the panel');
  await field.press('Enter');
  await until('the retyped line on disk', () => vtt().includes('The second line, in the panel'));
  assert.match(vtt(), /Hello from the voice/);
  const written = vtt();
  await until('the panel showing it', async () => (await panel.locator('.subtitle-lines li').nth(1).innerText()).includes('in the panel'));
  if (process.env.FW_PANEL_SHOT) await panel.screenshot({ path: process.env.FW_PANEL_SHOT });

  await undo.click();
  await until('the file as it was', () => vtt() === VTT);
  await until('the panel showing the old line', async () => (await panel.locator('.subtitle-lines li').nth(1).innerText()).includes('A second line'));
  assert.ok(await undo.isDisabled());
  await redo.click();
  await until('the write made again', () => vtt() === written);
  await until('Undo offered again and Redo spent', async () => await redo.isDisabled() && !(await undo.isDisabled()));
  await page.close();
});

test('Translate has the film\'s transcript translated into the language picked and shows it, bilingual when asked', async () => {
  const { id, folder, page, panel } = await withPanel();
  assert.equal(await fake.tell('translation {"lines":["Bonjour de la voix","Une deuxième ligne"]}'), 'ok');
  await panel.getByRole('combobox', { name: 'Translate into' }).selectOption('fr');
  await panel.getByRole('button', { name: 'Translate', exact: true }).click();
  const style = () => { try { return JSON.parse(readFileSync(join(folder, '.film', 'subtitles.json'), 'utf8')); } catch { return {}; } };
  await until('the French subtitles shown', () => style().language === 'fr');
  const fr = readFileSync(join(folder, 'assets', 'vo.fr.vtt'), 'utf8');
  assert.match(fr, /00:00:00\.200 --> 00:00:01\.400\nBonjour de la voix/);
  assert.match(fr, /Une deuxième ligne/);
  assert.equal(await panel.getByRole('combobox', { name: 'Subtitles shown' }).inputValue(), 'fr');
  // The subtitle files exported hold the French lines at the spoken lines' times.
  const srt = readFileSync((await exported(id, { kind: 'subtitles', format: 'srt' })).out, 'utf8');
  assert.equal(srt, '1\n00:00:00,200 --> 00:00:01,400\nBonjour de la voix\n\n2\n00:00:01,600 --> 00:00:02,800\nUne deuxième ligne\n');
  const vtt = readFileSync((await exported(id, { kind: 'subtitles', format: 'vtt' })).out, 'utf8');
  assert.equal(vtt, 'WEBVTT\n\n00:00:00.200 --> 00:00:01.400\nBonjour de la voix\n\n00:00:01.600 --> 00:00:02.800\nUne deuxième ligne\n');
  await panel.getByRole('checkbox', { name: /Bilingual/ }).check();
  await until('bilingual on disk', () => style().bilingual === true && style().language === 'fr');
  // The preview shows what the export shows: the spoken line with its translation under it.
  await page.locator('.film-preview[data-shown="true"]').waitFor({ timeout: 60000 });
  await panel.getByRole('button', { name: /Hello from the voice/ }).click();
  await until('the bilingual line over the preview', async () =>
    (await page.locator('[data-preview-subtitle]').textContent().catch(() => '')) === 'Hello from the voice\nBonjour de la voix');
  if (process.env.FW_STYLE_SHOT) await panel.screenshot({ path: process.env.FW_STYLE_SHOT });
  // As spoken again: the language goes from the style.
  await panel.getByRole('combobox', { name: 'Subtitles shown' }).selectOption('');
  await until('as spoken on disk', () => style().language === null);
  await page.close();
});

test('a failed translation names each file\'s reason: the editor\'s own words where it knows the case, the account\'s text otherwise', async () => {
  const { id, folder } = await project({ transcript: true });
  const shots = process.env.FW_SHOTS || tempFolder('fw-captions-shot-');
  const cases = [
    // No credits left: the studio's fixed text, told in the editor's language.
    ['en', '402 {"msg":"insufficient balance"}', 'The subtitles could not be translated: assets/vo.wav: Your Frindlewick credits have run out: top them up (the account button at the top right), then try again.'],
    ['zh-CN', '402 {"msg":"insufficient balance"}', '字幕未能翻译：assets/vo.wav: Frindlewick 积分不足：请先充值（右上角的账号按钮），再试一次。'],
    ['ja', '402 {"msg":"insufficient balance"}', '字幕を翻訳できませんでした: assets/vo.wav: Frindlewick のクレジットが足りません。チャージしてから（右上のアカウントボタン）もう一度お試しください。'],
    // A refusal only the model gateway can word: its own text, whatever the editor's language.
    ['en', '503 {"msg":"上游模型繁忙"}', 'The subtitles could not be translated: assets/vo.wav: Frindlewick answered 503: 上游模型繁忙'],
    ['zh-CN', '503 {"msg":"upstream busy"}', '字幕未能翻译：assets/vo.wav: Frindlewick 返回 503：upstream busy'],
    // No message at all: the studio's own fallback, in the editor's words.
    ['en', '500 {}', 'The subtitles could not be translated: assets/vo.wav: Frindlewick answered 500: The model call failed.'],
  ];
  for (const [lang, answer, said] of cases) {
    const ctx = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await ctx.addInitScript((l) => localStorage.setItem('frindlewick.language', l), lang);
    const page = await ctx.newPage();
    await page.goto(keyedAddress(studio, `/projects/${id}`));
    await page.locator('.timeline-subtitle-row .timeline-subtitle').first().waitFor({ timeout: 60000 });
    await page.locator('.viewer-header').getByRole('button', { name: lang === 'en' ? 'Subtitles' : '字幕', exact: true }).click();
    const panel = page.locator('.subtitles-pane');
    assert.equal(await fake.tell(`answer chat/completions ${answer}`), 'ok');
    await panel.locator('[data-subtitle-translate]').click();
    const problem = panel.locator('[data-translate-problem]');
    await problem.waitFor();
    assert.equal(await problem.innerText(), said);
    await page.screenshot({ path: join(shots, `translate-failed-${lang}-${answer.slice(0, 3)}.png`) });
    await ctx.close();
  }
  assert.equal(readFileSync(join(folder, 'film.html'), 'utf8').includes('vo.de'), false);
});

/** An export of the project, waited for: its job as the studio lists it once done. */
async function exported(id, ask) {
  const api = studioCaller(studio, assert);
  const { export: job } = await api('POST', `projects/${id}/exports`, ask);
  return until(`the ${ask.kind} export`, async () => {
    const j = (await api('GET', `projects/${id}/exports`)).exports.find((x) => x.id === job.id);
    assert.notEqual(j?.status, 'failed', JSON.stringify(j));
    return j?.status === 'done' ? j : null;
  }, 180000);
}

// Pictures compared at half the stage's size, each shrunk by averaging, as rows of rgb bytes.
const CMP = { w: 240, h: 135 };
function pictureOf(png) {
  return execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', 'pipe:0', '-vf', `scale=${CMP.w}:${CMP.h}:flags=area`,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { input: png, maxBuffer: 1 << 26 });
}
function frameOf(video, n) {
  return execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', video, '-vf', `select=eq(n\\,${n}),scale=${CMP.w}:${CMP.h}:flags=area`,
    '-frames:v', '1', '-f', 'rawvideo', '-pix_fmt', 'rgb24', 'pipe:1'], { maxBuffer: 1 << 26 });
}
// How far two pictures are apart where either draws something the background does not hold: the mean
// difference of a channel there, and how many pixels that is.
const BG = [0x22, 0x44, 0x66];
function apart(a, b) {
  let sum = 0, n = 0;
  for (let i = 0; i < a.length; i += 3) {
    const off = (p) => Math.abs(p[i] - BG[0]) + Math.abs(p[i + 1] - BG[1]) + Math.abs(p[i + 2] - BG[2]) > 45;
    if (!off(a) && !off(b)) continue;
    n++;
    sum += (Math.abs(a[i] - b[i]) + Math.abs(a[i + 1] - b[i + 1]) + Math.abs(a[i + 2] - b[i + 2])) / 3;
  }
  return { mean: n ? sum / n : 0, n };
}

test('size, place (also dragged on the picture), word highlight and fade set in the panel are written to the style; the playing preview lights each word and fades each line, and the paused one shows each moment as the burn-in export draws it', async () => {
  const timed = 'WEBVTT\n\n00:00:00.200 --> 00:00:01.400\nHello <00:00:00.600>from <00:00:01.000>the voice\n\n' +
    '00:00:01.600 --> 00:00:02.800\nA <00:00:01.800>second <00:00:02.300>line\n';
  const { id, folder, page, panel } = await withPanel({ transcript: true, vtt: timed, stage: { w: 480, h: 270 }, drawn: true });
  const style = () => { try { return JSON.parse(readFileSync(join(folder, '.film', 'subtitles.json'), 'utf8')); } catch { return {}; } };
  await page.locator('.film-preview[data-shown="true"]').waitFor({ timeout: 60000 });
  await panel.getByRole('slider', { name: 'Size' }).fill('8');
  await panel.getByRole('spinbutton', { name: 'Down' }).fill('30');
  await panel.getByRole('combobox', { name: 'Word highlight' }).selectOption('box');
  await panel.getByRole('slider', { name: 'Fade' }).fill('500');
  await until('the style on disk', () => {
    const s = style();
    return s.font?.sizePct === 8 && s.pos?.y === 0.3 && s.karaoke?.mode === 'box' && s.fadeMs === 500;
  });
  // The line dragged on the picture, a twentieth of its width to the left.
  await rulerAt(page, 750);
  const line = page.locator('[data-preview-subtitle] > div > div');
  const [from, picture] = [await line.boundingBox(), await page.locator('.stage-picture').boundingBox()];
  await page.mouse.move(from.x + from.width / 2, from.y + from.height / 2);
  await page.mouse.down();
  for (let i = 1; i <= 5; i++) await page.mouse.move(from.x + from.width / 2 - (picture.width / 20) * (i / 5), from.y + from.height / 2);
  await page.mouse.up();
  await until('the new place on disk', () => Math.abs(style().pos?.x - 0.45) < 0.004 && style().pos?.y === 0.3);
  assert.equal(Math.round(Number(await panel.getByRole('spinbutton', { name: 'Across' }).inputValue())), 45);
  assert.deepEqual(style().karaoke, { mode: 'box', color: '#ffd400' });
  await panel.screenshot({ path: process.env.FW_STYLE_PANEL_SHOT || join(tempFolder('fw-captions-shot-'), 'style-panel.png') });

  // Three moments: a word lit in the first line, the first line fading out, a word of the second.
  const shots = [];
  for (const ms of [750, 1200, 2050]) {
    await rulerAt(page, ms);
    const at = Number(await page.locator('.timeline-playhead').getAttribute('data-ms'));
    await page.locator('[data-preview-subtitle]').waitFor();
    // The picture's own pixels: its box rounded inwards, the viewer's edge left out.
    const box = await page.locator('.stage-picture').boundingBox();
    const [x, y] = [Math.ceil(box.x), Math.ceil(box.y)];
    const clip = { x, y, width: Math.floor(box.x + box.width) - x, height: Math.floor(box.y + box.height) - y };
    shots.push({ at, png: await page.screenshot({ clip }) });
  }
  // Playing, the layer follows the play clock frame by frame: the lines fade through many steps and
  // each timed word lights up in its turn.
  await page.evaluate(() => {
    const seen = window.seenSubtitles = { opacity: new Set(), lit: new Set() };
    new MutationObserver(() => {
      const box = document.querySelector('[data-preview-subtitle] > div > div');
      if (!box) return;
      seen.opacity.add(box.style.opacity || '1');
      const lit = box.querySelector('span span');
      if (lit) seen.lit.add(lit.textContent.trim());
    }).observe(document.querySelector('.preview-subtitles'), { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await rulerAt(page, 0);
  const bar = page.locator('.viewer');
  await bar.getByRole('button', { name: 'Play', exact: true }).click();
  await bar.getByRole('button', { name: 'Pause', exact: true }).waitFor();
  await bar.getByRole('button', { name: 'Play', exact: true }).waitFor({ timeout: 30000 });
  const played = await page.evaluate(() => ({ opacity: [...window.seenSubtitles.opacity], lit: [...window.seenSubtitles.lit] }));
  assert.deepEqual(played.lit, ['Hello', 'from', 'the voice', 'A', 'second', 'line'], JSON.stringify(played));
  assert.ok(played.opacity.length >= 12, JSON.stringify(played));

  // Only the stretch holding the moments is drawn: frame n of it shows film time 0.6 s + n / fps.
  const job = await exported(id, { kind: 'video', burnSubtitles: true, audio: false, quality: 'master', range: [0.6, 2.2] });
  const video = job.out;
  const fps = eval(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=r_frame_rate', '-of', 'csv=p=0', video], { encoding: 'utf8' }).trim());
  const frames = shots.map((s) => frameOf(video, Math.round(((s.at - 600) / 1000) * fps)));
  const seen = shots.map((s) => pictureOf(s.png));
  const same = seen.map((p, i) => apart(p, frames[i]));
  // Against another moment's frame, to show what a difference looks like.
  const other = seen.map((p, i) => apart(p, frames[(i + 1) % 3]));
  for (const [i, d] of same.entries()) {
    assert.ok(d.n > 150, `something drawn at ${shots[i].at} ms: ${JSON.stringify(d)}`);
    // Measured: 3 to 10 (the edges of letters drawn at another scale), and over 60 against another moment.
    assert.ok(d.mean < 16, `the preview at ${shots[i].at} ms as the export draws it: ${JSON.stringify(d)}`);
    assert.ok(other[i].mean > 3 * d.mean, `another moment differs: ${JSON.stringify([d, other[i]])}`);
  }
  await page.close();
});

test('a subtitle file brought in, a line added at the playhead and a line removed in the panel are written to the voice\'s subtitles, each undone and redone', async () => {
  const { page, panel, vtt } = await withPanel();
  const lines = panel.locator('.subtitle-lines li');
  const undo = panel.getByRole('button', { name: 'Undo subtitle edit' });
  const redo = panel.getByRole('button', { name: 'Redo subtitle edit' });
  const step = async (button, what, check) => { await button.click(); await until(what, check); };

  // An SRT from elsewhere: its lines take the voice's, and Undo gives the old ones back.
  const chooser = page.waitForEvent('filechooser');
  await panel.getByRole('button', { name: 'Bring in subtitles…' }).click();
  await (await chooser).setFiles({ name: 'from-elsewhere.srt', mimeType: 'application/x-subrip',
    buffer: Buffer.from('1\r\n00:00:00,300 --> 00:00:01,000\r\n<i>Brought</i> in\r\n\r\n2\r\n00:00:01,100 --> 00:00:02,000\r\nfrom a file\r\n') });
  await until('the file\'s lines on disk', () => vtt().includes('00:00:00.300 --> 00:00:01.000\nBrought in\n\n00:00:01.100 --> 00:00:02.000\nfrom a file'));
  const brought = vtt();
  assert.doesNotMatch(brought, /Hello from the voice/);
  await until('the panel showing them', async () => (await lines.count()) === 2 && (await lines.nth(0).innerText()).includes('Brought in'));
  await step(undo, 'the voice\'s own lines back', () => vtt() === VTT);
  await step(redo, 'the file\'s lines again', () => vtt() === brought);

  // A line typed at the playhead, after the last: it lasts two seconds or to the clip's end.
  await rulerAt(page, 2300);
  const at = Math.round(Number(await page.locator('.timeline-playhead').getAttribute('data-ms')));
  await panel.getByRole('button', { name: 'Add a line' }).click();
  const field = panel.getByRole('textbox', { name: 'New line at the playhead' });
  await field.fill('Added by hand');
  await field.press('Enter');
  const stamp = (ms) => `00:00:0${Math.floor(ms / 1000)}.${String(ms % 1000).padStart(3, '0')}`;
  await until('the added line on disk', () => vtt().includes(`${stamp(at)} --> 00:00:03.000\nAdded by hand`));
  const added = vtt();
  assert.ok(added.startsWith(brought.trimEnd()), added);
  await until('three lines in the panel', async () => (await lines.count()) === 3);
  if (process.env.FW_FILES_SHOT) await panel.screenshot({ path: process.env.FW_FILES_SHOT });
  await step(undo, 'the line taken back', () => vtt() === brought);
  await step(redo, 'the line added again', () => vtt() === added);

  // The first line removed with its button.
  await until('three lines in the panel', async () => (await lines.count()) === 3);
  await lines.nth(0).getByRole('button', { name: 'Remove this line' }).click();
  await until('the line gone from disk', () => !vtt().includes('Brought in'));
  assert.match(vtt(), /from a file[\s\S]*Added by hand/);
  await step(undo, 'the line back', () => vtt() === added);
  await page.close();
});

test('every subtitle edit is a step of the project\'s one undo history: a retype on the row, a file brought in and a look are undone and redone in order, by the keys and the panel; an undo refused says why', async () => {
  const { page, panel, folder, vtt } = await withPanel();
  const undo = panel.getByRole('button', { name: 'Undo subtitle edit' });
  const redo = panel.getByRole('button', { name: 'Redo subtitle edit' });
  // The bar look is the one with a box behind the words.
  const look = () => { try { return JSON.parse(readFileSync(join(folder, '.film', 'subtitles.json'), 'utf8')).box ? 'bar' : 'other'; } catch { return null; } };
  const step = async (button, what, check) => { await button.click(); await until(what, check); };

  // A subtitle retyped on the row: the key takes it back, the panel makes it again.
  await page.locator('.timeline-subtitle-row .timeline-subtitle').nth(1).dblclick();
  const field = page.getByRole('textbox', { name: 'Retype this subtitle' });
  await field.fill('Second, retyped');
  await field.press('Enter');
  await until('the retype on disk', () => vtt().includes('Second, retyped'));
  const retyped = vtt();
  await until('the panel offering its undo', () => undo.isEnabled());
  await page.keyboard.press('Control+z');
  await until('the voice\'s own lines back', () => vtt() === VTT);
  await step(redo, 'the retype again', () => vtt() === retyped);

  // A file brought in over it, then a look: three steps, taken back newest first and made again oldest first.
  const chooser = page.waitForEvent('filechooser');
  await panel.getByRole('button', { name: 'Bring in subtitles…' }).click();
  await (await chooser).setFiles({ name: 'other.vtt', mimeType: 'text/vtt', buffer: Buffer.from('WEBVTT\n\n00:00:00.300 --> 00:00:01.000\nBrought in\n') });
  await until('the file\'s line on disk', () => vtt().includes('Brought in'));
  const brought = vtt();
  await panel.getByRole('combobox', { name: 'Subtitle style' }).selectOption('bar');
  await until('the look on disk', () => look() === 'bar');
  await step(undo, 'the look taken back', () => look() !== 'bar');
  assert.equal(vtt(), brought);
  await step(undo, 'the file taken back', () => vtt() === retyped);
  await step(undo, 'the retype taken back', () => vtt() === VTT);
  await until('nothing left to undo', async () => !(await undo.isEnabled()));
  await step(redo, 'the retype again', () => vtt() === retyped);
  await step(redo, 'the file again', () => vtt() === brought);
  await step(redo, 'the look again', () => look() === 'bar');

  // The file changed elsewhere since: its undo is refused, says why, and leaves the file as it is.
  await step(undo, 'the look taken back once more', () => look() !== 'bar');
  const elsewhere = `${brought}\n00:00:02.000 --> 00:00:02.500\nTyped elsewhere\n`;
  writeFileSync(join(folder, 'assets', 'vo.vtt'), elsewhere);
  await undo.click();
  await page.locator('.toast', { hasText: 'These subtitles were changed since, elsewhere: they are left as they are now.' }).waitFor();
  assert.equal(vtt(), elsewhere);
  await page.close();
});
