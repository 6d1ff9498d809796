// The project tools and the studio link, with a real studio running on loopback and without one.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { connect, testServer, tmpDir, textOf, serverEnv, startStudio, projectSocket } from './harness.mjs';

let stop;
let origin;
let key;
const env = serverEnv();

before(async () => {
  ({ origin, key, stop } = await startStudio(env));
});

after(async () => {
  await stop();
});

const api = (p, body) => fetch(`${origin}${p}`, {
  method: body === undefined ? 'GET' : 'POST',
  headers: { 'x-studio-key': key, 'content-type': 'application/json' },
  body: body === undefined ? undefined : JSON.stringify(body),
  redirect: 'manual',
});

test('project_open makes and then opens a project; project_status carries the film revision', async () => {
  const folder = path.join(tmpDir(), 'my film');
  const { client } = await connect({ args: ['mcp'], env, cwd: path.dirname(folder) });
  const first = textOf(await client.callTool({ name: 'project_open', arguments: { folder: 'my film' } }));
  assert.match(first, new RegExp(`^已新建项目 ${folder}\n画幅 1920×1080 · 0 条轨道 · 0 个片段`));
  const again = textOf(await client.callTool({ name: 'project_open', arguments: { folder } }));
  assert.match(again, new RegExp(`^已打开项目 ${folder}\n`));
  const status = textOf(await client.callTool({ name: 'project_status', arguments: {} }));
  const rev = crypto.createHash('sha256').update(fs.readFileSync(path.join(folder, 'film.html'))).digest('hex').slice(0, 16);
  assert.equal(status.split('\n')[1], `rev ${rev}`);
  assert.equal(status.split('\n')[2], '画幅 1920×1080 · 0 条轨道 · 0 个片段');
  // No edits of the person's are waiting, so a noted tool answers its own text alone.
  const read = await client.callTool({ name: 'file_read', arguments: { path: 'film.html' } });
  assert.equal(read.content.length, 1);
  assert.match(textOf(read), /^ {5}1\t<!DOCTYPE html>|^ {5}1\t<!doctype html>/);
  const empty = await client.callTool({ name: 'project_open', arguments: { folder: '' } });
  assert.equal(empty.isError, true);
  assert.equal(textOf(empty), 'folder 不能为空');
  await client.close();
});

test('the outside-agent route checks its folder; a project no page shows is not recorded', async () => {
  const relative = await api('/api/external-agent', { folder: 'films/a', name: 'x' });
  assert.equal(relative.status, 400);
  assert.deepEqual(await relative.json(), { error: 'folder must be an absolute path' });
  const long = await api('/api/external-agent', { folder: `/${'a'.repeat(4096)}`, name: 'x' });
  assert.equal(long.status, 400);
  assert.deepEqual(await long.json(), { error: 'folder is too long' });
  const unseen = await api('/api/external-agent', { folder: tmpDir(), name: 'x' });
  assert.deepEqual(await unseen.json(), { ok: true, shown: false });
  const notJSON = await fetch(`${origin}/api/external-agent`, { method: 'POST', headers: { 'x-studio-key': key }, body: '{' });
  assert.equal(notJSON.status, 400);
});

test('an open key opens its address once, in place of the launch key', async () => {
  const made = await api('/api/open-key', { to: '/projects/abc' });
  const { key: once } = await made.json();
  assert.match(once, /^[A-Za-z0-9_-]{20,}$/);
  assert.notEqual(once, key);
  const first = await fetch(`${origin}/projects/abc?openkey=${once}`, { redirect: 'manual' });
  assert.equal(first.status, 302);
  assert.match(first.headers.get('location'), /^\/projects\/abc\?key=/);
  assert.ok(first.headers.get('set-cookie'));
  const second = await fetch(`${origin}/projects/abc?openkey=${once}`, { redirect: 'manual' });
  assert.notEqual(second.status, 302);
  assert.equal(second.headers.get('set-cookie'), null);
  const foreign = await api('/api/open-key', { to: 'https://example.invalid/' });
  assert.equal(foreign.status, 400);
});

test('without a studio the tools answer as they are', async () => {
  const folder = path.join(tmpDir(), 'alone');
  const { client } = await connect({ args: ['mcp'] });
  const opened = textOf(await client.callTool({ name: 'project_open', arguments: { folder } }));
  assert.equal(opened, `已新建项目 ${folder}\n画幅 1920×1080 · 0 条轨道 · 0 个片段`);
  const status = await client.callTool({ name: 'project_status', arguments: {} });
  assert.equal(status.content.length, 1);
  assert.doesNotMatch(textOf(status), /Studio:/);
  await client.close();
});

test('an agent at work shows busy on the project socket, stays busy through a long call, and goes idle after it', async () => {
  const folder = path.join(tmpDir(), 'busy');
  fs.mkdirSync(folder);
  fs.writeFileSync(path.join(folder, 'film.html'), '<!doctype html>');
  const { project: { id } } = await (await api('/api/projects', { path: folder })).json();
  const socket = await projectSocket({ origin, key }, id);
  const { client } = await connect({ command: testServer, args: [folder], env });
  const started = Date.now();
  const call = client.callTool({ name: 'slow', arguments: { seconds: 13 } }, undefined, { timeout: 120000 });
  const busy = await socket.until((e) => e.type === 'agent');
  assert.deepEqual(busy.agent, { busy: true, kind: 'external', name: 'fw-test' });
  // The first report alone is forgotten after 10 s; still busy later means the call kept reporting.
  await new Promise((resolve) => setTimeout(resolve, Math.max(0, 11500 - (Date.now() - started))));
  assert.deepEqual(await (await api(`/api/projects/${id}/external-agent`)).json(), { busy: true, name: 'fw-test' });
  assert.equal(textOf(await call), 'done');
  const idle = await socket.until((e) => e.type === 'agent' && !e.agent.busy);
  assert.deepEqual(idle.agent, { busy: false, kind: 'external', name: '' });
  assert.equal(socket.events.filter((e) => e.type === 'agent').length, 2);
  assert.deepEqual(await (await api(`/api/projects/${id}/external-agent`)).json(), { busy: false, name: '' });
  socket.ws.close();
  await client.close();
});

test('with 256 projects recorded a 257th is not shown, while the recorded ones keep reporting', async () => {
  const base = tmpDir();
  const folders = [];
  for (let i = 0; i < 257; i++) {
    const folder = path.join(base, `p${i}`);
    fs.mkdirSync(folder);
    fs.writeFileSync(path.join(folder, 'film.html'), '<!doctype html>');
    folders.push(folder);
  }
  const sockets = [];
  for (const folder of folders) {
    const { project: { id } } = await (await api('/api/projects', { path: folder })).json();
    sockets.push(await projectSocket({ origin, key }, id));
  }
  const report = async (folder) => (await api('/api/external-agent', { folder, name: 'many' })).json();
  // All at once, so that none of the 256 is forgotten (10 s after its report) before the 257th
  // arrives; a machine too busy to send them all within that time sends them again.
  let last;
  for (let round = 0; round < 5; round++) {
    const started = Date.now();
    const shown = await Promise.all(folders.slice(0, 256).map(report));
    assert.ok(shown.every((r) => r.shown === true));
    last = await report(folders[256]);
    if (Date.now() - started < 9000) break;
    last = undefined;
  }
  assert.ok(last, 'the 256 reports and the 257th never came within 9 s of each other');
  assert.deepEqual(last, { ok: true, shown: false });
  assert.deepEqual(await report(folders[0]), { ok: true, shown: true });
  for (const s of sockets) s.ws.close();
});
