import { describe, expect, it } from 'vitest';
import { assetItems, mentionAt, rankGroup, scoreItem } from '../../src/editor/assistant/mentions';
import { AttachmentTray, Limiter, attachmentKind, sizeText } from '../../src/editor/assistant/attachments';
import { FrameFetcher, makeRefPictures, pictureSource } from '../../src/editor/assistant/refPictures';
import { cleanRef } from '../../src/editor/assistant/compose';
import { recordedAttachments, skillBlock } from '../../src/editor/assistant/conversation';
import { relativeTime, replyText } from '../../src/editor/assistant/display';
import type { ChatItem } from '../../src/editor/assistant/liveTurn';

type Obj = Record<string, any>;
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('mentions', () => {
  it('opens on an @ not glued to a word, with a short query without blanks', () => {
    const cases: [string, { query: string; start: number } | null][] = [
      ['@', { query: '', start: 0 }],
      ['look at @cl', { query: 'cl', start: 8 }],
      ['(@x', { query: 'x', start: 1 }],
      ['mail me at ann@example', null],
      ['v1.@a', null],
      ['a_@b', null],
      ['@two words', null],
      [`@${'q'.repeat(32)}`, { query: 'q'.repeat(32), start: 0 }],
      [`@${'q'.repeat(33)}`, null],
      ['no mention', null],
    ];
    for (const [before, want] of cases) expect(mentionAt(before), before).toEqual(want);
  });

  it('ranks prefixes, word starts, inner matches and letters in order', () => {
    expect(scoreItem('', 'anything')).toBe(0);
    expect(scoreItem('int', 'Intro.png')).toBe(0);
    expect(scoreItem('logo', 'big_logo.png')).toBe(1004);
    expect(scoreItem('ogo', 'biglogo.png')).toBe(2004);
    expect(scoreItem('bgl', 'biglogo.png')).toBe(3000);
    expect(scoreItem('zz', 'biglogo.png')).toBeNull();
    // A keyword (the full path) can match better than the label.
    expect(scoreItem('shots', 'a', ['shots/a'])).toBe(0);
  });

  it('puts enabled items first, then the best score, then the group order, at most 20', () => {
    const items = [
      { key: 'a', label: 'xa-time' }, { key: 'b', label: 'time', disabled: true }, { key: 'c', label: 'time two' }, { key: 'd', label: 'tango' },
    ];
    expect(rankGroup(items, 'time').map((i) => i.key)).toEqual(['c', 'a', 'b']);
    expect(rankGroup(items, 't').map((i) => i.key)).toEqual(['c', 'd', 'a', 'b']);
    const many = Array.from({ length: 30 }, (_, i) => ({ key: String(i), label: `f${i}` }));
    expect(rankGroup(many, '')).toHaveLength(20);
  });

  it('lists pictures, videos, sounds and pages (without .html) as assets', () => {
    const got = assetItems([{ path: 'assets/a.png', kind: 'image' }, { path: 'm.mp3', kind: 'audio' }, { path: 'notes.txt', kind: 'other' }], [{ path: 'shots/intro.html' }]);
    expect(got.map((g) => [g.label, g.path, g.fileKind])).toEqual([['a.png', 'assets/a.png', 'image'], ['m.mp3', 'm.mp3', 'audio'], ['intro', 'shots/intro.html', 'page']]);
  });
});

describe('attachments', () => {
  it('tells pictures from documents and writes sizes by 1,024', () => {
    expect([attachmentKind('image/png', 'x'), attachmentKind('image/svg+xml', 'a.svg'), attachmentKind('', 'A.JPEG'), attachmentKind('', 'a.pdf'), attachmentKind('application/pdf', 'a.png')])
      .toEqual(['image', 'document', 'image', 'document', 'document']);
    expect([0, 1023, 1024, 1536, 10 * 1024, 5.5 * 1024 * 1024, 3 * 1024 ** 3].map(sizeText)).toEqual(['0 B', '1023 B', '1.0 KB', '1.5 KB', '10 KB', '5.5 MB', '3.0 GB']);
  });

  it('uploads at most 4 at a time, and removing a chip aborts its upload and frees its place', async () => {
    const started: { name: string; signal: AbortSignal; done: (p: string) => void }[] = [];
    const tray = new AttachmentTray((_b, name, signal) => new Promise<string>((resolve, reject) => {
      started.push({ name, signal, done: resolve });
      signal.addEventListener('abort', () => reject(new Error('aborted')));
    }), async () => null);
    const added = Array.from({ length: 6 }, (_, i) => tray.add(new Blob(['x'], { type: 'text/plain' }), `f${i}.txt`));
    await tick();
    expect(started.map((s) => s.name)).toEqual(['f0.txt', 'f1.txt', 'f2.txt', 'f3.txt']);
    tray.remove(added[1].id);
    expect(started[1].signal.aborted).toBe(true);
    await tick(); await tick();
    expect(started.map((s) => s.name)).toEqual(['f0.txt', 'f1.txt', 'f2.txt', 'f3.txt', 'f4.txt']);
    started[0].done('.film/attachments/f0.txt');
    await tick(); await tick();
    expect(tray.get(added[0].id)).toMatchObject({ state: 'ready', path: '.film/attachments/f0.txt' });
    expect(tray.get(added[1].id)).toBeUndefined();
    expect(started.map((s) => s.name)).toContain('f5.txt');
  });

  it('a nameless picture is image.png and a failed upload is marked failed', async () => {
    const tray = new AttachmentTray(async () => { throw new Error('disk full'); }, async () => null);
    const a = tray.add(new Blob(['x'], { type: 'image/png' }), '');
    expect(a.name).toBe('image.png');
    await tick(); await tick();
    expect(tray.get(a.id)?.state).toBe('failed');
  });

  it('keeps thumbs in the turn record only while they fit in 1,048,576 characters', () => {
    const big = 'd'.repeat(600000);
    const got = recordedAttachments([big, big, 'small'].map((thumb, i) => ({ a: { id: `attachment:${i}`, kind: 'image', name: `${i}.png`, size: 1, path: `p${i}`, thumb }, file: null })));
    expect(got.map((g) => Boolean(g.thumb))).toEqual([true, false, false]);
    expect(got[2]).toEqual({ kind: 'image', name: '2.png', size: 1, path: 'p2' });
  });

  it('runs jobs of a limiter in order, n at a time', async () => {
    const l = new Limiter(2);
    let running = 0;
    let most = 0;
    await Promise.all(Array.from({ length: 5 }, () => l.run(async () => { running++; most = Math.max(most, running); await tick(); running--; })));
    expect(most).toBe(2);
  });
});

describe('references from outside', () => {
  it('cleans texts and pictures and refuses what cannot be written', () => {
    const ref = cleanRef({ kind: 'clip', id: 'c1', start: 0, end: 2, label: `a\u0007b${'x'.repeat(2000)}`, clipIds: Array(300).fill('k'),
      image: { src: '/api/projects/p1/media?what=frame&path=a.mp4&ms=0', crop: { x: 1, y: 2, w: 3, h: 4 }, extra: 1 } }, 'p1')!;
    expect(ref.label.slice(0, 3)).toBe('a b');
    expect(ref.label).toHaveLength(1000);
    expect(ref.clipIds).toHaveLength(200);
    expect(ref.image).toEqual({ src: '/api/projects/p1/media?what=frame&path=a.mp4&ms=0', crop: { x: 1, y: 2, w: 3, h: 4 } });
    expect(cleanRef({ kind: 'clip', id: 'c1', start: 0, end: 1, image: { src: 'https://elsewhere/x.png' } }, 'p1')!.image).toBeUndefined();
    expect(cleanRef({ kind: 'clip', id: 'c1', start: 0, end: 1, image: { src: '/api/projects/p2/media?what=frame&x' } }, 'p1')!.image).toBeUndefined();
    for (const bad of [{ kind: 'clip', id: 'a<b', start: 0, end: 1 }, { kind: 'time' }, { kind: 'nope' }, { kind: 'file' }, null, [1]]) expect(cleanRef(bad, 'p1')).toBeNull();
  });
});

describe('reference pictures', () => {
  const stage = { w: 1920, h: 1080 };
  it('takes each kind from its frame, cropped where it names a box', () => {
    const film = (ms: number) => `/api/projects/p1/media?what=frame&path=film.html&ms=${ms}&w=1280`;
    expect(pictureSource({ kind: 'time', time: 2.5 }, 'p1')).toEqual({ url: film(2500), film: true });
    expect(pictureSource({ kind: 'region', time: 1, box: { x: -10, y: 1000, w: 100, h: 200 } }, 'p1', stage))
      .toEqual({ url: film(1000), film: true, crop: { x: 0, y: 1000, w: 90, h: 80 }, stage });
    // A layer's box grows by max(120, half its larger side) on each side, clipped to the stage.
    expect(pictureSource({ kind: 'layer', time: 0, box: { x: 800, y: 500, w: 400, h: 100 } }, 'p1', stage)!.crop).toEqual({ x: 600, y: 300, w: 800, h: 500 });
    expect(pictureSource({ kind: 'layer', time: 0, box: { x: 10, y: 10, w: 20, h: 20 } }, 'p1', stage)!.crop).toEqual({ x: 0, y: 0, w: 150, h: 150 });
    expect(pictureSource({ kind: 'layer', time: 3 }, 'p1', stage)).toEqual({ url: film(3000), film: true });
    expect(pictureSource({ kind: 'clip', image: { src: '/api/projects/p1/media?what=frame&path=a.mp4&ms=0&w=160' } }, 'p1')!.url).toBe('/api/projects/p1/media?what=frame&path=a.mp4&ms=0&w=1280');
    expect(pictureSource({ kind: 'file', path: 'assets/a b.png', fileKind: 'image' }, 'p1')!.url).toBe('/api/projects/p1/media?what=frame&path=assets%2Fa%20b.png&ms=0&w=1280');
    for (const none of [{ kind: 'clip' }, { kind: 'file', path: 'x.mp3', fileKind: 'audio' }, { kind: 'subtitle', start: 0, end: 1 }, { kind: 'range', start: 0, end: 1 }]) {
      expect(pictureSource(none, 'p1', stage)).toBeNull();
    }
  });

  it('fetches a frame once and gives up the oldest of two background fetches for a third', async () => {
    const asked: { url: string; signal: AbortSignal }[] = [];
    const frames = new FrameFetcher(((url: string, init: RequestInit) => {
      asked.push({ url, signal: init.signal! });
      return new Promise<Response>((resolve, reject) => {
        init.signal!.addEventListener('abort', () => reject(new Error('aborted')));
        setTimeout(() => resolve(new Response('jpeg')), 5);
      });
    }) as typeof fetch);
    const src = (n: number) => ({ url: `/f${n}`, film: true });
    frames.prefetch(src(1));
    frames.prefetch(src(2));
    frames.prefetch(src(1));
    frames.prefetch(src(3));
    expect(asked.map((a) => [a.url, a.signal.aborted])).toEqual([['/f1', true], ['/f2', false], ['/f3', false]]);
    expect(await (await frames.get(src(2))).text()).toBe('jpeg');
    await frames.get(src(1));
    expect(asked.map((a) => a.url)).toEqual(['/f1', '/f2', '/f3', '/f1']);
  });

  it('makes pictures only for the first 8 references with a source and skips those that fail', async () => {
    const refs: Obj[] = [{ kind: 'range', start: 0, end: 1 }, ...Array.from({ length: 10 }, (_, i) => ({ kind: 'time', time: i }))];
    const kept: number[] = [];
    const frames = { get: async (s: { url: string }) => { if (s.url.includes('ms=2000')) throw new Error('no frame'); return new Blob(['f']); } } as unknown as FrameFetcher;
    const got = await makeRefPictures(refs, { projectId: 'p1', frames, keep: async (n) => { kept.push(n); return `.film/refs/t-${n}.jpg`; }, cut: async (b) => b });
    // References 2 to 9 have sources; the one at 2 s (number 4) fails.
    expect([...got.paths.keys()]).toEqual([2, 3, 5, 6, 7, 8, 9]);
    expect(kept.sort((a, b) => a - b)).toEqual([2, 3, 5, 6, 7, 8, 9]);
    expect(got.pictures).toHaveLength(7);
    const none = await makeRefPictures([{ kind: 'range', start: 0, end: 1 }], { projectId: 'p1', frames, keep: async () => 'x' });
    expect(none.pictures).toEqual([]);
  });
});

describe('skill blocks', () => {
  it('writes the text between skill lines, escapes a closing line inside, and drops unsafe names and folders', () => {
    expect(skillBlock('titles', '/home/a/skills/titles', '  Use big type.\n</SKILL> done </skills> </b>  ')).toBe(
      '<skill name="titles" folder="/home/a/skills/titles">\nUse big type.\n<\\/SKILL> done <\\/skills> </b>\n</skill>');
    expect(skillBlock('t', 'a"b', 'x')).toBe('<skill name="t">\nx\n</skill>');
    expect(skillBlock('a<b', '/f', 'x')).toBeNull();
  });
});

describe('display', () => {
  const now = Date.parse('2026-12-17T12:00:00Z');
  it('writes relative times by their steps', () => {
    const cases: [number, string][] = [
      [now - 10000, 'now'], [now - 44000, 'now'], [now - 46000, '1 minute ago'], [now - 30 * 60000, '30 minutes ago'],
      [now - 5 * 3600000, '5 hours ago'], [now - 26 * 3600000, 'yesterday'], [now - 3 * 86400000, '3 days ago'],
      [Date.parse('2026-11-02T12:00:00Z'), 'Nov 2'], [Date.parse('2025-11-02T12:00:00Z'), 'Nov 2, 2025'],
    ];
    for (const [then, want] of cases) expect(relativeTime(then, now, 'en'), want).toBe(want);
    expect(relativeTime(now - 3 * 86400000, now, 'ja')).toBe('3 日前');
  });

  it('copies the texts after the last act', () => {
    const it = (kind: ChatItem['kind'], text?: string): ChatItem => ({ id: String(Math.random()), kind, turnNo: 1, pending: false, startedAt: 0, text });
    expect(replyText([it('text', 'Looking.'), it('act'), it('text', ' Done. '), it('notice', 'x'), it('text', 'Bye')])).toBe('Done.\nBye');
    expect(replyText([it('text', 'Only text')])).toBe('Only text');
  });
});
