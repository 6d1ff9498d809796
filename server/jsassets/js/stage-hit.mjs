// Hit testing: the layers under a point of the stage.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { ancestors, num } from './stage-helpers.mjs';
import { element } from './stage-handles.mjs';
import { docOf, holds, isOpenPage, mapPoint, matrixOf, shownClips, topClip } from './stage-clips.mjs';
import { invisible, isGroup, isLocked, kindOf, layersOf } from './stage-layers.mjs';
import { boxOf, frameOf, inFrame, unturned } from './stage-geometry.mjs';
import { describe, outline } from './stage-describe.mjs';

// Every hit test sees every element: the page's own pointer rules are set aside for the moment.
export function withPointer(doc, f) {
  var s = doc.createElement('style');
  s.textContent = '*{pointer-events:auto !important}';
  (doc.head || doc.documentElement).appendChild(s);
  try {
    return f();
  } finally {
    s.remove();
  }
}
function fillsPage(doc, b) {
  var w = doc.defaultView.innerWidth, h = doc.defaultView.innerHeight;
  return b.x <= 1 && b.y <= 1 && b.x + b.w >= w - 1 && b.y + b.h >= h - 1;
}
// The layers under a page point, smallest first.
function layersAt(rec, p, includeLocked) {
  var doc = docOf(rec);
  return withPointer(doc, function () {
    var at = doc.elementsFromPoint(p.x, p.y);
    var hits = [];
    layersOf(doc).forEach(function (el, i) {
      var box = boxOf(el);
      if (box.w < 1 || box.h < 1 || p.x < box.x || p.x > box.x + box.w || p.y < box.y || p.y > box.y + box.h) return;
      if (!at.some(function (a) { return a === el || el.contains(a); })) return;
      var kind = kindOf(el);
      if (!kind || invisible(el) || (!includeLocked && isLocked(rec, el))) return;
      var f = frameOf(el);
      if (!unturned(f.r) && !inFrame(f, p.x, p.y)) return;
      hits.push({ el: el, i: i, area: f.w * f.h, box: box, turned: !unturned(f.r) });
    });
    return hits.sort(function (a, b) { return a.area - b.area || b.i - a.i; });
  });
}
// The page a stage point is about.
function pageAt(x, y, inHand) {
  if (inHand) {
    var own = shownClips().find(function (r) { return docOf(r) === inHand.ownerDocument && holds(r, x, y); });
    if (own) return own;
  }
  var top = topClip(x, y, false);
  if (top && !isOpenPage(top)) return top;
  var under = shownClips().filter(function (r) { return holds(r, x, y); });
  for (var i = 0; i < under.length && isOpenPage(under[i]); i++) {
    var rec = under[i], doc = docOf(rec);
    var p = mapPoint(matrixOf(rec).inverse(), x, y);
    if (layersAt(rec, p, false).some(function (h) { return !fillsPage(doc, h.box); })) return rec;
  }
  return top;
}
// The outermost group around the layer that the layer in hand has not entered.
function lifted(el, from) {
  var groups = ancestors(el).filter(isGroup).reverse();
  for (var i = 0; i < groups.length; i++) {
    var g = groups[i];
    if (!(from && g.contains(from) && from !== g)) return g;
  }
  return el;
}
export function hit(m) {
  var x = num(m.x, NaN), y = num(m.y, NaN);
  if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
  var cycling = m.cycleFrom !== undefined && m.cycleFrom !== null;
  var cycle = element(m.cycleFrom);
  var from = element(m.from);
  var rec = pageAt(x, y, cycle || from);
  if (!rec || !isOpenPage(rec)) return null;
  var doc = docOf(rec);
  if (from && from.ownerDocument !== doc) from = null;
  if (from && m.enter) from = from.firstElementChild || from;
  var hits = layersAt(rec, mapPoint(matrixOf(rec).inverse(), x, y), !!m.includeLocked);
  if (!hits.length) return null;
  var el;
  if (!cycling || hits.length < 2) {
    var h = hits[0];
    var backdrop = !h.turned && fillsPage(doc, h.box) && kindOf(h.el) === 'box';
    if (backdrop && h.el !== from && !cycling) return null;
    el = lifted(h.el, from);
  } else {
    var i = hits.findIndex(function (k) { return k.el === cycle; });
    el = hits[i < 0 ? 0 : (i + 1) % hits.length].el;
  }
  return m.detail ? describe(rec, el, true) : outline(rec, el);
}
