// Page tweaks: a person's moves, scales, turns, styles and words on elements inside a page clip,
// put on after the page draws each frame and taken away again. All state lives in the caller's
// record `c` ({win, touched, found}); this module keeps none, so one record per page document.

// Numbers of these properties are written bare; every other number is a length in px.
const BARE = ['opacity', 'z-index', 'font-weight', 'line-height', 'flex'];

// The words of an element as a person reads them: its own text, a newline for each <br>.
export function linesOf(el) {
  let out = '';
  for (const n of el.childNodes) {
    if (n.nodeType === 3) out += n.data;
    else if (n.nodeType === 1 && n.localName === 'br') out += '\n';
  }
  return out;
}

// The record of what an element had before any tweak. The style attribute's own text is kept as
// well: taking every property back through the style object would leave it re-serialised (or an
// empty style="" behind), and a restored page must read exactly as it did.
function recordOf(c, el) {
  let rec = c.touched.get(el);
  if (!rec) {
    rec = { props: new Map(), texts: null, attr: el.getAttribute('style'), css: el.style.cssText };
    c.touched.set(el, rec);
  }
  return rec;
}

function touch(c, el, prop, value, priority) {
  const rec = recordOf(c, el);
  if (!rec.props.has(prop)) rec.props.set(prop, [el.style.getPropertyValue(prop), el.style.getPropertyPriority(prop)]);
  el.style.setProperty(prop, value, priority);
}

function cssName(key) {
  if (key.startsWith('--')) return key;
  return key.replace(/[A-Z]/g, (m) => '-' + m.toLowerCase());
}

function styleValue(name, value) {
  if (typeof value !== 'number') return String(value);
  if (name.startsWith('--') || BARE.some((b) => name.includes(b))) return String(value);
  return value + 'px';
}

function setWords(c, el, text) {
  const rec = recordOf(c, el);
  if (!rec.props.has('translate')) {
    rec.props.set('translate', [el.style.getPropertyValue('translate'), el.style.getPropertyPriority('translate')]);
  }
  const onlyBreaks = Array.from(el.children).every((k) => k.localName === 'br');
  if (onlyBreaks) {
    if (!rec.nodes) rec.nodes = Array.from(el.childNodes);
    if (linesOf(el) === text) return;
    const doc = el.ownerDocument;
    const kids = [];
    text.split('\n').forEach((line, i) => {
      if (i > 0) kids.push(doc.createElement('br'));
      kids.push(doc.createTextNode(line));
    });
    el.replaceChildren(...kids);
    return;
  }
  // Words beside inline parts (a heading with an <em>): only the element's own words change.
  if (!rec.texts) {
    rec.texts = [];
    for (const n of el.childNodes) {
      if (n.nodeType === 3 && n.data.trim() !== '') rec.texts.push([n, n.data]);
    }
  }
  rec.texts.forEach(([n], i) => {
    n.data = i === 0 ? text : '';
  });
}

function apply(c, el, e) {
  if (Array.isArray(e.t)) touch(c, el, 'translate', `${e.t[0]}px ${e.t[1]}px`, '');
  if (e.s !== undefined && e.s !== null) touch(c, el, 'scale', Array.isArray(e.s) ? `${e.s[0]} ${e.s[1]}` : String(e.s), '');
  if (typeof e.r === 'number') touch(c, el, 'rotate', `${e.r}deg`, '');
  if (e.style && typeof e.style === 'object') {
    for (const key of Object.keys(e.style)) {
      const name = cssName(key);
      touch(c, el, name, styleValue(name, e.style[key]), 'important');
    }
  }
  if (typeof e.text === 'string') setWords(c, el, e.text);
}

// Puts the list's tweaks on the page of `c`. Safe to call after every frame: what was there is
// recorded only the first time an element's property or words are touched.
export function override(c, list = []) {
  if (!c || !c.win) return;
  if (!(c.touched instanceof Map)) c.touched = new Map();
  if (!Array.isArray(c.found)) c.found = [];
  const doc = c.win.document;
  (list || []).forEach((e, i) => {
    if (!e || typeof e !== 'object' || e.at === undefined) return;
    let els;
    try {
      els = Array.from(doc.querySelectorAll(e.at));
    } catch {
      return; // not a selector the browser reads: the entry is passed over, `found` stays as it was
    }
    if (typeof e.n === 'number') els = els.length >= e.n ? [els[e.n - 1]] : [];
    if (els.length === 0) return;
    c.found[i] = true;
    for (const el of els) apply(c, el, e);
  });
}

// Puts back everything the tweaks of `c` changed.
export function restore(c) {
  if (!c) return;
  if (c.touched instanceof Map) {
    for (const [el, rec] of c.touched) {
      for (const [prop, [value, priority]] of rec.props) {
        if (value === '') el.style.removeProperty(prop);
        else el.style.setProperty(prop, value, priority);
      }
      // When the page left the element's own style alone meanwhile, its attribute reads as written.
      // The attribute is read first: Chromium writes a changed inline style into it only when it is
      // next read, and a removed attribute would otherwise come back empty at the next style read.
      if (el.style.cssText === rec.css) {
        const now = el.getAttribute('style');
        if (rec.attr === null) {
          if (now !== null) el.removeAttribute('style');
        } else if (now !== rec.attr) el.setAttribute('style', rec.attr);
      }
      if (rec.nodes) el.replaceChildren(...rec.nodes);
      else if (rec.texts) for (const [n, text] of rec.texts) n.data = text;
    }
  }
  c.touched = new Map();
  c.found = [];
}
