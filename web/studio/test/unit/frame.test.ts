import { afterEach, describe, expect, it, vi } from 'vitest';
import { ApiError, apiCall, pendingWrites } from '../../src/lib/api';
import { Connection, connection } from '../../src/lib/connection';
import { openEventSocket, reconnectDelay, VersionWatch, type SocketDeps } from '../../src/lib/sockets';
import { currentLanguageFor, format, setPlatform, wordFor, wordsUnder, type Language } from '../../src/lib/words';
import { recycleRefusal } from '../../src/lib/recycle';

afterEach(() => {
  vi.unstubAllGlobals();
  connection.opened();
});

function reply(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status }));
}

describe('apiCall', () => {
  it.each([
    [500, 'oops, not JSON', 'Studio answered 500', {}],
    [404, '{"error":"no such API"}', 'no such API', { error: 'no such API' }],
    [409, '{"error":"film.html keeps changing: try again","code":"busy"}', 'film.html keeps changing: try again',
      { error: 'film.html keeps changing: try again', code: 'busy' }],
    [422, '[1,2]', 'Studio answered 422', [1, 2]],
    [400, '{"error":42}', 'Studio answered 400', { error: 42 }],
  ])('a %i reply fails with its message and body', async (status, text, message, body) => {
    vi.stubGlobal('fetch', reply(status, text));
    const err = await apiCall('x').catch((e) => e);
    expect(err).toBeInstanceOf(ApiError);
    expect(err.message).toBe(message);
    expect(err.status).toBe(status);
    expect(err.body).toEqual(body);
  });

  it('a 401 locks the connection, and a later drop does not replace it', async () => {
    vi.stubGlobal('fetch', reply(401, '{"error":"open Studio from the address `frindlewick studio` prints"}'));
    await expect(apiCall('projects')).rejects.toThrow('open Studio from the address');
    expect(connection.get()).toBe('locked');
    connection.set('lost');
    expect(connection.get()).toBe('locked');
  });

  it('a route\'s own 401 (the account signed out) leaves the page unlocked: only the key guard refuses the version route', async () => {
    const asked: string[] = [];
    vi.stubGlobal('fetch', vi.fn(async (url: string) => {
      asked.push(url);
      return url === '/api/version' ? new Response('{"version":"1"}', { status: 200 }) : new Response('{"error":"未登录,请先登录账号"}', { status: 401 });
    }));
    const err = await apiCall('projects/p/agent/prompt', { method: 'POST', json: {} }).catch((e) => e);
    expect([err.status, err.message]).toEqual([401, '未登录,请先登录账号']);
    expect(connection.get()).toBe('up');
    expect(asked).toEqual(['/api/projects/p/agent/prompt', '/api/version']);
  });

  it('sends json with its content type and counts only writes while they run', async () => {
    let seen: RequestInit | undefined;
    let during = -1;
    vi.stubGlobal('fetch', vi.fn(async (_url: string, init: RequestInit) => {
      seen = init;
      during = pendingWrites();
      return new Response('{"ok":true}', { status: 200 });
    }));
    expect(await apiCall('prefs', { method: 'PATCH', json: { a: 1 }, headers: { 'x-more': '1' } })).toEqual({ ok: true });
    expect(seen?.body).toBe('{"a":1}');
    expect(seen?.headers).toEqual({ 'content-type': 'application/json', 'x-more': '1' });
    expect(during).toBe(1);
    await apiCall('projects');
    expect(during).toBe(0);
    expect(pendingWrites()).toBe(0);
    vi.stubGlobal('fetch', vi.fn(async () => { throw new TypeError('Failed to fetch'); }));
    await expect(apiCall('x', { method: 'POST' })).rejects.toThrow('Failed to fetch');
    expect(pendingWrites()).toBe(0);
  });
});

// A socket world under the test's control: every socket made is listed, time runs by hand.
function world() {
  const sockets: any[] = [];
  const timers: { at: number; fn: () => void; id: number }[] = [];
  let now = 0;
  let nextId = 1;
  const fetches: string[] = [];
  const conn = new Connection({
    setTimeout: (fn, ms) => { const id = nextId++; timers.push({ at: now + ms, fn, id }); return id; },
    clearTimeout: (h) => { const i = timers.findIndex((t) => t.id === h); if (i >= 0) timers.splice(i, 1); },
  });
  const deps: SocketDeps = {
    makeSocket: (url) => {
      const s = { url, readyState: 0, sent: [] as string[], onopen: null, onclose: null, onmessage: null,
        send(t: string) { this.sent.push(t); }, close() {} } as any;
      sockets.push(s);
      return s;
    },
    setTimeout: (fn, ms) => { const id = nextId++; timers.push({ at: now + ms, fn, id }); return id; },
    clearTimeout: (h) => { const i = timers.findIndex((t) => t.id === h); if (i >= 0) timers.splice(i, 1); },
    fetch: (async (url: string) => { fetches.push(url); return new Response('{}', { status: 200 }); }) as any,
    location: { protocol: 'http:', host: '127.0.0.1:9000' },
    visible: () => true,
    onVisibility: () => () => {},
    connection: conn,
    reload: () => {},
    pendingWrites: () => 0,
  };
  const advance = (ms: number) => {
    const end = now + ms;
    for (;;) {
      timers.sort((a, b) => a.at - b.at);
      const t = timers[0];
      if (!t || t.at > end) break;
      timers.shift();
      now = t.at;
      t.fn();
    }
    now = end;
  };
  return { sockets, deps, advance, conn, fetches, at: () => now };
}

describe('event sockets', () => {
  it('after a reconnect, failed version reads are tried again and the new version reloads the page once', async () => {
    const kept = new Map<string, string>();
    vi.stubGlobal('sessionStorage', {
      getItem: (k: string) => kept.get(k) ?? null,
      setItem: (k: string, v: string) => { kept.set(k, v); },
      removeItem: (k: string) => { kept.delete(k); },
    });
    const w = world();
    const versions: (string | null)[] = ['0.4.0', null, null, '0.4.1'];  // null: the call is refused
    w.deps.fetch = (async () => {
      const v = versions.shift();
      if (v === null || v === undefined) throw new TypeError('Failed to fetch');
      return new Response(JSON.stringify({ version: v }), { status: 200 });
    }) as any;
    let reloads = 0;
    w.deps.reload = () => { reloads++; };
    const watch = new VersionWatch(w.deps);
    let ended = false;
    const checked = watch.check().then(() => { ended = true; });
    while (!ended) {
      await new Promise((r) => setImmediate(r));
      w.advance(500);
    }
    await checked;
    expect(reloads).toBe(1);
    expect(versions).toEqual([]);
    vi.unstubAllGlobals();
  });

  it('reconnect after 250, 500, 1000, 1000 ms and mark the state lost at 2 s and gone at 20 s', () => {
    expect([0, 1, 2, 3, 4, 10].map(reconnectDelay)).toEqual([250, 500, 1000, 1000, 1000, 1000]);
    const w = world();
    const events: unknown[] = [];
    openEventSocket('events', (e) => events.push(e), { watch: true }, w.deps);
    expect(w.sockets[0].url).toBe('ws://127.0.0.1:9000/api/events?visible=1');
    w.sockets[0].onopen();
    const made: number[] = [];
    w.sockets[0].onclose();
    for (let i = 0; i < 4; i++) {
      const before = w.sockets.length;
      while (w.sockets.length === before) w.advance(1);
      made.push(w.at());
      w.sockets[w.sockets.length - 1].onclose();
    }
    expect(made).toEqual([250, 750, 1750, 2750]);
    expect(w.fetches.filter((u) => u === '/api/version')).toEqual(['/api/version']);
    expect(w.conn.get()).toBe('lost');
    w.sockets[w.sockets.length - 1].onmessage({ data: 'not json' });
    w.sockets[w.sockets.length - 1].onmessage({ data: '{"type":"home-changed"}' });
    expect(events).toEqual([{ type: 'home-changed' }]);
  });

  it('a drop of 1.9 s shows nothing; 20 s shows gone; the reconnect clears it', () => {
    const w = world();
    openEventSocket('events', () => {}, { watch: true }, w.deps);
    w.sockets[0].onopen();
    w.sockets[0].onclose();
    w.advance(1900);
    expect(w.conn.get()).toBe('up');
    w.sockets[w.sockets.length - 1].onopen();
    w.advance(30000);
    expect(w.conn.get()).toBe('up');
    w.sockets[w.sockets.length - 1].onclose();
    // Every new attempt fails at once until 20 s have passed since the drop.
    const dropAt = w.at();
    let seen = w.sockets.length;
    while (w.at() < dropAt + 20000) {
      w.advance(50);
      if (w.sockets.length > seen) { seen = w.sockets.length; w.sockets[seen - 1].onclose(); }
    }
    expect(w.conn.get()).toBe('gone');
    while (w.sockets.length === seen) w.advance(50);
    w.sockets[w.sockets.length - 1].onopen();
    expect(w.conn.get()).toBe('up');
  });

  it('a project socket asks whether the project is gone after the third failure and then stops', async () => {
    const w = world();
    const events: any[] = [];
    let asked = 0;
    openEventSocket('projects/p/events', (e) => events.push(e), {
      gone: async () => { asked++; return true; },
    }, w.deps);
    w.sockets[0].onopen();
    for (let i = 0; i < 3; i++) {
      w.sockets[w.sockets.length - 1].onclose();
      w.advance(1000);
    }
    await Promise.resolve();
    await Promise.resolve();
    expect(asked).toBe(1);
    expect(events).toEqual([{ type: 'gone' }]);
    const count = w.sockets.length;
    w.advance(10000);
    expect(w.sockets.length).toBe(count);
  });
});

describe('words', () => {
  it.each([
    [['zh-TW', 'ja-JP'], 'ja'],
    [['zh-Hans-CN'], 'zh-CN'],
    [['pt-BR'], 'en'],
    [[], 'en'],
    [['ES-mx'], 'es'],
    [['zh-hk', 'zh-MO', 'ko'], 'ko'],
    [['zh'], 'zh-CN'],
  ])('the browser preferring %j gets %s', (prefs, want) => {
    expect(currentLanguageFor('system', prefs)).toBe(want);
  });

  it('a chosen language wins over the browser', () => {
    expect(currentLanguageFor('ko', ['es'])).toBe('ko');
  });

  it('falls back to English and then to the key; sign-in texts show in English in Spanish', () => {
    expect(wordFor('connection.lost', 'es')).toBe('Se perdió la conexión con Studio. Reconectando…');
    expect(wordFor('home.checking', 'es')).toBe('Checking your login…');
    expect(wordFor('home.checking', 'zh-CN')).toBe('正在检查登录…');
    expect(wordFor('no.such.key', 'ja')).toBe('no.such.key');
    expect(wordFor('connection', 'en')).toBe('connection');
    expect(wordFor('connection.lost.deeper', 'en')).toBe('connection.lost.deeper');
    expect(wordsUnder('update', 'ja')).toEqual(['Studio was updated. Reload once your edits are saved.', 'Reload', 'Studio が更新されました。編集が保存されたら再読み込みしてください。', '再読み込み']);
  });

  it('puts the platform\'s file manager and trash into the texts', () => {
    setPlatform('Win32');
    expect(wordFor('launcher.reveal', 'en')).toBe('Reveal in File Explorer');
    expect(wordFor('launcher.trash', 'zh-CN')).toBe('移到回收站');
    setPlatform('MacIntel');
    expect(wordFor('launcher.trash', 'en')).toBe('Move to the Trash');
    expect(wordFor('launcher.reveal', 'zh-CN')).toBe('在访达中显示');
    setPlatform('Linux x86_64');
    expect(wordFor('launcher.reveal', 'es')).toBe('Mostrar en el gestor de archivos');
    expect(format('{n} of {n}', { n: 3 })).toBe('3 of 3');
  });

  // A refusal of the trash worded from its facts, with the platform's trash and file manager.
  it.each([
    ['Win32', 'en', { why: 'network' }, 'a.png cannot go to the Recycle Bin: it is on a network drive, where the Recycle Bin cannot keep it. It was left where it is; File Explorer can delete it for good'],
    ['Linux x86_64', 'en', { why: 'no-bin', drive: '/media/x' }, 'a.png cannot go to the trash: the trash cannot keep files of /media/x. It was left where it is; Files can delete it for good'],
    ['Linux x86_64', 'zh-CN', { why: 'removable' }, '“a.png”无法移到回收站：它在可移动驱动器上，回收站无法保存它。它仍在原处；可以用文件管理器把它彻底删除'],
    ['Linux x86_64', 'es', { why: 'no-volume', drive: '/srv' }, '«a.png» no puede ir a la papelera: el sistema no indicó en qué volumen está /srv, así que no se pudo comprobar la papelera. Se ha dejado donde está; el gestor de archivos puede borrarlo definitivamente'],
    ['Win32', 'en', { why: 'too-big', drive: 'D:', size: '12.5 GB', holds: '4 GB' }, 'a.png cannot go to the Recycle Bin: it is 12.5 GB, more than the Recycle Bin of D: holds (4 GB). It was left where it is; File Explorer can delete it for good'],
  ] as const)('a trash refusal on %s in %s: %j', (platform, lang, facts, want) => {
    setPlatform(platform);
    const e = new ApiError('the studio\'s own words', 409, { error: 'the studio\'s own words', code: 'recycle', name: 'a.png', ...facts });
    expect(recycleRefusal(e, (k) => wordFor(k, lang as Language))).toBe(want);
    setPlatform('Linux x86_64');
  });

  it('an answer that is no refusal of the trash gives no refusal text; one without its facts the studio\'s text', () => {
    const t = (k: string) => wordFor(k, 'en');
    expect(recycleRefusal(new ApiError('taken', 409, { error: 'taken' }), t)).toBeNull();
    expect(recycleRefusal(new Error('offline'), t)).toBeNull();
    expect(recycleRefusal(new ApiError('x cannot go', 409, { error: 'x cannot go', code: 'recycle' }), t)).toBe('x cannot go');
  });

  it('every language has the English keys (Japanese, Korean and Spanish all but the sign-in screens\' home)', async () => {
    const tables = await Promise.all(['en', 'zh-CN', 'ja', 'ko', 'es'].map((l) => import(`../../src/lib/words/${l}/index.ts`)));
    const keys = (t: any, p = ''): string[] => Object.entries(t).flatMap(([k, v]) =>
      typeof v === 'string' ? [p + k] : keys(v, `${p}${k}.`));
    const [en, ...others] = tables.map((m) => keys(m.default).sort());
    expect(others[0]).toEqual(en);
    // Of home, the account's reasons the subtitles panel gives too.
    const reasons = ['answered', 'expired', 'insecure', 'modelFailed', 'noCredits', 'signedOut', 'unreachable'].map((k) => `home.errors.${k}`);
    for (const o of others.slice(1)) expect(o).toEqual(en.filter((k) => !k.startsWith('home.') || reasons.includes(k)));
  });
});
