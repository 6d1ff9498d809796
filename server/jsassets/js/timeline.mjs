// The film timeline player: plays film.html in the browser. It takes the file's own elements over as
// the clips (an <iframe> a web page, a <video> a video, an <img> a still, an <audio> a sound for the
// mix), places them where the film says, and gives hosts window.film, through which every picture of
// the film is drawn: frame(t) resolves once the exact frame at t is on screen, the same picture for
// the same t whatever was drawn before.
// The film document module is web/shared/'s: the program serves it beside these modules.
import {
  readFilmFile, kindOf, clipSpan, sourceAt, clipFade, fadeGain, fittedFade, pictureRect,
  declarations, srcHref, onAt,
} from './film-doc.mjs';
import { override, restore } from './overrides.mjs';
import { makeLive } from './live.mjs';
import { makeChanges, headOf } from './changes.mjs';
import { canFeed, openFeed, within, TIMEOUT } from './videofeed.mjs';

// A browser keeps about six connections to one server: so many media files are read for facts at once.
const FACTS_AT_ONCE = 6;
// Pages kept open at once, unless more than that are on at t (each holds its document, libraries and
// canvases; a browser keeps only 16 WebGL contexts).
const PAGES_AWAKE = 8;
const PAGES_OPENING = 4;
const WAKE_AHEAD = 4; // s: a video or page this close to coming on is woken
const WAKE_BEHIND = 1; // s: one that went off this recently stays woken
const KEEP = 12; // s: a video further than this from t lets its file go
const AWAKE_MAX = 12; // videos holding their files at once besides those on at t
const LOAD_MS = 30000;
const PAGE_LOAD_MS = 30000;
const APPEAR_MS = 10000;
const APPEAR_POLL_MS = 20;
const SAME_TIME = 0.0001;
// A seek that shows nothing this soon is tried again, nudged: a seek can decode its frame and never
// present it. The last try waits PRESENT_LIMIT_MS, since a loaded machine presents late, not wrong.
const PRESENT_MS = 1000;
const PRESENT_LIMIT_MS = 30000;
// Rendering frames a watch waits past its seek for the seek's own frame, after an older one came.
const GRACE_FRAMES = 10;
const SEEK_TRIES = 3;
const SEEK_WAIT_MS = 10000;
const FRAME_LOOKUP_MS = 10000;
const CLIP_TAGS = new Set(['iframe', 'video', 'img', 'audio']);

// The editor's preview mode: a clip whose file is not there keeps its time and is drawn as nothing.
const SKIP_MISSING = new URLSearchParams(location.search).get('film-missing') === 'skip';
// Renders (`film-pages=near`) open a page clip whose length the film gives only when the playhead
// comes near it, as the preview does: each of a render's browsers then opens the pages of its own
// part instead of every page of the film before its first frame.
const PAGES_NEAR = new URLSearchParams(location.search).get('film-pages') === 'near';
// Renders (`film-video=feed`) feed each video the frames of its file decoded in order, where the
// file allows, instead of seeking it frame by frame (videofeed.mjs).
const FEED_VIDEOS = new URLSearchParams(location.search).get('film-video') === 'feed' && canFeed();
// Where a seek lands inside the frame it asks for (the host's seek fix): a fed video shows the frame
// a seek would.
const SEEK_INSIDE = 0.001;

// ---- small helpers ----

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Resolves with the name of the first of the events to fire on the target, or TIMEOUT.
function nextEvent(target, names, ms) {
  return new Promise((resolve) => {
    const done = (what) => {
      clearTimeout(timer);
      for (const n of names) target.removeEventListener(n, handlers[n]);
      resolve(what);
    };
    const handlers = {};
    for (const n of names) {
      handlers[n] = () => done(n);
      target.addEventListener(n, handlers[n]);
    }
    const timer = setTimeout(() => done(TIMEOUT), ms);
  });
}

// The real clock: the host holds the page clock at a frame's t while it draws.
function realNow() {
  const h = window.filmHost;
  return h && typeof h.now === 'function' ? h.now() : performance.now();
}

function oneFrame() {
  return new Promise((r) => {
    // A page whose animation frames stall (a background tab) must not hold the frame forever.
    const timer = setTimeout(r, 250);
    requestAnimationFrame(() => { clearTimeout(timer); r(); });
  });
}

function twoFrames() {
  return oneFrame().then(oneFrame);
}

function messageOf(e) {
  return e && typeof e === 'object' && 'message' in e ? String(e.message) : String(e);
}

const isPositive = (v) => typeof v === 'number' && Number.isFinite(v) && v > 0;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const stripHash = (href) => { const i = href.indexOf('#'); return i < 0 ? href : href.slice(0, i); };
const shortest = (n) => String(Math.round(n * 1000) / 1000);
const where = (rec) => `clip "${rec.id}" (${rec.src})`;

// A gate of n: runs a task when fewer than n of its tasks are running, else queues it.
function gate(n) {
  let running = 0;
  const queue = [];
  const next = () => {
    if (running >= n || queue.length === 0) return;
    running++;
    const { task, ok, no } = queue.shift();
    Promise.resolve().then(task).then(ok, no).finally(() => {
      running--;
      next();
    });
  };
  return (task) => new Promise((ok, no) => {
    queue.push({ task, ok, no });
    next();
  });
}
const limited = gate(FACTS_AT_ONCE);
const pageLimited = gate(PAGES_OPENING);

// The declarations of a CSS text as [property in lower case, value] pairs, in order.
function declPairs(css) {
  const out = [];
  for (const d of declarations(css || '')) {
    const [p, v] = Array.isArray(d) ? d : [d.property ?? d.prop ?? d.name, d.value];
    out.push([String(p).toLowerCase(), String(v ?? '')]);
  }
  return out;
}
const plainValue = (v) => v.replace(/\s*!\s*important\s*$/i, '');

// ---- start: read the film ----

const ownAddress = new URL(location.href);
ownAddress.hash = '';
ownAddress.searchParams.set('film-host', '0');
const fileText = await (await fetch(ownAddress.href, { cache: 'no-store' })).text();
const reading = readFilmFile(fileText);
if (!reading || !reading.doc) {
  const problems = (reading && reading.problems) || [];
  throw new Error(problems.length === 1
    ? problems[0]
    : `film.html has ${problems.length} problems:` + problems.map((p) => '\n  ' + p).join(''));
}
let doc = reading.doc; // replaced by each change in place
// The head the film was loaded with, for telling a change of head (load again) from one of tracks
// only (change in place). The stage is not part of it: a new stage is changed in place.
const head = headOf(fileText);

const stage = { w: doc.stage.w, h: doc.stage.h };
{
  const b = document.body.style;
  b.setProperty('width', stage.w + 'px');
  b.setProperty('height', stage.h + 'px');
  b.setProperty('margin', '0');
  b.setProperty('overflow', 'hidden');
  b.setProperty('position', 'relative');
}
const sections = Array.from(document.body.children).filter((e) => e.localName === 'section');
for (const s of sections) s.style.setProperty('display', 'contents');
const elements = sections.map((s) => Array.from(s.children).filter((e) => CLIP_TAGS.has(e.localName)));

// The page and the film text are read apart, so a write between the two (the editor loads a page for
// an edit still on its way to the disk) leaves the page holding another version's elements: another
// count of tracks or of a track's clips, a clip whose element of its id sits in another track, or an
// element naming no clip of the text. (A clip the text names only because it has no id of its own
// has no element of that id.) Loaded once more, page and text are one version; a page that still
// differs (a text the browser parses otherwise) goes on as it is.
function otherVersion(film, els) {
  if (els.length !== film.tracks.length) return true;
  if (film.tracks.some((t, ti) => t.clips.length !== els[ti].length)) return true;
  const trackOf = new Map();
  els.forEach((list, ti) => { for (const e of list) if (e.id) trackOf.set(e.id, ti); });
  const ids = new Set();
  for (const [ti, t] of film.tracks.entries()) {
    for (const c of t.clips) {
      ids.add(c.id);
      if (trackOf.has(c.id) && trackOf.get(c.id) !== ti) return true;
    }
  }
  return [...trackOf.keys()].some((id) => !ids.has(id));
}
if (otherVersion(doc, elements)) {
  const again = new URL(location.href);
  if (!again.searchParams.has('film-again')) {
    again.searchParams.set('film-again', '1');
    location.replace(again.href);
    await new Promise(() => {}); // the page is going
  }
}

const TAG_OF_KIND = { page: 'iframe', video: 'video', still: 'img', sound: 'audio' };
// A track's clip elements for its rows, one per row, null where the page has none. An element is the
// clip its id names, so that a text the browser parses otherwise than the film never drives one
// clip's element with another clip's times; the clips without an element of their id take the
// elements left, in order. An element of another tag is no clip's.
function pairElements(rows, els) {
  const taken = new Set();
  const byId = new Map();
  for (const e of els) if (e.id && !byId.has(e.id)) byId.set(e.id, e);
  const fits = (e, row) => e.localName === TAG_OF_KIND[kindOf(row)];
  const out = rows.map((row) => {
    const e = byId.get(row.id);
    if (!e || taken.has(e) || !fits(e, row)) return null;
    taken.add(e);
    return e;
  });
  const rest = els.filter((e) => !taken.has(e));
  rows.forEach((row, i) => {
    if (out[i]) return;
    const e = rest.shift();
    out[i] = e && fits(e, row) ? e : null;
  });
  return out;
}

const clips = [];
const sounds = [];
let progress = 0;
let loaded = false;
const videoSeen = { shown: 0, unshown: 0, fed: 0 };
const openPages = new Set();
// Records an edit is putting on screen: they never rest meanwhile (filled by changes in place).
const cueing = new Set();
let shownT; // the moment last drawn or being drawn

// ---- clip records ----

function makeRecord(row, ti, el) {
  const kind = kindOf(row);
  const node = el || null;
  return {
    kind, id: row.id, src: row.src, row, track: ti, ti,
    el: kind === 'sound' ? null : node, node,
    href: new URL(srcHref(row.src), document.baseURI).href,
    css: node ? node.getAttribute('style') || '' : '',
    at: 0, end: 0, span: null, native: undefined,
    nw: stage.w, nh: stage.h, w: 0, h: 0, own: undefined,
    fade: null, volume: 1, hidden: false, missing: false,
    shown: false, coming: 0, drawn: false,
    awake: null, waking: null, win: null, child: null, unread: false, feed: null, unfed: false,
    overrides: undefined, preview: undefined, touched: new Map(), found: [],
    base: undefined, faded: false, fadeT: undefined,
  };
}

// Fills a record from its row: times, span, fades, layout size, look, place and tweaks. `film` is the
// film the row is of (a record an edit is adding is loaded before its film becomes the film).
function settle(rec, row, ti, film = doc) {
  const track = film.tracks[ti];
  rec.row = row;
  rec.ti = rec.track = ti;
  rec.at = typeof row.at === 'number' ? row.at : 0;
  rec.hidden = !!track.hidden;
  rec.volume = track.muted || track.hidden || rec.missing ? 0 : typeof row.volume === 'number' ? row.volume : 1;
  rec.span = clipSpan(row, rec.native, where(rec));
  rec.end = rec.at + rec.span.length;
  rec.fade = fittedFade(clipFade(row), rec.span.length);
  if (rec.kind === 'page') {
    const size = rec.own || (row.size && isPositive(row.size.w) && isPositive(row.size.h) ? row.size : stage);
    rec.nw = size.w;
    rec.nh = size.h;
  }
  dress(rec, film);
  const list = Array.isArray(row.overrides)
    ? row.overrides.filter((e) => e && typeof e === 'object' && !Array.isArray(e) && e.at !== undefined)
    : [];
  if (JSON.stringify(list) !== JSON.stringify(rec.overrides || [])) {
    restore(rec);
    rec.overrides = list.length ? list : undefined;
  }
}

// ---- look and place ----

function wear(rec, css) {
  const el = rec.el;
  if (!el || css === rec.css) return;
  unfade(rec);
  rec.base = undefined;
  const before = new Map(declPairs(rec.css));
  const after = new Map(declPairs(css));
  for (const p of before.keys()) if (!after.has(p)) el.style.removeProperty(p);
  for (const [p, v] of after) if (before.get(p) !== v) el.style.setProperty(p, plainValue(v));
  rec.css = css;
  refade(rec);
}

function hasOwnBorder(css) {
  return declPairs(css).some(([p]) => (p === 'border' || p.startsWith('border-')) && !p.includes('radius'));
}

function dress(rec, film = doc) {
  const el = rec.el;
  if (!el) return;
  const cls = typeof rec.row.class === 'string' ? rec.row.class : '';
  if ((el.getAttribute('class') || '') !== cls) {
    unfade(rec);
    rec.base = undefined;
    if (cls) el.setAttribute('class', cls);
    else el.removeAttribute('class');
    refade(rec);
  }
  wear(rec, typeof rec.row.style === 'string' ? rec.row.style : '');
  if (rec.kind === 'page' && !hasOwnBorder(rec.css)) el.style.setProperty('border', '0');
  el.style.setProperty('z-index', String(film.tracks.length - rec.ti), 'important');
  el.style.setProperty('visibility', rec.shown && !rec.coming ? 'visible' : 'hidden', 'important');
  place(rec);
}

// `box` places the clip by a box not kept yet; by default its own.
function place(rec, box = rec.row.box) {
  const el = rec.el;
  if (!el) return;
  const r = pictureRect(rec.kind, { w: rec.nw, h: rec.nh }, stage, box);
  const page = rec.kind === 'page';
  rec.w = page ? rec.nw : r.w;
  rec.h = page ? rec.nh : r.h;
  const set = (p, v) => el.style.setProperty(p, v, 'important');
  set('position', 'absolute');
  set('left', '0');
  set('top', '0');
  set('right', 'auto');
  set('bottom', 'auto');
  set('margin', '0');
  set('translate', 'none');
  set('rotate', 'none');
  set('scale', 'none');
  set('width', rec.w + 'px');
  set('height', rec.h + 'px');
  set('transform-origin', '0 0');
  let tf = `translate(${r.x + r.w / 2}px, ${r.y + r.h / 2}px) rotate(${r.r || 0}deg) translate(${-r.w / 2}px, ${-r.h / 2}px)`;
  if (page) tf += ` scale(${r.w / rec.nw}, ${r.h / rec.nh})`;
  set('transform', tf);
}

// ---- fades ----

// The least a fade lets a video show. A video wholly faded out is left out of the picture, and the
// browser then takes up the frames it is sought to without drawing them: on the next frame it can
// report its new frame presented while the picture still holds the one before. A thousandth of its
// picture is drawn as nothing all the same.
const VIDEO_GAIN_MIN = 0.001;

function fadeAt(rec, t) {
  const el = rec.el;
  if (!el) return;
  rec.fadeT = t;
  let g = fadeGain(Math.max(0, t - rec.at), rec.span.length, rec.fade);
  if (rec.kind === 'video') g = Math.max(g, VIDEO_GAIN_MIN);
  if (g >= 1) {
    unfade(rec);
    return;
  }
  if (rec.base === undefined) {
    unfade(rec);
    const o = parseFloat(getComputedStyle(el).opacity);
    rec.base = Number.isFinite(o) ? o : 1;
  }
  el.style.setProperty('opacity', String(rec.base * g), 'important');
  rec.faded = true;
}

function unfade(rec) {
  if (!rec.faded || !rec.el) return;
  const own = declPairs(rec.css).filter(([p]) => p === 'opacity').pop();
  if (own) rec.el.style.setProperty('opacity', plainValue(own[1]));
  else rec.el.style.removeProperty('opacity');
  rec.faded = false;
}

function refade(rec) {
  if (rec.shown && rec.fadeT !== undefined) fadeAt(rec, rec.fadeT);
}

// ---- files and their facts ----

// A file is missing only when the server says so; a failure to ask counts as there. A video is asked
// after as itself (`film-facts`), not the copy a host may serve in its place and still be making.
async function fileThere(href, video) {
  try {
    const u = new URL(href);
    if (video) u.searchParams.set('film-facts', '1');
    const r = await fetch(u.href, { method: 'HEAD', cache: 'no-store' });
    // An answer left unread is cancelled, and the browser counts that as a failed request of the page.
    await r.arrayBuffer().catch(() => {});
    return r.status !== 404;
  } catch {
    return true;
  }
}

const factsByAddress = new Map();
function factsOf(href) {
  let p = factsByAddress.get(href);
  if (!p) {
    p = limited(() => readFacts(href));
    factsByAddress.set(href, p);
  }
  return p;
}

async function readFacts(href) {
  const v = document.createElement('video');
  v.muted = true;
  v.preload = 'metadata';
  const u = new URL(href);
  u.searchParams.set('film-facts', '1');
  const got = await new Promise((resolve) => {
    v.addEventListener('loadedmetadata', () => resolve({ duration: v.duration, w: v.videoWidth, h: v.videoHeight }), { once: true });
    v.addEventListener('error', () => resolve(null), { once: true });
    v.src = u.href;
  });
  v.removeAttribute('src');
  v.load();
  return got || serverFacts(href);
}

// The facts of a file the browser can't decode, as the server's ffprobe reads them.
async function serverFacts(href) {
  const u = new URL(href);
  if (u.origin !== location.origin) return null;
  const film = location.pathname.split('/').slice(0, -1);
  const file = u.pathname.split('/');
  let i = 0;
  while (i < film.length && i < file.length - 1 && film[i] === file[i]) i++;
  const rel = [...Array(film.length - i).fill('..'), ...file.slice(i)].join('/');
  try {
    const r = await fetch(new URL('__film/media-facts?of=' + encodeURIComponent(rel), location.href), { cache: 'no-store' });
    const j = await r.json();
    if (j && isPositive(j.duration)) return { duration: j.duration, w: j.w > 0 ? j.w : 0, h: j.h > 0 ? j.h : 0 };
  } catch {
    // unknown: drawn without them
  }
  return null;
}

// One answer of the film server about a video file, asked once per file: `read` of its JSON, or null.
function askOnce(cache, href, what, read) {
  const u = new URL(href);
  if (u.origin !== location.origin) return Promise.resolve(null);
  let p = cache.get(u.pathname);
  if (!p) {
    p = (async () => {
      try {
        const r = await fetch(new URL(`__film/${what}?of=` + encodeURIComponent(u.pathname), location.href),
          { cache: 'no-store', signal: AbortSignal.timeout(FRAME_LOOKUP_MS) });
        return read(await r.json());
      } catch {
        return null;
      }
    })();
    cache.set(u.pathname, p);
  }
  return p;
}

const frameLengths = new Map();
function frameOf(href) {
  return askOnce(frameLengths, href, 'frame-duration', (j) => (j && isPositive(j.seconds) ? j.seconds : null));
}

// ---- loading ----

async function load(rec) {
  if (!rec.node) throw new Error(`${where(rec)}: its element is not in the page`);
  if (!(await fileThere(rec.href, rec.kind === 'video'))) {
    // Outside the editor's preview a clip whose file is gone fails the film, a sound as surely as a
    // picture: a render without it would pass for the film.
    if (!SKIP_MISSING) throw new Error(`${rec.src}: there is no such file`);
    rec.missing = true;
    rec.volume = 0;
  }
  if (rec.kind === 'sound') {
    rec.node.pause();
    rec.node.preload = 'none';
    const facts = rec.missing ? null : await factsOf(rec.href);
    rec.native = facts ? facts.duration : 0;
  } else if (rec.kind === 'still') {
    const el = rec.el;
    if (!rec.missing) {
      if (stripHash(el.src) !== rec.href) el.src = rec.href;
      try {
        await el.decode();
      } catch {
        // a picture that can't be decoded draws as nothing
      }
    }
    rec.nw = el.naturalWidth || stage.w;
    rec.nh = el.naturalHeight || stage.h;
  } else if (rec.kind === 'video') {
    const el = rec.el;
    el.muted = true;
    el.playsInline = true;
    restVideo(rec);
    const facts = rec.missing ? null : await factsOf(rec.href);
    rec.native = facts ? facts.duration : NaN;
    rec.nw = facts && facts.w > 0 && facts.h > 0 ? facts.w : stage.w;
    rec.nh = facts && facts.w > 0 && facts.h > 0 ? facts.h : stage.h;
  } else if (rec.kind === 'page' && !rec.missing) {
    if ((SKIP_MISSING || PAGES_NEAR) && Array.isArray(rec.row.time) && rec.row.time.length === 2) {
      rec.unread = true;
    } else {
      await wakePage(rec);
      learnPage(rec);
      // A film of many pages keeps only a few open; a page on a hidden track is never drawn.
      if (openPages.size > PAGES_AWAKE || (rec.film || doc).tracks[rec.ti].hidden) restPage(rec);
    }
  }
  settle(rec, rec.row, rec.ti, rec.film);
  progress++;
  return rec;
}

function learnPage(rec) {
  const d = rec.child && rec.child.duration;
  rec.native = isPositive(d) ? d : undefined;
}

async function loadAll() {
  const made = [];
  doc.tracks.forEach((track, ti) => {
    const paired = pairElements(track.clips, elements[ti] || []);
    track.clips.forEach((row, ci) => made.push(makeRecord(row, ti, paired[ci])));
  });
  const settled = await Promise.allSettled(made.map(load));
  const failed = settled.find((s) => s.status === 'rejected');
  if (failed) throw failed.reason instanceof Error ? failed.reason : new Error(messageOf(failed.reason));
  clips.push(...made);
  hear();
  loaded = true;
}

// ---- pages: opening and closing ----

function wakePage(rec) {
  if (rec.awake) return rec.awake;
  const token = {};
  rec.waking = token;
  openPages.add(rec);
  const run = pageLimited(() => openPage(rec, token));
  rec.awake = run;
  // Nobody may await an opening (the playhead only passed near); its failure is said when a
  // frame of the page is drawn.
  run.catch(() => {});
  return run;
}

async function openPage(rec, token) {
  const el = rec.el;
  el.setAttribute('scrolling', 'no');
  let noted = null;
  if (!el.hasAttribute('src') || stripHash(el.src) !== rec.href) {
    noted = el.contentDocument;
    el.src = rec.href;
  }
  const start = realNow();
  let win;
  for (;;) {
    if (rec.waking !== token) return false;
    const d = el.contentDocument;
    win = el.contentWindow;
    if (d && d !== noted && win && win.film && typeof win.film.frame === 'function') break;
    if (realNow() - start >= APPEAR_MS) throw new Error(`${rec.src}: window.film with a frame() function did not appear`);
    await sleep(APPEAR_POLL_MS);
  }
  let ready = win.film.ready;
  if (typeof ready === 'function') ready = ready.call(win.film);
  await ready;
  if (rec.waking !== token) return false;
  takeOverPageMedia(rec, win);
  rec.win = win;
  rec.child = win.film;
  rec.touched = new Map();
  rec.drawn = false;
  const fw = win.film.width;
  const fh = win.film.height;
  rec.own = isPositive(fw) && isPositive(fh) ? { w: fw, h: fh } : undefined;
  if (rec.unread) {
    rec.unread = false;
    learnPage(rec);
    if (rec.own && (rec.own.w !== rec.nw || rec.own.h !== rec.nh)) {
      rec.nw = rec.own.w;
      rec.nh = rec.own.h;
      place(rec);
    }
    if (typeof editor.learned === 'function') editor.learned(rec);
  }
  if (typeof editor.stage.woke === 'function') editor.stage.woke(rec);
  return true;
}

function restPage(rec) {
  openPages.delete(rec);
  rec.awake = null;
  rec.waking = null;
  rec.win = null;
  rec.child = null;
  rec.drawn = false;
  rec.touched = new Map();
  const el = rec.el;
  // Blank once its own files are in: a request broken off would be reported by a host as failed.
  const blank = () => {
    if (!rec.awake && el.isConnected && el.getAttribute('src') !== 'about:blank') el.setAttribute('src', 'about:blank');
  };
  let complete = true;
  try {
    complete = !el.hasAttribute('src') || !el.contentDocument || el.contentDocument.readyState === 'complete';
  } catch {
    complete = true;
  }
  if (complete) blank();
  else el.addEventListener('load', blank, { once: true });
}

// ---- videos: holding files ----

function wakeVideo(rec, start) {
  if (rec.awake) return rec.awake;
  if (FEED_VIDEOS && !rec.unfed) return wakeFed(rec, start);
  const el = rec.el;
  el.preload = 'auto';
  // No media fragment: which seconds play is the film's to keep.
  el.src = rec.href;
  trackPresented(el);
  // A video sought right after loading can stay on its first frame: start where it is wanted.
  if (isPositive(start)) el.currentTime = start;
  rec.awake = new Promise((resolve) => {
    if (el.readyState >= 2) return resolve();
    const done = () => {
      el.removeEventListener('loadeddata', done);
      el.removeEventListener('error', done);
      resolve();
    };
    el.addEventListener('loadeddata', done);
    el.addEventListener('error', done);
  });
  return rec.awake;
}

// A video fed its frames: its file's index read and a decoder made, or, for a file that cannot be
// fed, the video woken to be sought.
function wakeFed(rec, start) {
  const p = (async () => {
    let feed = null;
    try {
      feed = await openFeed(rec.el, rec.href);
    } catch (e) {
      console.warn(`${where(rec)}: sought frame by frame (${messageOf(e)})`);
    }
    if (rec.awake !== p) {
      if (feed) feed.close();
      return;
    }
    if (feed) {
      rec.feed = feed;
      return;
    }
    rec.unfed = true;
    rec.awake = null;
    await wakeVideo(rec, start);
  })();
  rec.awake = p;
  return p;
}

// A fed video falls back to being sought once its decoder fails.
function unfeed(rec, e) {
  console.warn(`${where(rec)}: sought frame by frame from now on (${messageOf(e)})`);
  restVideo(rec);
  rec.unfed = true;
}

function restVideo(rec) {
  const el = rec.el;
  if (rec.feed) {
    rec.feed.close();
    rec.feed = null;
  }
  untrackPresented(el);
  el.pause();
  el.preload = 'none';
  if (el.hasAttribute('src')) {
    // Frees the decoder and its buffers.
    el.removeAttribute('src');
    el.load();
  }
  rec.awake = null;
  rec.lastWant = undefined;
  rec.cued = undefined;
  rec.held = false;
}

function wake(rec, start) {
  return rec.kind === 'page' ? wakePage(rec) : wakeVideo(rec, start);
}

function rest(rec) {
  if (rec.kind === 'page') restPage(rec);
  else restVideo(rec);
}

// ---- near the playhead ----

// On at t by the film's cut rule (`onAt`), which every host and the exports share.
const isOn = (rec, t) => !rec.hidden && !rec.missing && onAt(rec.at, rec.end, t);
const distance = (rec, t) => (t < rec.at ? rec.at - t : t >= rec.end ? t - rec.end : 0);

function nearKind(t, kind, limit, only, exact) {
  const all = clips.filter((r) => r.kind === kind);
  const wanted = all
    .filter((r) => !r.hidden && !r.missing && (only ? isOn(r, t)
      : isOn(r, t) || (t < r.at && r.at - t <= WAKE_AHEAD) || (t >= r.end && t - r.end <= WAKE_BEHIND)))
    .sort((a, b) => distance(a, t) - distance(b, t));
  const onCount = wanted.filter((r) => isOn(r, t)).length;
  const kept = wanted.slice(0, Math.max(limit, onCount));
  for (const r of kept) {
    wake(r, exact && kind === 'video' ? sourceAt(r.span, clamp(t - r.at, 0, r.span.length), r.row) : undefined);
  }
  const keptSet = new Set(kept);
  const others = all.filter((r) => r.awake && !keptSet.has(r)).sort((a, b) => distance(b, t) - distance(a, t));
  const allowance = kind === 'video' && only ? 2 * limit : limit;
  let excess = kept.length + others.length - allowance;
  for (const r of others) {
    if (cueing.has(r)) continue;
    if (excess > 0 || (kind === 'video' && !only && (r.hidden || distance(r, t) > KEEP))) {
      rest(r);
      excess--;
    }
  }
}

function near(t, { only = false, exact = false } = {}) {
  nearKind(t, 'video', AWAKE_MAX, only, exact);
  nearKind(t, 'page', PAGES_AWAKE, only, exact);
}

// ---- exact frames ----

// The last frame each video handed to the compositor: its media time, and where the video stood,
// settled, when it did (NaN while seeking). A video's currentTime and readyState say which frame is
// decoded, not which one a screenshot shows: after a seek, or right after loading, the picture can
// still be an older frame. Kept while the video holds its file.
const presented = new WeakMap();

function trackPresented(v) {
  if (typeof v.requestVideoFrameCallback !== 'function' || presented.has(v)) return;
  const state = { m: NaN, at: NaN, handle: 0 };
  const look = (_now, meta) => {
    state.m = meta.mediaTime;
    state.at = v.seeking ? NaN : v.currentTime;
    state.handle = v.requestVideoFrameCallback(look);
  };
  state.handle = v.requestVideoFrameCallback(look);
  presented.set(v, state);
}

function untrackPresented(v) {
  const state = presented.get(v);
  if (!state) return;
  v.cancelVideoFrameCallback(state.handle);
  presented.delete(v);
}

// Whether the frame a video last presented is the one at t. `frame` is the video's frame length,
// or null.
function rightFrame(t, frame, m) {
  // A quarter frame spare for footage whose frames are not all as long.
  return m <= t + 0.002 && t + 0.001 - m < 1.25 * frame;
}

// Puts a video on the frame at t. Resolves 'held' when that frame was already on screen, 'new' once
// it is seen presented now, 'unconfirmed' when the browser presents a frame for t whose time does
// not fit the video's frame length (footage with frames of very different lengths), or 'unseen' when
// no frame of the seek was presented within PRESENT_LIMIT_MS. `frame` is the video's frame length,
// or null. A `fresh` video is sought even where it stands at t already: frames it presented while
// hidden are not in the picture.
async function showVideoAt(v, t, frame, fresh = false) {
  if (v.seeking) await nextEvent(v, ['seeked'], SEEK_WAIT_MS);
  const state = presented.get(v);
  // A seek to t lands 1 ms inside the frame (the host's seek fix), so either time means "at t".
  const atT = Math.abs(v.currentTime - t) <= SAME_TIME || Math.abs(v.currentTime - (t + 0.001)) <= SAME_TIME;
  if (atT && !fresh && !v.seeking && v.readyState >= 2) {
    if (!state) return 'held';
    if (Math.abs(state.at - v.currentTime) <= SAME_TIME && (!frame || rightFrame(t, frame, state.m))) return 'held';
  }
  if (typeof v.requestVideoFrameCallback !== 'function') {
    v.currentTime = t;
    if (v.seeking) await nextEvent(v, ['seeked', 'loadeddata'], SEEK_WAIT_MS);
    return 'new';
  }
  const before = v.currentTime;
  let sought = false;
  const right = (m) => (frame ? rightFrame(t, frame, m) : sought || Math.abs(m - t) <= Math.abs(before - t));
  // A seek to where a paused video stands may be answered without a frame presented: a fresh video
  // standing at t is nudged from its first try (still inside the same frame).
  const nudged = fresh && atT ? 1 : 0;
  let seen = 'none';
  for (let i = 0; i < SEEK_TRIES; i++) {
    const last = i === SEEK_TRIES - 1;
    sought = false;
    const watch = watchPresented(v, right, last ? PRESENT_LIMIT_MS : PRESENT_MS, last);
    v.currentTime = t + 0.0005 * (i + nudged);
    if (v.seeking) await nextEvent(v, ['seeked', 'loadeddata'], SEEK_WAIT_MS);
    sought = true;
    seen = await watch.sought();
    if (seen === 'right') return 'new';
  }
  return seen === 'wrong' ? 'unconfirmed' : 'unseen';
}

// Resolves 'right' at the first presented frame of a video whose media time is right, 'wrong' when
// the watch ends on a frame that is not, and 'none' when no frame at all was presented within ms.
// For a seek watched from before it is made, `sought()` (called once the seek is done, and giving the
// same promise) ends the watch sooner: a frame presented during the seek, before its end or after,
// is what the browser shows for it, so a wrong one ends the watch as soon as the seek is done, since
// waiting on would only wait out the limit. A `patient` watch, the last try, gives a wrong frame
// shown during the seek GRACE_FRAMES rendering frames to be followed by the seek's own: on a loaded
// machine an older frame can still be handed over while the seek runs.
function watchPresented(v, right, ms, patient = false) {
  let handle = 0;
  let over = false;
  let done = false;
  let wrong = false;
  let resolve;
  const result = new Promise((r) => { resolve = r; });
  const end = (seen) => {
    if (over) return;
    over = true;
    clearTimeout(timer);
    if (handle) v.cancelVideoFrameCallback(handle);
    handle = 0;
    resolve(seen);
  };
  const timer = setTimeout(() => end(wrong ? 'wrong' : 'none'), ms);
  const look = (_now, meta) => {
    handle = 0;
    if (over) return;
    if (right(meta.mediaTime)) return end('right');
    if (done) return end('wrong');
    wrong = true;
    handle = v.requestVideoFrameCallback(look);
  };
  handle = v.requestVideoFrameCallback(look);
  result.sought = () => {
    if (done) return result;
    done = true;
    if (wrong && !patient) end('wrong');
    else if (wrong) {
      (async () => {
        for (let i = 0; i < GRACE_FRAMES && !over; i++) await oneFrame();
        end('wrong');
      })();
    }
    return result;
  };
  return result;
}

// A video asked for no latency buffers no frames past the one sought (where the browser knows the
// hint): the seeks of exact frames then decode fewer frames each. NaN gives playing its default.
function stepping(el, on) {
  if (!('latencyHint' in el)) return;
  const want = on ? 0 : NaN;
  if (!Object.is(el.latencyHint, want)) el.latencyHint = want;
}

// Hands a fed video the frame at want; false when its decoder failed and it is to be sought.
async function drawFed(rec, want, t, wasVisible) {
  const feed = rec.feed;
  const i = feed.at(want + SEEK_INSIDE);
  if (wasVisible && feed.shownAt === i) return true;
  // As a sought video does, one turning visible shows its frame anew two renderings on.
  if (!wasVisible) await twoFrames();
  for (let n = 0; n < SEEK_TRIES; n++) {
    let seen;
    try {
      seen = await feed.show(i, n === SEEK_TRIES - 1 ? PRESENT_LIMIT_MS : PRESENT_MS);
    } catch (e) {
      unfeed(rec, e);
      return false;
    }
    if (seen) {
      videoSeen.shown++;
      videoSeen.fed++;
      return true;
    }
  }
  throw unshown(rec, want, t);
}

// Capturing a picture the video never presented would write an older frame as this one.
function unshown(rec, want, t) {
  return new Error(`${where(rec)}: its frame at ${shortest(want)}s (the film's ${shortest(t)}s) was not shown within ${PRESENT_LIMIT_MS / 1000} s`);
}

// Wakes a video and waits, at most LOAD_MS, until it holds its file (fed or to be sought).
async function woken(rec, want) {
  wakeVideo(rec, want);
  if ((await within(rec.awake, LOAD_MS)) === TIMEOUT) throw new Error(`${where(rec)}: its video did not load within 30 s`);
}

async function drawVideo(rec, t, wasVisible) {
  const el = rec.el;
  const want = sourceAt(rec.span, Math.max(0, t - rec.at), rec.row);
  if (FEED_VIDEOS && !rec.unfed) {
    await woken(rec, want);
    if (rec.feed && (await drawFed(rec, want, t, wasVisible))) return;
    wasVisible = false;
  }
  el.pause();
  stepping(el, true);
  await woken(rec, want);
  if (el.error) {
    throw new Error(`${where(rec)}: this browser can't play its video` + (el.error.message ? ` (${el.error.message})` : ''));
  }
  // A frame made current as the video turns visible is reported as presented while the picture
  // keeps its old one; so is one it presented while hidden (on waking, at its start).
  if (!wasVisible) await twoFrames();
  const seen = await showVideoAt(el, want, await frameOf(rec.href), !wasVisible);
  if (seen === 'unseen') throw unshown(rec, want, t);
  if (seen === 'unconfirmed') videoSeen.unshown++;
  else videoSeen.shown++;
  // A frame just handed over is not yet in the picture a screenshot takes: one rendering later it is.
  // The host waits two renderings after the film's frame before it takes one, so waiting for one
  // here as well would only draw the whole picture once more.
}

// A page's pictures and fonts, once per document, at most PAGE_LOAD_MS.
const loadWaits = new WeakMap();
function pageLoaded(rec) {
  const win = rec.win;
  const d = win.document;
  if (d.readyState === 'complete' && (!d.fonts || d.fonts.status === 'loaded')) return null;
  let p = loadWaits.get(d);
  if (!p) {
    const loadedEvent = d.readyState === 'complete' ? null : new Promise((r) => win.addEventListener('load', r, { once: true }));
    const fonts = d.fonts ? d.fonts.ready : null;
    p = within(Promise.all([loadedEvent, fonts]), PAGE_LOAD_MS).then((got) => {
      if (got === TIMEOUT) {
        console.error(`${where(rec)}: its page did not finish loading within 30 s (a picture or font): drawn without it`);
      }
    });
    loadWaits.set(d, p);
  }
  return p;
}

// The videos of a page's document that are still seeking or have no frame yet.
async function pageVideos(win) {
  let list;
  try {
    list = Array.from(win.document.querySelectorAll('video'));
  } catch {
    return;
  }
  // A video without a source never gets a frame: waiting on it would only hold the frame.
  const waiting = list.filter((v) => (v.seeking || v.readyState < 2) && (v.currentSrc || v.getAttribute('src')));
  await Promise.all(waiting.map(async (v) => {
    await nextEvent(v, ['seeked', 'loadeddata'], SEEK_WAIT_MS);
    if (typeof v.requestVideoFrameCallback === 'function') {
      await within(new Promise((r) => v.requestVideoFrameCallback(() => r())), 1000);
    }
  }));
}

async function drawPage(rec, t) {
  wakePage(rec);
  try {
    await rec.awake;
  } catch (e) {
    throw new Error(`${where(rec)}: ${messageOf(e)}`);
  }
  if (!rec.child || !rec.win || !isOn(rec, t)) return;
  const win = rec.win;
  await pageLoaded(rec);
  const local = sourceAt(rec.span, Math.max(0, t - rec.at), rec.row, rec.native);
  const h = win.filmHost;
  if (h && typeof h.time === 'function') h.time(local);
  try {
    await rec.child.frame(local);
  } catch (e) {
    throw new Error(`${where(rec)} at its ${shortest(local)}s: ${messageOf(e)}`);
  }
  if (h && typeof h.settle === 'function') h.settle(local);
  await pageVideos(win);
  rec.drawn = true;
  override(rec, rec.preview != null ? rec.preview : rec.overrides);
}

async function drawClip(rec, t) {
  if (rec.kind === 'sound') return;
  const el = rec.el;
  const on = isOn(rec, t);
  const wasVisible = el.style.getPropertyValue('visibility') === 'visible';
  rec.shown = on;
  el.style.setProperty('visibility', on && !rec.coming ? 'visible' : 'hidden', 'important');
  if (on) fadeAt(rec, t);
  if (rec.kind === 'video') {
    if (!on) {
      // A fed video keeps playing: a stream shows nothing new once paused and played again.
      if (!rec.feed) el.pause();
      rec.lastWant = undefined;
      rec.cued = undefined;
      return;
    }
    return drawVideo(rec, t, wasVisible);
  }
  if (rec.kind === 'page' && on) return drawPage(rec, t);
}

async function frame(t) {
  t = Number(t);
  await loading;
  stopLive();
  shownT = t;
  near(t, { exact: true });
  try {
    await Promise.all(clips.map((rec) => drawClip(rec, t)));
  } finally {
    hideRenders();
  }
}

// ---- live playback, preview renders and changes in place (live.mjs, changes.mjs) ----

// Every video paused and page videos sought as their pages ask: an exact frame is drawn by seeks alone.
function stopLive() {
  live.stop();
}
// Live playback takes over a page's own media time; exact frames leave it to the page.
function takeOverPageMedia(_rec, win) {
  live.takeOver(win);
}
function hideRenders() {
  live.hideRenders();
}

// ---- sounds and reports ----

function hear() {
  sounds.length = 0;
  for (const r of clips) {
    if ((r.kind !== 'sound' && r.kind !== 'video') || !(r.volume > 0)) continue;
    const e = {
      clip: r.id, src: new URL(r.href).pathname, at: r.at,
      from: r.span.from, to: r.span.to, volume: r.volume, speed: r.span.speed,
    };
    if (r.fade) e.fade = r.fade.slice();
    sounds.push(e);
  }
}

// How the picture looks by all the film's CSS for it.
function lookOf(rec) {
  const s = getComputedStyle(rec.el);
  const opacity = rec.faded && rec.base !== undefined ? String(rec.base) : s.opacity;
  return {
    fit: s.objectFit, position: s.objectPosition, radius: s.borderTopLeftRadius, opacity,
    blend: s.mixBlendMode, clip: s.clipPath, filter: s.filter,
  };
}

function spans() {
  return clips.map((r) => {
    const o = { id: r.id, src: r.src, track: r.track, at: r.at, end: r.end, native: Number.isFinite(r.native) ? r.native : null };
    if (r.kind !== 'sound' && r.nw > 0 && r.nh > 0) {
      o.w = r.nw;
      o.h = r.nh;
    }
    if (r.kind === 'page' && !r.own) o.reflows = true;
    if (r.el) o.look = lookOf(r);
    return o;
  });
}

function overridesReport() {
  const out = [];
  for (const r of clips) {
    if (r.hidden) continue;
    const fade = clipFade(r.row);
    if (!r.overrides && !fade) continue;
    const o = {
      id: r.id, src: r.src, drawn: r.drawn,
      overrides: (r.overrides || []).map((e, i) => ({ ...e, found: !!r.found[i] })),
    };
    if (fade) o.fade = fade;
    out.push(o);
  }
  return out;
}

// ---- the film page contract ----

// The timeline's own parts that the watched and the editing sides work with.
const tl = {
  clips, stage, sections, cueing, sounds, editor: null, loading: null, head,
  WAKE_AHEAD, KEEP,
  doc: () => doc,
  setDoc: (d) => { doc = d; },
  shownAt: () => shownT,
  setShown: (t) => { shownT = t; },
  near, isOn, fadeAt, settle, makeRecord, load, hear, rest, wakeVideo, wakePage, stepping,
  frameOf, presented, rightFrame, watchPresented, nextEvent, within, twoFrames,
  where, shortest, messageOf,
};
const live = makeLive(tl);
const changes = makeChanges(tl, live);

const loading = loadAll();
loading.catch(() => {}); // the host reports a failed load once, when it awaits ready
tl.loading = loading;

const pictureClip = (id) => clips.find((r) => r.id === id && r.el);

const editor = {
  watch: (t, play) => live.watch(t, play),
  update: (value, look) => changes.update(value, look),
  renders: (list) => live.renders(list),
  rendering: () => live.rendering(),
  // Tweaks shown on a page clip without keeping them; null withdraws them.
  preview: (id, list) => {
    const rec = clips.find((r) => r.id === id && r.kind === 'page');
    if (!rec) return false;
    restore(rec);
    rec.preview = list == null ? undefined : list;
    if (rec.drawn && rec.win) override(rec, rec.preview != null ? rec.preview : rec.overrides);
    return true;
  },
  pick: (x, y) => changes.pick(x, y),
  stage: {
    clips: () => clips,
    // A clip placed by a box not kept yet; null: by its own box again.
    place: (id, box) => {
      const rec = pictureClip(id);
      if (rec) place(rec, box == null ? rec.row.box : box);
    },
    // A clip wearing CSS not kept yet; null: its own again. Then placed by its own box.
    look: (id, css) => {
      const rec = pictureClip(id);
      if (!rec) return;
      wear(rec, css == null ? (typeof rec.row.style === 'string' ? rec.row.style : '') : String(css));
      place(rec);
    },
    updated: null,
    woke: null,
  },
  learned: null,
  appeared: null,
};

window.film = {
  get duration() {
    if (!loaded) return 0.001;
    let d = 0;
    for (const r of clips) if (!r.hidden && r.end > d) d = r.end;
    return Math.max(d, 0.001);
  },
  width: stage.w,
  height: stage.h,
  ready: loading.then(() => undefined),
  frame,
};
window.film.ready.catch(() => {});
window.__filmSounds = () => sounds;
window.__filmVideos = () => ({ shown: videoSeen.shown, unshown: videoSeen.unshown, fed: videoSeen.fed });
window.__filmProgress = () => progress;
window.__filmCuts = () => clips.filter((r) => r.kind !== 'sound' && !r.hidden).map((r) => ({ id: r.id, src: r.src, at: r.at, end: r.end }));
window.__filmSpans = spans;
window.__filmOverrides = overridesReport;
window.__filmEditor = editor;
tl.editor = editor;

// Opened without a host, the film plays by itself.
if (!window.filmHost) loading.then(() => live.playAlone()).catch(() => {});

