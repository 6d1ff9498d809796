// What the timeline's browser tests share: a page shot of one colour, waiting for a state, the view's
// scale as it reports it, a click on the ruler at a film time, and the colour the stage shows at a point.
//
//   await until('the new at on disk', () => clipAt(folder, 'b') > 3);
//   const { fromMs, pxPerMs } = await scale(page);
//   await rulerAt(page, 1000);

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
  const stage = page.locator('.stage[data-stage]');
  const box = await stage.boundingBox();
  const png = (await page.screenshot({ clip: box })).toString('base64');
  return page.evaluate(async ({ png, x, y, k }) => {
    const img = new Image();
    img.src = `data:image/png;base64,${png}`;
    await img.decode();
    const c = document.createElement('canvas');
    c.width = img.width;
    c.height = img.height;
    const g = c.getContext('2d');
    g.drawImage(img, 0, 0);
    const d = g.getImageData(Math.round(x * k * devicePixelRatio), Math.round(y * k * devicePixelRatio), 1, 1).data;
    return [d[0], d[1], d[2]];
  }, { png, x, y, k: box.width / stageW });
}
