// The stage's edits as the render sees them: in the example film a person drags the title down in
// the picture and retypes it in place, and the rendered film shows the moved, retyped title where the
// editor drew it: the editor's frame and the render's frame at 1.5 s are compared pixel by pixel.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { tempFolder } from './harness.mjs';
import { stageSuite, until, clipOnDisk, shotPath, caretInPicture } from './stage-helpers.mjs';
import { rulerAt } from './timeline-helpers.mjs';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '../../../..');
const program = join(process.env.FW_BINARY_DIR || join(repo, 'build'), 'frindlewick');

const kit = stageSuite(assert);

const W = 320;
const H = 180;

/** A picture file (or a video's frame at `at` seconds) as W x H RGB bytes. */
function rgbOf(file, at) {
  const seek = at === undefined ? [] : ['-ss', String(at)];
  return execFileSync('ffmpeg', ['-v', 'error', ...seek, '-i', file, '-frames:v', '1', '-vf', `scale=${W}:${H}:flags=area`,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: W * H * 3 * 2 });
}

/** The box of the bright (title white) pixels. */
function brightBox(rgb) {
  let x0 = W, y0 = H, x1 = -1, y1 = -1;
  for (let y = 0; y < H; y++) {
    for (let x = 0; x < W; x++) {
      const i = (y * W + x) * 3;
      if (rgb[i] > 160 && rgb[i + 1] > 160 && rgb[i + 2] > 160) {
        x0 = Math.min(x0, x); y0 = Math.min(y0, y); x1 = Math.max(x1, x); y1 = Math.max(y1, y);
      }
    }
  }
  return { x0, y0, x1, y1 };
}

const meanDiff = (a, b) => {
  let sum = 0;
  for (let i = 0; i < a.length; i++) sum += Math.abs(a[i] - b[i]);
  return sum / a.length;
};

test('the title dragged and retyped in the editor renders at the same place with the new words', async (t) => {
  const folder = join(tempFolder('fw-stage-render-'), 'hello');
  cpSync(join(repo, 'examples', 'hello'), folder, { recursive: true });
  const { id } = await kit.project({}, null, folder);
  const page = await kit.openPage(id);
  // At 1.5 s the title has faded in and stands still; its line is 38% down the 640 x 360 stage.
  await rulerAt(page, 1500);
  await kit.selectLayer(page, { x: 320, y: 160 }, /h1/);
  await kit.drag(page, { x: 320, y: 160 }, { x: 320, y: 250 });
  await until('the moved title on disk', () => (clipOnDisk(folder).overrides ?? []).some((o) => o.t));
  await page.waitForTimeout(500);
  const s = await kit.stageBox(page);
  await page.mouse.dblclick(s.x + 320 * s.k, s.y + 250 * s.k);
  await caretInPicture(page);
  await page.keyboard.press('Control+a');
  await page.keyboard.type('Hi');
  await page.keyboard.press('Enter');
  await until('the words on disk', () => (clipOnDisk(folder).overrides ?? []).some((o) => o.text === 'Hi'));
  const o = clipOnDisk(folder).overrides.find((e) => e.text === 'Hi');
  assert.deepEqual(o.t, [0, 90]);

  // The editor's frame without the stage's outlines.
  await page.keyboard.press('Escape');
  await page.mouse.move(5, 5);
  // On a loaded machine the first Escape can come while the retyped words are still being put
  // back; a person seeing the outlines stay presses it again.
  let pressed = Date.now();
  await until('the outlines gone', async () => {
    if ((await page.locator('.stage-frame, .stage-outline').count()) === 0) return true;
    if (Date.now() - pressed > 2000) {
      await page.keyboard.press('Escape');
      pressed = Date.now();
    }
    return false;
  });
  await page.waitForTimeout(800);
  const shot = shotPath('stage-render-editor.png');
  await page.locator('.stage[data-stage]').screenshot({ path: shot });
  await page.close();

  const out = join(folder, 'out.mp4');
  execFileSync(program, ['render', '--out', out, folder], { stdio: 'ignore', env: { ...process.env, FRINDLEWICK_NO_UPDATE_CHECK: '1' } });
  const editor = rgbOf(shot);
  const render = rgbOf(out, 1.5);
  const e = brightBox(editor);
  const r = brightBox(render);
  // Moved: the title's line used to start at 38% of 180 (68 px here); now 45 px lower. Retyped: "Hi"
  // is far narrower than "Hello, film".
  assert.ok(r.y0 > 68 + 30, `the render's title is lower (${JSON.stringify(r)})`);
  assert.ok(r.x1 - r.x0 < 60, `the render's title is the new words (${JSON.stringify(r)})`);
  for (const k of ['x0', 'y0', 'x1', 'y1']) assert.ok(Math.abs(e[k] - r[k]) <= 3, `editor ${JSON.stringify(e)} and render ${JSON.stringify(r)} agree`);
  const diff = meanDiff(editor, render);
  t.diagnostic(`mean difference ${diff.toFixed(2)} of 255; editor title ${JSON.stringify(e)}, render title ${JSON.stringify(r)}`);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-ss', '1.5', '-i', out, '-frames:v', '1', shotPath('stage-render-film.png')]);
  assert.ok(diff < 6, `the frames agree pixel by pixel (mean difference ${diff.toFixed(2)})`);
});
