// What the timeline's browser tests share: a page shot of one colour, waiting for a state, the view's
// scale as it reports it, a click on the ruler at a film time, and the colour the stage shows at a point.
//
//   await until('the new at on disk', () => clipAt(folder, 'b') > 3);
//   const { fromMs, pxPerMs } = await scale(page);
//   await rulerAt(page, 1000);

import { pngPixels } from '../../../../server/jsassets/test/harness.mjs';

/** A page that shows one colour, with its name. */
export const shot = (colour) => `<!doctype html><html><body style="margin:0;background:${colour}"><h1>${colour}</h1></body></html>`;

/** Resolves to fn's first truthy answer, asking every 50 ms; fails after `ms`. */
export async function until(what, fn, ms = 20000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The view's scale as it reports it: the time at the panel's left and the pixels per millisecond. */
export const scale = (page) => page.locator('.timeline[data-timeline]').evaluate((el) => ({
  fromMs: Number(el.dataset.fromMs), pxPerMs: Number(el.dataset.pxPerMs),
}));

/** Clicks the ruler at a film time and waits for the playhead there. */
export async function rulerAt(page, ms) {
  const { fromMs, pxPerMs } = await scale(page);
  const box = await page.locator('canvas.timeline-ruler').boundingBox();
  await page.mouse.click(box.x + (ms - fromMs) * pxPerMs, box.y + box.height / 2);
  await until(`the playhead at ${ms}`, async () => Math.abs(Number(await page.locator('.timeline-playhead').getAttribute('data-ms')) - ms) < 40);
}

/** The colour the picture shows at a stage point (stage px of a stage `stageW` wide), from a
 *  screenshot of the stage: [r, g, b]. */
export async function stageColourAt(page, x, y, stageW) {
  const box = await page.locator('.stage[data-stage]').boundingBox();
  const { w, h, data } = await pngPixels(page, await page.screenshot({ clip: box }));
  // The screenshot is taken in device px: its width over the stage's says how many per stage px.
  const k = w / stageW;
  const at = (Math.min(h - 1, Math.round(y * k)) * w + Math.min(w - 1, Math.round(x * k))) * 4;
  return [data[at], data[at + 1], data[at + 2]];
}
