// Starting the engine's MCP server under the official SDK client, in a data folder of its own so no
// studio of the person's is found.
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StdioClientTransport } from '@modelcontextprotocol/sdk/client/stdio.js';
import { runStudio } from '../node/start.mjs';

export const frindlewick = path.resolve(process.env.FRINDLEWICK ?? 'build/frindlewick');
export const testServer = path.resolve(process.env.MCP_TESTSERVER ?? 'build/mcpserver_testserver');

export function tmpDir(prefix = 'fw-mcp-') {
  return fs.realpathSync(fs.mkdtempSync(path.join(os.tmpdir(), prefix)));
}

// A project folder with the default film, under a fresh temporary folder.
export function newProject() {
  const dir = path.join(tmpDir(), 'film');
  fs.mkdirSync(dir);
  fs.writeFileSync(path.join(dir, 'film.html'),
    '<!doctype html>\n<html>\n<head>\n<meta charset="utf-8">\n<meta name="viewport" content="width=1920, height=1080">\n</head>\n<body>\n<section>\n<img src="a.png#t=0,2" at="0">\n</section>\n</body>\n</html>\n');
  return dir;
}

// The environment of a server: its own data folder (no studio) and skills folder (none of the
// person's skills), plus `extra`.
export function serverEnv(extra = {}) {
  return { ...process.env, FRINDLEWICK_HOME: tmpDir('fw-home-'), FRINDLEWICK_SKILLS: tmpDir('fw-skills-'), ...extra };
}

// Connects an SDK client to `command args`. With `version`, the client's initialize asks for that
// protocol version instead of the SDK's newest (the SDK always announces its newest itself).
export async function connect({ command = frindlewick, args = [], version, env, capabilities = {}, cwd } = {}) {
  const transport = new StdioClientTransport({ command, args, env: env ?? serverEnv(), stderr: 'pipe', cwd });
  const stderr = [];
  transport.stderr?.on('data', (d) => stderr.push(String(d)));
  if (version) {
    const send = transport.send.bind(transport);
    transport.send = (msg, opts) => {
      if (msg.method === 'initialize') msg = { ...msg, params: { ...msg.params, protocolVersion: version } };
      return send(msg, opts);
    };
  }
  const client = new Client({ name: 'fw-test', version: '1.0.0' }, { capabilities });
  await client.connect(transport);
  // Resolves once standard error has said `re`: it can come after the answer that caused it.
  const stderrSays = (re, ms = 30000) => new Promise((resolve, reject) => {
    const check = () => {
      if (!re.test(stderr.join(''))) return;
      clearTimeout(timer);
      transport.stderr?.off('data', check);
      resolve();
    };
    const timer = setTimeout(() => {
      transport.stderr?.off('data', check);
      reject(new Error(`standard error never said ${re}: ${stderr.join('')}`));
    }, ms);
    transport.stderr?.on('data', check);
    check();
  });
  return { client, transport, stderr, stderrSays };
}

export function textOf(result) {
  return result.content.map((c) => c.text).join('\n');
}

// Runs a program to its end: its exit code, standard output and standard error.
export function run(command, args, { input, env, cwd } = {}) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { env: env ?? serverEnv(), cwd, stdio: ['pipe', 'pipe', 'pipe'] });
    let out = '';
    let err = '';
    child.stdout.on('data', (d) => { out += d; });
    child.stderr.on('data', (d) => { err += d; });
    child.on('error', reject);
    child.on('close', (code) => resolve({ code, out, err, pid: child.pid }));
    // A program that ends before reading its input (a usage error) closes the pipe under the write;
    // its exit code and output are what the caller asks about, not the broken pipe.
    child.stdin.on('error', () => {});
    if (input !== undefined) child.stdin.end(input);
  });
}

// Starts `frindlewick studio` on a free loopback port in the data folder of `env`: its origin, its
// launch key, and the operation that stops it.
export async function startStudio(env) {
  const { origin, key, stop } = await runStudio(frindlewick, { port: 0, env });
  return { origin, key, stop };
}

// The editor's event socket of a project on the studio { origin, key }, with every event it sends
// kept in order; `until(pred)` resolves with the first event that meets it, once it has come.
export async function projectSocket({ origin, key }, id) {
  const events = [];
  const waiters = [];
  const ws = new WebSocket(`${origin.replace('http:', 'ws:')}/api/projects/${id}/events`, { headers: { 'x-studio-key': key } });
  ws.addEventListener('message', (m) => {
    events.push(JSON.parse(m.data));
    for (const w of waiters.splice(0)) w();
  });
  const until = async (pred) => {
    while (!events.some(pred)) await new Promise((resolve) => waiters.push(resolve));
    return events.find(pred);
  };
  await until((e) => e.type === 'project');
  return { ws, events, until };
}
