// Naming: the selectors and names layers are found by again.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { select, targets } from './stage-helpers.mjs';

var usable = function (c) { return /^[A-Za-z_][A-Za-z0-9_-]*$/.test(c); };
export function classesOf(el) {
  return Array.from(el.classList).filter(usable).slice(0, 3);
}
function stepOf(el) {
  var tag = el.localName;
  var cls = classesOf(el);
  var base = CSS.escape(tag) + cls.map(function (c) { return '.' + CSS.escape(c); }).join('');
  var parent = el.parentElement;
  var same = parent ? Array.from(parent.children).filter(function (k) { return k.localName === tag; }) : [el];
  var alike = same.filter(function (k) { return cls.every(function (c) { return k.classList.contains(c); }); });
  if (alike.length === 1) return base;
  return base + ':nth-of-type(' + (same.indexOf(el) + 1) + ')';
}
export function selectorOf(el) {
  var doc = el.ownerDocument;
  if (el.id) {
    var byId = '#' + CSS.escape(el.id);
    if (select(doc, byId).length === 1) return byId;
  }
  if (el === doc.body || !el.parentElement) return el.localName;
  var parent = el.parentElement;
  return (parent === doc.body ? 'body' : selectorOf(parent)) + ' > ' + stepOf(el);
}
// {at, n, instances, loc}: how a tweak names the element.
export function nameOf(el) {
  var at = selectorOf(el);
  var all = select(el.ownerDocument, at);
  var out = { at: at, loc: at };
  if (all.length > 1) {
    out.n = all.indexOf(el) + 1;
    out.instances = all.length;
    out.loc = at + '#' + out.n;
  }
  return out;
}
export function similarOf(el) {
  var cls = classesOf(el);
  return cls.length ? el.localName + cls.map(function (c) { return '.' + CSS.escape(c); }).join('') : undefined;
}
export function byLoc(doc, loc) {
  if (typeof loc !== 'string') return null;
  var whole = select(doc, loc);
  if (whole.length) return whole[0];
  var m = /^(.*)#(\d+)$/.exec(loc);
  return m ? targets(doc, m[1], Number(m[2]))[0] || null : null;
}
