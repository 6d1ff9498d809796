// The timeline player's watched side: drawing film.html for a person watching the editor's preview.
// A scrub goes as fast as the decoder (a still frame seeks each video once and makes sure its frame
// reaches the screen), playing moves videos by pace instead of seeking them, a page's own video
// seeks are taken over and played while they move at a steady pace, a page coming on stays hidden
// until its frame is drawn, and stretches rendered ahead play in place of the clips under them.
//
//   const live = makeLive(tl);          // tl: the timeline's own parts (see timeline.mjs)
//   await live.watch(3.2, null);        // a still frame for a person
//   await live.watch(3.25, { rate: 1, now: 3.24 }); // a frame on its way to the screen, playing
// The film document module is web/shared/'s: the program serves it beside these modules.
import { sourceAt, mediaPlays, MEDIA_RATE_MIN, MEDIA_RATE_MAX } from './film-doc.mjs';
import { override } from './overrides.mjs';

const ROLL_SEEK = 0.5; // s: a playing video further off the film's clock is sought again
const ROLL_STEER = 0.04; // s: further off for two frames running, its pace is nudged
const ROLL_SETTLE = 0.01; // s: back within this, it plays at its own pace again
const ROLL_NUDGE = 0.03; // how much faster or slower a nudged video plays
const CUE_AHEAD = 1.5; // s: how long before its clip starts a video is sought, ready
const PREROLL = 0.2; // s: how long before its clip starts a video plays, hidden
const START_LAG = 0.08; // s: how long starting playback takes to get a video going
const FOOTAGE_IDLE = 0.6; // film s: a playing page video not asked for this long is stopped
const SAID_MOST = 2; // answered seeks said per frame for a page video
const RENDER_HANDOVER = 0.5; // s before a render ends, the clips under it are drawn every frame
const RENDER_WARM = 0.25; // s: before that, how often the clips under it are drawn, out of sight
const SCRUB_SETTLE_MS = 250; // after a still frame: neighbours woken, far clips let go
const STEP_OFF = 1 / 30; // s: a stepped video is sought only when further off than this
const PACE_MIN = 0.0625;
const PACE_MAX = 16;
const PACE_SAME = 0.02;
const ASK_GAP = 0.5; // film s: a longer gap between two asks of a page video is a jump
const GLANCE_SEEK_MS = 3000;
const SEEK_TRIES = 3;
const PRESENT_MS = 1000;
const SAME_TIME = 0.0001;

const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const rateOf = (v) => clamp(v, MEDIA_RATE_MIN, MEDIA_RATE_MAX);
const visibleOf = (el) => el.style.getPropertyValue('visibility') === 'visible';
const setVisible = (el, on) => el.style.setProperty('visibility', on ? 'visible' : 'hidden', 'important');
// A seek lands 1 ms inside the frame it names (the host's seek fix): either time means "there".
const atTime = (v, t) => Math.abs(v.currentTime - t) <= SAME_TIME || Math.abs(v.currentTime - (t + 0.001)) <= SAME_TIME;

export function makeLive(tl) {
  let watched = 0; // the number of the latest watched frame
  let exact = true; // the frame being drawn, or last drawn, is an exact one
  let steering = { seq: 0, play: null }; // the watched frame page videos are asked in
  let settleTimer = 0;
  let underRenders = -Infinity; // the film second the clips under a render were last drawn
  let renders = [];
  let renderOn = null;
  const footage = new WeakMap(); // page <video> -> its record
  const rolling = new Set(); // page videos that play by themselves now

  // ---- video clips ----

  function resetSteer(rec) {
    rec.steer = 0;
    rec.off = 0;
  }

  function start(rec, el) {
    tl.stepping(el, false);
    const p = el.play();
    if (p && typeof p.catch === 'function') {
      p.catch((e) => {
        // The autoplay rules: stepped by seeks instead until a still frame clears this.
        if (e && e.name === 'NotAllowedError') rec.held = true;
      });
    }
  }

  function writeRate(el, r) {
    if (Math.abs(el.playbackRate - r) > 0.0001) el.playbackRate = r;
  }

  // Drift of a playing clock from where it should be, turned into a steer of -1, 0 or +1.
  function steerBy(s, drift) {
    const off = Math.abs(drift);
    if (off > ROLL_STEER) {
      s.off = (s.off || 0) + 1;
      if (s.off >= 2) s.steer = drift > 0 ? -1 : 1;
    } else {
      s.off = 0;
      if (off <= ROLL_SETTLE) s.steer = 0;
    }
  }

  // A seek asked while one is on its way waits for it to land, then goes to the latest frame asked:
  // seeks are not piled up, and the video never stays on an older frame once the steps stop.
  function step(rec, want) {
    rec.lastWant = want;
    rec.stepTo = want;
    const el = rec.el;
    if (el.seeking) {
      if (!rec.stepAfterSeek) {
        rec.stepAfterSeek = true;
        el.addEventListener('seeked', () => {
          rec.stepAfterSeek = false;
          if (rec.lastWant === rec.stepTo && el.paused) step(rec, rec.stepTo);
        }, { once: true });
      }
      return;
    }
    if (Math.abs(el.currentTime - want) > STEP_OFF) el.currentTime = want;
  }

  function roll(rec, want, rate) {
    const el = rec.el;
    const speed = rec.span.speed * rate;
    if (!mediaPlays(speed)) {
      if (!el.paused) el.pause();
      resetSteer(rec);
      step(rec, want);
      return;
    }
    const drift = el.currentTime - want;
    if (Math.abs(drift) > ROLL_SEEK || el.ended) {
      el.currentTime = want;
      resetSteer(rec);
    } else {
      steerBy(rec, drift);
    }
    writeRate(el, rateOf(speed * (1 + (rec.steer || 0) * ROLL_NUDGE)));
    if (el.paused) start(rec, el);
    rec.lastWant = want;
  }

  // A video sought ahead of its clip's start and set going just in time to be in step when it shows.
  function getReady(rec, lead, rate) {
    const el = rec.el;
    const speed = rec.span.speed;
    const first = sourceAt(rec.span, 0, rec.row);
    const cue = Math.max(0, first - PREROLL * speed);
    const rollAt = (first - cue) / speed;
    if (lead < rollAt) {
      roll(rec, first - lead * speed, rate);
      return;
    }
    if (!(rec.cued === cue && rec.lastWant === cue)) {
      el.pause();
      el.currentTime = cue;
      rec.cued = cue;
      rec.lastWant = cue;
    }
    if (mediaPlays(speed * rate) && lead < rollAt + START_LAG * rate && el.paused && !el.seeking && !rec.held) {
      writeRate(el, speed * rate);
      start(rec, el);
    }
  }

  // A still frame of a video: one seek, and its frame made sure of on screen without being awaited.
  async function glance(rec, want) {
    const el = rec.el;
    el.pause();
    rec.lastWant = want;
    if (rec.showing) {
      await tl.within(rec.showing, PRESENT_MS);
      if (rec.lastWant !== want) return;
    }
    let fresh = false;
    if (el.readyState < 2) {
      tl.wakeVideo(rec);
      await rec.awake;
      if (rec.lastWant !== want || !rec.awake || el.error) return;
      fresh = true; // a paused video's first frame may never be painted by itself
    }
    if (!fresh && atTime(el, want) && !el.seeking) return;
    el.currentTime = want;
    if (el.seeking) await tl.nextEvent(el, ['seeked', 'loadeddata'], GLANCE_SEEK_MS);
    if (!fresh) {
      onScreen(rec, want);
      return;
    }
    // A video's first frame once woken is on its way to the screen for a while after it is reported
    // presented: a seek made meanwhile (the next frame stepped to) can be reported presented too
    // while the picture keeps that first frame for good (seen on a video fading in from its first
    // frame). The next glance waits until it is in the picture, two renderings on.
    const showing = onScreen(rec, want).then(() => tl.twoFrames()).finally(() => {
      if (rec.showing === showing) rec.showing = null;
    });
    rec.showing = showing;
  }

  const still = (rec, want, el) => rec.lastWant === want && el.paused && !el.seeking;

  // A decoded frame may never be presented, and the picture would keep an older one.
  async function onScreen(rec, want) {
    const el = rec.el;
    const frame = await tl.frameOf(rec.href);
    const state = tl.presented.get(el);
    if (!frame || !state) return;
    const right = (m) => tl.rightFrame(want, frame, m);
    for (let i = 0; i < SEEK_TRIES; i++) {
      if (!still(rec, want, el) || right(state.m)) return;
      if ((await tl.watchPresented(el, right, PRESENT_MS)) === 'right') return;
      if (!still(rec, want, el)) return;
      el.currentTime = want + 0.0005 * (i + 1);
      if (el.seeking) await tl.nextEvent(el, ['seeked', 'loadeddata'], GLANCE_SEEK_MS);
    }
  }

  function pauseClips() {
    for (const rec of tl.clips) {
      if (rec.kind !== 'video' || !rec.el) continue;
      // A fed video (a render's) shows only while it plays.
      if (!rec.el.paused && !rec.feed) rec.el.pause();
      resetSteer(rec);
    }
  }

  // ---- page footage ----

  // The page's media elements get a currentTime of the timeline's, once per window.
  function takeOver(win) {
    let proto;
    try {
      proto = win.HTMLMediaElement && win.HTMLMediaElement.prototype;
    } catch {
      return;
    }
    if (!proto) return;
    const own = Object.getOwnPropertyDescriptor(proto, 'currentTime');
    if (!own || !own.set || own.set.__filmLive) return;
    const set = function (v) { ask(this, v, own, win); };
    set.__filmLive = true;
    Object.defineProperty(proto, 'currentTime', {
      configurable: true,
      enumerable: true,
      get() {
        const pv = footage.get(this);
        return pv && pv.rolling ? pv.want : own.get.call(this);
      },
      set,
    });
  }

  function stopRolling(el, seekBack) {
    const pv = footage.get(el);
    if (!pv || !pv.rolling) return;
    pv.rolling = false;
    rolling.delete(el);
    el.pause();
    if (seekBack) pv.own.set.call(el, pv.want);
  }

  function stopFootage() {
    for (const el of [...rolling]) stopRolling(el, true);
  }

  // What a page's seek of one of its videos does, per ask.
  function ask(el, v, own, win) {
    const want = typeof v === 'number' ? v : Number(v);
    const seq = steering.seq;
    const play = steering.play;
    if (exact || !(el instanceof win.HTMLVideoElement) || !Number.isFinite(want)) {
      stopRolling(el, false);
      own.set.call(el, v);
      return;
    }
    let pv = footage.get(el);
    if (!pv) {
      pv = { own, want, t: play ? play.t : null, seq, pace: null, rolling: false, steer: 0, off: 0, said: { seq, n: 0 } };
      footage.set(el, pv);
      own.set.call(el, want);
      return;
    }
    if (pv.seq === seq) {
      // The first ask of a frame stands: a wait the host gave up on may ask for an older time.
      if (Math.abs(want - pv.want) > 0.000001) return;
      if (pv.rolling) answer(el, pv);
      else own.set.call(el, want);
      return;
    }
    pv.seq = seq;
    if (!play) {
      pv.want = want;
      pv.t = null;
      own.set.call(el, want);
      return;
    }
    askPlaying(el, pv, want, play);
  }

  function askPlaying(el, pv, want, play) {
    const dt = pv.t === null ? 0 : play.t - pv.t;
    const pace = dt > 0 ? (want - pv.want) / dt : 0;
    const steady = pace > PACE_MIN && pace < PACE_MAX && (dt < ASK_GAP || pv.rolling) && pv.pace !== null
      && Math.abs(pace - pv.pace) <= PACE_SAME * pv.pace && mediaPlays(pace * play.rate);
    pv.t = play.t;
    pv.pace = pace;
    if (!steady || el.readyState < 2) {
      stopRolling(el, false);
      pv.want = want;
      pv.own.set.call(el, want);
      return;
    }
    pv.want = want;
    // The frame asked for is on its way to the screen: now it should be a little before.
    const there = Math.max(0, want - pace * (play.t - play.now));
    if (!pv.rolling) {
      pv.own.set.call(el, there);
      pv.rolling = true;
      rolling.add(el);
      pv.steer = 0;
      pv.off = 0;
    } else {
      const drift = pv.own.get.call(el) - there;
      if (Math.abs(drift) > ROLL_SEEK || el.ended) {
        pv.own.set.call(el, there);
        pv.steer = 0;
        pv.off = 0;
      } else {
        steerBy(pv, drift);
      }
    }
    writeRate(el, rateOf(pace * play.rate * (1 + pv.steer * ROLL_NUDGE)));
    el.muted = true; // a page has no sound: every sound is a clip
    if (el.paused) {
      const p = el.play();
      if (p && typeof p.catch === 'function') p.catch(() => stopRolling(el, true));
    }
    answer(el, pv);
  }

  // Told to the page as a landed seek, after whatever the page does next in its turn.
  function answer(el, pv) {
    if (pv.said.seq !== pv.seq) pv.said = { seq: pv.seq, n: 0 };
    if (pv.said.n >= SAID_MOST) return;
    pv.said.n++;
    const win = el.ownerDocument.defaultView;
    const ch = new MessageChannel();
    ch.port1.onmessage = () => {
      ch.port1.close();
      el.dispatchEvent(new win.Event('seeked'));
    };
    ch.port2.postMessage(0);
  }

  function idleFootage(t) {
    for (const el of [...rolling]) {
      const pv = footage.get(el);
      if (pv && pv.t !== null && t - pv.t > FOOTAGE_IDLE) stopRolling(el, true);
    }
  }

  // ---- preview renders ----

  function setRenders(list) {
    const given = Array.isArray(list)
      ? list.filter((e) => e && typeof e === 'object' && !Array.isArray(e) && typeof e.src === 'string'
        && Number(e.b) > Number(e.a))
      : [];
    const next = [];
    for (const e of given) {
      const a = Number(e.a);
      const b = Number(e.b);
      let r = renders.find((x) => x.row.src === e.src && x.at === a && x.end === b && !next.includes(x));
      if (!r) r = makeRender(a, b, e.src);
      next.push(r);
    }
    for (const r of renders) {
      if (next.includes(r)) continue;
      letGo(r);
      r.el.remove();
      if (renderOn === r) renderOn = null;
    }
    renders = next;
  }

  function makeRender(a, b, src) {
    const el = document.createElement('video');
    el.muted = true;
    el.playsInline = true;
    el.preload = 'none';
    for (const [p, v] of [['position', 'absolute'], ['left', '0'], ['top', '0'], ['object-fit', 'fill'],
      ['pointer-events', 'none'], ['margin', '0']]) el.style.setProperty(p, v, 'important');
    setVisible(el, false);
    document.body.appendChild(el);
    return {
      kind: 'video', id: `render ${a}-${b}`, el, at: a, end: b, span: { from: 0, to: b - a, speed: 1, length: b - a },
      row: { src }, href: new URL(src, document.baseURI).href, awake: null,
    };
  }

  function hold(r) {
    if (r.awake) return;
    r.el.preload = 'auto';
    r.el.src = r.href;
    r.awake = true;
  }

  function letGo(r) {
    r.el.pause();
    if (r.el.hasAttribute('src')) {
      r.el.removeAttribute('src');
      r.el.load();
    }
    r.awake = null;
    r.lastWant = undefined;
    r.cued = undefined;
  }

  // Whether a render covers the picture at t, so the clips under it may rest this frame.
  function serveRenders(t, play) {
    const now = play ? play.now : t;
    const rate = play ? play.rate : 1;
    const inside = play ? renders.find((r) => r.at <= now && now < r.end) : null;
    for (const r of renders) {
      const s = r.el.style;
      s.setProperty('width', tl.stage.w + 'px', 'important');
      s.setProperty('height', tl.stage.h + 'px', 'important');
      s.setProperty('z-index', String(tl.doc().tracks.length + 1), 'important');
      if (r === inside) continue;
      if (play && r.at > now && r.at - now <= tl.WAKE_AHEAD * rate) {
        hold(r);
        if (r.at - now <= CUE_AHEAD * rate) getReady(r, r.at - now, rate);
      } else {
        r.el.pause();
        if (play && (r.at - now > tl.KEEP || now - r.end > tl.KEEP)) letGo(r);
      }
    }
    renderOn = null;
    if (!inside) return false;
    hold(inside);
    roll(inside, now - inside.at, rate);
    if (inside.el.readyState < 2) {
      setVisible(inside.el, false);
      return false;
    }
    renderOn = inside;
    setVisible(inside.el, true);
    return t < inside.end - RENDER_HANDOVER;
  }

  function hideRenders() {
    for (const r of renders) {
      if (r === renderOn) continue;
      setVisible(r.el, false);
      r.el.pause();
    }
  }

  // ---- a watched frame ----

  async function watch(t, play) {
    t = Number(t);
    await tl.loading;
    exact = false;
    tl.setShown(t);
    const p = play && typeof play === 'object'
      ? { rate: Number(play.rate) || 1, now: Number.isFinite(Number(play.now)) ? Number(play.now) : t, t }
      : null;
    if (!p) {
      pauseClips();
      stopFootage();
    }
    holdFiles(t, !!p);
    const seq = ++watched;
    const covered = serveRenders(t, p);
    if (covered && Math.abs(t - underRenders) < RENDER_WARM) {
      hideRenders();
      return;
    }
    underRenders = t;
    steering = { seq, play: p };
    const off = [];
    try {
      await Promise.all(tl.clips.map((rec) => watchClip(rec, t, seq, p, off)));
      if (p) idleFootage(t);
    } finally {
      settleFrame(seq, off);
    }
  }

  function holdFiles(t, playing) {
    clearTimeout(settleTimer);
    if (playing) {
      tl.near(t);
      return;
    }
    tl.near(t, { only: true });
    const seq = watched + 1;
    settleTimer = setTimeout(() => {
      if (watched === seq) tl.near(t);
    }, SCRUB_SETTLE_MS);
  }

  // The end of a watched frame: who shows is handed over only by the latest frame.
  function settleFrame(seq, off) {
    hideRenders();
    const coming = [];
    for (const rec of tl.clips) {
      if (rec.coming === seq) {
        rec.coming = 0;
        coming.push(rec);
      }
    }
    if (seq !== watched) return;
    for (const rec of off) if (!rec.shown) setVisible(rec.el, false);
    let appeared = false;
    for (const rec of coming) {
      if (!rec.shown) continue;
      setVisible(rec.el, true);
      appeared = true;
    }
    if (appeared && typeof tl.editor.appeared === 'function') tl.editor.appeared();
  }

  function watchClip(rec, t, seq, play, off) {
    if (rec.kind === 'sound') return undefined;
    const el = rec.el;
    const on = tl.isOn(rec, t);
    const visible = visibleOf(el);
    rec.shown = on;
    // A page shown before its frame is drawn would flash what it held before.
    if (rec.kind === 'page' && on && !visible) rec.coming = seq;
    else if (!on && visible) off.push(rec);
    else setVisible(el, on);
    if (on) tl.fadeAt(rec, t);
    if (rec.kind === 'video') return watchVideo(rec, t, on, play);
    if (rec.kind === 'page' && on) return watchPage(rec, t);
    return undefined;
  }

  function watchVideo(rec, t, on, play) {
    const el = rec.el;
    if (!on) {
      if (play && rec.awake && rec.at > t && rec.at - play.now <= CUE_AHEAD * play.rate) {
        getReady(rec, rec.at - play.now, play.rate);
      } else {
        el.pause();
        rec.lastWant = undefined;
        rec.cued = undefined;
      }
      return undefined;
    }
    if (play) {
      const want = sourceAt(rec.span, clamp(play.now - rec.at, 0, rec.span.length), rec.row);
      if (rec.held) step(rec, want);
      else roll(rec, want, play.rate);
      return undefined;
    }
    rec.held = false;
    return glance(rec, sourceAt(rec.span, Math.max(0, t - rec.at), rec.row));
  }

  async function watchPage(rec, t) {
    tl.wakePage(rec);
    try {
      await rec.awake;
    } catch {
      return; // a page that will not open shows nothing while watched
    }
    if (!rec.child || !rec.win || !tl.isOn(rec, t)) return;
    await drawPageAt(rec, t, rec.span, rec.row);
  }

  // A page at its local second, without waiting for its pictures, fonts or videos.
  async function drawPageAt(rec, t, span, row) {
    const win = rec.win;
    const local = sourceAt(span, t - (typeof row.at === 'number' ? row.at : 0), row, rec.native);
    const h = win.filmHost;
    if (h && typeof h.time === 'function') h.time(local);
    try {
      await rec.child.frame(local);
    } catch (e) {
      throw new Error(`${tl.where(rec)} at its ${tl.shortest(local)}s: ${tl.messageOf(e)}`);
    }
    if (h && typeof h.settle === 'function') h.settle(local);
    rec.drawn = true;
    override(rec, rec.preview != null ? rec.preview : rec.overrides);
  }

  // Opened without a host, the film plays itself from its start, round and round.
  function playAlone() {
    const began = performance.now();
    const next = () => requestAnimationFrame(async () => {
      const d = window.film.duration;
      const t = ((performance.now() - began) / 1000) % d;
      try {
        await watch(t, { rate: 1, now: t });
      } catch (e) {
        console.error(tl.messageOf(e));
      }
      next();
    });
    next();
  }

  return {
    watch,
    glance,
    drawPageAt,
    // An exact frame: live playback stops and page videos are sought exactly as asked.
    stop() {
      exact = true;
      pauseClips();
      stopFootage();
    },
    takeOver,
    hideRenders() {
      renderOn = null;
      hideRenders();
    },
    renders: setRenders,
    rendering: () => renderOn !== null,
    playAlone,
  };
}
