// Drafts: changes shown before the editor keeps them, painting a layer around a point, and the
// blocks inside a line that ride along (one module: each of the three calls the others).
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { boxOfRect, clone, num, styleOfEl, targets } from './stage-helpers.mjs';
import { editorHandle, recordOf } from './stage-talk.mjs';
import { element } from './stage-handles.mjs';
import { clipOfDoc, docOf, mapPoint, matrixOf } from './stage-clips.mjs';
import { blocksOf, isMixed, wordsBox } from './stage-words.mjs';
import { kept, keptTweakOf } from './stage-layers.mjs';
import { laidOut, measureFrame, painted, totalTurn, unturned } from './stage-geometry.mjs';
import { nameOf } from './stage-naming.mjs';
import { cssName } from './stage-look.mjs';
import { stageFrame } from './stage-describe.mjs';
import { find } from './stage-find.mjs';
import { noteFound } from './stage-controls.mjs';

export var drafts = new Map(); // clip id -> {base, items: Map(key -> {target, patch})}
export var HOLD_KEYS = ['marginTop', 'marginRight', 'marginBottom', 'marginLeft', 'width'];
var INHERITED = ['color', 'WebkitTextFillColor', 'fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'letterSpacing', 'lineHeight',
  'wordSpacing', 'textTransform', 'textAlign', 'textShadow', 'fontVariant'];

var keyOf = function (t) { return t.at + '\u0000' + (typeof t.n === 'number' ? t.n : ''); };
var sameTarget = function (e, t) { return e.at === t.at && (typeof e.n === 'number' ? e.n : null) === (typeof t.n === 'number' ? t.n : null); };
export function targetOf(el) {
  var n = nameOf(el);
  var t = { at: n.at };
  if (n.n) t.n = n.n;
  return t;
}
function draftsOf(rec) {
  var d = drafts.get(rec.id);
  if (!d) {
    d = { base: JSON.stringify(kept(rec)), items: new Map() };
    drafts.set(rec.id, d);
  }
  return d;
}
// The clip's kept tweaks with its drafts merged over them.
function merged(rec) {
  var list = clone(kept(rec));
  var d = drafts.get(rec.id);
  if (!d) return list;
  d.items.forEach(function (item) {
    var t = item.target, p = item.patch;
    var i = list.findIndex(function (e) { return sameTarget(e, t); });
    if (p === null) {
      if (i >= 0) list.splice(i, 1);
      return;
    }
    var e = i >= 0 ? list[i] : null;
    if (!e) {
      e = { at: t.at };
      if (typeof t.n === 'number') e.n = t.n;
      list.push(e);
    }
    if (p.t !== undefined) e.t = p.t;
    if ('s' in p) e.s = p.s;
    if ('r' in p) e.r = p.r;
    if (p.style) {
      var st = Object.assign({}, e.style || {});
      Object.keys(p.style).forEach(function (k) {
        var v = p.style[k];
        if (v === null || v === '') delete st[k];
        else st[k] = v;
      });
      if (Object.keys(st).length) e.style = st;
      else delete e.style;
    }
    if ('text' in p) {
      if (p.text === null) delete e.text;
      else e.text = p.text;
    }
  });
  return list;
}
function show(rec) {
  noteFound(rec);
  var e = editorHandle();
  if (e && typeof e.preview === 'function') e.preview(rec.id, merged(rec));
}
export function mergePatch(before, patch) {
  if (patch === null) return null;
  var out = Object.assign({}, before || {});
  Object.keys(patch).forEach(function (k) {
    if (k === 'style' && patch.style && out.style) out.style = Object.assign({}, out.style, patch.style);
    else out[k] = clone(patch[k]);
  });
  return out;
}
// Drafts a change of a target and shows it; the blocks written inside a line keep their place.
export function draft(rec, target, patch) {
  var d = draftsOf(rec);
  var doc = docOf(rec);
  var el = doc ? targets(doc, target.at, target.n)[0] : null;
  var line = el && isMixed(el) ? { el: el, g: painted(el), blocks: blocksOf(el).map(blockNow) } : null;
  var key = keyOf(target);
  var item = d.items.get(key);
  d.items.set(key, { target: target, patch: patch === null ? null : mergePatch(item ? item.patch : null, patch) });
  show(rec);
  if (line) holdBlocks(rec, line);
}
export function release(id) {
  drafts.delete(id);
  var e = editorHandle();
  if (e && typeof e.preview === 'function') e.preview(id, null);
}
// Puts the drafts back exactly as they were noted (or releases them when there were none).
export function snapshotDrafts(rec) {
  var d = drafts.get(rec.id);
  return d ? { base: d.base, items: new Map(Array.from(d.items, function (p) { return [p[0], clone(p[1])]; })) } : null;
}
export function restoreDrafts(rec, snap) {
  if (snap) {
    drafts.set(rec.id, snap);
    show(rec);
  } else release(rec.id);
}
export function setPatch(rec, target, patch) {
  draftsOf(rec).items.set(keyOf(target), { target: target, patch: patch });
  show(rec);
}
export function patchOf(rec, target) {
  var d = drafts.get(rec.id);
  var item = d && d.items.get(keyOf(target));
  return item ? item.patch : undefined;
}

// ---- painting around a point ----

function centreOf(el) {
  var b = isMixed(el) ? wordsBox(el) : boxOfRect(el.getBoundingClientRect());
  return { x: b.x + b.w / 2, y: b.y + b.h / 2 };
}
function gPatch(g, off) {
  var s = g.s === undefined ? undefined : Array.isArray(g.s) ? (g.s[0] === g.s[1] ? g.s[0] : g.s.slice()) : g.s;
  var p = { t: [off[0], off[1]] };
  if (s !== undefined) p.s = s;
  if (g.r !== undefined) p.r = g.r;
  return p;
}
// Paints the layer so that its centre lands on `centre` (page px); answers the paint used.
function paintAround(rec, el, g, centre) {
  var target = targetOf(el);
  var off = Array.isArray(g.t) ? [num(g.t[0], 0), num(g.t[1], 0)] : [0, 0];
  var at = function (o) {
    setPatch(rec, target, mergePatch(patchOf(rec, target), gPatch(g, o)));
    return centreOf(el);
  };
  var p0 = at(off);
  if (Math.abs(p0.x - centre.x) >= 0.05 || Math.abs(p0.y - centre.y) >= 0.05) {
    var px = at([off[0] + 1, off[1]]);
    var py = at([off[0], off[1] + 1]);
    var a = px.x - p0.x, b = py.x - p0.x, c = px.y - p0.y, d = py.y - p0.y;
    var det = a * d - b * c;
    if (Math.abs(det) > 0.000000001) {
      var ex = centre.x - p0.x, ey = centre.y - p0.y;
      off = [off[0] + (d * ex - b * ey) / det, off[1] + (a * ey - c * ex) / det];
    }
  }
  off = off.map(function (v) { return Math.round(v * 10) / 10; });
  at(off);
  return Object.assign({}, g, { t: off });
}
export function paintOp(m) {
  var el = element(m.handle);
  var rec = el && clipOfDoc(el.ownerDocument);
  if (!rec) return null;
  var g = m.g && typeof m.g === 'object' ? m.g : {};
  var out = g;
  if (m.center && typeof m.center === 'object') {
    var c = mapPoint(matrixOf(rec).inverse(), num(m.center.x, 0), num(m.center.y, 0));
    out = paintAround(rec, el, g, c);
  } else {
    draft(rec, targetOf(el), gPatch(g, Array.isArray(g.t) ? g.t : [0, 0]));
  }
  var f = stageFrame(rec, el);
  return { g: out, rect: f.rect, frame: f.frame };
}
export function paintMany(m) {
  return (Array.isArray(m.items) ? m.items : []).map(function (it) {
    var r = paintOp({ handle: it && it.handle, g: it && it.g });
    return r ? { rect: r.rect, frame: r.frame } : null;
  });
}
function asPair(s, d) {
  if (Array.isArray(s)) return [num(s[0], d), num(s[1], d)];
  var n = num(s, d);
  return [n, n];
}
export function pivotOp(m) {
  var f = find(m);
  if (!f) return null;
  var rec = f.rec, el = f.el;
  var base = m.base || {};
  var patch = m.patch || {};
  var bs = asPair(base.s, 1);
  var br = num(base.r, 0);
  var bt = Array.isArray(base.t) ? base.t : [0, 0];
  setPatch(rec, targetOf(el), mergePatch(patchOf(rec, targetOf(el)), { t: bt, s: bs[0] === bs[1] ? bs[0] : bs, r: br }));
  var fr = measureFrame(el, bs, totalTurn(el));
  var ns = patch.s !== undefined ? asPair(patch.s, 1) : bs;
  var nr = patch.r !== undefined ? num(patch.r, 0) : br;
  var hx = num(m.pivot && m.pivot.hx, 0), hy = num(m.pivot && m.pivot.hy, 0);
  var along = function (r, w, h) {
    var a = r * Math.PI / 180;
    return { x: hx * w / 2 * Math.cos(a) - hy * h / 2 * Math.sin(a), y: hx * w / 2 * Math.sin(a) + hy * h / 2 * Math.cos(a) };
  };
  var o0 = along(fr.r, fr.w, fr.h);
  var pt = { x: fr.cx + o0.x, y: fr.cy + o0.y };
  var nw = fr.w * ns[0] / (bs[0] || 1), nh = fr.h * ns[1] / (bs[1] || 1);
  var o1 = along(fr.r + nr - br, nw, nh);
  var g = { t: patch.t !== undefined ? patch.t : bt, s: patch.s !== undefined ? patch.s : base.s, r: nr };
  return paintAround(rec, el, g, { x: pt.x - o1.x, y: pt.y - o1.y }).t;
}

// ---- blocks inside a line ----

export function anchorOf(s) {
  var a = s.textAlign;
  if (a === 'center') return 0.5;
  if (a === 'right' || a === 'end') return 1;
  return 0;
}
function blockNow(b) {
  var s = styleOfEl(b);
  var inh = {};
  INHERITED.forEach(function (k) { inh[k] = s.getPropertyValue(cssName(k)); });
  var box = boxOfRect(b.getBoundingClientRect());
  var pg = painted(b);
  var fr = measureFrame(b, pg.s, totalTurn(b));
  return { el: b, turn: totalTurn(b), anchor: anchorOf(s), inh: inh, box: box, frame: fr, size: laidOut(b, box), g: pg };
}
function holdBlocks(rec, line) {
  var now = painted(line.el);
  var ratio = [now.s[0] ? line.g.s[0] / now.s[0] : 1, now.s[1] ? line.g.s[1] / now.s[1] : 1];
  var dturn = line.g.r - now.r;
  line.blocks.forEach(function (b) {
    if (!b.el.isConnected) return;
    var target = targetOf(b.el);
    var own = (keptTweakOf(rec, b.el) || {}).style || {};
    var s = styleOfEl(b.el);
    var type = {};
    INHERITED.forEach(function (k) {
      if (own[k] === undefined && s.getPropertyValue(cssName(k)) !== b.inh[k]) type[k] = b.inh[k];
    });
    if (Object.keys(type).length) setPatch(rec, target, mergePatch(patchOf(rec, target), { style: type }));
    var size = laidOut(b.el, boxOfRect(b.el.getBoundingClientRect()));
    var nw, nh;
    if (unturned(b.turn)) {
      nw = b.box.w * (b.size.w ? size.w / b.size.w : 1);
      nh = b.box.h * (b.size.h ? size.h / b.size.h : 1);
    } else {
      var fw = b.frame.w * (b.size.w ? size.w / b.size.w : 1), fh = b.frame.h * (b.size.h ? size.h / b.size.h : 1);
      var a = b.turn * Math.PI / 180;
      nw = Math.abs(fw * Math.cos(a)) + Math.abs(fh * Math.sin(a));
      nh = Math.abs(fw * Math.sin(a)) + Math.abs(fh * Math.cos(a));
    }
    var centre = { x: b.box.x + b.anchor * b.box.w + (0.5 - b.anchor) * nw, y: b.box.y + nh / 2 };
    var c = centreOf(b.el);
    if (Math.abs(ratio[0] - 1) < 0.0001 && Math.abs(ratio[1] - 1) < 0.0001 && Math.abs(dturn) < 0.01
      && Math.abs(c.x - centre.x) < 0.05 && Math.abs(c.y - centre.y) < 0.05) return;
    var sc = [b.g.s[0] * ratio[0], b.g.s[1] * ratio[1]].map(function (v) { return Math.round(v * 10000) / 10000; });
    paintAround(rec, b.el, { t: b.g.t, s: sc, r: Math.round((b.g.r + dturn) * 100) / 100 }, centre);
  });
}
export function ridersOp(m) {
  var rec = recordOf(m.clip);
  var doc = docOf(rec);
  if (!doc || typeof m.at !== 'string') return [];
  var target = { at: m.at };
  if (typeof m.n === 'number') target.n = m.n;
  var line = targets(doc, target.at, target.n)[0];
  if (!line || !isMixed(line)) return [];
  draft(rec, target, m.patch === undefined ? null : m.patch);
  var out = [];
  draftsOf(rec).items.forEach(function (item) {
    var el = targets(doc, item.target.at, item.target.n)[0];
    if (!el || el === line || !line.contains(el) || !item.patch) return;
    var o = { at: item.target.at };
    if (typeof item.target.n === 'number') o.n = item.target.n;
    o.patch = clone(item.patch);
    out.push(o);
  });
  return out;
}
