// The floor a render is measured against: a bare loop of evaluate + Page.captureScreenshot at
// 1920x1080 on headless Chromium pages over the DevTools pipe, B browsers each taking its share of
// the frames, and with --encode each browser's frames piped to its own libx264 encoder (as a
// render's parts are).
// Usage: node raw-capture.mjs [jpeg|png] [frames=120] [browsers=1] [--encode] [-- chromium flags]
//   Prints one JSON line: frames, browsers, seconds (start to end, browsers started included), fps,
//   and per-browser start-up seconds. The render benchmark passes the driver's own flags after
//   "--", so that both loops run the same browser.
import { spawn } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
const all = process.argv.slice(2);
const dash = all.indexOf('--');
const given = dash >= 0 ? all.slice(dash + 1) : null;
const args = dash >= 0 ? all.slice(0, dash) : all;
const encode = args.includes('--encode');
const pos = args.filter((a) => a !== '--encode');
const fmt = pos[0] || 'jpeg';
const N = +(pos[1] || 120);
const B = Math.max(1, +(pos[2] || 1));
const top = mkdtempSync('/tmp/raw-capture-');
writeFileSync(top + '/page.html', `<!doctype html><html><body style="margin:0;background:#123">
<div id=b style="position:absolute;width:400px;height:300px;background:linear-gradient(45deg,#f80,#08f);border-radius:40px"></div>
<h1 style="color:white;font:bold 120px sans-serif;position:absolute;top:600px;left:200px">Frame <span id=t></span></h1>
<script>window.draw=(t)=>{b.style.transform='translate('+(t*300%1500)+'px,'+(200+Math.sin(t*3)*150)+'px) rotate('+t*90+'deg)';document.getElementById('t').textContent=t.toFixed(3);}</script></body></html>`);
const url = 'file://' + top + '/page.html';

async function worker(k, from, to) {
  const t0 = performance.now();
  const dir = mkdtempSync(top + '/b' + k + '-');
  const flags = given ? [...given, '--user-data-dir=' + dir, '--window-size=1920,1080', 'about:blank']
    : ['--headless', '--no-sandbox', '--disable-gpu', '--remote-debugging-pipe', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-frame-rate-limit',
      '--disable-gpu-vsync', '--mute-audio', '--user-data-dir=' + dir, '--window-size=1920,1080', '--hide-scrollbars',
      'about:blank'];
  const p = spawn('/usr/bin/chromium', flags, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
  const out = p.stdio[3], inp = p.stdio[4];
  let id = 0, buf = '';
  const waiters = new Map();
  inp.on('data', (d) => { buf += d.toString(); let i; while ((i = buf.indexOf('\0')) >= 0) { const m = JSON.parse(buf.slice(0, i)); buf = buf.slice(i + 1); if (m.id && waiters.has(m.id)) { waiters.get(m.id)(m); waiters.delete(m.id); } } });
  const send = (method, params = {}, sessionId) => new Promise((r) => { const i = ++id; waiters.set(i, r); out.write(JSON.stringify({ id: i, method, params, sessionId }) + '\0'); });
  const { result: { targetId } } = await send('Target.createTarget', { url: 'about:blank' });
  const { result: { sessionId } } = await send('Target.attachToTarget', { targetId, flatten: true });
  await send('Emulation.setDeviceMetricsOverride', { width: 1920, height: 1080, deviceScaleFactor: 1, mobile: false }, sessionId);
  await send('Page.enable', {}, sessionId);
  await send('Page.navigate', { url }, sessionId);
  await send('Runtime.evaluate', { expression: 'new Promise(r => document.readyState === "complete" ? r() : addEventListener("load", r)).then(() => document.fonts.ready).then(() => 1)', awaitPromise: true }, sessionId);
  const ready = performance.now();
  const enc = encode ? spawn('ffmpeg', ['-v', 'error', '-y', '-probesize', '32', '-analyzeduration', '0', '-f', 'image2pipe', '-framerate', '30',
    '-c:v', fmt === 'png' ? 'png' : 'mjpeg', '-i', '-', '-vf', 'scale=out_color_matrix=bt709:out_range=tv,format=yuv420p',
    '-c:v', 'libx264', '-preset', 'medium', '-crf', '16', dir + '/part.mp4'], { stdio: ['pipe', 'ignore', 'inherit'] }) : null;
  for (let f = from; f < to; f++) {
    await send('Runtime.evaluate', { expression: `draw(${f / 30})` }, sessionId);
    const r = await send('Page.captureScreenshot', fmt === 'png' ? { format: 'png' } : { format: 'jpeg', quality: 95 }, sessionId);
    if (enc && !enc.stdin.write(Buffer.from(r.result.data, 'base64'))) await new Promise((ok) => enc.stdin.once('drain', ok));
  }
  if (enc) { enc.stdin.end(); await new Promise((ok) => enc.on('exit', ok)); }
  send('Browser.close').catch(() => {});
  await new Promise((r) => (p.exitCode !== null ? r() : p.on('exit', r)));
  return { startup: (ready - t0) / 1000 };
}

const t0 = performance.now();
const per = Math.ceil(N / B);
const parts = await Promise.all(Array.from({ length: B }, (_, k) => worker(k, k * per, Math.min(N, (k + 1) * per))));
const s = (performance.now() - t0) / 1000;
rmSync(top, { recursive: true, force: true });
console.log(JSON.stringify({ frames: N, browsers: B, encode, format: fmt, seconds: +s.toFixed(2), fps: +(N / s).toFixed(2), startup: parts.map((p) => +p.startup.toFixed(2)) }));
