// Labels, pictures and the inspector's style of a layer.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { isSvg, r2, styleOfEl } from './stage-helpers.mjs';
import { textOf } from './stage-words.mjs';
import { keptTweakOf, paintsItself, transparent } from './stage-layers.mjs';
import { nameOf } from './stage-naming.mjs';

export function labelOf(el, kind) {
  if (kind === 'text') {
    var t = textOf(el).replace(/\s+/g, ' ');
    return t.length > 32 ? t.slice(0, 32) + '…' : t;
  }
  if (kind === 'image') {
    var src = el.getAttribute('src') || el.currentSrc || '';
    if (src && !/^data:/i.test(src)) {
      var name = src.split(/[?#]/)[0].split('/').pop();
      try {
        return decodeURIComponent(name);
      } catch (e) {
        return name;
      }
    }
  }
  if ((kind === 'box' || kind === 'shape') && el.querySelectorAll('*').length <= 1) {
    var words = el.textContent.replace(/\s+/g, ' ').trim();
    if (words && words.length <= 24) return words;
  }
  return el.localName;
}
export function urlOf(v) {
  var m = /^url\(\s*(['"]?)(.*?)\1\s*\)$/.exec(String(v || '').trim());
  return m ? m[2] : null;
}
export function pictureOf(rec, el, kind) {
  if (kind !== 'image' && kind !== 'box') return undefined;
  var tweak = function (e) { return keptTweakOf(rec, e) || {}; };
  var sets = function (e, key) { var s = tweak(e).style; return !!(s && s[key] !== undefined); };
  if (el.localName === 'img') {
    var content = urlOf(styleOfEl(el).content);
    return { kind: 'img', src: content || el.currentSrc || el.src, changed: sets(el, 'content') };
  }
  var bg = styleOfEl(el).backgroundImage;
  if (bg && /^url\([^)]*\)$/.test(bg.trim())) return { kind: 'bg', src: urlOf(bg), changed: sets(el, 'backgroundImage') };
  var imgs = Array.from(el.querySelectorAll('img')).filter(function (i) { return !i.closest('svg'); });
  if (imgs.length === 1) {
    var b = el.getBoundingClientRect(), ib = imgs[0].getBoundingClientRect();
    var w = Math.max(0, Math.min(b.right, ib.right) - Math.max(b.left, ib.left));
    var h = Math.max(0, Math.min(b.bottom, ib.bottom) - Math.max(b.top, ib.top));
    if (b.width * b.height > 0 && (w * h) / (b.width * b.height) >= 0.6) {
      var named = nameOf(imgs[0]);
      var p = { kind: 'img', src: imgs[0].currentSrc || imgs[0].src, changed: sets(imgs[0], 'content'), at: named.at };
      if (named.n) p.n = named.n;
      return p;
    }
  }
  return undefined;
}

var STYLE_KEYS = {
  text: ['fontFamily', 'fontWeight', 'fontStyle', 'fontSize', 'lineHeight', 'letterSpacing', 'textAlign', 'color', 'opacity',
    'textTransform', 'textDecorationLine'],
  svgtext: ['fontFamily', 'fontWeight', 'fontStyle', 'fontSize', 'letterSpacing', 'fill', 'opacity'],
  image: ['opacity', 'borderRadius', 'objectFit', 'objectPosition', 'clipPath'],
  shape: ['opacity', 'fill'],
  box: ['backgroundColor', 'borderRadius', 'opacity', 'clipPath', 'boxShadow'],
};
var LOOK_KEYS = ['mixBlendMode', 'filter', 'border', 'outline', 'outlineOffset', 'backdropFilter', 'maskImage', 'maskComposite'];
var UNITLESS = new Set(['opacity', 'fontWeight', 'lineHeight', 'zIndex', 'flex', 'flexGrow', 'flexShrink', 'order', 'zoom', 'scale',
  'fillOpacity', 'strokeOpacity', 'strokeMiterlimit']);
var AS_READ = new Set(LOOK_KEYS.concat(['textTransform', 'textDecorationLine', 'objectPosition', 'clipPath', 'boxShadow']));
export var cssName = function (k) { return k.startsWith('--') ? k : k.replace(/[A-Z]/g, function (c) { return '-' + c.toLowerCase(); }); };
function isColourKey(k) {
  return ['color', 'fill', 'stroke', 'background', 'backgroundColor', 'borderColor', 'outlineColor', 'stopColor'].indexOf(k) >= 0
    || /Color$/.test(k);
}
function hexOf(c) {
  var m = /^rgba?\(([^)]*)\)$/.exec(String(c).trim());
  if (!m) return c;
  var p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
  var hex = function (v) { return Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0'); };
  var out = '#' + hex(p[0]) + hex(p[1]) + hex(p[2]);
  if (p.length > 3 && p[3] < 1) out += hex(p[3] * 255);
  return out;
}
function readKey(el, s, key) {
  var name = cssName(key);
  var inline = el.style ? el.style.getPropertyValue(name) : '';
  var v = inline || s.getPropertyValue(name);
  if (key === 'lineHeight') {
    if (inline && !/px$/.test(inline)) return Number.isFinite(Number(inline)) ? Number(inline) : inline;
    var lh = parseFloat(s.lineHeight), fs = parseFloat(s.fontSize);
    return Number.isFinite(lh) && fs ? r2(lh / fs) : s.lineHeight;
  }
  if (isColourKey(key)) {
    if (inline && (/gradient\(/.test(inline) || /url\(/.test(inline))) return inline;
    if (key === 'backgroundColor' && transparent(v)) return undefined;
    return /^#/.test(v) ? v : hexOf(v);
  }
  if (key === 'fontWeight' || key === 'fontFamily') return v;
  if (key === 'fontStyle') return v === 'normal' ? undefined : v;
  if (key === 'textAlign') return v === 'start' ? undefined : v;
  if (AS_READ.has(key)) {
    if (['none', 'normal', 'add', '50% 50%'].indexOf(v) >= 0 || /^0px none/.test(v) || (key === 'outline' && /none/.test(v))) return undefined;
    return v;
  }
  if (UNITLESS.has(key)) {
    var n = Number(v);
    return Number.isFinite(n) && v !== '' ? Math.round(n * 1000) / 1000 : inline || undefined;
  }
  if (key === 'borderRadius') {
    var corners = [s.borderTopLeftRadius, s.borderTopRightRadius, s.borderBottomRightRadius, s.borderBottomLeftRadius];
    if (!inline && corners.some(function (c) { return c !== corners[0]; }) && corners.every(function (c) { return /^[\d.]+px$/.test(c); })) {
      return corners.join(' ');
    }
    var px = /^([\d.]+)px$/.exec(inline || s.borderTopLeftRadius);
    return px ? Number(px[1]) : inline || undefined;
  }
  if (key === 'objectFit') return v;
  var lenPx = /^(-?[\d.]+)px$/.exec(v);
  if (lenPx) return Math.round(Number(lenPx[1]) * 10) / 10;
  if (v === 'none' || v === '0') return 0;
  return inline || v || undefined;
}
// Whether the element's words are drawn in a fill of the page's own (gold or gradient words).
function ownFill(el) {
  var before = el.getAttribute('style');
  el.style.setProperty('color', 'rgb(1, 2, 3)', 'important');
  var fill = styleOfEl(el).webkitTextFillColor;
  if (before === null) el.removeAttribute('style');
  else el.setAttribute('style', before);
  return fill !== 'rgb(1, 2, 3)';
}
export function inspectorStyle(rec, el, kind) {
  var s = styleOfEl(el);
  var keys = (kind === 'text' && isSvg(el) ? STYLE_KEYS.svgtext : STYLE_KEYS[kind] || []).concat(LOOK_KEYS);
  if (kind === 'text' && !isSvg(el) && paintsItself(s)) keys = keys.concat(['backgroundColor', 'borderRadius', 'boxShadow']);
  var out = {};
  keys.forEach(function (k) {
    var v = readKey(el, s, k);
    if (v !== undefined && v !== '') out[k] = v;
  });
  if (kind === 'text' && !isSvg(el) && ownFill(el)) out.WebkitTextFillColor = hexOf(s.webkitTextFillColor);
  // A look the clip's override keeps is answered as written there: the browser writes it back in
  // its own words (a default angle or centre left out, colours as rgb), which the editor cannot read.
  var keptStyle = (keptTweakOf(rec, el) || {}).style || {};
  LOOK_KEYS.forEach(function (k) { if (typeof keptStyle[k] === 'string' && keptStyle[k] !== '') out[k] = keptStyle[k]; });
  return out;
}
