// The editor-film bridge: the film page's end of the editor's conversation with its preview. The
// studio puts it inline, right after the host flag, into every page it serves on the film origin,
// with __EDITOR__ replaced by the editor's origin as a JSON string. It listens to the editor's window
// on that origin only and posts to that origin only, so a page cannot drive the editor or be driven
// by anyone else. In film.html it drives the timeline player through window.__filmEditor; in a page
// played on its own, the page's window.film and the clip's tweaks.
(function () {
  'use strict';
  var EDITOR = __EDITOR__;
  var FRAME_WAIT_MS = 1000; // a drawn frame not there by then is let go
  var BEHIND_WAIT_MS = 20000; // the same for a load that is not shown yet: its first picture whole
  var TALLY_MS = 1000;

  // A page clip inside the film page: its parent is the film, not the editor, and a message from
  // here to the editor's origin would only be refused.
  var parentWin = window.parent !== window ? window.parent : null;
  if (parentWin) {
    try {
      if (parentWin.location.origin === location.origin) return;
    } catch (e) {
      // another origin: the editor
    }
  }
  if (typeof EDITOR !== 'string' || !EDITOR) return;

  function realNow() {
    var h = window.filmHost;
    return h && typeof h.now === 'function' ? h.now() : performance.now();
  }

  function textOf(e) {
    if (e && typeof e === 'object' && 'message' in e && e.message) return String(e.message);
    if (e !== undefined && e !== null && String(e)) return String(e);
    return 'the film failed';
  }

  // Posted to the editor's window with its exact origin, never to whoever is listening.
  function post(msg) {
    if (!parentWin) return;
    msg.source = 'frindlewick-film';
    try {
      parentWin.postMessage(msg, EDITOR);
    } catch (e) {
      // a value the editor cannot be sent, or an origin the browser refuses: nothing to tell
    }
  }

  window.addEventListener('error', function (e) {
    post({ type: 'error', message: textOf(e.error && e.error.message ? e.error : e.message) });
  });
  window.addEventListener('unhandledrejection', function (e) {
    post({ type: 'error', message: textOf(e.reason) });
  });

  // ---- the film ----

  var film = null; // window.film once it is there
  var editor = null; // window.__filmEditor in film.html, null in a page on its own
  var state = 'loading'; // 'loading', 'up' or 'failed'
  var up = new Promise(function (resolve) {
    function look() {
      var f = window.film;
      if (!f || typeof f.frame !== 'function') return setTimeout(look, 10);
      film = f;
      var ready = f.ready;
      Promise.resolve()
        .then(function () { return typeof ready === 'function' ? ready.call(f) : ready; })
        .then(function () {
          editor = window.__filmEditor && typeof window.__filmEditor === 'object' ? window.__filmEditor : null;
          state = 'up';
          post(Object.assign({ type: 'ready', origin: performance.timeOrigin }, facts()));
          if (editor) {
            editor.learned = function () { post({ type: 'spans', spans: spansNow() }); };
            editor.appeared = function () { post({ type: 'shown' }); };
          }
          resolve(true);
        }, function (e) {
          state = 'failed';
          post({ type: 'error', message: textOf(e) });
          resolve(false);
        });
    }
    look();
  });

  function soundsNow() { return typeof window.__filmSounds === 'function' ? window.__filmSounds() : []; }
  function spansNow() { return typeof window.__filmSpans === 'function' ? window.__filmSpans() : []; }
  function facts() {
    return { duration: film.duration, width: film.width, height: film.height, sounds: soundsNow(), spans: spansNow() };
  }
  // The last moment that can be drawn: a frame just before the end.
  function lastMoment() {
    var d = Number(film.duration);
    return d > 0 ? d - 0.001 : Infinity;
  }

  // ---- the tweaks of a page on its own ----

  var tweaks = null; // the list shown after each frame, or null
  var tweakState = { win: window, touched: new Map(), found: [] };
  var tweaksChanged = false; // what the last list changed is to be put back first
  var tweaksModule = null;
  function tweaksReady() {
    if (!tweaksModule) tweaksModule = import(new URL('__film/overrides.mjs', location.href).href);
    return tweaksModule;
  }
  function applyTweaks() {
    if (!tweaks && !tweaksChanged) return null;
    return tweaksReady().then(function (m) {
      if (tweaksChanged) {
        m.restore(tweakState);
        tweaksChanged = false;
      }
      if (tweaks) m.override(tweakState, tweaks);
    });
  }

  // ---- drawing ----

  function within(p, ms) {
    var timer;
    var late = new Promise(function (r) { timer = setTimeout(r, ms); });
    return Promise.race([p, late]).finally(function () { clearTimeout(timer); });
  }

  // One frame of a page on its own, on the film clock as the headless driver draws it.
  function ownFrame(t) {
    var h = window.filmHost;
    if (h && typeof h.time === 'function') h.time(t);
    return Promise.resolve(film.frame(t)).then(function () {
      if (h && typeof h.settle === 'function') h.settle(t);
      return applyTweaks();
    });
  }

  var drawing = false; // one frame at a time, be it a still one or a played one
  var waiting = null; // the one seek waiting to be drawn: {t, seq, behind}
  var asked; // the moment last asked for by a seek

  function drawSeeks() {
    if (drawing || !waiting) return;
    var s = waiting;
    waiting = null;
    drawing = true;
    up.then(function (ok) {
      if (!ok) return false;
      var p = Promise.resolve().then(function () { return editor ? editor.watch(s.t, null) : ownFrame(s.t); });
      return within(p, s.behind ? BEHIND_WAIT_MS : FRAME_WAIT_MS).then(function () {
        post({ type: 'seeked', t: s.t, seq: s.seq });
      }, function (e) {
        post({ type: 'error', message: textOf(e) });
      });
    }).finally(function () {
      drawing = false;
      if (line) return;
      drawSeeks();
    });
  }

  function onSeek(m) {
    stop();
    var t = Number(m.t);
    if (!Number.isFinite(t)) t = 0;
    waiting = { t: t, seq: m.seq, behind: !!m.behind };
    asked = t;
    drawSeeks();
  }

  // ---- playing ----

  var line = null; // {t, at, rate, fps}: film second t at page-clock time at
  var lastT; // the film second last drawn while playing
  var lastTick; // the real clock at the last animation frame
  var raf = 0;
  var interval = 1000 / 60; // the screen's refresh interval as measured
  var tally = null;

  function newTally(now) {
    return { start: now, frames: 0, drawn: 0, late: 0, rendered: false, halves: new Map() };
  }

  function postTally(now) {
    if (tally && tally.frames > 0) {
      var spans = [];
      tally.halves.forEach(function (v, k) { spans.push([k, v[0], v[1]]); });
      post({
        type: 'played', frames: tally.frames, drawn: tally.drawn, late: tally.late, rendered: tally.rendered,
        ms: Math.round(now - tally.start), spans: spans,
      });
    }
    tally = null;
  }

  function lineAt(m) {
    return line.t + Math.max(0, m - line.at) / 1000 * line.rate;
  }

  function onPlay(m) {
    var rate = Number(m.rate);
    var fps = Number(m.fps);
    var t = Number(m.t);
    var at = Number(m.at);
    line = {
      t: Number.isFinite(t) ? t : 0,
      at: Number.isFinite(at) ? at : realNow(),
      rate: Number.isNaN(rate) || rate === 0 ? 1 : rate,
      fps: fps > 0 ? fps : 0,
    };
    waiting = null;
    lastT = undefined;
    if (!raf) raf = requestAnimationFrame(tick);
  }

  function tick() {
    raf = 0;
    if (!line) return;
    if (state !== 'up') return; // the loop ends until the next play
    raf = requestAnimationFrame(tick);
    var now = realNow();
    var missed = 0;
    if (lastTick !== undefined) {
      var gap = now - lastTick;
      if (gap > 2 && gap < 60) interval += (Math.min(gap, 2 * interval) - interval) / 10;
      missed = gap > 1.5 * interval ? Math.round(gap / interval) - 1 : 0;
    }
    lastTick = now;
    var end = lastMoment();
    // The film where it will be when this frame reaches the screen.
    var t = Math.min(lineAt(now + interval), end);
    if (line.fps > 0) t = Math.min(Math.floor(t * line.fps + 0.000001) / line.fps, end);
    var late = missed;
    if (drawing && t !== lastT) late = Math.max(late, 1);
    count(now, t, late);
    if (!drawing && t !== lastT) drawPlayed(t, Math.min(lineAt(now), end));
    if (now - tally.start >= TALLY_MS) {
      postTally(now);
      tally = newTally(now);
    }
  }

  function count(now, t, late) {
    if (!tally) tally = newTally(now);
    tally.frames += 1;
    tally.late += late;
    try {
      if (editor && typeof editor.rendering === 'function' && editor.rendering()) tally.rendered = true;
    } catch (e) {
      // a render or none: the tally goes on without it
    }
    var half = Math.floor(t / 0.5) * 0.5;
    var h = tally.halves.get(half);
    if (!h) tally.halves.set(half, (h = [0, 0]));
    h[0] += 1 + late;
    h[1] += late;
  }

  function drawPlayed(t, now) {
    drawing = true;
    lastT = t;
    tally.drawn += 1;
    var rate = line.rate;
    var p = Promise.resolve().then(function () {
      return editor ? editor.watch(t, { rate: rate, now: now }) : ownFrame(t);
    });
    within(p, FRAME_WAIT_MS).catch(function (e) {
      post({ type: 'error', message: textOf(e) });
    }).finally(function () {
      drawing = false;
      drawSeeks();
    });
  }

  // The editor stops playing by asking for a still frame.
  function stop() {
    if (!line) return;
    line = null;
    lastT = undefined;
    lastTick = undefined;
    if (raf) cancelAnimationFrame(raf);
    raf = 0;
    postTally(realNow());
  }

  // ---- changes, renders, previews and picks ----

  function num(v) {
    var n = Number(v);
    return Number.isNaN(n) ? 0 : n;
  }

  function onUpdate(m) {
    up.then(function (ok) {
      if (!ok) return;
      var p = editor && typeof editor.update === 'function'
        ? Promise.resolve().then(function () { return editor.update(m.film, m.head); })
        : Promise.resolve(false);
      return p.then(function (v) { return v === true; }, function () { return false; }).then(function (inPlace) {
        var msg = { type: 'updated', seq: m.seq, inPlace: inPlace };
        if (inPlace) Object.assign(msg, facts());
        post(msg);
        if (!inPlace) return;
        if (line) {
          lastT = undefined; // the next refresh draws the film as it is now, even at the same t
        } else if (!waiting) {
          waiting = { t: asked !== undefined ? asked : 0, seq: m.seq, behind: false };
          drawSeeks();
        } else if (num(m.seq) > num(waiting.seq)) {
          waiting.seq = m.seq;
        }
      });
    });
  }

  function whenUp(f) {
    return function (m) {
      up.then(function (ok) {
        if (ok) f(m);
      });
    };
  }

  var handlers = {
    clock: function (m) { post({ type: 'clock', ping: m.ping, now: realNow() }); },
    seek: onSeek,
    play: onPlay,
    overrides: function (m) {
      if (window.__filmEditor) return; // the film page has each clip's tweaks of its own
      tweaks = Array.isArray(m.list) && m.list.length ? m.list : null;
      tweaksChanged = true;
    },
    update: onUpdate,
    renders: whenUp(function (m) {
      if (editor && typeof editor.renders === 'function') editor.renders(m.list);
    }),
    preview: whenUp(function (m) {
      if (editor && typeof editor.preview === 'function') editor.preview(m.clip, m.overrides);
    }),
    pick: whenUp(function (m) {
      var target = null;
      try {
        if (editor && typeof editor.pick === 'function') target = editor.pick(m.x, m.y) || null;
      } catch (e) {
        target = null;
      }
      post({ type: 'picked', seq: m.seq, target: target });
    }),
  };

  window.addEventListener('message', function (e) {
    // Only the editor's own window on the editor's origin drives the film.
    if (!parentWin || e.source !== parentWin || e.origin !== EDITOR) return;
    var m = e.data;
    if (!m || typeof m !== 'object' || m.source !== 'frindlewick-studio') return;
    var h = Object.prototype.hasOwnProperty.call(handlers, m.type) ? handlers[m.type] : null;
    if (h) h(m);
  });
})();
