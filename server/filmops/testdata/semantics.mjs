// Checks every case of semantics.json against what node's own operators give, so that the table the
// C++ test holds the edits to is the browser's behaviour and not our reading of it.
// Run: node semantics.mjs [path/to/semantics.json]
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import { dirname, join } from 'node:path';

const file = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), 'semantics.json');
const table = JSON.parse(readFileSync(file, 'utf8'));

const special = { undefined: undefined, NaN: NaN, Infinity: Infinity, '-Infinity': -Infinity, '-0': -0 };

function decode(v, refs) {
  if (Array.isArray(v)) return v.map((x) => decode(x, refs));
  if (v && typeof v === 'object') {
    const keys = Object.keys(v);
    if (keys.length === 1 && keys[0] === '$') return special[v.$];
    if (keys.length === 1 && keys[0] === '$ref') return refs[v.$ref];
    const out = {};
    for (const k of keys) out[k] = decode(v[k], refs);
    return out;
  }
  return v;
}

// The source text of a primitive, so that the engine's "x is not iterable" names the value itself.
function literal(v) {
  if (typeof v === 'string') return JSON.stringify(v);
  if (Object.is(v, -0)) return '-0';
  return String(v);
}

const ops = {
  strictEq: (a, b) => a === b,
  truthy: (a) => !!a,
  jsStr: (a) => String(a),
  toNumber: (a) => Number(a),
  isInteger: (a) => Number.isInteger(a),
  jsGreater: (a, b) => a > b,
  jsMin: (a, b) => Math.min(a, b),
  jsMax: (a, b) => Math.max(a, b),
  elementAt: (list, key) => {
    const own = Object.keys(list).includes(String(key));
    return { value: list[key], index: own ? Number(String(key)) : -1 };
  },
  field: (v, key) => v[key],
  entries: (v) => Object.entries(v),
  spread: (v) => ({ ...v }),
  iterate: (v) => {
    if (v !== null && typeof v === 'object') return [...v];
    // eslint-disable-next-line no-new-func
    return new Function(`const out = []; for (const x of ${literal(v)}) out.push(x); return out;`)();
  },
  indexOf: (list, v) => list.indexOf(v),
};

// Strings the engine keeps as UTF-8 cannot hold half a surrogate pair: it stands as U+FFFD there.
function wellFormed(v) {
  if (typeof v === 'string') return v.toWellFormed();
  if (Array.isArray(v)) return v.map(wellFormed);
  if (v && typeof v === 'object') {
    const out = {};
    for (const k of Object.keys(v)) out[k] = wellFormed(v[k]);
    return out;
  }
  return v;
}

function same(a, b) {
  if (typeof a === 'number' && typeof b === 'number') return Object.is(a, b);
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => same(x, b[i]));
  }
  if (a && b && typeof a === 'object' && typeof b === 'object') {
    const ka = Object.keys(a), kb = Object.keys(b);
    return ka.length === kb.length && ka.every((k, i) => k === kb[i] && same(a[k], b[k]));
  }
  return a === b;
}

const show = (v) => JSON.stringify(v, (_, x) => (x === undefined ? '<undefined>' : typeof x === 'number' && !Number.isFinite(x) ? String(x) : x));

let failed = 0, checked = 0;
for (const c of table.cases) {
  if (c.node === false) continue;
  checked++;
  const refs = {};
  for (const [k, v] of Object.entries(c.refs ?? {})) refs[k] = decode(v, refs);
  const args = decode(c.args, refs);
  const label = `${c.fn}(${show(c.args)})`;
  let got, threw;
  try {
    got = wellFormed(ops[c.fn](...args));
  } catch (e) {
    threw = e;
  }
  if ('throws' in c) {
    // Objects are named by the engine from the source text, so only primitives' messages compare.
    const primitive = args[0] === null || typeof args[0] !== 'object';
    if (!(threw instanceof TypeError) || (primitive && threw.message !== c.throws)) {
      failed++;
      console.log(`FAIL ${label}: want TypeError ${c.throws}, got ${threw ? threw.message : show(got)}`);
    }
    continue;
  }
  if (threw) {
    failed++;
    console.log(`FAIL ${label}: threw ${threw.message}`);
    continue;
  }
  const want = decode(c.want, refs);
  if (!same(got, want)) {
    failed++;
    console.log(`FAIL ${label}: want ${show(c.want)}, got ${show(got)}`);
  }
}
console.log(`${checked - failed}/${checked} cases agree with node`);
process.exit(failed ? 1 : 0);
