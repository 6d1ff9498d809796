// Holds: the neighbours of a restyled layer stay in place.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { clone, isHtml, isSvg, num, r2, styleOfEl, targets } from './stage-helpers.mjs';
import { recordOf } from './stage-talk.mjs';
import { docOf, isOpenPage } from './stage-clips.mjs';
import { textOf } from './stage-words.mjs';
import { isGroup, keptTweakOf, layersOf } from './stage-layers.mjs';
import {
  HOLD_KEYS, anchorOf, draft, mergePatch, patchOf, restoreDrafts, setPatch, snapshotDrafts,
} from './stage-drafts.mjs';

export function othersOf(doc, el) {
  return layersOf(doc).filter(function (o) { return o !== el && !o.contains(el) && !el.contains(o); });
}
function roomOf(el) {
  var s = styleOfEl(el);
  var m = { top: num(s.marginTop, 0), right: num(s.marginRight, 0), bottom: num(s.marginBottom, 0), left: num(s.marginLeft, 0) };
  return { m: m, w: el.offsetWidth + m.left + m.right, h: el.offsetHeight + m.top + m.bottom };
}
function anchorX(el) {
  var b = el.getBoundingClientRect();
  return b.left + anchorOf(styleOfEl(el)) * b.width;
}
function hugs(el) {
  var d = styleOfEl(el).display;
  return textOf(el) !== '' && !isGroup(el) && (d === 'block' || d === 'flow-root' || d === 'list-item');
}
function sameStyle(style, tweak) {
  var was = (tweak && tweak.style) || {};
  return Object.keys(style).every(function (k) { return String(style[k]) === String(was[k]); });
}
export function holdFor(rec, target, style, text) {
  var doc = docOf(rec);
  if (!doc) return {};
  var el = targets(doc, target.at, target.n)[0];
  if (!el || !isHtml(el) || isSvg(el)) return {};
  style = style && typeof style === 'object' ? style : {};
  var sets = Object.keys(style);
  if (sets.some(function (k) { return k === 'width' || k === 'height' || /^margin/.test(k) || HOLD_KEYS.indexOf(k) >= 0; })) return {};
  var tweak = keptTweakOf(rec, el);
  var newWords = typeof text === 'string' && text !== ((tweak && tweak.text) || textOf(el));
  if (sameStyle(style, tweak) && !newWords) return {};
  var snap = snapshotDrafts(rec);
  try {
    return holdSearch(rec, el, target, style, typeof text === 'string' ? text : undefined);
  } finally {
    restoreDrafts(rec, snap);
  }
}
function withoutKeys(patch, keys, dropText) {
  var p = clone(patch || {});
  if (p.style) keys.forEach(function (k) { delete p.style[k]; });
  if (dropText) delete p.text;
  return p;
}
function holdSearch(rec, el, target, style, text) {
  var doc = docOf(rec);
  var before = patchOf(rec, target) || {};
  var cleared = {};
  HOLD_KEYS.forEach(function (k) { cleared[k] = null; });
  setPatch(rec, target, withoutKeys(before, Object.keys(style).concat(HOLD_KEYS), text !== undefined));
  var others = othersOf(doc, el);
  var was = others.map(function (o) { return o.getBoundingClientRect(); });
  var room0 = roomOf(el);
  var hug = hugs(el);
  var anchor0 = anchorX(el);
  var changed = mergePatch(withoutKeys(before, HOLD_KEYS, false), { style: Object.assign({}, style) });
  if (text !== undefined) changed.text = text;
  var tryHold = function (hold) {
    var p = clone(changed);
    p.style = Object.assign({}, p.style || {}, cleared, hold);
    setPatch(rec, target, p);
    var most = 0, far = 0;
    others.forEach(function (o, i) {
      var b = o.getBoundingClientRect();
      var dx = Math.abs(b.left - was[i].left), dy = b.top - was[i].top;
      var mv = Math.max(dx, Math.abs(dy));
      if (mv > most) { most = mv; far = dy; }
    });
    return { moved: most, dy: far };
  };
  var fit = hug ? { width: 'fit-content' } : {};
  tryHold(fit);
  var room = roomOf(el);
  var shift = hug ? anchor0 - anchorX(el) : 0;
  var dw = room.w - room0.w, dh = room.h - room0.h;
  var holdOf = function (give) {
    var h = Object.assign({}, fit);
    var sides = { top: give.top || 0, bottom: give.bottom || 0, left: (give.left || 0) - shift, right: (give.right || 0) + shift };
    [['top', 'marginTop'], ['right', 'marginRight'], ['bottom', 'marginBottom'], ['left', 'marginLeft']].forEach(function (p) {
      if (sides[p[0]] !== 0) h[p[1]] = r2(room.m[p[0]] - sides[p[0]]);
    });
    return h;
  };
  var best = { hold: holdOf({}), got: tryHold(holdOf({})) };
  if (best.got.moved < 0.5) return best.hold;
  var across = [{ right: dw }, { left: dw / 2, right: dw / 2 }, { left: dw }];
  var down = [{ bottom: dh }, { top: dh / 2, bottom: dh / 2 }, { top: dh }];
  for (var i = 0; i < across.length; i++) {
    for (var j = 0; j < down.length; j++) {
      var give = Object.assign({}, across[i], down[j]);
      var hold = holdOf(give);
      var got = tryHold(hold);
      for (var k = 0; k < 2 && got.moved >= 0.5 && Math.abs(got.dy) >= 0.5; k++) {
        give = Object.assign({}, give, { top: (give.top || 0) + got.dy, bottom: (give.bottom || 0) - got.dy });
        hold = holdOf(give);
        got = tryHold(hold);
      }
      if (got.moved < best.got.moved) best = { hold: hold, got: got };
      if (best.got.moved < 0.5) return best.hold;
    }
  }
  return best.hold;
}
function targetArg(m) {
  var t = { at: m.at };
  if (typeof m.n === 'number') t.n = m.n;
  return t;
}
export function holdOp(m) {
  var rec = recordOf(m.clip);
  if (!isOpenPage(rec) || typeof m.at !== 'string') return {};
  return holdFor(rec, targetArg(m), m.style, m.text);
}
export function tweakOp(m) {
  var rec = recordOf(m.clip);
  if (!rec || rec.kind !== 'page' || typeof m.at !== 'string') return false;
  var target = targetArg(m);
  var patch = m.patch === null ? null : Object.assign({}, m.patch || {});
  if (!patch || (!patch.style && typeof patch.text !== 'string')) {
    draft(rec, target, patch);
    return true;
  }
  var style = patch.style || {};
  var hold = holdFor(rec, target, style, patch.text);
  var give = {};
  HOLD_KEYS.forEach(function (k) { if (!(k in style)) give[k] = null; });
  patch.style = Object.assign(give, style, hold);
  draft(rec, target, patch);
  return true;
}
