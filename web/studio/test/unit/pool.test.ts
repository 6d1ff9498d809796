// The media pool's rules without a page: what a folder or a search shows and in which order, the
// view kept per project, sizes and proxy texts, moves, the viewer's marks and a file's properties,
// and the waveform's scaling.
import { beforeEach, describe, expect, it } from 'vitest';
import { wordFor } from '../../src/lib/words';
import { poolEntries, savedMarks, type PoolEntry } from '../../src/editor/pool/pool';
import { edgeScroll, fileRef, meanProgress } from '../../src/editor/pool/poolView';
import { bundleSummary, propertyRows } from '../../src/editor/viewer/properties';
import { savedPageLook, viewerAddresses } from '../../src/editor/viewer/savedView';
import { toolbarFit, folderEntries, moveChoices, movesInto, proxyMark, proxyWords, readPoolView, searchMatches, shownItems, sizeText, sortEntries, writePoolView } from '../../src/editor/pool/poolView';
import { unseenLines } from '../../src/editor/pool/poolCalls';
import { dropOnPicture, placeOps } from '../../src/editor/pool/placing';
import { readResource } from '../../src/editor/timeline/landing';
import type { InsertOp } from '../../src/editor/filmops';
import { buildLanes } from '../../src/editor/timeline/lanes';
import { poolMenus, type MenuDoers, type Target } from '../../src/editor/pool/poolMenus';
import { markIn, markOut, placingRange } from '../../src/editor/viewer/viewerMarks';
import { peakColumns, scalePeaks } from '../../src/editor/pool/waveform';
import { RingStore, ringedBy } from '../../src/editor/pool/poolRing';
import { clickedSelection, meets, poolKey, rectOf } from '../../src/editor/pool/poolSelect';
import { arrivalSelection, arrivedRows, kindByName, landedAt, newRows } from '../../src/editor/pool/uploads';
import { dragKind, dragResource } from '../../src/editor/pool/poolDrag';
import { DRAG_TYPES } from '../../src/lib/storage';

const t = (k: string) => wordFor(k, 'en');
const entry = (path: string, o: Partial<PoolEntry> = {}): PoolEntry => {
  const segs = path.split('/');
  return { path, name: segs.at(-1)!, dir: segs.slice(1, -1).join('/'), size: 1, kind: 'other', mtimeMs: 0, addedMs: 0, ...o };
};

describe('what the pool shows', () => {
  const listing = {
    files: [
      { path: 'assets/clip 10.mp4', kind: 'video', mtime: 30 },
      { path: 'assets/clip 2.mp4', kind: 'video', mtime: 10, added: 40 },
      { path: 'assets/My clip 2.mp4', kind: 'video', mtime: 20 },
      { path: 'assets/x/My clip 2.mp4', kind: 'video', mtime: 5 },
      { path: 'assets/x/song.mp3', kind: 'audio', mtime: 6 },
      { path: 'assets/Fonts/a.woff2', kind: 'other', mtime: 1 },
      { path: 'assets/x/font/b.ttf', kind: 'other', mtime: 1 },
    ],
    pages: [{ path: 'shots/intro/index.html', kind: 'page', mtime: 50 }],
    folders: ['assets/x', 'assets/Fonts', 'assets/x/font'],
  };
  const facts = new Map([['assets/clip 10.mp4', { durationMs: 3000 }], ['assets/x/My clip 2.mp4', { durationMs: 9000 }]]);
  const all = poolEntries(listing, facts, {});

  it('orders the open folder by each sort, a missing `added` counting as the modification time', () => {
    const names = (sort: any) => shownItems(all, ['x'], { open: '', search: '', filter: 'all', sort }).files.map((f) => f.name);
    expect(names('time')).toEqual(['My clip 2.mp4', 'clip 10.mp4', 'clip 2.mp4', 'intro']);
    expect(names('name')).toEqual(['clip 2.mp4', 'clip 10.mp4', 'intro', 'My clip 2.mp4']);
    expect(names('duration')[0]).toBe('clip 10.mp4');
    expect(names('type')).toEqual(['intro', 'My clip 2.mp4', 'clip 10.mp4', 'clip 2.mp4']);
  });

  it('makes the Saved library\'s entries under saved/, a bundle with its summary\'s length, size and marks', () => {
    const saved = poolEntries({ files: [
      { path: 'saved/Intros/Logo', kind: 'video', mtime: 7, saved: { kind: 'clip', props: 2, durationMs: 1234.5, w: 0, h: 720 } },
      { path: 'saved/Two', kind: 'image', saved: { kind: 'group', count: 2 } },
      { path: 'saved/Title', kind: 'page', saved: { kind: 'page' } },
      { path: 'saved/theme.mp3', kind: 'audio', mtime: 3 }, { path: 'assets/a.png', kind: 'image' }], pages: [] }, new Map(), {}, 'saved');
    expect(saved.map((e) => [e.path, e.dir, e.kind, e.durationMs, e.w, e.h, savedMarks(e)])).toEqual([
      ['saved/Intros/Logo', 'Intros', 'video', 1235, undefined, 720, { type: 'clip', component: true }],
      ['saved/Two', '', 'image', undefined, undefined, undefined, { type: 'group', component: false, count: 2 }],
      ['saved/Title', '', 'mg', undefined, undefined, undefined, { type: 'page', component: false }],
      ['saved/theme.mp3', '', 'audio', undefined, undefined, undefined, null]]);
  });
  it('hides font folders and their files, and counts and covers what lies below a folder', () => {
    expect(all.some((e) => /\.(woff2|ttf)$/.test(e.path))).toBe(false);
    const [x] = folderEntries(all, ['x'], '');
    expect(x.count).toBe(2);
    expect(x.covers.map((c) => c.name)).toEqual(['My clip 2.mp4', 'song.mp3']);
  });

  it('searches every folder with blanks squashed, and tells repeated names by their folders', () => {
    const found = shownItems(all, ['x'], { open: '', search: ' my  clip ', filter: 'all', sort: 'time' });
    expect(found.folders).toEqual([]);
    expect(found.files.map((f) => f.path)).toEqual(['assets/x/My clip 2.mp4', 'assets/My clip 2.mp4']);
    expect([...found.repeated]).toEqual(['My clip 2.mp4']);
    expect(searchMatches('My clip 2.mp4', 'my  clip')).toBe(true);
    expect(shownItems(all, [], { open: '', search: '', filter: 'page', sort: 'time' }).files.map((f) => f.name)).toEqual(['intro']);
  });
});

describe('the view kept per project', () => {
  // The page's storage, as a map.
  beforeEach(() => {
    const kept = new Map<string, string>();
    (globalThis as any).localStorage = {
      getItem: (k: string) => kept.get(k) ?? null, setItem: (k: string, v: string) => { kept.set(k, String(v)); },
      removeItem: (k: string) => { kept.delete(k); }, clear: () => kept.clear(),
    };
  });
  it.each([
    ['nothing stored', null, null, { sort: 'time', filter: 'all', layout: 'grid' }],
    ['the current key', '{"sort":"name","filter":"audio","layout":"list"}', null, { sort: 'name', filter: 'audio', layout: 'list' }],
    ['the older key gives filter and layout only', null, '{"sort":"name","filter":"video","layout":"list"}', { sort: 'time', filter: 'video', layout: 'list' }],
    ['unreadable text', '{nope', null, { sort: 'time', filter: 'all', layout: 'grid' }],
    ['values it does not know', '{"sort":"size","filter":"mg","layout":"cards"}', null, { sort: 'time', filter: 'all', layout: 'grid' }],
  ])('%s', (_case, now, old, want) => {
    if (now !== null) localStorage.setItem('frindlewick.media.v2.p', now);
    if (old !== null) localStorage.setItem('frindlewick.media.p', old);
    expect(readPoolView('p')).toEqual(want);
  });
  it('writes back what it reads', () => {
    writePoolView('p', { sort: 'duration', filter: 'other', layout: 'list' });
    expect(readPoolView('p')).toEqual({ sort: 'duration', filter: 'other', layout: 'list' });
  });
});

describe('texts of sizes and proxies', () => {
  it.each([[undefined, '0 B'], [0, '0 B'], [1023, '1023 B'], [1536, '1.5 KB'], [102400, '100 KB'], [1048575, '1.0 MB'], [5 * 1024 ** 3, '5.0 GB']])('%s bytes: %s', (b, text) => {
    expect(sizeText(b)).toBe(text);
  });
  it.each([
    [{ state: 'making', needed: true, ratio: 0.426 }, 'Preparing to play… 43%', 'preparing'],
    [{ state: 'waiting', needed: true }, 'Waiting to be prepared to play', 'preparing'],
    [{ state: 'failed', needed: true, reason: 'bad' }, 'Couldn’t be prepared to play: bad', 'failed'],
    [{ state: 'ready', needed: true }, 'Plays from a copy: this browser can’t decode the original', 'ready'],
    [{ state: 'making', ratio: 0.5 }, 'Making a proxy… 50%', null],
    [{ state: 'waiting' }, 'Proxy waiting its turn', null],
    [{ state: 'failed', reason: 'no room' }, 'A proxy couldn’t be made (no room): it plays from the original', null],
    [{ state: 'failed' }, 'A proxy couldn’t be made: it plays from the original', null],
    [{ state: 'ready' }, 'Ready: the viewer plays it', 'ready'],
  ] as const)('%j', (p, text, mark) => {
    const w = proxyWords(p as any)!;
    expect(t(w.key).replace(/\{(\w+)\}/g, (_m, k) => String(w.values[k]))).toBe(text);
    expect(proxyMark(p as any)).toBe(mark);
  });
});

describe('the toolbar', () => {
  it.each([[400, false, 'words'], [300, false, 'icon'], [300, true, 'cramped'], [280, false, 'cramped'], [250, false, 'button']] as const)(
    '%s px wide, searching %s: %s', (w, searching, fit) => {
      expect(toolbarFit(w, 45, 40, searching)).toBe(fit);
    });
});

describe('uploads', () => {
  it('show on a folder the mean share sent of those going into it or below it', () => {
    const rows = [{ folder: 'assets/a', progress: 0.5 }, { folder: 'assets/a/b', progress: 1 }, { folder: 'assets/a' }, { folder: 'assets/ab', progress: 0 }];
    expect([meanProgress(rows, 'assets/a'), meanProgress(rows, 'assets/a/b'), meanProgress(rows, 'assets/c')]).toEqual([0.75, 1, null]);
  });
  it('take the kind of their ending, land whole when their share was told, and go once the listing shows them', () => {
    expect(['a.html', 'b.PNG', 'c.mov', 'd.wav', 'e.txt', 'f'].map(kindByName)).toEqual(['mg', 'image', 'video', 'audio', 'other', 'other']);
    const file = new File(['x'], 'p.png');
    const [pic, told, copy] = newRows([{ name: 'p.png', file }, { name: 'v.mp4', file }, { name: 'w.wav' }], 'assets', 0, () => 'blob:p');
    expect([pic.preview, told.preview, copy.preview]).toEqual(['blob:p', undefined, undefined]);
    const untold = newRows([{ name: 'w.wav' }], 'assets', undefined, () => '');
    const rows = landedAt(landedAt([pic, told, ...untold], pic.id, 'assets/p.png'), untold[0].id, 'assets/w.wav');
    expect(rows.map((r) => [r.landed, r.progress])).toEqual([['assets/p.png', 1], [undefined, 0], ['assets/w.wav', undefined]]);
    expect(arrivedRows(rows, new Set(['assets/w.wav', 'assets/v.mp4'])).map((r) => r.name)).toEqual(['w.wav']);
    expect(copy.id).not.toBe(pic.id);
  });
  it('select every path their import landed, though the files arrive one after another', () => {
    const landed = new Map<number, string[]>();
    const [a, b] = newRows([{ name: 'a.png' }, { name: 'b.png' }], 'assets', 0, () => '');
    const [c] = newRows([{ name: 'c.png' }], 'assets', undefined, () => '', a.batch);
    const at = (r: typeof a, path: string) => ({ ...r, landed: path });
    const shown = new Set(['assets/a.png', 'assets/b.png', 'assets/c.png', 'assets/d.png']);
    expect(arrivalSelection(landed, [at(a, 'assets/a.png')], shown)).toEqual(['assets/a.png']);
    expect(arrivalSelection(landed, [at(b, 'assets/b.png')], shown)).toEqual(['assets/a.png', 'assets/b.png']);
    // A file deleted meanwhile is no longer shown, so not selected.
    shown.delete('assets/a.png');
    expect(arrivalSelection(landed, [at(c, 'assets/c.png')], shown)).toEqual(['assets/b.png', 'assets/c.png']);
    // Another import starts its own selection.
    const [d] = newRows([{ name: 'd.png' }], 'assets', 0, () => '');
    expect(arrivalSelection(landed, [at(d, 'assets/d.png')], shown)).toEqual(['assets/d.png']);
  });
});

describe('the selection', () => {
  const order = ['assets/f', 'assets/a.png', 'assets/b.png', 'assets/c.png'];
  it.each([
    ['a plain click selects the item alone', ['assets/a.png'], 'assets/a.png', 'assets/c.png', {}, ['assets/c.png'], 'assets/c.png'],
    ['Ctrl adds an item', ['assets/a.png'], 'assets/a.png', 'assets/f', { mod: true }, ['assets/a.png', 'assets/f'], 'assets/f'],
    ['Ctrl takes a selected item out', ['assets/a.png', 'assets/f'], 'assets/f', 'assets/a.png', { mod: true }, ['assets/f'], 'assets/a.png'],
    ['Shift takes the run from the anchor, backwards too', ['assets/c.png'], 'assets/c.png', 'assets/a.png', { shift: true }, ['assets/a.png', 'assets/b.png', 'assets/c.png'], 'assets/c.png'],
    ['Shift with Ctrl adds the run to what was held', ['assets/f'], 'assets/a.png', 'assets/b.png', { shift: true, mod: true }, ['assets/f', 'assets/a.png', 'assets/b.png'], 'assets/a.png'],
    ['Shift without a shown anchor is a plain click', ['assets/x'], 'assets/x', 'assets/b.png', { shift: true }, ['assets/b.png'], 'assets/b.png'],
  ])('%s', (_, picked, anchor, path, keys: { shift?: boolean; mod?: boolean }, next, after) => {
    expect(clickedSelection(order, picked, anchor, path, { shift: !!keys.shift, mod: !!keys.mod })).toEqual({ next, anchor: after });
  });
  it('reads the keys: select all, clear, delete, and Enter on one item by its scope', () => {
    const key = (k: string, s: Parameters<typeof poolKey>[1], ctrl = false) => poolKey({ key: k, ctrlKey: ctrl, metaKey: false }, s);
    const file = { kind: 'video' };
    expect([
      key('A', { picked: 0, inSaved: false }, true), key('Escape', { picked: 2, inSaved: false }), key('Escape', { picked: 0, inSaved: false }),
      key('Backspace', { picked: 1, inSaved: true }), key('Delete', { picked: 0, inSaved: false }),
      key('Enter', { picked: 1, inSaved: false, one: file }), key('Enter', { picked: 1, inSaved: false, one: { kind: 'other' } }),
      key('Enter', { picked: 2, inSaved: false, one: file }),
      key('Enter', { picked: 1, inSaved: true, one: { kind: 'video', saved: { kind: 'clip' } }, canAddSaved: true }),
      key('Enter', { picked: 1, inSaved: true, one: { kind: 'video', saved: { kind: 'clip' } } }),
      key('Enter', { picked: 1, inSaved: true, one: file, canAddSaved: true }),
    ]).toEqual(['all', 'clear', null, 'delete', null, 'place', null, null, 'addSaved', null, null]);
  });
  it('draws the band between two points either way and selects what it meets, edges touching', () => {
    expect(rectOf({ x: 30, y: 5 }, { x: 10, y: 25 })).toEqual({ x: 10, y: 5, w: 20, h: 20 });
    const box = { left: 30, right: 50, top: 25, bottom: 40 };
    expect([meets({ x: 10, y: 5, w: 20, h: 20 }, box), meets({ x: 10, y: 5, w: 19, h: 20 }, box), meets({ x: 10, y: 41, w: 50, h: 5 }, box)]).toEqual([true, false, false]);
  });
  it('drags out a resource (a Saved item with its Saved path) and takes pool items or files in', () => {
    const e = entry('saved/Spot', { kind: 'video', durationMs: 2000 });
    expect(dragResource(e, true)).toMatchObject({ path: 'saved/Spot', kind: 'video', durationMs: 2000, saved: 'saved/Spot' });
    expect('saved' in dragResource(e, false)).toBe(false);
    expect([dragKind([DRAG_TYPES.media, 'Files']), dragKind(['Files']), dragKind(['text/plain'])]).toEqual(['move', 'files', null]);
  });
});

describe('moves', () => {
  it('leaves out what is already there and the target or folders holding it', () => {
    expect(movesInto(['assets/a.png', 'assets/x/b.png', 'assets/x', 'assets/x/y'], 'assets/x/y')).toEqual(['assets/a.png', 'assets/x/b.png']);
    expect(movesInto(['assets/x'], 'assets/x')).toEqual([]);
  });
  it('offers every folder but the moved ones and those inside them, marking where they all are', () => {
    const choices = moveChoices('assets', ['assets/b', 'assets/a 10', 'assets/a 2', 'assets/a 2/in'], ['assets/a 2', 'assets/c.png']);
    expect(choices.map((c) => [c.path, c.label, c.here])).toEqual([['assets', '', true], ['assets/a 10', 'a 10', false], ['assets/b', 'b', false]]);
  });
  it('scroll a band near the edge by a third of the way past the 24 px line, at most 20 px a step', () => {
    expect([edgeScroll(0), edgeScroll(1), edgeScroll(9), edgeScroll(10), edgeScroll(100)]).toEqual([0, 1, 3, 4, 20]);
  });
  it('reads the links a move cannot rewrite as lines', () => {
    expect(unseenLines([{ file: 'shots/a.html', unseen: ['x.png', 'y.png'] }, { bad: 1 }])).toEqual(['shots/a.html: x.png', 'shots/a.html: y.png']);
  });
});

describe('the viewer', () => {
  it('drops an in that lies after a new out, and places the marked part in whole milliseconds', () => {
    let m = markIn({}, 5, 10, 30);
    m = markOut(m, 3, 10, 30);
    expect(m).toEqual({ out: 3 });
    expect(placingRange({}, 10)).toBeNull();
    expect(placingRange({ out: 4 }, 10)).toEqual({ inMs: 0, outMs: 4000 });
    expect(placingRange({ in: 2.0334 }, 10)).toEqual({ inMs: 2033, outMs: 10000 });
    expect(markIn({}, 20, 10, 30)).toEqual({ in: 10 });
    expect(markOut({}, 1.017, 10, 30)).toEqual({ out: 1.0333333333333334 });
    expect(markIn({}, 3, 0, 30)).toEqual({ in: 0 });
  });
  it('shows the properties that have a value, a missing link in brackets', () => {
    const v = entry('assets/take.MOV', { kind: 'video', size: 2048, durationMs: 3723000, w: 1920, h: 1080, fps: 29.97003, codec: 'h264',
      link: { to: '/mnt/nas/take.MOV', missing: true } });
    const rows = Object.fromEntries(propertyRows(v, t));
    expect(rows).toMatchObject({ type: 'Video · MOV', size: '2.0 KB', duration: '1:02:03', dimensions: '1920 × 1080', fps: '29.97 fps',
      codec: 'h264', keptAt: '/mnt/nas/take.MOV (Not found)' });
    expect(propertyRows(entry('shots/a.html', { kind: 'mg', mtimeMs: 0 }), t)).toEqual([['type', 'Page'], ['size', '1 B']]);
    expect(fileRef({ ...v, link: undefined })).toEqual({ kind: 'file', path: 'assets/take.MOV', fileKind: 'video', duration: 3723, w: 1920, h: 1080 });
  });
});

describe('waveforms', () => {
  it('scale the 0.5 % loudest to full height unless that is near silence', () => {
    const peaks = [...Array(198).fill(0.05), 0.4, 0.8];
    expect(scalePeaks(peaks).slice(0, 2)).toEqual([0.125, 0.125]);
    expect(scalePeaks(peaks).at(-1)).toBe(1);
    expect(scalePeaks([0.001, 0.002])).toEqual([0.001, 0.002]);
  });
  it('draw the largest peak of each column, and spread few peaks over many columns', () => {
    expect(peakColumns([0.1, 0.9, 0.2, 0.3], 2)).toEqual([0.9, 0.3]);
    expect(peakColumns([0.5, 1], 4)).toEqual([0.5, 0.5, 1, 1]);
  });
});

describe('context menus', () => {
  const none = () => {};
  const doers = (refer: boolean): MenuDoers => ({ reveal: none, copyPath: none, addToSaved: none, relink: none, collect: none, extractAudio: none,
    setCover: none, rename: none, moveTo: none, remove: none, newFolder: none, bring: none, ...(refer ? { refer: none } : {}) });
  const labels = (items: ReturnType<ReturnType<typeof poolMenus>['file']>) => items.map((i) => (i === 'separator' ? '-' : i.label));
  const file = (kind: string, link?: { missing: boolean }): Target => ({ path: `assets/x.${kind}`, name: 'x', folder: false, kind,
    entry: entry(`assets/x.${kind}`, { kind: kind as any }), linked: !!link, missing: link?.missing });
  const at = { x: 0, y: 0 };
  it.each([
    ['a video, references offered', file('video'), true,
      ['Reference in chat', '-', 'Reveal in Files', 'Copy path', 'Add to Saved', '-', 'Extract audio as a new file', 'Rename', 'Move to', 'Delete']],
    ['a linked picture', file('image', { missing: false }), false,
      ['Reveal in Files', 'Copy path', 'Add to Saved', '-', 'Show original', 'Relink…', 'Copy into project — The original stays where it is', '-',
        'Set as project cover', 'Rename', 'Move to', 'Delete']],
    ['a missing link', file('audio', { missing: true }), false, ['Reveal in Files', 'Copy path', 'Add to Saved', '-', 'Relink…', '-', 'Rename', 'Move to', 'Delete']],
    ['a page', file('mg'), false, ['Reveal in Files', 'Copy path', 'Add to Saved', '-', 'Move to', 'Delete']],
  ] as const)('%s', (_case, target, refer, want) => {
    expect(labels(poolMenus(t, doers(refer)).file(target, at))).toEqual(want);
  });
  it('offers a linked folder its link items, and several items what they share', () => {
    const menus = poolMenus(t, doers(false));
    expect(labels(menus.folder({ path: 'assets/nas', name: 'nas', folder: true, linked: true }, at)))
      .toEqual(['Reveal in Files', 'Copy path', '-', 'Show original', 'Relink…', 'Copy into project — The original stays where it is', '-', 'Rename', 'Move to', 'Delete']);
    expect(labels(menus.many([file('video', { missing: false }), file('image')], at))).toEqual(['Copy into project', 'Add to Saved', 'Move to', '-', 'Delete 2 items']);
    expect(labels(menus.many([file('video', { missing: true }), file('image')], at))).toEqual(['Add to Saved', 'Move to', '-', 'Delete 2 items']);
  });
  it('offers in the Saved scope only what the library does, a page renamed there too', () => {
    const saved: MenuDoers = { saved: true, reveal: none, copyPath: none, rename: none, moveTo: none, remove: none, newFolder: none, bring: none };
    const menus = poolMenus(t, saved);
    expect(labels(menus.file(file('video'), at))).toEqual(['Reveal in Files', 'Copy path', '-', 'Rename', 'Move to', 'Delete']);
    expect(labels(menus.file(file('mg'), at))).toEqual(['Reveal in Files', 'Copy path', '-', 'Rename', 'Move to', 'Delete']);
    expect(labels(menus.many([file('video', { missing: false }), file('image')], at))).toEqual(['Move to', '-', 'Delete 2 items']);
    expect(labels(menus.empty())).toEqual(['New folder', 'Import media']);
  });
});

describe('adding a file without a drag', () => {
  const at = { lanes: [], film: { tracks: [] }, stage: { w: 1920, h: 1080 }, playheadMs: 2500, fps: 30 };
  it('inserts the marked part of a video, the whole of a sound, and nothing for another file', () => {
    const v = entry('assets/a.mp4', { kind: 'video', durationMs: 8000, w: 1920, h: 1080 });
    const laid = placeOps(v, 'insert', { inMs: 1000, outMs: 3500 }, { ...at, at: 'playhead' })!;
    expect(laid.ops[0]).toMatchObject({ op: 'insert', at: 2.5, clip: { src: 'assets/a.mp4', time: [1, 3.5] } });
    expect([laid.atPlayhead, laid.endMs]).toEqual([true, 5000]);
    const [sound] = placeOps(entry('assets/s.wav', { kind: 'audio', durationMs: 2000 }), null, null, at)!.ops as InsertOp[];
    expect(sound.clip).toEqual({ src: 'assets/s.wav' });
    expect(placeOps(entry('assets/notes.txt'), null, null, at)).toBeNull();
  });

  // A picture track 0 (main, 0–4 s) and two sound tracks: 1 (0–6 s) and 2 (empty but for 8–9 s).
  const f = { stage: { w: 1920, h: 1080 }, tracks: [
    { clips: [{ id: 'v', src: 'v.mp4', time: [0, 4] }] },
    { clips: [{ id: 's', src: 'bed.mp3', time: [0, 6] }] },
    { clips: [{ id: 'u', src: 'hit.mp3', at: 8, time: [0, 1] }] },
  ] };
  const lanes = buildLanes(f as never, { durations: { 'v.mp4': 4, 'bed.mp3': 6, 'hit.mp3': 1 } });
  const sound = entry('assets/n.wav', { kind: 'audio', durationMs: 2000 });
  const video = entry('assets/w.mp4', { kind: 'video', durationMs: 2000, w: 1920, h: 1080 });
  const insert = (laid: ReturnType<typeof placeOps>) => laid?.ops.find((op) => op.op === 'insert');
  it.each([
    // what, where asked, target row, magnet: where the insert goes
    ['a sound at the end', sound, 'end', null, false, { at: 6, track: 1 }],
    ['a sound at the playhead: the first sound track free there', sound, 'playhead', null, false, { at: 2.5, track: 2 }],
    ['a sound onto its target row at the playhead', sound, 'end', 2, false, { at: 2.5, track: 2 }],
    ['a picture at the end of the main track', video, 'end', null, false, { at: 4, track: 0 }],
    ['a picture at the playhead over the main track: a new track above it', video, 'playhead', null, false, { at: 2.5, track: { insert: 0 } }],
    ['a picture at the playhead with the magnet: inserted at the nearer cut', video, 'playhead', null, true, { at: 4, track: 0 }],
    ['a picture whose target row is a sound row goes to the main track', video, 'end', 1, false, { at: 2.5, track: { insert: 0 } }],
  ] as const)('%s', (_, e, where, target, magnet, want) => {
    const laid = placeOps(e, null, null, { ...at, lanes, film: f, at: where, target, magnet });
    expect(insert(laid)).toMatchObject(want);
  });
  it('refuses a locked target row', () => {
    const locked = buildLanes({ ...f, tracks: [f.tracks[0], { ...f.tracks[1], locked: true }, f.tracks[2]] } as never, { durations: { 'v.mp4': 4, 'bed.mp3': 6, 'hit.mp3': 1 } });
    expect(placeOps(sound, null, null, { ...at, lanes: locked, film: f, target: 1 })).toBeNull();
  });

  // Files dropped on the picture: a sound takes the first unlocked sound track free over its span.
  it.each([
    ['the first sound track busy there: the next one', 2500, false, 2],
    ['the first free there', 7000, false, 1],
    ['the first locked, the second busy there: a new track below the last', 7000, true, { insert: 3 }],
    ['the first locked: the next free one', 2500, true, 2],
  ] as const)('a sound dropped on the picture at %s', (_, playheadMs, lockFirst, track) => {
    const film = lockFirst ? { ...f, tracks: [f.tracks[0], { ...f.tracks[1], locked: true }, f.tracks[2]] } : f;
    const rows = buildLanes(film as never, { durations: { 'v.mp4': 4, 'bed.mp3': 6, 'hit.mp3': 1 } });
    const r = readResource({ path: sound.path, name: sound.name, kind: 'audio', durationMs: 2000 })!;
    const got = dropOnPicture([r], { ...at, lanes: rows, film, playheadMs });
    expect('ops' in got && got.ops.find((op) => op.op === 'insert')).toMatchObject({ at: playheadMs / 1000, track });
  });
});

describe('the chat\'s ring', () => {
  it.each([
    [{ kind: 'file', path: 'assets/a.png' }, 'assets/a.png'],
    [{ kind: 'clip', id: 'a' }, null],
    [{ kind: 'file', path: '' }, null],
    [{ kind: 'file', path: 3 }, null],
    [null, null],
    ['assets/a.png', null],
  ])('%j rings %s', (ref, want) => expect(ringedBy(ref)).toBe(want));
  it('tells its listeners only of a change', () => {
    const ring = new RingStore();
    let told = 0;
    const off = ring.subscribe(() => told++);
    ring.set('assets/a.png');
    ring.set('assets/a.png');
    ring.set(null);
    off();
    ring.set('assets/b.png');
    expect([told, ring.get()]).toEqual([2, 'assets/b.png']);
  });
});

describe('viewing a Saved item', () => {
  const saved = (path: string, kind: PoolEntry['kind'], summary?: object) =>
    ({ ...entry(path, { kind, mtimeMs: 7 }), ...(summary ? { saved: summary } : {}) });
  const view = (e: PoolEntry, isSaved = true) => viewerAddresses({ entry: e, id: 'p1', folder: 'http://f/p/s/', saved: isSaved });
  it('takes a Saved file\'s bytes, poster and wave from the Saved routes, and a page from the library\'s film origin', () => {
    expect(view(saved('saved/Sounds/a b.wav', 'audio'))).toEqual({
      file: '/api/saved/file?path=saved%2FSounds%2Fa%20b.wav&v=7', poster: '/api/saved/media?what=poster&path=saved%2FSounds%2Fa%20b.wav&v=7',
      wave: '/api/saved/media?what=wave&path=saved%2FSounds%2Fa%20b.wav&v=7', page: null, bundlePoster: null,
    });
    expect(view(saved('saved/Intro', 'mg', { kind: 'page', page: 'Intro/files/shots/t.html' }))).toMatchObject({
      page: 'http://f/p/s/Intro/files/shots/t.html?v=7', bundlePoster: '/api/saved/poster?path=saved%2FIntro&v=7' });
    expect(view(saved('saved/x/t.html', 'mg')).page).toBe('http://f/p/s/x/t.html?v=7');
    // A clip bundle of a video plays nothing: its poster stands for it.
    expect(view(saved('saved/Spot', 'video', { kind: 'clip' })).page).toBeNull();
    // Without the film origin a Saved page has nowhere to play.
    expect(viewerAddresses({ entry: saved('saved/x/t.html', 'mg'), id: 'p1', folder: '', saved: true }).page).toBeNull();
    expect(view(entry('assets/a.png', { kind: 'image', mtimeMs: 7 }), false).file).toBe('http://f/p/s/assets/a.png?v=7');
  });
  it('gives a page bundle its own size and overrides, and sums a bundle up in one line', () => {
    const page = saved('saved/Intro', 'mg', { kind: 'clip', page: 'p.html', size: { w: 640, h: 360 }, overrides: [{ at: 1 }], props: 2 });
    expect(savedPageLook(page)).toEqual({ size: { w: 640, h: 360 }, overrides: [{ at: 1 }] });
    expect(savedPageLook(saved('saved/I', 'mg', { kind: 'page', size: { w: 0, h: 3 } }))).toEqual({});
    const group = { ...saved('saved/G', 'video', { kind: 'group', count: 3 }), durationMs: 4000, w: 320, h: 180 };
    expect(bundleSummary(group, t)).toBe('Clips · 3 · 0:04 · 320 × 180');
    expect(bundleSummary(page, t)).toBe('Clip · Component');
    expect(propertyRows(group, t).slice(0, 2)).toEqual([['type', 'Clips'], ['clips', '3']]);
  });
});
