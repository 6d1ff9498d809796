// The package map check on a small made-up tree: passes as made, and each kind of fault it exists
// for (an include without its link, a link nothing includes, a link up a layer, another package's
// inner header, a package the layers file or the README's table leaves out) fails it with its own message.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const check = path.join(import.meta.dirname, 'check.mjs');

function tree() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'fw-layers-'));
  const put = (rel, text) => {
    fs.mkdirSync(path.dirname(path.join(root, rel)), { recursive: true });
    fs.writeFileSync(path.join(root, rel), text);
  };
  put('server/low/CMakeLists.txt', 'fw_auto_package(low DEPS Threads::Threads TEST_LABELS fast)\n');
  put('server/low/low.h', '#pragma once\n');
  put('server/mid/CMakeLists.txt', 'fw_auto_package(mid DEPS fw_low TEST_DEPS fw_top)\n');
  put('server/mid/mid.h', '#pragma once\n#include "low/low.h"\n');
  put('server/mid/internal.h', '#pragma once\n#include "mid/mid.h"\n');
  put('server/mid/mid.cc', '#include "mid/internal.h"\n#include "mid/parts_internal.h"\n');
  put('server/mid/parts_internal.h', '#pragma once\n');
  put('server/cmd/tool/main.cc', '#include "top/top.h"\n');
  put('server/mid/mid_test.cc', '#include "mid/mid.h"\n#include "top/top.h"\n');
  put('server/top/CMakeLists.txt', 'fw_auto_package(top DEPS fw_mid fw_low)\n');
  put('server/top/top.h', '#pragma once\n#include "mid/mid.h"\n#include "low/low.h"\n');
  put('server/layers.txt', '0 low\n1 mid\n2 top\n');
  put('README.md', [
    '| layer | package | its job | start at |', '|---|---|---|---|',
    '| 0 | `low` | the bottom | `low/low.h` |', '| 1 | `mid` | the middle | `mid/mid.h` |',
    '| 2 | `top` | the top | `top/top.h` |', ''].join('\n'));
  return { root, put, edit: (rel, from, to) => put(rel, fs.readFileSync(path.join(root, rel), 'utf8').replace(from, to)) };
}

const run = root => spawnSync(process.execPath, [check, root], { encoding: 'utf8' });

test('a tree whose links, layers and table agree passes', () => {
  const t = tree();
  const r = run(t.root);
  assert.equal(r.status, 0, r.stderr);
});

test('each fault fails the check with its own message', () => {
  const cases = [
    ['an include without its link', t => t.edit('server/top/CMakeLists.txt', ' fw_low', ''),
      /server\/top\/top\.h includes "low\/\.\.\." but server\/top\/CMakeLists\.txt has no fw_low on DEPS/],
    ['a test include without its link', t => t.edit('server/mid/CMakeLists.txt', ' TEST_DEPS fw_top', ''),
      /mid_test\.cc includes "top\/\.\.\." but .* no fw_top on DEPS or TEST_DEPS/],
    ['a link nothing includes', t => t.edit('server/mid/mid.h', '#include "low/low.h"\n', ''),
      /fw_low on DEPS, but no source of mid includes "low\/\.\.\."/],
    ['a link up a layer', t => t.edit('server/layers.txt', '1 mid', '3 mid'),
      /fw_top \(layer 2\) links fw_mid \(layer 3\): a package links only packages of lower layers/],
    ['a link within a layer', t => t.edit('server/layers.txt', '1 mid', '2 mid'),
      /fw_top \(layer 2\) links fw_mid \(layer 2\)/],
    ['another package\'s inner header', t => t.put('server/top/top.cc', '#include "mid/internal.h"\n'),
      /server\/top\/top\.cc includes "mid\/internal\.h", an inner header of mid: only mid's own sources and tests include it/],
    ['another package\'s inner header of a file', t => t.put('server/top/top_test.cc', '#include "mid/parts_internal.h"\n'),
      /server\/top\/top_test\.cc includes "mid\/parts_internal\.h", an inner header of mid/],
    ['a program\'s include of an inner header', t => t.edit('server/cmd/tool/main.cc', '#include "top/top.h"', '#include "mid/internal.h"'),
      /server\/cmd\/tool\/main\.cc includes "mid\/internal\.h"/],
    ['a package with no layer', t => t.edit('server/layers.txt', '2 top\n', ''), /package top has no layer/],
    ['a package missing from the table', t => t.edit('README.md', /\| 2 \| `top`.*\n/, ''),
      /the Layout table has no row for top/],
    ['a header to start from that is not there', t => t.edit('README.md', '`top/top.h`', '`top/gone.h`'),
      /top's header to start from, server\/top\/gone\.h, does not exist/],
  ];
  for (const [name, spoil, message] of cases) {
    const t = tree();
    spoil(t);
    const r = run(t.root);
    assert.equal(r.status, 1, name);
    assert.match(r.stderr, message, name);
  }
});
