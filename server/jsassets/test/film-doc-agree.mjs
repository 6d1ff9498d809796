// Compares the browser film module with the engine's film code: the same reading (problems, value,
// checked film, the texts the layout spans), the same clip facts, the same checks of edited values
// and the same written text, over the reader's films and seeded mutations of them.
//   node film-doc-agree.mjs <path of filmdoc-dump> [seed] [count]
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import * as fd from '../../../web/shared/film-doc.mjs';

const prog = process.argv[2];
const seed = Number(process.argv[3] ?? 20261215);
const count = Number(process.argv[4] ?? 500);
if (!prog) {
  console.error('usage: node film-doc-agree.mjs <filmdoc-dump> [seed] [count]');
  process.exit(2);
}

// mulberry32: small, seeded, the same cases on every run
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

const here = dirname(fileURLToPath(import.meta.url));
const filmsDir = resolve(here, '../../filmdoc/testdata/films');
const fixtures = readdirSync(filmsDir).sort().map((f) => readFileSync(join(filmsDir, f), 'utf8'));

// Small films for what the fixtures do not show: problems of every part of the file.
const seeds = [
  '',
  '   \n',
  '<section><video src="a.mp4#t=2"></video><video src="b.mp4#t=0"></video><audio src="c.mp4"></audio></section>',
  '<section hidden="false"><video muted="no" src="a.mp4#t=,4" style="left: 10px; color: red"></video></section>',
  '<section><video src="a.mp3"></video><img src="a.png"></img></section>',
  '<section><video src="a.mp4"><source src="b.mp4"></video></section>',
  '<div>\n<section><img src="a.png#t=0,2"></section>',
  '<head><script>x</script><base href="/"><style>a { transition: opacity 1s }</style></head><body>words</body>',
  '<meta name=viewport content="width=0, height=5">\n<section data-x=1 foo=2><img src="p.png#t=0,1" data-start=3 data-note=n foo=1></section>',
  '<section><iframe src="t.html#intro"></iframe><iframe src="t.html#t=a"></iframe><iframe src="t.html#t=1:30,2:00" size="1920 × 1080"></iframe></section>',
  "<section><img src='p.png#t=0,2' overrides='[{\"fade\":[1.5,0.6]}]'><img src='q.png#t=0,2' overrides='[&quot;x&quot;]'></section>",
  '<section><video src="a.mp4" at="1.23456" speed="200" volume="-1"></video><video src="a.mp4" at=" "></video></section>',
  '<section><img src="a.png#t=0,2" style="width: 50%; margin: 0; transition: opacity 1s; rotate: 8px"></section>',
  '<section><video id="d" src="a.mp4"></video><video id="d" src="b.mp4"></video></section>',
  '<section><video src="my%20clip.mp4"></video><img src="a&amp;b.png#t=0,1"><img src="c%E4%B8%AD.png#t=0,1"><img src="x%E4%B8.png#t=0,1"></section>',
  '<!doctype html>\n<section><video src="a\\b.mp4"></video><video src="C:\\x.mp4"></video></section>',
  '<section><!-- a --><img src="a.png#t=0,4"><!-- b --></section><!-- c -->',
  '<section>\n  <iframe src="x.html"/>\n</section>\n</iframe>',
  `<section><audio src="s.mp3" style="color:red" size="2x3" speed="0.5" class=" loud " title="t"></audio></section>`,
  `<section><img src="a.png#t=0,${'9'.repeat(400)}"></section>`,
  `<section>${'é😀'.repeat(30)}</section>`,
  '<section><video id="v" src="a.mp4#t=1,3" overrides=\'[{"fade":[1,1]},{"fade":[0,1]},{"at":"#t"}]\'></video></section>',
  `<section><img src="a.png#t=0,1" ${'d'.repeat(255)}😀x=1 data-${'q'.repeat(300)}=2></section>`,
  `<section${'n'.repeat(70)}><img src="a.png#t=0,1"></section>`,
  '<section><img src="&#x41;&#x110000;&#xD800;&#0;&#2147483648;&#99;&AMP;&NBSP;&amp.png#t=0,1"></section>',
  `<section>a${'😀'.repeat(30)}</section>`,
  '<head><STYLE>a{}</style\t><script>x</SCRIPT ></head><body></body>',
  '<section><video src="tracks[9].mp4" at="-1"></video><video src=\'a"b.mp4\' at="-1"></video></section>',
  `<section><iframe src="p.html" overrides='["\\ud800x",{"\\udc00":1,"\\udc01":2},"\\ud83d\\ude00"]'></iframe></section>`,
  `<section><iframe src="p.html" overrides='${'['.repeat(2048)}${']'.repeat(2048)}'></iframe><iframe src="q.html" overrides='${'['.repeat(2049)}${']'.repeat(2049)}'></iframe></section>`,
  '<!doctype html>\n<section><img src="a.png#t=0,1"></section>',
  '<HEAD lang=x>\n</HEAD>\n<section><img src="a.png#t=0,1"></section>',
  '<section><iframe src="p.html" overrides=\'[{"at":"#a","style":{"--brand-1":"x","color":5,"background-color":"y"}}]\'></iframe></section>',
  '<section><iframe id="p" src="p.html" overrides=\'[{"at":"#t","n":0,"t":[1],"s":[1,0],"r":"x","style":{"background-color":"red"},"lock":false,"text":5,"q":1}]\'></iframe></section>',
  // Texts a browser reads otherwise than the film.
  '<section><!--> <video id="a" src="a.mp4"></video> --><img src="b.png#t=0,1"></section>',
  '<section><!---> <video id="a" src="a.mp4"></video> --><!----><img src="b.png#t=0,1"></section>',
  '<!-- a --!> <section><video id="a" src="a.mp4"></video></section> -->\n<section><img src="b.png#t=0,1"></section>',
  '<section><video id="a" src="a.mp4"/><video id="b" src="b.mp4"></video></section><section><audio src="s.mp3"/>\n</section>',
  '<section><audio src="s.mp3"/><!-- x -->\n<img src="b.png#t=0,1"></section>',
  '<section><video\u00a0id="a" src="a.mp4"></video></section\u3000><body\ufeff>',
  '<section><img src="b.png#t=0,1"></section></body><section><video src="a.mp4"></video></section>',
  '<section><img src="b.png#t=0,1"></section></html>\n<!--> x -->words',
  '<section><img src="b.png#t=0,1"></section></body>\n</html>\n<!-- kept -->\n',
  '<section><video id="a" src="a.mp4" id="b" at="1" at="2" at="3"></video><audio src="s.mp3" class="a" class="b"></audio></section>',
];

// ---- Text mutations ----------------------------------------------------------------------------

const tokens = [
  '<', '>', '"', "'", '=', '/', ' ', '\n', '\r\n', '#', '&amp;', '&#x41;', '&#99999999999;', '&copy;',
  '&#x110000;', '&#xD800;', '&#0;', '<!--', '-->', '<!---->', '<!-->', '\u00a0', '\u2028', '\ufeff', 'é', '中', '😀', 'İ', '</section>', '<section>',
  '</video>', '</body>', '<img src="x.png#t=0,1">', 'text', '<br>', '<!x>', '<?p?>', '</ x>', '<3',
];
const attrNames = [
  'id', 'src', 'at', 'speed', 'volume', 'muted', 'size', 'class', 'style', 'overrides', 'time',
  'start', 'data-start', 'width', 'loop', 'foo', 'alt', 'title', 'data-x', 'aria-label', 'hidden',
  'locked', 'lang', 'Data-Y', 'dir',
];
const attrValues = [
  '', ' ', '0', '-1', '1e400', '0x10', '2.5', '1.23456', 'abc', 'Infinity', '200', '0.05', '100',
  '#t=2', 'a.mp4#t=,4', 'a.mp4#t=1:30,2:00', 'a.mp4#intro', 'a.mp4#t=a', 'a.mp4#t=4,4', 'a.mp4#t=2,1',
  'a.mp3', 'b.png#t=0,3', 'c.html', 'x.txt', 'a%20b.mp4', 'a\\b.mp4', 'C:/x.mp4', 'data:video/mp4,x',
  'left: 10px; color: red', 'width: 50%', 'margin:0;transition: opacity 1s', 'rotate: 8deg',
  'left:.5px;top:-0.0004px;width:1.0005px', 'height: 0', 'left: 1e2px',
  '[{"fade":[1,1]}]', '[{"fade":[9,9]}]', '[{"at":"#t","n":0}]', 'not json', '[]', '{}',
  '[{"fade":[1,1]},{"fade":[0,1]}]', '[{"fade":[0.0005,1.0005]}]',
  '1280x720', '0x5', '9000x10', '12 × 5', 'dup', 'a"b', "it's", 'x&amp;y', '&quot;q&quot;',
  ' hero   wide ', 'viewport', 'width=1280, height=720', 'width = 64;height=48', 'WIDTH=7 height=7',
];
const numbers = ['0', '1', '2', '0.5', '1.0005', '1.2345', '-3', '10000', '1e21', '007', '4.9999', '.5', '5.'];
const tagNames = ['section', 'div', 'video', 'audio', 'img', 'iframe', 'source', 'track', 'script', 'style', 'body', 'span'];

function mutate(text) {
  const cps = Array.from(text);
  const at = () => int(cps.length + 1);
  switch (int(9)) {
    case 0: // drop a run of characters
      if (cps.length) cps.splice(int(cps.length), 1 + int(4));
      return cps.join('');
    case 1: // insert a token
      cps.splice(at(), 0, pick(tokens));
      return cps.join('');
    case 2: { // replace an attribute value
      const found = [...text.matchAll(/([\w-]+)\s*=\s*("[^"]*"|'[^']*'|[^\s>"']+)/g)];
      if (!found.length) return text;
      const m = pick(found);
      const q = chance(0.7) ? '"' : "'";
      const v = pick(attrValues).replaceAll(q, q === '"' ? '&quot;' : '&#39;');
      return text.slice(0, m.index) + `${m[1]}=${q}${v}${q}` + text.slice(m.index + m[0].length);
    }
    case 3: { // rename an attribute, or add one
      const found = [...text.matchAll(/ ([\w-]+)(?==| |>)/g)];
      if (!found.length || chance(0.4)) {
        const tags = [...text.matchAll(/<(section|video|audio|img|iframe|meta)\b/g)];
        if (!tags.length) return text;
        const t = pick(tags);
        const end = t.index + t[0].length;
        const extra = chance(0.5) ? ` ${pick(attrNames)}` : ` ${pick(attrNames)}="${pick(attrValues).replaceAll('"', '&quot;')}"`;
        return text.slice(0, end) + extra + text.slice(end);
      }
      const m = pick(found);
      return text.slice(0, m.index + 1) + pick(attrNames) + text.slice(m.index + m[0].length);
    }
    case 4: { // change a number
      const found = [...text.matchAll(/\d+(?:\.\d+)?/g)];
      if (!found.length) return text;
      const m = pick(found);
      return text.slice(0, m.index) + pick(numbers) + text.slice(m.index + m[0].length);
    }
    case 5: { // rename a tag
      const found = [...text.matchAll(/<\/?([a-zA-Z]+)/g)];
      if (!found.length) return text;
      const m = pick(found);
      const start = m.index + m[0].length - m[1].length;
      return text.slice(0, start) + pick(tagNames) + text.slice(m.index + m[0].length);
    }
    case 6: { // drop, copy or swap lines
      const lines = text.split('\n');
      const i = int(lines.length);
      const j = int(lines.length);
      const r = int(3);
      if (r === 0) lines.splice(i, 1);
      else if (r === 1) lines.splice(i, 0, lines[j]);
      else [lines[i], lines[j]] = [lines[j], lines[i]];
      return lines.join('\n');
    }
    case 7: // a character changed
      if (cps.length) cps[int(cps.length)] = pick(['x', ' ', '"', '<', '>', 'A', '9', '\t', 'ß', '😀']);
      return cps.join('');
    default: // a head or body part that a film may not hold
      cps.splice(at(), 0, pick([
        '<script>x()</script>', '<base href="/">', '<style>@keyframes a {}</style>', '<style>p{animation-name:x}</style>',
        '<style>p{-webkit-animation: x}</style>', '<meta name="viewport" content="width=10">', '<meta name=VIEWPORT content="height=5, width=6">',
        '<link rel=stylesheet href=a.css>', '<title>x</title>', '<p>hi</p>', '<textarea>a</textarea>',
      ]));
      return cps.join('');
  }
}

// ---- Value edits -------------------------------------------------------------------------------

const oddValues = [
  null, true, false, '3', '', ' ', -1, 0, 1, 1.23456, 1.0005, 0.0005, -0.0001, 1e21, 2.5, 8192, 8193, 200, 0.05,
  [], {}, [1], [1, 2], [4, 4], [-1], [2, 1], [0, 0.5], [1, 1], ['a', 1], { x: 1 }, { x: 1, y: 2, w: 0 },
  { x: 1, y: 2, w: 3, h: 4, r: 5, z: 1 }, 'a.mp4', 'b.png', 'c.html', 'd.mp3', 'x"y', 'e\\f.mp4', 'data:x',
  [{ fade: [1, 1] }], [{ fade: [1, 1] }, { fade: [1] }], [{ at: '#a', n: 2, t: [1, 2], s: 2 }], [{ at: null }],
  { 'data-x': 'a"b' }, { alt: "it's & more" }, { class: 'c' }, { foo: 'x' }, { 'data-a': ['"'] }, { 'bad name': 'x' },
  { w: 1280, h: 720 }, { w: 1280 }, { w: '1', h: 2 }, '😀x', ['"'],
];
const fieldNames = [
  'src', 'id', 'at', 'time', 'box', 'size', 'volume', 'speed', 'class', 'style', 'overrides', 'attrs', 'sound',
  'hidden', 'muted', 'locked', 'clips', 'x', 'y', 'w', 'h', 'r', 'fade', 'at', 'n', 'foo', 'stage', 'tracks',
];

// Every object and array inside a value, with the value itself first.
function holders(v, out = []) {
  if (v && typeof v === 'object') {
    out.push(v);
    for (const k of Object.keys(v)) holders(v[k], out);
  }
  return out;
}

function editValue(value) {
  const v = structuredClone(value);
  const tracks = Array.isArray(v.tracks) ? v.tracks : [];
  const clips = tracks.flatMap((t) => (t && Array.isArray(t.clips) ? t.clips : []));
  switch (int(8)) {
    case 0: { // a member set to an odd value, or a new member
      const h = pick(holders(v));
      const keys = Object.keys(h);
      const k = Array.isArray(h) ? (keys.length ? pick(keys) : '0') : (chance(0.7) && keys.length ? pick(keys) : pick(fieldNames));
      h[k] = structuredClone(pick(oddValues));
      break;
    }
    case 1: { // a member removed
      const h = pick(holders(v));
      const keys = Object.keys(h);
      if (keys.length && !Array.isArray(h)) delete h[pick(keys)];
      break;
    }
    case 2: // a new stage
      v.stage = pick([{ w: 1280, h: 720 }, { w: 1080, h: 1920 }, { w: 1920, h: 1080 }, null, { w: 10 }]);
      break;
    case 3: // a clip moved to another track
      if (tracks.length && clips.length) {
        const from = pick(tracks.filter((t) => t && Array.isArray(t.clips) && t.clips.length) ?? []);
        const to = pick(tracks);
        if (from && to && Array.isArray(to.clips)) to.clips.splice(int(to.clips.length + 1), 0, ...from.clips.splice(int(from.clips.length), 1));
      }
      break;
    case 4: // a track removed, or the tracks reversed
      if (chance(0.5)) tracks.splice(int(tracks.length), 1);
      else tracks.reverse();
      break;
    case 5: // a clip edited: its start, its id taken away, a flag on its track
      if (clips.length) {
        const c = pick(clips);
        if (c && typeof c === 'object') {
          const r = int(3);
          if (r === 0) c.at = Math.round(rand() * 10000) / 1000;
          else if (r === 1) delete c.id;
          else c.volume = pick([0, 0.5, 1, 2]);
        }
      }
      if (tracks.length && tracks[0] && typeof tracks[0] === 'object') tracks[0].hidden = chance(0.5);
      break;
    case 6: // a new clip
      if (tracks.length && tracks[0] && Array.isArray(tracks[0].clips)) {
        tracks[0].clips.push(pick([
          { src: 'new.mp4', at: 1, time: [0, 2] }, { src: 'x/y z#?%.png', time: [0, 1.2345], box: { x: 1.2345, y: 0, w: 10 } },
          { src: 'p.html', size: { w: 640, h: 360 }, attrs: { 'data-q': 'say "hi"' } }, { src: 'v.mp4', sound: true, speed: 0.25, volume: 0.12345 },
        ]));
      }
      break;
    default: // a clip duplicated (its id then taken twice)
      if (clips.length && tracks[0] && Array.isArray(tracks[0].clips)) tracks[0].clips.push(structuredClone(pick(clips)));
      break;
  }
  return v;
}

// Whether the module and the engine are to write this value alike: the module raises the browser's
// type error where the engine writes on for tracks or clips lists of other kinds and null tracks or
// clips.
function writable(v) {
  if (!v || typeof v !== 'object') return false;
  if (v.tracks == null) return true;
  if (!Array.isArray(v.tracks)) return false;
  return v.tracks.every((t) => t !== null && (typeof t !== 'object' || t.clips == null ||
    (Array.isArray(t.clips) && t.clips.every((c) => c !== null))));
}

// ---- This side's answers -------------------------------------------------------------------------

function slices(text, spans) {
  return spans.map((s) => text.slice(s.start, s.end));
}

function layoutOf(text, l) {
  return {
    head: text.slice(0, l.bodyStart),
    end: text.slice(l.bodyEnd),
    viewport: l.viewport ? text.slice(l.viewport.start, l.viewport.end) : null,
    bodyTag: l.bodyTag,
    tracks: l.tracks.map((t) => ({
      open: text.slice(t.open.start, t.open.end),
      close: text.slice(t.close.start, t.close.end),
      lead: slices(text, t.lead),
      tail: slices(text, t.tail),
      clips: t.clips.map((c) => ({ text: text.slice(c.start, c.end), lead: slices(text, c.lead), named: c.named })),
    })),
    tail: slices(text, l.tail),
  };
}

function facts(film) {
  const out = [];
  const list = (v) => (Array.isArray(v) ? v : []);
  for (const t of list(film?.tracks)) {
    for (const c of list(t?.clips)) out.push([fd.kindOf(c) ?? '', fd.clipSpeed(c), fd.clipFade(c)]);
  }
  return out;
}

function written(value, before) {
  try {
    return { text: fd.filmHtml(value, before).toWellFormed() };
  } catch (e) {
    if (!(e instanceof TypeError)) throw e;
    return { error: `filmdoc: ${e.message}` };
  }
}

function readCase(text) {
  const r = fd.readFilmFile(text);
  const out = { problems: r.problems, value: r.value ?? null, doc: r.doc ?? null, layout: r.layout ? layoutOf(text, r.layout) : null };
  if (r.value === undefined) return out;
  out.facts = facts(r.value);
  out.again = written(r.value, text);
  out.fresh = written(r.value, '');
  return out;
}

function checkCase(json, before, write) {
  const value = JSON.parse(json);
  const out = { facts: facts(value) };
  const checked = structuredClone(value);
  const r = fd.readFilm(checked);
  out.problems = r.problems;
  out.doc = r.doc ?? null;
  out.whole = r.whole;
  out.value = checked;
  if (write) out.write = written(value, before);
  return out;
}

// ---- The cases -----------------------------------------------------------------------------------

const cases = [];
const texts = [...fixtures, ...seeds];
for (const t of texts) cases.push({ kind: 'R', text: t });
const good = [];
for (let i = 0; i < count; i++) {
  let t = pick(chance(0.8) ? fixtures : seeds);
  const n = 1 + int(3);
  for (let k = 0; k < n; k++) t = mutate(t);
  cases.push({ kind: 'R', text: t });
}
for (const c of cases) {
  const r = fd.readFilmFile(c.text);
  if (r.value !== undefined) good.push({ value: r.value, text: c.text });
}
for (let i = 0; i < count && good.length; i++) {
  const from = pick(good);
  let v = from.value;
  const n = 1 + int(3);
  for (let k = 0; k < n; k++) v = editValue(v);
  const before = chance(0.8) ? from.text : pick(good).text;
  const kind = writable(v) ? 'C' : 'K';
  cases.push({ kind, json: JSON.stringify(v), before });
}
// Whole-film shapes.
for (const v of [null, 3, [], {}, { clips: [] }, { clips: [], tracks: [] }, { tracks: {} }, { stage: { w: 1920.5, h: 1 }, tracks: [] },
  { stage: 'x', tracks: [] }, { stage: { w: 1, h: 1, d: 1 }, tracks: [] }, { tracks: [5, null, { clips: 3 }, { clips: [4] }] }]) {
  cases.push({ kind: writable(v) ? 'C' : 'K', json: JSON.stringify(v), before: '' });
}

// Clips and tracks of shapes that the tag text refuses, each raising its own error first.
const odd = [
  { box: 'str' }, { box: { y: 'a' } }, { box: { x: null, y: 1 } }, { box: { x: 1, y: 2, w: '3', h: [] } }, { time: [] },
  { time: [1, 'a'] }, { time: 5 }, { time: 'ab' }, { time: { 0: 1, length: 2 } }, { src: null }, { src: 5 }, { src: ['a.mp4'] },
  { src: 'data:x?#' }, { attrs: { 'bad name': 'x' } }, { attrs: { 'data-a': ['"'] } }, { attrs: { 'data-a': 5 } }, { attrs: 'ab' },
  { attrs: { 'data-q': 'say "hi" & \'bye\'' } }, { size: { w: '"', h: 1 } }, { size: 'x' }, { speed: '"' }, { speed: [1, 2] },
  { volume: 0 }, { volume: -0 }, { volume: true }, { overrides: 'ab' }, { overrides: { length: 1 } }, { overrides: [] }, { at: 'x' },
  { at: 1e21 }, { at: -0.0004 }, { class: 5 }, { style: ['a', 'b'] }, { id: 7 }, { id: 'q"&' }, { sound: 1 }, { src: 'x.txt' },
];
for (const o of odd) {
  const clip = { src: 'a.mp4', ...o };
  cases.push({ kind: 'C', json: JSON.stringify({ tracks: [{ clips: [clip] }] }), before: pick(good).text });
}
for (const t of [{ attrs: { 'x y': 1 } }, { attrs: { id: 'a"b', 'data-n': 2 } }, { attrs: 'ab', hidden: 1, muted: 'x', locked: [] }, 5, 'ab', []]) {
  cases.push({ kind: 'C', json: JSON.stringify({ stage: { w: 640, h: 360 }, tracks: [t] }), before: pick(good).text });
}
for (const st of [{ w: '"', h: 1 }, { w: 1, h: 'a"' }, 'x', 5, { w: [1, 2], h: {} }]) {
  cases.push({ kind: 'C', json: JSON.stringify({ stage: st, tracks: [] }), before: chance(0.5) ? '' : pick(good).text });
}

const encoder = new TextEncoder();
const parts = [];
for (const c of cases) {
  const body = encoder.encode(c.kind === 'R' ? c.text : `${c.json}\u0000${c.before}`);
  parts.push(encoder.encode(`${c.kind}${body.length}:`), body);
}
const run = spawnSync(prog, [], { input: Buffer.concat(parts), maxBuffer: 1 << 30 });
if (run.status !== 0) {
  console.error(`filmdoc-dump failed (${run.status ?? run.signal}): ${run.stderr}`);
  process.exit(1);
}
const engine = run.stdout.toString('utf8').split('\n');

let failed = 0;
const seen = { problems: 0, good: 0, errors: 0 };
cases.forEach((c, i) => {
  const answer = c.kind === 'R' ? readCase(c.text) : checkCase(c.json, c.before, c.kind === 'C');
  seen[answer.problems.length ? 'problems' : 'good']++;
  for (const w of [answer.again, answer.fresh, answer.write]) if (w?.error) seen.errors++, process.env.FILM_DOC_AGREE_SHOW && console.log(`E ${w.error}`);
  if (process.env.FILM_DOC_AGREE_SHOW) for (const p of answer.problems) console.log(`${c.kind} ${p}`);
  const mine = JSON.stringify(answer);
  if (mine === engine[i]) return;
  failed++;
  if (failed <= 5) {
    let at = 0;
    while (at < mine.length && mine[at] === engine[i]?.[at]) at++;
    console.error(`case ${i} (${c.kind}) differs at ${at}:`);
    console.error(`  input:  ${JSON.stringify(c.kind === 'R' ? c.text : c.json).slice(0, 600)}`);
    if (c.kind !== 'R') console.error(`  before: ${JSON.stringify(c.before).slice(0, 300)}`);
    console.error(`  module: …${mine.slice(Math.max(0, at - 120), at + 200)}`);
    console.error(`  engine: …${(engine[i] ?? '(none)').slice(Math.max(0, at - 120), at + 200)}`);
  }
});
const kinds = cases.reduce((m, c) => ({ ...m, [c.kind]: (m[c.kind] ?? 0) + 1 }), {});
console.log(`compared ${cases.length} cases (${kinds.R} texts, ${(kinds.C ?? 0) + (kinds.K ?? 0)} values, ${kinds.C ?? 0} of them written): ` +
  `${seen.good} good, ${seen.problems} with problems, ${seen.errors} writes refused`);
console.log(`${cases.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
