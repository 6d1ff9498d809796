// Keys and wheel turns of the film's windows, passed on to the editor.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { event, records } from './stage-talk.mjs';
import { isOpenPage } from './stage-clips.mjs';
import { typing } from './stage-typing.mjs';

var listened = new WeakSet();
var KEYS_KEPT = new Set(['Space', 'ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'BracketLeft', 'BracketRight']);
// Keys typed into a field of a page are the page's: never sent on.
function inField(e) {
  var path = typeof e.composedPath === 'function' ? e.composedPath() : [e.target];
  return path.some(function (n) {
    if (!n || n.nodeType !== 1) return false;
    var tag = n.localName;
    return tag === 'input' || tag === 'textarea' || tag === 'select' || n.isContentEditable;
  });
}
function onKeyDown(e) {
  if (typing || inField(e)) return;
  var mod = e.metaKey || e.ctrlKey;
  var k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if ((!mod && (KEYS_KEPT.has(e.code) || e.key === ' ' || e.key === '[' || e.key === ']'))
    || (mod && (k === 'z' || (k === 'a' && !e.shiftKey && !e.altKey) || (e.shiftKey && (k === 'h' || k === 'l'))))) {
    e.preventDefault();
  }
  event('key', {
    key: e.key, code: e.code, repeat: e.repeat, metaKey: e.metaKey, ctrlKey: e.ctrlKey, shiftKey: e.shiftKey, altKey: e.altKey,
  });
}
// The pointer's place carried up through each frame to the film window: stage px.
function filmPoint(win, x, y) {
  for (var w = win; w && w !== window; w = w.parent) {
    var fe = w.frameElement;
    if (!fe) break;
    var b = fe.getBoundingClientRect();
    var lw = fe.offsetWidth || b.width || 1;
    x = b.left + x * (b.width / lw);
    y = b.top + y * (b.height / (fe.offsetHeight || b.height || 1));
  }
  return { x: x, y: y };
}
function onWheel(e) {
  if (!typing) return;
  if (e.ctrlKey || e.metaKey) e.preventDefault();
  var p = filmPoint(e.view || window, e.clientX, e.clientY);
  event('wheel', {
    x: p.x, y: p.y, deltaX: e.deltaX, deltaY: e.deltaY, deltaMode: e.deltaMode, ctrlKey: e.ctrlKey, metaKey: e.metaKey,
    shiftKey: e.shiftKey, buttons: e.buttons,
  });
}
export function listenTo(win) {
  var doc;
  try {
    doc = win.document;
  } catch (e) {
    return;
  }
  if (!doc || listened.has(doc)) return;
  listened.add(doc);
  win.addEventListener('keydown', onKeyDown, true);
  win.addEventListener('wheel', onWheel, { capture: true, passive: false });
}
export function listenEverywhere() {
  listenTo(window);
  records().forEach(function (r) { if (isOpenPage(r)) listenTo(r.win); });
}
