// The film document in the browser: reads film.html into the film value, checks it, writes a changed
// value back, and tells the player what each clip plays, when, how loud and where. The engine reads
// and writes films by the same rules with the same problem texts, so a film that one side accepts the
// other accepts and every clip lands on the same seconds and the same place of the stage. Positions
// in a layout are indices into the JavaScript string. Plain JavaScript without imports: pages load
// it unchanged. The engine serves it beside the film runtime's modules (as __film/film-doc.mjs) and
// the editor builds it in (as @film-doc), so it lives in web/shared/, outside both.

export const FILM_FILE = 'film.html';
export const DEFAULT_STAGE = Object.freeze({ w: 1920, h: 1080 });
export const SPEED_MIN = 0.1;
export const SPEED_MAX = 100;
export const MEDIA_RATE_MIN = 1 / 16;
export const MEDIA_RATE_MAX = 16;

// Whether a browser plays media at the rate (NaN does not play).
export function mediaPlays(rate) {
  return rate >= MEDIA_RATE_MIN - 1e-9 && rate <= MEDIA_RATE_MAX + 1e-9;
}

// ---- Clip kinds ------------------------------------------------------------------------------------

const STILL_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'webp', 'avif', 'gif', 'bmp', 'svg']);
const VIDEO_EXTENSIONS = new Set(['mp4', 'm4v', 'mov', 'webm', 'mkv', 'avi', 'ogv']);
const SOUND_EXTENSIONS = new Set([
  'mp3', 'm4a', 'wav', 'aac', 'ogg', 'oga', 'opus', 'flac', 'aif', 'aiff', 'weba',
]);

// Whether a src names a still picture: a dot after the first character and a still extension.
export function isStill(src) {
  if (typeof src !== 'string') return false;
  const dot = src.lastIndexOf('.');
  return dot > 0 && STILL_EXTENSIONS.has(jsLower(src.slice(dot + 1)));
}

const SFX_FOLDERS = new Set([
  'sfx', 'fx', 'effect', 'effects', 'soundeffect', 'soundeffects', 'sound-effect', 'sound-effects',
]);
const MUSIC_FOLDERS = new Set(['music', 'bgm']);
const VOICE_FOLDERS = new Set(['vo', 'voice', 'voices', 'voiceover', 'voice-over', 'narration']);
const MUSIC_WORDS =
  /(?:^|[^a-z])(?:bed|music|song|soundtrack|score|theme|loop|ambient|ambience|beat)(?![a-z])/;
const SFX_WORDS = /(?:^|[^a-z])(?:sfx|fx|hit|whoosh|swoosh|riser|impact|ding|chime)(?![a-z])/;

// What a sound is for: "sfx", "music" or "voice". The nearest telling folder decides, then words of
// the file name; a sound that says nothing (a video's own sound among them) is a voice.
export function soundRole(src) {
  const parts = String(src).toLowerCase().split('/');
  const file = parts.pop();
  for (let i = parts.length - 1; i >= 0; i--) {
    const folder = parts[i];
    if (SFX_FOLDERS.has(folder)) return 'sfx';
    if (MUSIC_FOLDERS.has(folder)) return 'music';
    if (VOICE_FOLDERS.has(folder)) return 'voice';
  }
  if (MUSIC_WORDS.test(file)) return 'music';
  if (SFX_WORDS.test(file)) return 'sfx';
  return 'voice';
}

const ADDRESS = /^[a-zA-Z][a-zA-Z0-9+.-]*:/;
const HREF_ESCAPES = { '%': '%25', '#': '%23', '?': '%3F' };

// A clip's src as an address: one with a scheme as written, a path with %, # and ? escaped.
export function srcHref(src) {
  const text = jsStr(src);
  if (ADDRESS.test(text)) return text;
  return src.replace(/[%#?]/g, (c) => HREF_ESCAPES[c]);
}

// Whether a src names a web page (.htm or .html, in any case).
export function isPage(src) {
  return typeof src === 'string' && /\.html?$/i.test(src);
}

// "page", "still", "video", "sound", or null for a src that is no clip (or no text).
export function clipKind(src) {
  if (typeof src !== 'string') return null;
  if (isPage(src)) return 'page';
  if (isStill(src)) return 'still';
  const dot = src.lastIndexOf('.');
  const ext = jsLower(dot < 0 ? src : src.slice(dot + 1));
  if (VIDEO_EXTENSIONS.has(ext)) return 'video';
  if (SOUND_EXTENSIONS.has(ext)) return 'sound';
  return null;
}

// A clip's kind; a clip of a video file's sound alone is a sound.
export function kindOf(clip) {
  if (clip == null) return null;
  const kind = clipKind(clip.src);
  return kind === 'video' && clip.sound === true ? 'sound' : kind;
}

// Whether a clip of the src draws a picture.
export function hasPicture(src) {
  const kind = clipKind(src);
  return kind !== null && kind !== 'sound';
}

// The id a clip without one gets: the file's stem, made unique with "-2", "-3"... (used is only read).
export function clipIdFor(src, used) {
  const slash = Math.max(src.lastIndexOf('/'), src.lastIndexOf('\\'));
  let stem = src.slice(slash + 1).replace(/\.[A-Za-z0-9]+$/, '');
  stem = stem.replace(/[^\p{L}\p{N}_-]+/gu, '-').replace(/^-+|-+$/g, '');
  if (stem === '') stem = 'clip';
  if (!used.has(stem)) return stem;
  for (let k = 2; ; k++) {
    const id = `${stem}-${k}`;
    if (!used.has(id)) return id;
  }
}

// ---- Text rules ------------------------------------------------------------------------------------

// JavaScript white space (what trim removes).
function isSpaceCode(c) {
  return (
    (c >= 0x09 && c <= 0x0d) || c === 0x20 || c === 0xa0 || c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 || c === 0x202f ||
    c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

function spaceAt(s, i) {
  return i < s.length && isSpaceCode(s.charCodeAt(i));
}

function skipSpace(s, i) {
  while (spaceAt(s, i)) i++;
  return i;
}

function isBlank(s) {
  return s.trim() === '';
}

// Lower case character by character, so no neighbour changes a letter (a final sigma stays σ).
function jsLower(s) {
  if (/^[\x00-\x7f]*$/.test(s)) return s.toLowerCase();
  let out = '';
  for (const ch of s) out += ch.toLowerCase();
  return out;
}

function asciiLowerCode(c) {
  return c >= 0x41 && c <= 0x5a ? c + 32 : c;
}

// Whether s holds word at i, ASCII letters folded only.
function foldAt(s, i, word) {
  if (s.length - i < word.length) return false;
  for (let k = 0; k < word.length; k++) {
    if (asciiLowerCode(s.charCodeAt(i + k)) !== asciiLowerCode(word.charCodeAt(k))) return false;
  }
  return true;
}

function isAsciiLetter(c) {
  return (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
}

function isDigit(c) {
  return c >= 0x30 && c <= 0x39;
}

// The first `units` UTF-16 units; a character split in half gives U+FFFD.
function slice16(s, units) {
  if (s.length <= units) return s;
  const c = s.charCodeAt(units - 1);
  const d = s.charCodeAt(units);
  if (c >= 0xd800 && c <= 0xdbff && d >= 0xdc00 && d <= 0xdfff) {
    return s.slice(0, units - 1) + '\ufffd';
  }
  return s.slice(0, units);
}

// The browser's number of a text, and whether it is finite.
function toNumber(s) {
  const value = Number(s);
  return { value, ok: Number.isFinite(value) };
}

const CLOCK = /^(?:(\d+):)?(\d{1,2}):(\d{1,2}(?:\.\d+)?)$/;

// One time of a media fragment to seconds; ok is whether it has the form of a time.
function fragmentSeconds(s) {
  if (s.startsWith('npt:')) s = s.slice(4);
  s = s.trim();
  if (s === '') return { value: 0, ok: true };
  if (/^\d+(?:\.\d+)?$/.test(s)) return { value: Number(s), ok: true };
  const m = CLOCK.exec(s);
  if (m) {
    const h = m[1] === undefined ? 0 : Number(m[1]);
    return { value: h * 3600 + Number(m[2]) * 60 + Number(m[3]), ok: true };
  }
  return { value: 0, ok: false };
}

// A style attribute's declarations in order, [property, value] each; ";" inside quotes or
// parentheses does not end one.
export function declarations(style) {
  const out = [];
  const take = (d) => {
    const colon = d.indexOf(':');
    if (colon > 0) {
      out.push([jsLower(d.slice(0, colon).trim()), d.slice(colon + 1).trim()]);
      return;
    }
    const whole = d.trim();
    if (whole !== '') out.push([jsLower(whole), '']);
  };
  let quote = '';
  let depth = 0;
  let from = 0;
  for (let i = 0; i < style.length; i++) {
    const c = style[i];
    if (quote) {
      if (c === quote) quote = '';
    } else if (c === '"' || c === "'") {
      quote = c;
    } else if (c === '(') {
      depth++;
    } else if (c === ')') {
      if (depth > 0) depth--;
    } else if (c === ';' && depth === 0) {
      take(style.slice(from, i));
      from = i + 1;
    }
  }
  take(style.slice(from));
  return out;
}

const AMOUNT = { px: /^(-?\d+(?:\.\d+)?|-?\.\d+)px$/, deg: /^(-?\d+(?:\.\d+)?|-?\.\d+)deg$/ };

// A CSS amount in the unit ("px" or "deg"), or the bare "0".
function amount(value, unit) {
  const t = value.trim();
  const m = AMOUNT[unit].exec(t);
  if (m) return { value: Number(m[1]), ok: true };
  if (t === '0') return { value: 0, ok: true };
  return { value: 0, ok: false };
}

// The file path a src value names: runs of percent escapes that spell UTF-8 are decoded.
function srcPath(src) {
  if (ADDRESS.test(src)) return src;
  return src.replace(/(?:%[0-9a-fA-F]{2})+/g, (run) => {
    try {
      return decodeURIComponent(run);
    } catch {
      return run;
    }
  });
}

const ENTITIES = new Map([
  ['amp', '&'], ['lt', '<'], ['gt', '>'], ['quot', '"'], ['apos', "'"], ['nbsp', '\u00a0'],
]);

// An attribute value with its character references replaced.
function decode(v) {
  if (!v.includes('&')) return v;
  return v.replace(/&(#[xX][0-9a-fA-F]+|#\d+|[a-zA-Z]+);/g, (whole, ref) => {
    if (ref[0] !== '#') return ENTITIES.get(ref.toLowerCase()) ?? whole;
    const hex = ref[1] === 'x' || ref[1] === 'X';
    const digits = ref.slice(hex ? 2 : 1).replace(/^0+/, '');
    const n = digits === '' ? 0 : parseInt(digits, hex ? 16 : 10);
    if (digits.length > 10 || n > 2147483647) return whole;
    if ((n >= 0xd800 && n <= 0xdfff) || n > 0x10ffff) return '\ufffd';
    return String.fromCodePoint(n);
  });
}

// ---- Scanning markup -------------------------------------------------------------------------------

const RAW_TEXT = new Set([
  'script', 'style', 'iframe', 'textarea', 'title', 'xmp', 'noembed', 'noframes', 'noscript',
]);
const TAG_WINDOW = 64;
const ATTR_NAME_UNITS = 256;

function nameChar(c) {
  return isAsciiLetter(c) || isDigit(c) || c === 0x2d;
}

// Where the end tag of a raw-text element begins at or after `from`, and where it ends.
function rawEnd(t, from, name) {
  let p = from;
  for (;;) {
    const q = t.indexOf('</', p);
    if (q < 0) return null;
    let k = q + 2;
    if (foldAt(t, k, name)) {
      k = skipSpace(t, k + name.length);
      if (t[k] === '>') return [q, k + 1];
    }
    p = q + 2;
  }
}

// The marks of a text, in order: open, close, comment, doctype and text, with their places.
function markup(t) {
  const out = [];
  const n = t.length;
  const text = (a, b, raw) => {
    if (a < b) out.push({ typ: 'text', name: '', attrs: [], start: a, end: b, selfClosing: false, text: t.slice(a, b), raw });
  };
  const plain = (typ, a, b) => {
    out.push({ typ, name: '', attrs: [], start: a, end: b, selfClosing: false, text: '', raw: false });
  };
  let pos = 0;
  while (pos < n) {
    const lt = t.indexOf('<', pos);
    if (lt < 0) {
      text(pos, n, false);
      break;
    }
    text(pos, lt, false);
    if (t.startsWith('<!--', lt)) {
      const c = t.indexOf('-->', lt + 4);
      const end = c < 0 ? n : c + 3;
      plain('comment', lt, end);
      pos = end;
      continue;
    }
    if (t[lt + 1] === '!' || t[lt + 1] === '?') {
      const c = t.indexOf('>', lt + 2);
      const end = c < 0 ? n : c + 1;
      plain('doctype', lt, end);
      pos = end;
      continue;
    }
    const lim = Math.min(n, lt + TAG_WINDOW);
    let i = lt + 1;
    let close = false;
    if (i < lim && t[i] === '/') {
      close = true;
      i++;
    }
    if (i >= lim || !isAsciiLetter(t.charCodeAt(i))) {
      text(lt, lt + 1, false);
      pos = lt + 1;
      continue;
    }
    const nameStart = i;
    while (i < lim && nameChar(t.charCodeAt(i))) i++;
    const m = {
      typ: close ? 'close' : 'open', name: t.slice(nameStart, i).toLowerCase(), attrs: [],
      start: lt, end: n, selfClosing: false, text: '', raw: false,
    };
    for (;;) {
      i = skipSpace(t, i);
      if (i >= n) {
        m.end = n;
        break;
      }
      const c = t[i];
      if (c === '>') {
        m.end = i + 1;
        break;
      }
      if (c === '/') {
        if (t[i + 1] === '>') {
          m.end = i + 2;
          m.selfClosing = true;
          break;
        }
        i++;
        continue;
      }
      const as = i;
      let units = 0;
      while (i < n) {
        const d = t[i];
        if (d === '"' || d === "'" || d === '/' || d === '=' || d === '>' || spaceAt(t, i)) break;
        const code = t.charCodeAt(i);
        const low = t.charCodeAt(i + 1);
        const u = code >= 0xd800 && code <= 0xdbff && low >= 0xdc00 && low <= 0xdfff ? 2 : 1;
        if (units + u > ATTR_NAME_UNITS) break;
        units += u;
        i += u;
      }
      if (i === as) {
        i++;
        continue;
      }
      const a = { name: jsLower(t.slice(as, i)), value: '', start: as, end: i, bare: true };
      let j = skipSpace(t, i);
      if (t[j] === '=') {
        j = skipSpace(t, j + 1);
        if (t[j] === '"' || t[j] === "'") {
          const q = t.indexOf(t[j], j + 1);
          const ve = q < 0 ? n : q;
          a.value = decode(t.slice(j + 1, ve));
          a.end = q < 0 ? n : q + 1;
        } else {
          const vs = j;
          while (j < n && t[j] !== '>' && !spaceAt(t, j)) j++;
          a.value = decode(t.slice(vs, j));
          a.end = j;
        }
        a.bare = false;
        i = a.end;
      }
      m.attrs.push(a);
    }
    out.push(m);
    pos = m.end;
    if (!close && RAW_TEXT.has(m.name)) {
      const found = rawEnd(t, m.end, m.name);
      if (!found) {
        text(m.end, n, true);
        pos = n;
      } else {
        text(m.end, found[0], true);
        out.push({ typ: 'close', name: m.name, attrs: [], start: found[0], end: found[1], selfClosing: false, text: '', raw: false });
        pos = found[1];
      }
    }
  }
  return out;
}

// ---- Reading film.html -----------------------------------------------------------------------------

const HEAD_TAGS = new Set(['html', 'head', 'meta', 'link', 'style', 'title', 'base', 'script', 'noscript']);
const VOID_TAGS = new Set([
  'img', 'meta', 'link', 'br', 'hr', 'base', 'input', 'source', 'track', 'col', 'area', 'embed', 'param', 'wbr',
]);
const KIND_OF_TAG = new Map([['iframe', 'page'], ['video', 'video'], ['img', 'still'], ['audio', 'sound']]);
const TAG_OF_KIND = new Map([['page', 'iframe'], ['video', 'video'], ['still', 'img'], ['sound', 'audio']]);
const TRACK_FLAGS = ['hidden', 'muted', 'locked'];
const CLIP_ATTRIBUTES = new Set(['id', 'src', 'at', 'speed', 'volume', 'muted', 'size', 'class', 'style', 'overrides']);
const BOX_OF_PROP = new Map([['left', 'x'], ['top', 'y'], ['width', 'w'], ['height', 'h'], ['rotate', 'r']]);
const PLACING = new Set([
  'position', 'inset', 'right', 'bottom', 'margin', 'transform', 'translate', 'scale', 'z-index', 'visibility', 'display',
]);
const KEPT_TRACK_ATTRIBUTE = /^(id|class|title|lang|dir|data-[a-z0-9-]+|aria-[a-z]+)$/;
const KEPT_ATTRIBUTE = /^(alt|title|lang|dir|data-[a-z0-9-]+|aria-[a-z]+)$/;
const TIMED = /^(animation|transition)(-|$)/;

const STILL_CSS =
  "a film's CSS holds still — what moves is a web page of its own, a clip (its animation runs on the clip's time; in film.html it would run on the film's).";
const NO_SOUND = 'has no sound: a sound is a clip of its own, an <audio> (or a <video>\'s own sound).';
const SIZE_TEXT = 'size is the px a web page is laid out at: a file has its own size.';
const NOT_OF_KIND = {
  page: { volume: `a page ${NO_SOUND}`, muted: `a page ${NO_SOUND}`, speed: 'a page has no speed: its own frame(t) decides how fast it moves.' },
  video: { size: SIZE_TEXT },
  still: {
    volume: `a still ${NO_SOUND}`, muted: `a still ${NO_SOUND}`,
    speed: 'a still has no speed: it holds for as long as its #t=0,length.', size: SIZE_TEXT,
  },
  sound: { style: 'a sound has no look: it is heard, not seen.', size: SIZE_TEXT },
};

const HINT_AT = 'at="…" (the film second it starts at)';
const HINT_DURATION = 'src="…#t=start,end" (which seconds of the file it plays; a still, or a page without a duration: #t=0,length)';
const HINT_TRACK = 'nothing: a clip\'s track is the <section> it is in (the first section is on top)';
const HINT_PLAYS = 'nothing: the film plays its clips itself';
const HINT_LOADS = 'nothing: the film loads its clips itself';
const ATTRIBUTE_HINTS = new Map([
  ['time', 'the part of the file goes on src as a media fragment: src="a.mp4#t=2,6" (its seconds 2 to 6)'],
  ['start', HINT_AT], ['data-start', HINT_AT], ['offset', HINT_AT],
  ['duration', HINT_DURATION], ['data-duration', HINT_DURATION],
  ['end', 'src="…#t=start,end" (which seconds of the file it plays)'],
  ['data-track-index', HINT_TRACK], ['track', HINT_TRACK],
  ['width', 'style="width: …px" (stage px)'], ['height', 'style="height: …px" (stage px)'],
  ['rate', 'speed="…"'], ['playbackrate', 'speed="…"'],
  ['gain', 'volume="…" (1 is the file\'s own level, 0 silent)'],
  ['autoplay', HINT_PLAYS], ['controls', HINT_PLAYS], ['playsinline', HINT_PLAYS],
  ['loop', 'nothing: the film plays its clips itself; a clip plays its part of the file once'],
  ['preload', HINT_LOADS], ['loading', HINT_LOADS],
  ['poster', 'nothing: a video shows its own frames'],
  ['frameborder', 'nothing: a page clip has no border'],
  ['scrolling', 'nothing: a page clip never scrolls'],
  ['allow', 'nothing'], ['allowfullscreen', 'nothing'],
]);

const WHAT_KIND = {
  page: 'a web page, a clip of <iframe>', video: 'a video, a clip of <video>',
  still: 'a still, a clip of <img>', sound: 'a sound, a clip of <audio>',
};
const FOR_TAG = { iframe: 'a web page (.html)', video: 'a video', img: 'a still', audio: 'a sound' };

function firstAttr(m, name) {
  return m.attrs.find((a) => a.name === name);
}

// How an element is called in a problem: <video id="intro">, <img src="a.png"> or <audio>.
function named(m) {
  const id = firstAttr(m, 'id');
  const src = firstAttr(m, 'src');
  if (id && id.value !== '') return `<${m.name} id="${id.value}">`;
  if (src && src.value !== '') return `<${m.name} src="${src.value}">`;
  return `<${m.name}>`;
}

function spaceBefore(s, i) {
  return i > 0 && isSpaceCode(s.charCodeAt(i - 1));
}

// A head style that moves in time: "@keyframes", or an animation or transition property.
function movingCSS(css) {
  for (let i = 0; i < css.length; i++) {
    const c = css[i];
    if (c === '@' && foldAt(css, i + 1, 'keyframes')) return true;
    if (c !== 'a' && c !== 'A' && c !== 't' && c !== 'T') continue;
    if (i > 0 && css[i - 1] !== ';' && css[i - 1] !== '{' && !spaceBefore(css, i)) continue;
    let j;
    if (foldAt(css, i, 'animation')) j = i + 9;
    else if (foldAt(css, i, 'transition')) j = i + 10;
    else continue;
    if (css[j] === '-') {
      let k = j + 1;
      while (k < css.length && (isAsciiLetter(css.charCodeAt(k)) || css[k] === '-')) k++;
      if (k === j + 1) continue;
      j = k;
    }
    j = skipSpace(css, j);
    if (css[j] === ':') return true;
  }
  return false;
}

// One dimension of a viewport's content: the digits of the first "word=" at the start or after
// ",", ";" or white space; 0 without one.
function viewportDim(content, word) {
  for (let i = 0; i + word.length <= content.length; i++) {
    if (!foldAt(content, i, word)) continue;
    if (i > 0 && content[i - 1] !== ',' && content[i - 1] !== ';' && !spaceBefore(content, i)) continue;
    let j = skipSpace(content, i + word.length);
    if (content[j] !== '=') continue;
    j = skipSpace(content, j + 1);
    let k = j;
    while (k < content.length && isDigit(content.charCodeAt(k))) k++;
    if (k === j) continue;
    return Number(content.slice(j, k));
  }
  return 0;
}

// A size attribute: W x H, with "x", "X" or "×" between and white space around.
function readSize(s) {
  let i = skipSpace(s, 0);
  let j = i;
  while (j < s.length && isDigit(s.charCodeAt(j))) j++;
  if (j === i) return null;
  const w = Number(s.slice(i, j));
  j = skipSpace(s, j);
  if (s[j] !== 'x' && s[j] !== 'X' && s[j] !== '×') return null;
  i = skipSpace(s, j + 1);
  j = i;
  while (j < s.length && isDigit(s.charCodeAt(j))) j++;
  if (j === i) return null;
  const h = Number(s.slice(i, j));
  return skipSpace(s, j) === s.length ? { w, h } : null;
}

// Reads one clip element into its value, or null when the element has a problem.
function clipOfTag(tag, clipName, problems) {
  const before = problems.length;
  const kind = KIND_OF_TAG.get(tag.name);
  const clip = {};
  let kept;
  let muted = false;
  const box = [];
  const problem = (text) => problems.push(`${clipName}: ${text}`);
  const keep = (a) => {
    kept ??= {};
    kept[a.name] = a.value;
  };
  for (let ai = 0; ai < tag.attrs.length; ai++) {
    const a = tag.attrs[ai];
    const name = a.name;
    // Of an attribute written more than once a browser keeps the first: the repeats are not read.
    let seen = 0;
    for (let j = 0; j < ai; j++) if (tag.attrs[j].name === name) seen++;
    if (seen === 1) problem(`${name} is written twice — a browser takes the first, while the film would take the last: write it once.`);
    if (seen > 0) continue;
    if (kind === 'sound' && name === 'class') {
      if (!isBlank(a.value)) keep(a);
      continue;
    }
    const why = Object.hasOwn(NOT_OF_KIND[kind], name) ? NOT_OF_KIND[kind][name] : undefined;
    if (why) {
      problem(why);
      continue;
    }
    if (!CLIP_ATTRIBUTES.has(name)) {
      const hint = ATTRIBUTE_HINTS.get(name);
      if (hint !== undefined) problem(`${name} is not an attribute of a clip → ${hint}.`);
      else if (KEPT_ATTRIBUTE.test(name)) keep(a);
      else problem(`${name} is not an attribute of a clip (a clip takes id, src, at, speed, volume, muted, class and style).`);
      continue;
    }
    if (name === 'id') {
      if (a.value !== '') clip.id = a.value;
    } else if (name === 'src') {
      const v = a.value;
      const hash = v.indexOf('#');
      clip.src = srcPath(hash < 0 ? v : v.slice(0, hash));
      if (hash < 0) continue;
      const frag = v.slice(hash + 1);
      let form = frag.startsWith('t=');
      let startText = '';
      let endText = '';
      let hasEnd = false;
      if (form) {
        const rest = frag.slice(2);
        const comma = rest.indexOf(',');
        startText = comma < 0 ? rest : rest.slice(0, comma);
        if (comma >= 0) {
          hasEnd = true;
          endText = rest.slice(comma + 1);
          if (/[\n\r\u2028\u2029]/.test(endText)) form = false;
        }
      }
      let start = { value: 0, ok: false };
      let end = { value: 0, ok: false };
      if (form) {
        start = fragmentSeconds(startText);
        if (hasEnd) end = fragmentSeconds(endText);
      }
      if (!form || !start.ok || (hasEnd && !end.ok)) {
        let text = `src's fragment says which seconds of the file it plays, like src="a.mp4#t=2,6" (2 s to 6 s) or "#t=2" (2 s to the end) — "${v.slice(hash)}" is not that.`;
        if (!form) text += " A # in the file's name is written %23.";
        problem(text);
        continue;
      }
      if (hasEnd) clip.time = [start.value, end.value];
      else if (start.value > 0) clip.time = [start.value];
    } else if (name === 'class') {
      if (isBlank(a.value)) continue;
      clip.class = a.value.split(/\s+/).filter((w) => w !== '').join(' ');
    } else if (name === 'size') {
      const size = readSize(a.value);
      if (!size) {
        problem(`size is the px the page is laid out at, width x height, like size="1920x1080" — "${a.value}" is not.`);
        continue;
      }
      clip.size = size;
    } else if (name === 'muted') {
      muted = true;
    } else if (name === 'overrides') {
      let parsed;
      try {
        parsed = readJSON(a.value);
      } catch {
        problem("overrides is Studio's list of the person's changes, as JSON — it does not read as JSON.");
        continue;
      }
      clip.overrides = parsed;
    } else if (name === 'style') {
      const rest = [];
      for (const [property, value] of declarations(a.value)) {
        const field = BOX_OF_PROP.get(property);
        if (field) {
          const n = amount(value, field === 'r' ? 'deg' : 'px');
          if (!n.ok) {
            if (field === 'r') problem(`rotate is degrees, like rotate: 8deg — "${value}" is not.`);
            else problem(`${property} is stage px, like ${property}: 120px — "${value}" is not.`);
            continue;
          }
          clip.box ??= {};
          const had = box.find((e) => e[0] === field);
          if (had) had[1] = n.value;
          else box.push([field, n.value]);
        } else if (PLACING.has(property)) {
          problem(`${property} would move the clip — a picture is placed by left, top, width, height and rotate in its style.`);
        } else if (TIMED.test(property)) {
          problem(STILL_CSS);
        } else {
          rest.push(`${property}: ${value}`);
        }
      }
      if (rest.length) clip.style = rest.join('; ');
    } else {
      const n = toNumber(a.value);
      if (isBlank(a.value) || !n.ok) {
        if (name === 'at') problem(`at is a number of seconds (the film second it starts at) — "${a.value}" is not.`);
        else problem(`${name} is a number — "${a.value}" is not.`);
        continue;
      }
      clip[name] = n.value;
    }
  }
  if (clip.box !== undefined) {
    const b = { x: 0, y: 0 };
    for (const [f, v] of box) b[f] = v;
    clip.box = b;
  }
  if (muted) clip.volume = 0;
  if (kept !== undefined) clip.attrs = kept;
  const src = clip.src ?? '';
  const srcKind = clipKind(src);
  const sound = tag.name === 'audio' && srcKind === 'video';
  if (sound) clip.sound = true;
  if (src === '') {
    problem('a clip needs src, its file (relative to film.html).');
  } else if (srcKind !== kind && !sound) {
    problem(`"${src}" is ${WHAT_KIND[srcKind] ?? 'no clip a film plays (a web page, a video, a picture or a sound)'} — <${tag.name}> is for ${FOR_TAG[tag.name]}.`);
  }
  return problems.length === before ? clip : null;
}

// The engine holds films as UTF-8 and nests JSON at most this deep.
const MAX_DEPTH = 2048;
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g;

function nestsTooDeep(text) {
  let depth = 0;
  let inString = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (inString) {
      if (c === '\\') i++;
      else if (c === '"') inString = false;
    } else if (c === '"') {
      inString = true;
    } else if (c === '[' || c === '{') {
      if (++depth > MAX_DEPTH) return true;
    } else if (c === ']' || c === '}') {
      depth--;
    }
  }
  return false;
}

// Lone surrogates read as U+FFFD, as the engine's UTF-8 text holds them.
function wellFormed(v) {
  if (typeof v === 'string') return v.replace(LONE_SURROGATE, '\ufffd');
  if (Array.isArray(v)) return v.map(wellFormed);
  if (v === null || typeof v !== 'object') return v;
  const out = {};
  for (const k of Object.keys(v)) {
    Object.defineProperty(out, wellFormed(k), { value: wellFormed(v[k]), writable: true, enumerable: true, configurable: true });
  }
  return out;
}

// JSON text read as the engine reads it.
function readJSON(text) {
  const value = JSON.parse(text);
  if (text.length > MAX_DEPTH && nestsTooDeep(text)) throw new SyntaxError('JSON nests too deep');
  return /\\u[dD][89a-fA-F]/.test(text) ? wellFormed(value) : value;
}

function isWordCode(c) {
  return isAsciiLetter(c) || isDigit(c) || c === 0x5f;
}

// "[digits]" at pos: the index and the position after "]", or null.
function bracketIndex(s, pos) {
  if (s[pos] !== '[') return null;
  let j = pos + 1;
  let n = 0;
  while (j < s.length && isDigit(s.charCodeAt(j))) {
    if (n > 2 ** 40) return null;
    n = n * 10 + (s.charCodeAt(j) - 0x30);
    j++;
  }
  if (j === pos + 1 || s[j] !== ']') return null;
  return [n, j + 1];
}

// The end of a quoted src (a space, a double quote, no double quotes, a double quote) at pos.
function quotedAfter(s, pos) {
  if (s[pos] === ' ' && s[pos + 1] === '"') {
    const close = s.indexOf('"', pos + 2);
    if (close >= 0) return close + 1;
  }
  return pos;
}

// Rewrites the value's places in a check problem as places in the file.
function placeLines(p, lines) {
  let out = '';
  let i = 0;
  while (i < p.length) {
    const at = p.indexOf('tracks[', i);
    if (at < 0) break;
    out += p.slice(i, at);
    const t = (at > 0 && isWordCode(p.charCodeAt(at - 1))) ? null : bracketIndex(p, at + 6);
    if (!t) {
      out += p.slice(at, at + 7);
      i = at + 7;
      continue;
    }
    const c = p.startsWith('.clips', t[1]) ? bracketIndex(p, t[1] + 6) : null;
    if (c) {
      const end = quotedAfter(p, c[1]);
      if (t[0] < lines.length && c[0] < lines[t[0]].clips.length) out += `film.html:${lines[t[0]].clips[c[0]]}`;
      else out += p.slice(at, end);
      i = end;
      continue;
    }
    const end = quotedAfter(p, t[1]);
    if (t[0] < lines.length) out += `film.html:${lines[t[0]].line} <section>`;
    else out += p.slice(at, end);
    i = end;
  }
  return out + p.slice(i);
}

class LineIndex {
  constructor(text) {
    this.feeds = [];
    for (let i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1)) this.feeds.push(i);
  }

  lineAt(pos) {
    let lo = 0;
    let hi = this.feeds.length;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (this.feeds[mid] < pos) lo = mid + 1;
      else hi = mid;
    }
    return lo + 1;
  }
}

function readText(text) {
  const marks = markup(text);
  const lines = new LineIndex(text);
  const problems = [];
  const layout = { bodyStart: text.length, bodyEnd: text.length, viewport: null, tracks: [], tail: [], bodyTag: false };
  let stage = { w: DEFAULT_STAGE.w, h: DEFAULT_STAGE.h };
  const tracks = [];
  const trackLines = [];
  let pending = [];
  let open = null;

  const line = (m) => lines.lineAt(m.start);
  const at = (m) => `film.html:${line(m)}: `;
  const scriptText = (m) => `${at(m)}a film runs no script — what moves is a web page of its own, a clip (<iframe src="title.html">).`;
  const tagName = (m) => {
    if (m.typ === 'doctype') {
      let out = text[m.start + 1];
      for (let i = m.start + 2; i < m.end && isAsciiLetter(text.charCodeAt(i)); i++) out += text[i].toLowerCase();
      return out;
    }
    return (m.typ === 'close' ? '/' : '') + m.name;
  };
  const strayText = (m) => {
    if (m.typ === 'open' && (m.name === 'style' || m.name === 'link')) return `${at(m)}styles go in <head>.`;
    if (m.typ === 'open' && m.name === 'script') return scriptText(m);
    return `${at(m)}<${tagName(m)}> — a film's body is its tracks, each a <section> of clips (<iframe>, <video>, <img>, <audio>); anything else on screen is a web page of its own, a clip.`;
  };
  // Problems of a mark that a browser reads otherwise than the film: a comment that ends sooner in
  // a browser, and a tag's name followed by white space that only JavaScript counts as such.
  const readAsBrowser = (m) => {
    if (m.typ === 'comment') {
      const c = text.slice(m.start, m.end);
      if (c.startsWith('<!-->') || c.startsWith('<!--->')) {
        const form = c.slice(0, c[4] === '>' ? 5 : 6);
        problems.push(`${at(m)}a browser ends the comment ${form} where it begins and shows what follows: write a comment as <!-- … -->.`);
      } else if (c.indexOf('--!>', 4) >= 0) {
        problems.push(`${at(m)}a browser ends this comment at its --!> and shows what follows: end a comment with -->.`);
      }
    } else if (m.typ === 'open' || m.typ === 'close') {
      const pos = m.start + (m.typ === 'close' ? 2 : 1) + m.name.length;
      if (!spaceAt(text, pos)) return;
      const code = text.charCodeAt(pos);
      if (code === 0x09 || code === 0x0a || code === 0x0c || code === 0x0d || code === 0x20) return;
      const hex = code.toString(16).toUpperCase().padStart(4, '0');
      problems.push(`${at(m)}<${m.typ === 'close' ? '/' : ''}${m.name} is followed by U+${hex}, which a browser takes as part of the tag's name: put a plain space after the name.`);
    }
  };
  // A <video/> or <audio/> goes on in a browser: a clip right after it would be inside it.
  const selfClosedBeforeClip = (m, next, clipName) => {
    if (!m.selfClosing || (m.name !== 'video' && m.name !== 'audio')) return;
    let k = next;
    while (k < marks.length && (marks[k].typ === 'comment' || (marks[k].typ === 'text' && isBlank(marks[k].text)))) k++;
    if (k < marks.length && marks[k].typ === 'open' && KIND_OF_TAG.has(marks[k].name)) {
      problems.push(`${clipName} ends with />, which a browser does not take as its end: the clip after it would be inside it — write </${m.name}> after it.`);
    }
  };
  // What follows the body's end: a browser still puts an element or words there into the body.
  const afterBody = (i) => {
    const end = marks[i].name;
    for (let k = i + 1; k < marks.length; k++) {
      const m = marks[k];
      readAsBrowser(m);
      let what;
      if (m.typ === 'open') what = `<${m.name}>`;
      else if (m.typ === 'text' && !m.raw && !isBlank(m.text)) what = `text "${slice16(m.text.trim(), 40)}"`;
      else continue;
      problems.push(`${at(m)}${what} after </${end}> — a browser puts it into the body all the same, while the film ends at </${end}>: keep the film before it.`);
      return;
    }
  };
  const passOver = (i) => {
    const m = marks[i];
    if (m.typ !== 'open' || m.selfClosing || VOID_TAGS.has(m.name)) return i + 1;
    let depth = 1;
    for (let j = i + 1; j < marks.length; j++) {
      const k = marks[j];
      if (k.name !== m.name) continue;
      if (k.typ === 'open') depth++;
      else if (k.typ === 'close' && --depth === 0) return j + 1;
    }
    return marks.length;
  };

  // The head: gives the index of the body's first mark.
  let i = marks.length;
  for (let h = 0; h < marks.length; h++) {
    const m = marks[h];
    if (m.typ === 'open' && m.name === 'body') {
      readAsBrowser(m);
      layout.bodyStart = m.end;
      layout.bodyTag = true;
      i = h + 1;
      break;
    }
    if ((m.typ === 'open' && !HEAD_TAGS.has(m.name)) || (m.typ === 'text' && !m.raw && !isBlank(m.text))) {
      layout.bodyStart = m.start;
      i = h;
      break;
    }
    readAsBrowser(m);
    if (m.typ !== 'open') continue;
    if (m.name === 'script') {
      problems.push(scriptText(m));
    } else if (m.name === 'style') {
      const next = marks[h + 1];
      if (next && next.typ === 'text' && next.raw && movingCSS(next.text)) problems.push(at(m) + STILL_CSS);
    } else if (m.name === 'base') {
      problems.push(`${at(m)}a film has no <base>: its clips' files are relative to film.html.`);
    } else if (m.name === 'meta') {
      const name = firstAttr(m, 'name');
      if (!name || jsLower(name.value) !== 'viewport') continue;
      layout.viewport = { start: m.start, end: m.end };
      const content = firstAttr(m, 'content');
      const c = content ? content.value : '';
      const w = viewportDim(c, 'width');
      const hgt = viewportDim(c, 'height');
      if (w > 0 && hgt > 0) stage = { w, h: hgt };
      else problems.push(`${at(m)}the viewport is the film's frame, in px: <meta name="viewport" content="width=1920, height=1080">.`);
    }
  }

  // The body.
  while (i < marks.length) {
    const m = marks[i];
    readAsBrowser(m);
    if (m.typ === 'comment') {
      pending.push({ start: m.start, end: m.end });
      i++;
      continue;
    }
    if (m.typ === 'text') {
      const t = m.text.trim();
      if (t !== '') {
        problems.push(`${at(m)}text "${slice16(t, 40)}" is outside any clip — words on screen are a web page of its own, a clip (<iframe src="title.html">).`);
      }
      i++;
      continue;
    }
    if (m.typ === 'close' && (m.name === 'body' || m.name === 'html')) {
      layout.bodyEnd = m.start;
      afterBody(i);
      break;
    }
    const isClip = m.typ === 'open' && KIND_OF_TAG.has(m.name);
    if (!open) {
      if (m.typ === 'open' && m.name === 'section') {
        const track = { clips: [] };
        for (const a of m.attrs) {
          if (TRACK_FLAGS.includes(a.name)) {
            track[a.name] = true;
          } else if (KEPT_TRACK_ATTRIBUTE.test(a.name)) {
            track.attrs ??= {};
            track.attrs[a.name] = a.value;
          } else {
            problems.push(`${at(m)}${a.name} is not an attribute of a track — a <section> takes hidden, muted and locked (and id, class, title, data-*, aria-*, which say nothing to the film).`);
          }
        }
        open = { track, mark: m, place: { open: { start: m.start, end: m.end }, close: null, lead: pending, tail: [], clips: [] }, lines: { line: line(m), clips: [] } };
        pending = [];
        i++;
      } else if (isClip) {
        problems.push(`${at(m)}${named(m)} is outside any track — every clip is in a <section>, a track (the first section is on top).`);
        i = passOver(i);
      } else {
        problems.push(strayText(m));
        i = passOver(i);
      }
      continue;
    }
    if (m.typ === 'close' && m.name === 'section') {
      tracks.push(open.track);
      open.place.close = { start: m.start, end: m.end };
      open.place.tail = pending;
      pending = [];
      layout.tracks.push(open.place);
      trackLines.push(open.lines);
      open = null;
      i++;
    } else if (isClip) {
      const ln = line(m);
      const clipName = `film.html:${ln}: ${named(m)}`;
      let end = m.end;
      let next = i + 1;
      if (m.name !== 'img' && !m.selfClosing) {
        let j = i + 1;
        while (j < marks.length && !(marks[j].typ === 'close' && marks[j].name === m.name)) j++;
        if (j === marks.length) {
          problems.push(`${clipName} has no </${m.name}>.`);
          i = marks.length;
          break;
        }
        for (let k = i + 1; k < j; k++) {
          const inner = marks[k];
          if (inner.typ === 'comment' || (inner.typ === 'text' && isBlank(inner.text))) continue;
          const reason = inner.name === 'source' ? 'its file is its own src'
            : inner.name === 'track' ? 'its words are a WebVTT beside its file (a.mp4 → a.vtt)'
              : 'a clip is its file';
          problems.push(`film.html:${line(inner)}: ${named(m)} holds nothing: ${reason}.`);
          break;
        }
        for (let k = i + 1; k <= j; k++) readAsBrowser(marks[k]);
        end = marks[j].end;
        next = j + 1;
      }
      const clip = clipOfTag(m, clipName, problems);
      if (clip) {
        open.track.clips.push(clip);
        open.place.clips.push({ start: m.start, end, lead: pending, named: clip.id !== undefined });
        open.lines.clips.push(ln);
      }
      selfClosedBeforeClip(m, next, clipName);
      pending = [];
      i = next;
    } else {
      if (m.typ === 'open' && (m.name === 'script' || m.name === 'style')) problems.push(strayText(m));
      else problems.push(`${at(m)}<${tagName(m)}> in a track — a track holds clips: <iframe> (a web page), <video>, <img> (a still) and <audio> (a sound).`);
      i = passOver(i);
    }
  }
  if (open) problems.push(`film.html:${line(open.mark)}: this <section> has no </section>.`);
  layout.tail = pending;

  const value = { stage, tracks };
  if (problems.length) return { value: undefined, doc: undefined, problems, layout: undefined };
  const checked = readFilm(value);
  if (checked.doc === undefined) {
    return { value: undefined, doc: undefined, problems: checked.problems.map((p) => placeLines(p, trackLines)), layout: undefined };
  }
  return { value, doc: checked.doc, problems: [], layout };
}

// A film.html text to { value, doc, problems, layout }: the film value (its missing ids filled and
// times kept to the millisecond), the checked film, every problem by line, and the places of the
// film's parts. With any problem only the problems are there.
export function readFilmFile(text) {
  return readText(text);
}

// The text of a film.html that is not its tracks (the whole text of a film with problems).
export function filmHead(text) {
  const { layout } = readFilmFile(text);
  if (!layout) return text;
  return text.slice(0, layout.bodyStart) + text.slice(layout.bodyEnd);
}

// ---- Checking a film value -------------------------------------------------------------------------

const TRACK_FIELDS = ['clips', 'locked', 'hidden', 'muted', 'attrs'];
const BOX_FIELDS = ['x', 'y', 'w', 'h', 'r'];
const OVERRIDE_FIELDS = ['at', 'n', 't', 's', 'r', 'style', 'lock', 'text', 'fade'];
const OVERRIDE_FIELDS_NO_FADE = ['at', 'n', 't', 's', 'r', 'style', 'lock', 'text'];
const CLIP_FIELDS = {
  page: ['src', 'id', 'at', 'time', 'box', 'size', 'class', 'style', 'overrides', 'attrs'],
  video: ['src', 'id', 'at', 'time', 'box', 'volume', 'speed', 'class', 'style', 'overrides', 'attrs'],
  still: ['src', 'id', 'at', 'time', 'box', 'class', 'style', 'overrides', 'attrs'],
  sound: ['src', 'id', 'sound', 'at', 'time', 'volume', 'speed', 'overrides', 'attrs'],
};
const ANY_CLIP_FIELDS = [...new Set(Object.values(CLIP_FIELDS).flat())];
const PAGE_SIZE_MAX = 8192;
const MAX_OVERRIDES = 200;
const MAX_SELECTOR = 512;
const MAX_STYLE_PROPS = 24;
const MAX_STYLE_TEXT = 2000;
const MAX_OVERRIDE_TEXT = 2000;
const FADE_TOLERANCE = 0.001;
const STYLE_KEY = /^(?:[a-zA-Z]{1,40}|--[A-Za-z0-9_-]{1,60})$/;
const DOT = ' · ';

const isObj = (v) => typeof v === 'object' && v !== null && !Array.isArray(v);
const isFiniteV = (v) => typeof v === 'number' && Number.isFinite(v);
const isPositiveV = (v) => isFiniteV(v) && v > 0;
const fadeOK = (v) => isFiniteV(v) && v >= 0;
const pairV = (v, test) => Array.isArray(v) && v.length === 2 && test(v[0]) && test(v[1]);
const nonBlankText = (v) => typeof v === 'string' && !isBlank(v);
const toMs = (s) => Math.round(s * 1000) / 1000 || 0;
const msArray = (a) => a.map((v) => (isFiniteV(v) ? toMs(v) : v));
const joinNumbers = (a, sep) => a.map((v) => String(v)).join(sep);

function orderedV(row, names) {
  const out = {};
  for (const n of names) if (row[n] !== undefined) out[n] = row[n];
  return out;
}

function unknownKeys(row, allowed, prefix, problems) {
  const extra = Object.keys(row).filter((k) => !allowed.includes(k));
  if (extra.length) problems.push(`${prefix}unrecognised field: ${extra.join(DOT)}`);
}

function textAttrs(attrs, kept, classToo) {
  if (!isObj(attrs)) return false;
  return Object.keys(attrs).every((k) => (kept.test(k) || (classToo && k === 'class')) && typeof attrs[k] === 'string');
}

function checkTime(v, p, problems) {
  if (!(Array.isArray(v) && (v.length === 1 || v.length === 2) && v.every(isFiniteV))) {
    problems.push(`${p}its part of the file has to be [start, end] in seconds (#t=start,end).`);
    return;
  }
  if (v[0] < 0) problems.push(`${p}its part of the file (#t=${joinNumbers(v, ',')}) cannot start below 0.`);
  if (v.length === 2 && !(v[1] > v[0])) problems.push(`${p}its part of the file (#t=${joinNumbers(v, ',')}) has to end after it starts.`);
}

function checkBox(v, p, problems) {
  if (!isObj(v)) {
    problems.push(`${p}its place has to be left and top in px from the picture's top-left (style="left: 200px; top: 300px"), with a width and height if it has its own.`);
    return;
  }
  unknownKeys(v, BOX_FIELDS, `${p}its place: `, problems);
  if (!isFiniteV(v.x) || !isFiniteV(v.y)) problems.push(`${p}its place needs left and top: px from the picture's top-left.`);
  if (v.w !== undefined && !isPositiveV(v.w)) problems.push(`${p}width has to be px above 0.`);
  if (v.h !== undefined && !isPositiveV(v.h)) problems.push(`${p}height has to be px above 0.`);
  if (v.r !== undefined && !isFiniteV(v.r)) problems.push(`${p}rotate has to be a number of degrees.`);
}

function checkOverride(e, ep, kind, problems) {
  if (!isObj(e)) {
    problems.push(`${ep}an override has to be an object: { "at": "#title", … }.`);
    return;
  }
  if (e.at === undefined) {
    unknownKeys(e, ['fade'], `${ep}the clip's own entry (no at) holds fade only: `, problems);
    if (!pairV(e.fade, fadeOK)) problems.push(`${ep}fade has to be [in, out]: seconds, 0 or more.`);
    return;
  }
  if (kind !== 'page') {
    problems.push(`${ep}at names an element inside a web page; this clip is not one (its own entry has no at: { "fade": [in, out] }).`);
    return;
  }
  unknownKeys(e, OVERRIDE_FIELDS_NO_FADE, ep, problems);
  if (!(typeof e.at === 'string' && e.at !== '' && e.at.length <= MAX_SELECTOR)) problems.push(`${ep}at has to be a CSS selector of the element.`);
  if (e.n !== undefined && !(Number.isInteger(e.n) && e.n > 0)) problems.push(`${ep}n has to be a whole number from 1.`);
  if (e.t !== undefined && !pairV(e.t, isFiniteV)) problems.push(`${ep}t has to be [x, y] in px.`);
  if (e.s !== undefined && !isPositiveV(e.s) && !pairV(e.s, isPositiveV)) problems.push(`${ep}s has to be a multiplier above 0, or [x, y].`);
  if (e.r !== undefined && !isFiniteV(e.r)) problems.push(`${ep}r has to be a number of degrees.`);
  if (e.style !== undefined) {
    const s = e.style;
    const ok = isObj(s) && Object.keys(s).length <= MAX_STYLE_PROPS &&
      Object.keys(s).every((k) => STYLE_KEY.test(k) && ((typeof s[k] === 'string' && s[k].length <= MAX_STYLE_TEXT) || isFiniteV(s[k])));
    if (!ok) problems.push(`${ep}style has to be at most 24 properties, camelCase or custom (--name), each text or a number.`);
  }
  if (e.lock !== undefined && e.lock !== true) problems.push(`${ep}lock is true, or not written.`);
  if (e.text !== undefined && !(typeof e.text === 'string' && e.text.length <= MAX_OVERRIDE_TEXT)) problems.push(`${ep}text has to be text (at most 2000 characters).`);
}

const allowsSpeed = (kind) => kind === 'video' || kind === 'sound';

// Checks one clip; gives the normalised clip, or undefined when the clip is refused.
function readClip(original, placeNoSrc, problems) {
  if (!isObj(original)) {
    problems.push(`${placeNoSrc}: a clip has to be an object: { "src": …, "at": … }.`);
    return undefined;
  }
  const srcV = original.src;
  const p = (typeof srcV === 'string' ? `${placeNoSrc} "${srcV}"` : placeNoSrc) + ': ';
  if (typeof srcV !== 'string' || srcV === '') {
    unknownKeys(original, ANY_CLIP_FIELDS, p, problems);
    problems.push(`${p}src has to be a path, relative to film.html.`);
    return undefined;
  }
  let clip = original;
  let src = srcV;
  if (src.includes('\\') && !ADDRESS.test(src)) {
    src = src.replaceAll('\\', '/');
    clip = { ...original, src };
  }
  const fileKind = clipKind(src);
  const sound = clip.sound;
  if (sound !== undefined && !(sound === true && fileKind === 'video')) {
    problems.push(`${p}sound is true, on a clip of a video file's sound alone.`);
    return undefined;
  }
  const kind = sound === true ? 'sound' : fileKind;
  if (kind === null) {
    problems.push(`${p}src has to be a web page (.html), a video, a picture or a sound file — "${src}" is none of them.`);
    return undefined;
  }
  const before = problems.length;
  let at = clip.at;
  if (isFiniteV(at)) {
    at = toMs(at);
    clip.at = at;
  }
  let time = clip.time;
  if (Array.isArray(time)) {
    time = msArray(time);
    clip.time = time;
  }
  if (at !== undefined && typeof at !== 'number') {
    problems.push(`${p}at has to be a number of seconds from the film's start: work out the number before writing it.`);
    return undefined;
  }
  if (time !== undefined && time !== null && !Array.isArray(time)) {
    problems.push(`${p}its part of the file has to be #t=start,end in seconds.`);
    return undefined;
  }
  const fields = CLIP_FIELDS[kind];
  unknownKeys(clip, fields, p, problems);
  if (at !== undefined && !fadeOK(at)) problems.push(`${p}at has to be seconds from the film's start (0 or more).`);
  if (time !== undefined) checkTime(time, p, problems);
  const volume = clip.volume;
  if (volume !== undefined && allowsSpeed(kind) && !fadeOK(volume)) problems.push(`${p}volume has to be 0 or more (1 is the original level).`);
  const speed = clip.speed;
  if (speed !== undefined && allowsSpeed(kind) && !(isFiniteV(speed) && speed >= SPEED_MIN && speed <= SPEED_MAX)) {
    problems.push(`${p}speed has to be a number from ${SPEED_MIN} to ${SPEED_MAX}.`);
  }
  const box = clip.box;
  if (box !== undefined && kind !== 'sound') checkBox(box, p, problems);
  const size = clip.size;
  if (size !== undefined) {
    const side = (v) => Number.isInteger(v) && v >= 1 && v <= PAGE_SIZE_MAX;
    if (!(isObj(size) && Object.keys(size).length === 2 && side(size.w) && side(size.h))) {
      problems.push(`${p}size is the px a page is laid out at, whole numbers up to 8192: { "w": 1920, "h": 1080 }.`);
    }
  }
  const overrides = clip.overrides;
  if (overrides !== undefined) {
    if (!Array.isArray(overrides) || overrides.length > MAX_OVERRIDES) {
      problems.push(`${p}overrides has to be a list (at most 200).`);
    } else {
      for (const e of overrides) if (isObj(e) && Array.isArray(e.fade)) e.fade = msArray(e.fade);
      overrides.forEach((e, i) => checkOverride(e, `${p}overrides[${i}]: `, kind, problems));
      const own = overrides.filter((e) => isObj(e) && e.at === undefined);
      if (own.length > 1) problems.push(`${p}overrides has one entry of the clip's own (without at), not ${own.length}.`);
      if (own.length > 0) {
        const fade = own[0].fade;
        if (pairV(fade, isFiniteV) && pairV(time, isFiniteV)) {
          const rate = allowsSpeed(kind) && isPositiveV(speed) ? speed : 1;
          const length = (time[1] - time[0]) / rate;
          if (fade[0] + fade[1] > length + FADE_TOLERANCE) {
            problems.push(`${p}fade [${joinNumbers(fade, ', ')}] is longer than the clip (${toMs(length)} s): in + out fit in its length.`);
          }
        }
      }
    }
  }
  if (clip.class !== undefined && !nonBlankText(clip.class)) problems.push(`${p}class has to be class names.`);
  if (clip.style !== undefined && !nonBlankText(clip.style)) problems.push(`${p}style has to be CSS declarations.`);
  if (clip.attrs !== undefined && !textAttrs(clip.attrs, KEPT_ATTRIBUTE, kind === 'sound')) {
    problems.push(`${p}attrs has to be text attributes: alt, title, lang, dir, data-* or aria-*.`);
  }
  if (problems.length !== before) return undefined;
  const out = orderedV(clip, fields);
  if (out.box !== undefined) out.box = orderedV(box, BOX_FIELDS);
  if (out.size !== undefined) out.size = { w: size.w, h: size.h };
  if (out.overrides !== undefined) out.overrides = overrides.map((e) => orderedV(e, OVERRIDE_FIELDS));
  return out;
}

// Names every clip without a usable id, in document order, after collecting the ids taken.
function fillClipIds(tracks) {
  const taken = new Set();
  const unnamed = [];
  for (const t of tracks) {
    if (!isObj(t) || !Array.isArray(t.clips)) continue;
    for (const c of t.clips) {
      if (!isObj(c)) continue;
      if (typeof c.id === 'string' && c.id !== '') taken.add(c.id);
      else unnamed.push(c);
    }
  }
  for (const c of unnamed) {
    const id = clipIdFor(typeof c.src === 'string' ? c.src : '', taken);
    c.id = id;
    taken.add(id);
  }
}

const whole = (text) => ({ doc: undefined, problems: [text], whole: true });

// Checks a film value: { doc, problems, whole }. The value itself gets its missing clip ids and its
// times kept to the millisecond; pass a copy to keep yours as it is.
export function readFilm(film) {
  if (!isObj(film)) return whole('film.html has to be read as a stage and its tracks.');
  if (Object.hasOwn(film, 'clips') && !Object.hasOwn(film, 'tracks')) return whole('film.html holds its clips in tracks: each <section> is a track.');
  const extra = Object.keys(film).filter((k) => k !== 'stage' && k !== 'tracks');
  if (extra.length) return whole(`film.html is a stage and its tracks; there is nothing else: ${extra.join(DOT)}`);
  const stage = film.stage;
  let w = DEFAULT_STAGE.w;
  let h = DEFAULT_STAGE.h;
  if (stage !== undefined && stage !== null) {
    const side = (v) => Number.isInteger(v) && v > 0;
    if (!isObj(stage) || !side(stage.w) || !side(stage.h)) {
      return whole('film.html wants a picture size of positive whole numbers: <meta name="viewport" content="width=1920, height=1080"> (without one, it is 1920 × 1080).');
    }
    w = stage.w;
    h = stage.h;
  }
  const tracks = film.tracks;
  if (!Array.isArray(tracks)) return whole('film.html needs its tracks: each <section> is one.');

  fillClipIds(tracks);

  const problems = [];
  const firstHolder = new Map();
  const outTracks = [];
  tracks.forEach((track, ti) => {
    const tp = `tracks[${ti}]`;
    if (!isObj(track)) {
      problems.push(`${tp}: a track is a <section> of clips.`);
      return;
    }
    unknownKeys(track, TRACK_FIELDS, `${tp}: `, problems);
    const clips = track.clips;
    if (!Array.isArray(clips)) {
      problems.push(`${tp}: a track is a <section> of clips; this one has none to read.`);
      return;
    }
    const outClips = [];
    clips.forEach((c, ci) => {
      const cp = `${tp}.clips[${ci}]`;
      const clip = readClip(c, cp, problems);
      if (clip === undefined) return;
      const holder = firstHolder.get(clip.id);
      if (holder !== undefined) {
        problems.push(`${cp} and ${holder} both have the id "${clip.id}" — every clip id has to be unique.`);
        return;
      }
      firstHolder.set(clip.id, cp);
      outClips.push(clip);
    });
    for (const flag of ['locked', 'hidden', 'muted']) {
      const f = track[flag];
      if (f !== undefined && f !== null && typeof f !== 'boolean') {
        problems.push(`${tp}: ${flag} has to be true / false.`);
        return;
      }
    }
    const attrs = track.attrs;
    if (attrs !== undefined && !textAttrs(attrs, KEPT_TRACK_ATTRIBUTE, false)) {
      problems.push(`${tp}: attrs has to be text attributes: id, class, title, lang, dir, data-* or aria-*.`);
      return;
    }
    const out = { clips: outClips };
    for (const flag of ['locked', 'hidden', 'muted']) if (track[flag] === true) out[flag] = true;
    if (isObj(attrs) && Object.keys(attrs).length > 0) out.attrs = attrs;
    outTracks.push(out);
  });
  if (problems.length) return { doc: undefined, problems, whole: false };
  return { doc: { stage: { w, h }, tracks: outTracks }, problems, whole: false };
}

// The checked film, or an error listing every problem (a problem of the film as a whole alone).
export function parseFilm(value) {
  const { doc, problems, whole: one } = readFilm(value);
  if (doc !== undefined) return doc;
  if (one) throw new Error(problems[0]);
  const count = problems.length;
  throw new Error(`film.html has ${count} problem${count > 1 ? 's' : ''}:${problems.map((p) => `\n  ${p}`).join('')}`);
}

// ---- What a clip plays ----------------------------------------------------------------------------

const isNum = (x) => typeof x === 'number' && Number.isFinite(x);

// The rate a clip plays its source at: 1 for a page or a still, else its speed when in range.
export function clipSpeed(clip) {
  const kind = kindOf(clip);
  if (kind === 'page' || kind === 'still') return 1;
  const speed = clip?.speed;
  return isNum(speed) && speed >= SPEED_MIN && speed <= SPEED_MAX ? speed : 1;
}

const TRIM = 1e-6;
const PART = '(#t= is a part of the file, within [0, its length])';

// The span of a clip: the source seconds [from, to) it plays, at what speed, for how long on the
// film. native is the source's own length (absent, or not a positive number, when not known).
export function clipSpan(clip, native, where = 'clip') {
  const kind = kindOf(clip);
  const time = Array.isArray(clip.time) ? clip.time : [];
  const from = time.length > 0 ? time[0] : 0;
  if (kind === 'still') {
    if (!(time.length === 2 && time[1] > 0)) {
      throw new Error(`${where}: a still has no length of its own — say how long it stays with a media fragment, e.g. src="photo.png#t=0,4".\n  On a video or a sound #t= is a trim into the file; on a picture there is nothing to trim, so those two numbers are the length.`);
    }
    return { from, to: time[1], speed: 1, length: time[1] - from };
  }
  const known = isNum(native) && native > 0;
  if (!known && time.length !== 2) {
    if (kind === 'page') {
      throw new Error(`${where}: this page has no duration, so it has no end of its own — say how long it plays with a media fragment, e.g. src="title.html#t=0,4".\n  A page with a duration plays all of it without #t=; a page without one is like a still.`);
    }
    throw new Error(`${where}: no length to trim against.`);
  }
  const to = time.length === 2 ? time[1] : native;
  if (from < -TRIM) throw new Error(`${where}: #t=${from},… starts below 0 ${PART}.`);
  if (to + TRIM < from) throw new Error(`${where}: #t=${from},${to} has to end after it starts.`);
  if (kind !== 'page' && known) {
    if (to > native + TRIM) throw new Error(`${where}: #t=${from},${to} ends past the file's length of ${native} s ${PART}.`);
    if (from > native + TRIM) throw new Error(`${where}: #t=${from},${to} starts past the file's length of ${native} s ${PART}.`);
  }
  const speed = clipSpeed(clip);
  return { from, to, speed, length: (to - from) / speed };
}

// The film's cut rule. Clip times are stored to the millisecond, so a frame's time (n / fps, rarely
// a whole millisecond) is compared with them on that grid: a clip stored at the millisecond nearest
// a frame's time starts on that frame, not one later. The engine's rate::FrameOfTime is the same rule.

// Film seconds on the film's millisecond grid (halves up).
export const filmMs = (seconds) => Math.round(seconds * 1000);

// A frame's time rounds onto the stored millisecond X exactly when it is at least X - 0.5 ms; one
// lying exactly half a millisecond before X (NTSC rates have such frames) counts as on X, and the
// allowance keeps the floating point of n / fps from deciding it.
const GRID_ALLOWANCE = 1e-6;

// Whether milliseconds ms lie in [startMs, endMs) on the film's millisecond grid.
export function onAtMs(startMs, endMs, ms) {
  const m = ms + GRID_ALLOWANCE;
  return m >= Math.round(startMs) - 0.5 && m < Math.round(endMs) - 0.5;
}

// Whether film second t lies in [at, end) on the film's millisecond grid: what a frame at t shows.
export const onAt = (at, end, t) => onAtMs(at * 1000, end * 1000, t * 1000);

// The frame on which something placed at film second `seconds` starts showing at fps: the first
// frame whose time, on the millisecond grid, is at or after it.
export function frameOf(seconds, fps) {
  return Math.ceil(((filmMs(seconds) - 0.5 - GRID_ALLOWANCE) * fps) / 1000);
}

// The source second shown localSec into a clip; a page holds its last frame past its end.
export function sourceAt(span, localSec, clip, native) {
  const t = span.from + localSec * span.speed;
  if (kindOf(clip) === 'page' && isNum(native)) return Math.max(0, Math.min(t, native - 0.001));
  return t;
}

// A clip's own fade [in, out], or null: the first own entry's fade of two numbers, one above 0.
export function clipFade(clip) {
  const overrides = clip?.overrides;
  if (!Array.isArray(overrides)) return null;
  const own = overrides.find((e) => isObj(e) && !Object.hasOwn(e, 'at'));
  if (!own) return null;
  const fade = own.fade;
  if (!(Array.isArray(fade) && fade.length === 2 && fade.every((v) => isNum(v) && v >= 0))) return null;
  if (!(fade[0] > 0 || fade[1] > 0)) return null;
  return [fade[0], fade[1]];
}

function fadeScale(fade, length) {
  const sum = fade[0] + fade[1];
  return sum > length ? length / sum : 1;
}

// How much of a clip shows and is heard local seconds into it, 0 to 1. Fades too long together
// are shortened alike.
export function fadeGain(local, length, fade) {
  if (!fade || !(length > 0)) return 1;
  const k = fadeScale(fade, length);
  const fin = fade[0] * k;
  const fout = fade[1] * k;
  let g = 1;
  if (fin > 0) g = Math.min(g, local / fin);
  if (fout > 0) g = Math.min(g, (length - local) / fout);
  return Math.min(1, Math.max(0, g));
}

// A fade shortened to fit the length, or null.
export function fittedFade(fade, length) {
  if (!fade || !(length > 0)) return null;
  const k = fadeScale(fade, length);
  return [fade[0] * k, fade[1] * k];
}

// Where a clip's picture lands on the stage before it turns: { x, y, w, h, r }. own is the picture's
// own size (a page's layout size; a video's or still's pixels), when known.
export function pictureRect(kind, own, stage, box) {
  const hasOwn = own && own.w > 0 && own.h > 0;
  const ow = hasOwn ? own.w : stage.w;
  const oh = hasOwn ? own.h : stage.h;
  if (!box) {
    if (kind === 'page') return { x: (stage.w - ow) / 2, y: (stage.h - oh) / 2, w: ow, h: oh, r: 0 };
    return { x: 0, y: 0, w: stage.w, h: stage.h, r: 0 };
  }
  const bw = box.w != null ? box.w : box.h != null ? (box.h * ow) / oh : ow;
  const bh = box.h != null ? box.h : box.w != null ? (box.w * oh) / ow : oh;
  const r = box.r ?? 0;
  if (kind !== 'page') return { x: box.x, y: box.y, w: bw, h: bh, r };
  // The side that limits is kept exact; the other follows the page's proportions.
  const wide = bw / ow <= bh / oh;
  const w = wide ? bw : (ow * bh) / oh;
  const h = wide ? (oh * bw) / ow : bh;
  return { x: box.x + (bw - w) / 2, y: box.y + (bh - h) / 2, w, h, r };
}

// ---- Writing film.html -----------------------------------------------------------------------------

// The browser's string of a value, for the kinds a film value holds.
function jsStr(v) {
  if (v === undefined) return 'undefined';
  if (v === null) return 'null';
  if (typeof v === 'string') return v;
  if (typeof v === 'number' || typeof v === 'boolean') return String(v);
  if (Array.isArray(v)) return v.map((x) => (x == null ? '' : jsStr(x))).join(',');
  return '[object Object]';
}

function num(n) {
  return String(Number(n.toFixed(3)));
}

function px(v) {
  return String(Number(v.toFixed(3)));
}

const escapeAttr = (s) => s.replace(/&/g, '&amp;').replace(/"/g, '&quot;');

function escapeSingle(v) {
  return v.replace(/&/g, '&amp;').replace(/'/g, '&#39;');
}

function attrQuoted(v) {
  return v.includes('"');
}

// A text in double quotes with the escapes of the engine's error texts.
function quoted(s) {
  let out = '"';
  for (const ch of s) {
    const r = ch.codePointAt(0);
    const hex = (n, w) => n.toString(16).padStart(w, '0');
    const simple = { '"': '\\"', '\\': '\\\\', '\x07': '\\a', '\b': '\\b', '\f': '\\f', '\n': '\\n', '\r': '\\r', '\t': '\\t', '\v': '\\v' }[ch];
    if (simple) out += simple;
    else if (r < 0x20 || r === 0x7f) out += `\\x${hex(r, 2)}`;
    else if ((r >= 0x80 && r < 0xa0) || r === 0xad || r === 0x2028 || r === 0x2029 || r === 0xfeff ||
      (r >= 0x200b && r <= 0x200f) || (r >= 0xe000 && r <= 0xf8ff)) out += r < 0x10000 ? `\\u${hex(r, 4)}` : `\\U${hex(r, 8)}`;
    else out += ch;
  }
  return out + '"';
}

// Numbers and keys of the allowed forms hold no double quote; any other text that did would end
// the attribute value and write markup of its own, so it is refused rather than written.
function noQuote(what, text) {
  if (text.includes('"')) throw new TypeError(`${what} ${quoted(text)} holds a double quote and cannot be written in a tag`);
  return text;
}

// An attribute name that reads back as itself.
function attrName(name) {
  let units = 0;
  let ok = name !== '';
  for (const ch of name) {
    const r = ch.codePointAt(0);
    if (r < 0x20 || r === 0x7f || isSpaceCode(r) || '"\'/=<>'.includes(ch)) ok = false;
    units += ch.length;
  }
  if (!ok || units > ATTR_NAME_UNITS) throw new TypeError(`attribute name ${quoted(name)} cannot be written in a tag`);
  return name;
}

// A clip's element text, its attributes in one fixed order.
export function clipTag(c) {
  const tag = TAG_OF_KIND.get(kindOf(c));
  let src = srcHref(c.src);
  if (c.time) {
    src += `#t=${num(c.time[0])}`;
    if (c.time.length === 2) src += `,${num(c.time[1])}`;
  }
  const attrs = [];
  if (c.id) attrs.push(`id="${escapeAttr(jsStr(c.id))}"`);
  attrs.push(`src="${escapeAttr(src)}"`);
  if (c.at) attrs.push(`at="${num(c.at)}"`);
  if (c.speed != null && c.speed !== 1) attrs.push(`speed="${noQuote('speed', jsStr(c.speed))}"`);
  if (c.volume === 0) attrs.push('muted');
  else if (c.volume != null && c.volume !== 1) attrs.push(`volume="${noQuote('volume', jsStr(c.volume))}"`);
  if (c.size) attrs.push(`size="${noQuote('size', `${jsStr(c.size.w)}x${jsStr(c.size.h)}`)}"`);
  if (c.class) attrs.push(`class="${escapeAttr(jsStr(c.class))}"`);
  const style = [];
  const b = c.box;
  if (b) {
    style.push(`left: ${px(b.x)}px`, `top: ${px(b.y)}px`);
    if (b.w != null) style.push(`width: ${px(b.w)}px`);
    if (b.h != null) style.push(`height: ${px(b.h)}px`);
    if (b.r) style.push(`rotate: ${px(b.r)}deg`);
  }
  if (c.style) style.push(jsStr(c.style));
  if (style.length) attrs.push(`style="${escapeAttr(style.join('; '))}"`);
  if (c.overrides != null && c.overrides.length) attrs.push(`overrides='${escapeSingle(JSON.stringify(c.overrides))}'`);
  for (const [k, v] of Object.entries(c.attrs ?? {})) {
    const single = attrQuoted(v);
    const name = attrName(k);
    attrs.push(single ? `${name}='${escapeSingle(v)}'` : `${name}="${escapeAttr(jsStr(v))}"`);
  }
  return `<${tag} ${attrs.join(' ')}>${tag === 'img' ? '' : `</${tag}>`}`;
}

function sectionTag(track) {
  let out = '<section';
  for (const [k, v] of Object.entries(track.attrs ?? {})) out += ` ${attrName(k)}="${escapeAttr(jsStr(v))}"`;
  for (const flag of TRACK_FLAGS) if (track[flag]) out += ` ${flag}`;
  return `${out}>`;
}

function viewportTag(stage) {
  const w = jsStr(stage.w);
  const h = jsStr(stage.h);
  noQuote('stage width', w);
  noQuote('stage height', h);
  return `<meta name="viewport" content="width=${w}, height=${h}">`;
}

const sameJSON = (a, b) => (a === undefined || b === undefined ? a === b : JSON.stringify(a) === JSON.stringify(b));

// Where the viewport meta goes in a head without one: after the first <head> start tag, else
// after a doctype at the very start, else at the start (-1).
function viewportSpot(head) {
  const tag = /<head\b[^>]*>/i.exec(head.replace(/[^\x00-\x7f]/g, '\0'));
  if (tag) return tag.index + tag[0].length;
  const doctype = /^[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]*<![dD][oO][cC][tT][yY][pP][eE][^>]*>/.exec(head);
  return doctype ? doctype[0].length : -1;
}

// The film.html text of a value, written over the old text so that only what changed changes.
// Throws the browser's TypeError for a value whose shape its operations refuse.
export function filmHtml(value, before = '') {
  const stage = value.stage ?? { w: DEFAULT_STAGE.w, h: DEFAULT_STAGE.h };
  const old = before !== '' ? readFilmFile(before) : null;
  const counts = old !== null && old.doc !== undefined && old.layout !== undefined;
  const kept = new Map();
  if (counts) {
    old.layout.tracks.forEach((tp, ti) => {
      const clips = old.doc.tracks[ti].clips;
      tp.clips.forEach((place, ci) => {
        kept.set(jsStr(clips[ci].id), { clip: clips[ci], place, named: place.named });
      });
    });
  }
  const copy = readFilm(structuredClone(value)).doc;
  // A comment left open runs to the end of the text: a line feed after it would join it and make
  // it grow with every write.
  const comments = (spans, indent) => spans.map((s) => {
    const c = before.slice(s.start, s.end);
    return c.length >= 7 && c.endsWith('-->') ? `${indent}${c}\n` : `${indent}${c}`;
  }).join('');

  let body = '\n';
  (value.tracks ?? []).forEach((track, ti) => {
    const oldPlace = counts ? old.layout.tracks[ti] : undefined;
    const oldTrack = oldPlace ? old.doc.tracks[ti] : undefined;
    if (oldPlace) body += comments(oldPlace.lead, '');
    const sameTag = oldPlace !== undefined && oldTrack !== undefined &&
      TRACK_FLAGS.every((f) => !oldTrack[f] === !track[f]) &&
      sameJSON(oldTrack.attrs ?? {}, track.attrs ?? {});
    body += sameTag ? before.slice(oldPlace.open.start, oldPlace.open.end) : sectionTag(track);
    body += '\n';
    (track.clips ?? []).forEach((given, ci) => {
      const checked = copy?.tracks?.[ti]?.clips?.[ci];
      const clip = checked ?? given;
      const id = clip.id;
      const entry = typeof id === 'string' ? kept.get(id) : undefined;
      if (entry) body += comments(entry.place.lead, '  ');
      body += '  ';
      body += entry && entry.named && sameJSON(entry.clip, clip)
        ? before.slice(entry.place.start, entry.place.end)
        : clipTag(clip);
      body += '\n';
    });
    if (oldPlace) body += comments(oldPlace.tail, '  ');
    body += '</section>\n';
  });
  if (counts) body += comments(old.layout.tail, '');

  if (!counts) {
    return `<!doctype html>\n<html>\n<head>\n<meta charset="utf-8">\n${viewportTag(stage)}\n</head>\n<body>${body}</body>\n</html>\n`;
  }
  const layout = old.layout;
  let head = before.slice(0, layout.bodyStart);
  const oldStage = old.doc.stage;
  if (oldStage.w !== stage.w || oldStage.h !== stage.h) {
    const tag = viewportTag(stage);
    if (layout.viewport) {
      head = head.slice(0, layout.viewport.start) + tag + head.slice(layout.viewport.end);
    } else {
      const spot = Math.max(0, viewportSpot(head));
      head = `${head.slice(0, spot)}\n${tag}${head.slice(spot)}`;
    }
  }
  // A film whose body began without a <body> tag keeps the white space before its first track in
  // its head: a line feed already ending the head stands for the body's own, so writing the same
  // value again gives the same text.
  if (!layout.bodyTag && (head === '' || head.endsWith('\n'))) body = body.slice(1);
  return head + body + before.slice(layout.bodyEnd);
}
