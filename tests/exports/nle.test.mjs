// The editing-software exports through the real studio's export route, as the export center asks
// for them: the example film with a video, a voice with its transcript and music added, exported as
// Final Cut Pro, editor XML and a CapCut draft, each job's progress heard on the project's event
// socket, and every media file a document names on disk.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { runStudio } from '../node/start.mjs';

const example = resolve('examples', 'hello');
const scratch = mkdtempSync(join(tmpdir(), 'fw-nle-route-'));
const out = join(scratch, 'exports');
let studio;
let id;
let socket;

const ffmpeg = (...args) => execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-y', ...args]);

/** The example film in a folder of its own, with a video, a voice line with its transcript and a music bed. */
function film() {
  const folder = join(scratch, 'Hello');
  cpSync(example, folder, { recursive: true });
  mkdirSync(join(folder, 'assets', 'vo'), { recursive: true });
  mkdirSync(join(folder, 'assets', 'music'), { recursive: true });
  ffmpeg('-f', 'lavfi', '-i', 'testsrc=s=160x90:r=30:d=1', '-f', 'lavfi', '-i', 'sine=f=440:d=1', '-c:v', 'libx264',
    '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', join(folder, 'assets', 'clip.mp4'));
  ffmpeg('-f', 'lavfi', '-i', 'sine=f=300:d=2', join(folder, 'assets', 'vo', 'line.wav'));
  writeFileSync(join(folder, 'assets', 'vo', 'line.vtt'), 'WEBVTT\n\n00:00.000 --> 00:01.500\nHello there.\n');
  ffmpeg('-f', 'lavfi', '-i', 'sine=f=500:d=3', join(folder, 'assets', 'music', 'bed.wav'));
  const text = readFileSync(join(folder, 'film.html'), 'utf8').replace('</body>', `<section>
  <video id="clip" src="assets/clip.mp4#t=0,1" at="1"></video>
</section>
<section>
  <audio id="line" src="assets/vo/line.wav#t=0,2" at="0"></audio>
</section>
<section>
  <audio id="bed" src="assets/music/bed.wav#t=0,3" at="0"></audio>
</section>
</body>`);
  writeFileSync(join(folder, 'film.html'), text);
  return folder;
}

async function api(method, path, body) {
  const res = await fetch(`${studio.origin}/api/${path}`, {
    method,
    headers: { 'x-studio-key': studio.key, origin: studio.origin, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const json = await res.json();
  assert.ok(res.ok, `${method} ${path}: ${res.status} ${JSON.stringify(json)}`);
  return json;
}

/** The project's event socket, keeping every export event it hears in order. */
async function listen(project) {
  const heard = [];
  const waiters = [];
  const ws = new WebSocket(`${studio.origin.replace('http:', 'ws:')}/api/projects/${project}/events`, { headers: { 'x-studio-key': studio.key } });
  const wake = () => { for (const w of waiters.splice(0)) w(); };
  ws.addEventListener('message', (m) => { heard.push(JSON.parse(m.data)); wake(); });
  const until = async (pred) => {
    while (!heard.some(pred)) await new Promise((resolve) => waiters.push(resolve));
    return heard.find(pred);
  };
  await until((e) => e.type === 'project');
  return { ws, heard, until };
}

before(async () => {
  const home = join(scratch, 'home');
  mkdirSync(home);
  studio = await runStudio(process.env.FRINDLEWICK, {
    port: 0,
    env: { ...process.env, HOME: home, FRINDLEWICK_HOME: join(scratch, 'data'), FRINDLEWICK_LIBRARY: join(scratch, 'library'),
      FRINDLEWICK_NO_UPDATE_CHECK: '1', FRINDLEWICK_LOGIN: 'off' },
  });
  ({ project: { id } } = await api('POST', 'projects', { path: film() }));
  socket = await listen(id);
});
after(async () => {
  socket?.ws.close();
  await studio?.stop();
  rmSync(scratch, { recursive: true, force: true });
});

/** Starts one ask through the route and answers the job's events as the socket told them, to its end. */
async function exported(ask) {
  const { export: job } = await api('POST', `projects/${id}/exports`, { ...ask, folder: out });
  assert.equal(job.status, 'waiting');
  const ended = (e) => e.type === 'export' && e.job.id === job.id && ['done', 'failed', 'cancelled'].includes(e.job.status);
  const end = await socket.until(ended);
  assert.equal(end.job.status, 'done', JSON.stringify(end.job));
  const events = socket.heard.filter((e) => e.type === 'export' && e.job.id === job.id).map((e) => e.job);
  // From waiting to done, the share only rising, the page clip's frames shown while it renders.
  assert.equal(events[0].status, 'waiting');
  const shares = events.map((j) => j.progress);
  assert.deepEqual(shares, [...shares].sort((a, b) => a - b), JSON.stringify(shares));
  assert.ok(events.some((j) => j.status === 'running' && j.phase === 'rendering' && j.framesTotal > 0 && j.progress > 0 && j.progress < 1),
    JSON.stringify(events.map((j) => [j.phase, j.progress])));
  assert.equal(end.job.progress, 1);
  assert.ok(end.job.bytes > 0);
  return end.job;
}

/** The file addresses a document names, as paths. */
const namedFiles = (doc) => [...doc.matchAll(/file:\/\/[^"<\s]+/g)].map((m) => fileURLToPath(new URL(m[0])));

function expectSubtitles(srt) {
  const vtt = execFileSync('ffmpeg', ['-nostdin', '-v', 'error', '-i', srt, '-f', 'webvtt', '-'], { encoding: 'utf8' });
  assert.match(vtt, /^WEBVTT/);
  assert.match(vtt, /Hello there\./);
}

test('a Final Cut Pro export writes its document, the subtitles and every media file it names', async () => {
  const job = await exported({ kind: 'nle', format: 'fcpxml' });
  const folder = join(out, 'Hello · Final Cut Pro');
  assert.deepEqual(job.outputs.slice(0, 2), [join(folder, 'Hello.fcpxml'), join(folder, 'Hello.srt')]);
  assert.equal(job.out, job.outputs[0]);
  const named = namedFiles(readFileSync(join(folder, 'Hello.fcpxml'), 'utf8'));
  // The page, the still, the video, the tone, the voice and the music.
  assert.ok(named.length >= 6, named.join('\n'));
  for (const f of named) assert.ok(existsSync(f), f);
  expectSubtitles(join(folder, 'Hello.srt'));
});

test('an editor XML export writes its document, the subtitles and every media file it names', async () => {
  const job = await exported({ kind: 'nle', format: 'xml' });
  const folder = join(out, 'Hello · Editor XML');
  assert.deepEqual(job.outputs.slice(0, 2), [join(folder, 'Hello.xml'), join(folder, 'Hello.srt')]);
  const named = namedFiles(readFileSync(join(folder, 'Hello.xml'), 'utf8'));
  assert.ok(named.length >= 6, named.join('\n'));
  for (const f of named) assert.ok(existsSync(f), f);
  expectSubtitles(join(folder, 'Hello.srt'));
});

test('a CapCut draft, with no drafts folder on this computer, lands in the export folder whole', async () => {
  const { drafts } = await api('GET', `projects/${id}/exports`);
  assert.deepEqual(drafts, { jianying: false, capcut: false });
  const job = await exported({ kind: 'nle', format: 'capcut' });
  const folder = join(out, 'Hello');
  assert.equal(job.out, join(folder, 'draft_info.json'));
  assert.equal(job.draftsRefused, undefined);
  const content = readFileSync(join(folder, 'draft_content.json'), 'utf8');
  assert.equal(readFileSync(join(folder, 'draft_info.json'), 'utf8'), content);
  assert.ok(readdirSync(folder).every((n) => !n.endsWith('.srt') && !n.endsWith('.xml')), readdirSync(folder).join(' '));
  const { materials } = JSON.parse(content);
  const paths = [...materials.videos, ...materials.audios].map((m) => m.path);
  assert.ok(paths.length >= 6, paths.join('\n'));
  for (const p of paths) assert.ok(existsSync(p), p);
  // The subtitle is in the draft itself.
  assert.ok(content.includes('Hello there.'));
});
