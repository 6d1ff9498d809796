// Media made through the running studio, whose account is the loopback stand-in: the `get` command
// and the MCP tool media_get, the spend question shown to every page of the project and answered
// once, the provider choice, all of them without a studio, and a studio with no account service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ElicitRequestSchema } from '@modelcontextprotocol/sdk/types.js';
import { startFakeHome } from '../node/start.mjs';
import { connect, frindlewick, newProject, run, serverEnv, projectSocket, startStudio, textOf, tmpDir } from './harness.mjs';

const fakeProgram = path.join(process.env.FW_BINARY_DIR ?? 'build', 'server', 'home', 'fake_home_server');
const PHONE = '13800000001';
const CATALOG = JSON.stringify({ data: [{ id: 'img-1', capabilities: ['image'] }, { id: 'img-2', capabilities: ['image'] }, { id: 'vid-1', capabilities: ['video'] }] });

let fake;
let studio;
let env;
before(async () => {
  // The studio's data folder is signed in with the token of the account a sibling program holds.
  fake = await startFakeHome(fakeProgram, [`${PHONE}:pw`, `--catalog=${CATALOG}`, '--sibling', PHONE]);
  env = serverEnv({
    HOME_BASE_URL: fake.origin, CLOUD_BASE_URL: fake.origin, FRINDLEWICK_LOGIN: 'off',
    FRINDLEWICK_UPDATE_COMMAND: '/bin/true', FRINDLEWICK_NO_UPDATE_CHECK: '1',
  });
  fs.writeFileSync(path.join(env.FRINDLEWICK_HOME, 'session.json'),
    JSON.stringify({ token: fake.siblings[PHONE], phone: PHONE, home: fake.origin, oem: 'drell' }), { mode: 0o600 });
  studio = await startStudio(env);
});
after(async () => {
  await studio?.stop();
  fake?.child.stdin.end();
});

const api = async (method, p, body) => {
  const res = await fetch(`${studio.origin}/api/${p}`, {
    method, headers: { 'x-studio-key': studio.key, 'content-type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  return { status: res.status, body: await res.json() };
};

test('frindlewick get image lands the picture and prints its receipt', async () => {
  const project = newProject();
  const got = await run(frindlewick, ['get', 'image', '--out', 'intro', '--prompt', 'cat'], { env, cwd: project });
  assert.equal(got.code, 0, got.out + got.err);
  assert.ok(fs.statSync(path.join(project, 'assets/image/intro.png')).isFile());
  const receipt = JSON.parse(got.out.slice(got.out.indexOf('{')));
  const { src, width, height, alpha } = receipt.images[0];
  assert.deepEqual({ src, width, height, alpha }, { src: 'assets/image/intro.png', width: 1536, height: 1024, alpha: false });

  // Asked wrongly: code 2 before anything is spent.
  const via = await run(frindlewick, ['get', 'image', '--out', 'b', '--prompt', 'cat', '--via', 'x'], { env, cwd: project });
  assert.deepEqual([via.code, via.out], [2, 'There is no provider "x": use home.\n']);
  const listed = await run(frindlewick, ['get', 'image', '-h'], { env, cwd: project });
  assert.equal(listed.code, 0);
  assert.match(listed.out, /^frindlewick get <what> \[--option value …\]/);
});

test('the generation route answers every outcome with 200 and the pipeline\'s text', async () => {
  const project = newProject();
  const bare = tmpDir();
  const cases = [
    [{ folder: bare, verb: 'nope' }, { ok: false, code: 2, text: `${bare} is not a project; \`frindlewick studio\` opens one` }],
    [{ folder: project, verb: 'image', via: 'x', args: { prompt: 'cat', out: 'b' } }, { ok: false, code: 2, text: 'There is no provider "x": use home.' }],
    // `yes` as a text is no agreement: with no page to ask in, the video is refused.
    [{ folder: project, verb: 'video', yes: 'true', args: { prompt: 'waves', duration: '5', out: 'c' } },
      { ok: false, code: 1, text: 'A video clip is expensive, so the person confirms it first, and no Studio page is showing this project to ask them in. Ask the person; once they agree, run the same command again with --yes.' }],
  ];
  for (const [body, want] of cases) {
    const r = await api('POST', 'get', body);
    assert.equal(r.status, 200);
    assert.deepEqual(r.body, want, JSON.stringify(body));
  }
  assert.equal((await api('POST', 'get/asks/not-open', { allow: true })).body.answered, false);
});

test('two pages of the project both get the question; the first answer settles it; no update meanwhile', { timeout: 120000 }, async () => {
  const project = newProject();
  const { body: { project: { id } } } = await api('POST', 'projects', { path: project });
  const pages = [await projectSocket(studio, id), await projectSocket(studio, id)];
  // Agreed beforehand, yet asked: a page shows the project, so the person answers themselves.
  const making = api('POST', 'get', { folder: project, verb: 'video', args: { prompt: 'waves', duration: '5', out: 'clip' }, yes: true });
  const asks = await Promise.all(pages.map((p) => p.until((e) => e.type === 'ask')));
  const ask = asks[0].ask;
  assert.deepEqual(asks[1].ask, ask);
  assert.deepEqual({ ...ask, id: 'x' }, { id: 'x', kind: 'video', provider: 'Frindlewick', model: 'vid-1', seconds: 5, prompt: 'waves' });
  assert.match(ask.id, /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);

  const update = await api('POST', 'update', {});
  assert.deepEqual([update.status, update.body], [409, { error: 'media is being made', code: 'making' }]);
  // A page that opens now is handed the open question first.
  const late = await projectSocket(studio, id);
  const handed = await late.until((e) => e.type === 'ask');
  assert.equal(late.events.indexOf(handed), 1, JSON.stringify(late.events));

  assert.deepEqual((await api('POST', `get/asks/${ask.id}`, { allow: true })).body, { answered: true });
  assert.deepEqual((await api('POST', `get/asks/${ask.id}`, { allow: true })).body, { answered: false });
  for (const p of pages) assert.equal((await p.until((e) => e.type === 'asked')).id, ask.id);
  const made = await making;
  assert.equal(made.body.ok, true, made.body.text);
  assert.ok(fs.statSync(path.join(project, 'assets/video/clip.mp4')).isFile());
  for (const p of [...pages, late]) p.ws.close();
});

test('the provider choice: switching pictures off stores provider "" and turns media_get away', async () => {
  const project = newProject();
  const state = await api('GET', 'providers');
  assert.equal(state.status, 200);
  assert.equal(state.body.use.image, 'home', JSON.stringify(state.body));
  const off = await api('PUT', 'providers/use', { verb: 'image' });
  assert.equal(off.status, 200);
  assert.equal(off.body.use.image, null);
  const stored = JSON.parse(fs.readFileSync(path.join(env.FRINDLEWICK_HOME, 'providers.json'), 'utf8'));
  assert.equal(stored.use.image, '');
  assert.equal(stored.model?.image, undefined);
  const refusals = [
    [{ verb: 'image', model: 'img-1' }, 'no provider has no model img-1 for image'],
    [{ verb: 'image', provider: 'home', model: 'img-9' }, 'home has no model img-9 for image'],
    [{ verb: 'image', provider: 1 }, '1 cannot do image'],
    [{ verb: 'music', provider: 'home' }, 'home cannot do music'],
    [{ verb: 'voice', provider: 'home' }, 'verb: one of tts, music, sfx, asr, image, image-search, video, translate, web-search'],
  ];
  for (const [body, error] of refusals) assert.deepEqual(await api('PUT', 'providers/use', body), { status: 400, body: { error } });
  // The account's first model is the default, kept as no entry; another is stored.
  await api('PUT', 'providers/use', { verb: 'image', provider: 'home', model: 'img-2' });
  assert.equal(JSON.parse(fs.readFileSync(path.join(env.FRINDLEWICK_HOME, 'providers.json'), 'utf8')).model.image, 'img-2');
  assert.equal((await api('PUT', 'providers/use', { verb: 'image', provider: 'home', model: 'img-1' })).body.model.image, 'img-1');
  assert.equal(JSON.parse(fs.readFileSync(path.join(env.FRINDLEWICK_HOME, 'providers.json'), 'utf8')).model?.image, undefined);
  assert.deepEqual(await api('POST', 'providers/home/billing', {}), { status: 200, body: {} });
  assert.deepEqual(await api('POST', 'providers/other/billing', {}), { status: 404, body: { error: 'no such provider' } });
  assert.equal((await api('PUT', 'providers/use', { verb: 'image' })).status, 200);

  const { client } = await connect({ args: ['mcp', '--project', project], env });
  const refused = await client.callTool({ name: 'media_get', arguments: { verb: 'image', args: { prompt: 'cat', out: 'a' } } });
  assert.equal(refused.isError, true, textOf(refused));
  assert.match(textOf(refused), /Tell the person\. Until then, make it in code, and save it under assets\/\.$/);
  assert.equal((await api('PUT', 'providers/use', { verb: 'image', provider: 'home' })).status, 200);
  const made = await client.callTool({ name: 'media_get', arguments: { verb: 'image', args: { prompt: 'cat', out: 'a' } } });
  assert.equal(made.isError, undefined, textOf(made));
  assert.equal(JSON.parse(textOf(made)).images[0].src, 'assets/image/a.png');
  await client.close();
});

test('without a studio: get lists the nothing-connected note, media_get and get refuse, ask_user asks', async () => {
  const alone = serverEnv();
  const project = newProject();
  const listed = await run(frindlewick, ['get'], { env: alone, cwd: tmpDir() });
  assert.equal(listed.code, 0);
  assert.match(listed.out, /^Nothing is connected for media here: .*\(voice, tts, asr, image, video\)\.\n\nMedia here is made by Frindlewick/);
  const got = await run(frindlewick, ['get', 'image', '--prompt', 'cat'], { env: alone, cwd: project });
  assert.deepEqual([got.code, got.out], [1, 'frindlewick get: Studio is not running; start it with `frindlewick studio`\n']);

  const { client } = await connect({ args: ['mcp', '--project', project], env: alone, capabilities: { elicitation: {} } });
  const { tools } = await client.listTools();
  const media = tools.find((t) => t.name === 'media_get');
  assert.equal(tools.at(-1), media);
  assert.deepEqual(Object.keys(media.inputSchema.properties), ['verb', 'args', 'model', 'yes']);
  const noStudio = await client.callTool({ name: 'media_get', arguments: { verb: 'image' } });
  assert.equal(noStudio.isError, true);
  assert.equal(textOf(noStudio), 'Studio 没在运行:先打开 Frindlewick 桌面版,或在终端运行 `frindlewick studio`');
  const listing = await client.callTool({ name: 'media_get', arguments: { verb: 'help' } });
  assert.match(textOf(listing), /^Nothing is connected for media here/);

  const asked = [];
  client.setRequestHandler(ElicitRequestSchema, async (req) => {
    asked.push(req.params);
    return { action: 'accept', content: { answer: 'b' } };
  });
  const answer = await client.callTool({ name: 'ask_user', arguments: { question: 'q', options: ['a', 'b'] } });
  assert.equal(textOf(answer), '{"answer":"b","via":"elicitation"}');
  assert.deepEqual(asked[0].requestedSchema.properties.answer.enum, ['a', 'b']);
  const five = await client.callTool({ name: 'ask_user', arguments: { question: 'q', options: ['1', '2', '3', '4', '5'] } });
  assert.equal(textOf(five), 'options 最多 4 个');
  await client.close();

  const { client: plain } = await connect({ args: ['mcp', '--project', project], env: alone });
  const refused = await plain.callTool({ name: 'ask_user', arguments: { question: 'q' } });
  assert.equal(textOf(refused), '这个客户端不支持 MCP elicitation:请直接在对话里问用户:q');
  await plain.close();
});

test('a studio with no account service: get and media_get refuse at once with the one text, asking nothing', async () => {
  const bare = serverEnv({ HOME_BASE_URL: '', CLOUD_BASE_URL: '' });
  const none = await startStudio(bare);
  try {
    const project = newProject();
    const said = '没有设置账号服务：启动 Studio 前用环境变量 HOME_BASE_URL 指定账号服务的地址';
    const got = await run(frindlewick, ['get', 'image', '--out', 'a', '--prompt', 'cat'], { env: bare, cwd: project });
    assert.deepEqual([got.code, got.out], [1, said + '\n']);
    const { client } = await connect({ args: ['mcp', '--project', project], env: bare });
    const refused = await client.callTool({ name: 'media_get', arguments: { verb: 'image', args: { prompt: 'cat', out: 'a' } } });
    assert.equal(refused.isError, true);
    assert.equal(textOf(refused), said);
    await client.close();
    const providers = await fetch(`${none.origin}/api/providers`, { headers: { 'x-studio-key': none.key } });
    assert.deepEqual([providers.status, await providers.json()], [503, { error: said, code: 'no-account-service' }]);
    assert.equal(fs.existsSync(path.join(project, 'assets')), false);
  } finally {
    await none.stop();
  }
});
