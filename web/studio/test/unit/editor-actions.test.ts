// The project editor's own actions: step labels of property edits, saving clips to Saved as one,
// the stage-size edit that keeps clips in place, and the replace picker without a studio dialog.
import { describe, expect, it } from 'vitest';
import { savedClipsBody } from '../../src/editor/page/saving';
import { canvasOps, refit, sizeOfShape } from '../../src/editor/page/canvas';
import { acceptFor, pickReplacement } from '../../src/editor/page/pickers';
import { addedSavedOps } from '../../src/editor/pool/addSaved';
import { propStepLabel } from '../../src/editor/page/steps';

const block = (clipId: string, kind: string, startMs: number, endMs: number, title = clipId) => ({ id: clipId, clipId, kind, startMs, endMs, title }) as any;

describe('step labels of property edits', () => {
  const lanes = [{ badge: 'V2', blocks: [block('a', 'video', 0, 1000)] }] as any;
  it.each([
    [[{ clip: 'a', prop: 'locked', value: true }], 'history.stepLock|V2'],
    [[{ clip: 'a', prop: 'hidden', value: null }], 'history.stepShow|V2'],
    [[{ clip: 'a', prop: 'muted', value: true }], 'history.stepMuteTrack|V2'],
    [[{ clip: 'a', prop: 'muted', value: true }, { clip: 'a', prop: 'volume', value: 1 }], 'history.stepVolume'],
    [[{ clip: 'a', prop: 'box', value: {} }, { clip: 'a', prop: 'fade', value: 1 }], 'history.stepTransform'],
    [[{ clip: 'a', prop: 'fade', value: [0.5, 0] }, { clip: 'a', prop: 'volume', value: 2 }], 'history.stepFade'],
    [[{ clip: 'a', prop: 'trackOrder', value: { from: 1, to: 0 } }], 'history.stepTrackOrder'],
    [[{ clip: 'a', prop: 'locked', value: true }, { clip: 'b', prop: 'hidden', value: true }], 'history.stepTrackToggle'],
    [[{ clip: 'a', prop: 'start', value: 1 }, { clip: 'b', prop: 'at', value: 2 }], 'history.stepTrimmed|a, b'],
    [[{ clip: 'a', prop: 'at', value: 1 }], 'history.stepMoved|a'],
    [[{ clip: 'a', prop: 'at', value: 1 }, { clip: 'b', prop: 'at', value: 1 }, { clip: 'c', prop: 'at', value: 1 }], 'history.stepMoveTrim'],
    [[{ clip: '', prop: 'track', value: 1 }], 'history.stepMoveTrim'],
    [[{ clip: 'a', prop: 'style', value: 'x' }], 'history.stepStyle'],
  ])('%j', (edits, want) => expect(propStepLabel(edits, lanes)).toBe(want));
});

describe('saving clips to Saved', () => {
  const film = { tracks: [{ clips: [{ id: 's' }] }, { clips: [{ id: 'v', box: { x: 0, y: 0, w: 640, h: 360 } }, { id: 'p' }] }] } as any;
  it('three clips as one are named after the first page or video clip in track and time order, with " +2"', () => {
    const blocks = [block('p', 'mg', 500, 3000, 'Titles'), block('s', 'music', 0, 4000, 'Song'), block('v', 'video', 0, 2000, 'Intro')];
    expect(savedClipsBody(blocks, film, [], true)).toEqual({ groups: [{ ids: ['s', 'v', 'p'], name: 'Intro +2', durationMs: 4000, w: 640, h: 360 }] });
  });
  it('each clip alone, with its own size when it has no box', () => {
    expect(savedClipsBody([block('p', 'mg', 0, 1500, 'Titles')], film, [{ id: 'p', w: 320, h: 180 }], false))
      .toEqual({ clips: [{ id: 'p', name: 'Titles', durationMs: 1500, w: 320, h: 180 }] });
  });
});

describe('the stage size', () => {
  const T = { w: 640, h: 360 };
  const film = { stage: T, tracks: [{ clips: [{ id: 'p', src: 'a.html' }, { id: 'v', src: 'v.mp4', box: { x: 0, y: 0, w: 320 } }, { id: 'm', src: 'm.mp3' }] }] } as any;
  const o = { own: (c: any) => (c.id === 'v' ? { w: 640, h: 360 } : null), reflows: (c: any) => c.id === 'p' };

  it('the film\'s own size sends nothing', () => expect(canvasOps(film, T, { ...T }, o)).toEqual([]));

  it('sets the stage first, refits picture clips, and gives a reflowing page the old size', () => {
    const ops = canvasOps(film, T, { w: 360, h: 640 }, o);
    expect(ops[0]).toEqual({ op: 'stage', w: 360, h: 640 });
    // The full-stage page fills the width of the tall stage, centred.
    expect(ops[1]).toEqual({ op: 'set', clip: 'p', field: 'box', value: { x: 0, y: 219, w: 360, h: 202 } });
    expect(ops[2]).toEqual({ op: 'set', clip: 'p', field: 'size', value: { w: 640, h: 360 } });
    // The half-width video keeps half the fitting width, its centre a quarter of the stage left and up.
    expect(ops[3]).toEqual({ op: 'set', clip: 'v', field: 'box', value: { x: 0, y: 109, w: 180, h: 102 } });
    expect(ops).toHaveLength(4);
  });

  it('keeps a rotation and reads shapes', () => {
    expect(refit({ x: 100, y: 100, w: 100, h: 100, r: 15 }, { w: 100, h: 100 }, T, T)).toEqual({ x: 100, y: 100, w: 100, h: 100, r: 15 });
    expect(sizeOfShape('16:9', { w: 1080, h: 1080 })).toEqual({ w: 1920, h: 1080 });
    expect(sizeOfShape('9:16', { w: 1920, h: 1080 })).toEqual({ w: 1080, h: 1920 });
    expect(sizeOfShape('native', T)).toEqual(T);
  });
});

describe('the replace picker', () => {
  it('without a studio dialog uses the browser\'s chooser for the clip\'s kind and uploads the file first', async () => {
    const asked: string[] = [];
    const file = { name: 'new.mp4' } as File;
    const r = await pickReplacement('p1', 'video', 'Choose', {
      pickFiles: async () => null, bring: async () => { throw new Error('no bring'); },
      choose: async (accept) => { asked.push(accept); return file; },
      importFile: async (_id, f) => ({ path: `assets/${f.name}` }) as any, resourceOf: async () => null,
    });
    expect(asked).toEqual(['video/*,image/*,.html,.htm']);
    expect(r).toEqual({ path: 'assets/new.mp4' });
    expect(acceptFor('music')).toBe('audio/*,video/*');
  });
  it('with a studio dialog brings the first path into assets by copy', async () => {
    const brought: unknown[] = [];
    const r = await pickReplacement('p1', 'mg', 'Choose', {
      pickFiles: async () => ['/home/me/a.html', '/home/me/b.html'], bring: async (id, paths, into) => { brought.push([id, paths, into]); return ['assets/a.html']; },
      choose: async () => null, importFile: async () => null, resourceOf: async (_id, path) => ({ path }) as any,
    });
    expect(brought).toEqual([['p1', ['/home/me/a.html'], 'assets']]);
    expect(r).toEqual({ path: 'assets/a.html' });
  });
});

describe('a Saved group added from the assets pane', () => {
  it('opens its tracks from the first at the playhead, links renamed "saved-"', () => {
    const film = { tracks: [{ clips: [{ id: 'x', src: 'a.png', attrs: { 'data-link': 'l1' } }] }] };
    const items = [1, 0].map((track) => ({ track, at: 0.5, clip: { id: 'x', src: `saved/G/${track}.png`, attrs: { 'data-link': 'l1' } } }));
    const ops = addedSavedOps({ kind: 'clips', items }, { path: 'saved/G', name: 'G', kind: 'other' } as any,
      { lanes: [], film, stage: { w: 640, h: 360 }, playheadMs: 1000, fps: 30 });
    expect(ops).toEqual([
      { op: 'insert', at: 1.5, track: { insert: 0 }, clip: { src: 'saved/G/0.png', attrs: { 'data-link': 'saved-l1' } } },
      { op: 'insert', at: 1.5, track: { insert: 1 }, clip: { src: 'saved/G/1.png', attrs: { 'data-link': 'saved-l1' } } },
    ]);
  });
});
