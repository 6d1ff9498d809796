// Compares the value model's JSON reading and writing and its number text with this engine's own
// JSON.parse, JSON.stringify and String(x), on a seeded corpus of a few thousand cases.
//   node diff.mjs <path of jsval_diff> [seed]
// Lone surrogates are the one planned difference: the value model holds UTF-8 text and reads them
// as U+FFFD, so this side turns every parsed string and name well-formed before writing it.
import { spawnSync } from 'node:child_process';

const prog = process.argv[2];
const seed = Number(process.argv[3] ?? 20261215);
if (!prog) {
  console.error('usage: node diff.mjs <jsval_diff> [seed]');
  process.exit(2);
}

// mulberry32: small, seeded, the same corpus on every run
let state = seed >>> 0;
function rand() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const int = (n) => Math.floor(rand() * n);
const pick = (a) => a[int(a.length)];
const chance = (p) => rand() < p;

// ---- JSON texts ----

const keyPool = [
  'a', 'b', 'src', 'at', '', ' ', '0', '1', '2', '10', '01', '-1', '1.5', ' 1', '1 ', '007',
  '4294967294', '4294967295', '4294967296', '12345678901', '9007199254740993', '__proto__',
  'constructor', 'toString', 'é', '日本', '😀', '\u2028', 'a"b', 'back\\slash', 'tab\t',
];
const wsPool = ['', '', '', ' ', '\n', '\t', '\r\n  ', '    '];
const ws = () => pick(wsPool);

function hex4(n) {
  const h = n.toString(16).padStart(4, '0');
  return chance(0.3) ? h.toUpperCase() : h;
}

// A piece of string content as JSON source text (without quotes).
function strPiece() {
  switch (int(24)) {
    case 0: return '\\u' + hex4(0xd800 + int(0x400));          // lone high
    case 1: return '\\u' + hex4(0xdc00 + int(0x400));          // lone low
    case 2: {                                                  // escaped pair
      const cp = 0x10000 + int(0x100000);
      const v = cp - 0x10000;
      return '\\u' + hex4(0xd800 + (v >> 10)) + '\\u' + hex4(0xdc00 + (v & 0x3ff));
    }
    case 3: return '\\u' + hex4(int(0x10000));
    case 4: return '\\u' + hex4(int(0x20));                     // escaped control
    case 5: return pick(['\\"', '\\\\', '\\/', '\\b', '\\f', '\\n', '\\r', '\\t']);
    case 6: return pick(['é', '日本語', '😀', '\u2028', '\u2029', '\u00a0', '\ufeff', '\u007f']);
    case 7: return pick(['\t', '\n', '\u0001', '\u001f']);     // raw control: a fault
    case 8: return '\\' + pick(['x', 'u12', "'", 'U0041', 'a']); // bad escape
    default: {
      let s = '';
      const n = 1 + int(12);
      for (let i = 0; i < n; i++) s += String.fromCharCode(0x20 + int(0x5f)).replace(/["\\]/, 'q');
      return s;
    }
  }
}

function strText() {
  let s = '';
  const n = int(5);
  for (let i = 0; i < n; i++) s += strPiece();
  return '"' + s + '"';
}

function digits(n, lead) {
  let s = lead ? String(1 + int(9)) : '';
  while (s.length < n) s += String(int(10));
  return s;
}

function numText() {
  switch (int(12)) {
    case 0: return String(int(1000));
    case 1: return '-' + String(int(1000));
    case 2: return pick(['0', '-0', '-0.0', '0e0', '0E-5', '-0e+999', '0.000']);
    case 3: return pick([
      '1e400', '-1e400', '1e-400', '-1e-400', '2e-324', '3e-324', '2.4703282292062327e-324',
      '2.4703282292062328e-324', '4.9406564584124654e-324', '2.2250738585072011e-308',
      '2.2250738585072014e-308', '1.7976931348623157e308', '1.7976931348623158e308',
      '1.7976931348623159e308', '9007199254740993', '9007199254740992', '18014398509481985',
      '1e23', '8.98846567431158e307', '1e0000000000000000000001', '1e-0000000000000000000001',
      '123456789012345678901234567890', '0.1', '0.30000000000000004', '1e21', '999999999999999868928',
      '1e-7', '0.000001', '5e-324', '1.5e+10', '100e-2', '4294967295', '0e999999999999',
      '0.' + '0'.repeat(400) + '1', '1' + '0'.repeat(320), '7.0e-10', '1E+2',
    ]);
    case 4: return digits(1 + int(25), true);
    case 5: return (chance(0.5) ? '-' : '') + digits(1 + int(8), true) + '.' + digits(1 + int(20));
    case 6: return (chance(0.5) ? '-' : '') + digits(1 + int(17), true) + 'e' +
      pick(['', '+', '-']) + String(int(330));
    case 7: return '0.' + digits(int(12)) + digits(1 + int(17), true) + 'e-' + String(280 + int(60));
    case 8: return digits(1, true) + '.' + digits(1 + int(30)) + 'e' + String(290 + int(30));
    case 9: return pick(['01', '-', '+1', '1.', '.5', '1e', '1e+', '--1', '0x10', 'NaN', 'Infinity',
      '-Infinity', '1.5e3.2', '00', '-01', '1_000', '١']);       // faults
    default: return String(int(1e9) / (1 + int(1000)));
  }
}

function valueText(depth) {
  const r = int(depth > 4 ? 6 : 10);
  switch (r) {
    case 0: return pick(['true', 'false', 'null']);
    case 1: case 2: return numText();
    case 3: case 4: case 5: return strText();
    case 6: case 7: {
      const n = int(5);
      const items = [];
      for (let i = 0; i < n; i++) items.push(ws() + valueText(depth + 1) + ws());
      return '[' + items.join(',') + ']';
    }
    default: {
      const n = depth < 3 && chance(0.15) ? 9 + int(30) : int(6);  // large ones use the hash index
      const members = [];
      for (let i = 0; i < n; i++) {
        const key = chance(0.8) ? JSON.stringify(pick(keyPool)) : strText();
        members.push(ws() + key + ws() + ':' + ws() + valueText(depth + 1) + ws());
      }
      return '{' + members.join(',') + '}';
    }
  }
}

// Bytes that are not UTF-8, or only partly.
const badBytes = [
  [0x80], [0xbf], [0xc0, 0xaf], [0xc1, 0xbf], [0xc2], [0xdf], [0xe0, 0x80, 0x80], [0xe0, 0xa0],
  [0xed, 0xa0, 0x80], [0xed, 0xbf, 0xbf], [0xed, 0x9f, 0xbf], [0xef, 0xbf], [0xf0, 0x80, 0x80, 0x80],
  [0xf0, 0x90, 0x80], [0xf0, 0x9f, 0x98], [0xf4, 0x90, 0x80, 0x80], [0xf4, 0x8f, 0xbf, 0xbf],
  [0xf5, 0x80], [0xfe], [0xff], [0xe2, 0x82, 0x22], [0xc3, 0x22],
];

function withBadBytes(text) {
  const buf = Buffer.from(text, 'utf8');
  // Only inside a string body: after the first quote of the text.
  const q = buf.indexOf(0x22);
  if (q < 0) return Buffer.concat([Buffer.from('"'), Buffer.from(pick(badBytes)), Buffer.from('"')]);
  const at = q + 1;
  const parts = [buf.subarray(0, at)];
  const n = 1 + int(3);
  for (let i = 0; i < n; i++) parts.push(Buffer.from(pick(badBytes)));
  parts.push(buf.subarray(at));
  return Buffer.concat(parts);
}

function mutate(text) {
  const buf = Buffer.from(text, 'utf8');
  if (buf.length === 0) return Buffer.from(' ');
  const at = int(buf.length);
  switch (int(5)) {
    case 0: return buf.subarray(0, at);                                   // cut short
    case 1: return Buffer.concat([buf.subarray(0, at), buf.subarray(at + 1)]);
    case 2: return Buffer.concat([buf.subarray(0, at), Buffer.from(pick([',', ']', '}', ':', '"',
      '[', '{', '\\', ' ', '0', 'x', '\u0000', '/'])), buf.subarray(at)]);
    case 3: return Buffer.concat([buf, Buffer.from(pick([' 1', ' ', '\n', ' x', '{}', '\u00a0',
      '\ufeff']))]);
    default: return Buffer.concat([Buffer.from(pick(['\ufeff', ' ', '\u00a0', '\u000b'])), buf]);
  }
}

const fixed = [
  '', ' ', '[1,', 'tru', '[1', '{', '{"a":1,', '1 2', '[1,]', "{'a':1}", 'NaN', '01', '+1',
  '[', ']', '{}', '[]', '"', '"\\', '"\\u', '"\\ud800"', '"\\ud800\\udc00"', '"\\udbff\\udfff"',
  '"\\ud800\\ud800\\udc00"', '"\\udc00\\ud800"', '{"a":1,"b":2,"a":3}', '{"b":1,"2":2,"1":3}',
  '{"\\ud800":1,"x":2,"\\udc00":3}', '{"4294967295":1,"4294967294":2,"01":3,"1":4,"0":5}',
  '{"__proto__":{"a":1}}', '[' + '['.repeat(300) + ']'.repeat(300) + ']', '"\u2028\u2029"',
  '"\\u0000\\u001f\\u007f\\u0080"', '{"a":undefined}', '[1,2,3]//', '"\t"', '"\u007f"',
  '{"a" : [ 1 , 2 ] , "b" : { } }', '\r\n\t 1 \r\n\t', '{"":""}', '[true,false,null]',
];

const jsonCases = fixed.map((s) => Buffer.from(s, 'utf8'));
for (let i = 0; i < 3000; i++) jsonCases.push(Buffer.from(valueText(0), 'utf8'));
for (let i = 0; i < 1000; i++) jsonCases.push(Buffer.from(numText(), 'utf8'));
for (let i = 0; i < 600; i++) jsonCases.push(withBadBytes(valueText(3)));
for (let i = 0; i < 1400; i++) jsonCases.push(mutate(valueText(1)));

// ---- numbers by bit pattern ----

const numCases = [];
const dv = new DataView(new ArrayBuffer(8));
function pushBits(hi, lo) {
  dv.setUint32(0, hi >>> 0);
  dv.setUint32(4, lo >>> 0);
  numCases.push(dv.getFloat64(0));
}
for (let i = 0; i < 3000; i++) pushBits(int(2 ** 32), int(2 ** 32));
for (let i = 0; i < 500; i++) pushBits(int(2 ** 20), int(2 ** 32));          // subnormals
for (let i = 0; i < 1000; i++) {
  // Plain decimals and integers, the common case of film values.
  const x = int(2 ** 31) / 10 ** int(8) * (chance(0.5) ? -1 : 1);
  numCases.push(x, Math.round(x), x * 1e15, x / 1e7);
}
for (let e = -330; e <= 310; e++) {
  numCases.push(Number('1e' + e), Number('9.999999999999999e' + e), Number('5e' + e));
}
numCases.push(0, -0, NaN, Infinity, -Infinity, Number.MAX_VALUE, Number.MIN_VALUE, 2 ** 53, 2 ** 53 + 2,
  -(2 ** 53), 2 ** 64, 0.1 + 0.2, 1e21, 1e21 - 65536 * 2, 999999999999999868928, 1e-6, 1e-7,
  0.000001 - 1e-22, 123e-20);

// ---- run both sides ----

function header(kind, body) {
  return Buffer.from(kind + body.length + ':', 'latin1');
}
const input = [];
for (const b of jsonCases) input.push(header('J', b), b);
for (const x of numCases) {
  dv.setFloat64(0, x);
  const bits = dv.getUint32(0).toString(16).padStart(8, '0') + dv.getUint32(4).toString(16).padStart(8, '0');
  const b = Buffer.from(bits, 'latin1');
  input.push(header('N', b), b);
}

const run = spawnSync(prog, [], { input: Buffer.concat(input), maxBuffer: 1 << 30 });
if (run.error || run.status !== 0) {
  console.error('jsval_diff failed:', run.error ?? run.stderr.toString());
  process.exit(1);
}
const got = run.stdout.toString('utf8').split('\n');
got.pop();

function wellFormed(v) {
  if (typeof v === 'string') return v.toWellFormed();
  if (Array.isArray(v)) return v.map(wellFormed);
  if (v !== null && typeof v === 'object') {
    const o = Object.create(null);
    for (const k of Object.keys(v)) o[k.toWellFormed()] = wellFormed(v[k]);
    return o;
  }
  return v;
}

const want = [];
for (const b of jsonCases) {
  try {
    want.push('ok ' + JSON.stringify(wellFormed(JSON.parse(b.toString('utf8')))));
  } catch {
    want.push('error');
  }
}
for (const x of numCases) want.push(String(x));

if (got.length !== want.length) {
  console.error(`jsval_diff printed ${got.length} lines for ${want.length} cases`);
  process.exit(1);
}
let bad = 0;
for (let i = 0; i < want.length; i++) {
  if (got[i] === want[i]) continue;
  if (++bad > 20) continue;
  const what = i < jsonCases.length
    ? 'JSON ' + JSON.stringify(jsonCases[i].toString('latin1'))
    : 'number ' + numCases[i - jsonCases.length];
  console.error(`case ${i} (${what}):\n  jsval: ${got[i]}\n  node:  ${want[i]}`);
}
if (bad) {
  console.error(`${bad} of ${want.length} cases differ`);
  process.exit(1);
}
let errors = 0;
for (const w of want) if (w === 'error') errors++;
console.log(`compared ${want.length} cases (${jsonCases.length} JSON texts, ${errors} of them faults; ` +
  `${numCases.length} numbers)`);
