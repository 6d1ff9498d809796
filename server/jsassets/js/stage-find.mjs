// Finding layers again by reference, in a box, and their snap lines.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { SNAPS_MAX, num, rectOf, targets } from './stage-helpers.mjs';
import { recordOf, records } from './stage-talk.mjs';
import { element } from './stage-handles.mjs';
import { clipOfDoc, docOf, mapBox, matrixOf, shownClips } from './stage-clips.mjs';
import { invisible, isGroup, isLocked, kindOf, layersOf } from './stage-layers.mjs';
import { boxOf } from './stage-geometry.mjs';
import { byLoc } from './stage-naming.mjs';
import { describe } from './stage-describe.mjs';

export function find(ref) {
  if (!ref || typeof ref !== 'object') return null;
  var el = element(ref.handle);
  if (el) {
    var rec = clipOfDoc(el.ownerDocument);
    return rec ? { rec: rec, el: el } : null;
  }
  var r = recordOf(ref.clip);
  var doc = docOf(r);
  if (!doc) return null;
  if (typeof ref.at === 'string') el = targets(doc, ref.at, typeof ref.n === 'number' ? ref.n : undefined)[0] || null;
  if (!el && typeof ref.loc === 'string') el = byLoc(doc, ref.loc);
  return el ? { rec: r, el: el } : null;
}
export function layerOp(m) {
  var f = find(m);
  return f ? describe(f.rec, f.el, !!m.any) : null;
}

export function marquee(m) {
  var q = rectOf(num(m.x, 0), num(m.y, 0), num(m.w, 0), num(m.h, 0));
  var out = [];
  shownClips().forEach(function (rec) {
    var doc = docOf(rec);
    if (!doc) return;
    var mx = matrixOf(rec);
    var taken = [];
    layersOf(doc).forEach(function (el) {
      if (!kindOf(el) && !isGroup(el)) return;
      var b = mapBox(mx, boxOf(el));
      if (b.w < 1 || b.h < 1 || b.x < q.x || b.y < q.y || b.x + b.w > q.x + q.w || b.y + b.h > q.y + q.h) return;
      if (invisible(el) || isLocked(rec, el)) return;
      if (!m.all && taken.some(function (t) { return t.contains(el); })) return;
      taken.push(el);
    });
    taken.forEach(function (el) { out.push(describe(rec, el, true)); });
  });
  return out;
}

export function snaps(m) {
  var out = [{ x: 0, y: 0, w: document.body.offsetWidth, h: document.body.offsetHeight }];
  var el = element(m.handle);
  var rec = el && clipOfDoc(el.ownerDocument);
  if (!rec) return out;
  var mx = matrixOf(rec);
  var list = layersOf(el.ownerDocument);
  for (var i = 0; i < list.length && out.length < SNAPS_MAX + 1; i++) {
    var o = list[i];
    if (o === el || o.contains(el) || el.contains(o) || invisible(o)) continue;
    var b = mapBox(mx, boxOf(o));
    if (b.w >= 2 && b.h >= 2) out.push(b);
  }
  return out;
}

export function clipsOp() {
  var shown = new Set(shownClips());
  return records().filter(function (r) { return r.el && r.kind !== 'sound'; }).map(function (r) {
    var b = mapBox(matrixOf(r), rectOf(0, 0, r.w, r.h));
    return { id: r.id, visible: shown.has(r), x: b.x, y: b.y, w: b.w, h: b.h };
  });
}
