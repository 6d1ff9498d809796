// The editor's end of the in-picture editing stage for tests: an editor page on one loopback origin
// frames film.html served by the film server (with the bridge and the stage put in for that editor)
// and asks the stage as the editor's stage does, by messages.
//
//   const bed = await stageBed(filmDir, { w: 200, h: 120 });   // { editorServer, filmServer, stop() }
//   const p = await openStage(browser, bed, '/one/film.html');  // a Playwright page, its frame at 0.5 drawn
//   await ask(p, 'hit', { x: 10, y: 20 });                      // the stage's result (fails on an error)
import assert from 'node:assert/strict';
import { tempFolder, serveFolder } from './harness.mjs';

// The editor: frames a film page, asks the stage and keeps every message of a film window (`from`
// 'film' or 'other', `sender` its origin) and every stage event. other.html is a window of the
// editor's origin that is not the film's parent, to talk to the film from there.
export const editorFiles = (w, h) => ({
  'index.html': `<!doctype html><html><body style="margin:0"><script>
window.got = [];
window.events = [];
let seq = 0;
const waiting = new Map();
window.openFilm = (src) => new Promise((resolve) => {
  const f = document.createElement('iframe');
  f.style.cssText = 'width:${w}px;height:${h}px;border:0;display:block';
  f.onload = () => resolve();
  f.src = src;
  window.filmOrigin = new URL(src).origin;
  document.body.append(f);
  window.filmWin = f.contentWindow;
});
addEventListener('message', (e) => {
  const m = e.data;
  if (!m || m.source !== 'frindlewick-film') return;
  got.push({ ...m, from: e.source === window.filmWin ? 'film' : 'other', sender: e.origin });
  if (e.source !== window.filmWin) return;
  if (m.type === 'stage' && waiting.has(m.seq)) { waiting.get(m.seq)(m); waiting.delete(m.seq); }
  if (m.type === 'stage-event') events.push(m);
});
window.send = (m) => filmWin.postMessage({ source: 'frindlewick-studio', ...m }, filmOrigin);
window.ask = (op, args = {}) => new Promise((resolve) => {
  const s = ++seq;
  waiting.set(s, resolve);
  send({ type: 'stage', op, seq: s, ...args });
});
</script></body></html>`,
  'other.html': `<!doctype html><script>
window.tell = (m) => parent.frames[0].postMessage({ source: 'frindlewick-studio', type: 'stage', ...m }, '*');
</script>`,
});


// film.html of a w x h stage with the given body.
export const filmText = (body, w, h) => `<!doctype html><html><head><meta charset="utf-8">
<meta name="viewport" content="width=${w}, height=${h}"></head><body>
${body}
</body></html>`;

// The editor's server and a film server for `dir` that puts the stage in for that editor.
export async function stageBed(dir, { w, h }) {
  const editorServer = await serveFolder(tempFolder(editorFiles(w, h)));
  const filmServer = await serveFolder(dir, { editor: editorServer.origin });
  return { editorServer, filmServer, w, h, stop: () => Promise.all([filmServer.stop(), editorServer.stop()]) };
}

// An editor page with the film at `path` loaded and its frame at t drawn; `p.film` is the film's frame.
export async function openStage(browser, bed, path, t = 0.5) {
  const p = await browser.newPage({ viewport: { width: bed.w, height: bed.h } });
  p.setDefaultTimeout(60000);
  p.problems = [];
  p.on('pageerror', (e) => p.problems.push(e.message));
  await p.goto(bed.editorServer.origin + '/index.html');
  await p.evaluate((src) => window.openFilm(src), bed.filmServer.origin + path);
  p.film = p.frames().find((f) => f.url().startsWith(bed.filmServer.origin + path));
  await p.waitForFunction(() => window.got.some((m) => m.type === 'ready'));
  await p.evaluate((t) => window.send({ type: 'seek', t, seq: 1 }), t);
  await p.waitForFunction(() => window.got.some((m) => m.type === 'seeked'));
  return p;
}

// The result of a stage operation; an operation that threw fails the test.
export async function ask(p, op, args) {
  const m = await p.evaluate(([op, args]) => window.ask(op, args), [op, args]);
  assert.equal(m.error, undefined, `${op}: ${m.error}`);
  return m.result;
}

// The frame of the page clip whose element has the id.
export async function pageOf(p, id) {
  const handle = await p.film.$('#' + id);
  return handle.contentFrame();
}
