// Copies of layers: placing a pasted copy and taking the looks of its original.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { styleOfEl, targets } from './stage-helpers.mjs';
import { recordOf } from './stage-talk.mjs';
import { docOf } from './stage-clips.mjs';
import { kept } from './stage-layers.mjs';
import { nameOf } from './stage-naming.mjs';
import { matches, splitPseudo, styleRules, weightOf } from './stage-rules.mjs';

var COPY_MARK = 'data-frindlewick-copy';
var COPY_SUFFIX = '-frindlewick-copy';
var LOOKED = ['color', 'background-color', 'display', 'position', 'width', 'height', 'margin', 'font-size', 'opacity', 'transform',
  'visibility', 'order', 'border-color'];
var NAMING = ['for', 'aria-labelledby', 'aria-describedby', 'aria-controls', 'aria-owns', 'list', 'form', 'headers'];

// The copy the editor's paste writes: marked, its own ids suffixed, and what in it names them.
function copyOf(el) {
  var c = el.cloneNode(true);
  c.setAttribute(COPY_MARK, '');
  var all = [c].concat(Array.from(c.querySelectorAll('*')));
  var ids = new Set(all.map(function (e) { return e.id; }).filter(Boolean));
  var renamed = function (id) { return ids.has(id) ? id + COPY_SUFFIX : id; };
  all.forEach(function (e) {
    if (e.id) e.id = renamed(e.id);
    Array.from(e.attributes).forEach(function (a) {
      var v = a.value, nv = v;
      if (NAMING.indexOf(a.name) >= 0) nv = v.split(/\s+/).map(renamed).join(' ');
      else if ((a.name === 'href' || a.name === 'xlink:href') && v.charAt(0) === '#') nv = '#' + renamed(v.slice(1));
      else if (a.name !== 'id') nv = v.replace(/url\(\s*(['"]?)#([^'")]+)\1\s*\)/g, function (_m, q, id) { return 'url(' + q + '#' + renamed(id) + q + ')'; });
      if (nv !== v) e.setAttribute(a.name, nv);
    });
  });
  return c;
}
function siblingsOf(el) {
  return Array.from(el.parentElement.children).filter(function (k) { return !k.hasAttribute(COPY_MARK); });
}
// How the parent's other elements and everything in them are drawn, copies passed over.
function fingerprint(parent) {
  var parts = [];
  Array.from(parent.querySelectorAll('*')).forEach(function (e) {
    if (e.closest('[' + COPY_MARK + ']')) return;
    var s = styleOfEl(e);
    var win = e.ownerDocument.defaultView;
    parts.push(LOOKED.map(function (p) { return s.getPropertyValue(p); }).join('|') + '|'
      + win.getComputedStyle(e, '::before').content + '|' + win.getComputedStyle(e, '::after').content);
  });
  return parts.join('\n');
}
// Puts the copy where it changes nothing beside it: right after the layer, else the nearest place.
function placeCopy(el, copy) {
  var parent = el.parentElement;
  var sibs = siblingsOf(el);
  var at = sibs.indexOf(el);
  copy.remove();
  var plain = fingerprint(parent);
  var tryAfter = function (i) {
    if (i < 0) parent.insertBefore(copy, sibs[0] || null);
    else sibs[i].after(copy);
    return fingerprint(parent) === plain;
  };
  var places = [];
  for (var i = at; i < sibs.length && places.length < 40; i++) places.push(i);
  for (var j = at - 1; j >= -1 && places.length < 80; j--) places.push(j);
  for (var k = 0; k < places.length; k++) if (tryAfter(places[k])) return { after: places[k], siblings: sibs.map(function (s) { return s.localName; }) };
  tryAfter(at);
  return { after: at, siblings: sibs.map(function (s) { return s.localName; }) };
}
export function pathOf(root, el) {
  var path = [];
  for (var e = el; e && e !== root; e = e.parentElement) path.unshift(Array.prototype.indexOf.call(e.parentElement.children, e));
  return path;
}
function atPath(root, path) {
  var e = root;
  path.forEach(function (i) { e = e && e.children[i]; });
  return e || null;
}
function winning(rules, el, prop) {
  var best = null;
  rules.forEach(function (r, order) {
    r.parts.forEach(function (part) {
      var sp = splitPseudo(part);
      if (sp.pseudo || !matches(el, sp.base)) return;
      var value = r.style.getPropertyValue(prop);
      if (!value) return;
      var cand = { important: r.style.getPropertyPriority(prop) === 'important', w: weightOf(sp.base), order: order, value: value };
      var beats = !best || (cand.important !== best.important ? cand.important
        : (cand.w[0] - best.w[0] || cand.w[1] - best.w[1] || cand.w[2] - best.w[2] || cand.order - best.order) >= 0);
      if (beats) best = cand;
    });
  });
  return best ? best.value + (best.important ? ' !important' : '') : 'unset';
}
// The rules a copy needs to look as its layer does, element by element.
function looksOf(rules, layer, copy) {
  var out = [];
  [layer].concat(Array.from(layer.querySelectorAll('*'))).forEach(function (e) {
    var path = pathOf(layer, e);
    var c = atPath(copy, path);
    if (!c || c.localName !== e.localName) return;
    var need = [];
    rules.forEach(function (r) {
      r.parts.forEach(function (part) {
        var sp = splitPseudo(part);
        var onEl = matches(e, sp.base), onCopy = matches(c, sp.base);
        if (onEl === onCopy) return;
        var decls = onEl ? r.decls : r.decls.map(function (d) { return [d[0], winning(rules, e, d[0])]; });
        need.push({ sheet: r.sheet, within: r.within, pseudo: sp.pseudo, weight: weightOf(sp.base), decls: decls });
      });
    });
    if (need.length) out.push({ path: path, rules: need });
  });
  return out;
}
export function afterCopy(m) {
  var rec = recordOf(m.clip);
  var doc = docOf(rec);
  if (!doc) return null;
  var layers = (Array.isArray(m.of) ? m.of : []).map(function (t) { return t && targets(doc, t.at, t.n)[0]; });
  if (!layers.length || layers.some(function (l) { return !l || !l.parentElement; })) return null;
  var list = kept(rec);
  var before = list.map(function (e) { return typeof e.at === 'string' ? targets(doc, e.at, e.n) : null; });
  var names = before.map(function (els) { return els && els.map(function (el) { return nameOf(el).loc; }).join(', '); });
  var rules = styleRules(doc);
  var copies = [];
  try {
    var places = layers.map(function (l) {
      var c = copyOf(l);
      copies.push(c);
      return placeCopy(l, c);
    });
    var moved = list.map(function (e, i) {
      if (!before[i]) return null;
      var now = targets(doc, e.at, e.n);
      var same = now.length === before[i].length && now.every(function (x, k) { return x === before[i][k]; });
      return same ? null : names[i];
    });
    var looks = layers.map(function (l, i) { return looksOf(rules, l, copies[i]); });
    return { places: places, moved: moved, looks: looks };
  } finally {
    copies.forEach(function (c) { c.remove(); });
  }
}
