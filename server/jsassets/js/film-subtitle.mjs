// Subtitle styles and the one way of drawing and writing subtitles: the tables of looks, sizes and
// languages, the reading of a stored style, the CSS of a line, the word being said, the line shown at
// a moment, the layer of one frame, and the SRT, WebVTT and plain transcript texts. The editor lays
// the layer over its preview and the burn-in page over each exported frame, so what a person sees
// while editing is what an export draws. Everything that follows the frame is a fraction of it or in
// em; only the font size unit is the caller's (container units in the editor, pixels in an export).
//
// Plain JavaScript with no imports. The engine's captions (server/captions/style.cc, subtitles.cc)
// hold the same tables, reading rule and file writers: change both together.
//
// None of these functions throws or changes its arguments.

export const FILM_SUBTITLE_KARAOKE_MODES = Object.freeze(['color', 'box', 'pop']);
export const FILM_SUBTITLE_KARAOKE_DEFAULT = Object.freeze({ mode: 'box', color: '#ffd400' });
export const FILM_SUBTITLE_FONT_STACK =
  'ui-sans-serif, system-ui, -apple-system, "PingFang SC", "Hiragino Sans GB", "Microsoft YaHei", "Helvetica Neue", Arial, sans-serif';
export const FILM_SUBTITLE_MAX_W_PCT = 100;
export const FILM_SUBTITLE_SIZE_PCT = Object.freeze({ sm: 3.2, md: 4.0, lg: 5.2 });
export const FILM_SUBTITLE_SIZE_PCT_MIN = 2;
export const FILM_SUBTITLE_SIZE_PCT_MAX = 10;
export const FILM_SUBTITLE_LOOK_IDS = Object.freeze(['outline', 'bar', 'bold', 'yellow', 'clean']);
// One line at the default size ends about 3% above the bottom edge, and two lines still fit.
export const FILM_SUBTITLE_HOME_Y = 0.94;
// Above the bottom fifth of a vertical frame, which short-video apps cover.
export const FILM_SUBTITLE_PORTRAIT_Y = 0.72;

export const FILM_SUBTITLE_LANGUAGES = Object.freeze(
  [
    ['en', 'English', 'English'],
    ['zh', 'Simplified Chinese', '简体中文'],
    ['zh-TW', 'Traditional Chinese', '繁體中文'],
    ['ja', 'Japanese', '日本語'],
    ['ko', 'Korean', '한국어'],
    ['es', 'Spanish', 'Español'],
    ['fr', 'French', 'Français'],
    ['de', 'German', 'Deutsch'],
    ['pt', 'Portuguese', 'Português'],
    ['ru', 'Russian', 'Русский'],
    ['ar', 'Arabic', 'العربية'],
    ['hi', 'Hindi', 'हिन्दी'],
    ['id', 'Indonesian', 'Bahasa Indonesia'],
    ['vi', 'Vietnamese', 'Tiếng Việt'],
    ['th', 'Thai', 'ไทย'],
    ['it', 'Italian', 'Italiano'],
  ].map(([code, english, own]) => Object.freeze({ code, english, own })),
);

const baseFont = (weight = 500, letterSpacingEm = 0.04) => ({
  family: FILM_SUBTITLE_FONT_STACK,
  sizePct: 4.0,
  weight,
  italic: false,
  letterSpacingEm,
  lineHeight: 1.45,
  upper: false,
});

const deepFreeze = (o) => {
  for (const v of Object.values(o)) if (v && typeof v === 'object') deepFreeze(v);
  return Object.freeze(o);
};

// Each look sets the font, fill and the three drawn layers, never the place or the switch.
export const FILM_SUBTITLE_LOOKS = deepFreeze({
  outline: {
    font: baseFont(),
    fill: '#ffffff',
    stroke: { widthEm: 0.055, color: 'rgba(0,0,0,0.84)' },
    shadow: { dxEm: 0, dyEm: 0.05, blurEm: 0.22, color: 'rgba(0,0,0,0.72)' },
    box: null,
  },
  bar: {
    font: baseFont(),
    fill: '#ffffff',
    stroke: null,
    shadow: null,
    box: { color: '#000000', opacity: 0.62, radiusEm: 0.08, padXEm: 0.4, padYEm: 0.12 },
  },
  bold: {
    font: baseFont(800, 0.01),
    fill: '#ffffff',
    stroke: { widthEm: 0.08, color: '#000000' },
    shadow: { dxEm: 0, dyEm: 0.03, blurEm: 0.08, color: 'rgba(0,0,0,0.6)' },
    box: null,
  },
  yellow: {
    font: baseFont(700),
    fill: '#ffe14d',
    stroke: { widthEm: 0.075, color: '#000000' },
    shadow: { dxEm: 0, dyEm: 0.03, blurEm: 0.08, color: 'rgba(0,0,0,0.6)' },
    box: null,
  },
  clean: {
    font: baseFont(),
    fill: '#ffffff',
    stroke: null,
    shadow: { dxEm: 0, dyEm: 0.04, blurEm: 0.2, color: 'rgba(0,0,0,0.62)' },
    box: null,
  },
});

const clone = (v) => (v == null ? v : JSON.parse(JSON.stringify(v)));

// The style with a look's layers, fields in the record's order.
function styleWithLook(id) {
  const look = FILM_SUBTITLE_LOOKS[id];
  return {
    on: true,
    pos: { x: 0.5, y: FILM_SUBTITLE_HOME_Y },
    maxWidthPct: FILM_SUBTITLE_MAX_W_PCT,
    align: 'center',
    font: clone(look.font),
    fill: look.fill,
    stroke: clone(look.stroke),
    shadow: clone(look.shadow),
    box: clone(look.box),
    karaoke: null,
    language: null,
    bilingual: false,
    fadeMs: 0,
  };
}

export const FILM_SUBTITLE_DEFAULT = deepFreeze(styleWithLook('outline'));

// ---- languages

export function filmSubtitleLanguageOf(text) {
  const s = String(text ?? '').slice(0, 4000);
  let kana = 0, hangul = 0, han = 0, thai = 0, arabic = 0, devanagari = 0, cyrillic = 0;
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c >= 0x3040 && c <= 0x30ff) kana++;
    else if (c >= 0xac00 && c <= 0xd7af) hangul++;
    else if (c >= 0x4e00 && c <= 0x9fff) han++;
    else if (c >= 0x0e00 && c <= 0x0e7f) thai++;
    else if (c >= 0x0600 && c <= 0x06ff) arabic++;
    else if (c >= 0x0900 && c <= 0x097f) devanagari++;
    else if (c >= 0x0400 && c <= 0x04ff) cyrillic++;
  }
  const scores = [
    ['ja', kana * 3 + (kana > 0 ? han : 0)],
    ['ko', hangul],
    ['zh', kana > 0 ? 0 : han],
    ['th', thai],
    ['ar', arabic],
    ['hi', devanagari],
    ['ru', cyrillic],
  ];
  let best = scores[0];
  for (const s2 of scores) if (s2[1] > best[1]) best = s2;
  return best[1] >= 2 ? best[0] : null;
}

// Simplified and Traditional Chinese are different targets; en-US and en are the same.
export function sameFilmSubtitleLanguage(a, b) {
  if (typeof a !== 'string' || typeof b !== 'string' || a === '' || b === '') return false;
  if (a === b) return true;
  const base = (c) => c.split('-')[0];
  return base(a) === base(b) && base(a) !== 'zh';
}

export function isFilmSubtitleLanguage(v) {
  return typeof v === 'string' && FILM_SUBTITLE_LANGUAGES.some((l) => l.code === v);
}

// ---- styles

export function filmSubtitleStyleFor(style, frame) {
  const moved = !(style.pos && style.pos.x === 0.5 && style.pos.y === FILM_SUBTITLE_HOME_Y);
  if (moved || !(frame && frame.h > frame.w)) return style;
  return { ...style, pos: { x: 0.5, y: FILM_SUBTITLE_PORTRAIT_Y } };
}

const FONT_FIELDS = ['family', 'sizePct', 'weight', 'italic', 'letterSpacingEm', 'lineHeight', 'upper'];
const STROKE_FIELDS = ['widthEm', 'color'];
const SHADOW_FIELDS = ['dxEm', 'dyEm', 'blurEm', 'color'];
const BOX_FIELDS = ['color', 'opacity', 'radiusEm', 'padXEm', 'padYEm'];
// A record with its fields in the style record's order, so that two records compare as JSON text
// whatever order they were written in.
const inOrder = (rec, fields) =>
  rec && typeof rec === 'object' ? Object.fromEntries(fields.map((f) => [f, rec[f]])) : rec ?? null;

// Worked out each time, never stored: changing one colour after picking a look un-picks it.
export function matchFilmSubtitleLook(style) {
  if (!style || typeof style !== 'object') return null;
  const text = (s, font) =>
    JSON.stringify([
      inOrder(font, FONT_FIELDS),
      s.fill,
      inOrder(s.stroke, STROKE_FIELDS),
      inOrder(s.shadow, SHADOW_FIELDS),
      inOrder(s.box, BOX_FIELDS),
    ]);
  const mine = text(style, style.font);
  for (const id of FILM_SUBTITLE_LOOK_IDS) {
    const look = FILM_SUBTITLE_LOOKS[id];
    if (text(look, { ...look.font, sizePct: style.font?.sizePct }) === mine) return id;
  }
  return null;
}

export function cssFontFamily(family) {
  const f = String(family ?? '').trim();
  if (f === '') return FILM_SUBTITLE_FONT_STACK;
  if (f.includes(',')) return f;
  return `"${f.replaceAll('"', '')}", ${FILM_SUBTITLE_FONT_STACK}`;
}

const round3 = (x) => Math.round(x * 1000) / 1000;
const hold = (x, lo, hi) => Math.min(hi, Math.max(lo, x));

// The red, green and blue of #rgb or #rrggbb (any case, space around ignored), or null.
function hexRgb(color) {
  const m = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(String(color ?? '').trim());
  if (!m) return null;
  let h = m[1];
  if (h.length === 3) h = [...h].map((c) => c + c).join('');
  return [0, 2, 4].map((i) => parseInt(h.slice(i, i + 2), 16));
}

function boxColor(color, opacity) {
  const rgb = hexRgb(color);
  if (!rgb) return color;
  return `rgba(${rgb.join(',')},${round3(hold(opacity, 0, 1))})`;
}

// The block that places the line: it grows away from the frame edge it sits near.
function positionCss(style, anchor) {
  const dy = anchor === 'bottom' ? '-100%' : anchor === 'top' ? '0' : '-50%';
  const justify = { left: 'flex-start', right: 'flex-end' }[style.align] ?? 'center';
  return {
    position: 'absolute',
    left: `${style.pos.x * 100}%`,
    top: `${style.pos.y * 100}%`,
    transform: `translate(-50%, ${dy})`,
    width: 'max-content',
    maxWidth: `${style.maxWidthPct}%`,
    display: 'flex',
    justifyContent: justify,
    zIndex: '5',
  };
}

function textCss(style, anchor, fontSize) {
  const f = style.font;
  const css = {
    whiteSpace: 'pre-wrap',
    lineBreak: 'strict',
    overflowWrap: 'break-word',
    minWidth: '0',
    maxWidth: '100%',
    textAlign: style.align,
    lineHeight: String(f.lineHeight),
    fontSize: String(fontSize),
    fontFamily: cssFontFamily(f.family),
    fontWeight: String(f.weight),
    color: style.fill,
  };
  // Half a line (and the box's padding) back towards the edge, so the first line's middle sits at pos.
  const margin = `${-round3(f.lineHeight / 2 + (style.box ? style.box.padYEm : 0))}em`;
  if (anchor === 'bottom') css.marginBottom = margin;
  else if (anchor === 'top') css.marginTop = margin;
  if (f.italic) css.fontStyle = 'italic';
  if (f.letterSpacingEm !== 0) css.letterSpacing = `${f.letterSpacingEm}em`;
  if (f.upper) css.textTransform = 'uppercase';
  if (style.stroke && style.stroke.widthEm > 0) {
    css.WebkitTextStrokeWidth = `${style.stroke.widthEm}em`;
    css.WebkitTextStrokeColor = style.stroke.color;
    css.paintOrder = 'stroke fill';
  }
  if (style.shadow) {
    const s = style.shadow;
    css.textShadow = `${s.dxEm}em ${s.dyEm}em ${s.blurEm}em ${s.color}`;
  }
  if (style.box) {
    const b = style.box;
    css.background = boxColor(b.color, b.opacity);
    css.padding = `${b.padYEm}em ${b.padXEm}em`;
    css.borderRadius = `${b.radiusEm}em`;
  }
  return css;
}

// Declarations are camel-case name and text pairs in insertion order, as an inline style object.
export function filmSubtitleCss(style, { fontSize } = {}) {
  const y = style.pos.y;
  const anchor = y > 0.55 ? 'bottom' : y < 0.45 ? 'top' : 'middle';
  return { box: positionCss(style, anchor), text: textCss(style, anchor, fontSize) };
}

export function filmSubtitleCssText(decls) {
  return Object.entries(decls ?? {})
    .map(([name, value]) => `${name.replace(/[A-Z]/g, (c) => '-' + c).toLowerCase()}:${value}`)
    .join(';');
}

export function filmSubtitleFontSizePx(style, frame) {
  return Math.round((Math.min(frame.w, frame.h) * style.font.sizePct) / 100);
}

// ---- cues shown

const translationOf = (cue, lang) => {
  const t = cue.alt && typeof cue.alt === 'object' ? cue.alt[lang] : undefined;
  return typeof t === 'string' && t !== '' ? t : null;
};

export function filmSubtitleShown(cues, style) {
  const list = Array.isArray(cues) ? cues : [];
  const lang = style?.language;
  if (!lang) return list.map((c) => ({ ...c }));
  const out = [];
  for (const cue of list) {
    const tr = translationOf(cue, lang);
    if (tr === null) {
      out.push({ ...cue });
      continue;
    }
    const last = out[out.length - 1];
    // A translation split less finely than its spoken line shows as one cue, not the same words
    // flashing anew.
    if (!style.bilingual && last && cue.src && last.src === cue.src && last.line === cue.line &&
        last.clip === cue.clip && last.text === tr && translationOf(last, lang) === tr) {
      last.durMs = Math.max(last.durMs, cue.startMs + cue.durMs - last.startMs);
      continue;
    }
    const { words, ...rest } = cue;
    out.push({ ...rest, text: style.bilingual ? `${cue.text}\n${tr}` : tr });
  }
  return out;
}

export function filmSubtitleLanguagesIn(cues) {
  const seen = [];
  for (const c of Array.isArray(cues) ? cues : [])
    if (c.alt && typeof c.alt === 'object')
      for (const code of Object.keys(c.alt)) if (!seen.includes(code)) seen.push(code);
  return seen;
}

// ---- the word being said

const PUNCT = '，。、！？,.!?;:；：';
const isJsSpace = (ch) => ch !== '' && ch.trim() === '';
const codePoints = (s) => [...s].length;

// Segments { text, word } of a line: the browser's word segmentation when it offers one, else runs
// of white space and punctuation between the words.
function segmentsOf(text) {
  if (typeof Intl !== 'undefined' && typeof Intl.Segmenter === 'function') {
    const seg = new Intl.Segmenter(undefined, { granularity: 'word' });
    return [...seg.segment(text)].map((s) => ({ text: s.segment, word: !!s.isWordLike }));
  }
  const out = [];
  const re = new RegExp(`[\\s${PUNCT}]+`, 'gu');
  let at = 0;
  for (const m of text.matchAll(re)) {
    if (m.index > at) out.push({ text: text.slice(at, m.index), word: true });
    out.push({ text: m[0], word: false });
    at = m.index + m[0].length;
  }
  if (at < text.length) out.push({ text: text.slice(at), word: true });
  return out;
}

function timedWords(cue, t) {
  const out = [];
  cue.words.forEach((w, i) => {
    const text = String(w.text ?? '');
    if (i > 0) {
      const prev = String(cue.words[i - 1].text ?? '');
      const first = text.charAt(0);
      if (/[A-Za-z0-9]$/.test(prev) && !isJsSpace(first) && !PUNCT.includes(first || '\u0000'))
        out.push({ text: ' ', active: false });
    }
    out.push({ text, active: w.startMs <= t && t < w.startMs + w.durMs });
  });
  return out;
}

// A voice speaks at an even pace: each word takes its share of the cue by its length, and spaces
// and punctuation take no time.
function evenWords(cue, t) {
  const text = String(cue.text ?? '');
  const segs = segmentsOf(text);
  const weight = segs.reduce((n, s) => n + (s.word ? codePoints(s.text) : 0), 0);
  if (weight === 0) return [{ text, active: false }];
  const dur = Number(cue.durMs) || 0;
  const a = hold(t - cue.startMs, 0, Math.max(0, dur - 1));
  let from = 0;
  return segs.map((s) => {
    if (!s.word) return { text: s.text, active: false };
    const share = (dur * codePoints(s.text)) / weight;
    const active = from <= a && a < from + share;
    from += share;
    return { text: s.text, active };
  });
}

export function filmSubtitleWords(cue, t) {
  const pieces = cue.speaker ? [{ text: `${cue.speaker}\uFF1A`, active: false }] : [];
  const words = Array.isArray(cue.words) && cue.words.length > 0 ? timedWords(cue, t) : evenWords(cue, t);
  return pieces.concat(words);
}

// Black or white, whichever reads on the colour.
function inkOn(color) {
  const rgb = hexRgb(color);
  if (!rgb) return '#000000';
  return 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2] > 150 ? '#000000' : '#ffffff';
}

// Never the font, so the line does not jump when the word moves on.
export function filmSubtitleWordCss(style) {
  const k = style?.karaoke;
  if (!k) return {};
  if (k.mode === 'box')
    return {
      backgroundColor: k.color,
      color: inkOn(k.color),
      borderRadius: '0.18em',
      padding: '0 0.14em',
      margin: '0 -0.14em',
      boxDecorationBreak: 'clone',
      WebkitBoxDecorationBreak: 'clone',
      WebkitTextStroke: '0',
    };
  // The growth spills over the gaps between words and takes no room.
  if (k.mode === 'pop')
    return { color: k.color, display: 'inline-block', transform: 'scale(1.08)', transformOrigin: '50% 60%' };
  if (k.mode === 'color') return { color: k.color };
  return {};
}

// When two overlap, the later-starting one wins; on equal starts the first in the list.
export function filmSubtitleAt(cues, t) {
  let best = null;
  for (const c of Array.isArray(cues) ? cues : [])
    if (c.startMs <= t && t < c.startMs + c.durMs && (best === null || c.startMs > best.startMs)) best = c;
  return best;
}

export function filmSubtitleText(cue) {
  return cue.speaker ? `${cue.speaker}\uFF1A${cue.text}` : String(cue.text ?? '');
}

// ---- reading a stored style

const isObject = (v) => v !== null && typeof v === 'object';
const numberOf = (v, lo, hi, fallback) => (typeof v === 'number' && Number.isFinite(v) ? hold(v, lo, hi) : fallback);
const textOf = (v, fallback) => (typeof v === 'string' && v.trim() !== '' ? v : fallback);
const boolOf = (v, fallback) => (typeof v === 'boolean' ? v : fallback);

// null switches a layer off, an object is read field by field over the base's layer (or the layer's
// own defaults), anything else keeps the base's.
function layerOf(v, base, defaults, read) {
  if (v === null) return null;
  if (!isObject(v)) return clone(base);
  return read(v, base ?? defaults);
}

const readStroke = (v, b) => ({ widthEm: numberOf(v.widthEm, 0, 0.3, b.widthEm), color: textOf(v.color, b.color) });
const readShadow = (v, b) => ({
  dxEm: numberOf(v.dxEm, -0.5, 0.5, b.dxEm),
  dyEm: numberOf(v.dyEm, -0.5, 0.5, b.dyEm),
  blurEm: numberOf(v.blurEm, 0, 1, b.blurEm),
  color: textOf(v.color, b.color),
});
const readBox = (v, b) => ({
  color: textOf(v.color, b.color),
  opacity: numberOf(v.opacity, 0, 1, b.opacity),
  radiusEm: numberOf(v.radiusEm, 0, 1, b.radiusEm),
  padXEm: numberOf(v.padXEm, 0, 2, b.padXEm),
  padYEm: numberOf(v.padYEm, 0, 2, b.padYEm),
});
const readKaraoke = (v, b) => ({
  mode: FILM_SUBTITLE_KARAOKE_MODES.includes(v.mode) ? v.mode : FILM_SUBTITLE_KARAOKE_DEFAULT.mode,
  color: textOf(v.color, b.color),
});

function readFont(v, base, older) {
  const f = isObject(v) ? v : {};
  return {
    family: textOf(f.family, base.family),
    sizePct: numberOf(f.sizePct, FILM_SUBTITLE_SIZE_PCT_MIN, FILM_SUBTITLE_SIZE_PCT_MAX, older ?? base.sizePct),
    weight: numberOf(f.weight, 100, 900, base.weight),
    italic: boolOf(f.italic, base.italic),
    letterSpacingEm: numberOf(f.letterSpacingEm, -0.1, 0.5, base.letterSpacingEm),
    lineHeight: numberOf(f.lineHeight, 0.8, 3, base.lineHeight),
    upper: boolOf(f.upper, base.upper),
  };
}

function readPos(v, base) {
  if (isObject(v) && typeof v.x === 'number' && typeof v.y === 'number' && Number.isFinite(v.x) &&
      Number.isFinite(v.y))
    return { x: hold(v.x, 0, 1), y: hold(v.y, 0, 1) };
  return { ...base };
}

// One unreadable field falls back alone.
export function parseFilmSubtitleStyle(stored) {
  const v = isObject(stored) ? stored : {};
  const base = FILM_SUBTITLE_LOOK_IDS.includes(v.look) ? styleWithLook(v.look) : styleWithLook('outline');
  const older = Object.hasOwn(FILM_SUBTITLE_SIZE_PCT, v.size) && typeof v.size === 'string'
    ? FILM_SUBTITLE_SIZE_PCT[v.size] : undefined;
  return {
    on: boolOf(v.on, base.on),
    pos: readPos(v.pos, base.pos),
    maxWidthPct: numberOf(v.maxWidthPct, 10, 100, base.maxWidthPct),
    align: ['left', 'right', 'center'].includes(v.align) ? v.align : base.align,
    font: readFont(v.font, base.font, older),
    fill: textOf(v.fill, base.fill),
    stroke: layerOf(v.stroke, base.stroke, { widthEm: 0.055, color: '#000000' }, readStroke),
    shadow: layerOf(v.shadow, base.shadow, { dxEm: 0, dyEm: 0, blurEm: 0.22, color: 'rgba(0,0,0,0.72)' }, readShadow),
    box: layerOf(v.box, base.box, { color: '#000000', opacity: 0.62, radiusEm: 0.08, padXEm: 0.4, padYEm: 0.12 }, readBox),
    karaoke: layerOf(v.karaoke, base.karaoke, FILM_SUBTITLE_KARAOKE_DEFAULT, readKaraoke),
    language: isFilmSubtitleLanguage(v.language) ? v.language : null,
    bilingual: boolOf(v.bilingual, false),
    fadeMs: numberOf(v.fadeMs, 0, 1000, base.fadeMs),
  };
}

// A line shorter than twice the fade fades for half its length each way.
export function filmSubtitleOpacity(cue, t, fadeMs) {
  const f = Math.min(Number(fadeMs) || 0, cue.durMs / 2);
  if (!(f > 0)) return 1;
  return Math.max(0, Math.min(1, (t - cue.startMs) / f, (cue.startMs + cue.durMs - t) / f));
}

// ---- the layer of one frame

// Cue text and speakers are put in as text, never as markup.
const escapeHtml = (s) =>
  String(s).replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;').replaceAll('"', '&quot;');

function lineHtml(cue, style, t) {
  if (!style.karaoke) return escapeHtml(filmSubtitleText(cue));
  const active = escapeHtml(filmSubtitleCssText(filmSubtitleWordCss(style)));
  return filmSubtitleWords(cue, t)
    .map((p) => (p.active ? `<span style="${active}">${escapeHtml(p.text)}</span>` : escapeHtml(p.text)))
    .join('');
}

// The caller puts the layer in a relatively placed box of the frame's size over the picture.
export function filmSubtitleFrameHtml(cues, style, frame, t) {
  if (!style || !style.on) return '';
  const cue = filmSubtitleAt(filmSubtitleShown(cues, style), t);
  if (!cue) return '';
  const fitted = filmSubtitleStyleFor(style, frame);
  const css = filmSubtitleCss(fitted, { fontSize: `${filmSubtitleFontSizePx(fitted, frame)}px` });
  let boxCss = filmSubtitleCssText(css.box);
  const opacity = filmSubtitleOpacity(cue, t, fitted.fadeMs);
  if (opacity < 1) boxCss += `;opacity:${opacity}`;
  const outer = `position:absolute;left:0;top:0;width:${frame.w}px;height:${frame.h}px;overflow:hidden;pointer-events:none`;
  return `<div style="${escapeHtml(outer)}"><div style="${escapeHtml(boxCss)}">` +
    `<span style="${escapeHtml(filmSubtitleCssText(css.text))}">${lineHtml(cue, fitted, t)}</span></div></div>`;
}

// ---- files

const jsTrim = (s) => String(s ?? '').trim();

// What a file may hold, where players disagree on overlaps: each cue ends at the next one's start
// when it runs past it (shortened, not dropped: the line was really said).
export function filmSubtitleSequence(cues) {
  const kept = (Array.isArray(cues) ? cues : []).filter((c) => jsTrim(c.text) !== '' && c.durMs > 0);
  // Array.prototype.sort is stable: equal starts keep the list's order.
  kept.sort((a, b) => a.startMs - b.startMs);
  const out = [];
  kept.forEach((c, i) => {
    let endMs = c.startMs + c.durMs;
    if (i + 1 < kept.length) endMs = Math.min(endMs, kept[i + 1].startMs);
    if (endMs > c.startMs) out.push({ ...c, endMs });
  });
  return out;
}

// Whole numbers stop at 2^53 ms; past it the stamp stays there, as the engine's does.
function stamp(ms, sep) {
  const t = Math.min(2 ** 53, Math.max(0, Math.round(ms) || 0));
  const pad = (n, w) => String(n).padStart(w, '0');
  return `${pad(Math.floor(t / 3600000), 2)}:${pad(Math.floor((t % 3600000) / 60000), 2)}:` +
    `${pad(Math.floor((t % 60000) / 1000), 2)}${sep}${pad(t % 1000, 3)}`;
}

// Players and translation tools choke on full-width punctuation: the speaker takes an ASCII colon.
export function filmSubtitleSrt(cues) {
  const blocks = filmSubtitleSequence(cues).map((c, i) => {
    const line = c.speaker ? `${c.speaker}:${c.text}` : c.text;
    return `${i + 1}\n${stamp(c.startMs, ',')} --> ${stamp(c.endMs, ',')}\n${jsTrim(line)}`;
  });
  return blocks.length ? blocks.join('\n\n') + '\n' : '';
}

const escapeVtt = (s) => String(s).replaceAll('&', '&amp;').replaceAll('<', '&lt;').replaceAll('>', '&gt;');

export function filmSubtitleVtt(cues) {
  const blocks = filmSubtitleSequence(cues).map((c) => {
    const voice = c.speaker ? `<v ${escapeVtt(c.speaker)}>` : '';
    return `${stamp(c.startMs, '.')} --> ${stamp(c.endMs, '.')}\n${voice}${escapeVtt(jsTrim(c.text))}`;
  });
  return blocks.length ? 'WEBVTT\n\n' + blocks.join('\n\n') + '\n' : '';
}

export function filmSubtitleTranscript(cues) {
  const lines = [];
  let previous;
  for (const c of filmSubtitleSequence(cues)) {
    const speaker = c.speaker ?? '';
    const changed = previous === undefined || previous !== speaker;
    if (changed && lines.length) lines.push('');
    const text = jsTrim(c.text);
    lines.push(changed && speaker ? `${speaker}:${text}` : text);
    previous = speaker;
  }
  return lines.length ? lines.join('\n') + '\n' : '';
}

// Word times and every other field stay as they were.
export function filmSubtitleCuesInRange(cues, from, to) {
  const out = [];
  for (const c of Array.isArray(cues) ? cues : []) {
    const start = Math.max(c.startMs, from);
    const end = Math.min(c.startMs + c.durMs, to);
    if (!(start < end)) continue;
    out.push({ ...c, startMs: start - from, durMs: end - start });
  }
  return out;
}

export function filmSubtitleCuesInRanges(cues, ranges) {
  const out = [];
  let offset = 0;
  for (const [from, to] of Array.isArray(ranges) ? ranges : []) {
    for (const c of filmSubtitleCuesInRange(cues, from, to)) out.push({ ...c, startMs: c.startMs + offset });
    offset += to - from;
  }
  return out;
}
