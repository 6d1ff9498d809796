// Geometry: turns, drawn boxes and frames of layers.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { SKIP, ancestors, boxOfRect, num, styleOfEl, union } from './stage-helpers.mjs';
import { clipScale } from './stage-clips.mjs';
import { isMixed, wordsBox, wordsSize } from './stage-words.mjs';
import { invisible, isGroup } from './stage-layers.mjs';

function degrees(v) {
  var s = String(v || '').trim();
  var n = parseFloat(s);
  if (!Number.isFinite(n)) return 0;
  if (/rad$/.test(s) && !/grad$/.test(s)) return n * 180 / Math.PI;
  if (/turn$/.test(s)) return n * 360;
  if (/grad$/.test(s)) return n * 0.9;
  return n;
}
function transformTurn(tf) {
  if (!tf || tf === 'none') return 0;
  var m = /\(([^)]*)\)/.exec(tf);
  if (!m) return 0;
  var p = m[1].split(',').map(Number);
  return Math.atan2(p[1], p[0]) * 180 / Math.PI;
}
export function ownTurn(s) {
  var words = String(s.rotate || 'none').trim().split(/\s+/);
  var last = words[words.length - 1];
  return last === 'none' ? 0 : degrees(last);
}
export function totalTurn(el) {
  var t = 0;
  for (var e = el; e; e = e.parentElement) {
    var s = styleOfEl(e);
    t += ownTurn(s) + transformTurn(s.transform);
  }
  return t;
}
// The tweak geometry painted on a layer now.
export function painted(el) {
  var st = el.style || {};
  var tr = String(st.translate || '').trim().split(/\s+/).map(function (v) { return num(v, 0); });
  var sc = String(st.scale || '').trim().split(/\s+/).filter(Boolean).map(function (v) { return num(v, 1); });
  return {
    t: [tr[0] || 0, tr[1] || 0],
    s: sc.length ? [sc[0], sc.length > 1 ? sc[1] : sc[0]] : [1, 1],
    r: st.rotate ? degrees(st.rotate) : 0,
  };
}
export function boxOf(el) {
  if (isGroup(el)) {
    var inside = Array.from(el.querySelectorAll('*')).filter(function (k) {
      if (isGroup(k) || SKIP.has(k.localName) || invisible(k)) return false;
      var b = k.getBoundingClientRect();
      return b.width >= 1 && b.height >= 1;
    });
    var u = union(inside.map(function (k) { return boxOfRect(k.getBoundingClientRect()); }));
    if (u) return u;
  }
  if (isMixed(el)) return wordsBox(el);
  return boxOfRect(el.getBoundingClientRect());
}
export function laidOut(el, box) {
  if (isMixed(el)) {
    var w = wordsSize(el);
    if (w) return w;
  }
  if (el.offsetWidth !== undefined && (el.offsetWidth || el.offsetHeight)) return { w: el.offsetWidth, h: el.offsetHeight };
  if (typeof el.getBBox === 'function') {
    try {
      var bb = el.getBBox();
      if (bb.width || bb.height) return { w: bb.width, h: bb.height };
    } catch (e) {
      // not drawn
    }
  }
  return { w: box.w, h: box.h };
}
// The layer's frame as drawn, from its box and its laid-out proportions, with scale s and turn r.
export function measureFrame(el, s, r) {
  var box = boxOf(el);
  var cx = box.x + box.w / 2, cy = box.y + box.h / 2;
  if (isMixed(el) && unturned(r)) return { cx: cx, cy: cy, w: box.w, h: box.h, r: 0 };
  var size = laidOut(el, box);
  var k = size.h * s[1] ? (size.w * s[0]) / (size.h * s[1]) : 1;
  var a = r * Math.PI / 180;
  var c = Math.abs(Math.cos(a)), sn = Math.abs(Math.sin(a));
  var h = (box.w + box.h) / (k * c + sn + k * sn + c);
  return { cx: cx, cy: cy, w: k * h, h: h, r: r };
}
export function unturned(r) { return Math.abs(r % 360) < 0.01; }
// The frame hover, hit and selection share, in page px.
export function frameOf(el) {
  var r = totalTurn(el);
  if (unturned(r) || isGroup(el)) {
    var b = boxOf(el);
    return { cx: b.x + b.w / 2, cy: b.y + b.h / 2, w: b.w, h: b.h, r: 0 };
  }
  return measureFrame(el, painted(el).s, r);
}
export function inFrame(f, x, y) {
  if (unturned(f.r)) return Math.abs(x - f.cx) <= f.w / 2 && Math.abs(y - f.cy) <= f.h / 2;
  var a = -f.r * Math.PI / 180;
  var dx = x - f.cx, dy = y - f.cy;
  var ux = dx * Math.cos(a) - dy * Math.sin(a), uy = dx * Math.sin(a) + dy * Math.cos(a);
  return Math.abs(ux) <= f.w / 2 + 0.5 && Math.abs(uy) <= f.h / 2 + 0.5;
}
// Stage px per tweak px: a translate is in the parent's coordinates.
export function pxPerTweak(el, m) {
  var k = 1;
  var up = ancestors(el);
  for (var i = 0; i < up.length; i++) {
    var e = up[i];
    var bw = e.getBoundingClientRect().width;
    if (e.offsetWidth && bw) { k = bw / e.offsetWidth; break; }
  }
  return k * clipScale(m);
}
