// Layers: which elements of a page are layers, their kinds, and the tweaks kept for them.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import {
  EDITOR_MARK, IMAGE_TAGS, LIMIT, SHAPE_TAGS, SKIP, SVG_TEXT, isSvg, num, styleOfEl, targets,
} from './stage-helpers.mjs';
import { textOf } from './stage-words.mjs';

export function transparent(c) {
  if (!c || c === 'transparent') return true;
  var m = /^rgba\(([^)]*)\)$/.exec(c);
  if (m) {
    var parts = m[1].split(/[ ,/]+/);
    return num(parts[3], 1) === 0;
  }
  return false;
}
export function paintsItself(s) {
  return !transparent(s.backgroundColor) || (s.backgroundImage && s.backgroundImage !== 'none')
    || (num(s.borderTopWidth, 0) > 0 && !transparent(s.borderTopColor) && s.borderTopStyle !== 'none')
    || (s.boxShadow && s.boxShadow !== 'none')
    || (num(s.outlineWidth, 0) > 0 && s.outlineStyle !== 'none' && !transparent(s.outlineColor))
    || (s.backdropFilter && s.backdropFilter !== 'none');
}
function restyled(el) {
  if (!el.style) return false;
  for (var i = 0; i < el.style.length; i++) if (el.style.getPropertyPriority(el.style[i]) === 'important') return true;
  return false;
}
export function kindOf(el) {
  var tag = el.localName.toLowerCase();
  if (isSvg(el) && SVG_TEXT.has(tag) && el.textContent.trim() !== '') return 'text';
  if (IMAGE_TAGS.has(tag)) return 'image';
  if (SHAPE_TAGS.has(tag) || (isSvg(el) && tag === 'textpath')) return 'shape';
  if (!isSvg(el) && textOf(el) !== '') return 'text';
  if (paintsItself(styleOfEl(el)) || restyled(el)) return 'box';
  return null;
}
export function isGroup(el) { return el.hasAttribute('data-group'); }
export function invisible(el) {
  for (var e = el; e; e = e.parentElement) if (!(num(styleOfEl(e).opacity, 1) > 0)) return true;
  return false;
}
// Every element under the body that can be a layer, in document order.
export function layersOf(doc) {
  var out = [];
  var walker = doc.createTreeWalker(doc.body, NodeFilter.SHOW_ELEMENT, {
    acceptNode: function (n) {
      if (n.hasAttribute && n.hasAttribute(EDITOR_MARK)) return NodeFilter.FILTER_REJECT;
      return SKIP.has(n.localName) ? NodeFilter.FILTER_SKIP : NodeFilter.FILTER_ACCEPT;
    },
  });
  while (out.length < LIMIT && walker.nextNode()) out.push(walker.currentNode);
  return out;
}

// The tweaks kept in film.html for the clip (not the ones shown for a moment).
export function kept(rec) { return Array.isArray(rec.overrides) ? rec.overrides : []; }
export function keptTweakOf(rec, el) {
  var doc = el.ownerDocument;
  var list = kept(rec);
  for (var i = list.length - 1; i >= 0; i--) {
    if (targets(doc, list[i].at, list[i].n).indexOf(el) >= 0) return list[i];
  }
  return null;
}
export function isLocked(rec, el) {
  var doc = el.ownerDocument;
  return kept(rec).some(function (e) {
    if (e.lock !== true) return false;
    return targets(doc, e.at, e.n).some(function (t) { return t === el || t.contains(el); });
  });
}
