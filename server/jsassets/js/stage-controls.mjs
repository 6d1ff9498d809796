// Page controls, lost tweaks and deletions.
// A module of the in-picture editing stage (stage.js starts it; stage-protocol.mjs is its entry).
import { isSvg, styleOfEl, targets } from './stage-helpers.mjs';
import { recordOf, records } from './stage-talk.mjs';
import { docOf, isOpenPage, isVisibleClip } from './stage-clips.mjs';
import { textOf } from './stage-words.mjs';
import { kept, kindOf, layersOf } from './stage-layers.mjs';
import { nameOf } from './stage-naming.mjs';
import { urlOf } from './stage-look.mjs';
import { styleRules } from './stage-rules.mjs';

var CONTROLS = 40;
export function controls(m) {
  var rec = recordOf(m.clip);
  var doc = docOf(rec);
  if (!doc || !isVisibleClip(rec)) return null;
  var root = doc.documentElement;
  var vars = [];
  var seen = new Set();
  styleRules(doc).forEach(function (r) {
    if (!r.parts.some(function (p) { return /^(:root|html)$/i.test(p); })) return;
    r.decls.forEach(function (d) {
      if (!d[0].startsWith('--') || seen.has(d[0]) || vars.length >= CONTROLS) return;
      seen.add(d[0]);
      vars.push({ name: d[0], value: styleOfEl(root).getPropertyValue(d[0]).trim() });
    });
  });
  var texts = [], images = [];
  layersOf(doc).forEach(function (el) {
    if (isSvg(el) || el.closest('svg')) return;
    var kind = kindOf(el);
    var named = nameOf(el);
    var ref = function (o) {
      o.at = named.at;
      if (named.n) o.n = named.n;
      return o;
    };
    if (kind === 'text' && texts.length < CONTROLS) texts.push(Object.assign(ref({}), { label: el.id ? '#' + el.id : '', value: textOf(el) }));
    if (images.length >= CONTROLS) return;
    if (el.localName === 'img') {
      images.push(Object.assign(ref({}), { label: el.id || el.getAttribute('alt') || '', kind: 'img', src: el.currentSrc || el.src }));
    } else {
      var bg = styleOfEl(el).backgroundImage;
      if (/^url\(([^)]*)\)$/.test(String(bg).trim())) images.push(Object.assign(ref({}), { label: el.id || '', kind: 'bg', src: urlOf(bg) }));
    }
  });
  return { vars: vars, texts: texts, images: images, page: rec.win.location.href };
}
// A preview starts the timeline's record of found tweaks over: what the kept tweaks found in the
// frames drawn so far is noted here first, per page document, so that a tweak of an element the
// page makes only at some moments is not taken for lost after a change was shown.
var everFound = new WeakMap(); // page document -> Set of the kept tweaks' targets found
function foundKey(e) { return JSON.stringify([e.at, typeof e.n === 'number' ? e.n : null]); }
export function noteFound(rec) {
  var doc = docOf(rec);
  if (!doc || rec.preview != null || !Array.isArray(rec.found)) return;
  var set = everFound.get(doc);
  if (!set) everFound.set(doc, (set = new Set()));
  kept(rec).forEach(function (e, i) { if (rec.found[i]) set.add(foundKey(e)); });
}
// The kept tweaks whose target has never found its element in a frame drawn and finds none now.
export function lostOverrides(m) {
  var clip = m.clip === undefined || m.clip === null ? null : m.clip;
  return records().filter(function (r) {
    return (clip === null || r.id === clip) && isOpenPage(r) && r.drawn && kept(r).length;
  }).map(function (r) {
    var doc = docOf(r);
    noteFound(r);
    var seen = everFound.get(doc) || new Set();
    var lost = [];
    kept(r).forEach(function (e) {
      if (typeof e.at !== 'string' || seen.has(foundKey(e))) return;
      if (!targets(doc, e.at, e.n).length) lost.push(e.at);
    });
    return { clip: r.id, lost: lost };
  });
}
export function within(m) {
  var rec = recordOf(m.clip);
  var doc = docOf(rec);
  if (!doc) return null;
  var gone = [];
  (Array.isArray(m.of) ? m.of : []).forEach(function (t) { if (t) gone = gone.concat(targets(doc, t.at, t.n)); });
  return (Array.isArray(m.targets) ? m.targets : []).map(function (t) {
    var els = t ? targets(doc, t.at, t.n) : [];
    return els.length > 0 && els.every(function (e) { return gone.some(function (g) { return g === e || g.contains(e); }); });
  });
}
