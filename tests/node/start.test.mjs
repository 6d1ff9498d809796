// What the harnesses tell when a studio under test stops answering: a case that fails says whether
// the studio still runs or how it ended, with its last lines of standard error.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { runStudio } from './start.mjs';

const repo = resolve(import.meta.dirname, '../..');
const binDir = process.env.FW_BINARY_DIR || join(repo, 'build');

test('a studio that ends unasked is told at once with its signal and last lines; one stopped is not', async (t) => {
  const home = mkdtempSync(join(tmpdir(), 'fw-start-'));
  t.after(() => rmSync(home, { recursive: true, force: true }));
  const env = { ...process.env, FRINDLEWICK_HOME: home, FRINDLEWICK_LIBRARY: join(home, 'lib'), FRINDLEWICK_NO_UPDATE_CHECK: '1', FRINDLEWICK_LOGIN: 'off' };
  const written = [];
  const write = process.stderr.write;
  process.stderr.write = (chunk, ...rest) => { written.push(String(chunk)); return write.call(process.stderr, chunk, ...rest); };
  t.after(() => { process.stderr.write = write; });

  const crashed = await runStudio(join(binDir, 'frindlewick'), { env });
  assert.match(crashed.describe(), /still runs \(pid \d+\)/);
  const ended = new Promise((r) => crashed.child.once('exit', r));
  crashed.child.kill('SIGSEGV');
  await ended;
  assert.match(crashed.describe(), /was ended by SIGSEGV, which the test did not send/);
  assert.match(crashed.describe(), /Studio: http:\/\/127\.0\.0\.1:\d+/);
  assert.equal(written.filter((w) => w.includes('which the test did not send')).length, 1);

  const stopped = await runStudio(join(binDir, 'frindlewick'), { env });
  await stopped.stop();
  assert.match(stopped.describe(), /exited with code 0;/);
  assert.equal(written.filter((w) => w.includes('the studio at')).length, 1);
});

test('a failed browser case names each studio of its file and how it stands; a passing one says nothing', () => {
  const dir = mkdtempSync(join(tmpdir(), 'fw-start-case-'));
  try {
    const file = join(dir, 'case.test.mjs');
    const harness = join(repo, 'web/studio/test/browser/harness.mjs');
    writeFileSync(file, `import { test, after } from 'node:test';
import { startStudio } from ${JSON.stringify(harness)};
let studio;
test('starts', async () => { studio = await startStudio(); });
test('passes', () => {});
test('fails', () => { throw new Error('on purpose'); });
after(() => studio.stop());
`);
    const run = spawnSync(process.execPath, ['--test', file], { encoding: 'utf8', env: { ...process.env, NODE_TEST_CONTEXT: undefined, FW_BINARY_DIR: binDir } });
    const out = run.stdout + run.stderr;
    assert.equal(run.status, 1, out);
    assert.match(out, /after the failed case "fails": the studio at http:\/\/127\.0\.0\.1:\d+ still runs/);
    assert.doesNotMatch(out, /after the failed case "passes"/);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
