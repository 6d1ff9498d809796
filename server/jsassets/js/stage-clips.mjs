// Clips: which page clips are open and shown, and the mapping between a page and the stage.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { num, rectOf } from './stage-helpers.mjs';
import { records } from './stage-talk.mjs';

export function docOf(rec) {
  try {
    return rec && rec.kind === 'page' && rec.win && rec.win.document && rec.win.document.body ? rec.win.document : null;
  } catch (e) {
    return null;
  }
}
export function isOpenPage(rec) { return !!docOf(rec); }
export function clipOfDoc(doc) {
  return records().find(function (r) { return docOf(r) === doc; }) || null;
}
export function matrixOf(rec) {
  var tf = getComputedStyle(rec.el).transform;
  return new DOMMatrix(!tf || tf === 'none' ? undefined : tf);
}
export function clipTurn(m) { return Math.atan2(m.b, m.a) * 180 / Math.PI; }
export function clipScale(m) { return Math.hypot(m.a, m.b) || 1; }
export function mapPoint(m, x, y) {
  var p = m.transformPoint(new DOMPoint(x, y));
  return { x: p.x, y: p.y };
}
export function mapBox(m, b) {
  var pts = [[b.x, b.y], [b.x + b.w, b.y], [b.x + b.w, b.y + b.h], [b.x, b.y + b.h]].map(function (p) { return mapPoint(m, p[0], p[1]); });
  var xs = pts.map(function (p) { return p.x; }), ys = pts.map(function (p) { return p.y; });
  var x0 = Math.min.apply(null, xs), y0 = Math.min.apply(null, ys);
  return rectOf(x0, y0, Math.max.apply(null, xs) - x0, Math.max.apply(null, ys) - y0);
}
export function mapFrame(m, f) {
  var c = mapPoint(m, f.cx, f.cy);
  var a = f.r * Math.PI / 180;
  var top = { x: m.a * Math.cos(a) * f.w + m.c * Math.sin(a) * f.w, y: m.b * Math.cos(a) * f.w + m.d * Math.sin(a) * f.w };
  var side = { x: -m.a * Math.sin(a) * f.h + m.c * Math.cos(a) * f.h, y: -m.b * Math.sin(a) * f.h + m.d * Math.cos(a) * f.h };
  var w = Math.hypot(top.x, top.y);
  return { cx: c.x, cy: c.y, w: w, h: Math.hypot(side.x, side.y), r: w < 0.000001 ? 0 : Math.atan2(top.y, top.x) * 180 / Math.PI };
}
export function isVisibleClip(rec) {
  if (!rec.el || rec.kind === 'sound' || !rec.el.isConnected) return false;
  if (getComputedStyle(rec.el).visibility !== 'visible') return false;
  var o = rec.el.style.getPropertyValue('opacity');
  return !(o !== '' && num(o, 1) <= 0);
}
// The picture clips shown now, top track first.
export function shownClips() {
  return records()
    .map(function (r, i) { return [r, i]; })
    .filter(function (p) { return isVisibleClip(p[0]); })
    .sort(function (a, b) { return a[0].ti - b[0].ti || b[1] - a[1]; })
    .map(function (p) { return p[0]; });
}
export function holds(rec, x, y) {
  var p = mapPoint(matrixOf(rec).inverse(), x, y);
  return p.x >= 0 && p.x <= rec.w && p.y >= 0 && p.y <= rec.h;
}
export function topClip(x, y, pictures) {
  return shownClips().find(function (r) { return !(pictures && r.kind === 'page') && holds(r, x, y); }) || null;
}
