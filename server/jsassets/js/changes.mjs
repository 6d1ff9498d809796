// The timeline player's editing side: edits of film.html made in place on the loaded page (the
// picture changes at once, without going black while files load), and what is on top under a point
// of the stage, named the way a tweak names an element.
//
//   const changes = makeChanges(tl, live);      // tl: the timeline's own parts (see timeline.mjs)
//   await changes.update(filmValue, headText);  // true: changed in place; false: load the page again
//   changes.pick(120, 80);                      // {clip, kind, quad, ...} or null
// The film document module is web/shared/'s: the program serves it beside these modules.
import { parseFilm, filmHead, kindOf, clipSpan, sourceAt, clipTag, onAt } from './film-doc.mjs';
import { override } from './overrides.mjs';

const CUE_MS = 5000; // how long an edit waits for what it puts on screen
const STYLE_KEYS = ['color', 'font-family', 'font-size', 'font-weight', 'line-height', 'letter-spacing', 'text-align',
  'background-color', 'opacity', 'border-radius'];
const SEEN_OPACITY = 0.05; // an element faded to this or less is one a person does not see

const withoutViewport = (text) => String(text).replace(/<meta\b(?=[^>]*\bname\s*=\s*["']?viewport\b)[^>]*>/i, '');

// The film's head without its first viewport tag: the stage is changed in place, the rest is not.
export function headOf(text) {
  return filmHead(withoutViewport(text));
}

// Whether an edit's head (the file's text, or its head alone) is the head the film was loaded with.
function sameHead(look, head) {
  return headOf(look) === head || withoutViewport(look) === head;
}

export function makeChanges(tl, live) {
  let changing = Promise.resolve();

  function update(value, look) {
    const run = changing.then(() => tl.loading).then(() => change(value, look)).catch(() => false);
    changing = run;
    return run;
  }

  // ---- a change in place ----

  async function change(value, look) {
    if (typeof look === 'string' && !sameHead(look, tl.head)) return false;
    const film = parseFilm(JSON.parse(JSON.stringify(value)));
    const rows = rowsOf(film);
    const byId = new Map(tl.clips.map((r) => [r.id, r]));
    const made = [];
    const next = rows.map((x) => {
      const old = byId.get(x.row.id);
      if (old && old.src === x.row.src && old.kind === kindOf(x.row)) {
        byId.delete(x.row.id);
        return old;
      }
      const rec = tl.makeRecord(x.row, x.ti, newElement(x.row));
      rec.film = film;
      made.push(rec);
      return rec;
    });
    placeElements(film, rows, next);
    const loaded = await Promise.allSettled(made.map((r) => tl.load(r)));
    if (loaded.some((s) => s.status === 'rejected')) {
      for (const r of made) dropRecord(r);
      return false;
    }
    const t = tl.shownAt();
    if (t !== undefined) await tl.within(Promise.allSettled(next.map((r, i) => cue(r, rows[i], film, t, made.includes(r)))), CUE_MS);
    reshape(film.stage);
    tl.setDoc(film);
    try {
      next.forEach((r, i) => {
        delete r.film;
        tl.settle(r, rows[i].row, rows[i].ti);
      });
    } catch {
      return false;
    }
    if (t !== undefined) showAt(next, made, t);
    for (const r of byId.values()) dropRecord(r);
    tl.clips.splice(0, tl.clips.length, ...next);
    tl.hear();
    if (typeof tl.editor.stage.updated === 'function') tl.editor.stage.updated();
    return true;
  }

  function rowsOf(film) {
    const rows = [];
    film.tracks.forEach((track, ti) => track.clips.forEach((row, ci) => rows.push({ row, ti, ci, track })));
    return rows;
  }

  // The clip's tag as the film writer makes it, loading nothing and hidden until it is drawn.
  function newElement(row) {
    const t = document.createElement('template');
    t.innerHTML = clipTag(row);
    const el = t.content.firstElementChild;
    if (el.localName === 'video' || el.localName === 'audio') el.preload = 'none';
    if (el.localName === 'iframe') el.removeAttribute('src');
    if (el.localName !== 'audio') el.style.setProperty('visibility', 'hidden', 'important');
    return el;
  }

  // Each new element right after the clip before it on its track, else first in the track's section.
  function placeElements(film, rows, next) {
    const sections = tl.sections;
    for (let ti = sections.length; ti < film.tracks.length; ti++) {
      const s = document.createElement('section');
      s.style.setProperty('display', 'contents');
      for (const flag of ['hidden', 'muted', 'locked']) if (film.tracks[ti][flag]) s.setAttribute(flag, '');
      const last = sections[sections.length - 1];
      if (last) last.after(s);
      else document.body.appendChild(s);
      sections.push(s);
    }
    let before = null;
    rows.forEach((x, i) => {
      if (x.ci === 0) before = null;
      const rec = next[i];
      const section = sections[x.ti];
      if (!rec.node.isConnected) {
        if (before && before.parentNode === section) before.after(rec.node);
        else section.prepend(rec.node);
      }
      before = rec.node;
    });
  }

  function dropRecord(rec) {
    if (rec.kind === 'page' || rec.kind === 'video') {
      if (rec.awake || rec.kind === 'page') tl.rest(rec);
    }
    tl.cueing.delete(rec);
    if (rec.node) rec.node.remove();
  }

  // Makes ready what the edit puts on screen at t, so the picture does not go black while a file
  // loads nor show a page's first state before its frame.
  async function cue(rec, x, film, t, fresh) {
    const { row, ti } = x;
    if (rec.kind !== 'video' && !(rec.kind === 'page' && fresh)) return;
    if (film.tracks[ti].hidden || rec.missing) return;
    let span;
    try {
      span = clipSpan(row, rec.native, tl.where(rec));
    } catch {
      return;
    }
    const at = typeof row.at === 'number' ? row.at : 0;
    if (!onAt(at, at + span.length, t)) return;
    if (rec.kind === 'video' && rec.shown && rec.el.readyState >= 2) return;
    tl.cueing.add(rec);
    try {
      if (rec.kind === 'video') {
        await live.glance(rec, sourceAt(span, Math.max(0, t - at), row));
      } else {
        tl.wakePage(rec);
        await rec.awake;
        if (rec.child && rec.win) await live.drawPageAt(rec, t, span, row);
      }
    } finally {
      tl.cueing.delete(rec);
    }
  }

  // Records now on at t that are ready are shown at once, with their fade there.
  function showAt(next, made, t) {
    for (const rec of next) {
      if (!rec.el || rec.shown || !tl.isOn(rec, t)) continue;
      const ready = rec.kind === 'still' || (rec.kind === 'video' && rec.el.readyState >= 2)
        || (rec.kind === 'page' && made.includes(rec) && rec.drawn);
      if (!ready) continue;
      rec.shown = true;
      rec.el.style.setProperty('visibility', 'visible', 'important');
      tl.fadeAt(rec, t);
    }
  }

  function reshape(s) {
    const stage = tl.stage;
    if (s.w === stage.w && s.h === stage.h) return;
    stage.w = s.w;
    stage.h = s.h;
    const b = document.body.style;
    b.setProperty('width', s.w + 'px');
    b.setProperty('height', s.h + 'px');
    const vp = document.querySelector('meta[name="viewport" i]');
    if (vp) vp.setAttribute('content', `width=${s.w}, height=${s.h}`);
    window.film.width = s.w;
    window.film.height = s.h;
  }

  // ---- picking ----

  function matrixOf(el) {
    const tf = getComputedStyle(el).transform;
    return new DOMMatrix(!tf || tf === 'none' ? undefined : tf);
  }

  function quadOf(m, x, y, w, h) {
    return [[x, y], [x + w, y], [x + w, y + h], [x, y + h]].map(([px, py]) => {
      const p = m.transformPoint(new DOMPoint(px, py));
      return [p.x, p.y];
    });
  }

  function pick(x, y) {
    x = Number(x);
    y = Number(y);
    const order = tl.clips
      .map((r, i) => [r, i])
      .filter(([r]) => r.el && r.el.isConnected && getComputedStyle(r.el).visibility === 'visible')
      .sort((a, b) => a[0].ti - b[0].ti || b[1] - a[1])
      .map(([r]) => r);
    for (const rec of order) {
      const m = matrixOf(rec.el);
      const own = m.inverse().transformPoint(new DOMPoint(x, y));
      if (!(own.x >= 0 && own.x <= rec.w && own.y >= 0 && own.y <= rec.h)) continue;
      const whole = { clip: rec.id, kind: rec.kind, quad: quadOf(m, 0, 0, rec.w, rec.h) };
      if (rec.kind !== 'page' || !rec.win) return whole;
      return pickInPage(rec, m, own) || whole;
    }
    return null;
  }

  function pickInPage(rec, m, own) {
    let d;
    try {
      d = rec.win.document;
    } catch {
      return null;
    }
    const target = d.elementsFromPoint(own.x, own.y).find((el) => el !== d.body && el !== d.documentElement && seen(el));
    if (!target) return null;
    const r = target.getBoundingClientRect();
    const named = nameOf(target);
    const s = rec.win.getComputedStyle(target);
    const style = {};
    for (const k of STYLE_KEYS) style[k] = s.getPropertyValue(k);
    const words = target.children.length === 0 && target.textContent.trim() !== '' ? target.textContent : null;
    const out = { clip: rec.id, kind: 'element', quad: quadOf(m, r.x, r.y, r.width, r.height), at: named.at };
    if (named.n !== undefined) out.n = named.n;
    return Object.assign(out, { tag: target.localName, text: words, style });
  }

  // Whether a person sees the element: neither it nor an ancestor is hidden, not displayed or faded
  // out (opacities multiplied up its ancestors).
  function seen(el) {
    const win = el.ownerDocument.defaultView;
    if (win.getComputedStyle(el).visibility !== 'visible') return false;
    let alpha = 1;
    for (let e = el; e; e = e.parentElement) {
      const s = win.getComputedStyle(e);
      if (s.display === 'none') return false;
      alpha *= Number(s.opacity);
    }
    return alpha > SEEN_OPACITY;
  }

  return { update, pick, nameOf };
}

// ---- naming an element as a tweak names it ----

function found(d, selector) {
  try {
    return Array.from(d.querySelectorAll(selector));
  } catch {
    return [];
  }
}

// {at, n}: a selector of the element in its page, and its place among the matches when several.
export function nameOf(el) {
  const d = el.ownerDocument;
  const esc = (s) => CSS.escape(s);
  const only = (sel) => {
    const got = found(d, sel);
    return got.length === 1 && got[0] === el;
  };
  let at = null;
  if (el.id && only('#' + esc(el.id))) at = '#' + esc(el.id);
  if (!at) {
    for (const c of el.classList) {
      const sel = `${el.localName}.${esc(c)}`;
      if (only(sel)) {
        at = sel;
        break;
      }
    }
  }
  if (!at) at = pathOf(el);
  const all = found(d, at);
  const out = { at };
  if (all.length > 1) out.n = all.indexOf(el) + 1;
  return out;
}

function pathOf(el) {
  const steps = [];
  for (let e = el; e && e !== e.ownerDocument.body && e !== e.ownerDocument.documentElement; e = e.parentElement) {
    if (e !== el && e.id) {
      steps.push('#' + CSS.escape(e.id));
      break;
    }
    const parent = e.parentElement;
    const same = parent ? Array.from(parent.children).filter((c) => c.localName === e.localName) : [e];
    steps.push(same.length > 1 ? `${e.localName}:nth-of-type(${same.indexOf(e) + 1})` : e.localName);
  }
  return steps.reverse().join(' > ');
}
