// host.mjs as the engine reads it: each constant a verbatim backtick literal, so the module's own
// values and the engine's composed flag are the same text.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import * as host from '../js/host.mjs';
import { jsDir } from './harness.mjs';

const text = readFileSync(join(jsDir, 'host.mjs'), 'utf8');

function literal(name) {
  const head = `export const ${name} = \``;
  const at = text.indexOf(head);
  assert.notEqual(at, -1, name);
  return text.slice(at + head.length, text.indexOf('`', at + head.length));
}

test('each constant reads the same verbatim as the module evaluates it', () => {
  for (const name of ['SEEK_INSIDE_FRAME', 'FILM_CLOCK']) {
    assert.equal(literal(name), host[name], name);
    assert.ok(!host[name].includes('\\'), `${name} holds a backslash`);
  }
  const composed = literal('HOST_FLAG')
    .replaceAll('${SEEK_INSIDE_FRAME}', host.SEEK_INSIDE_FRAME)
    .replaceAll('${FILM_CLOCK}', host.FILM_CLOCK);
  assert.equal(composed, host.HOST_FLAG);
  assert.ok(host.HOST_FLAG.startsWith("window.filmHost={version:'0.1',name:'film'};"));
  assert.doesNotThrow(() => new Function(host.HOST_FLAG));
});
