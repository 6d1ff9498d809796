// The file tools through the SDK client: reading with line numbers, the size and binary refusals,
// editing by unique text, searching with RE2 and globs, and the assets listing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { connect, newProject, textOf } from './harness.mjs';

async function project(files = {}) {
  const dir = newProject();
  for (const [rel, body] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(dir, rel)), { recursive: true });
    fs.writeFileSync(path.join(dir, rel), body);
  }
  const { client } = await connect({ args: ['mcp', '--project', dir] });
  const call = async (name, args) => {
    const r = await client.callTool({ name, arguments: args });
    return { error: r.isError === true, text: textOf(r) };
  };
  return { dir, client, call };
}

test('file_read numbers lines and honours offset and limit', async () => {
  const { client, call } = await project({ 'a.txt': 'one\ntwo\n', 'b.txt': 'one\r\ntwo', 'empty.txt': '' });
  const cases = [
    [{ path: 'a.txt' }, '     1\tone\n     2\ttwo\n'],
    [{ path: 'b.txt' }, '     1\tone\r\n     2\ttwo\n'],
    [{ path: 'a.txt', offset: 2, limit: 1 }, '     2\ttwo\n'],
    [{ path: 'a.txt', offset: 0 }, '     1\tone\n     2\ttwo\n'],
    [{ path: 'a.txt', offset: -5, limit: 0 }, '     1\tone\n     2\ttwo\n'],
    [{ path: 'a.txt', offset: 3 }, ''],
    [{ path: 'empty.txt' }, ''],
  ];
  for (const [args, want] of cases) {
    const got = await call('file_read', args);
    assert.equal(got.error, false, JSON.stringify(args));
    assert.equal(got.text, want, JSON.stringify(args));
  }
  await client.close();
});

test('file_read refusals: size, binary, outside the project, missing and folders', async () => {
  const late = Buffer.alloc(9000, 'a');
  late[8001] = 0;
  const early = Buffer.from('ab\0cd');
  const { client, call } = await project({
    'max.txt': 'x'.repeat(262144), 'over.txt': 'x'.repeat(262145), 'late.txt': late, 'early.bin': early, 'sub/k.txt': 'k',
  });
  assert.equal((await call('file_read', { path: 'max.txt', limit: 1 })).error, false);
  assert.equal((await call('file_read', { path: 'late.txt' })).error, false);
  const cases = [
    ['over.txt', 'over.txt 有 262145 字节,超过 262144 字节上限;用 file_search 找到需要的行'],
    ['early.bin', 'early.bin 是二进制文件(5 字节),不能按文本读写;看画面用 film_frames'],
    ['nope.txt', 'nope.txt 不存在'],
    ['sub', 'sub 是目录'],
    ['../x', '../x 不是项目内的路径'],
    ['C:/x', 'C:/x 不是项目内的路径'],
    ['/etc/passwd', '/etc/passwd 不是项目内的路径'],
    ['.film/x', '.film/x 不是项目内的路径'],
  ];
  for (const [p, want] of cases) {
    const got = await call('file_read', { path: p });
    assert.deepEqual(got, { error: true, text: want }, p);
  }
  const edit = await call('file_edit', { path: 'over.txt', old: 'x', new: 'y' });
  assert.deepEqual(edit, { error: true, text: 'over.txt 有 262145 字节,超过 262144 字节上限;用 file_search 找到需要的行' });
  await client.close();
});

test('file_write and file_edit: whole files, unique text, replace_all, and no cap on what is written', async () => {
  const { dir, client, call } = await project({ 'p.html': '<b>x</b><b>x</b>' });
  assert.deepEqual(await call('file_write', { path: 'shots/new.html', content: '标题' }),
    { error: false, text: '已写入 shots/new.html(6 字节)' });
  assert.equal(fs.readFileSync(path.join(dir, 'shots/new.html'), 'utf8'), '标题');
  // The size cap is the reading's: a data file or page past it is written whole.
  assert.deepEqual(await call('file_write', { path: 'data/big.json', content: 'x'.repeat(262145) }),
    { error: false, text: '已写入 data/big.json(262145 字节)' });
  assert.equal(fs.statSync(path.join(dir, 'data/big.json')).size, 262145);
  assert.equal((await call('file_write', { path: 'shots', content: 'x' })).text, 'shots 不是普通文件');
  const twice = await call('file_edit', { path: 'p.html', old: 'x', new: 'y' });
  assert.deepEqual(twice, { error: true, text: 'old 在 p.html 里出现 2 次:加上更多上下文使其唯一,或用 replace_all' });
  assert.equal(fs.readFileSync(path.join(dir, 'p.html'), 'utf8'), '<b>x</b><b>x</b>');
  assert.deepEqual(await call('file_edit', { path: 'p.html', old: 'x', new: 'y', replace_all: true }),
    { error: false, text: '已在 p.html 替换 2 处' });
  assert.equal(fs.readFileSync(path.join(dir, 'p.html'), 'utf8'), '<b>y</b><b>y</b>');
  assert.deepEqual(await call('file_edit', { path: 'p.html', old: 'zz', new: 'y' }),
    { error: true, text: 'p.html 里找不到 old 这段原文' });
  assert.deepEqual(await call('file_edit', { path: 'p.html', old: '', new: 'y' }), { error: true, text: 'old 不能为空' });
  // The cap holds for the text before an edit, not for its result.
  const grown = await call('file_edit', { path: 'p.html', old: '<b>y</b><b>y</b>', new: `<p>${'x'.repeat(262144)}</p>` });
  assert.deepEqual(grown, { error: false, text: '已在 p.html 替换 1 处' });
  assert.equal(fs.statSync(path.join(dir, 'p.html')).size, 262151);
  await client.close();
});

test('file_search: RE2 lines, globs by path and by name, skipped folders and the 200 cap', async () => {
  const { client, call } = await project({
    'shots/title.html': '<h1>Hello</h1>\n<p>hello again</p>\n',
    'shots/deep/inner.html': 'Hello deep\n',
    'notes.txt': 'Hello notes\r\n',
    '.git/config': 'Hello git\n',
    'a/.film/x.html': 'Hello film\n',
    'node_modules/m/index.html': 'Hello module\n',
    'deep/node_modules/y.html': 'Hello module\n',
    'many.txt': 'hit\n'.repeat(300),
  });
  const cases = [
    [{ pattern: 'Hello', glob: '*.html' }, 'shots/deep/inner.html:1: Hello deep\nshots/title.html:1: <h1>Hello</h1>'],
    [{ pattern: 'Hello', glob: 'shots/*.html' }, 'shots/title.html:1: <h1>Hello</h1>'],
    [{ pattern: '(?i)hello', glob: 'shots/t?tle.[h]tml' }, 'shots/title.html:1: <h1>Hello</h1>\nshots/title.html:2: <p>hello again</p>'],
    [{ pattern: 'notes$' }, 'notes.txt:1: Hello notes'],
    [{ pattern: 'Hello', glob: '[' }, '没有匹配'],
    [{ pattern: 'nothing here' }, '没有匹配'],
  ];
  for (const [args, want] of cases) assert.deepEqual(await call('file_search', args), { error: false, text: want }, JSON.stringify(args));
  const all = await call('file_search', { pattern: 'Hello|hit' });
  assert.doesNotMatch(all.text, /git|film|module/);
  assert.equal(all.text.split('\n').length, 200);
  const bad = await call('file_search', { pattern: '(' });
  assert.equal(bad.error, true);
  assert.match(bad.text, /^pattern 不是合法的 RE2 正则:/);
  await client.close();
});

test('assets_list sorts files with sizes and leaves out dot files', async () => {
  const bare = await project();
  assert.equal((await bare.call('assets_list', {})).text, 'assets/ 为空');
  await bare.client.close();
  const { client, call } = await project({
    'assets/b.png': 'xx', 'assets/a/c.mp3': 'xyz', 'assets/.DS_Store': 'x', 'assets/.keep/d.txt': 'd',
  });
  assert.equal((await call('assets_list', {})).text, 'assets/.keep/d.txt  1\nassets/a/c.mp3  3\nassets/b.png  2');
  await client.close();
});
