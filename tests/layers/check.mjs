// The package map kept true: reads server/layers.txt (package → layer), every package's
// CMakeLists.txt and its sources, and the README's Layout table, and fails on
//   - an #include "x/..." in a package's sources without fw_x on its link line (DEPS for the library,
//     DEPS or TEST_DEPS for its tests, TESTING_DEPS too for its *_testing.cc),
//   - an fw_x on DEPS (or TEST_DEPS) that no source (or test) of the package includes,
//   - a DEPS edge to a package of the same or a higher layer,
//   - an include of another package's inner header (x/internal.h, x/<file>_internal.h),
//   - a package folder missing from layers.txt or from the README's table, or the two disagreeing.
// Usage: node tests/layers/check.mjs [repository root] [--levels]
import fs from 'node:fs';
import path from 'node:path';

const args = process.argv.slice(2);
const showLevels = args.includes('--levels');
const repo = path.resolve(args.find(a => !a.startsWith('--')) ?? path.join(import.meta.dirname, '../..'));
const server = path.join(repo, 'server');
const problems = [];
const fail = msg => problems.push(msg);

// server/layers.txt: "<layer> <package>" lines under "## <layer>: <name>" headings, # comments.
function readLayers() {
  const layers = new Map();
  const text = fs.readFileSync(path.join(server, 'layers.txt'), 'utf8');
  text.split('\n').forEach((raw, i) => {
    const line = raw.replace(/#.*$/, '').trim();
    if (!line) return;
    const m = line.match(/^(\d+)\s+([a-z0-9]+)$/);
    if (!m) { fail(`server/layers.txt:${i + 1}: not "<layer> <package>": ${raw}`); return; }
    if (layers.has(m[2])) fail(`server/layers.txt:${i + 1}: ${m[2]} is declared twice`);
    layers.set(m[2], Number(m[1]));
  });
  return layers;
}

// The arguments of fw_auto_package (or fw_package for a folder with a hand-made library) split into
// their sections; comments dropped.
function readPackage(dir, name) {
  const text = fs.readFileSync(path.join(dir, 'CMakeLists.txt'), 'utf8').replace(/#.*$/mg, '');
  const m = text.match(new RegExp(`fw_(?:auto_)?package\\(\\s*${name}\\b([^)]*)\\)`, 's'));
  if (!m) return null;
  const sections = { DEPS: [], TEST_DEPS: [], TESTING_DEPS: [] };
  let section = null;
  for (const token of m[1].split(/\s+/).filter(Boolean)) {
    if (/^[A-Z_]+$/.test(token)) { section = sections[token] ? token : null; continue; }
    if (section && token.startsWith('fw_')) sections[section].push(token.slice(3));
  }
  return sections;
}

// Which part of a package a source belongs to, as fw_auto_package sorts them.
function kindOf(file) {
  if (/_test\.(cc|h)$/.test(file) || /_bench\.cc$/.test(file)) return 'test';
  if (/_testing\.(cc|h)$/.test(file)) return 'testing';
  if (/_main\.cc$/.test(file)) return 'main';
  return 'lib';
}

const packages = fs.readdirSync(server).filter(d => d !== 'cmd' && fs.existsSync(path.join(server, d, 'CMakeLists.txt'))).sort();
const known = new Set(packages);

// The packages a source includes ("x/..." for a package x), each with the first file naming it.
// A test support header with no *_testing.cc has no library of its own: whoever includes it needs
// what it includes, so its includes count as the includer's.
function includesIn(dir, files, into = new Map(), as = null, seen = new Set()) {
  for (const file of files) {
    const full = path.join(dir, file);
    if (seen.has(full)) continue;
    seen.add(full);
    const text = fs.readFileSync(full, 'utf8');
    for (const m of text.matchAll(/^\s*#\s*include\s+"(([a-z0-9]+)\/[^"]+)"/mg)) {
      if (!known.has(m[2])) continue;
      if (!into.has(m[2])) into.set(m[2], as ?? file);
      const header = path.join(server, m[1]);
      if (/_testing\.h$/.test(m[1]) && !fs.existsSync(header.replace(/\.h$/, '.cc')) && fs.existsSync(header)) {
        includesIn(path.dirname(header), [path.basename(header)], into, as ?? file, seen);
      }
    }
  }
  return into;
}

const headerOnly = (dir, file) => /_testing\.h$/.test(file) && !fs.existsSync(path.join(dir, file.replace(/\.h$/, '.cc')));

function includesOf(dir, programFiles) {
  const used = { lib: new Map(), test: new Map(), testing: new Map(), main: new Map() };
  for (const file of fs.readdirSync(dir).sort()) {
    if (!/\.(cc|h)$/.test(file) || programFiles.has(file)) continue;
    // A header-only test support header is checked with the package's tests, whose line it needs.
    includesIn(dir, [file], used[headerOnly(dir, file) ? 'test' : kindOf(file)]);
  }
  return used;
}

// The programs a package's CMakeLists.txt builds beside its library: add_executable(name files...)
// with the fw_ targets of its target_link_libraries line. Their sources are left out of the library.
function programsOf(dir) {
  const text = fs.readFileSync(path.join(dir, 'CMakeLists.txt'), 'utf8').replace(/#.*$/mg, '');
  const programs = [];
  for (const m of text.matchAll(/add_executable\(\s*([\w-]+)([^)]*)\)/g)) {
    const files = m[2].split(/\s+/).filter(f => /\.cc$/.test(f));
    const link = text.match(new RegExp(`target_link_libraries\\(\\s*${m[1]}\\b([^)]*)\\)`));
    const deps = link ? link[1].split(/\s+/).filter(t => t.startsWith('fw_')).map(t => t.slice(3).replace(/_testing$/, '')) : [];
    programs.push({ name: m[1], files, deps });
  }
  return programs;
}

const layers = readLayers();
const graph = new Map();
const programChecks = [];
for (const name of packages) {
  const dir = path.join(server, name);
  const sections = readPackage(dir, name);
  if (!sections) { fail(`server/${name}/CMakeLists.txt: no fw_auto_package(${name} ...)`); continue; }
  graph.set(name, sections.DEPS);
  const where = `server/${name}/CMakeLists.txt`;
  const programs = programsOf(dir);
  const used = includesOf(dir, new Set(programs.flatMap(p => p.files)));
  const deps = new Set(sections.DEPS);
  const testDeps = new Set([...sections.DEPS, ...sections.TEST_DEPS]);
  const testingDeps = new Set([...sections.DEPS, ...sections.TESTING_DEPS]);
  const check = (kind, allowed, line) => {
    for (const [dep, file] of used[kind]) {
      if (dep !== name && !allowed.has(dep)) fail(`server/${name}/${file} includes "${dep}/..." but ${where} has no fw_${dep} on ${line}`);
    }
  };
  check('lib', deps, 'DEPS');
  for (const prog of programs) programChecks.push({ name, where, prog, used: includesIn(dir, prog.files) });
  check('main', deps, 'DEPS');
  check('test', testDeps, 'DEPS or TEST_DEPS');
  check('testing', testingDeps, 'DEPS or TESTING_DEPS');
  for (const dep of sections.DEPS) {
    if (!known.has(dep)) { fail(`${where}: fw_${dep} on DEPS is not a package of server/`); continue; }
    if (!used.lib.has(dep) && !used.main.has(dep)) fail(`${where}: fw_${dep} on DEPS, but no source of ${name} includes "${dep}/..."`);
  }
  for (const dep of sections.TEST_DEPS) {
    if (deps.has(dep)) fail(`${where}: fw_${dep} is on DEPS and TEST_DEPS both`);
    else if (!used.test.has(dep)) fail(`${where}: fw_${dep} on TEST_DEPS, but no test of ${name} includes "${dep}/..."`);
  }
  for (const dep of sections.TESTING_DEPS) {
    if (!used.testing.has(dep)) fail(`${where}: fw_${dep} on TESTING_DEPS, but no *_testing file of ${name} includes "${dep}/..."`);
  }
}

// A program beside a package (a tool, a stand-in server) reaches what it includes through its link
// line, directly or through the packages it links.
const below = name => {
  const seen = new Set([name]);
  const todo = [name];
  while (todo.length) for (const dep of graph.get(todo.pop()) ?? []) if (!seen.has(dep)) seen.add(dep), todo.push(dep);
  return seen;
};
for (const { where, prog, used } of programChecks) {
  const reach = new Set(prog.deps.flatMap(d => [...below(d)]));
  for (const [dep, file] of used) {
    if (!reach.has(dep)) fail(`${file} includes "${dep}/..." but ${where} links nothing into ${prog.name} that brings fw_${dep}`);
  }
}

// Inner headers (<package>/internal.h, <package>/<file>_internal.h) are their package's own: only its
// sources and tests include them, never another package or a program under cmd/.
function sourcesUnder(dir) {
  return fs.readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter(e => e.isFile() && /\.(cc|h)$/.test(e.name))
    .map(e => path.join(e.parentPath ?? e.path, e.name));
}
for (const full of sourcesUnder(server)) {
  const rel = path.relative(server, full);
  const owner = rel.split(path.sep)[0];
  for (const m of fs.readFileSync(full, 'utf8').matchAll(/^\s*#\s*include\s+"(([a-z0-9]+)\/(?:[a-z0-9_]+_)?internal\.h)"/mg)) {
    if (m[2] !== owner) fail(`server/${rel} includes "${m[1]}", an inner header of ${m[2]}: only ${m[2]}'s own sources and tests include it`);
  }
}

// Layers: each package declared, each library edge pointing to a lower layer.
for (const name of packages) if (!layers.has(name)) fail(`server/layers.txt: package ${name} has no layer`);
for (const name of layers.keys()) if (!known.has(name)) fail(`server/layers.txt: ${name} is not a package folder of server/`);
for (const [name, deps] of graph) {
  for (const dep of deps) {
    if (!layers.has(name) || !layers.has(dep)) continue;
    if (layers.get(dep) >= layers.get(name)) {
      fail(`server/${name}/CMakeLists.txt: fw_${name} (layer ${layers.get(name)}) links fw_${dep} (layer ${layers.get(dep)}): a package links only packages of lower layers`);
    }
  }
}

// The README's Layout table: | layer | package | job | header |, one row per package.
const readme = fs.readFileSync(path.join(repo, 'README.md'), 'utf8');
const rows = new Map();
for (const line of readme.split('\n')) {
  const m = line.match(/^\|\s*(\d+)[^|]*\|\s*`([a-z0-9]+)\/?`\s*\|([^|]*)\|([^|]*)\|\s*$/);
  if (!m) continue;
  rows.set(m[2], { layer: Number(m[1]), job: m[3].trim(), header: m[4].trim() });
}
for (const name of packages) {
  const row = rows.get(name);
  if (!row) { fail(`README.md: the Layout table has no row for ${name}`); continue; }
  if (layers.has(name) && row.layer !== layers.get(name)) fail(`README.md: ${name} is in layer ${row.layer} in the table, ${layers.get(name)} in server/layers.txt`);
  if (!row.job) fail(`README.md: ${name} has no job in the Layout table`);
  const header = row.header.match(/`([^`]+)`/);
  if (!header) fail(`README.md: ${name} names no header to start from`);
  else if (!fs.existsSync(path.join(server, header[1]))) fail(`README.md: ${name}'s header to start from, server/${header[1]}, does not exist`);
}
for (const name of rows.keys()) if (!known.has(name)) fail(`README.md: the Layout table names ${name}, which is not a package folder of server/`);

if (showLevels) {
  // The level of a package: the longest chain of library links below it (base is 0).
  const level = new Map();
  const levelOf = (name, seen = new Set()) => {
    if (level.has(name)) return level.get(name);
    if (seen.has(name)) { fail(`a cycle of links through ${name}`); return 0; }
    seen.add(name);
    let l = 0;
    for (const dep of graph.get(name) ?? []) if (graph.has(dep)) l = Math.max(l, levelOf(dep, seen) + 1);
    level.set(name, l);
    return l;
  };
  for (const name of graph.keys()) levelOf(name);
  for (const [name, l] of [...level].sort((a, b) => a[1] - b[1] || a[0].localeCompare(b[0]))) console.log(`${l} ${name}`);
}

if (problems.length) {
  for (const p of problems) console.error(p);
  console.error(`${problems.length} problem(s) with the package map`);
  process.exit(1);
}
console.log(`${packages.length} packages in ${new Set(layers.values()).size} layers, every include on its link line`);
