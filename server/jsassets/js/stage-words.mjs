// Words: the text of a layer and the boxes of its words.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { INLINE, SKIP, boxOfRect, isSvg, rectOf, styleOfEl, union } from './stage-helpers.mjs';

export function onlyBreaks(el) {
  return Array.from(el.children).every(function (k) { return k.localName === 'br'; });
}
export function collapse(s) {
  return s.replace(/[^\S\n]+/g, ' ').replace(/ ?\n ?/g, '\n').trim();
}
// The element's words as drawn: a newline for each <br> and before each block.
export function stageText(el) {
  var out = '';
  (function walk(node) {
    node.childNodes.forEach(function (n) {
      if (n.nodeType === 3) out += n.data;
      else if (n.nodeType === 1) {
        var tag = n.localName;
        if (tag === 'br') { out += '\n'; return; }
        if (SKIP.has(tag)) return;
        var d = styleOfEl(n).display;
        if (!d.startsWith('inline') && d !== 'contents' && out !== '' && !out.endsWith('\n')) out += '\n';
        walk(n);
      }
    });
  })(el);
  return collapse(out);
}
function ownWords(el) {
  var s = '';
  el.childNodes.forEach(function (n) { if (n.nodeType === 3) s += n.data; });
  return s.replace(/\s+/g, ' ').trim();
}
export function textOf(el) { return onlyBreaks(el) ? stageText(el) : ownWords(el); }
export function blocksOf(el) {
  return Array.from(el.children).filter(function (k) {
    var t = k.localName;
    return !INLINE.has(t) && t !== 'svg' && t !== 'img' && !SKIP.has(t);
  });
}
export function isMixed(el) {
  return !isSvg(el) && !onlyBreaks(el) && blocksOf(el).length > 0 && ownWords(el) !== '';
}
function wordNodes(el) {
  return Array.from(el.childNodes).filter(function (n) { return n.nodeType === 3 && n.data.trim() !== ''; });
}
// The box of the element's own words (the lines of its text nodes), else its bounding box.
export function wordsBox(el) {
  var boxes = [];
  wordNodes(el).forEach(function (n) {
    var r = el.ownerDocument.createRange();
    r.selectNodeContents(n);
    Array.from(r.getClientRects()).forEach(function (b) {
      if (b.width >= 0.5 || b.height >= 0.5) boxes.push(boxOfRect(b));
    });
  });
  return union(boxes) || boxOfRect(el.getBoundingClientRect());
}
// The laid-out size of the element's own words, before any transform.
export function wordsSize(el) {
  var doc = el.ownerDocument;
  var boxes = [];
  wordNodes(el).forEach(function (n) {
    var span = doc.createElement('span');
    n.replaceWith(span);
    span.appendChild(n);
    boxes.push(rectOf(span.offsetLeft, span.offsetTop, span.offsetWidth, span.offsetHeight));
    span.replaceWith(n);
  });
  var u = union(boxes);
  return u ? { w: u.w, h: u.h } : null;
}
