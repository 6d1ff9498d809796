// The timeline player's render side: a render draws frame after frame at one rate, so each video on
// screen is drawn by two elements in turn. While the host captures the frame one of them shows, the
// other, the same file in the same box hidden by opacity 0, goes on to the next frame; the next frame
// then only swaps the two. It plays on to that frame where it is a few frames on (each frame decoded
// once) and seeks it otherwise (decoding again from the key frame before); either way the frame is
// the one a seek shows, checked by what the video presented. Frames that do not follow on (a part's
// first, a jump) are sought on the element shown, as without a render.
//
//   const ahead = makeAhead(tl, 1 / 30); // tl: the timeline's own parts; the render's frame length
//   await ahead.drew(rec, want, wasVisible); // 'swapped': the element ahead shows `want` now
//   ahead.next(rec, t);                  // after frame t is drawn: the hidden element goes to t's next
//   ahead.mirror(rec);                   // the clip turned visible or hidden: so does the hidden one
//   ahead.rest(rec);                     // the video lets its file go
//   ahead.played();                      // how many frames ahead were reached by playing on
//
// The second element is a shallow copy of the clip's own (id, class and style alike), so every rule
// of the film that dresses the clip dresses it too, unless a rule counts or compares elements (a
// sibling or position selector): a film with such rules is sought as ever. The clip's look is
// written to the element shown; a swap hands the look over whole.
import { sourceAt } from './film-doc.mjs';

// Properties that place or draw a video: an element ahead differing in any draws another picture.
const DRAWING = ['position', 'left', 'top', 'width', 'height', 'transform', 'transform-origin', 'object-fit',
  'object-position', 'filter', 'clip-path', 'mix-blend-mode', 'border-radius', 'z-index', 'visibility',
  'display', 'mask-image', 'box-shadow', 'background-color', 'border-width', 'padding', 'rotate', 'scale', 'translate'];
// Selectors whose match depends on an element's siblings: one more video beside the clip could change them.
const STRUCTURAL = /[+~]|:(nth-|first-|last-|only-|has\(|empty)/;
// The hidden element's opacity: too faint to change a pixel, yet drawn, so that the picture holds
// each frame it presents; at 0 the first picture it shows can be an older one.
const HIDDEN = '0.0001';
// The host lets a video marked so seek out of the picture without waiting for it.
const MARK = 'data-film-ahead';
// A frame this many frames on at most is played to, not sought; playing to it gives up after PLAY_MS.
const PLAY_FRAMES = 4;
const PLAY_MS = 2000;
const SEEK_IN = 0.001; // s: the host's seeks land this far past the time asked
const CLOSE = 0.0005; // s: a seek this near a frame's start could land in either frame
const SAME = 0.0001; // s: a frame time and a presented media time this close are one frame
const RATE_MIN = 0.1;
// Playing on to a frame takes about this share of the time the host took between two frames: it
// ends about as the next frame is asked for, and the frame after it is due half that time later.
const PLAY_SLACK = 0.9;
const GAP_FIRST_MS = 150;

// The index of the last of the sorted times at or before t, or -1.
function lastAtOrBefore(times, t) {
  let lo = 0;
  let hi = times.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (times[mid] <= t) lo = mid + 1;
    else hi = mid;
  }
  return lo - 1;
}

export function makeAhead(tl, step) {
  let structural;
  let played = 0; // frames reached by playing on

  // Whether some rule of the film's style sheets could match another element with the copy beside it.
  function structuralRules() {
    if (structural !== undefined) return structural;
    structural = false;
    const walk = (rules) => {
      for (const r of rules) {
        if (typeof r.selectorText === 'string' && STRUCTURAL.test(r.selectorText)) structural = true;
        if (r.cssRules) walk(r.cssRules);
      }
    };
    for (const sheet of document.styleSheets) {
      try {
        walk(sheet.cssRules);
      } catch {
        structural = true; // a sheet it cannot read may hold anything
      }
    }
    return structural;
  }

  function sameLook(a, b) {
    const sa = getComputedStyle(a);
    const sb = getComputedStyle(b);
    return DRAWING.every((p) => sa.getPropertyValue(p) === sb.getPropertyValue(p));
  }

  // The hidden element is marked for the host, which lets a video seeking out of the picture be.
  const hide = (el) => {
    el.style.setProperty('opacity', HIDDEN, 'important');
    el.setAttribute(MARK, '');
  };

  // Shows `to` in place of `from`: the look the clip wears now, its fade included, moves over whole.
  function handOver(from, to) {
    to.style.cssText = from.style.cssText;
    to.removeAttribute(MARK);
    hide(from);
  }

  function drop(el) {
    tl.untrackPresented(el);
    el.pause();
    el.removeAttribute('src');
    el.load();
    el.remove();
  }

  // Makes the clip's second element, loaded, and has it shown once: a video never composited shows
  // an older picture the first time it turns visible. Resolves whether the clip has one now; when it
  // has, the clip's own element was hidden meanwhile and must be sought afresh.
  async function twin(rec) {
    rec.twin = null;
    if (structuralRules()) return false;
    const el = rec.el;
    const other = el.cloneNode(false);
    other.muted = true;
    hide(other);
    el.after(other);
    if (!sameLook(el, other)) {
      drop(other);
      return false;
    }
    tl.stepping(other, true);
    other.preload = 'auto';
    if (other.getAttribute('src') !== el.getAttribute('src')) other.src = rec.href;
    tl.trackPresented(other);
    if (other.readyState < 2) await tl.nextEvent(other, ['loadeddata', 'error'], tl.LOAD_MS);
    // The clip may have let its file go meanwhile (rest), or the copy failed to load.
    if (other.readyState < 2 || other.error || rec.twin !== null || rec.el !== el) {
      drop(other);
      return false;
    }
    // drawnAt: when the last frame was drawn; gap: how long the host then took to ask the next (ms,
    // by the real clock: the page's own stands at the frame's time).
    rec.twin = { el: other, ahead: null, last: Promise.resolve(), drawnAt: 0, gap: GAP_FIRST_MS };
    const css = el.style.cssText;
    handOver(el, other);
    await tl.twoFrames();
    el.style.cssText = css;
    el.removeAttribute(MARK);
    hide(other);
    return true;
  }

  // Plays a hidden element on from the frame it shows to the one a seek to `want` shows, when that
  // is a few frames on: playing on decodes each frame once, where a seek decodes again from the key
  // frame before. `times` are the file's frame times. It plays slowly enough to take about `wallMs`:
  // the host's capture holds the page's thread meanwhile, and word of a frame presented comes only
  // after it, so a video playing faster would be past its frame before it could be stopped on it.
  // Resolves whether it stopped on that frame; otherwise it stands somewhere on, to be sought.
  function playOn(v, want, times, wallMs) {
    const st = tl.presented.get(v);
    if (!times || !st || !Number.isFinite(st.m) || v.seeking || v.readyState < 2) return false;
    // A seek shows the last frame begun by SEEK_IN past the time asked.
    const aim = want + SEEK_IN;
    const to = lastAtOrBefore(times, aim);
    const from = lastAtOrBefore(times, st.m + SAME);
    if (to < 0 || from < 0 || Math.abs(times[from] - st.m) > SAME) return false; // another timeline
    if (!(to > from && to - from <= PLAY_FRAMES)) return false;
    // Too near a frame's start to tell which frame a seek lands in.
    if (aim - times[to] < CLOSE || (to + 1 < times.length && times[to + 1] - aim < CLOSE)) return false;
    const target = times[to];
    const after = to + 1 < times.length ? times[to + 1] : Infinity;
    return new Promise((resolve) => {
      let handle = 0;
      let over = false;
      const end = (stopped) => {
        if (over) return;
        over = true;
        clearTimeout(timer);
        if (handle) v.cancelVideoFrameCallback(handle);
        v.pause();
        // Stopped before the next frame's time, the video cannot have presented it.
        resolve(stopped && v.currentTime < after - SAME);
      };
      const look = (_now, meta) => {
        handle = 0;
        if (over) return;
        if (Math.abs(meta.mediaTime - target) <= SAME) return end(true);
        if (meta.mediaTime > target) return end(false);
        handle = v.requestVideoFrameCallback(look);
      };
      const timer = setTimeout(() => end(false), PLAY_MS);
      handle = v.requestVideoFrameCallback(look);
      v.playbackRate = Math.min(1, Math.max(RATE_MIN, (target - st.m) / (wallMs / 1000)));
      v.play().catch(() => end(false));
    });
  }

  // Puts the hidden element on the frame at `want`: 'played' or 'new' (or 'held') once it
  // presented it, played on or sought.
  async function reach(v, want, href, wallMs) {
    if (await playOn(v, want, await tl.frameTimesOf(href), wallMs)) {
      played++;
      return 'played';
    }
    return tl.showVideoAt(v, want, await tl.frameOf(href));
  }

  return {
    played: () => played,

    // The hidden element wears the look the clip's element wears now, hidden: drawn where the clip
    // is shown, and not at all where it is not.
    mirror(rec) {
      const tw = rec.twin;
      if (!tw) return;
      tw.el.style.cssText = rec.el.style.cssText;
      hide(tw.el);
    },

    // Shows the frame at `want` (the video's own time) from the element ahead when it was sought
    // there and presented it: 'swapped'. Otherwise the clip's element must be sought as ever:
    // 'fresh' when it was hidden meanwhile (a clip seen for the first time gets its second element
    // here), else 'seek'.
    async drew(rec, want, wasVisible) {
      if (rec.twin === undefined) return (await twin(rec)) ? 'fresh' : 'seek';
      const tw = rec.twin;
      const a = tw && tw.ahead;
      if (tw && tw.drawnAt) tw.gap = 0.5 * tw.gap + 0.5 * (tl.realNow() - tw.drawnAt);
      if (!a) return 'seek';
      tw.ahead = null;
      if (!wasVisible || Math.abs(a.want - want) > tl.SAME_TIME) return 'seek';
      const seen = await a.result;
      if (!['played', 'new', 'held'].includes(seen) || rec.twin !== tw) return 'seek';
      // A video stopped while playing may have presented one frame more before it stopped.
      if (seen === 'played') {
        const st = tl.presented.get(tw.el);
        const times = await tl.frameTimesOf(rec.href);
        if (!st || !times || Math.abs(times[lastAtOrBefore(times, want + SEEK_IN)] - st.m) > SAME) return 'seek';
      }
      handOver(rec.el, tw.el);
      [rec.el, tw.el] = [tw.el, rec.el];
      await tl.twoFrames();
      return 'swapped';
    },

    // Puts the hidden element on the frame after t, not waited for: the host captures meanwhile.
    next(rec, t) {
      const tw = rec.twin;
      if (!tw) return;
      const n = t + step;
      if (!tl.isOn(rec, n)) return;
      const want = sourceAt(rec.span, n - rec.at, rec.row);
      const el = tw.el;
      tw.drawnAt = tl.realNow();
      const wallMs = PLAY_SLACK * tw.gap;
      const result = tw.last.then(() => (tw.el === el ? reach(el, want, rec.href, wallMs) : 'unseen')).catch(() => 'unseen');
      tw.last = result;
      tw.ahead = { want, result };
    },

    // The clip's own element takes back the look, and the second one goes.
    rest(rec) {
      const tw = rec.twin;
      rec.twin = undefined;
      if (!tw) return;
      if (rec.el !== rec.node) {
        handOver(rec.el, rec.node);
        [rec.el, tw.el] = [rec.node, rec.el];
      }
      drop(tw.el);
    },
  };
}
