// Media made through the running studio, whose account is the loopback stand-in: the `get` command
// and the MCP tool media_get, the spend question shown to every page of the project and answered
// once, the provider choice, all of them without a studio, and a studio with no account service.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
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

test('a caller that goes away withdraws its spend question and nothing is made for it', { timeout: 120000 }, async () => {
  const project = newProject();
  const { body: { project: { id } } } = await api('POST', 'projects', { path: project });
  const page = await projectSocket(studio, id);
  const startedBefore = Number(await fake.tell('count videos'));
  const video = (out) => ({ verb: 'video', args: { prompt: 'waves', duration: '5', out } });
  // Each caller leaves while its question is open: the page is told it is gone.
  const leaves = async (name, start, leave) => {
    const seen = page.events.length;
    const ended = start();
    const { ask } = await page.until((e, i) => e.type === 'ask' && i >= seen);
    leave();
    await ended;
    await page.until((e) => e.type === 'asked' && e.id === ask.id);
    assert.deepEqual((await api('POST', `get/asks/${ask.id}`, { allow: true })).body, { answered: false }, name);
  };

  const http = new AbortController();
  await leaves('a plain HTTP client', () => fetch(`${studio.origin}/api/get`, {
    method: 'POST', signal: http.signal, headers: { 'x-studio-key': studio.key, 'content-type': 'application/json' },
    body: JSON.stringify({ folder: project, ...video('a') }),
  }).catch((e) => assert.equal(e.name, 'AbortError')), () => http.abort());

  let child;
  await leaves('frindlewick get', () => new Promise((resolve) => {
    child = spawn(frindlewick, ['get', 'video', '--prompt', 'waves', '--duration', '5', '--out', 'b'], { env, cwd: project, stdio: 'ignore' });
    child.on('close', resolve);
  }), () => child.kill('SIGINT'));

  const { client } = await connect({ args: ['mcp', '--project', project], env });
  const mcp = new AbortController();
  await leaves('media_get', () => client.callTool({ name: 'media_get', arguments: video('c') }, undefined, { signal: mcp.signal })
    .then(() => assert.fail('media_get answered after its cancel'), (e) => assert.match(String(e), /the agent moved on/)), () => mcp.abort('the agent moved on'));
  await client.close();

  // The studio stays free for the next request, and no video task was ever started.
  assert.equal((await api('POST', 'get', { folder: tmpDir(), verb: 'nope' })).status, 200);
  assert.equal(Number(await fake.tell('count videos')), startedBefore);
  for (const name of ['a', 'b', 'c']) assert.equal(fs.existsSync(path.join(project, `assets/video/${name}.mp4`)), false);
  page.ws.close();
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

test('a studio with no account service: get and media_get refuse with the one text where the account is needed, asking nothing', async () => {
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

    // What needs no account is checked first, as with one: the body, the verb, the options, and a
    // transcript that is current already.
    const call = async (method, p, body) => {
      const res = await fetch(`${none.origin}/api/${p}`, { method, headers: { 'x-studio-key': none.key, 'content-type': 'application/json' }, body });
      return { status: res.status, body: await res.json() };
    };
    assert.deepEqual(await call('POST', 'get', '{'), { status: 400, body: { error: 'the body is not JSON' } });
    const paint = await run(frindlewick, ['get', 'paint'], { env: bare, cwd: project });
    assert.equal(paint.code, 2, paint.out);
    assert.match(paint.out, /^there is no paint; there is /);
    fs.mkdirSync(path.join(project, 'assets/audio'), { recursive: true });
    fs.writeFileSync(path.join(project, 'assets/audio/talk.wav'), 'RIFF');
    fs.writeFileSync(path.join(project, 'assets/audio/talk.vtt'), 'WEBVTT\n\n00:00.000 --> 00:01.000\nhello there\n');
    const asr = await run(frindlewick, ['get', 'asr', '--src', 'assets/audio/talk.wav'], { env: bare, cwd: project });
    assert.equal(asr.code, 0, asr.out);
    assert.equal(JSON.parse(asr.out.slice(asr.out.indexOf('{'))).skip, true);
    const forced = await call('POST', 'get', JSON.stringify({ folder: project, verb: 'asr', args: { src: 'assets/audio/talk.wav', force: true } }));
    assert.deepEqual(forced, { status: 200, body: { ok: false, code: 1, text: said } });
    // A verb can be switched off without an account; choosing the account's provider needs one.
    const verbs = 'tts, music, sfx, asr, image, image-search, video, translate, web-search';
    assert.deepEqual(await call('PUT', 'providers/use', JSON.stringify({ verb: 'paint' })), { status: 400, body: { error: `verb: one of ${verbs}` } });
    assert.deepEqual(await call('PUT', 'providers/use', JSON.stringify({ verb: 'image', model: 'img-1' })),
      { status: 400, body: { error: 'no provider has no model img-1 for image' } });
    assert.deepEqual(await call('PUT', 'providers/use', JSON.stringify({ verb: 'image', provider: 'home' })),
      { status: 503, body: { error: said, code: 'no-account-service' } });
    const off = await call('PUT', 'providers/use', JSON.stringify({ verb: 'image' }));
    assert.equal(off.status, 200, JSON.stringify(off.body));
    assert.equal(JSON.parse(fs.readFileSync(path.join(bare.FRINDLEWICK_HOME, 'providers.json'), 'utf8')).use.image, '');
  } finally {
    await none.stop();
  }
});
