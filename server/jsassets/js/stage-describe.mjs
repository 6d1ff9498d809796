// Describing a layer: what the editor is told of it.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { ancestors, isSvg, num, styleOfEl } from './stage-helpers.mjs';
import { handle } from './stage-handles.mjs';
import { clipTurn, mapBox, mapFrame, matrixOf } from './stage-clips.mjs';
import { textOf } from './stage-words.mjs';
import { isGroup, isLocked, keptTweakOf, kindOf } from './stage-layers.mjs';
import { boxOf, frameOf, ownTurn, painted, pxPerTweak, totalTurn, unturned } from './stage-geometry.mjs';
import { nameOf, similarOf } from './stage-naming.mjs';
import { inspectorStyle, labelOf, pictureOf } from './stage-look.mjs';

function tweakOut(t) {
  if (!t) return null;
  var o = {};
  if (Array.isArray(t.t)) o.t = [num(t.t[0], 0), num(t.t[1], 0)];
  if (t.s !== undefined) o.s = t.s;
  if (typeof t.r === 'number') o.r = t.r;
  if (t.style && typeof t.style === 'object') o.style = t.style;
  if (t.lock === true) o.lock = true;
  if (typeof t.text === 'string') o.text = t.text;
  return o;
}
export function stageFrame(rec, el) {
  var m = matrixOf(rec);
  return { m: m, rect: mapBox(m, boxOf(el)), frame: mapFrame(m, frameOf(el)) };
}
export function outline(rec, el) {
  var g = stageFrame(rec, el);
  var o = { handle: handle(el), rect: g.rect };
  if (!unturned(g.frame.r) || !unturned(clipTurn(g.m))) o.frame = g.frame;
  return o;
}
export function describe(rec, el, any) {
  var kind = kindOf(el) || (isGroup(el) || any ? 'box' : null);
  if (!kind) return null;
  var named = nameOf(el);
  var g = stageFrame(rec, el);
  var turn = totalTurn(el);
  var d = { handle: handle(el), clip: rec.id, at: named.at, loc: named.loc };
  if (named.n) Object.assign(d, { n: named.n, instance: named.n, instances: named.instances });
  Object.assign(d, { kind: kind, tag: el.localName.toLowerCase() });
  var similar = similarOf(el);
  if (similar) d.similar = similar;
  d.label = labelOf(el, kind);
  if (kind === 'text' && textOf(el)) d.text = { value: textOf(el), shape: 'value' };
  var pic = pictureOf(rec, el, kind);
  if (pic) d.picture = pic;
  d.style = inspectorStyle(rec, el, kind);
  d.parents = ancestors(el).filter(function (a) { return a !== el.ownerDocument.body && a !== el.ownerDocument.documentElement; })
    .slice(0, 4).map(function (a) {
      var k = kindOf(a) || 'box';
      return { loc: nameOf(a).loc, label: labelOf(a, k), kind: k };
    });
  d.override = tweakOut(keptTweakOf(rec, el));
  d.group = isGroup(el);
  d.locked = isLocked(rec, el);
  d.svg = isSvg(el);
  d.rect = g.rect;
  d.frame = g.frame;
  var own = ownTurn(styleOfEl(el));
  var parentTurn = el.parentElement ? totalTurn(el.parentElement) : 0;
  d.geo = { g: painted(el), k: pxPerTweak(el, g.m), parentR: parentTurn + clipTurn(g.m), around: turn - own + clipTurn(g.m) };
  return d;
}
