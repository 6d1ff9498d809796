// Handles: the numbers the editor knows a page's elements by.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { HANDLES_MAX, num } from './stage-helpers.mjs';

var LOAD = num(new URLSearchParams(location.search).get('load'), 0);
var nextHandle = LOAD * 4294967296 + 1;
var handleOf = new WeakMap();
var byHandle = new Map();
export function handle(el) {
  var h = handleOf.get(el);
  if (h !== undefined) return h;
  h = nextHandle++;
  handleOf.set(el, h);
  byHandle.set(h, new WeakRef(el));
  if (byHandle.size > HANDLES_MAX) {
    byHandle.forEach(function (ref, k) {
      var e = ref.deref();
      if (!e || !e.isConnected) byHandle.delete(k);
    });
  }
  return h;
}
export function element(h) {
  if (h === undefined || h === null) return null;
  var ref = byHandle.get(Number(h));
  var el = ref && ref.deref();
  return el && el.isConnected ? el : null;
}
