// Library mode (`mcp --library`): films by name inside the projects library, never by path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { connect, tmpDir, textOf, serverEnv } from './harness.mjs';

function library() {
  const lib = tmpDir('fw-lib-');
  return { lib, env: serverEnv({ FRINDLEWICK_LIBRARY: lib }) };
}

test('project_open by name makes the film in the library and answers its name, never its path', async () => {
  const { lib, env } = library();
  const { client } = await connect({ args: ['mcp', '--library'], env });
  assert.equal(textOf(await client.callTool({ name: 'project_list', arguments: {} })), '项目库里还没有项目。');
  const made = textOf(await client.callTool({ name: 'project_open', arguments: { name: '  海边  ' } }));
  assert.equal(made, '已新建项目 海边\n画幅 1920×1080 · 0 条轨道 · 0 个片段');
  assert.ok(fs.existsSync(path.join(lib, '海边', 'film.html')));
  const again = textOf(await client.callTool({ name: 'project_open', arguments: { name: '海边' } }));
  assert.match(again, /^已打开项目 海边\n/);
  const status = textOf(await client.callTool({ name: 'project_status', arguments: {} }));
  assert.match(status, /^项目 海边\nrev [0-9a-f]{16}\n画幅/);
  assert.doesNotMatch(status, new RegExp(lib));
  await client.close();
});

test('names that are paths, hidden or blank are refused, and a link out of the library is neither opened nor listed', async () => {
  const { lib, env } = library();
  fs.mkdirSync(path.join(lib, 'b 片'));
  fs.writeFileSync(path.join(lib, 'b 片', 'film.html'), '<!doctype html>');
  fs.mkdirSync(path.join(lib, '.hidden'));
  fs.writeFileSync(path.join(lib, '.hidden', 'film.html'), '');
  fs.mkdirSync(path.join(lib, 'no film'));
  fs.mkdirSync(path.join(lib, 'a'));
  fs.writeFileSync(path.join(lib, 'a', 'film.html'), '');
  const outside = tmpDir();
  fs.writeFileSync(path.join(outside, 'film.html'), '');
  fs.symlinkSync(outside, path.join(lib, 'away'));
  const { client } = await connect({ args: ['mcp', '--library'], env });
  const refusal = 'name 只能是片名,不能是路径、不能以 . 开头,也不能为空';
  for (const name of ['a/b', 'a\\b', '.x', '..', '.', '   ', '', '/abs', 'nul\u0000x']) {
    const got = await client.callTool({ name: 'project_open', arguments: { name } });
    assert.equal(got.isError, true, name);
    assert.equal(textOf(got), refusal, JSON.stringify(name));
  }
  const away = await client.callTool({ name: 'project_open', arguments: { name: 'away' } });
  assert.equal(away.isError, true);
  assert.equal(textOf(away), 'away 不在项目库里');
  assert.equal(textOf(await client.callTool({ name: 'project_list', arguments: {} })), 'a\nb 片');
  const none = await client.callTool({ name: 'project_status', arguments: {} });
  assert.equal(none.isError, true);
  assert.match(textOf(none), /project_list/);
  await client.close();
});
