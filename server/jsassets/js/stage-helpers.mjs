// Constants and small helpers of the in-picture editing stage: numbers, styles, boxes.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).

export var SVG_NS = 'http://www.w3.org/2000/svg';
export var LIMIT = 1500; // layers considered in a page
export var HANDLES_MAX = 4000; // past this the handle table forgets what has gone
export var SNAPS_MAX = 80;
export var SKIP = new Set(['script', 'style', 'link', 'meta', 'template', 'noscript', 'title', 'head', 'br', 'wbr']);
export var INLINE = new Set(['br', 'wbr', 'em', 'strong', 'b', 'i', 'u', 's', 'span', 'small', 'sup', 'sub', 'a', 'mark',
  'code', 'abbr', 'q', 'time']);
export var IMAGE_TAGS = new Set(['img', 'video', 'canvas', 'picture']);
export var SHAPE_TAGS = new Set(['svg', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'g', 'text',
  'tspan', 'use']);
export var SVG_TEXT = new Set(['text', 'tspan', 'textpath']);
export var EDITOR_MARK = 'data-frindlewick-text-editor';
export var TYPING_MARK = 'data-frindlewick-typing';
export var BLUE = '#0d99ff';

// ---- small helpers ----

export var num = function (v, d) {
  var n = typeof v === 'number' ? v : parseFloat(v);
  return Number.isFinite(n) ? n : d;
};
export var r2 = function (v) { return Math.round(v * 100) / 100; };
export var clone = function (v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); };
export function styleOfEl(el) { return el.ownerDocument.defaultView.getComputedStyle(el); }
export function isSvg(el) { return el.namespaceURI === SVG_NS; }
export function isHtml(el) { return !isSvg(el) && el.style !== undefined; }
export function select(doc, sel) {
  try {
    return Array.from(doc.querySelectorAll(sel));
  } catch (e) {
    return []; // a selector the browser refuses finds nothing
  }
}
// The elements a tweak target {at, n} finds.
export function targets(doc, at, n) {
  if (typeof at !== 'string') return [];
  var got = select(doc, at);
  if (typeof n === 'number') return got.length >= n && n >= 1 ? [got[n - 1]] : [];
  return got;
}
export function rectOf(x, y, w, h) { return { x: x, y: y, w: w, h: h }; }
export function boxOfRect(r) { return rectOf(r.left, r.top, r.width, r.height); }
export function union(boxes) {
  if (!boxes.length) return null;
  var x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
  boxes.forEach(function (b) {
    x0 = Math.min(x0, b.x); y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.w); y1 = Math.max(y1, b.y + b.h);
  });
  return rectOf(x0, y0, x1 - x0, y1 - y0);
}
export function ancestors(el) {
  var out = [];
  for (var e = el.parentElement; e; e = e.parentElement) out.push(e);
  return out;
}
