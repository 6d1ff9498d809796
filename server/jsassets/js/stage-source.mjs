// A layer's source: what a paste of it into another page needs.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { SVG_NS, clone, isSvg, num, select, styleOfEl, targets } from './stage-helpers.mjs';
import { recordOf } from './stage-talk.mjs';
import { docOf } from './stage-clips.mjs';
import { kept } from './stage-layers.mjs';
import { selectorOf } from './stage-naming.mjs';
import { drawnScale } from './stage-typing.mjs';
import { positioned } from './stage-order.mjs';
import { readRules, ruleIs, sheetRules, splitTop } from './stage-rules.mjs';
import { pathOf } from './stage-copies.mjs';

var LOOK = ['display', 'position', 'left', 'top', 'right', 'bottom', 'width', 'height', 'box-sizing', 'margin', 'padding',
  'flex-direction', 'flex-wrap', 'justify-content', 'align-items', 'align-content', 'align-self', 'flex', 'gap', 'order',
  'grid-template-columns', 'grid-template-rows', 'grid-column', 'grid-row', 'color', 'background-color', 'background-image',
  'background-size', 'background-position', 'background-repeat', 'border', 'border-radius', 'outline', 'box-shadow', 'opacity',
  'visibility', 'overflow', 'z-index', 'transform', 'transform-origin', 'translate', 'scale', 'rotate', 'filter', 'backdrop-filter',
  'mix-blend-mode', 'clip-path', 'mask-image', 'object-fit', 'object-position', 'font-family', 'font-size', 'font-weight',
  'font-style', 'line-height', 'letter-spacing', 'word-spacing', 'text-align', 'text-transform', 'text-decoration', 'text-shadow',
  'white-space', '-webkit-text-stroke', 'text-indent', 'vertical-align', 'fill', 'stroke', 'stroke-width', 'stroke-linecap',
  'stroke-linejoin', 'stroke-dasharray', 'stroke-dashoffset'];
var probes = new WeakMap(); // document -> Map(tag -> the LOOK values of a bare element)

function defaultsOf(doc, el) {
  var byTag = probes.get(doc);
  if (!byTag) probes.set(doc, (byTag = new Map()));
  var key = (isSvg(el) ? 'svg:' : '') + el.localName;
  var got = byTag.get(key);
  if (got) return got;
  var probe = isSvg(el) ? doc.createElementNS(SVG_NS, el.localName) : doc.createElement(el.localName);
  probe.setAttribute('style', 'all: initial');
  var host = isSvg(el) && el.localName !== 'svg' ? doc.createElementNS(SVG_NS, 'svg') : null;
  if (host) host.appendChild(probe);
  doc.body.appendChild(host || probe);
  var s = styleOfEl(probe);
  got = {};
  LOOK.forEach(function (p) { got[p] = s.getPropertyValue(p); });
  (host || probe).remove();
  byTag.set(key, got);
  return got;
}
function layoutOf(el) {
  if (isSvg(el)) {
    if (el.localName !== 'svg' || (el.parentElement && el.parentElement.closest('svg'))) return null;
    var anc = el.parentElement;
    while (anc && anc !== el.ownerDocument.body && !positioned(styleOfEl(anc))) anc = anc.parentElement;
    anc = anc || el.ownerDocument.body;
    var b = el.getBoundingClientRect(), a = anc.getBoundingClientRect();
    var k = drawnScale(el) || 1;
    return { position: styleOfEl(el).position, left: (b.left - a.left - anc.clientLeft) / k, top: (b.top - a.top - anc.clientTop) / k,
      width: b.width / k, height: b.height / k };
  }
  var x = el.offsetLeft, y = el.offsetTop;
  for (var p = el.offsetParent; p && !positioned(styleOfEl(p)) && p !== el.ownerDocument.body; p = p.offsetParent) {
    x += p.offsetLeft + p.clientLeft;
    y += p.offsetTop + p.clientTop;
  }
  var s = styleOfEl(el);
  var extra = function (a, b2) {
    return s.boxSizing === 'border-box' ? 0 : num(s['padding' + a], 0) + num(s['padding' + b2], 0) + num(s['border' + a + 'Width'], 0)
      + num(s['border' + b2 + 'Width'], 0);
  };
  var w = num(s.width, NaN) + extra('Left', 'Right'), h = num(s.height, NaN) + extra('Top', 'Bottom');
  return { position: s.position, left: x, top: y, width: Math.abs(w - el.offsetWidth) <= 1 ? w : el.offsetWidth,
    height: Math.abs(h - el.offsetHeight) <= 1 ? h : el.offsetHeight };
}
function fullAddress(v, doc) {
  try {
    return new URL(v, doc.baseURI).href;
  } catch (e) {
    return v;
  }
}
function snapshotOf(el) {
  var doc = el.ownerDocument;
  var copy = el.cloneNode(true);
  var originals = [el].concat(Array.from(el.querySelectorAll('*')));
  var copies = [copy].concat(Array.from(copy.querySelectorAll('*')));
  var families = new Set();
  originals.forEach(function (o, i) {
    var c = copies[i];
    if (!c) return;
    var s = styleOfEl(o);
    var base = defaultsOf(doc, o);
    var turned = (s.transform && s.transform !== 'none') || (s.rotate && s.rotate !== 'none');
    var style = [];
    LOOK.forEach(function (p) {
      var v = s.getPropertyValue(p);
      if (v === base[p]) return;
      if ((p === 'border' || p === 'outline') && (/\b0px\b/.test(v) || /\bnone\b/.test(v))) return;
      if (p === 'transform-origin' && !turned) return;
      style.push(p + ': ' + v);
    });
    families.add(s.fontFamily);
    c.setAttribute('style', style.join('; '));
    c.removeAttribute('class');
    Array.from(c.attributes).forEach(function (a) { if (/^on/i.test(a.name)) c.removeAttribute(a.name); });
    ['src', 'href', 'poster'].forEach(function (a) { if (c.hasAttribute(a)) c.setAttribute(a, fullAddress(c.getAttribute(a), doc)); });
  });
  Array.from(copy.querySelectorAll('script')).forEach(function (sc) { sc.remove(); });
  var place = layoutOf(el) || (function () {
    var b = el.getBoundingClientRect();
    return { left: b.left, top: b.top, width: b.width, height: b.height };
  })();
  ['right', 'bottom', 'position', 'margin', 'box-sizing', 'left', 'top', 'width', 'height'].forEach(function (p) { copy.style.removeProperty(p); });
  copy.style.setProperty('position', 'absolute');
  copy.style.setProperty('left', place.left + 'px');
  copy.style.setProperty('top', place.top + 'px');
  copy.style.setProperty('width', place.width + 'px');
  copy.style.setProperty('height', place.height + 'px');
  copy.style.setProperty('margin', '0');
  copy.style.setProperty('box-sizing', 'border-box');
  return { html: copy.outerHTML, fonts: fontsFor(doc, families), base: new URL('.', location.href).href };
}
function fontsFor(doc, families) {
  var used = new Set();
  families.forEach(function (f) {
    splitTop(f, ',').forEach(function (n) { used.add(n.replace(/^["']|["']$/g, '').toLowerCase()); });
  });
  var out = [];
  Array.from(doc.styleSheets).forEach(function (sheet) {
    var rules = sheetRules(sheet);
    if (!rules) return;
    readRules(rules).forEach(function (r) {
      if (!ruleIs(r, 'CSSFontFaceRule')) return;
      var fam = r.style.getPropertyValue('font-family').replace(/^["']|["']$/g, '').toLowerCase();
      if (!used.has(fam)) return;
      var base = sheet.href || doc.baseURI;
      out.push(r.cssText.replace(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g, function (_m, q, u) { return 'url(' + q + new URL(u, base).href + q + ')'; }));
    });
  });
  return out;
}
// The element's words as the page draws them, without what the clip's tweaks of words wrote.
function ownText(rec, el) {
  var touched = rec.touched instanceof Map ? rec.touched : new Map();
  var words = function (node) {
    var t = touched.get(node);
    if (t && t.nodes) {
      return t.nodes.map(function (n) { return n.nodeType === 1 && n.localName === 'br' ? ' ' : n.textContent; }).join('');
    }
    var was = new Map(t && t.texts ? t.texts : []);
    var s = '';
    node.childNodes.forEach(function (n) {
      if (n.nodeType === 3) s += was.has(n) ? was.get(n) : n.data;
      else if (n.nodeType === 1) s += words(n);
    });
    return s;
  };
  return words(el).replace(/\s+/g, ' ').trim().slice(0, 200);
}
function tweaksIn(rec, el) {
  var doc = el.ownerDocument;
  var out = [];
  kept(rec).forEach(function (e) {
    targets(doc, e.at, e.n).forEach(function (t) {
      if (t !== el && !el.contains(t)) return;
      var o = { path: pathOf(el, t), tag: t.localName };
      Object.keys(e).forEach(function (k) { if (k !== 'at' && k !== 'n' && k !== 'lock') o[k] = clone(e[k]); });
      if (Object.keys(o).length > 2) out.push(o);
    });
  });
  return out;
}
export function layerSource(m) {
  var rec = recordOf(m.clip);
  var doc = docOf(rec);
  if (!doc) return null;
  return (Array.isArray(m.of) ? m.of : []).map(function (t) {
    var el = t ? targets(doc, t.at, t.n)[0] : null;
    if (!el) return null;
    var sel = selectorOf(el);
    var alone = select(doc, sel);
    return {
      at: alone.length === 1 && alone[0] === el ? sel : null, tag: el.localName, id: el.id || null, classes: Array.from(el.classList),
      text: ownText(rec, el), place: layoutOf(el), tweaks: tweaksIn(rec, el), snapshot: snapshotOf(el),
    };
  });
}
