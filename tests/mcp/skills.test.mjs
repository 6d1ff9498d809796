// The skill tools, the skill prompts and the manual resource as the official SDK client sees them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { McpError, PromptListChangedNotificationSchema } from '@modelcontextprotocol/sdk/types.js';
import { connect, newProject, textOf, serverEnv } from './harness.mjs';

function skill(dir, name, text, manifest) {
  fs.mkdirSync(path.join(dir, name), { recursive: true });
  fs.writeFileSync(path.join(dir, name, 'SKILL.md'), text);
  if (manifest) fs.writeFileSync(path.join(dir, name, 'frindlewick.json'), JSON.stringify(manifest));
}

function prefs(env, value) {
  fs.writeFileSync(path.join(env.FRINDLEWICK_HOME, 'prefs.json'), JSON.stringify(value));
}

// Waits for the condition, checking each time a notification came in; gives up after a generous bound.
function until(check, what) {
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const tick = () => {
      if (check()) return resolve();
      if (Date.now() - started > 60000) return reject(new Error(`timed out waiting for ${what}`));
      setTimeout(tick, 20);
    };
    tick();
  });
}

test('list_skills and get_skill: usable skills only, titles by language, the refusal lists what is usable', async () => {
  const env = serverEnv();
  const mine = env.FRINDLEWICK_SKILLS;
  const { client } = await connect({ args: ['mcp'], env, cwd: mine });
  assert.equal(textOf(await client.callTool({ name: 'list_skills', arguments: {} })),
    '没有可用的 skill(官方 skill 需先在 Studio 的技能库里安装)');
  const none = await client.callTool({ name: 'get_skill', arguments: { name: 'keynote' } });
  assert.equal(none.isError, true);
  assert.equal(textOf(none), '没有可用的 skill "keynote"(未安装、已关闭或不存在);可用的有:(无)');

  skill(mine, 'en-only', '---\nname: en-only\ndescription: English titles only\n---\nUse `npx frindlewick get image`.', { title: 'Only English' });
  skill(mine, 'plain', '---\nname: plain\ndescription: no titles\n---\nbody');
  prefs(env, { skillsInstalled: ['keynote'] });
  const ja = textOf(await client.callTool({ name: 'list_skills', arguments: { lang: 'ja' } })).split('\n');
  assert.equal(ja.length, 3);
  assert.equal(ja[0], 'en-only [mine] Only English — English titles only');
  assert.match(ja[1], /^keynote \[official\] 発表会スタイル — /);
  assert.equal(ja[2], 'plain [mine] no titles');
  const zh = textOf(await client.callTool({ name: 'list_skills', arguments: {} })).split('\n');
  assert.match(zh[1], /^keynote \[official\] 发布会风格 — /);

  const got = textOf(await client.callTool({ name: 'get_skill', arguments: { name: 'en-only' } }));
  assert.ok(got.startsWith('注意:skill 里提到的 `frindlewick get` 生成命令,在这里对应 media_get 工具'));
  assert.ok(got.includes(`\nskill en-only [mine] ${path.join(mine, 'en-only')}\n\n---\nname: en-only\n`));
  assert.ok(got.endsWith('Use `frindlewick get image`.'));
  const official = textOf(await client.callTool({ name: 'get_skill', arguments: { name: 'keynote' } }));
  assert.ok(official.includes('\nskill keynote [official] (内置)\n\n---\nname: keynote\n'));
  const uninstalled = await client.callTool({ name: 'get_skill', arguments: { name: 'collage' } });
  assert.equal(textOf(uninstalled), '没有可用的 skill "collage"(未安装、已关闭或不存在);可用的有:en-only, keynote, plain');
  await client.close();
});

test('list_skills gives one line a skill, and a skill whose SKILL.md is a link reaches no agent', async () => {
  const env = serverEnv();
  const mine = env.FRINDLEWICK_SKILLS;
  skill(mine, 'blocky', '---\nname: blocky\ndescription: |\n  First line,\n  second line.\n\n  After a gap.\n---\nbody',
    { title: 'Block\nTitle' });
  const outside = fs.mkdtempSync(path.join(path.dirname(mine), 'outside-'));
  fs.writeFileSync(path.join(outside, 'SKILL.md'), '---\nname: linked\ndescription: outside\n---\nthe outside file');
  fs.mkdirSync(path.join(mine, 'linked'));
  fs.symlinkSync(path.join(outside, 'SKILL.md'), path.join(mine, 'linked', 'SKILL.md'));
  const { client } = await connect({ args: ['mcp'], env, cwd: mine });
  try {
    const listed = textOf(await client.callTool({ name: 'list_skills', arguments: { lang: 'en' } }));
    assert.equal(listed, 'blocky [mine] Block Title — First line, second line. After a gap.');
    const linked = await client.callTool({ name: 'get_skill', arguments: { name: 'linked' } });
    assert.equal(linked.isError, true);
    assert.ok(!textOf(linked).includes('the outside file'));
  } finally {
    await client.close();
  }
});

test('a skill prompt leaves the list with a list-changed notice when the skill is turned off', async () => {
  const env = serverEnv();
  const mine = env.FRINDLEWICK_SKILLS;
  skill(mine, 'my-style', '---\nname: my-style\ndescription: Paper cut-outs\n---\nCut paper with `npx frindlewick get image`.');
  const project = newProject();
  skill(path.join(project, 'skills'), 'proj-skill', '---\nname: proj-skill\ndescription: The project\'s own\n---\nx');
  const { client } = await connect({ args: ['mcp', '--project', project], env });
  let changes = 0;
  client.setNotificationHandler(PromptListChangedNotificationSchema, () => { changes++; });

  const listed = (await client.listPrompts()).prompts;
  assert.deepEqual(listed.map((p) => [p.name, p.description]),
    [['skill-my-style', 'Paper cut-outs'], ['skill-proj-skill', "The project's own"]]);
  const prompt = await client.getPrompt({ name: 'skill-my-style' });
  assert.equal(prompt.description, 'skill my-style');
  assert.equal(prompt.messages.length, 1);
  assert.equal(prompt.messages[0].role, 'user');
  const text = prompt.messages[0].content.text;
  assert.ok(text.startsWith('请按下面这个 skill 来做:\n注意:skill 里提到的'));
  assert.ok(text.endsWith('\n\n---\nname: my-style\ndescription: Paper cut-outs\n---\nCut paper with `frindlewick get image`.'));

  prefs(env, { skillsOff: ['my-style'] });
  const before = changes;
  const after = (await client.listPrompts()).prompts.map((p) => p.name);
  assert.deepEqual(after, ['skill-proj-skill']);
  await until(() => changes > before, 'the prompt list-changed notice');
  await assert.rejects(client.getPrompt({ name: 'skill-my-style' }),
    (e) => e instanceof McpError && e.message.includes('skill "my-style" 现在不可用(未安装或已关闭)'));

  // Turned on again and an official skill installed: both come back at the next use.
  prefs(env, { skillsInstalled: ['collage'] });
  const back = await client.getPrompt({ name: 'skill-my-style' });
  assert.equal(back.description, 'skill my-style');
  assert.deepEqual((await client.listPrompts()).prompts.map((p) => p.name).sort(),
    ['skill-collage', 'skill-my-style', 'skill-proj-skill']);
  await client.close();
});

test('the manual resource is markdown in the mode of the server', async () => {
  for (const [args, section] of [[['mcp'], /`project_open` comes first: give it a folder/], [['mcp', '--library'], /`project_list` gives the names/]]) {
    const { client } = await connect({ args });
    const { resources } = await client.listResources();
    assert.deepEqual(resources, [{ uri: 'frindlewick://manual', name: 'manual', description: 'Frindlewick 影片格式与工作方式手册', mimeType: 'text/markdown' }]);
    const read = await client.readResource({ uri: 'frindlewick://manual' });
    assert.equal(read.contents.length, 1);
    assert.equal(read.contents[0].mimeType, 'text/markdown');
    assert.equal(read.contents[0].uri, 'frindlewick://manual');
    assert.ok(read.contents[0].text.startsWith('# Frindlewick'));
    assert.match(read.contents[0].text, section);
    assert.equal(read.contents[0].text, client.getInstructions());
    await client.close();
  }
});
