// The layers tree of the shown pages.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { EDITOR_MARK, SKIP, styleOfEl } from './stage-helpers.mjs';
import { handle } from './stage-handles.mjs';
import { docOf, isOpenPage, shownClips } from './stage-clips.mjs';
import { invisible, isGroup, keptTweakOf, kindOf } from './stage-layers.mjs';
import { classesOf, nameOf } from './stage-naming.mjs';
import { labelOf } from './stage-look.mjs';
import { ROWS, inDrawnOrder } from './stage-order.mjs';

function tweakSays(rec, el) {
  var t = keptTweakOf(rec, el);
  var st = (t && t.style) || {};
  return { hidden: st.visibility === 'hidden', locked: !!(t && t.lock === true), deleted: st.display === 'none' };
}
function rowLabel(el, kind) {
  var tag = el.localName;
  var label = kind ? labelOf(el, kind === 'group' ? 'box' : kind) : tag;
  if (label !== tag) return label;
  if (el.id) return '#' + el.id;
  var cls = classesOf(el)[0];
  return cls ? tag + '.' + cls : tag;
}
function isOff(el) {
  var b = el.getBoundingClientRect();
  return invisible(el) || styleOfEl(el).visibility === 'hidden' || b.width < 1 || b.height < 1;
}
function rowsOf(rec) {
  var doc = docOf(rec);
  var count = { n: 0 };
  var memo = new Map();
  var row = function (el, branch, kind, children) {
    var named = nameOf(el);
    var says = tweakSays(rec, el);
    var r = { handle: handle(el), branch: handle(branch), loc: named.loc, tag: el.localName.toLowerCase(), kind: kind,
      label: rowLabel(el, kind), hidden: says.hidden, locked: says.locked, off: isOff(el), children: children };
    if (named.n) r.instance = named.n;
    return r;
  };
  // Rows under a parent, each with the child of the parent it is restacked by, the top one first.
  var collect = function (parent) {
    var out = [];
    Array.from(parent.children).forEach(function (el) {
      if (count.n >= ROWS || SKIP.has(el.localName) || el.hasAttribute(EDITOR_MARK) || tweakSays(rec, el).deleted) return;
      var kind = kindOf(el) || (isGroup(el) ? 'box' : null);
      var leaf = el.localName === 'svg' || kind === 'text' || kind === 'image';
      if (kind) {
        count.n++;
        var r = row(el, el, kind, []);
        if (!leaf) r.children = rowsIn(el);
        out.push({ by: el, row: r });
        return;
      }
      var inner = collect(el);
      if (!inner.length) return;
      if (inner.length === 1) {
        inner[0].row.branch = handle(el);
        out.push({ by: el, row: inner[0].row });
        return;
      }
      count.n++;
      out.push({ by: el, row: row(el, el, 'group', inner.map(function (p) { return p.row; })) });
    });
    var order = inDrawnOrder(out.map(function (p) { return p.by; }), memo).reverse();
    return out.sort(function (a, b) { return order.indexOf(a.by) - order.indexOf(b.by); });
  };
  var rowsIn = function (el) { return collect(el).map(function (p) { return p.row; }); };
  return rowsIn(doc.body);
}
export function tree() {
  return shownClips().map(function (rec) {
    return { clip: rec.id, kind: rec.kind, layers: isOpenPage(rec) ? rowsOf(rec) : [] };
  });
}
