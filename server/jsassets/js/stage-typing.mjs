// Typing a line in place.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { BLUE, EDITOR_MARK, TYPING_MARK, boxOfRect, isHtml, isSvg, r2, styleOfEl } from './stage-helpers.mjs';
import { event } from './stage-talk.mjs';
import { element, handle } from './stage-handles.mjs';
import { clipOfDoc, isOpenPage } from './stage-clips.mjs';
import { blocksOf, collapse, isMixed, onlyBreaks, stageText, textOf, wordsBox } from './stage-words.mjs';
import { cssName } from './stage-look.mjs';
import { HOLD_KEYS, draft, targetOf } from './stage-drafts.mjs';
import { holdFor } from './stage-holds.mjs';

export var typing = null;

function setImportant(el, props) {
  Object.keys(props).forEach(function (k) { el.style.setProperty(k, props[k], 'important'); });
}
function pointerSheet(doc) {
  var s = doc.createElement('style');
  s.textContent = '*{pointer-events:none !important}[' + TYPING_MARK + '],[' + TYPING_MARK + '] *{pointer-events:auto !important}';
  (doc.head || doc.documentElement).appendChild(s);
  return s;
}
export function drawnScale(el) {
  if (isSvg(el) && typeof el.getBBox === 'function') {
    try {
      var bb = el.getBBox();
      var b = el.getBoundingClientRect();
      return bb.height ? b.height / bb.height : 1;
    } catch (e) {
      return 1;
    }
  }
  if (typeof el.getScreenCTM === 'function') {
    var m = el.getScreenCTM();
    return m ? Math.hypot(m.a, m.b) || 1 : 1;
  }
  return 1;
}
function overlayFor(el) {
  var doc = el.ownerDocument;
  var s = styleOfEl(el);
  var svg = isSvg(el);
  var box = svg ? boxOfRect(el.getBoundingClientRect()) : isMixed(el) ? wordsBox(el) : boxOfRect(el.getBoundingClientRect());
  var k = svg ? drawnScale(el) : 1;
  var o = doc.createElement('div');
  o.setAttribute(EDITOR_MARK, '');
  o.textContent = textOf(el);
  var anchor = s.textAnchor;
  var fill = s.fill;
  var props = {
    position: 'fixed', left: r2(box.x) + 'px', top: r2(box.y) + 'px',
    'min-width': Math.max(1, box.w) + 'px', 'min-height': Math.max(1, box.h) + 'px',
    margin: '0', padding: '0', border: '0', background: 'transparent', 'box-sizing': 'content-box',
    'white-space': svg ? 'pre' : 'pre-wrap',
    'text-align': svg ? (anchor === 'middle' ? 'center' : anchor === 'end' ? 'right' : 'left') : s.textAlign,
    'font-family': s.fontFamily, 'font-weight': s.fontWeight || 'normal', 'font-style': s.fontStyle || 'normal',
    color: svg ? (!fill || fill === 'none' || /url\(/.test(fill) ? '#ffffff' : fill) : s.color,
    'z-index': '2147483647',
  };
  if (svg) {
    props.height = box.h + 'px';
    props['line-height'] = box.h + 'px';
  } else props['line-height'] = s.lineHeight;
  if (/px$/.test(s.fontSize)) props['font-size'] = parseFloat(s.fontSize) * k + 'px';
  if (/px$/.test(s.letterSpacing)) props['letter-spacing'] = parseFloat(s.letterSpacing) * k + 'px';
  if (s.textTransform && s.textTransform !== 'none') props['text-transform'] = s.textTransform;
  setImportant(o, props);
  (doc.body || doc.documentElement).appendChild(o);
  return o;
}
function typedWords() {
  if (!typing) return '';
  return typing.overlay ? collapse(typing.host.innerText) : stageText(typing.el);
}
export function textStart(m) {
  if (typing) return false;
  var el = element(m.handle);
  var rec = el && clipOfDoc(el.ownerDocument);
  if (!rec || !isOpenPage(rec)) return false;
  var doc = el.ownerDocument, win = doc.defaultView;
  var inPlace = !isSvg(el) && onlyBreaks(el);
  var texts = [];
  var walker = doc.createTreeWalker(el, NodeFilter.SHOW_TEXT);
  while (walker.nextNode()) texts.push([walker.currentNode, walker.currentNode.data]);
  var attr = function (n) { return el.getAttribute(n); };
  var t = {
    el: el, rec: rec, handle: handle(el), overlay: !inPlace, texts: texts,
    attrs: { contenteditable: attr('contenteditable'), style: attr('style'), spellcheck: attr('spellcheck') },
    blocks: [], nodes: Array.from(el.childNodes), before: textOf(el), target: targetOf(el), hold: null, cleanup: null,
  };
  typing = t;
  if (inPlace && isHtml(el)) beginTypedHold(t);
  t.host = inPlace ? el : overlayFor(el);
  if (!inPlace) {
    setImportant(el, { visibility: 'hidden' });
    blocksOf(el).forEach(function (b) {
      t.blocks.push([b, b.getAttribute('style')]);
      setImportant(b, { visibility: 'visible' });
    });
  }
  makeEditable(t);
  listenWhileTyping(t, doc, win);
  window.focus();
  win.focus();
  t.host.focus({ preventScroll: true });
  var range = doc.createRange();
  range.selectNodeContents(t.host);
  var sel = win.getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
  return true;
}
function makeEditable(t) {
  var h = t.host;
  h.setAttribute('contenteditable', 'plaintext-only');
  if (h.contentEditable !== 'plaintext-only') h.setAttribute('contenteditable', 'true');
  h.setAttribute('spellcheck', 'false');
  h.setAttribute(TYPING_MARK, '');
  setImportant(h, {
    'user-select': 'text', '-webkit-user-select': 'text', cursor: 'text', outline: 'none', 'pointer-events': 'auto', 'caret-color': BLUE,
  });
}
function beginTypedHold(t) {
  var s = t.el.style;
  t.inlineHold = HOLD_KEYS.map(function (k) { var n = cssName(k); return [n, s.getPropertyValue(n), s.getPropertyPriority(n)]; });
}
// The hold worked out for the words typed so far, shown on the element itself.
function holdWhileTyping(t) {
  if (!t.inlineHold) return;
  var words = stageText(t.el);
  var save = t.nodes;
  var now = Array.from(t.el.childNodes);
  var sel = t.el.ownerDocument.defaultView.getSelection();
  // A range would collapse while the nodes are set aside: the caret is kept as node and offset.
  var caret = sel.rangeCount ? [sel.focusNode, sel.focusOffset] : null;
  // The search lays the page out without the typed words first: the nodes typed so far are set aside.
  var typed = t.texts.map(function (p) { return p[0].data; });
  t.el.replaceChildren.apply(t.el, save);
  t.texts.forEach(function (p) { p[0].data = p[1]; });
  t.inlineHold.forEach(function (p) { if (p[1]) t.el.style.setProperty(p[0], p[1], p[2]); else t.el.style.removeProperty(p[0]); });
  var hold = holdFor(t.rec, t.target, {}, words);
  t.texts.forEach(function (p, i) { p[0].data = typed[i]; });
  t.el.replaceChildren.apply(t.el, now);
  if (caret && caret[0] && t.el.contains(caret[0])) sel.collapse(caret[0], caret[1]);
  t.hold = Object.keys(hold).length ? hold : null;
  t.inlineHold.forEach(function (p) {
    var key = HOLD_KEYS.find(function (k) { return cssName(k) === p[0]; });
    if (hold[key] === undefined) {
      if (p[1]) t.el.style.setProperty(p[0], p[1], p[2]);
      else t.el.style.removeProperty(p[0]);
    } else if (hold[key] === null) t.el.style.removeProperty(p[0]);
    else t.el.style.setProperty(p[0], typeof hold[key] === 'number' ? hold[key] + 'px' : String(hold[key]), 'important');
  });
}
function listenWhileTyping(t, doc, win) {
  var onKey = function (e) {
    e.stopPropagation();
    if (e.key === 'Escape') {
      e.preventDefault();
      finishText(false);
    } else if (e.key === 'Enter' && !(e.shiftKey && !t.overlay)) {
      e.preventDefault();
      finishText(true);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      doc.execCommand('insertLineBreak');
    }
  };
  var onInput = function () {
    if (typing !== t) return;
    if (!t.overlay) holdWhileTyping(t);
    event('typing', { handle: t.handle, value: typedWords() });
  };
  var onBlur = function () { if (typing === t) finishText(true); };
  t.host.addEventListener('keydown', onKey, true);
  t.host.addEventListener('input', onInput);
  t.host.addEventListener('blur', onBlur);
  var sheets = [pointerSheet(doc), pointerSheet(document)];
  if (t.rec.el) t.rec.el.setAttribute(TYPING_MARK, '');
  t.cleanup = function () {
    t.host.removeEventListener('keydown', onKey, true);
    t.host.removeEventListener('input', onInput);
    t.host.removeEventListener('blur', onBlur);
    sheets.forEach(function (s) { s.remove(); });
    if (t.rec.el) t.rec.el.removeAttribute(TYPING_MARK);
  };
}
function putAttr(el, name, v) {
  if (v === null) el.removeAttribute(name);
  else el.setAttribute(name, v);
}
export function finishText(commit) {
  var t = typing;
  if (!t) return true;
  typing = null;
  t.cleanup();
  var words = t.overlay ? collapse(t.host.innerText) : stageText(t.el);
  if (t.overlay) t.host.remove();
  var el = t.el;
  if (!t.overlay) el.removeAttribute(TYPING_MARK);
  putAttr(el, 'contenteditable', t.attrs.contenteditable);
  putAttr(el, 'style', t.attrs.style);
  putAttr(el, 'spellcheck', t.attrs.spellcheck);
  t.blocks.forEach(function (b) { putAttr(b[0], 'style', b[1]); });
  el.replaceChildren.apply(el, t.nodes);
  t.texts.forEach(function (p) { p[0].data = p[1]; });
  try {
    el.ownerDocument.defaultView.getSelection().removeAllRanges();
  } catch (e) {
    // a document that has gone
  }
  var keep = commit && words !== '' && words !== t.before;
  if (keep && el.isConnected) {
    var patch = { text: words };
    if (t.hold) patch.style = t.hold;
    draft(t.rec, t.target, patch);
  }
  var msg = { handle: t.handle, commit: keep };
  if (keep) {
    msg.value = words;
    msg.before = t.before;
    if (t.hold) msg.hold = t.hold;
  }
  event('text', msg);
  return true;
}
