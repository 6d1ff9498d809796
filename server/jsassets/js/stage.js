// The in-picture editing stage: what the editor's stage needs of the picture's own documents, which
// it cannot reach from its origin. The studio puts it inline into film.html after the bridge, with
// __EDITOR__ replaced by the editor's origin as a JSON string. It answers questions about the layers
// of page clips (what is under a point, what a layer is and where it is drawn), shows changes before
// the editor keeps them (drafts of tweaks shown through the timeline's preview), lets a person type
// a line in place, and passes on keys and wheel turns. It never writes film.html: the film's next
// update takes whatever was shown back.
//
//   editor -> film: {source: 'frindlewick-studio', type: 'stage', seq, op, ...arguments}
//   film -> editor: {source: 'frindlewick-film', type: 'stage', seq, result} (or result null, error)
//                   {source: 'frindlewick-film', type: 'stage-event', event, ...}
// A classic script, so it exports nothing.
(function () {
  'use strict';
  var EDITOR = __EDITOR__;

  var parentWin = window.parent !== window ? window.parent : null;
  if (!parentWin || typeof EDITOR !== 'string' || !EDITOR) return;
  try {
    if (parentWin.location.origin === location.origin) return; // framed by a film of our own origin
  } catch (e) {
    // another origin: the editor
  }

  var SVG_NS = 'http://www.w3.org/2000/svg';
  var LIMIT = 1500; // layers considered in a page
  var HANDLES_MAX = 4000; // past this the handle table forgets what has gone
  var SNAPS_MAX = 80;
  var SKIP = new Set(['script', 'style', 'link', 'meta', 'template', 'noscript', 'title', 'head', 'br', 'wbr']);
  var INLINE = new Set(['br', 'wbr', 'em', 'strong', 'b', 'i', 'u', 's', 'span', 'small', 'sup', 'sub', 'a', 'mark',
    'code', 'abbr', 'q', 'time']);
  var IMAGE_TAGS = new Set(['img', 'video', 'canvas', 'picture']);
  var SHAPE_TAGS = new Set(['svg', 'path', 'rect', 'circle', 'ellipse', 'line', 'polyline', 'polygon', 'g', 'text',
    'tspan', 'use']);
  var SVG_TEXT = new Set(['text', 'tspan', 'textpath']);
  var EDITOR_MARK = 'data-frindlewick-text-editor';
  var TYPING_MARK = 'data-frindlewick-typing';
  var BLUE = '#0d99ff';

  // ---- talking to the editor ----

  function post(msg) {
    msg.source = 'frindlewick-film';
    try {
      parentWin.postMessage(msg, EDITOR);
    } catch (e) {
      // a value that cannot be sent: nothing to tell
    }
  }
  function event(name, fields) {
    post(Object.assign({ type: 'stage-event', event: name }, fields));
  }

  function editorHandle() {
    var e = window.__filmEditor;
    return e && typeof e === 'object' ? e : null;
  }
  function records() {
    var e = editorHandle();
    return e && e.stage && typeof e.stage.clips === 'function' ? e.stage.clips() : [];
  }
  function recordOf(id) {
    return records().find(function (r) { return r.id === id; }) || null;
  }

  // ---- small helpers ----

  var num = function (v, d) {
    var n = typeof v === 'number' ? v : parseFloat(v);
    return Number.isFinite(n) ? n : d;
  };
  var r2 = function (v) { return Math.round(v * 100) / 100; };
  var clone = function (v) { return v === undefined ? undefined : JSON.parse(JSON.stringify(v)); };
  function styleOfEl(el) { return el.ownerDocument.defaultView.getComputedStyle(el); }
  function isSvg(el) { return el.namespaceURI === SVG_NS; }
  function isHtml(el) { return !isSvg(el) && el.style !== undefined; }
  function select(doc, sel) {
    try {
      return Array.from(doc.querySelectorAll(sel));
    } catch (e) {
      return []; // a selector the browser refuses finds nothing
    }
  }
  // The elements a tweak target {at, n} finds.
  function targets(doc, at, n) {
    if (typeof at !== 'string') return [];
    var got = select(doc, at);
    if (typeof n === 'number') return got.length >= n && n >= 1 ? [got[n - 1]] : [];
    return got;
  }
  function rectOf(x, y, w, h) { return { x: x, y: y, w: w, h: h }; }
  function boxOfRect(r) { return rectOf(r.left, r.top, r.width, r.height); }
  function union(boxes) {
    if (!boxes.length) return null;
    var x0 = Infinity, y0 = Infinity, x1 = -Infinity, y1 = -Infinity;
    boxes.forEach(function (b) {
      x0 = Math.min(x0, b.x); y0 = Math.min(y0, b.y);
      x1 = Math.max(x1, b.x + b.w); y1 = Math.max(y1, b.y + b.h);
    });
    return rectOf(x0, y0, x1 - x0, y1 - y0);
  }
  function ancestors(el) {
    var out = [];
    for (var e = el.parentElement; e; e = e.parentElement) out.push(e);
    return out;
  }

  // ---- handles ----

  var LOAD = num(new URLSearchParams(location.search).get('load'), 0);
  var nextHandle = LOAD * 4294967296 + 1;
  var handleOf = new WeakMap();
  var byHandle = new Map();
  function handle(el) {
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
  function element(h) {
    if (h === undefined || h === null) return null;
    var ref = byHandle.get(Number(h));
    var el = ref && ref.deref();
    return el && el.isConnected ? el : null;
  }

  // ---- clips ----

  function docOf(rec) {
    try {
      return rec && rec.kind === 'page' && rec.win && rec.win.document && rec.win.document.body ? rec.win.document : null;
    } catch (e) {
      return null;
    }
  }
  function isOpenPage(rec) { return !!docOf(rec); }
  function clipOfDoc(doc) {
    return records().find(function (r) { return docOf(r) === doc; }) || null;
  }
  function matrixOf(rec) {
    var tf = getComputedStyle(rec.el).transform;
    return new DOMMatrix(!tf || tf === 'none' ? undefined : tf);
  }
  function clipTurn(m) { return Math.atan2(m.b, m.a) * 180 / Math.PI; }
  function clipScale(m) { return Math.hypot(m.a, m.b) || 1; }
  function mapPoint(m, x, y) {
    var p = m.transformPoint(new DOMPoint(x, y));
    return { x: p.x, y: p.y };
  }
  function mapBox(m, b) {
    var pts = [[b.x, b.y], [b.x + b.w, b.y], [b.x + b.w, b.y + b.h], [b.x, b.y + b.h]].map(function (p) { return mapPoint(m, p[0], p[1]); });
    var xs = pts.map(function (p) { return p.x; }), ys = pts.map(function (p) { return p.y; });
    var x0 = Math.min.apply(null, xs), y0 = Math.min.apply(null, ys);
    return rectOf(x0, y0, Math.max.apply(null, xs) - x0, Math.max.apply(null, ys) - y0);
  }
  function mapFrame(m, f) {
    var c = mapPoint(m, f.cx, f.cy);
    var a = f.r * Math.PI / 180;
    var top = { x: m.a * Math.cos(a) * f.w + m.c * Math.sin(a) * f.w, y: m.b * Math.cos(a) * f.w + m.d * Math.sin(a) * f.w };
    var side = { x: -m.a * Math.sin(a) * f.h + m.c * Math.cos(a) * f.h, y: -m.b * Math.sin(a) * f.h + m.d * Math.cos(a) * f.h };
    var w = Math.hypot(top.x, top.y);
    return { cx: c.x, cy: c.y, w: w, h: Math.hypot(side.x, side.y), r: w < 0.000001 ? 0 : Math.atan2(top.y, top.x) * 180 / Math.PI };
  }
  function isVisibleClip(rec) {
    if (!rec.el || rec.kind === 'sound' || !rec.el.isConnected) return false;
    if (getComputedStyle(rec.el).visibility !== 'visible') return false;
    var o = rec.el.style.getPropertyValue('opacity');
    return !(o !== '' && num(o, 1) <= 0);
  }
  // The picture clips shown now, top track first.
  function shownClips() {
    return records()
      .map(function (r, i) { return [r, i]; })
      .filter(function (p) { return isVisibleClip(p[0]); })
      .sort(function (a, b) { return a[0].ti - b[0].ti || b[1] - a[1]; })
      .map(function (p) { return p[0]; });
  }
  function holds(rec, x, y) {
    var p = mapPoint(matrixOf(rec).inverse(), x, y);
    return p.x >= 0 && p.x <= rec.w && p.y >= 0 && p.y <= rec.h;
  }
  function topClip(x, y, pictures) {
    return shownClips().find(function (r) { return !(pictures && r.kind === 'page') && holds(r, x, y); }) || null;
  }

  // ---- words ----

  function onlyBreaks(el) {
    return Array.from(el.children).every(function (k) { return k.localName === 'br'; });
  }
  function collapse(s) {
    return s.replace(/[^\S\n]+/g, ' ').replace(/ ?\n ?/g, '\n').trim();
  }
  // The element's words as drawn: a newline for each <br> and before each block.
  function stageText(el) {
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
  function textOf(el) { return onlyBreaks(el) ? stageText(el) : ownWords(el); }
  function blocksOf(el) {
    return Array.from(el.children).filter(function (k) {
      var t = k.localName;
      return !INLINE.has(t) && t !== 'svg' && t !== 'img' && !SKIP.has(t);
    });
  }
  function isMixed(el) {
    return !isSvg(el) && !onlyBreaks(el) && blocksOf(el).length > 0 && ownWords(el) !== '';
  }
  function wordNodes(el) {
    return Array.from(el.childNodes).filter(function (n) { return n.nodeType === 3 && n.data.trim() !== ''; });
  }
  // The box of the element's own words (the lines of its text nodes), else its bounding box.
  function wordsBox(el) {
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
  function wordsSize(el) {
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

  // ---- layers ----

  function transparent(c) {
    if (!c || c === 'transparent') return true;
    var m = /^rgba\(([^)]*)\)$/.exec(c);
    if (m) {
      var parts = m[1].split(/[ ,/]+/);
      return num(parts[3], 1) === 0;
    }
    return false;
  }
  function paintsItself(s) {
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
  function kindOf(el) {
    var tag = el.localName.toLowerCase();
    if (isSvg(el) && SVG_TEXT.has(tag) && el.textContent.trim() !== '') return 'text';
    if (IMAGE_TAGS.has(tag)) return 'image';
    if (SHAPE_TAGS.has(tag) || (isSvg(el) && tag === 'textpath')) return 'shape';
    if (!isSvg(el) && textOf(el) !== '') return 'text';
    if (paintsItself(styleOfEl(el)) || restyled(el)) return 'box';
    return null;
  }
  function isGroup(el) { return el.hasAttribute('data-group'); }
  function invisible(el) {
    for (var e = el; e; e = e.parentElement) if (!(num(styleOfEl(e).opacity, 1) > 0)) return true;
    return false;
  }
  // Every element under the body that can be a layer, in document order.
  function layersOf(doc) {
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
  function kept(rec) { return Array.isArray(rec.overrides) ? rec.overrides : []; }
  function keptTweakOf(rec, el) {
    var doc = el.ownerDocument;
    var list = kept(rec);
    for (var i = list.length - 1; i >= 0; i--) {
      if (targets(doc, list[i].at, list[i].n).indexOf(el) >= 0) return list[i];
    }
    return null;
  }
  function isLocked(rec, el) {
    var doc = el.ownerDocument;
    return kept(rec).some(function (e) {
      if (e.lock !== true) return false;
      return targets(doc, e.at, e.n).some(function (t) { return t === el || t.contains(el); });
    });
  }

  // ---- geometry ----

  function degrees(v) {
    var s = String(v || '').trim();
    var n = parseFloat(s);
    if (!Number.isFinite(n)) return 0;
    if (/rad$/.test(s) && !/grad$/.test(s)) return n * 180 / Math.PI;
    if (/turn$/.test(s)) return n * 360;
    if (/grad$/.test(s)) return n * 0.9;
    return n;
  }
  function transformTurn(tf) {
    if (!tf || tf === 'none') return 0;
    var m = /\(([^)]*)\)/.exec(tf);
    if (!m) return 0;
    var p = m[1].split(',').map(Number);
    return Math.atan2(p[1], p[0]) * 180 / Math.PI;
  }
  function ownTurn(s) {
    var words = String(s.rotate || 'none').trim().split(/\s+/);
    var last = words[words.length - 1];
    return last === 'none' ? 0 : degrees(last);
  }
  function totalTurn(el) {
    var t = 0;
    for (var e = el; e; e = e.parentElement) {
      var s = styleOfEl(e);
      t += ownTurn(s) + transformTurn(s.transform);
    }
    return t;
  }
  // The tweak geometry painted on a layer now.
  function painted(el) {
    var st = el.style || {};
    var tr = String(st.translate || '').trim().split(/\s+/).map(function (v) { return num(v, 0); });
    var sc = String(st.scale || '').trim().split(/\s+/).filter(Boolean).map(function (v) { return num(v, 1); });
    return {
      t: [tr[0] || 0, tr[1] || 0],
      s: sc.length ? [sc[0], sc.length > 1 ? sc[1] : sc[0]] : [1, 1],
      r: st.rotate ? degrees(st.rotate) : 0,
    };
  }
  function boxOf(el) {
    if (isGroup(el)) {
      var inside = Array.from(el.querySelectorAll('*')).filter(function (k) {
        if (isGroup(k) || SKIP.has(k.localName) || invisible(k)) return false;
        var b = k.getBoundingClientRect();
        return b.width >= 1 && b.height >= 1;
      });
      var u = union(inside.map(function (k) { return boxOfRect(k.getBoundingClientRect()); }));
      if (u) return u;
    }
    if (isMixed(el)) return wordsBox(el);
    return boxOfRect(el.getBoundingClientRect());
  }
  function laidOut(el, box) {
    if (isMixed(el)) {
      var w = wordsSize(el);
      if (w) return w;
    }
    if (el.offsetWidth !== undefined && (el.offsetWidth || el.offsetHeight)) return { w: el.offsetWidth, h: el.offsetHeight };
    if (typeof el.getBBox === 'function') {
      try {
        var bb = el.getBBox();
        if (bb.width || bb.height) return { w: bb.width, h: bb.height };
      } catch (e) {
        // not drawn
      }
    }
    return { w: box.w, h: box.h };
  }
  // The layer's frame as drawn, from its box and its laid-out proportions, with scale s and turn r.
  function measureFrame(el, s, r) {
    var box = boxOf(el);
    var cx = box.x + box.w / 2, cy = box.y + box.h / 2;
    if (isMixed(el) && unturned(r)) return { cx: cx, cy: cy, w: box.w, h: box.h, r: 0 };
    var size = laidOut(el, box);
    var k = size.h * s[1] ? (size.w * s[0]) / (size.h * s[1]) : 1;
    var a = r * Math.PI / 180;
    var c = Math.abs(Math.cos(a)), sn = Math.abs(Math.sin(a));
    var h = (box.w + box.h) / (k * c + sn + k * sn + c);
    return { cx: cx, cy: cy, w: k * h, h: h, r: r };
  }
  function unturned(r) { return Math.abs(r % 360) < 0.01; }
  // The frame hover, hit and selection share, in page px.
  function frameOf(el) {
    var r = totalTurn(el);
    if (unturned(r) || isGroup(el)) {
      var b = boxOf(el);
      return { cx: b.x + b.w / 2, cy: b.y + b.h / 2, w: b.w, h: b.h, r: 0 };
    }
    return measureFrame(el, painted(el).s, r);
  }
  function inFrame(f, x, y) {
    if (unturned(f.r)) return Math.abs(x - f.cx) <= f.w / 2 && Math.abs(y - f.cy) <= f.h / 2;
    var a = -f.r * Math.PI / 180;
    var dx = x - f.cx, dy = y - f.cy;
    var ux = dx * Math.cos(a) - dy * Math.sin(a), uy = dx * Math.sin(a) + dy * Math.cos(a);
    return Math.abs(ux) <= f.w / 2 + 0.5 && Math.abs(uy) <= f.h / 2 + 0.5;
  }
  // Stage px per tweak px: a translate is in the parent's coordinates.
  function pxPerTweak(el, m) {
    var k = 1;
    var up = ancestors(el);
    for (var i = 0; i < up.length; i++) {
      var e = up[i];
      var bw = e.getBoundingClientRect().width;
      if (e.offsetWidth && bw) { k = bw / e.offsetWidth; break; }
    }
    return k * clipScale(m);
  }

  // ---- naming ----

  var usable = function (c) { return /^[A-Za-z_][A-Za-z0-9_-]*$/.test(c); };
  function classesOf(el) {
    return Array.from(el.classList).filter(usable).slice(0, 3);
  }
  function stepOf(el) {
    var tag = el.localName;
    var cls = classesOf(el);
    var base = CSS.escape(tag) + cls.map(function (c) { return '.' + CSS.escape(c); }).join('');
    var parent = el.parentElement;
    var same = parent ? Array.from(parent.children).filter(function (k) { return k.localName === tag; }) : [el];
    var alike = same.filter(function (k) { return cls.every(function (c) { return k.classList.contains(c); }); });
    if (alike.length === 1) return base;
    return base + ':nth-of-type(' + (same.indexOf(el) + 1) + ')';
  }
  function selectorOf(el) {
    var doc = el.ownerDocument;
    if (el.id) {
      var byId = '#' + CSS.escape(el.id);
      if (select(doc, byId).length === 1) return byId;
    }
    if (el === doc.body || !el.parentElement) return el.localName;
    var parent = el.parentElement;
    return (parent === doc.body ? 'body' : selectorOf(parent)) + ' > ' + stepOf(el);
  }
  // {at, n, instances, loc}: how a tweak names the element.
  function nameOf(el) {
    var at = selectorOf(el);
    var all = select(el.ownerDocument, at);
    var out = { at: at, loc: at };
    if (all.length > 1) {
      out.n = all.indexOf(el) + 1;
      out.instances = all.length;
      out.loc = at + '#' + out.n;
    }
    return out;
  }
  function similarOf(el) {
    var cls = classesOf(el);
    return cls.length ? el.localName + cls.map(function (c) { return '.' + CSS.escape(c); }).join('') : undefined;
  }
  function byLoc(doc, loc) {
    if (typeof loc !== 'string') return null;
    var whole = select(doc, loc);
    if (whole.length) return whole[0];
    var m = /^(.*)#(\d+)$/.exec(loc);
    return m ? targets(doc, m[1], Number(m[2]))[0] || null : null;
  }

  // ---- labels, pictures and the inspector's style ----

  function labelOf(el, kind) {
    if (kind === 'text') {
      var t = textOf(el).replace(/\s+/g, ' ');
      return t.length > 32 ? t.slice(0, 32) + '…' : t;
    }
    if (kind === 'image') {
      var src = el.getAttribute('src') || el.currentSrc || '';
      if (src && !/^data:/i.test(src)) {
        var name = src.split(/[?#]/)[0].split('/').pop();
        try {
          return decodeURIComponent(name);
        } catch (e) {
          return name;
        }
      }
    }
    if ((kind === 'box' || kind === 'shape') && el.querySelectorAll('*').length <= 1) {
      var words = el.textContent.replace(/\s+/g, ' ').trim();
      if (words && words.length <= 24) return words;
    }
    return el.localName;
  }
  function urlOf(v) {
    var m = /^url\(\s*(['"]?)(.*?)\1\s*\)$/.exec(String(v || '').trim());
    return m ? m[2] : null;
  }
  function pictureOf(rec, el, kind) {
    if (kind !== 'image' && kind !== 'box') return undefined;
    var tweak = function (e) { return keptTweakOf(rec, e) || {}; };
    var sets = function (e, key) { var s = tweak(e).style; return !!(s && s[key] !== undefined); };
    if (el.localName === 'img') {
      var content = urlOf(styleOfEl(el).content);
      return { kind: 'img', src: content || el.currentSrc || el.src, changed: sets(el, 'content') };
    }
    var bg = styleOfEl(el).backgroundImage;
    if (bg && /^url\([^)]*\)$/.test(bg.trim())) return { kind: 'bg', src: urlOf(bg), changed: sets(el, 'backgroundImage') };
    var imgs = Array.from(el.querySelectorAll('img')).filter(function (i) { return !i.closest('svg'); });
    if (imgs.length === 1) {
      var b = el.getBoundingClientRect(), ib = imgs[0].getBoundingClientRect();
      var w = Math.max(0, Math.min(b.right, ib.right) - Math.max(b.left, ib.left));
      var h = Math.max(0, Math.min(b.bottom, ib.bottom) - Math.max(b.top, ib.top));
      if (b.width * b.height > 0 && (w * h) / (b.width * b.height) >= 0.6) {
        var named = nameOf(imgs[0]);
        var p = { kind: 'img', src: imgs[0].currentSrc || imgs[0].src, changed: sets(imgs[0], 'content'), at: named.at };
        if (named.n) p.n = named.n;
        return p;
      }
    }
    return undefined;
  }

  var STYLE_KEYS = {
    text: ['fontFamily', 'fontWeight', 'fontStyle', 'fontSize', 'lineHeight', 'letterSpacing', 'textAlign', 'color', 'opacity',
      'textTransform', 'textDecorationLine'],
    svgtext: ['fontFamily', 'fontWeight', 'fontStyle', 'fontSize', 'letterSpacing', 'fill', 'opacity'],
    image: ['opacity', 'borderRadius', 'objectFit', 'objectPosition', 'clipPath'],
    shape: ['opacity', 'fill'],
    box: ['backgroundColor', 'borderRadius', 'opacity', 'clipPath', 'boxShadow'],
  };
  var LOOK_KEYS = ['mixBlendMode', 'filter', 'border', 'outline', 'outlineOffset', 'backdropFilter', 'maskImage', 'maskComposite'];
  var UNITLESS = new Set(['opacity', 'fontWeight', 'lineHeight', 'zIndex', 'flex', 'flexGrow', 'flexShrink', 'order', 'zoom', 'scale',
    'fillOpacity', 'strokeOpacity', 'strokeMiterlimit']);
  var AS_READ = new Set(LOOK_KEYS.concat(['textTransform', 'textDecorationLine', 'objectPosition', 'clipPath', 'boxShadow']));
  var cssName = function (k) { return k.startsWith('--') ? k : k.replace(/[A-Z]/g, function (c) { return '-' + c.toLowerCase(); }); };
  function isColourKey(k) {
    return ['color', 'fill', 'stroke', 'background', 'backgroundColor', 'borderColor', 'outlineColor', 'stopColor'].indexOf(k) >= 0
      || /Color$/.test(k);
  }
  function hexOf(c) {
    var m = /^rgba?\(([^)]*)\)$/.exec(String(c).trim());
    if (!m) return c;
    var p = m[1].split(/[ ,/]+/).filter(Boolean).map(Number);
    var hex = function (v) { return Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0'); };
    var out = '#' + hex(p[0]) + hex(p[1]) + hex(p[2]);
    if (p.length > 3 && p[3] < 1) out += hex(p[3] * 255);
    return out;
  }
  function readKey(el, s, key) {
    var name = cssName(key);
    var inline = el.style ? el.style.getPropertyValue(name) : '';
    var v = inline || s.getPropertyValue(name);
    if (key === 'lineHeight') {
      if (inline && !/px$/.test(inline)) return Number.isFinite(Number(inline)) ? Number(inline) : inline;
      var lh = parseFloat(s.lineHeight), fs = parseFloat(s.fontSize);
      return Number.isFinite(lh) && fs ? r2(lh / fs) : s.lineHeight;
    }
    if (isColourKey(key)) {
      if (inline && (/gradient\(/.test(inline) || /url\(/.test(inline))) return inline;
      if (key === 'backgroundColor' && transparent(v)) return undefined;
      return /^#/.test(v) ? v : hexOf(v);
    }
    if (key === 'fontWeight' || key === 'fontFamily') return v;
    if (key === 'fontStyle') return v === 'normal' ? undefined : v;
    if (key === 'textAlign') return v === 'start' ? undefined : v;
    if (AS_READ.has(key)) {
      if (['none', 'normal', 'add', '50% 50%'].indexOf(v) >= 0 || /^0px none/.test(v) || (key === 'outline' && /none/.test(v))) return undefined;
      return v;
    }
    if (UNITLESS.has(key)) {
      var n = Number(v);
      return Number.isFinite(n) && v !== '' ? Math.round(n * 1000) / 1000 : inline || undefined;
    }
    if (key === 'borderRadius') {
      var corners = [s.borderTopLeftRadius, s.borderTopRightRadius, s.borderBottomRightRadius, s.borderBottomLeftRadius];
      if (!inline && corners.some(function (c) { return c !== corners[0]; }) && corners.every(function (c) { return /^[\d.]+px$/.test(c); })) {
        return corners.join(' ');
      }
      var px = /^([\d.]+)px$/.exec(inline || s.borderTopLeftRadius);
      return px ? Number(px[1]) : inline || undefined;
    }
    if (key === 'objectFit') return v;
    var lenPx = /^(-?[\d.]+)px$/.exec(v);
    if (lenPx) return Math.round(Number(lenPx[1]) * 10) / 10;
    if (v === 'none' || v === '0') return 0;
    return inline || v || undefined;
  }
  // Whether the element's words are drawn in a fill of the page's own (gold or gradient words).
  function ownFill(el) {
    var before = el.getAttribute('style');
    el.style.setProperty('color', 'rgb(1, 2, 3)', 'important');
    var fill = styleOfEl(el).webkitTextFillColor;
    if (before === null) el.removeAttribute('style');
    else el.setAttribute('style', before);
    return fill !== 'rgb(1, 2, 3)';
  }
  function inspectorStyle(rec, el, kind) {
    var s = styleOfEl(el);
    var keys = (kind === 'text' && isSvg(el) ? STYLE_KEYS.svgtext : STYLE_KEYS[kind] || []).concat(LOOK_KEYS);
    if (kind === 'text' && !isSvg(el) && paintsItself(s)) keys = keys.concat(['backgroundColor', 'borderRadius', 'boxShadow']);
    var out = {};
    keys.forEach(function (k) {
      var v = readKey(el, s, k);
      if (v !== undefined && v !== '') out[k] = v;
    });
    if (kind === 'text' && !isSvg(el) && ownFill(el)) out.WebkitTextFillColor = hexOf(s.webkitTextFillColor);
    // A look the clip's override keeps is answered as written there: the browser writes it back in
    // its own words (a default angle or centre left out, colours as rgb), which the editor cannot read.
    var keptStyle = (keptTweakOf(rec, el) || {}).style || {};
    LOOK_KEYS.forEach(function (k) { if (typeof keptStyle[k] === 'string' && keptStyle[k] !== '') out[k] = keptStyle[k]; });
    return out;
  }

  // ---- describing a layer ----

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
  function stageFrame(rec, el) {
    var m = matrixOf(rec);
    return { m: m, rect: mapBox(m, boxOf(el)), frame: mapFrame(m, frameOf(el)) };
  }
  function outline(rec, el) {
    var g = stageFrame(rec, el);
    var o = { handle: handle(el), rect: g.rect };
    if (!unturned(g.frame.r) || !unturned(clipTurn(g.m))) o.frame = g.frame;
    return o;
  }
  function describe(rec, el, any) {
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

  // ---- hit testing ----

  // Every hit test sees every element: the page's own pointer rules are set aside for the moment.
  function withPointer(doc, f) {
    var s = doc.createElement('style');
    s.textContent = '*{pointer-events:auto !important}';
    (doc.head || doc.documentElement).appendChild(s);
    try {
      return f();
    } finally {
      s.remove();
    }
  }
  function fillsPage(doc, b) {
    var w = doc.defaultView.innerWidth, h = doc.defaultView.innerHeight;
    return b.x <= 1 && b.y <= 1 && b.x + b.w >= w - 1 && b.y + b.h >= h - 1;
  }
  // The layers under a page point, smallest first.
  function layersAt(rec, p, includeLocked) {
    var doc = docOf(rec);
    return withPointer(doc, function () {
      var at = doc.elementsFromPoint(p.x, p.y);
      var hits = [];
      layersOf(doc).forEach(function (el, i) {
        var box = boxOf(el);
        if (box.w < 1 || box.h < 1 || p.x < box.x || p.x > box.x + box.w || p.y < box.y || p.y > box.y + box.h) return;
        if (!at.some(function (a) { return a === el || el.contains(a); })) return;
        var kind = kindOf(el);
        if (!kind || invisible(el) || (!includeLocked && isLocked(rec, el))) return;
        var f = frameOf(el);
        if (!unturned(f.r) && !inFrame(f, p.x, p.y)) return;
        hits.push({ el: el, i: i, area: f.w * f.h, box: box, turned: !unturned(f.r) });
      });
      return hits.sort(function (a, b) { return a.area - b.area || b.i - a.i; });
    });
  }
  // The page a stage point is about.
  function pageAt(x, y, inHand) {
    if (inHand) {
      var own = shownClips().find(function (r) { return docOf(r) === inHand.ownerDocument && holds(r, x, y); });
      if (own) return own;
    }
    var top = topClip(x, y, false);
    if (top && !isOpenPage(top)) return top;
    var under = shownClips().filter(function (r) { return holds(r, x, y); });
    for (var i = 0; i < under.length && isOpenPage(under[i]); i++) {
      var rec = under[i], doc = docOf(rec);
      var p = mapPoint(matrixOf(rec).inverse(), x, y);
      if (layersAt(rec, p, false).some(function (h) { return !fillsPage(doc, h.box); })) return rec;
    }
    return top;
  }
  // The outermost group around the layer that the layer in hand has not entered.
  function lifted(el, from) {
    var groups = ancestors(el).filter(isGroup).reverse();
    for (var i = 0; i < groups.length; i++) {
      var g = groups[i];
      if (!(from && g.contains(from) && from !== g)) return g;
    }
    return el;
  }
  function hit(m) {
    var x = num(m.x, NaN), y = num(m.y, NaN);
    if (!Number.isFinite(x) || !Number.isFinite(y)) return null;
    var cycling = m.cycleFrom !== undefined && m.cycleFrom !== null;
    var cycle = element(m.cycleFrom);
    var from = element(m.from);
    var rec = pageAt(x, y, cycle || from);
    if (!rec || !isOpenPage(rec)) return null;
    var doc = docOf(rec);
    if (from && from.ownerDocument !== doc) from = null;
    if (from && m.enter) from = from.firstElementChild || from;
    var hits = layersAt(rec, mapPoint(matrixOf(rec).inverse(), x, y), !!m.includeLocked);
    if (!hits.length) return null;
    var el;
    if (!cycling || hits.length < 2) {
      var h = hits[0];
      var backdrop = !h.turned && fillsPage(doc, h.box) && kindOf(h.el) === 'box';
      if (backdrop && h.el !== from && !cycling) return null;
      el = lifted(h.el, from);
    } else {
      var i = hits.findIndex(function (k) { return k.el === cycle; });
      el = hits[i < 0 ? 0 : (i + 1) % hits.length].el;
    }
    return m.detail ? describe(rec, el, true) : outline(rec, el);
  }

  // ---- finding layers again ----

  function find(ref) {
    if (!ref || typeof ref !== 'object') return null;
    var el = element(ref.handle);
    if (el) {
      var rec = clipOfDoc(el.ownerDocument);
      return rec ? { rec: rec, el: el } : null;
    }
    var r = recordOf(ref.clip);
    var doc = docOf(r);
    if (!doc) return null;
    if (typeof ref.at === 'string') el = targets(doc, ref.at, typeof ref.n === 'number' ? ref.n : undefined)[0] || null;
    if (!el && typeof ref.loc === 'string') el = byLoc(doc, ref.loc);
    return el ? { rec: r, el: el } : null;
  }
  function layerOp(m) {
    var f = find(m);
    return f ? describe(f.rec, f.el, !!m.any) : null;
  }

  function marquee(m) {
    var q = rectOf(num(m.x, 0), num(m.y, 0), num(m.w, 0), num(m.h, 0));
    var out = [];
    shownClips().forEach(function (rec) {
      var doc = docOf(rec);
      if (!doc) return;
      var mx = matrixOf(rec);
      var taken = [];
      layersOf(doc).forEach(function (el) {
        if (!kindOf(el) && !isGroup(el)) return;
        var b = mapBox(mx, boxOf(el));
        if (b.w < 1 || b.h < 1 || b.x < q.x || b.y < q.y || b.x + b.w > q.x + q.w || b.y + b.h > q.y + q.h) return;
        if (invisible(el) || isLocked(rec, el)) return;
        if (!m.all && taken.some(function (t) { return t.contains(el); })) return;
        taken.push(el);
      });
      taken.forEach(function (el) { out.push(describe(rec, el, true)); });
    });
    return out;
  }

  function snaps(m) {
    var out = [{ x: 0, y: 0, w: document.body.offsetWidth, h: document.body.offsetHeight }];
    var el = element(m.handle);
    var rec = el && clipOfDoc(el.ownerDocument);
    if (!rec) return out;
    var mx = matrixOf(rec);
    var list = layersOf(el.ownerDocument);
    for (var i = 0; i < list.length && out.length < SNAPS_MAX + 1; i++) {
      var o = list[i];
      if (o === el || o.contains(el) || el.contains(o) || invisible(o)) continue;
      var b = mapBox(mx, boxOf(o));
      if (b.w >= 2 && b.h >= 2) out.push(b);
    }
    return out;
  }

  function clipsOp() {
    var shown = new Set(shownClips());
    return records().filter(function (r) { return r.el && r.kind !== 'sound'; }).map(function (r) {
      var b = mapBox(matrixOf(r), rectOf(0, 0, r.w, r.h));
      return { id: r.id, visible: shown.has(r), x: b.x, y: b.y, w: b.w, h: b.h };
    });
  }

  // ---- drafts: changes shown before they are kept ----

  var drafts = new Map(); // clip id -> {base, items: Map(key -> {target, patch})}
  var HOLD_KEYS = ['marginTop', 'marginRight', 'marginBottom', 'marginLeft', 'width'];
  var INHERITED = ['color', 'WebkitTextFillColor', 'fontFamily', 'fontSize', 'fontWeight', 'fontStyle', 'letterSpacing', 'lineHeight',
    'wordSpacing', 'textTransform', 'textAlign', 'textShadow', 'fontVariant'];

  var keyOf = function (t) { return t.at + '\u0000' + (typeof t.n === 'number' ? t.n : ''); };
  var sameTarget = function (e, t) { return e.at === t.at && (typeof e.n === 'number' ? e.n : null) === (typeof t.n === 'number' ? t.n : null); };
  function targetOf(el) {
    var n = nameOf(el);
    var t = { at: n.at };
    if (n.n) t.n = n.n;
    return t;
  }
  function draftsOf(rec) {
    var d = drafts.get(rec.id);
    if (!d) {
      d = { base: JSON.stringify(kept(rec)), items: new Map() };
      drafts.set(rec.id, d);
    }
    return d;
  }
  // The clip's kept tweaks with its drafts merged over them.
  function merged(rec) {
    var list = clone(kept(rec));
    var d = drafts.get(rec.id);
    if (!d) return list;
    d.items.forEach(function (item) {
      var t = item.target, p = item.patch;
      var i = list.findIndex(function (e) { return sameTarget(e, t); });
      if (p === null) {
        if (i >= 0) list.splice(i, 1);
        return;
      }
      var e = i >= 0 ? list[i] : null;
      if (!e) {
        e = { at: t.at };
        if (typeof t.n === 'number') e.n = t.n;
        list.push(e);
      }
      if (p.t !== undefined) e.t = p.t;
      if ('s' in p) e.s = p.s;
      if ('r' in p) e.r = p.r;
      if (p.style) {
        var st = Object.assign({}, e.style || {});
        Object.keys(p.style).forEach(function (k) {
          var v = p.style[k];
          if (v === null || v === '') delete st[k];
          else st[k] = v;
        });
        if (Object.keys(st).length) e.style = st;
        else delete e.style;
      }
      if ('text' in p) {
        if (p.text === null) delete e.text;
        else e.text = p.text;
      }
    });
    return list;
  }
  function show(rec) {
    noteFound(rec);
    var e = editorHandle();
    if (e && typeof e.preview === 'function') e.preview(rec.id, merged(rec));
  }
  function mergePatch(before, patch) {
    if (patch === null) return null;
    var out = Object.assign({}, before || {});
    Object.keys(patch).forEach(function (k) {
      if (k === 'style' && patch.style && out.style) out.style = Object.assign({}, out.style, patch.style);
      else out[k] = clone(patch[k]);
    });
    return out;
  }
  // Drafts a change of a target and shows it; the blocks written inside a line keep their place.
  function draft(rec, target, patch) {
    var d = draftsOf(rec);
    var doc = docOf(rec);
    var el = doc ? targets(doc, target.at, target.n)[0] : null;
    var line = el && isMixed(el) ? { el: el, g: painted(el), blocks: blocksOf(el).map(blockNow) } : null;
    var key = keyOf(target);
    var item = d.items.get(key);
    d.items.set(key, { target: target, patch: patch === null ? null : mergePatch(item ? item.patch : null, patch) });
    show(rec);
    if (line) holdBlocks(rec, line);
  }
  function release(id) {
    drafts.delete(id);
    var e = editorHandle();
    if (e && typeof e.preview === 'function') e.preview(id, null);
  }
  // Puts the drafts back exactly as they were noted (or releases them when there were none).
  function snapshotDrafts(rec) {
    var d = drafts.get(rec.id);
    return d ? { base: d.base, items: new Map(Array.from(d.items, function (p) { return [p[0], clone(p[1])]; })) } : null;
  }
  function restoreDrafts(rec, snap) {
    if (snap) {
      drafts.set(rec.id, snap);
      show(rec);
    } else release(rec.id);
  }
  function setPatch(rec, target, patch) {
    draftsOf(rec).items.set(keyOf(target), { target: target, patch: patch });
    show(rec);
  }
  function patchOf(rec, target) {
    var d = drafts.get(rec.id);
    var item = d && d.items.get(keyOf(target));
    return item ? item.patch : undefined;
  }

  // ---- painting around a point ----

  function centreOf(el) {
    var b = isMixed(el) ? wordsBox(el) : boxOfRect(el.getBoundingClientRect());
    return { x: b.x + b.w / 2, y: b.y + b.h / 2 };
  }
  function gPatch(g, off) {
    var s = g.s === undefined ? undefined : Array.isArray(g.s) ? (g.s[0] === g.s[1] ? g.s[0] : g.s.slice()) : g.s;
    var p = { t: [off[0], off[1]] };
    if (s !== undefined) p.s = s;
    if (g.r !== undefined) p.r = g.r;
    return p;
  }
  // Paints the layer so that its centre lands on `centre` (page px); answers the paint used.
  function paintAround(rec, el, g, centre) {
    var target = targetOf(el);
    var off = Array.isArray(g.t) ? [num(g.t[0], 0), num(g.t[1], 0)] : [0, 0];
    var at = function (o) {
      setPatch(rec, target, mergePatch(patchOf(rec, target), gPatch(g, o)));
      return centreOf(el);
    };
    var p0 = at(off);
    if (Math.abs(p0.x - centre.x) >= 0.05 || Math.abs(p0.y - centre.y) >= 0.05) {
      var px = at([off[0] + 1, off[1]]);
      var py = at([off[0], off[1] + 1]);
      var a = px.x - p0.x, b = py.x - p0.x, c = px.y - p0.y, d = py.y - p0.y;
      var det = a * d - b * c;
      if (Math.abs(det) > 0.000000001) {
        var ex = centre.x - p0.x, ey = centre.y - p0.y;
        off = [off[0] + (d * ex - b * ey) / det, off[1] + (a * ey - c * ex) / det];
      }
    }
    off = off.map(function (v) { return Math.round(v * 10) / 10; });
    at(off);
    return Object.assign({}, g, { t: off });
  }
  function paintOp(m) {
    var el = element(m.handle);
    var rec = el && clipOfDoc(el.ownerDocument);
    if (!rec) return null;
    var g = m.g && typeof m.g === 'object' ? m.g : {};
    var out = g;
    if (m.center && typeof m.center === 'object') {
      var c = mapPoint(matrixOf(rec).inverse(), num(m.center.x, 0), num(m.center.y, 0));
      out = paintAround(rec, el, g, c);
    } else {
      draft(rec, targetOf(el), gPatch(g, Array.isArray(g.t) ? g.t : [0, 0]));
    }
    var f = stageFrame(rec, el);
    return { g: out, rect: f.rect, frame: f.frame };
  }
  function paintMany(m) {
    return (Array.isArray(m.items) ? m.items : []).map(function (it) {
      var r = paintOp({ handle: it && it.handle, g: it && it.g });
      return r ? { rect: r.rect, frame: r.frame } : null;
    });
  }
  function asPair(s, d) {
    if (Array.isArray(s)) return [num(s[0], d), num(s[1], d)];
    var n = num(s, d);
    return [n, n];
  }
  function pivotOp(m) {
    var f = find(m);
    if (!f) return null;
    var rec = f.rec, el = f.el;
    var base = m.base || {};
    var patch = m.patch || {};
    var bs = asPair(base.s, 1);
    var br = num(base.r, 0);
    var bt = Array.isArray(base.t) ? base.t : [0, 0];
    setPatch(rec, targetOf(el), mergePatch(patchOf(rec, targetOf(el)), { t: bt, s: bs[0] === bs[1] ? bs[0] : bs, r: br }));
    var fr = measureFrame(el, bs, totalTurn(el));
    var ns = patch.s !== undefined ? asPair(patch.s, 1) : bs;
    var nr = patch.r !== undefined ? num(patch.r, 0) : br;
    var hx = num(m.pivot && m.pivot.hx, 0), hy = num(m.pivot && m.pivot.hy, 0);
    var along = function (r, w, h) {
      var a = r * Math.PI / 180;
      return { x: hx * w / 2 * Math.cos(a) - hy * h / 2 * Math.sin(a), y: hx * w / 2 * Math.sin(a) + hy * h / 2 * Math.cos(a) };
    };
    var o0 = along(fr.r, fr.w, fr.h);
    var pt = { x: fr.cx + o0.x, y: fr.cy + o0.y };
    var nw = fr.w * ns[0] / (bs[0] || 1), nh = fr.h * ns[1] / (bs[1] || 1);
    var o1 = along(fr.r + nr - br, nw, nh);
    var g = { t: patch.t !== undefined ? patch.t : bt, s: patch.s !== undefined ? patch.s : base.s, r: nr };
    return paintAround(rec, el, g, { x: pt.x - o1.x, y: pt.y - o1.y }).t;
  }

  // ---- blocks inside a line ----

  function anchorOf(s) {
    var a = s.textAlign;
    if (a === 'center') return 0.5;
    if (a === 'right' || a === 'end') return 1;
    return 0;
  }
  function blockNow(b) {
    var s = styleOfEl(b);
    var inh = {};
    INHERITED.forEach(function (k) { inh[k] = s.getPropertyValue(cssName(k)); });
    var box = boxOfRect(b.getBoundingClientRect());
    var pg = painted(b);
    var fr = measureFrame(b, pg.s, totalTurn(b));
    return { el: b, turn: totalTurn(b), anchor: anchorOf(s), inh: inh, box: box, frame: fr, size: laidOut(b, box), g: pg };
  }
  function holdBlocks(rec, line) {
    var now = painted(line.el);
    var ratio = [now.s[0] ? line.g.s[0] / now.s[0] : 1, now.s[1] ? line.g.s[1] / now.s[1] : 1];
    var dturn = line.g.r - now.r;
    line.blocks.forEach(function (b) {
      if (!b.el.isConnected) return;
      var target = targetOf(b.el);
      var own = (keptTweakOf(rec, b.el) || {}).style || {};
      var s = styleOfEl(b.el);
      var type = {};
      INHERITED.forEach(function (k) {
        if (own[k] === undefined && s.getPropertyValue(cssName(k)) !== b.inh[k]) type[k] = b.inh[k];
      });
      if (Object.keys(type).length) setPatch(rec, target, mergePatch(patchOf(rec, target), { style: type }));
      var size = laidOut(b.el, boxOfRect(b.el.getBoundingClientRect()));
      var nw, nh;
      if (unturned(b.turn)) {
        nw = b.box.w * (b.size.w ? size.w / b.size.w : 1);
        nh = b.box.h * (b.size.h ? size.h / b.size.h : 1);
      } else {
        var fw = b.frame.w * (b.size.w ? size.w / b.size.w : 1), fh = b.frame.h * (b.size.h ? size.h / b.size.h : 1);
        var a = b.turn * Math.PI / 180;
        nw = Math.abs(fw * Math.cos(a)) + Math.abs(fh * Math.sin(a));
        nh = Math.abs(fw * Math.sin(a)) + Math.abs(fh * Math.cos(a));
      }
      var centre = { x: b.box.x + b.anchor * b.box.w + (0.5 - b.anchor) * nw, y: b.box.y + nh / 2 };
      var c = centreOf(b.el);
      if (Math.abs(ratio[0] - 1) < 0.0001 && Math.abs(ratio[1] - 1) < 0.0001 && Math.abs(dturn) < 0.01
        && Math.abs(c.x - centre.x) < 0.05 && Math.abs(c.y - centre.y) < 0.05) return;
      var sc = [b.g.s[0] * ratio[0], b.g.s[1] * ratio[1]].map(function (v) { return Math.round(v * 10000) / 10000; });
      paintAround(rec, b.el, { t: b.g.t, s: sc, r: Math.round((b.g.r + dturn) * 100) / 100 }, centre);
    });
  }
  function ridersOp(m) {
    var rec = recordOf(m.clip);
    var doc = docOf(rec);
    if (!doc || typeof m.at !== 'string') return [];
    var target = { at: m.at };
    if (typeof m.n === 'number') target.n = m.n;
    var line = targets(doc, target.at, target.n)[0];
    if (!line || !isMixed(line)) return [];
    draft(rec, target, m.patch === undefined ? null : m.patch);
    var out = [];
    draftsOf(rec).items.forEach(function (item) {
      var el = targets(doc, item.target.at, item.target.n)[0];
      if (!el || el === line || !line.contains(el) || !item.patch) return;
      var o = { at: item.target.at };
      if (typeof item.target.n === 'number') o.n = item.target.n;
      o.patch = clone(item.patch);
      out.push(o);
    });
    return out;
  }

  // ---- holds: the neighbours of a restyled layer stay in place ----

  function othersOf(doc, el) {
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
  function holdFor(rec, target, style, text) {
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
  function holdOp(m) {
    var rec = recordOf(m.clip);
    if (!isOpenPage(rec) || typeof m.at !== 'string') return {};
    return holdFor(rec, targetArg(m), m.style, m.text);
  }
  function tweakOp(m) {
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

  // ---- typing a line in place ----

  var typing = null;

  function setImportant(el, props) {
    Object.keys(props).forEach(function (k) { el.style.setProperty(k, props[k], 'important'); });
  }
  function pointerSheet(doc) {
    var s = doc.createElement('style');
    s.textContent = '*{pointer-events:none !important}[' + TYPING_MARK + '],[' + TYPING_MARK + '] *{pointer-events:auto !important}';
    (doc.head || doc.documentElement).appendChild(s);
    return s;
  }
  function drawnScale(el) {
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
  function textStart(m) {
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
  function finishText(commit) {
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

  // ---- keys and wheel ----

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
  function listenTo(win) {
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
  function listenEverywhere() {
    listenTo(window);
    records().forEach(function (r) { if (isOpenPage(r)) listenTo(r.win); });
  }
  listenTo(window);

  // ---- layer order: the paint-order model of CSS siblings ----

  var ROWS = 800;
  var FLEX = new Set(['flex', 'grid', 'inline-flex', 'inline-grid']);

  function positioned(s) { return s.position !== 'static'; }
  function flexItem(el) { return !!el.parentElement && FLEX.has(styleOfEl(el.parentElement).display); }
  // The z-index that counts for the element, or null.
  function countedZ(el) {
    var s = styleOfEl(el);
    if (s.zIndex === 'auto' || !(positioned(s) || flexItem(el))) return null;
    var z = Number(s.zIndex);
    return Number.isFinite(z) ? z : null;
  }
  function stacking(el) {
    if (el === el.ownerDocument.documentElement) return true;
    var s = styleOfEl(el);
    var none = function (v) { return !v || v === 'none'; };
    return s.isolation === 'isolate' || countedZ(el) !== null || num(s.opacity, 1) < 1 || !none(s.transform)
      || !none(s.translate) || !none(s.scale) || !none(s.rotate) || !none(s.filter) || (s.mixBlendMode && s.mixBlendMode !== 'normal')
      || !none(s.clipPath) || !none(s.maskImage) || !none(s.webkitMaskImage);
  }
  function paintKey(el) {
    var z = countedZ(el);
    if (z === null) return [0, positioned(styleOfEl(el)) || stacking(el) ? 1 : 0];
    return [z, z < 0 ? 0 : z === 0 ? 1 : 2];
  }
  function docOrder(a, b) {
    if (a === b) return 0;
    return a.compareDocumentPosition(b) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1;
  }
  function comparePaint(a, b) {
    var ka = paintKey(a), kb = paintKey(b);
    return ka[0] - kb[0] || ka[1] - kb[1] || docOrder(a, b);
  }
  // The part of an element drawn last: all of a stacking context at once, else the latest of it and
  // what inside it is drawn among its siblings.
  function reachOf(el, memo) {
    if (memo.has(el)) return memo.get(el);
    var last = el;
    if (!stacking(el)) {
      Array.from(el.children).forEach(function (k) {
        if (SKIP.has(k.localName)) return;
        var r = reachOf(k, memo);
        if (comparePaint(r, last) > 0) last = r;
      });
    }
    memo.set(el, last);
    return last;
  }
  function inDrawnOrder(els, memo) {
    return els.slice().sort(function (a, b) { return comparePaint(reachOf(a, memo), reachOf(b, memo)); });
  }
  // Giving the element a position would move something inside it placed against something further out.
  function unsafeToPosition(el) {
    return Array.from(el.querySelectorAll('*')).some(function (d) {
      if (styleOfEl(d).position !== 'absolute') return false;
      for (var e = d.parentElement; e && e !== el; e = e.parentElement) if (positioned(styleOfEl(e))) return false;
      return true;
    });
  }
  // Whether `upper` is drawn over `lower` where they meet, by the page's own hit tests; null when
  // they do not overlap or neither is found.
  function drawnOver(upper, lower) {
    var a = upper.getBoundingClientRect(), b = lower.getBoundingClientRect();
    var x0 = Math.max(a.left, b.left), x1 = Math.min(a.right, b.right);
    var y0 = Math.max(a.top, b.top), y1 = Math.min(a.bottom, b.bottom);
    if (x1 - x0 < 1 || y1 - y0 < 1) return null;
    var doc = upper.ownerDocument;
    var up = 0, down = 0;
    withPointer(doc, function () {
      [0.2, 0.5, 0.8].forEach(function (fx) {
        [0.2, 0.5, 0.8].forEach(function (fy) {
          var at = doc.elementsFromPoint(x0 + (x1 - x0) * fx, y0 + (y1 - y0) * fy);
          var iu = at.findIndex(function (e) { return upper.contains(e); });
          var il = at.findIndex(function (e) { return lower.contains(e); });
          if (iu < 0 || il < 0) return;
          if (iu <= il) up++;
          else down++;
        });
      });
    });
    if (!up && !down) return null;
    return up > down;
  }

  function boxesNow(doc) {
    return layersOf(doc).map(function (el) { return [el, el.getBoundingClientRect()]; });
  }
  function stayed(before) {
    return before.every(function (p) {
      var b = p[0].getBoundingClientRect();
      return Math.abs(b.left - p[1].left) < 0.5 && Math.abs(b.top - p[1].top) < 0.5 && Math.abs(b.width - p[1].width) < 0.5
        && Math.abs(b.height - p[1].height) < 0.5;
    });
  }
  // Shows the edits for a moment: they hold when no layer moved and `check` passes. Answers the
  // edits that hold (pinned when a position alone moved something), or null.
  function steady(rec, edits, check) {
    var doc = docOf(rec);
    var before = boxesNow(doc);
    var attempt = function (list) {
      var snap = snapshotDrafts(rec);
      try {
        list.forEach(function (e) { setPatch(rec, e.target, mergePatch(patchOf(rec, e.target), { style: e.style })); });
        return stayed(before) && check();
      } finally {
        restoreDrafts(rec, snap);
      }
    };
    if (attempt(edits)) return edits;
    if (!edits.some(function (e) { return e.style.position; })) return null;
    var pinned = edits.map(function (e) {
      return e.style.position ? { target: e.target, style: Object.assign({}, e.style, { top: 'auto', right: 'auto', bottom: 'auto', left: 'auto' }) } : e;
    });
    return attempt(pinned) ? pinned : null;
  }
  function childHolding(anc, el) {
    for (var e = el; e; e = e.parentElement) if (e.parentElement === anc) return e;
    return null;
  }
  function commonAncestor(a, b) {
    for (var e = a.parentElement; e; e = e.parentElement) if (e.contains(b)) return e;
    return null;
  }

  function arrange(m) {
    var el = element(m.handle);
    var rec = el && clipOfDoc(el.ownerDocument);
    if (!rec) return null;
    var front = m.to === 'front';
    var doc = el.ownerDocument;
    var over = othersOf(doc, el).filter(function (o) { return kindOf(o) && !invisible(o); })
      .map(function (o) { return { el: o, over: drawnOver(o, el) }; })
      .filter(function (p) { return p.over !== null; });
    if (!over.length) return { edits: [], reason: 'alone' };
    var pass = over.filter(function (p) { return p.over === front; }).map(function (p) { return p.el; });
    if (!pass.length) return { edits: [], reason: 'already' };
    var need = new Map(); // branch of the layer -> z-index it needs
    var isolate = new Set();
    pass.forEach(function (o) {
      var anc = commonAncestor(el, o);
      var mine = childHolding(anc, el), theirs = childHolding(anc, o);
      if (!mine || !theirs) return;
      var z = countedZ(theirs) || 0;
      var want = front ? Math.max(z, 0) + 1 : Math.min(z, 0) - 1;
      var had = need.get(mine);
      need.set(mine, had === undefined ? want : front ? Math.max(had, want) : Math.min(had, want));
      if (!front && !stacking(anc)) isolate.add(anc);
    });
    var edits = [];
    var blocked = false;
    need.forEach(function (z, branch) {
      var s = styleOfEl(branch);
      var counts = positioned(s) || flexItem(branch);
      if (!counts && unsafeToPosition(branch)) { blocked = true; return; }
      var now = countedZ(branch);
      if (now !== null && (front ? now >= z : now <= z)) return;
      var style = { zIndex: z };
      if (!counts) style.position = 'relative';
      edits.push({ target: targetOf(branch), style: style });
    });
    if (blocked) return { edits: [], reason: 'blocked' };
    isolate.forEach(function (a) { edits.push({ target: targetOf(a), style: { isolation: 'isolate' } }); });
    if (!edits.length) return { edits: [], reason: 'already' };
    var held = steady(rec, edits, function () {
      return pass.every(function (o) { return (front ? drawnOver(el, o) : drawnOver(o, el)) !== false; });
    });
    return held ? { edits: held, reason: null } : { edits: [], reason: 'blocked' };
  }

  // The edits that give `el` the z-index z (with the parent isolated for a negative one), or null.
  function planEdits(els, zs) {
    var edits = [];
    var negative = false;
    for (var i = 0; i < els.length; i++) {
      var el = els[i], z = zs[i];
      var counts = positioned(styleOfEl(el)) || flexItem(el);
      if (!counts && unsafeToPosition(el)) return null;
      if (z < 0) negative = true;
      if (counts && countedZ(el) === z) continue;
      var style = { zIndex: z };
      if (!counts) style.position = 'relative';
      edits.push({ target: targetOf(el), style: style });
    }
    var parent = els[0].parentElement;
    if (negative && parent && !stacking(parent)) edits.push({ target: targetOf(parent), style: { isolation: 'isolate' } });
    return edits;
  }
  function restack(m) {
    var order = (Array.isArray(m.order) ? m.order : []).map(element);
    var moved = element(m.moved);
    if (!order.length || order.some(function (e) { return !e; }) || !moved || order.indexOf(moved) < 0) return null;
    var parent = order[0].parentElement;
    if (order.some(function (e) { return e.parentElement !== parent; })) return null;
    var rec = clipOfDoc(parent.ownerDocument);
    if (!rec) return null;
    var wanted = order.slice().reverse();
    var sameOrder = function (memo) {
      var now = inDrawnOrder(wanted, memo || new Map());
      return now.every(function (e, i) { return e === wanted[i]; });
    };
    if (sameOrder()) return { edits: [], reason: 'already' };
    var check = function () {
      if (!sameOrder()) return false;
      for (var i = 0; i < wanted.length; i++) {
        for (var j = i + 1; j < wanted.length; j++) if (drawnOver(wanted[j], wanted[i]) === false) return false;
      }
      return true;
    };
    var at = wanted.indexOf(moved);
    var memo = new Map();
    var below = wanted[at - 1], above = wanted[at + 1];
    var lo = below ? paintKey(reachOf(below, memo))[0] : above ? paintKey(reachOf(above, memo))[0] - 1 : 0;
    var hi = above ? paintKey(reachOf(above, memo))[0] : lo + 1;
    var seen = new Set();
    var candidates = [lo + 1, lo, hi, hi - 1, lo - 1, hi + 1].filter(function (z) {
      if (seen.has(z)) return false;
      seen.add(z);
      var key = [z, z < 0 ? 0 : z === 0 ? 1 : 2];
      var cmp = function (other) {
        var r = reachOf(other, memo), k = paintKey(r);
        return key[0] - k[0] || key[1] - k[1] || docOrder(moved, r);
      };
      return (!below || cmp(below) > 0) && (!above || cmp(above) < 0);
    }).sort(function (a, b) { return (b > 0) - (a > 0) || Math.abs(a) - Math.abs(b); });
    for (var i = 0; i < candidates.length; i++) {
      var plan = planEdits([moved], [candidates[i]]);
      var held = plan && plan.length && steady(rec, plan, check);
      if (held) return { edits: held, reason: null };
    }
    var all = planEdits(wanted, wanted.map(function (_e, k) { return k + 1; }));
    var heldAll = all && all.length && steady(rec, all, check);
    return heldAll ? { edits: heldAll, reason: null } : { edits: [], reason: 'blocked' };
  }

  // ---- the layers tree ----

  function tweakSays(rec, el) {
    var t = keptTweakOf(rec, el);
    var st = (t && t.style) || {};
    return { hidden: st.visibility === 'hidden', locked: !!(t && t.lock === true), deleted: st.display === 'none' };
  }
  function rowLabel(el, kind) {
    var tag = el.localName;
    var label = kind ? labelOf(el, kind === 'group' ? 'box' : kind) : tag;
    if (label !== tag) return label;
    if (el.id) return '#' + el.id;
    var cls = classesOf(el)[0];
    return cls ? tag + '.' + cls : tag;
  }
  function isOff(el) {
    var b = el.getBoundingClientRect();
    return invisible(el) || styleOfEl(el).visibility === 'hidden' || b.width < 1 || b.height < 1;
  }
  function rowsOf(rec) {
    var doc = docOf(rec);
    var count = { n: 0 };
    var memo = new Map();
    var row = function (el, branch, kind, children) {
      var named = nameOf(el);
      var says = tweakSays(rec, el);
      var r = { handle: handle(el), branch: handle(branch), loc: named.loc, tag: el.localName.toLowerCase(), kind: kind,
        label: rowLabel(el, kind), hidden: says.hidden, locked: says.locked, off: isOff(el), children: children };
      if (named.n) r.instance = named.n;
      return r;
    };
    // Rows under a parent, each with the child of the parent it is restacked by, the top one first.
    var collect = function (parent) {
      var out = [];
      Array.from(parent.children).forEach(function (el) {
        if (count.n >= ROWS || SKIP.has(el.localName) || el.hasAttribute(EDITOR_MARK) || tweakSays(rec, el).deleted) return;
        var kind = kindOf(el) || (isGroup(el) ? 'box' : null);
        var leaf = el.localName === 'svg' || kind === 'text' || kind === 'image';
        if (kind) {
          count.n++;
          var r = row(el, el, kind, []);
          if (!leaf) r.children = rowsIn(el);
          out.push({ by: el, row: r });
          return;
        }
        var inner = collect(el);
        if (!inner.length) return;
        if (inner.length === 1) {
          inner[0].row.branch = handle(el);
          out.push({ by: el, row: inner[0].row });
          return;
        }
        count.n++;
        out.push({ by: el, row: row(el, el, 'group', inner.map(function (p) { return p.row; })) });
      });
      var order = inDrawnOrder(out.map(function (p) { return p.by; }), memo).reverse();
      return out.sort(function (a, b) { return order.indexOf(a.by) - order.indexOf(b.by); });
    };
    var rowsIn = function (el) { return collect(el).map(function (p) { return p.row; }); };
    return rowsIn(doc.body);
  }
  function tree() {
    return shownClips().map(function (rec) {
      return { clip: rec.id, kind: rec.kind, layers: isOpenPage(rec) ? rowsOf(rec) : [] };
    });
  }

  // ---- the page's style rules ----

  // Splits a list at its own commas (or another separator), not those inside brackets or quotes.
  function splitTop(text, sep) {
    var out = [], depth = 0, quote = null, cur = '';
    for (var i = 0; i < text.length; i++) {
      var ch = text[i];
      if (quote) {
        if (ch === '\\') { cur += ch + (text[++i] || ''); continue; }
        if (ch === quote) quote = null;
      } else if (ch === '"' || ch === "'") quote = ch;
      else if (ch === '(' || ch === '[') depth++;
      else if (ch === ')' || ch === ']') depth--;
      else if (ch === sep && depth === 0) { out.push(cur.trim()); cur = ''; continue; }
      cur += ch;
    }
    if (cur.trim()) out.push(cur.trim());
    return out;
  }
  function declsOf(css) {
    return splitTop(css, ';').map(function (d) {
      var i = d.indexOf(':');
      return i < 0 ? null : [d.slice(0, i).trim(), d.slice(i + 1).trim()];
    }).filter(Boolean);
  }
  // A page's rules are of its own window's classes, not the film's.
  function ruleIs(r, name) {
    return !!r && !!r.constructor && r.constructor.name === name;
  }
  function readRules(rules) {
    try {
      return Array.from(rules);
    } catch (e) {
      return [];
    }
  }
  function sheetRules(sheet) {
    try {
      return sheet.cssRules; // another origin's sheet refuses
    } catch (e) {
      return null;
    }
  }
  function walkRules(rules, sheet, within, parentSel, out) {
    readRules(rules).forEach(function (r) {
      if (ruleIs(r, 'CSSImportRule')) {
        var inner = r.styleSheet && sheetRules(r.styleSheet);
        if (inner) walkRules(inner, sheet, within, parentSel, out);
        return;
      }
      if (ruleIs(r, 'CSSStyleRule')) {
        var parts = splitTop(r.selectorText, ',');
        if (parentSel) {
          parts = parts.map(function (p) {
            return p.indexOf('&') >= 0 ? p.replace(/&/g, ':is(' + parentSel + ')') : ':is(' + parentSel + ') ' + p;
          });
        }
        var body = r.style.cssText;
        out.push({ sheet: sheet, within: within, parts: parts, decls: declsOf(body), style: r.style });
        if (r.cssRules && r.cssRules.length) walkRules(r.cssRules, sheet, within, parts.join(', '), out);
        return;
      }
      if (r.cssRules && /^@(media|supports|layer|container)\b/i.test(r.cssText)) {
        walkRules(r.cssRules, sheet, within.concat([r.cssText.slice(0, r.cssText.indexOf('{')).trim()]), parentSel, out);
      }
    });
  }
  // Every readable style rule of the page, in order, with its sheet's place and its at-rules.
  function styleRules(doc) {
    var out = [];
    Array.from(doc.styleSheets).forEach(function (sheet, i) {
      var rules = sheetRules(sheet);
      if (rules) walkRules(rules, i, [], null, out);
    });
    return out;
  }
  var PSEUDO = /(::?(?:before|after|first-line|first-letter)|::[a-z-]+(?:\([^)]*\))?)$/i;
  function splitPseudo(part) {
    var m = PSEUDO.exec(part);
    if (!m) return { base: part, pseudo: null };
    if (m[1].charAt(1) !== ':' && !/^:(before|after|first-line|first-letter)$/i.test(m[1])) return { base: part, pseudo: null };
    var base = part.slice(0, m.index).trim();
    return { base: base === '' || /[>+~ ]$/.test(base) ? base + '*' : base, pseudo: '::' + m[1].replace(/^::?/, '') };
  }
  function matches(el, sel) {
    try {
      return el.matches(sel);
    } catch (e) {
      return false;
    }
  }
  // The specificity of a selector as [ids, classes and the like, types].
  function weightOf(sel) {
    var w = [0, 0, 0];
    var add = function (x) { w[0] += x[0]; w[1] += x[1]; w[2] += x[2]; };
    var heavier = function (a, b) { return (a[0] - b[0] || a[1] - b[1] || a[2] - b[2]) >= 0 ? a : b; };
    var heaviest = function (list) { return splitTop(list, ',').map(weightOf).reduce(heavier, [0, 0, 0]); };
    var s = sel;
    var re = /:(is|not|has|matches|-webkit-any|where|nth-child|nth-last-child)\(/gi;
    var m;
    var rest = '';
    var last = 0;
    while ((m = re.exec(s))) {
      var start = m.index + m[0].length, depth = 1, i = start;
      for (; i < s.length && depth; i++) {
        if (s[i] === '(') depth++;
        else if (s[i] === ')') depth--;
      }
      var arg = s.slice(start, i - 1);
      var name = m[1].toLowerCase();
      rest += s.slice(last, m.index);
      if (name === 'nth-child' || name === 'nth-last-child') {
        add([0, 1, 0]);
        var of = /\bof\b(.*)$/i.exec(arg);
        if (of) add(heaviest(of[1]));
      } else if (name !== 'where') add(heaviest(arg));
      last = i;
      re.lastIndex = i;
    }
    rest += s.slice(last);
    rest = rest.replace(/"[^"]*"|'[^']*'/g, '');
    add([(rest.match(/#[\w-]+/g) || []).length, 0, 0]);
    add([0, (rest.match(/\.[\w-]+|\[[^\]]*\]|:(?!:)(?!before\b|after\b|first-line\b|first-letter\b)[\w-]+(\([^)]*\))?/gi) || []).length, 0]);
    add([0, 0, (rest.replace(/\[[^\]]*\]/g, '').match(/(^|[\s>+~(])[a-z][\w-]*|::[\w-]+|:(before|after|first-line|first-letter)\b/gi) || []).length]);
    return w;
  }

  // ---- copies of layers ----

  var COPY_MARK = 'data-frindlewick-copy';
  var COPY_SUFFIX = '-frindlewick-copy';
  var LOOKED = ['color', 'background-color', 'display', 'position', 'width', 'height', 'margin', 'font-size', 'opacity', 'transform',
    'visibility', 'order', 'border-color'];
  var NAMING = ['for', 'aria-labelledby', 'aria-describedby', 'aria-controls', 'aria-owns', 'list', 'form', 'headers'];

  // The copy the editor's paste writes: marked, its own ids suffixed, and what in it names them.
  function copyOf(el) {
    var c = el.cloneNode(true);
    c.setAttribute(COPY_MARK, '');
    var all = [c].concat(Array.from(c.querySelectorAll('*')));
    var ids = new Set(all.map(function (e) { return e.id; }).filter(Boolean));
    var renamed = function (id) { return ids.has(id) ? id + COPY_SUFFIX : id; };
    all.forEach(function (e) {
      if (e.id) e.id = renamed(e.id);
      Array.from(e.attributes).forEach(function (a) {
        var v = a.value, nv = v;
        if (NAMING.indexOf(a.name) >= 0) nv = v.split(/\s+/).map(renamed).join(' ');
        else if ((a.name === 'href' || a.name === 'xlink:href') && v.charAt(0) === '#') nv = '#' + renamed(v.slice(1));
        else if (a.name !== 'id') nv = v.replace(/url\(\s*(['"]?)#([^'")]+)\1\s*\)/g, function (_m, q, id) { return 'url(' + q + '#' + renamed(id) + q + ')'; });
        if (nv !== v) e.setAttribute(a.name, nv);
      });
    });
    return c;
  }
  function siblingsOf(el) {
    return Array.from(el.parentElement.children).filter(function (k) { return !k.hasAttribute(COPY_MARK); });
  }
  // How the parent's other elements and everything in them are drawn, copies passed over.
  function fingerprint(parent) {
    var parts = [];
    Array.from(parent.querySelectorAll('*')).forEach(function (e) {
      if (e.closest('[' + COPY_MARK + ']')) return;
      var s = styleOfEl(e);
      var win = e.ownerDocument.defaultView;
      parts.push(LOOKED.map(function (p) { return s.getPropertyValue(p); }).join('|') + '|'
        + win.getComputedStyle(e, '::before').content + '|' + win.getComputedStyle(e, '::after').content);
    });
    return parts.join('\n');
  }
  // Puts the copy where it changes nothing beside it: right after the layer, else the nearest place.
  function placeCopy(el, copy) {
    var parent = el.parentElement;
    var sibs = siblingsOf(el);
    var at = sibs.indexOf(el);
    copy.remove();
    var plain = fingerprint(parent);
    var tryAfter = function (i) {
      if (i < 0) parent.insertBefore(copy, sibs[0] || null);
      else sibs[i].after(copy);
      return fingerprint(parent) === plain;
    };
    var places = [];
    for (var i = at; i < sibs.length && places.length < 40; i++) places.push(i);
    for (var j = at - 1; j >= -1 && places.length < 80; j--) places.push(j);
    for (var k = 0; k < places.length; k++) if (tryAfter(places[k])) return { after: places[k], siblings: sibs.map(function (s) { return s.localName; }) };
    tryAfter(at);
    return { after: at, siblings: sibs.map(function (s) { return s.localName; }) };
  }
  function pathOf(root, el) {
    var path = [];
    for (var e = el; e && e !== root; e = e.parentElement) path.unshift(Array.prototype.indexOf.call(e.parentElement.children, e));
    return path;
  }
  function atPath(root, path) {
    var e = root;
    path.forEach(function (i) { e = e && e.children[i]; });
    return e || null;
  }
  function winning(rules, el, prop) {
    var best = null;
    rules.forEach(function (r, order) {
      r.parts.forEach(function (part) {
        var sp = splitPseudo(part);
        if (sp.pseudo || !matches(el, sp.base)) return;
        var value = r.style.getPropertyValue(prop);
        if (!value) return;
        var cand = { important: r.style.getPropertyPriority(prop) === 'important', w: weightOf(sp.base), order: order, value: value };
        var beats = !best || (cand.important !== best.important ? cand.important
          : (cand.w[0] - best.w[0] || cand.w[1] - best.w[1] || cand.w[2] - best.w[2] || cand.order - best.order) >= 0);
        if (beats) best = cand;
      });
    });
    return best ? best.value + (best.important ? ' !important' : '') : 'unset';
  }
  // The rules a copy needs to look as its layer does, element by element.
  function looksOf(rules, layer, copy) {
    var out = [];
    [layer].concat(Array.from(layer.querySelectorAll('*'))).forEach(function (e) {
      var path = pathOf(layer, e);
      var c = atPath(copy, path);
      if (!c || c.localName !== e.localName) return;
      var need = [];
      rules.forEach(function (r) {
        r.parts.forEach(function (part) {
          var sp = splitPseudo(part);
          var onEl = matches(e, sp.base), onCopy = matches(c, sp.base);
          if (onEl === onCopy) return;
          var decls = onEl ? r.decls : r.decls.map(function (d) { return [d[0], winning(rules, e, d[0])]; });
          need.push({ sheet: r.sheet, within: r.within, pseudo: sp.pseudo, weight: weightOf(sp.base), decls: decls });
        });
      });
      if (need.length) out.push({ path: path, rules: need });
    });
    return out;
  }
  function afterCopy(m) {
    var rec = recordOf(m.clip);
    var doc = docOf(rec);
    if (!doc) return null;
    var layers = (Array.isArray(m.of) ? m.of : []).map(function (t) { return t && targets(doc, t.at, t.n)[0]; });
    if (!layers.length || layers.some(function (l) { return !l || !l.parentElement; })) return null;
    var list = kept(rec);
    var before = list.map(function (e) { return typeof e.at === 'string' ? targets(doc, e.at, e.n) : null; });
    var names = before.map(function (els) { return els && els.map(function (el) { return nameOf(el).loc; }).join(', '); });
    var rules = styleRules(doc);
    var copies = [];
    try {
      var places = layers.map(function (l) {
        var c = copyOf(l);
        copies.push(c);
        return placeCopy(l, c);
      });
      var moved = list.map(function (e, i) {
        if (!before[i]) return null;
        var now = targets(doc, e.at, e.n);
        var same = now.length === before[i].length && now.every(function (x, k) { return x === before[i][k]; });
        return same ? null : names[i];
      });
      var looks = layers.map(function (l, i) { return looksOf(rules, l, copies[i]); });
      return { places: places, moved: moved, looks: looks };
    } finally {
      copies.forEach(function (c) { c.remove(); });
    }
  }

  // ---- page controls, lost tweaks, deletions ----

  var CONTROLS = 40;
  function controls(m) {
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
  function noteFound(rec) {
    var doc = docOf(rec);
    if (!doc || rec.preview != null || !Array.isArray(rec.found)) return;
    var set = everFound.get(doc);
    if (!set) everFound.set(doc, (set = new Set()));
    kept(rec).forEach(function (e, i) { if (rec.found[i]) set.add(foundKey(e)); });
  }
  // The kept tweaks whose target has never found its element in a frame drawn and finds none now.
  function lostOverrides(m) {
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
  function within(m) {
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

  // ---- a layer's source: what a paste of it into another page needs ----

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
  function layerSource(m) {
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

  // ---- the protocol ----

  // After every change of the film in place, drafts made against tweaks no longer kept give way.
  function afterUpdate() {
    drafts.forEach(function (d, id) {
      var rec = recordOf(id);
      if (!rec || JSON.stringify(kept(rec)) !== d.base) release(id);
    });
    listenEverywhere();
  }

  var OPS = {
    hit: hit,
    layer: layerOp,
    layers: function (m) { return (Array.isArray(m.refs) ? m.refs : []).map(layerOp); },
    box: marquee,
    snaps: snaps,
    clips: clipsOp,
    clipAt: function (m) {
      var r = topClip(num(m.x, NaN), num(m.y, NaN), !!m.pictures);
      return r ? r.id : null;
    },
    place: function (m) {
      var e = editorHandle();
      if (e) e.stage.place(m.clip, m.box || null);
      return true;
    },
    look: function (m) {
      var e = editorHandle();
      if (e) e.stage.look(m.clip, typeof m.css === 'string' ? m.css : null);
      return true;
    },
    paint: paintOp,
    paintMany: paintMany,
    tweak: tweakOp,
    riders: ridersOp,
    hold: holdOp,
    pivot: pivotOp,
    release: function (m) {
      release(m.clip);
      return true;
    },
    textStart: textStart,
    textFinish: function (m) { return finishText(!!m.commit); },
  };
  var more = {
    tree: tree,
    arrange: arrange,
    restack: restack,
    layerSource: layerSource,
    afterCopy: afterCopy,
    controls: controls,
    lostOverrides: lostOverrides,
    within: within,
  };

  var hooked = false;
  function hook() {
    var e = editorHandle();
    if (hooked || !e || !e.stage) return;
    hooked = true;
    e.stage.updated = afterUpdate;
    e.stage.woke = function (rec) { if (rec && rec.win) listenTo(rec.win); };
    listenEverywhere();
  }
  function filmUp() {
    var f = window.film;
    if (!f) return Promise.resolve();
    var ready = typeof f.ready === 'function' ? f.ready.call(f) : f.ready;
    return Promise.resolve(ready).then(hook);
  }
  (function wait() {
    if (window.film) filmUp().catch(function () {});
    else setTimeout(wait, 10);
  })();

  var queue = Promise.resolve();
  function run(m) {
    return filmUp().then(function () {
      listenEverywhere();
      records().forEach(noteFound);
      if (typing && !typing.el.isConnected) finishText(true);
      var op = Object.prototype.hasOwnProperty.call(OPS, m.op) ? OPS[m.op]
        : Object.prototype.hasOwnProperty.call(more, m.op) ? more[m.op] : null;
      var result = op ? op(m) : null;
      post({ type: 'stage', seq: m.seq, result: result === undefined ? null : result });
    }).catch(function (e) {
      post({ type: 'stage', seq: m.seq, result: null, error: String(e && e.message ? e.message : e) });
    });
  }
  window.addEventListener('message', function (e) {
    if (e.source !== parentWin || e.origin !== EDITOR) return;
    var m = e.data;
    if (!m || typeof m !== 'object' || m.source !== 'frindlewick-studio' || m.type !== 'stage') return;
    queue = queue.then(function () { return run(m); });
  });
})();
