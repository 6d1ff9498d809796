// What the desktop program's connect writes into an outside agent program's file starts the engine's
// MCP server: the SDK client is started with exactly that file's command and args.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { connect, frindlewick, run, serverEnv, tmpDir } from './harness.mjs';

const tool = path.resolve(process.env.DESKTOP_CONNECT ?? 'build/desktop_connect_tool');

test('a connected Cursor starts the server from its mcp.json', async () => {
  const home = tmpDir('fw-agent-home-');
  fs.mkdirSync(path.join(home, '.cursor'));
  const done = await run(tool, ['cursor', frindlewick], { env: { ...process.env, HOME: home } });
  assert.equal(done.code, 0, done.err);
  assert.equal(JSON.parse(done.out).state, 'connected');

  const file = path.join(home, '.cursor', 'mcp.json');
  const entry = JSON.parse(fs.readFileSync(file, 'utf8')).mcpServers.frindlewick;
  assert.deepEqual(entry, { command: frindlewick, args: ['mcp'] });
  const { client } = await connect({ command: entry.command, args: entry.args, env: serverEnv({ HOME: home }) });
  try {
    const { tools } = await client.listTools();
    assert.ok(tools.some((t) => t.name === 'project_open'), tools.map((t) => t.name).join(' '));
  } finally {
    await client.close();
  }

  const again = await run(tool, ['cursor', frindlewick], { env: { ...process.env, HOME: home } });
  assert.equal(again.code, 1);
  assert.deepEqual(JSON.parse(again.err), { code: 'exists', error: 'Cursor 已经连接了本程序' });
});
