import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fadeGain, fadePoints, lineAt, smoothLead, soundAddress, soundDistance, clampRate } from '../../src/editor/preview/playline';
import { fitFrame, pageRatio, wheelZoom, zoomedLayout, FITTED } from '../../src/editor/preview/layout';
import { addSpans, lateStretches, mergeStretches, RendersKeeper, type Bucket } from '../../src/editor/preview/renders';
import { chromiumBased, loadAddress } from '../../src/editor/preview/frames';
import { frameRate, onFrameRate, setFrameRate } from '../../src/editor/preview/frameRate';
import { StageView, type WheelLike } from '../../src/editor/preview/stageview';
import { statsText } from '../../src/editor/preview/renders';
import { pictureLayout } from '../../src/editor/preview/layout';

const sound = { clip: 'a', src: '/p/x/a.wav', at: 2, from: 1, to: 5, volume: 1, speed: 2 };

describe('play line and sounds', () => {
  it('runs the line from its moment on and holds it before', () => {
    const line = { t: 3, at: 1000, rate: 2 };
    expect(lineAt(line, 500)).toBe(3);
    expect(lineAt(line, 1500)).toBe(4);
  });

  it('orders sounds before, during and after the current second', () => {
    // 4 file seconds at speed 2: film seconds 2..4.
    expect(soundDistance(sound, 0.5)).toBe(1.5);
    expect(soundDistance(sound, 3)).toBe(0);
    expect(soundDistance(sound, 6)).toBe(1e6 + 2);
  });

  it.each([
    // l, L, fade, gain
    [0, 4, [1, 1], 0],
    [0.5, 4, [1, 1], 0.5],
    [2, 4, [1, 1], 1],
    [3.5, 4, [1, 1], 0.5],
    [3.5, 4, [0, 0], 1],
    [5, 4, [1, 1], 0],
  ] as const)('fade gain at %s of %s with %j is %s', (l, L, fade, g) => {
    expect(fadeGain(l, L, [fade[0], fade[1]])).toBeCloseTo(g, 9);
  });

  it('sets fade points only after the local start', () => {
    expect(fadePoints(0, 4, 0.5, [1, 1])).toEqual([[0, 0], [1, 0.5], [3, 0.5], [4, 0]]);
    expect(fadePoints(1.5, 4, 1, [1, 1])).toEqual([[1.5, 1], [3, 1], [4, 0]]);
    expect(fadePoints(1, 4, 0.8, null)).toEqual([[1, 0.8]]);
  });

  it('replaces a lead that jumps and nudges a near one by at most half a millisecond', () => {
    expect(smoothLead(null, 0.2)).toBe(0.2);
    expect(smoothLead(0.2, 0.3)).toBe(0.3);
    expect(smoothLead(0.2, 0.21)).toBeCloseTo(0.2005, 9);
    expect(smoothLead(0.2, 0.1999)).toBeCloseTo(0.1999, 9);
  });

  it('fetches a sound with film-sound and its version', () => {
    expect(soundAddress('http://localhost:9', '/p/t/a b.wav', 17)).toBe('http://localhost:9/p/t/a%20b.wav?film-sound=1&v=17');
    expect(soundAddress('http://localhost:9', '/p/t/a.wav', undefined)).toBe('http://localhost:9/p/t/a.wav?film-sound=1');
    expect([clampRate(0.1), clampRate(9), clampRate(NaN), clampRate(1.5)]).toEqual([0.25, 4, 1, 1.5]);
  });
});

describe('picture and resolution', () => {
  it('fits the stage and hides the page edges', () => {
    const f = fitFrame({ w: 1920, h: 1080 }, 1000, 1000);
    expect(f.shownW).toBe(1000);
    expect(f.shownH).toBe(562);
    expect(f.sx).toBeCloseTo(1002 / 1920, 12);
    expect(fitFrame({ w: 1920, h: 1080 }, 1, 1).k).toBe(0.01);
  });

  it.each([
    // k, z, drawn, screen, stage, ratio
    [0.5, 1, 1, 2, 1920, 1],
    [0.3, 1, 1, 1, 1920, 0.5],
    [0.05, 1, 1, 1, 1920, 0.25],
    [0.5, 1, 1, 1, 1920, 0.5],
    [1, 1, 1, 1.25, 1920, 1.25],
    [0.5, 1, 4, 1, 1920, 2],
    [0.5, 1, 40, 1, 1920, 5.5],
    [0.5, 1, 40, 1, 8000, 1.25],
    [0.5, 2, 1, 1, 1920, 0.25],
  ])('k %s z %s drawn %s screen %s stage %s draws at %s', (k, z, drawn, screen, side, ratio) => {
    const stage = { w: side, h: Math.round(side * 9 / 16) };
    expect(pageRatio({ k, z, drawn, screen, stage })).toBe(ratio);
  });

  it('zooms about the pointer and keeps the centre inside', () => {
    const inn = wheelZoom(FITTED, -100, 0.5, 0.5, 8);
    expect(inn.z).toBeCloseTo(Math.exp(0.25), 9);
    expect(inn.cx).toBe(0.5);
    expect(wheelZoom({ z: 0.25, cx: 0.5, cy: 0.5 }, 25, 0.5, 0.5, 8).z).toBe(0.25);
    const corner = wheelZoom({ z: 4, cx: 0.5, cy: 0.5 }, -25, 1, 1, 8);
    expect(corner.cx).toBeGreaterThan(0.5);
    expect(corner.cx).toBeLessThanOrEqual(1);
    const lay = zoomedLayout({ w: 1600, h: 900 }, { z: 2, cx: 0.5, cy: 0.5 }, 800, 450);
    expect(lay.scrollW).toBe(1600 + 800);
    expect(lay.visible).toEqual({ x: 400, y: 225, w: 800, h: 450 });
  });

  it('addresses a load and tells Chromium by brands or user agent', () => {
    expect(loadAddress('http://localhost:5/p/t/', 1, null)).toBe('http://localhost:5/p/t/film.html?load=1&film-missing=skip');
    expect(loadAddress('http://localhost:5/p/t/', 2, 1.5)).toBe('http://localhost:5/p/t/film.html?load=2&film-missing=skip&film-dpr=1.5');
    expect(chromiumBased({ userAgentData: { brands: [{ brand: 'Chromium' }] } })).toBe(true);
    expect(chromiumBased({ userAgentData: { brands: [{ brand: 'Other' }] }, userAgent: 'Chrome' })).toBe(false);
    expect(chromiumBased({ userAgent: 'Mozilla/5.0 Firefox/130 Chrome' })).toBe(false);
    expect(chromiumBased({ userAgent: 'Mozilla/5.0 Version/17 Safari/605' })).toBe(false);
    expect(chromiumBased({ userAgent: 'Mozilla/5.0 Edg/130' })).toBe(true);
  });

  it('keeps one frame rate, 30 for anything not a positive number', () => {
    const heard: number[] = [];
    const off = onFrameRate((f) => heard.push(f));
    setFrameRate(25);
    setFrameRate(25);
    setFrameRate(-1);
    setFrameRate(NaN);
    off();
    expect(heard).toEqual([25, 30]);
    expect(frameRate()).toBe(30);
  });
});

describe('renders keeper', () => {
  it('marks a half second late once it has 20 frames with a late share of 0.12 and asks for 1 s', () => {
    const buckets = new Map<number, Bucket>();
    addSpans(buckets, [[3, 15, 3]], []);
    expect(lateStretches(buckets)).toEqual([]);
    addSpans(buckets, [[3, 15, 3]], []);
    expect(lateStretches(buckets)).toEqual([[2.75, 3.75]]);
    // A span inside a ready range is not counted; a bucket stops at 120 frames keeping its share.
    addSpans(buckets, [[5, 30, 30]], [{ a: 4.9, b: 6, key: 'k', state: 'ready' }]);
    expect(buckets.has(5)).toBe(false);
    for (let i = 0; i < 10; i++) addSpans(buckets, [[3, 30, 6]], []);
    expect(buckets.get(3)).toEqual({ frames: 120, late: 24 });
  });

  it('joins neighbours, widens the ends and merges with the cache', () => {
    const buckets = new Map<number, Bucket>([[0, { frames: 30, late: 10 }], [0.5, { frames: 30, late: 10 }], [1.5, { frames: 30, late: 10 }], [4, { frames: 30, late: 1 }]]);
    expect(lateStretches(buckets)).toEqual([[0, 2.25]]);
    expect(mergeStretches([[3, 4], [0, 2.25], [2, 3.5], [9, 8]])).toEqual([[0, 4]]);
  });

  describe('asking', () => {
    beforeEach(() => { vi.useFakeTimers(); });
    afterEach(() => { vi.useRealTimers(); });

    it('asks 2 s after the pause, again every 1.5 s while making, and plays what is ready', async () => {
      const asked: number[] = [];
      const given: unknown[] = [];
      let state = 'making';
      const calls = {
        get: async () => ({ late: [], ranges: [] }),
        post: async () => {
          asked.push(Date.now());
          return { late: [[2.75, 3.75]], ranges: [{ a: 2.75, b: 3.75, key: 'ab12', state }] };
        },
      };
      const keeper = new RendersKeeper({ project: 'p', folder: 'http://localhost:1/p/t/', fps: 30, on: true, renders: (l) => given.push(l), calls });
      keeper.setPlaying(true);
      keeper.onPlayed({ frames: 60, drawn: 30, late: 12, rendered: false, ms: 1000, spans: [[3, 30, 6]] });
      await vi.advanceTimersByTimeAsync(5000);
      expect(asked).toEqual([]);
      const paused = Date.now();
      keeper.setPlaying(false);
      await vi.advanceTimersByTimeAsync(1999);
      expect(asked).toEqual([]);
      await vi.advanceTimersByTimeAsync(1);
      expect(asked).toEqual([paused + 2000]);
      await vi.advanceTimersByTimeAsync(1500);
      expect(asked).toEqual([paused + 2000, paused + 3500]);
      state = 'ready';
      await vi.advanceTimersByTimeAsync(1500);
      await vi.advanceTimersByTimeAsync(5000);
      expect(asked.length).toBe(3);
      expect(given[given.length - 1]).toEqual([{ a: 2.75, b: 3.75, src: 'http://localhost:1/p/t/__film/preview/ab12.mp4' }]);
      keeper.close();
    });

    it('counts a failed call as no answer', async () => {
      const given: unknown[] = [];
      const calls = { get: async () => { throw new Error('down'); }, post: async () => { throw new Error('down'); } };
      const keeper = new RendersKeeper({ project: 'p', folder: 'f/', fps: 30, on: true, renders: (l) => given.push(l), calls });
      keeper.onPlayed({ frames: 60, drawn: 30, late: 12, rendered: false, ms: 1000, spans: [[3, 30, 6], [3, 30, 6]] });
      await vi.advanceTimersByTimeAsync(10000);
      expect(given).toEqual([]);
      keeper.close();
    });
  });
});

describe('stage viewer zoom and pan', () => {
  // A stage view on a hand-driven clock: animation frames and timers run when the test says.
  function driven() {
    let now = 0;
    let frames: (() => void)[] = [];
    let timers: { at: number; fn: () => void; id: number }[] = [];
    let ids = 0;
    const sv = new StageView({
      now: () => now,
      frame: (fn) => { frames.push(fn); return ++ids; },
      cancelFrame: () => {},
      later: (fn, ms) => { const id = ++ids; timers.push({ at: now + ms, fn, id }); return id as never; },
      cancel: (t) => { timers = timers.filter((x) => x.id !== (t as never)); },
      stageBusy: () => false,
    });
    sv.setBox(960, 540, { w: 1920, h: 1080 });
    const flush = () => { const f = frames; frames = []; for (const fn of f) fn(); };
    const advance = (ms: number) => {
      const until = now + ms;
      for (;;) {
        const next = timers.filter((t) => t.at <= until).sort((a, b) => a.at - b.at)[0];
        if (!next) break;
        timers = timers.filter((t) => t !== next);
        now = next.at;
        next.fn();
      }
      now = until;
    };
    return { sv, flush, advance, frames: () => frames.length };
  }
  const wheel = (over: Partial<WheelLike>): WheelLike => ({
    clientX: 480, clientY: 270, deltaX: 0, deltaY: 0, deltaMode: 0, ctrlKey: false, metaKey: false, shiftKey: false, buttons: 0, ...over,
  });
  const box = { left: 0, top: 0 };

  it('gathers Ctrl+wheel steps into one change per animation frame, about the pointer, up to 8 screen px a stage px', () => {
    const { sv, flush, frames } = driven();
    expect(sv.store.fit).toBe(0.5);
    expect(sv.limit).toBe(16);
    // Over the top-left quarter of the fitted picture.
    expect(sv.wheel(wheel({ ctrlKey: true, deltaY: -25, clientX: 240, clientY: 135 }), box)).toBe(true);
    expect(sv.wheel(wheel({ ctrlKey: true, deltaY: -25, clientX: 240, clientY: 135 }), box)).toBe(true);
    expect(frames()).toBe(1);
    expect(sv.view).toEqual(FITTED);
    flush();
    expect(sv.view.z).toBeCloseTo(Math.exp(0.5), 9);
    // The point under the pointer (a quarter across) stays there.
    const span = 1 / sv.view.z;
    expect(sv.view.cx + (0.25 - 0.5) * span).toBeCloseTo(0.25, 9);
    for (let i = 0; i < 400; i++) sv.wheel(wheel({ ctrlKey: true, deltaY: -100 }), box);
    flush();
    expect(sv.view.z).toBe(16);
    // Held buttons: no zoom, but the default is still taken from the page.
    expect(sv.wheel(wheel({ metaKey: true, deltaY: 100, buttons: 1 }), box)).toBe(true);
    expect(frames()).toBe(0);
  });

  it('pans with a plain wheel only while zoomed, sideways with Shift, and by dragging the middle button', () => {
    const { sv, flush } = driven();
    expect(sv.wheel(wheel({ deltaY: 100 }), box)).toBe(false);
    sv.store.set({ z: 2, cx: 0.5, cy: 0.5 });
    // The zoomed picture is 1920×1080: 96 px is a twentieth of its width.
    sv.wheel(wheel({ deltaY: 54 }), box);
    sv.wheel(wheel({ deltaY: 6, deltaMode: 1, shiftKey: true }), box);
    flush();
    expect(sv.view.cx).toBeCloseTo(0.55, 9);
    expect(sv.view.cy).toBeCloseTo(0.55, 9);
    sv.pointerDown(1, 100, 100);
    sv.pointerMove(196, 46);
    flush();
    sv.pointerUp();
    expect(sv.view.cx).toBeCloseTo(0.5, 9);
    expect(sv.view.cy).toBeCloseTo(0.6, 9);
    sv.fit();
    expect(sv.zoomed).toBe(false);
  });

  it('is busy while a button is held and 600 ms after; the drawn zoom follows a held zoom after 700 ms of rest', () => {
    const { sv, advance } = driven();
    const heard: number[] = [];
    sv.onDrawn(() => heard.push(sv.drawn));
    sv.pointerDown(0, 0, 0);
    sv.store.set({ z: 3, cx: 0.5, cy: 0.5 });
    advance(2000);
    expect(sv.busy()).toBe(true);
    expect(heard).toEqual([]);
    sv.pointerUp();
    advance(599);
    expect(sv.busy()).toBe(true);
    expect(heard).toEqual([]);
    advance(200);
    expect(sv.busy()).toBe(false);
    expect(heard).toEqual([3]);
    expect(sv.zoom()).toEqual({ z: 3, drawn: 3 });
    // A zoom that changes again before it held restarts the wait.
    sv.store.set({ z: 2, cx: 0.5, cy: 0.5 });
    advance(500);
    sv.store.set({ z: 1.5, cx: 0.5, cy: 0.5 });
    advance(699);
    expect(heard).toEqual([3]);
    advance(1);
    expect(heard).toEqual([3, 1.5]);
  });

  it('lays a zoomed picture out in a scrollable box, the notices over the part in view', () => {
    const stage = { w: 1920, h: 1080 };
    const fitted = pictureLayout(stage, FITTED, 960, 600, false);
    expect(fitted.picture).toEqual({ x: 0, y: 30, w: 960, h: 540 });
    expect(fitted.visible).toEqual(fitted.picture);
    expect(fitted.content).toBeNull();
    const zoomed = pictureLayout(stage, { z: 2, cx: 0.25, cy: 0.5 }, 960, 600, true);
    expect(zoomed.content).toEqual({ w: 1920 + 960, h: 1080 + 600 });
    expect(zoomed.scroll).toEqual({ x: 480, y: 540 });
    // The left edge of the picture is in view, 0 px from the viewer's left; it fills the height.
    expect(zoomed.visible).toEqual({ x: 0, y: 0, w: 960, h: 600 });
    const corner = pictureLayout(stage, { z: 2, cx: 0, cy: 0 }, 960, 600, true);
    expect(corner.visible).toEqual({ x: 480, y: 300, w: 480, h: 300 });
  });

  it('shows the stats of one played report', () => {
    const words: Record<string, string> = { 'viewer.stats': '{fps} fps drawn · {late} of {frames} refreshes late', 'viewer.statsRendered': 'from a preview render' };
    const t = (k: string) => words[k];
    expect(statsText(t, { frames: 60, drawn: 29, late: 2, rendered: false, ms: 1000, spans: [] })).toBe('29.0 fps drawn · 2 of 60 refreshes late');
    expect(statsText(t, { frames: 60, drawn: 30, late: 0, rendered: true, ms: 500, spans: [] })).toBe('60.0 fps drawn · 0 of 60 refreshes late · from a preview render');
  });
});
