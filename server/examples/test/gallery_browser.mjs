// Drives Debian's Chromium through the launcher's examples gallery against a running studio: opens
// the Examples section, starts the example with the given id and waits until the fetched film opens
// in the project editor. Prints what it saw as one JSON line. Run by gallery_browser_test.cc:
//   node gallery_browser.mjs EDITOR_ORIGIN KEY EXAMPLE_ID
import { chromium } from 'playwright-core';

const [editor, key, exampleId] = process.argv.slice(2);
const browser = await chromium.launch({
  executablePath: process.env.FRINDLEWICK_CHROMIUM || '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update',
    '--disable-sync', '--no-first-run'],
});
const out = {};
try {
  const page = await browser.newPage();
  await page.goto(`${editor}/open?key=${key}`, { waitUntil: 'load' });
  await page.getByRole('button', { name: 'Examples', exact: true }).click({ timeout: 60000 });
  const card = page.locator(`article[data-example="${exampleId}"]`);
  await card.waitFor({ timeout: 60000 });
  out.title = await card.locator('h3').textContent();
  await card.getByRole('button').click();
  // The fetch dialog shows the job, then the library hands the new project to the editor.
  out.dialog = await page.getByRole('dialog').getAttribute('aria-label', { timeout: 60000 });
  await page.waitForURL(/\/projects\/[\w-]+/, { timeout: 120000 });
  out.landed = new URL(page.url()).pathname;
} catch (e) {
  out.error = String(e && e.stack || e);
} finally {
  await browser.close();
}
process.stdout.write(`${JSON.stringify(out)}\n`);
