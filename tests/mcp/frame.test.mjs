// The MCP server frame as the official SDK client sees it, once per protocol version the SDK can
// announce, plus one raw round in the stateless form of protocol 2026-07-28.
import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import { McpError, ElicitRequestSchema, EmptyResultSchema, SUPPORTED_PROTOCOL_VERSIONS } from '@modelcontextprotocol/sdk/types.js';
import { connect, frindlewick, testServer, newProject, textOf, run, serverEnv } from './harness.mjs';

const folderTools = ['project_open', 'project_status', 'file_read', 'file_write', 'file_edit', 'file_search',
  'assets_list', 'film_check', 'film_review', 'film_frames', 'film_render', 'list_skills', 'get_skill', 'ask_user',
  'film_edit', 'media_get'];

for (const version of SUPPORTED_PROTOCOL_VERSIONS) {
  describe(`protocol ${version}`, () => {
    const open = [];
    after(async () => { for (const c of open) await c.close(); });

    test('frindlewick mcp: identity, instructions, prompts, tools and errors', async () => {
      const project = newProject();
      const { client, transport } = await connect({ args: ['mcp', '--project', project], version });
      open.push(client);
      assert.equal(transport._process !== undefined, true);
      assert.deepEqual(client.getServerVersion(), { name: 'frindlewick', version: '0.4.0' });
      const instructions = client.getInstructions();
      assert.match(instructions, /^# Frindlewick\n/);
      assert.match(instructions, /`project_open` comes first/);
      assert.match(instructions, /Call `media_get` without a verb/);
      assert.doesNotMatch(instructions, /npx frindlewick|command line tools read/);
      const caps = client.getServerCapabilities();
      assert.ok(caps.prompts, 'prompts capability declared');
      assert.deepEqual((await client.listPrompts()).prompts, []);

      const { tools } = await client.listTools();
      assert.deepEqual(tools.map((t) => t.name), folderTools);
      for (const t of tools) {
        assert.equal(t.outputSchema, undefined);
        assert.equal(t.inputSchema.type, 'object');
      }
      const openTool = tools.find((t) => t.name === 'project_open');
      assert.deepEqual(openTool.inputSchema.required, ['folder']);
      assert.equal(openTool.inputSchema.properties.folder.type, 'string');

      const bad = await client.callTool({ name: 'project_open', arguments: { folder: 7 } });
      assert.equal(bad.isError, true);
      assert.match(textOf(bad), /folder/);
      const missing = await client.callTool({ name: 'project_open', arguments: {} });
      assert.equal(missing.isError, true);

      await assert.rejects(client.request({ method: 'films/dance', params: {} }, EmptyResultSchema),
        (e) => e instanceof McpError && e.code === -32601);
      await assert.rejects(client.callTool({ name: 'no_such_tool', arguments: {} }),
        (e) => e instanceof McpError && e.code === -32602);

      const status = await client.callTool({ name: 'project_status', arguments: {} });
      assert.equal(status.isError, undefined);
      assert.match(textOf(status), new RegExp(`^项目 ${project}\nrev [0-9a-f]{16}\n画幅 1920×1080 · 1 条轨道 · 1 个片段$`));
    });

    test('a tool that throws answers 内部错误 and the server goes on; progress, cancel, elicitation', async () => {
      const { client, stderrSays } = await connect({
        command: testServer, args: [newProject()], version, capabilities: { elicitation: {} },
      });
      open.push(client);
      const boom = await client.callTool({ name: 'boom', arguments: {} });
      assert.equal(boom.isError, true);
      assert.equal(textOf(boom), '内部错误:boom');
      assert.equal(textOf(await client.callTool({ name: 'echo', arguments: { text: 'still here' } })), 'still here');
      await stderrSays(/mcp: 工具 boom panic: boom/);

      // The SDK client hands progress on a microtask but settles the answer at once, so progress read
      // in one chunk with the answer is dropped by the client: steps are counted on a call still running.
      const steps = [];
      const stop = new AbortController();
      const running = client.callTool({ name: 'slow', arguments: { seconds: 60 } }, undefined, {
        signal: stop.signal,
        onprogress: (p) => {
          steps.push(p.progress);
          if (steps.length === 3) stop.abort();
        },
      });
      await assert.rejects(running);
      assert.deepEqual(steps, [1, 2, 3]);
      assert.equal(textOf(await client.callTool({ name: 'slow', arguments: { seconds: 0.3 } })), 'done');
      assert.equal(textOf(await client.callTool({ name: 'echo', arguments: { text: 'after cancel' } })), 'after cancel');

      client.setRequestHandler(ElicitRequestSchema, async (req) => {
        assert.equal(req.params.message, 'a word?');
        return { action: 'accept', content: { answer: 'yes' } };
      });
      assert.equal(textOf(await client.callTool({ name: 'ask', arguments: {} })), 'accept:yes');
    });

    test('ask_user: the options as the form\'s enum, the answer as JSON, refusals', async () => {
      const { client } = await connect({ command: testServer, args: [newProject()], version, capabilities: { elicitation: {} } });
      open.push(client);
      const asked = [];
      client.setRequestHandler(ElicitRequestSchema, async (req) => {
        asked.push(req.params);
        return req.params.message === 'no?' ? { action: 'decline' } : { action: 'accept', content: { answer: 'b<' } };
      });
      const picked = await client.callTool({ name: 'ask_user', arguments: { question: 'which?', options: ['a', 'b<'] } });
      assert.equal(textOf(picked), '{"answer":"b\\u003c","via":"elicitation"}');
      assert.deepEqual(asked[0].requestedSchema,
        { type: 'object', properties: { answer: { type: 'string', title: '回答', enum: ['a', 'b<'] } }, required: ['answer'] });
      const outside = await client.callTool({ name: 'ask_user', arguments: { question: 'which?', options: ['a', 'c'] } });
      assert.equal(outside.isError, true);
      assert.equal(textOf(outside), '用户的回答无效(answer 必须是字符串,且有选项时必须是其中之一):b<');
      const declined = await client.callTool({ name: 'ask_user', arguments: { question: 'no?' } });
      assert.match(textOf(declined), /^\{"answer":null,"via":"declined"\}\n用户没有回答/);
      const five = await client.callTool({ name: 'ask_user', arguments: { question: 'q', options: ['1', '2', '3', '4', '5'] } });
      assert.equal(textOf(five), 'options 最多 4 个');
      assert.equal(asked.length, 3);

      const { client: plain } = await connect({ command: testServer, args: [newProject()], version });
      open.push(plain);
      const refused = await plain.callTool({ name: 'ask_user', arguments: { question: 'which?' } });
      assert.equal(textOf(refused), '这个客户端不支持 MCP elicitation:请直接在对话里问用户:which?');
    });
  });
}

// Reads the answers of a raw server line by line.
function rawServer(args, env) {
  const child = spawn(frindlewick, args, { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = new Map();
  lines.on('line', (line) => {
    const msg = JSON.parse(line);
    waiting.get(msg.id)?.(msg);
  });
  const ask = (msg) => new Promise((resolve) => {
    waiting.set(msg.id, resolve);
    child.stdin.write(`${JSON.stringify(msg)}\n`);
  });
  return { child, ask };
}

test('2026-07-28: no handshake, version and client facts in each request', async () => {
  const project = newProject();
  const { child, ask } = rawServer(['mcp', '--project', project], serverEnv());
  const meta = {
    'io.modelcontextprotocol/protocolVersion': '2026-07-28',
    'io.modelcontextprotocol/clientInfo': { name: 'raw', version: '1' },
    'io.modelcontextprotocol/clientCapabilities': {},
  };
  const list = await ask({ jsonrpc: '2.0', id: 1, method: 'tools/list', params: { _meta: meta } });
  assert.deepEqual(list.result.tools.map((t) => t.name), folderTools);
  const status = await ask({ jsonrpc: '2.0', id: 'two', method: 'tools/call',
    params: { name: 'project_status', arguments: {}, _meta: meta } });
  assert.match(status.result.content[0].text, new RegExp(`^项目 ${project}\n`));
  // ask_user in the stateless form: the question comes back as an input request, the answer with the
  // repeated call.
  const asking = { ...meta, 'io.modelcontextprotocol/clientCapabilities': { elicitation: {} } };
  const args = { question: 'which?', options: ['a', 'b'] };
  const first = await ask({ jsonrpc: '2.0', id: 'ask1', method: 'tools/call',
    params: { name: 'ask_user', arguments: args, _meta: asking } });
  assert.equal(first.result.inputRequests.answer.method, 'elicitation/create');
  assert.deepEqual(first.result.inputRequests.answer.params.requestedSchema.properties.answer.enum, ['a', 'b']);
  const second = await ask({ jsonrpc: '2.0', id: 'ask2', method: 'tools/call', params: { name: 'ask_user', arguments: args,
    inputResponses: { answer: { action: 'accept', content: { answer: 'b' } } }, _meta: asking } });
  assert.equal(second.result.content[0].text, '{"answer":"b","via":"elicitation"}');
  const plain = await ask({ jsonrpc: '2.0', id: 'ask3', method: 'tools/call',
    params: { name: 'ask_user', arguments: args, _meta: meta } });
  assert.equal(plain.result.isError, true);
  assert.match(plain.result.content[0].text, /^这个客户端不支持 MCP elicitation/);
  const discover = await ask({ jsonrpc: '2.0', id: 3, method: 'server/discover', params: { _meta: meta } });
  assert.equal(discover.result.serverInfo.name, 'frindlewick');
  assert.ok(discover.result.supportedVersions.includes('2026-07-28'));
  const init = await ask({ jsonrpc: '2.0', id: 4, method: 'initialize',
    params: { protocolVersion: '2026-07-28', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
  assert.equal(init.result.protocolVersion, '2026-07-28');
  const unknown = await ask({ jsonrpc: '2.0', id: 5, method: 'initialize',
    params: { protocolVersion: '1999-01-01', capabilities: {}, clientInfo: { name: 'raw', version: '1' } } });
  assert.equal(unknown.result.protocolVersion, '2026-07-28');
  const code = new Promise((resolve) => child.on('close', resolve));
  child.stdin.end();
  assert.equal(await code, 0);
});

test('protocol errors: parse error, invalid request, unknown method, bad params', async () => {
  const input = [
    'not json',
    '[]',
    '{"jsonrpc":"1.0","id":1,"method":"ping"}',
    '{"jsonrpc":"2.0","id":2,"method":"nope"}',
    '{"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"arguments":{}}}',
    '{"jsonrpc":"2.0","id":4,"method":"ping"}',
    '',
  ].join('\n');
  const { code, out } = await run(frindlewick, ['mcp', '--project', newProject()], { input });
  assert.equal(code, 0);
  const answers = out.trim().split('\n').map((l) => JSON.parse(l));
  const byId = (id) => answers.filter((a) => a.id === id).map((a) => a.error?.code ?? 'ok');
  assert.deepEqual(byId(null).sort(), [-32700, -32600].sort());
  assert.deepEqual(byId(1), [-32600]);
  assert.deepEqual(byId(2), [-32601]);
  assert.deepEqual(byId(3), [-32602]);
  assert.deepEqual(byId(4), ['ok']);
  assert.equal(answers.length, 6, 'standard output carries only the answers');
});

test('mcp --library --project x exits 2; closed standard input ends with 0', async () => {
  const both = await run(frindlewick, ['mcp', '--library', '--project', 'x'], { input: '' });
  assert.equal(both.code, 2);
  assert.equal(both.err, 'mcp: --library 不能和 --project 一起用\n');
  assert.equal(both.out, '');
  const closed = await run(frindlewick, ['mcp', '--project', newProject()], { input: '' });
  assert.equal(closed.code, 0);
  assert.equal(closed.out, '');
});

test('a subfolder opens the project around it; a folder in no project leaves none open', async () => {
  const project = newProject();
  const fs = await import('node:fs');
  fs.mkdirSync(`${project}/shots`);
  const { client } = await connect({ args: ['mcp', '--project', `${project}/shots`] });
  assert.match(textOf(await client.callTool({ name: 'project_status', arguments: {} })), new RegExp(`^项目 ${project}\n`));
  await client.close();
  const { client: lost } = await connect({ args: ['mcp', '--project', '/'] });
  const none = await lost.callTool({ name: 'project_status', arguments: {} });
  assert.equal(none.isError, true);
  assert.equal(textOf(none), '还没有打开项目:先调用 project_open,传入影片所在(或要新建)的目录');
  await lost.close();
});
