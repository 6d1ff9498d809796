// A test page on the editor origin that carries the preview's modules (bundled here with Vite), so
// the browser tests drive the real frames and sound engine against a real studio's film origin.
//
//   const page = await previewPage(browser, studio);       // window.fw.{PreviewFrames, SoundEngine}
//   await page.evaluate(() => new fw.SoundEngine());
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const studioDir = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
let bundled = null;

function bundle() {
  bundled ??= build({
    configFile: false,
    root: studioDir,
    logLevel: 'error',
    define: { 'process.env.NODE_ENV': '"production"' },
    resolve: { alias: { '@film-doc': join(studioDir, '../shared/film-doc.mjs') } },
    build: {
      write: false,
      minify: false,
      lib: { entry: join(studioDir, 'test/browser/preview-entry.ts'), formats: ['es'], fileName: 'entry' },
    },
  }).then((out) => {
    const files = (Array.isArray(out) ? out[0] : out).output;
    return {
      code: files.find((f) => f.type === 'chunk').code,
      css: files.filter((f) => f.type === 'asset' && f.fileName.endsWith('.css')).map((f) => String(f.source)).join('\n'),
    };
  });
  return bundled;
}

/**
 * A new page of the studio's editor origin with a 960×540 box `#box` over it and `window.fw`. The page
 * itself comes from the studio, so that the browser counts it on the loopback address as it does the
 * editor; the modules are added to it as a script.
 */
export async function previewPage(browser, studio) {
  const { code, css } = await bundle();
  const page = await browser.newPage();
  await page.goto(`${studio.origin}/__preview-test?key=${studio.key}`);
  await page.evaluate(() => {
    // The editor's own screens would draw a preview of their own beside the test's.
    document.getElementById('root')?.remove();
    const box = document.createElement('div');
    box.id = 'box';
    box.style.cssText = 'position:fixed;left:0;top:0;width:960px;height:540px;overflow:hidden;z-index:99999;background:#000';
    document.body.appendChild(box);
  });
  await page.addStyleTag({ content: css });
  await page.addScriptTag({ type: 'module', content: code });
  await page.waitForFunction(() => !!window.fw);
  return page;
}
