// The film tools through the SDK client on the example film: checking, looking (a full-size JPEG
// frame), editing by clip id with the argument cap and a stale base, and a real render.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { connect, tmpDir, textOf } from './harness.mjs';

const example = path.resolve('examples/hello');

async function film() {
  const dir = path.join(tmpDir(), 'hello');
  fs.cpSync(example, dir, { recursive: true });
  const { client } = await connect({ args: ['mcp', '--project', dir] });
  // Looks and renders start a browser each; on a loaded machine that takes a while.
  const call = async (name, args = {}) => client.callTool({ name, arguments: args }, undefined, { timeout: 600000 });
  return { dir, client, call };
}

const rev = (dir) => crypto.createHash('sha256').update(fs.readFileSync(path.join(dir, 'film.html'))).digest('hex').slice(0, 16);

function probe(file, entries, extra = []) {
  return JSON.parse(execFileSync('ffprobe', ['-v', 'error', '-print_format', 'json', ...extra, '-show_entries', entries, file]));
}

test('film_check answers the summary for a clean film and the problems of a broken one', async () => {
  const { dir, client, call } = await film();
  const clean = await call('film_check');
  assert.equal(textOf(clean), 'film.html 没有问题:画幅 640×360 · 2 条轨道 · 3 个片段');
  fs.writeFileSync(path.join(dir, 'film.html'), fs.readFileSync(path.join(dir, 'film.html'), 'utf8').replace('at="2"', 'at="soon"'));
  const broken = await call('film_check');
  assert.equal(broken.isError, true);
  assert.match(textOf(broken), /^film\.html 有 \d+ 个问题:\nfilm\.html:\d+/);
  await client.close();
});

test('film_frames and film_review refuse what they cannot look at', async () => {
  const { client, call } = await film();
  const cases = [
    ['film_frames', { at: 0, to: 1 }, 'at 与 from/to 二选一'],
    ['film_frames', { at: 1, from: 0 }, 'at 与 from/to 二选一'],
    ['film_frames', { at: -1 }, 'at 应为非负秒数'],
    ['film_frames', { from: 2, to: 2 }, '给 at,或给 from<to 两个非负秒数'],
    ['film_frames', { from: -1, to: 2 }, '给 at,或给 from<to 两个非负秒数'],
    ['film_frames', { to: 2 }, '给 at,或给 from<to 两个非负秒数'],
    ['film_frames', {}, '给 at,或给 from<to 两个非负秒数'],
    ['film_frames', { from: 0, to: 1, count: 201 }, 'count 应在 1–200'],
    ['film_review', { count: 201 }, 'count 应在 1–200'],
    ['film_review', { count: -1 }, 'count 应在 1–200'],
  ];
  for (const [name, args, want] of cases) {
    const got = await call(name, args);
    assert.equal(got.isError, true, JSON.stringify(args));
    assert.equal(textOf(got), want, JSON.stringify(args));
  }
  await client.close();
});

test('film_frames at 0 gives one full-size JPEG and the sheet stays PNG', async () => {
  const { dir, client, call } = await film();
  const one = await call('film_frames', { at: 0 });
  assert.equal(one.isError, undefined, textOf(one));
  const images = one.content.filter((c) => c.type === 'image');
  assert.equal(images.length, 1);
  assert.equal(images[0].mimeType, 'image/jpeg');
  assert.match(one.content[1].text, /^\.film\/cache\/look\/.+\.png$/);
  const jpeg = Buffer.from(images[0].data, 'base64');
  assert.deepEqual([...jpeg.subarray(0, 3)], [0xff, 0xd8, 0xff]);
  const file = path.join(tmpDir(), 'frame.jpg');
  fs.writeFileSync(file, jpeg);
  const { streams: [s] } = probe(file, 'stream=codec_name,width,height');
  assert.deepEqual({ codec: s.codec_name, w: s.width, h: s.height }, { codec: 'mjpeg', w: 640, h: 360 });
  const sheet = await call('film_review', { count: 2 });
  assert.deepEqual(sheet.content.filter((c) => c.type === 'image').map((c) => c.mimeType), ['image/png']);
  assert.ok(fs.existsSync(path.join(dir, sheet.content[1].text)));
  await client.close();
});

test('film_edit: the argument cap at 1 MiB, a stale base, and a refused op that writes nothing', async () => {
  const { dir, client, call } = await film();
  const ops = [{ op: 'move', clip: 'card', at: 2.5 }];
  const padded = (size) => {
    const base = JSON.stringify({ ops, base: '' }).length;
    return { ops, base: 'x'.repeat(size - base) };
  };
  const exact = padded(1048576);
  assert.equal(JSON.stringify(exact).length, 1048576);
  const fits = await call('film_edit', exact);
  assert.equal(fits.isError, undefined, textOf(fits));
  assert.match(textOf(fits), new RegExp(`^已编辑 film\\.html:rev ${rev(dir)}\n\\(film\\.html 在你读取后被改过,已按 clip id 应用到最新版本\\)\n画幅 640×360`));
  const over = await call('film_edit', padded(1048577));
  assert.equal(textOf(over), 'invalid: 参数过大(1048577 字节,上限 1048576)');

  const current = await call('film_edit', { ops: [{ op: 'move', clip: 'card', at: 2 }], base: rev(dir) });
  assert.match(textOf(current), /^已编辑 film\.html:rev [0-9a-f]{16}\n画幅/);
  const before = fs.readFileSync(path.join(dir, 'film.html'), 'utf8');
  assert.match(before, /id="card"[^>]*at="2"/);
  const gone = await call('film_edit', { ops: [{ op: 'move', clip: 'nobody', at: 1 }] });
  assert.equal(gone.isError, true);
  assert.match(textOf(gone), /^conflict: /);
  assert.equal(fs.readFileSync(path.join(dir, 'film.html'), 'utf8'), before);
  for (const args of [{}, { ops: 'move card' }, { ops: { op: 'move', clip: 'card', at: 1 } }]) {
    const refused = await call('film_edit', args);
    assert.equal(refused.isError, true, JSON.stringify(args));
    assert.match(textOf(refused), /^invalid/, JSON.stringify(args));
  }
  assert.equal(fs.readFileSync(path.join(dir, 'film.html'), 'utf8'), before);
  await client.close();
});

test('film_render writes a video ffprobe reads with the film’s frame count, and never over the film’s own files', async () => {
  const { dir, client, call } = await film();
  for (const out of ['film.html', 'shots/title.html', 'still.png', 'tone.m4a', 'notes.txt']) {
    const got = await call('film_render', { out });
    assert.equal(got.isError, true, out);
    assert.match(textOf(got), new RegExp(`^${out.replace('.', '\\.')} 不能作为渲染输出`), out);
  }
  assert.equal(textOf(await call('film_render', { out: '../x.mp4' })), '../x.mp4 不是项目内的路径');
  const done = await call('film_render', {});
  assert.equal(done.isError, undefined, textOf(done));
  const file = textOf(done).replace(/^已渲染 /, '');
  assert.equal(file, path.join(dir, 'hello.mp4'));
  const { streams: [s] } = probe(file, 'stream=nb_read_frames', ['-count_frames', '-select_streams', 'v:0']);
  assert.equal(Number(s.nb_read_frames), 90);
  // Once the film plays the video it made, the default output is one of its own files and stays as it is.
  const made = fs.readFileSync(file);
  const text = fs.readFileSync(path.join(dir, 'film.html'), 'utf8');
  fs.writeFileSync(path.join(dir, 'film.html'),
    text.replace('</body>', '<section>\n  <video id="again" src="hello.mp4#t=0,1" at="0"></video>\n</section>\n</body>'));
  const over = await call('film_render', {});
  assert.equal(over.isError, true, textOf(over));
  assert.match(textOf(over), /it is one of the film's own files/);
  assert.ok(fs.readFileSync(file).equals(made));
  await client.close();
});
