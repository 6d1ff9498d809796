// The timeline view's arithmetic and the transport: ruler steps and labels, zoom limits and wheel
// zoom around a point, waveform fetching with a 503's Retry-After, thumbnail slots, the transport's
// shuttle, loop and marks, and the keyboard commands' plans.
import { describe, expect, it } from 'vitest';
import {
  clampZoom, pxPerMsAt, rulerSteps, rulerTicks, scrollKeeping, timecode, visibleMs, wheelFactor, zoomLimits,
} from '../../src/editor/timeline/scale';
import { WaveStore, askWave, readWave, retryWaitMs, waveAt, waveColumns } from '../../src/editor/timeline/waves';
import { frameStepMs, frameUrl, overridesPrint, PictureQueue, thumbSlots } from '../../src/editor/timeline/pictures';
import { RequestLimiter } from '../../src/lib/pictureRequests';
import { Transport, type Clock } from '../../src/editor/player/transport';
import { cutPoints, splitPlanAt, splitTargets } from '../../src/editor/timeline/actions';
import { buildLanes, linksOf, toEditTracks } from '../../src/editor/timeline/lanes';
import { barTime } from '../../src/editor/player/barTime';
import { dropFilm, film, track } from './timeline-cases';
import { cardPlace, pasteDoc, speedModeEnds, volumeValue } from '../../src/editor/timeline/view/viewSteps';

describe('the ruler', () => {
  it('at 30 fps and 0.05 px/ms labels every 2 s with ticks every 10 frames', () => {
    expect(rulerSteps(30, 0.05)).toEqual({ labelFrames: 60, tickFrames: 10, n: 30 });
    const ticks = rulerTicks(30, 0.05, 0, 4000);
    expect(ticks.filter((x) => x.label).map((x) => [x.ms, x.label])).toEqual([[0, '00:00'], [2000, '00:02'], [4000, '00:04']]);
    expect(ticks.slice(0, 4).map((x) => Math.round(x.ms))).toEqual([0, 333, 667, 1000]);
  });

  it.each([
    // fps, px/ms, label frames, tick frames
    [30, 1, 3, 1],        // a frame is 33 px: labels inside the second read frames
    [25, 0.001, 25 * 120, 25 * 15],
    [29.97, 0.05, 60, 10],
    [24, 0.2, 12, 2],     // 12 frames = 100 px is the first label; 2 frames = 16.7 px divides it
  ])('%s fps at %s px/ms: labels %s frames, ticks %s frames', (fps, px, label, tick) => {
    const s = rulerSteps(fps, px);
    expect([s.labelFrames, s.tickFrames]).toEqual([label, tick]);
    expect(s.labelFrames % s.tickFrames).toBe(0);
  });

  it('labels inside a second read the frame; 29.97 fps frames fall where that rate puts them', () => {
    const t = rulerTicks(30, 1, 990, 1200).filter((x) => x.label);
    expect(t.map((x) => x.label)).toEqual(['00:01', '3f', '6f']);
    const ntsc = rulerTicks(29.97, 1, 1000, 1100);
    expect(ntsc[1].ms).toBeCloseTo(1000 + 1000 / 29.97, 6);
  });

  it('timecodes have hours from an hour on in the player bar', () => {
    expect(timecode(3723_500, 30)).toBe('01:02:03:15');
    expect(barTime(61_000, 600_000, 30)).toBe('01:01:00');
    expect(barTime(61_000, 3_600_000, 30)).toBe('00:01:01:00');
  });

  it('a time stored to the millisecond is the frame the film shows it on', () => {
    // Frame 31 of 30 fps is 1033.33 ms, stored as 1033: frame 1 of second 1, not frame 0.
    const cases: [number, number, string][] = [[1033, 30, '01:01'], [1967, 30, '01:29'], [1950, 30, '01:28'],
      [117, 60, '00:07'], [292, 24, '00:07'], [1001, 29.97, '01:00'], [1000, 29.97, '01:00'], [33.33, 30, '00:01']];
    for (const [ms, fps, want] of cases) expect(timecode(ms, fps, false).slice(3), `${ms} ms at ${fps}`).toBe(want);
  });
});

describe('zoom', () => {
  it('a 10 minute film zooms in to one second across the panel and out to 40 minutes', () => {
    const L = 600_000;
    const { min, max } = zoomLimits(L);
    expect(min).toBe(0.25);
    expect(visibleMs(L, max)).toBe(1000);
    expect(visibleMs(L, min)).toBe(2_400_000);
    expect(clampZoom(1e9, L)).toBe(max);
    expect(visibleMs(0, 0.8)).toBe(37_500);
  });

  it('a wheel step zooms by e^(−Δy/180) with lines of 16 px and pages of 400 px; the time under the point stays', () => {
    expect(wheelFactor(-180, 0)).toBeCloseTo(Math.E, 9);
    expect(wheelFactor(1, 1)).toBeCloseTo(Math.exp(-16 / 180), 9);
    expect(wheelFactor(1, 2)).toBeCloseTo(Math.exp(-400 / 180), 9);
    const before = pxPerMsAt(1000, 60_000, 0.8);
    const after = pxPerMsAt(1000, 60_000, 0.8 * 2);
    const pointMs = (300 + 400) / before;
    expect((scrollKeeping(pointMs, 400, after) + 400) / after).toBeCloseTo(pointMs, 9);
  });
});

describe('waveforms', () => {
  it('a 503 with Retry-After 10 is asked again 5 s later, then the peaks come', async () => {
    const waits: number[] = [];
    const answers = [
      new Response('busy', { status: 503, headers: { 'retry-after': '10' } }),
      new Response(JSON.stringify({ peaks: [0, 2, -1, 0.5], duration: 1 }), { status: 200 }),
    ];
    const w = await askWave('/w', { fetch: async () => answers.shift()!, wait: async (ms) => { waits.push(ms); } });
    expect(waits).toEqual([5000]);
    expect(w).toEqual({ peaks: [0, 1, 0, 0.5], durationMs: 1000 });
  });

  it('a store tells its listeners once the wave is in; views sharing the page ask once between them', async () => {
    let asks = 0;
    const deps = { fetch: async () => { asks++; return new Response(JSON.stringify({ peaks: [0.5] }), { status: 200 }); }, wait: async () => {} };
    const store = new WaveStore((u) => waveAt(u, deps));
    const other = new WaveStore((u) => waveAt(u, deps));
    let told = 0;
    store.subscribe(() => told++);
    expect(store.get('/shared')).toBeUndefined();
    expect(other.get('/shared')).toBeUndefined();
    await new Promise((r) => setTimeout(r, 0));
    expect(store.get('/shared')).toEqual({ peaks: [0.5], durationMs: 25 });
    expect([told, asks]).toEqual([1, 1]);
    const failing = { fetch: async () => { asks++; return new Response('no', { status: 404 }); }, wait: async () => {} };
    expect(await waveAt('/gone', failing)).toBeNull();
    expect(await waveAt('/gone', failing)).toBeNull();
    expect(asks).toBe(3);
  });

  it.each([['10', 5000], ['60', 5000], ['0.1', 500], ['0', 500], [null, 1000], ['soon', 1000], ['2', 2000]])('Retry-After %s waits %s ms', (h, ms) => {
    expect(retryWaitMs(h)).toBe(ms);
  });

  it('columns take the highest peak of their slice, or between two peaks when a column covers less than one', () => {
    const w = readWave({ peaks: [0.1, 0.9, 0.2, 0.4] })!;
    expect(w.durationMs).toBe(100);
    expect(Array.from(waveColumns(w, { fromMs: 0, toMs: 100 }, 2, 1))).toEqual([0.9, 0.4].map(Math.fround));
    const fine = waveColumns(w, { fromMs: 0, toMs: 100 }, 8, 2);
    expect(fine[0]).toBeCloseTo(0.2, 5);
    expect(Math.max(...fine)).toBeLessThanOrEqual(1.8 + 1e-6);
  });
});

describe('thumbnails', () => {
  it('the source step is the first of 1, 2, 2.5, 5 × 10^k covering 80 px', () => {
    expect(frameStepMs(0.05)).toBe(2000);
    expect(frameStepMs(0.05, 2)).toBe(5000);
    expect(frameStepMs(1)).toBe(100);
  });

  // At 0.05 px/ms frames are planned every 2 s of source: a short stretch holds none, so its one
  // slot shows the stretch's extra frame.
  it.each([
    ['a 200 ms stretch: its middle', 200, false, 4200],
    ['a 260 ms stretch: 240 ms in would pass 40 ms before its end', 260, false, 4320],
    ['a 500 ms stretch: 240 ms in, more than 28 %', 500, false, 4340],
    ['a 1 s stretch: 28 % in', 1000, false, 4380],
    ['a page\'s 1 s stretch: 28 % in as well', 1000, true, 4380],
  ])('the extra frame of %s', (_, lengthMs, page, want) => {
    const block = { startMs: 0, endMs: lengthMs, inMs: 4100, speed: 1 } as any;
    expect(thumbSlots(block, 0.05, { fromPx: 0, toPx: 1000 }, page).map((s) => s.sourceMs)).toEqual([want]);
  });

  it('a page clip\'s frames name the clip and the FNV-1a of its overrides, which a retyped layer changes', () => {
    const said = [{ at: 'h1', text: 'Hé' }];
    expect(overridesPrint(said)).toBe('1ijzesk');
    expect(overridesPrint([{ at: 'h1', text: 'Ho' }])).not.toBe('1ijzesk');
    expect([overridesPrint(undefined), overridesPrint([])]).toEqual(['', '']);
    expect(frameUrl('p 1', 'shots/a.html', 500.4, 160, 7, { id: 'c/1', print: '1ijzesk' }))
      .toBe('/api/projects/p%201/media?what=frame&path=shots%2Fa.html&ms=500&w=160&v=7&clip=c%2F1&o=1ijzesk');
    expect(frameUrl('p', 'shots/a.html', 0, 160, 7, { id: 'c', print: '' })).toMatch(/&v=7&clip=c$/);
    expect(frameUrl('p', 'assets/v.mp4', 0, 160, 7)).toMatch(/&v=7$/);
  });

  it('pages load one at a time and other sources two at a time', async () => {
    const running = { page: 0, other: 0, pageMax: 0, otherMax: 0 };
    const q = new PictureQueue(async (url) => {
      const lane = url.startsWith('p') ? 'page' : 'other';
      running[lane]++;
      running[lane === 'page' ? 'pageMax' : 'otherMax'] = Math.max(running[lane === 'page' ? 'pageMax' : 'otherMax'], running[lane]);
      await new Promise((r) => setTimeout(r, 5));
      running[lane]--;
      return `shown:${url}`;
    });
    await Promise.all([...['p1', 'p2', 'p3'].map((u) => q.load(u, true)), ...['v1', 'v2', 'v3', 'v4'].map((u) => q.load(u, false))]);
    expect([running.pageMax, running.otherMax]).toEqual([1, 2]);
    expect(q.has('v4')).toBe(true);
    expect(q.shown('v4')).toBe('shown:v4');
  });

  it('picture requests share a few slots; one given up before its turn never runs, and a closed queue aborts its loads', async () => {
    const limiter = new RequestLimiter(2);
    const ends: Array<() => void> = [];
    const ran: string[] = [];
    const job = (name: string) => () => new Promise<string>((done) => { ran.push(name); ends.push(() => done(name)); });
    const stop = new AbortController();
    const a = limiter.run(job('a')), b = limiter.run(job('b')), c = limiter.run(job('c'), stop.signal), d = limiter.run(job('d'));
    expect([ran, limiter.active]).toEqual([['a', 'b'], 2]);
    stop.abort();
    await expect(c).rejects.toMatchObject({ name: 'AbortError' });
    ends.shift()!();
    expect(await a).toBe('a');
    expect(ran).toEqual(['a', 'b', 'd']);
    ends.splice(0).forEach((end) => end());
    expect([await b, await d, limiter.active]).toEqual(['b', 'd', 0]);

    const seen: AbortSignal[] = [];
    const q = new PictureQueue((url, signal) => {
      seen.push(signal);
      return new Promise((_, fail) => signal.addEventListener('abort', () => fail(new DOMException('gone', 'AbortError'))));
    });
    const loads = [q.load('p1', true), q.load('p2', true)];
    q.close();
    expect(await Promise.all(loads)).toEqual([false, false]);
    expect(seen.map((s) => s.aborted)).toEqual([true]);
  });
});

// A play clock that moves only when the test says so.
type FakeClock = Clock & { t: number; now: number; from: number; at: number; playing: boolean; rate: number };

function fakeClock(): FakeClock {
  const c: FakeClock = {
    t: 0, playing: false, rate: 1, now: 0, from: 0, at: 0,
    get time() { return c.playing ? Math.min(10, c.from + ((c.now - c.at) / 1000) * c.rate) : c.t; },
    play(t = c.t) { c.playing = true; c.from = t; c.at = c.now; },
    pause() { c.t = c.time; c.playing = false; },
    seek(t: number) { if (c.playing) { c.from = t; c.at = c.now; } else c.t = t; },
    setRate(r: number) { const t = c.time; c.rate = Math.min(4, Math.max(0.25, r)); if (c.playing) { c.from = t; c.at = c.now; } },
  };
  return c;
}

function rig() {
  const clock = fakeClock();
  const frames: (() => void)[] = [];
  const shown: number[] = [];
  const tr = new Transport({
    clock: () => clock as Clock, setPlayhead: (ms) => shown.push(ms), now: () => clock.now,
    frame: (fn) => { frames.push(fn); return frames.length; }, cancelFrame: () => {},
  });
  tr.setFilm(10_000, 30);
  const run = (ms: number) => {
    for (let i = 0; i < ms / 16; i++) {
      clock.now += 16;
      const f = frames.splice(0);
      for (const fn of f) fn();
    }
  };
  return { clock, tr, run, shown };
}

describe('the transport', () => {
  it('l pressed four times plays at 1, 2, 4, 4; then j plays backward at −1 and stops at 0', () => {
    const { tr, clock, run } = rig();
    const rates = [1, 2, 3, 4].map(() => { tr.shuttleKey('l'); return [tr.shuttle, clock.rate]; });
    expect(rates).toEqual([[1, 1], [2, 2], [4, 4], [4, 4]]);
    run(500);
    tr.shuttleKey('j');
    expect([tr.shuttle, tr.playing, clock.playing, clock.rate]).toEqual([-1, true, false, 1]);
    const at = tr.playheadMs;
    run(320);
    expect(tr.playheadMs).toBeLessThan(at - 250);
    run(10_000);
    expect([tr.playheadMs, tr.playing, tr.shuttle]).toEqual([0, false, 0]);
  });

  it('while k is held j and l step one frame', () => {
    const { tr } = rig();
    tr.seek(1000);
    tr.shuttleKey('k');
    tr.shuttleKey('l');
    tr.shuttleKey('l');
    tr.shuttleKey('j');
    expect(tr.playheadMs).toBeCloseTo(1000 + 1000 / 30, 6);
    expect(tr.playing).toBe(false);
    tr.releaseStop();
    tr.shuttleKey('l');
    expect(tr.shuttle).toBe(1);
  });

  it('with a range 2–5 s and loop on, play from 6 s starts at 2 s and loops at 5 s', () => {
    const { tr, clock, run } = rig();
    tr.setRange({ startMs: 2000, endMs: 5000 });
    tr.toggleLoop();
    tr.seek(6000);
    tr.togglePlay();
    expect(clock.time).toBe(2);
    run(2900);
    expect(clock.time).toBeGreaterThan(4.8);
    run(300);
    expect(clock.time).toBeLessThan(2.5);
    expect(tr.playing).toBe(true);
  });

  it('play-range without loop stops exactly at the range end', () => {
    const { tr, clock, run } = rig();
    tr.setRange({ startMs: 2000, endMs: 5000 });
    tr.playRange();
    run(4000);
    expect([tr.playing, clock.playing, clock.time, tr.playheadMs]).toEqual([false, false, 5, 5000]);
  });

  it('loop on without a range plays from 0 at the film\'s end; marks keep the other end', () => {
    const { tr, clock } = rig();
    tr.toggleLoop();
    tr.seek(10_000);
    tr.togglePlay();
    expect(clock.time).toBe(0);
    tr.pause();
    tr.seek(4000);
    tr.markIn();
    expect(tr.range).toEqual({ startMs: 4000, endMs: 10_000 });
    tr.seek(3000);
    tr.markOut();
    expect(tr.range).toEqual({ startMs: 0, endMs: 3000 });
    tr.seek(0);
    tr.markOut();
    expect(tr.range).toEqual({ startMs: 0, endMs: 3000 });
  });

  it('a toggle after a shuttle restores the chosen rate', () => {
    const { tr, clock } = rig();
    tr.setRate(0.5);
    tr.shuttleKey('l');
    tr.shuttleKey('l');
    expect(clock.rate).toBe(2);
    tr.togglePlay();
    expect([tr.playing, clock.rate]).toEqual([false, 0.5]);
  });
});

describe('keyboard commands over the rows', () => {
  const lanes = buildLanes(film(
    track([['a', 'a.html', 0, [0, 2]], ['b', 'b.html', 2, [0, 2]]]),
    track([['s', 'music/bed.mp3', 0, [0, 3]]]),
  ), {});
  it('split at the playhead cuts the main track\'s clip there, or every track with split-all', () => {
    const links = linksOf({} as Film);
    expect(splitTargets(lanes, { selected: [], playheadMs: 1000, links })).toEqual(['a']);
    expect(splitTargets(lanes, { selected: [], playheadMs: 1000, all: true, links })).toEqual(['a', 's']);
    // Too near a's end: the first other visible row holding the playhead is cut.
    expect(splitTargets(lanes, { selected: [], playheadMs: 1950, links })).toEqual(['s']);
    expect(splitTargets(lanes, { selected: ['b'], playheadMs: 1000, links })).toEqual([]);
    const plan = splitPlanAt(toEditTracks(lanes), ['a'], 1000);
    expect(plan.ops[0]).toMatchObject({ op: 'split', clip: 'a', rightId: 'a-b' });
  });

  it('cut points are the rounded edges of rows neither locked nor hidden', () => {
    expect(cutPoints(lanes)).toEqual([0, 2000, 3000, 4000]);
  });
});

import { volumeAtY, volumeLabel, volumeLineY } from '../../src/editor/timeline/volume';

describe('the volume line', () => {
  it('sits on a cube-root scale; a drag near the unity line gives exactly 1; the bottom is silence', () => {
    const h = 40;
    expect(volumeLineY(5, h)).toBe(0);
    expect(volumeLineY(0, h)).toBe(h);
    const unity = volumeLineY(1, h);
    expect(volumeAtY(unity + 1.9, h)).toBe(1);
    expect(volumeAtY(h, h)).toBe(0);
    expect(volumeAtY(0, h)).toBe(5);
    // Rounded through decibels to 0.1 dB.
    const v = volumeAtY(unity + 6, h);
    expect(Math.round(20 * Math.log10(v) * 10) / 10).toBeCloseTo(20 * Math.log10(v), 9);
    expect([volumeLabel(1), volumeLabel(0), volumeLabel(2)]).toEqual(['Volume +0.0 dB', 'Volume −∞ dB', 'Volume +6.0 dB']);
  });
});

import { ceilSpeed, roundSpeed, speedDrag } from '../../src/editor/timeline/speed';
import { speedPreview } from '../../src/editor/timeline/view/drag';
import type { Film } from '../../src/editor/filmops';

describe('speed mode', () => {
  it.each([
    [2.34567, 2.35], [0.123456, 0.123], [1.0004, 1], [33.333, 33.3], [99.96, 100],
  ])('%s rounds to three significant digits: %s', (s, want) => expect(roundSpeed(s)).toBe(want));

  it.each([
    [1.23451, 1.2346],
    [1.2345000000000001, 1.2345],   // float noise over a step is not a step
    [1.23450000002, 1.2345],        // 2e−11 over a step: under 10^−10, ignored
    [1.2345002, 1.2346],
    [0.8, 0.8],
  ])('%s rounds up to four decimals: %s', (s, want) => expect(ceilSpeed(s)).toBe(want));

  const block = { startMs: 0, endMs: 2000 };
  const drag = (o: Partial<Parameters<typeof speedDrag>[0]>) => speedDrag({ block, edge: 'end', deltaMs: 0, targets: [], pxPerMs: 0.1, fps: 30, ...o });
  it.each<[string, Partial<Parameters<typeof speedDrag>[0]>, { speed: number; snapped: boolean; limited: boolean }]>([
    ['end pulled out by 0.5 s', { deltaMs: 500 }, { speed: 0.8, snapped: false, limited: false }],
    ['end pushed in to 1 s', { deltaMs: -1000 }, { speed: 2, snapped: false, limited: false }],
    ['end on a frame: 2000/2333.3 to three digits', { deltaMs: 333 }, { speed: 0.857, snapped: false, limited: false }],
    ['end snapped to an edge at 2.6 s: rounded up', { deltaMs: 580, targets: [{ ms: 2600, kind: 'edge' }] }, { speed: 0.7693, snapped: true, limited: false }],
    ['end stopped by the next clip at 2.4 s', { deltaMs: 1000, neighbours: { nextStartMs: 2400 } }, { speed: 0.8334, snapped: false, limited: true }],
    ['end pushed to nothing: 100×', { deltaMs: -1995 }, { speed: 100, snapped: false, limited: true }],
    ['end pulled far out: 0.1×', { deltaMs: 60000 }, { speed: 0.1, snapped: false, limited: true }],
    ['a 2× clip pulled to twice its length plays at 1×', { block: { startMs: 0, endMs: 2000, speed: 2 }, deltaMs: 2000 }, { speed: 1, snapped: false, limited: false }],
    ['start pulled back to the previous clip at 0.8 s', { block: { startMs: 1000, endMs: 3000 }, edge: 'start', deltaMs: -500, neighbours: { prevEndMs: 800 } }, { speed: 0.9091, snapped: false, limited: true }],
  ])('%s', (_name, args, want) => {
    const r = drag(args);
    expect({ speed: r.speed, snapped: r.snapped, limited: r.limited }).toEqual(want);
    // Rounded up, the clip never reaches past where its edge stopped or snapped.
    if (want.limited || want.snapped) {
      const b0 = args.block ?? block;
      const stop = args.edge === 'start' ? b0.endMs - (args.neighbours?.prevEndMs ?? 0) : (args.neighbours?.nextStartMs ?? args.targets?.[0]?.ms ?? Infinity) - b0.startMs;
      expect(r.lengthMs).toBeLessThanOrEqual(stop);
    }
  });

  const ctx = (f: Film, magnet: boolean) => {
    const lanes = buildLanes(f, {});
    const links = linksOf(f);
    return { lanes, c: { tracks: toEditTracks(lanes, links), links, targets: [], pxPerMs: 0.1, opts: { magnet, linkage: true, fps: 30 }, snap: true, words: (k: string) => (k === 'timeline.speed' ? 'Speed' : k) } };
  };
  const sounds = (extra = {}) => film(track([['v', 'v.mp4', 0, [0, 2]]]), track([['a', 'a.wav', 0, [0, 2], extra], ['b', 'b.wav', 3, [0, 2]]]));

  it('an end dragged past the next clip gives the slowest speed that fits; the tip names speed and length', () => {
    const { lanes, c } = ctx(sounds(), false);
    const lane = lanes.find((l) => l.blocks.some((b) => b.clipId === 'a'))!;
    const pv = speedPreview(c, { block: lane.blocks[0], lane, edge: 'end', deltaMs: 2500 });
    expect(pv.plan!.ops).toEqual([{ op: 'props', edits: [{ clip: 'a', prop: 'speed', value: 0.6667 }] }]);
    expect(pv.tip).toBe('Speed 0.6667× · 3.00 s');
    expect(pv.label).toBe('history.stepSpeed|a');
    expect(pv.speeds).toEqual({ a: 0.6667 });
  });

  it('on the magnet main track a start edge pulled in works as the end edge, and what follows moves up', () => {
    const f = film(track([['v', 'v.mp4', 0, [0, 2]], ['w', 'w.mp4', 2, [0, 2]]]));
    const { lanes, c } = ctx(f, true);
    const lane = lanes[0];
    const pv = speedPreview(c, { block: lane.blocks[0], lane, edge: 'start', deltaMs: 1000 });
    expect(pv.placed.v).toMatchObject({ startMs: 0, endMs: 1000 });
    expect(pv.placed.w).toMatchObject({ startMs: 1000, endMs: 3000 });
    expect(pv.tip).toBe('Speed 2× · 1.00 s');
  });
});

import { WaveDraws, barPx, clipBandPx, waveCanvas } from '../../src/editor/timeline/waves';

describe('drawing waveforms', () => {
  it.each([
    // level (peak × volume), height, bar px, clipping band px
    [0.5, 40, 20, 0],
    [0, 40, 1, 0],          // a bar is at least 1 px
    [1, 40, 40, 0],         // full scale does not clip
    [1.01, 40, 40, 2],      // 1 − 1/1.01 of 40 is 0.4 px: at least 2
    [1.25, 60, 60, 12],     // 1 − 1/1.25 = 0.2 of 60
    [4, 60, 60, 20],        // at most a third of the height
    [1.5, 3, 3, 2],         // 2 px on a 3 px bar
    [3, 1, 1, 1],           // never more than the bar
  ])('level %s in %s px: bar %s px, clipping band %s px', (level, h, bar, band) => {
    expect(barPx(level, h)).toBeCloseTo(bar, 9);
    expect(clipBandPx(level, h)).toBeCloseTo(band, 9);
  });

  it.each([
    // width, height, device pixel ratio → columns, ratio, canvas w × h
    [300, 40, 2, 300, 2, 600, 80],
    [3000, 40, 2, 3000, 4096 / 3000, 4096, 55],
    [5000, 40, 1, 4096, 1, 4096, 40],       // at most 4096 columns
    [10.4, 40, 1, 10, 1, 10, 40],
  ])('a %s × %s px wave at ratio %s: %s columns at ratio %s, canvas %s × %s', (w, h, dpr, cols, ratio, cw, ch) => {
    expect(waveCanvas(w, h, dpr)).toEqual({ columns: cols, dpr: ratio, w: cw, h: ch });
  });

  function clock() {
    let t = 0;
    const frames: (() => void)[] = [];
    const timers: { at: number; fn: () => void }[] = [];
    const deps = {
      now: () => t,
      frame: (fn: () => void) => { frames.push(fn); },
      setTimeout: (fn: () => void, ms: number) => { const h = { at: t + ms, fn }; timers.push(h); return h; },
      clearTimeout: (h: unknown) => { timers.splice(timers.indexOf(h as never), 1); },
    };
    const frame = () => { t += 16; const f = frames.splice(0); for (const fn of f) fn(); };
    const advance = (ms: number) => {
      t += ms;
      for (const h of timers.filter((x) => x.at <= t)) { timers.splice(timers.indexOf(h), 1); h.fn(); }
    };
    return { deps, frame, advance, spend: (ms: number) => { t += ms; }, now: () => t };
  }

  it('spreads drawings over frames, at most 6 ms of drawing in each', () => {
    const c = clock();
    const draws = new WaveDraws(c.deps);
    const done: number[][] = [];
    for (let i = 0; i < 10; i++) draws.ask({ i }, () => { c.spend(2.5); (done[done.length - 1] ??= []).push(i); });
    for (let f = 0; f < 6 && draws.pending > 0; f++) { done.push([]); c.frame(); }
    // 2.5 ms each: three start within 6 ms (at 0, 2.5 and 5), the fourth waits for the next frame.
    expect(done).toEqual([[0, 1, 2], [3, 4, 5], [6, 7, 8], [9]]);
  });

  it('a redraw within 150 ms of the last one waits 150 ms; the asks meanwhile fold into one', () => {
    const c = clock();
    const draws = new WaveDraws(c.deps);
    const key = {};
    const seen: string[] = [];
    draws.ask(key, () => seen.push(`first@${c.now()}`));
    c.frame();
    c.advance(50);
    draws.ask(key, () => seen.push(`second@${c.now()}`));
    draws.ask(key, () => seen.push(`third@${c.now()}`));
    c.frame();
    expect(seen).toEqual(['first@16']);
    c.advance(150);
    c.frame();
    expect(seen).toEqual(['first@16', 'third@248']);
    // Long after, a redraw goes in the next frame; a cancelled one never.
    c.advance(1000);
    draws.ask(key, () => seen.push('fourth'));
    draws.cancel(key);
    c.frame();
    expect(seen).toHaveLength(2);
  });
});

import { placeMarkers, readMarkers } from '../../src/editor/timeline/markers';

describe('markers', () => {
  it('a list read from disk keeps valid entries only, at most 1000; an unknown colour reads blue', () => {
    const list = [
      { id: 'm1', t: 1.5, color: 'red', name: '  Cut here  ' },
      { id: 'm1', t: 2 },                 // the same id again
      { id: '', t: 1 }, { id: 'm3', t: -1 }, { id: 'm4', t: Infinity }, null, 'm5',
      { id: 'm6', t: 0, color: 'pink', name: '   ' },
    ];
    expect(readMarkers(list)).toEqual([{ id: 'm1', t: 1.5, color: 'red', name: 'Cut here' }, { id: 'm6', t: 0, color: 'blue' }]);
    const many = Array.from({ length: 1001 }, (_, i) => ({ id: `m${i + 1}`, t: i }));
    const kept = readMarkers(many);
    expect(kept).toHaveLength(1000);
    expect(kept[kept.length - 1].id).toBe('m1000');
  });

  it('film markers sit at their time, clip markers at their source time inside the block, sorted', () => {
    const lanes = buildLanes(film(track([['v', 'v.mp4', 2, [1, 5], { speed: 2 }]])), {});
    const placed = placeMarkers(readMarkers([
      { id: 'm1', t: 4 },
      { id: 'm2', t: 3, clip: 'v' },      // 2 s into the source from the in-point at 1 s, at 2×: 1 s into the block
      { id: 'm3', t: 0.5, clip: 'v' },    // before the in-point: not placed
      { id: 'm4', t: 1, clip: 'gone' },
    ]), lanes);
    expect(placed.map((p) => [p.marker.id, p.ms])).toEqual([['m2', 3000], ['m1', 4000]]);
    expect(placed.find((p) => p.marker.id === 'm2')!.block!.clipId).toBe('v');
  });
});

import { dropLanding, dropOps, hitAt, layOutFiles, newClip, readResource, resolveDrop } from '../../src/editor/timeline/landing';

describe('drops on the timeline', () => {
  // Two picture tracks (0: an overlay 0–2 s, 1: the main track 0–4 s) and a sound track.
  const f = dropFilm();
  const lanes = buildLanes(f, {});
  const tracks = toEditTracks(lanes, linksOf(f));
  const stage = { w: 1920, h: 1080 };
  const video = readResource({ path: 'assets/clip.mp4', kind: 'video', durationMs: 3000, w: 1280, h: 720 })!;
  const image = readResource({ path: 'assets/a.png', kind: 'image', w: 1080, h: 1080 })!;

  it.each<[string, Parameters<typeof dropLanding>[2], number, 'overwrite' | 'insert' | null, unknown]>([
    ['a picture on the lower band of the main row: a new track just below it', { lane: 1, band: 'below' }, 5000, null, { track: { insert: 2 } }],
    ['a 3 s video on the busy main row in place mode: a new track above it', { lane: 1, band: 'body' }, 1000, null, { track: { insert: 1 } }],
    ['the same with Alt: onto the row, overwriting', { lane: 1, band: 'body' }, 1000, 'overwrite', { track: 1 }],
    ['a free stretch of a row: onto it', { lane: 0, band: 'body' }, 2000, null, { track: 0 }],
    ['above all rows: a new top track', { lane: -1, band: 'body' }, 0, null, { track: { insert: 0 } }],
    ['below all rows: a new track after the last', { lane: 3, band: 'body' }, 0, null, { track: { insert: 3 } }],
  ])('%s', (_name, hit, startMs, mode, want) => {
    const r = resolveDrop(video, dropLanding(video, lanes, hit, startMs, mode), startMs, stage);
    // A 16:9 video fills the 16:9 stage: no box of its own.
    expect(r).toEqual({ ...want as object, at: startMs / 1000, kind: 'video', clip: { src: 'assets/clip.mp4' } });
  });

  it('a locked row refuses; a file that is not media cannot go on the timeline', () => {
    const locked = buildLanes(film(track([['v', 'v.mp4', 0, [0, 4]]], { locked: true })), {});
    expect(resolveDrop(video, dropLanding(video, locked, { lane: 0, band: 'body' }, 0, null), 0, stage)).toEqual({ error: 'locked' });
    const doc = readResource({ path: 'notes.txt', kind: 'other' })!;
    expect(resolveDrop(doc, dropLanding(doc, lanes, { lane: 0, band: 'body' }, 0, null), 0, stage)).toEqual({ error: 'not-clip' });
  });

  it('an overwrite drop inserts, then clears its span on the track', () => {
    const r = resolveDrop(video, dropLanding(video, lanes, { lane: 1, band: 'body' }, 1000, 'overwrite'), 1000, stage);
    const ops = dropOps(r as never, 3000, 'overwrite', tracks, { linkage: false });
    expect(ops[0]).toMatchObject({ op: 'insert', at: 1, track: 1 });
    expect(JSON.stringify(ops.slice(1))).toContain('"clip":"v"');
  });

  it('three images dropped together are three 4 s stills end to end, each on a whole frame', () => {
    const files = ['a', 'b', 'c'].map((n) => ({ ...image, path: `assets/${n}.png` }));
    const r = layOutFiles(files, lanes, tracks, { lane: 0, band: 'body' }, 2010, null, stage, { fps: 30 });
    const ops = (r as { ops: any[] }).ops;
    // After the overlay's title the row is free for the whole run; the second and third start on
    // the first frame at or after the end of the one before.
    expect(ops.map((o) => [o.at, o.track, o.clip.time])).toEqual([[2.01, 0, [0, 4]], [6.033, 0, [0, 4]], [10.033, 0, [0, 4]]]);
    // On the busy main row the whole run goes to a new track above it.
    const busy = (layOutFiles(files, lanes, tracks, { lane: 1, band: 'body' }, 0, null, stage, { fps: 30 }) as { ops: any[] }).ops;
    expect(busy.map((o) => o.track)).toEqual([{ insert: 1 }, 1, 1]);
    expect(ops[0].clip.box).toEqual({ x: 420, y: 0, w: 1080, h: 1080 });
  });

  it('rows have edge bands of min(5 px, a sixth of the row)', () => {
    const rows = [{ top: 10, height: 56 }, { top: 69, height: 24 }];
    expect([5, 12, 40, 62, 67, 70, 85, 90, 200].map((y) => hitAt(rows, y))).toEqual([
      { lane: -1, band: 'body' }, { lane: 0, band: 'above' }, { lane: 0, band: 'body' }, { lane: 0, band: 'below' },
      { lane: 1, band: 'above' }, { lane: 1, band: 'above' }, { lane: 1, band: 'body' }, { lane: 1, band: 'below' }, { lane: 2, band: 'body' },
    ]);
    expect(newClip(readResource({ path: 'p.html', kind: 'mg', reflows: true, w: 1080, h: 1920 })!, stage))
      .toEqual({ src: 'p.html', size: { w: 1080, h: 1920 }, box: { x: 656, y: 0, w: 608, h: 1080 } });
  });
});

import { sheetTransform } from '../../src/editor/timeline/view/draw';

describe('the rows\' transform', () => {
  it.each([
    // scroll, wheel scale, pointer, view over layout scale → transform
    [120.0004, 1, 0, 1, 'translateX(-120px)'],
    [100, 2, 50, 1, 'translateX(-250px) scaleX(2)'],           // the time under the pointer stays at 50 px
    [100, 1, 0, 0.5, 'translateX(-100px) scaleX(0.5)'],        // laid out at twice the view's scale
    [100, 1.5, 50, 2 / 3, 'translateX(-175px) scaleX(1)'],
    [0, 1 / 3, 0, 1, 'translateX(0px) scaleX(0.333333)'],
  ])('scroll %s, scale %s around %s, ratio %s: %s', (x, scale, at, ratio, want) => {
    expect(sheetTransform(x, scale, at, ratio)).toBe(want);
  });
});

import { foldWheel } from '../../src/editor/timeline/view/zoom';

describe('a wheel zoom in progress', () => {
  it.each([
    // zoom, scale shown, this frame's factor → scale, laid out at once
    [1, 1, 1.2, 1.2, false],
    [1, 1.3, 1.2, 1.56, true],       // past ×1.5
    [1, 0.7, 0.9, 0.63, true],       // past ÷1.5
    [2, 1, 0.8, 0.8, false],
    [1, 1, 0.01, 0.25, true],        // held at the widest zoom of a film of 10 s (0.25)
  ])('zoom %s shown at ×%s, steps ×%s: ×%s, relayout %s', (zoom, scale, factor, want, relayout) => {
    const r = foldWheel(zoom, scale, factor, 10_000);
    expect(r.scale).toBeCloseTo(want, 9);
    expect(r.relayout).toBe(relayout);
  });
});

import { trimEdgeAt } from '../../src/editor/timeline/view/drag';

describe('trim handles', () => {
  it.each([
    // x, width, selected, touches the next block → handle
    [3, 100, false, false, 'start'], [8, 100, false, false, 'start'], [9, 100, false, false, null],
    [95, 100, false, false, 'end'], [50, 100, true, false, null],
    [-5, 100, true, false, 'start'],    // a selected block's handle reaches out past its edge
    [-5, 100, false, false, null],
    [105, 100, true, false, 'end'], [105, 100, true, true, null],   // not over a touching neighbour
    [2, 12, false, false, 'start'],     // 12 px wide: 3 px handles
    [4, 12, false, false, null],
    [1, 6, false, false, null],         // 6 px or less: no handles
  ])('at %s px of %s px (selected %s, touching %s): %s', (x, w, sel, touch, want) => {
    expect(trimEdgeAt(x, w, sel, touch)).toBe(want);
  });
});

describe('the view\'s small rules', () => {
  it('pastes onto the targeted row, else the row of the first selected clip found, else each to its own track', () => {
    const rows = [{ lane: { docIndex: 0, blocks: [{ clipId: 'a' }] } }, { lane: { docIndex: undefined, blocks: [{ clipId: 'p' }] } },
      { lane: { docIndex: 2, blocks: [{ clipId: 'b' }, { clipId: 'c' }] } }] as Parameters<typeof pasteDoc>[1];
    expect([pasteDoc(['c', 'a'], rows, null), pasteDoc(['a'], rows, 2), pasteDoc(['gone', 'b'], rows, null), pasteDoc(['gone'], rows, null),
      pasteDoc(['p'], rows, null), pasteDoc([], rows, 0)]).toEqual([2, 2, 2, null, null, 0]);
  });
  it('writes the volume line\'s level to four decimals and none at 1, and ends speed mode on another selection', () => {
    expect([1, 0, 0.50004, 1.23456, 0.99999].map(volumeValue)).toEqual([null, 0, 0.5, 1.2346, 1]);
    expect([speedModeEnds(null, ['a']), speedModeEnds(['a', 'b'], ['b', 'a']), speedModeEnds(['a'], ['a', 'b']), speedModeEnds(['a'], ['b'])])
      .toEqual([false, false, true, true]);
  });
  it('opens a marker\'s card under its flag, else under the rows at its time', () => {
    const o = { headerPx: 120, ms: 2000, pxPerMs: 0.1, scrollX: 50 };
    expect(cardPlace({ left: 300, width: 10, bottom: 40 }, { left: 10, top: 60 }, o)).toEqual({ x: 305, y: 44 });
    expect(cardPlace(undefined, { left: 10, top: 60 }, o)).toEqual({ x: 280, y: 64 });
    expect(cardPlace(undefined, { left: 10, top: 60 }, { ...o, ms: undefined })).toEqual({ x: 130, y: 64 });
    expect(cardPlace(undefined, undefined, { ...o, ms: undefined })).toEqual({ x: 120, y: 4 });
  });
});
