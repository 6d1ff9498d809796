// What a drop lands on the timeline beyond the plain media of the pool: items of the Saved library
// taken into the project through the studio's take route (a stand-in here: the route is the Saved
// library's), the bundle placement, the pending blocks shown while a drop is on its way, and the
// height the timeline asks for with its marker lane.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { studioApi } from '../../src/lib/api';
import { buildLanes, linksOf, toEditTracks } from '../../src/editor/timeline/lanes';
import { dropLanding, readResource, type Hit, type Landing } from '../../src/editor/timeline/landing';
import { landSaved, placeBundle, takeForReplace, type BundleItem } from '../../src/editor/timeline/saved';
import { pendingRun, withPending } from '../../src/editor/timeline/pending';
import { timelineContentHeight } from '../../src/editor/timeline/view/layout';
import { markerLaneShown } from '../../src/editor/timeline/markers';
import { dropFilm, film, track } from './timeline-cases';

afterEach(() => { vi.unstubAllGlobals(); });

// Two picture tracks (0: an overlay 0–2 s, 1: the main track 0–4 s) and a sound track.
const f = dropFilm();
const lanes = buildLanes(f, {});
const tracks = toEditTracks(lanes, linksOf(f));
const stage = { w: 1920, h: 1080 };
const words = (k: string) => ({ 'timeline.trackLocked': 'Track locked', 'timeline.notClip': "This asset can't go on the timeline" }[k] ?? k);

const clip = (src: string, link?: string, id?: string) => ({ src, ...(id ? { id } : {}), ...(link ? { attrs: { 'data-link': link } } : {}) });

describe('placing a taken bundle', () => {
  const items: BundleItem[] = [
    { track: 1, at: 1, clip: clip('assets/b2.mp3', 'L') },
    { track: 0, at: 2.5, clip: clip('assets/a2.mp4') },
    { track: 1, at: 0, clip: clip('assets/b1.mp3') },
    { track: 0, at: 0, clip: clip('assets/a1.mp4', 'L') },
  ];
  const brief = (ops: any[]) => ops.map((o) => [o.clip.src, o.at, o.track, o.clip.attrs?.['data-link']]);

  it('a group of two tracks dropped on track 3 opens tracks 3 and 4, sorted by track then time, links renamed', () => {
    expect(brief(placeBundle(items, { atMs: 1000, baseIndex: 3, trackCount: 4, links: new Set() }))).toEqual([
      ['assets/a1.mp4', 1, { insert: 3 }, 'saved-L'],
      ['assets/a2.mp4', 3.5, 3, undefined],
      ['assets/b1.mp3', 1, { insert: 4 }, undefined],
      ['assets/b2.mp3', 2, 4, 'saved-L'],
    ]);
  });

  it.each<[string, Parameters<typeof placeBundle>[1], BundleItem[], unknown[]]>([
    ['times are the drop time plus each own time, to the millisecond',
      { atMs: 1234.4, baseIndex: 0, trackCount: 0, links: new Set() },
      [{ track: 0, at: 0.3333, clip: clip('a.mp4') }], [['a.mp4', 1.568, { insert: 0 }, undefined]]],
    ['a link the film uses already is made unique, one new link per old one',
      { atMs: 0, baseIndex: 0, trackCount: 2, links: new Set(['saved-L', 'saved-L-2']) },
      [{ track: 0, at: 0, clip: clip('a.mp4', 'L') }, { track: 0, at: 1, clip: clip('b.mp4', 'M') }, { track: 1, at: 0, clip: clip('c.mp3', 'L') }],
      [['a.mp4', 0, { insert: 0 }, 'saved-L-3'], ['b.mp4', 1, 0, 'saved-M'], ['c.mp3', 0, { insert: 1 }, 'saved-L-3']]],
    ['bundle tracks with a hole between them open tracks next to each other past the last one',
      { atMs: 0, baseIndex: 1, trackCount: 1, links: new Set() },
      [{ track: 0, at: 0, clip: clip('a.mp4') }, { track: 2, at: 0, clip: clip('b.mp4') }, { track: 2, at: 1, clip: clip('c.mp4') }],
      [['a.mp4', 0, { insert: 1 }, undefined], ['b.mp4', 0, { insert: 2 }, undefined], ['c.mp4', 1, 2, undefined]]],
  ])('%s', (_name, o, its, want) => {
    expect(brief(placeBundle(its, o))).toEqual(want);
  });

  it('a clip whose id the film already has goes in without it, so the insert is not taken for a repeat', () => {
    const ops = placeBundle([{ track: 0, at: 0, clip: clip('v.mp4', undefined, 'v') }, { track: 0, at: 1, clip: clip('w.mp4', undefined, 'w') }],
      { atMs: 0, baseIndex: 0, trackCount: 3, links: new Set(), ids: new Set(['v']) });
    expect(ops.map((o) => (o.clip as { id?: string }).id)).toEqual([undefined, 'w']);
  });
});

// The take route as the studio's Saved library answers it, standing in for the studio.
function takeRoute(status: number, answer: unknown) {
  const seen: { url: string; method?: string; body: unknown }[] = [];
  vi.stubGlobal('fetch', vi.fn(async (url: string, init: RequestInit) => {
    seen.push({ url, method: init.method, body: JSON.parse(String(init.body)) });
    return new Response(JSON.stringify(answer), { status, headers: { 'content-type': 'application/json' } });
  }));
  return seen;
}

describe('a Saved item dropped on the timeline', () => {
  const saved = readResource({ path: 'saved/Clips/wave.mp4', kind: 'video', durationMs: 3000, w: 1920, h: 1080, saved: 'item-7' })!;
  const drop = (hit: Hit, startMs: number) => ({ landing: dropLanding(saved, lanes, hit, startMs, null), startMs, mode: null });
  const deps = { take: (path: string) => studioApi.takeSaved('p1', path), tracks, film: f, stage, opts: { linkage: false }, words };

  it.each<[string, unknown, unknown[]]>([
    ['a clip record is inserted as it came at the landing',
      { clip: { src: 'assets/wave.mp4', time: [1, 3], volume: 0.5 } },
      [{ op: 'insert', clip: { src: 'assets/wave.mp4', time: [1, 3], volume: 0.5 }, at: 6, track: 0 }]],
    ['a path is dropped again as a plain resource of the project',
      { path: 'assets/wave 2.mp4' },
      [{ op: 'insert', clip: { src: 'assets/wave 2.mp4' }, at: 6, track: 0 }]],
    ['a bundle opens new tracks from the drop\'s track',
      { clips: [{ track: 0, at: 0, clip: { src: 'assets/x.mp4', attrs: { 'data-link': 'k' } } }, { track: 1, at: 0.5, clip: { src: 'assets/y.mp3', attrs: { 'data-link': 'k' } } }] },
      [{ op: 'insert', clip: { src: 'assets/x.mp4', attrs: { 'data-link': 'saved-k' } }, at: 6, track: { insert: 0 } },
        { op: 'insert', clip: { src: 'assets/y.mp3', attrs: { 'data-link': 'saved-k' } }, at: 6.5, track: { insert: 1 } }]],
  ])('%s', async (_name, answer, ops) => {
    const seen = takeRoute(200, answer);
    expect(await landSaved(saved, drop({ lane: 0, band: 'body' }, 6000), deps)).toEqual({ ops });
    expect(seen).toEqual([{ url: '/api/projects/p1/saved/take', method: 'POST', body: { path: 'saved/Clips/wave.mp4' } }]);
  });

  it.each([
    [404, 'That is not in Saved any more.'],
    [400, 'That is a folder: open it and pick what is in it.'],
  ])('a %i refusal gives the studio\'s message and no operations', async (status, error) => {
    takeRoute(status, { error });
    expect(await landSaved(saved, drop({ lane: 0, band: 'body' }, 6000), deps)).toEqual({ error });
  });

  it('a locked row refuses before anything is taken; an answer with nothing to place is refused', async () => {
    const locked = buildLanes(film(track([['v', 'v.mp4', 0, [0, 4]]], { locked: true })), {});
    const seen = takeRoute(200, { clip: { src: 'assets/wave.mp4' } });
    const onLocked = { landing: dropLanding(saved, locked, { lane: 0, band: 'body' }, 0, null), startMs: 0, mode: null };
    expect(await landSaved(saved, onLocked, deps)).toEqual({ error: 'Track locked' });
    expect(seen).toEqual([]);
    takeRoute(200, { clips: [{ track: 0, at: 0, clip: { nothing: true } }] });
    expect(await landSaved(saved, drop({ lane: 0, band: 'body' }, 6000), deps)).toEqual({ error: "This asset can't go on the timeline" });
  });
});

describe('a Saved item replacing a clip\'s media', () => {
  const saved = readResource({ path: 'saved/wave.mp4', kind: 'video', durationMs: 3000, saved: 'item-7' })!;
  const deps = { take: (path: string) => studioApi.takeSaved('p1', path), words: (k: string) => k };
  it.each<[string, number, unknown, unknown]>([
    ['a taken file', 200, { path: 'assets/wave.mp4' }, { path: 'assets/wave.mp4', name: 'wave.mp4', kind: 'video', durationMs: 3000 }],
    ['a taken clip: its file', 200, { clip: { src: 'assets/w2.mp4', time: [0, 1] } }, { path: 'assets/w2.mp4', name: 'w2.mp4', kind: 'video', durationMs: 3000 }],
    ['a bundle cannot replace one clip', 200, { clips: [{ track: 0, at: 0, clip: { src: 'a.mp4' } }] }, { error: 'timeline.replaceKind' }],
    ['a refusal', 404, { error: 'That is not in Saved any more.' }, { error: 'That is not in Saved any more.' }],
  ])('%s', async (_name, status, answer, want) => {
    takeRoute(status, answer);
    expect(await takeForReplace(saved, deps)).toEqual(want);
  });
});

describe('pending blocks while a drop is on its way', () => {
  const image = readResource({ path: 'assets/dot.png', kind: 'image' })!;
  const sound = readResource({ path: 'assets/hum.mp3', kind: 'audio', durationMs: 2000 })!;
  const at = (r: typeof image, hit: Hit, ms: number) => dropLanding(r, lanes, hit, ms, null) as Landing;
  const rows = (ls: typeof lanes) => ls.map((l) => `${l.lane}:${l.blocks.map((b) => b.id).join(',')}`);

  it.each<[string, ReturnType<typeof pendingRun>, string[]]>([
    ['in the free stretch of a row: in that row', pendingRun([image], at(image, { lane: 0, band: 'body' }, 2500), 2500),
      ['doc-0:title#0.0,pending:assets/dot.png@2500', 'doc-1:v#1.0', 'doc-2:bed#2.0']],
    ['on a busy picture row: a new row above it', pendingRun([image], at(image, { lane: 1, band: 'body' }, 1000), 1000),
      ['doc-0:title#0.0', 'pending-track@1:pending:assets/dot.png@1000', 'doc-1:v#1.0', 'doc-2:bed#2.0']],
    ['a sound on a busy sound row: a new row below it', pendingRun([sound], at(sound, { lane: 2, band: 'body' }, 1000), 1000),
      ['doc-0:title#0.0', 'doc-1:v#1.0', 'doc-2:bed#2.0', 'pending-track@3:pending:assets/hum.mp3@1000']],
    ['a refused landing shows nothing', pendingRun([image], null, 0), ['doc-0:title#0.0', 'doc-1:v#1.0', 'doc-2:bed#2.0']],
  ])('%s', (_name, pending, want) => {
    expect(rows(withPending(lanes, pending))).toEqual(want);
  });

  it('a new row takes the kind of what lands there; files dropped together run end to end on whole frames', () => {
    const [row] = withPending(lanes, pendingRun([sound], at(sound, { lane: 2, band: 'body' }, 0), 0)).filter((l) => l.lane.startsWith('pending'));
    expect([row.kind, row.blocks[0].kind, row.blocks[0].pending]).toEqual(['audio', 'voice', true]);
    const run = pendingRun([sound, image], at(sound, { lane: -1, band: 'body' }, 0), 10, 30);
    expect(run.map((p) => [p.id, p.startMs, p.endMs])).toEqual([['pending:assets/hum.mp3@10', 10, 2010], ['pending:assets/dot.png@2033', 2033, 6033]]);
  });

  it('is left out while a block of the same src overlaps its span, and the lanes stay as they are', () => {
    const onV = pendingRun([readResource({ path: 'v.mp4', kind: 'video', durationMs: 1000 })!], at(image, { lane: 1, band: 'body' }, 3500), 3500);
    expect(withPending(lanes, onV)).toBe(lanes);
    const past = pendingRun([readResource({ path: 'v.mp4', kind: 'video', durationMs: 1000 })!], at(image, { lane: 0, band: 'body' }, 4000), 4000);
    expect(withPending(lanes, past)).not.toBe(lanes);
  });
});

describe('the height the timeline asks for', () => {
  it.each<[string, { id: string; t: number; clip?: string; color: 'blue' }[], number]>([
    ['no markers', [], 0],
    ['only a clip\'s marker: no marker lane', [{ id: 'm1', t: 1, clip: 'v', color: 'blue' }], 0],
    ['a film marker: its 16 px lane', [{ id: 'm1', t: 1, clip: 'v', color: 'blue' }, { id: 'm2', t: 3, color: 'blue' }], 16],
  ])('%s', (_name, markers, more) => {
    // Toolbar 34, ruler 20, 10 above and below the rows, the scroll bar 10, and the rows with their gaps.
    const rowsPx = 56 + 3 + 68 + 3 + 44 + 3;
    expect(timelineContentHeight(lanes, { markerLane: markerLaneShown(markers) })).toBe(34 + 20 + 10 + rowsPx + 10 + 10 + more);
  });
  it('counts the person\'s own row heights: a 160 px sound track asks 116 px more', () => {
    const sound = lanes.find((l) => l.kind === 'audio')!.docIndex!;
    expect(timelineContentHeight(lanes, { heights: new Map([[sound, 160]]) }) - timelineContentHeight(lanes)).toBe(116);
  });
});
