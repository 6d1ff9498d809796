// The floor a renderer is measured against: a bare loop of evaluate + Page.captureScreenshot at
// 1920x1080 on one headless Chromium page over the DevTools pipe.
// Usage: node raw-capture.mjs [jpeg|png] [frames] [-- chromium flags]  -> one JSON line with frames per
// second. The render benchmark passes the driver's own flags, so that both loops run the same browser.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
const fmt = process.argv[2] || 'jpeg';
const N = +(process.argv[3] || 120);
const dir = mkdtempSync('/tmp/raw-capture-');
const dash = process.argv.indexOf('--');
const given = dash >= 0 ? process.argv.slice(dash + 1) : null;
writeFileSync(dir + '/page.html', `<!doctype html><html><body style="margin:0;background:#123">
<div id=b style="position:absolute;width:400px;height:300px;background:linear-gradient(45deg,#f80,#08f);border-radius:40px"></div>
<h1 style="color:white;font:bold 120px sans-serif;position:absolute;top:600px;left:200px">Frame <span id=t></span></h1>
<script>window.draw=(t)=>{b.style.transform='translate('+(t*300%1500)+'px,'+(200+Math.sin(t*3)*150)+'px) rotate('+t*90+'deg)';document.getElementById('t').textContent=t.toFixed(3);}</script></body></html>`);
const flags = given ? [...given, '--user-data-dir=' + dir, '--window-size=1920,1080', 'about:blank']
  : ['--headless', '--no-sandbox', '--disable-gpu', '--remote-debugging-pipe', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--user-data-dir=' + dir, '--window-size=1920,1080', '--hide-scrollbars', 'about:blank'];
const p = spawn('/usr/bin/chromium', flags, { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
const out = p.stdio[3], inp = p.stdio[4];
let id = 0, buf = '', waiters = new Map();
inp.on('data', d => { buf += d.toString(); let i; while ((i = buf.indexOf('\0')) >= 0) { const m = JSON.parse(buf.slice(0, i)); buf = buf.slice(i + 1); if (m.id && waiters.has(m.id)) { waiters.get(m.id)(m); waiters.delete(m.id); } } });
const send = (method, params = {}, sessionId) => new Promise(r => { const i = ++id; waiters.set(i, r); out.write(JSON.stringify({ id: i, method, params, sessionId }) + '\0'); });
const { result: { targetId } } = await send('Target.createTarget', { url: 'about:blank' });
const { result: { sessionId } } = await send('Target.attachToTarget', { targetId, flatten: true });
await send('Emulation.setDeviceMetricsOverride', { width: 1920, height: 1080, deviceScaleFactor: 1, mobile: false }, sessionId);
await send('Page.enable', {}, sessionId);
await send('Page.navigate', { url: 'file://' + dir + '/page.html' }, sessionId);
await new Promise(r => setTimeout(r, 1000));
let bytes = 0; const t0 = performance.now();
for (let f = 0; f < N; f++) {
  await send('Runtime.evaluate', { expression: `draw(${f / 30})` }, sessionId);
  const r = await send('Page.captureScreenshot', fmt === 'png' ? { format: 'png' } : { format: 'jpeg', quality: 95 }, sessionId);
  bytes += r.result.data.length;
}
const dt = (performance.now() - t0) / 1000;
console.log(JSON.stringify({ fmt, frames: N, seconds: +dt.toFixed(2), fps: +(N / dt).toFixed(1), avgKB: Math.round(bytes * 0.75 / N / 1024) }));
p.kill();
rmSync(dir, { recursive: true, force: true });
process.exit(0);
