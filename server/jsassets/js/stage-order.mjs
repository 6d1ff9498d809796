// Layer order: the paint-order model of CSS siblings, and restacking.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { SKIP, num, styleOfEl } from './stage-helpers.mjs';
import { element } from './stage-handles.mjs';
import { clipOfDoc, docOf } from './stage-clips.mjs';
import { invisible, kindOf, layersOf } from './stage-layers.mjs';
import { withPointer } from './stage-hit.mjs';
import { mergePatch, patchOf, restoreDrafts, setPatch, snapshotDrafts, targetOf } from './stage-drafts.mjs';
import { othersOf } from './stage-holds.mjs';

export var ROWS = 800;
var FLEX = new Set(['flex', 'grid', 'inline-flex', 'inline-grid']);

export function positioned(s) { return s.position !== 'static'; }
function flexItem(el) { return !!el.parentElement && FLEX.has(styleOfEl(el.parentElement).display); }
// The z-index that counts for the element, or null.
function countedZ(el) {
  var s = styleOfEl(el);
  if (s.zIndex === 'auto' || !(positioned(s) || flexItem(el))) return null;
  var z = Number(s.zIndex);
  return Number.isFinite(z) ? z : null;
}
function stacking(el) {
  if (el === el.ownerDocument.documentElement) return true;
  var s = styleOfEl(el);
  var none = function (v) { return !v || v === 'none'; };
  return s.isolation === 'isolate' || countedZ(el) !== null || num(s.opacity, 1) < 1 || !none(s.transform)
    || !none(s.translate) || !none(s.scale) || !none(s.rotate) || !none(s.filter) || (s.mixBlendMode && s.mixBlendMode !== 'normal')
    || !none(s.clipPath) || !none(s.maskImage) || !none(s.webkitMaskImage);
}
function paintKey(el) {
  var z = countedZ(el);
  if (z === null) return [0, positioned(styleOfEl(el)) || stacking(el) ? 1 : 0];
  return [z, z < 0 ? 0 : z === 0 ? 1 : 2];
}
function docOrder(a, b) {
  if (a === b) return 0;
  return a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
}
function comparePaint(a, b) {
  var ka = paintKey(a), kb = paintKey(b);
  return ka[0] - kb[0] || ka[1] - kb[1] || docOrder(a, b);
}
// The part of an element drawn last: all of a stacking context at once, else the latest of it and
// what inside it is drawn among its siblings.
function reachOf(el, memo) {
  if (memo.has(el)) return memo.get(el);
  var last = el;
  if (!stacking(el)) {
    Array.from(el.children).forEach(function (k) {
      if (SKIP.has(k.localName)) return;
      var r = reachOf(k, memo);
      if (comparePaint(r, last) > 0) last = r;
    });
  }
  memo.set(el, last);
  return last;
}
export function inDrawnOrder(els, memo) {
  return els.slice().sort(function (a, b) { return comparePaint(reachOf(a, memo), reachOf(b, memo)); });
}
// Giving the element a position would move something inside it placed against something further out.
function unsafeToPosition(el) {
  return Array.from(el.querySelectorAll('*')).some(function (d) {
    if (styleOfEl(d).position !== 'absolute') return false;
    for (var e = d.parentElement; e && e !== el; e = e.parentElement) if (positioned(styleOfEl(e))) return false;
    return true;
  });
}
// Whether `upper` is drawn over `lower` where they meet, by the page's own hit tests; null when
// they do not overlap or neither is found.
function drawnOver(upper, lower) {
  var a = upper.getBoundingClientRect(), b = lower.getBoundingClientRect();
  var x0 = Math.max(a.left, b.left), x1 = Math.min(a.right, b.right);
  var y0 = Math.max(a.top, b.top), y1 = Math.min(a.bottom, b.bottom);
  if (x1 - x0 < 1 || y1 - y0 < 1) return null;
  var doc = upper.ownerDocument;
  var up = 0, down = 0;
  withPointer(doc, function () {
    [0.2, 0.5, 0.8].forEach(function (fx) {
      [0.2, 0.5, 0.8].forEach(function (fy) {
        var at = doc.elementsFromPoint(x0 + (x1 - x0) * fx, y0 + (y1 - y0) * fy);
        var iu = at.findIndex(function (e) { return upper.contains(e); });
        var il = at.findIndex(function (e) { return lower.contains(e); });
        if (iu < 0 || il < 0) return;
        if (iu <= il) up++;
        else down++;
      });
    });
  });
  if (!up && !down) return null;
  return up > down;
}

function boxesNow(doc) {
  return layersOf(doc).map(function (el) { return [el, el.getBoundingClientRect()]; });
}
function stayed(before) {
  return before.every(function (p) {
    var b = p[0].getBoundingClientRect();
    return Math.abs(b.left - p[1].left) < 0.5 && Math.abs(b.top - p[1].top) < 0.5 && Math.abs(b.width - p[1].width) < 0.5
      && Math.abs(b.height - p[1].height) < 0.5;
  });
}
// Shows the edits for a moment: they hold when no layer moved and `check` passes. Answers the
// edits that hold (pinned when a position alone moved something), or null.
function steady(rec, edits, check) {
  var doc = docOf(rec);
  var before = boxesNow(doc);
  var attempt = function (list) {
    var snap = snapshotDrafts(rec);
    try {
      list.forEach(function (e) { setPatch(rec, e.target, mergePatch(patchOf(rec, e.target), { style: e.style })); });
      return stayed(before) && check();
    } finally {
      restoreDrafts(rec, snap);
    }
  };
  if (attempt(edits)) return edits;
  if (!edits.some(function (e) { return e.style.position; })) return null;
  var pinned = edits.map(function (e) {
    return e.style.position ? { target: e.target, style: Object.assign({}, e.style, { top: 'auto', right: 'auto', bottom: 'auto', left: 'auto' }) } : e;
  });
  return attempt(pinned) ? pinned : null;
}
function childHolding(anc, el) {
  for (var e = el; e; e = e.parentElement) if (e.parentElement === anc) return e;
  return null;
}
function commonAncestor(a, b) {
  for (var e = a.parentElement; e; e = e.parentElement) if (e.contains(b)) return e;
  return null;
}

export function arrange(m) {
  var el = element(m.handle);
  var rec = el && clipOfDoc(el.ownerDocument);
  if (!rec) return null;
  var front = m.to === 'front';
  var doc = el.ownerDocument;
  var over = othersOf(doc, el).filter(function (o) { return kindOf(o) && !invisible(o); })
    .map(function (o) { return { el: o, over: drawnOver(o, el) }; })
    .filter(function (p) { return p.over !== null; });
  if (!over.length) return { edits: [], reason: 'alone' };
  var pass = over.filter(function (p) { return p.over === front; }).map(function (p) { return p.el; });
  if (!pass.length) return { edits: [], reason: 'already' };
  var need = new Map(); // branch of the layer -> z-index it needs
  var isolate = new Set();
  pass.forEach(function (o) {
    var anc = commonAncestor(el, o);
    var mine = childHolding(anc, el), theirs = childHolding(anc, o);
    if (!mine || !theirs) return;
    var z = countedZ(theirs) || 0;
    var want = front ? Math.max(z, 0) + 1 : Math.min(z, 0) - 1;
    var had = need.get(mine);
    need.set(mine, had === undefined ? want : front ? Math.max(had, want) : Math.min(had, want));
    if (!front && !stacking(anc)) isolate.add(anc);
  });
  var edits = [];
  var blocked = false;
  need.forEach(function (z, branch) {
    var s = styleOfEl(branch);
    var counts = positioned(s) || flexItem(branch);
    if (!counts && unsafeToPosition(branch)) { blocked = true; return; }
    var now = countedZ(branch);
    if (now !== null && (front ? now >= z : now <= z)) return;
    var style = { zIndex: z };
    if (!counts) style.position = 'relative';
    edits.push({ target: targetOf(branch), style: style });
  });
  if (blocked) return { edits: [], reason: 'blocked' };
  isolate.forEach(function (a) { edits.push({ target: targetOf(a), style: { isolation: 'isolate' } }); });
  if (!edits.length) return { edits: [], reason: 'already' };
  var held = steady(rec, edits, function () {
    return pass.every(function (o) { return (front ? drawnOver(el, o) : drawnOver(o, el)) !== false; });
  });
  return held ? { edits: held, reason: null } : { edits: [], reason: 'blocked' };
}

// The edits that give `el` the z-index z (with the parent isolated for a negative one), or null.
function planEdits(els, zs) {
  var edits = [];
  var negative = false;
  for (var i = 0; i < els.length; i++) {
    var el = els[i], z = zs[i];
    var counts = positioned(styleOfEl(el)) || flexItem(el);
    if (!counts && unsafeToPosition(el)) return null;
    if (z < 0) negative = true;
    if (counts && countedZ(el) === z) continue;
    var style = { zIndex: z };
    if (!counts) style.position = 'relative';
    edits.push({ target: targetOf(el), style: style });
  }
  var parent = els[0].parentElement;
  if (negative && parent && !stacking(parent)) edits.push({ target: targetOf(parent), style: { isolation: 'isolate' } });
  return edits;
}
export function restack(m) {
  var order = (Array.isArray(m.order) ? m.order : []).map(element);
  var moved = element(m.moved);
  if (!order.length || order.some(function (e) { return !e; }) || !moved || order.indexOf(moved) < 0) return null;
  var parent = order[0].parentElement;
  if (order.some(function (e) { return e.parentElement !== parent; })) return null;
  var rec = clipOfDoc(parent.ownerDocument);
  if (!rec) return null;
  var wanted = order.slice().reverse();
  var sameOrder = function (memo) {
    var now = inDrawnOrder(wanted, memo || new Map());
    return now.every(function (e, i) { return e === wanted[i]; });
  };
  if (sameOrder()) return { edits: [], reason: 'already' };
  var check = function () {
    if (!sameOrder()) return false;
    for (var i = 0; i < wanted.length; i++) {
      for (var j = i + 1; j < wanted.length; j++) if (drawnOver(wanted[j], wanted[i]) === false) return false;
    }
    return true;
  };
  var at = wanted.indexOf(moved);
  var memo = new Map();
  var below = wanted[at - 1], above = wanted[at + 1];
  var lo = below ? paintKey(reachOf(below, memo))[0] : above ? paintKey(reachOf(above, memo))[0] - 1 : 0;
  var hi = above ? paintKey(reachOf(above, memo))[0] : lo + 1;
  var seen = new Set();
  var candidates = [lo + 1, lo, hi, hi - 1, lo - 1, hi + 1].filter(function (z) {
    if (seen.has(z)) return false;
    seen.add(z);
    var key = [z, z < 0 ? 0 : z === 0 ? 1 : 2];
    var cmp = function (other) {
      var r = reachOf(other, memo), k = paintKey(r);
      return key[0] - k[0] || key[1] - k[1] || docOrder(moved, r);
    };
    return (!below || cmp(below) > 0) && (!above || cmp(above) < 0);
  }).sort(function (a, b) { return (b > 0) - (a > 0) || Math.abs(a) - Math.abs(b); });
  for (var i = 0; i < candidates.length; i++) {
    var plan = planEdits([moved], [candidates[i]]);
    var held = plan && plan.length && steady(rec, plan, check);
    if (held) return { edits: held, reason: null };
  }
  var all = planEdits(wanted, wanted.map(function (_e, k) { return k + 1; }));
  var heldAll = all && all.length && steady(rec, all, check);
  return heldAll ? { edits: heldAll, reason: null } : { edits: [], reason: 'blocked' };
}
