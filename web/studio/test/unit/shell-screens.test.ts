// The screens around the project page: the versions panel's refreshes, the settings dialog's
// sections and search, the tab menu, the proxy states with their notice, and the media pool's rules.
import { describe, expect, it } from 'vitest';
import { failureText, summaryParts, VersionsFeed, VERSIONS_PAGE, VERSIONS_SETTLE_MS, type VersionsDeps } from '../../src/editor/page/versions';
import { ApiError } from '../../src/lib/api';
import { freeSize, shownSection, visibleGroups } from '../../src/app/settings/sections';
import { desktopSystem } from '../../src/lib/desktop';
import { accountText, agentAction, agentGroups, agentText, cliControls, cliHint, clientText, connectFailure, connectLead, serviceRows } from '../../src/app/settings/bridgeRules';
import { tabMenuItems } from '../../src/editor/shell/tabMenu';
import { wordFor } from '../../src/lib/words';
import { batchEnds, spansOf, clipAsk, clipChoices, codecChoices, defaultFileOptions, defaultNleOptions, defaultVideoOptions, exportAsks, exportingShare, fileAsksOf, folderText, jobTitle, mergeJobs, nleAsk, rememberedChoices, sizeText, videoAsk } from '../../src/editor/exports/exportAsks';
import { cleanName, clipsUsing, endingOf, entriesIn, poolEntries, renameTo } from '../../src/editor/pool/pool';
import { ProxyWatch, PROXY_POLL_MS, filmVideos, preparingOf, proxiesReload, showsNewVideo, type PlayCheck, type ProxyAnswer, type ProxyDeps, type ProxyState } from '../../src/editor/page/proxies';

function fakeVersions() {
  const timers = new Map<number, { fn: () => void; ms: number }>();
  let next = 0;
  const answers: ((v: Record<string, any>) => void)[] = [];
  const calls: string[] = [];
  const deps: VersionsDeps = {
    list: (_id, limit, deleted) => { calls.push(`list ${limit}${deleted ? ' deleted' : ''}`); return new Promise((r) => answers.push(r)); },
    save: async (_id, message) => { calls.push(`save ${message}`); return { commit: 'c' }; },
    files: async (_id, commit) => { calls.push(`files ${commit}`); return { files: [{ path: 'film.html', change: 'modified' }] }; },
    preview: async (_id, commit) => ({ folder: `http://film/p/${commit}/`, doc: { stage: { w: 4, h: 3 } }, missing: [] }),
    checkout: async (_id, commit) => { calls.push(`checkout ${commit}`); return { commit, missing: ['assets/gone.png'] }; },
    film: async (_id, commit) => { calls.push(`film ${commit}`); return { commit }; },
    copy: async () => ({ project: { id: 'q', name: 'Film copy' }, missing: [] }),
    remove: async (_id, commits) => { calls.push(`delete ${commits.join(',')}`); return { commits }; },
    recover: async (_id, commits) => { calls.push(`recover ${commits.join(',')}`); return { commits }; },
    setTimeout: (fn, ms) => { timers.set(++next, { fn, ms }); return next; },
    clearTimeout: (h) => { timers.delete(h as number); },
  };
  let redraws = 0;
  const feed = new VersionsFeed('p', () => { redraws++; }, deps);
  const fire = () => { const all = [...timers.values()]; timers.clear(); for (const t of all) t.fn(); };
  return { feed, timers, answers, fire, calls, deps, redraws: () => redraws };
}
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('the versions panel', () => {
  it('reads on opening and on history events; film and files only while open, 400 ms after the last', async () => {
    const f = fakeVersions();
    f.feed.onEvent({ type: 'film' });
    expect(f.timers.size).toBe(0);
    f.feed.onEvent({ type: 'history' });
    expect(f.feed.reads).toBe(1);
    f.feed.setOpen(true);
    expect(f.feed.reads).toBe(2);
    f.feed.onEvent({ type: 'film' });
    f.feed.onEvent({ type: 'files' });
    f.feed.onEvent({ type: 'film-missing' });
    expect(f.timers.size).toBe(1);
    expect([...f.timers.values()][0].ms).toBe(VERSIONS_SETTLE_MS);
    f.fire();
    expect(f.feed.reads).toBe(3);
    f.feed.onEvent({ type: 'files' });
    f.feed.setOpen(false);
    expect(f.timers.size).toBe(0);
  });

  it('keeps only the newest answer, and a failure keeps the list with its reason', async () => {
    const f = fakeVersions();
    f.feed.setOpen(true);
    f.feed.refresh();
    const v = (commit: string) => ({ commit, parents: [], at: 1, kind: 'saved', name: '' });
    f.answers[1]({ status: { head: 'b', changes: null }, versions: [v('b'), v('a')], more: false });
    f.answers[0]({ status: null, versions: [v('old')], more: false });
    await tick();
    expect(f.feed.state.versions.map((x) => x.commit)).toEqual(['b', 'a']);
    const failing = new VersionsFeed('p', () => {}, { ...f.deps, list: async () => { throw new Error('no such project'); } });
    failing.state = f.feed.state;
    failing.refresh();
    await tick();
    expect(failing.state.error).toBe('no such project');
    expect(failing.state.versions).toHaveLength(2);
  });
});

describe('the versions panel\'s actions', () => {
  const v = (commit: string) => ({ commit, parents: [], at: 1, kind: 'named', name: commit });
  it('restores by saving unsaved changes first, then switching; a clean folder only switches', async () => {
    const f = fakeVersions();
    f.feed.setOpen(true);
    f.answers[0]({ status: { head: 'b', changes: { count: 2 } }, versions: [v('b'), v('a')], more: true });
    await tick();
    f.calls.length = 0;
    const r = await f.feed.restore('a', 'Before restoring “a”');
    expect(r).toEqual({ ok: true, value: { missing: ['assets/gone.png'] } });
    expect(f.calls).toEqual(['save Before restoring “a”', 'checkout a']);
    f.feed.state = { ...f.feed.state, status: { head: 'a', changes: null } };
    f.calls.length = 0;
    await f.feed.restore('b', 'x');
    expect(f.calls).toEqual(['checkout b']);
    // Without film.html there is nothing a version could keep: only the film comes back.
    f.feed.state = { ...f.feed.state, status: { head: 'a', changes: { count: 1 }, filmMissing: true } };
    f.calls.length = 0;
    expect(await f.feed.restore('b', 'x')).toEqual({ ok: true, value: { missing: [] } });
    expect(f.calls).toEqual(['film b']);
  });

  it('goes on when the changes were saved meanwhile, and stops when the keeping fails otherwise', async () => {
    const f = fakeVersions();
    f.feed.state = { status: { head: 'b', changes: { count: 1 } }, versions: [], more: false, deletedCount: 0, error: null };
    const nothing = new ApiError('nothing changed since the version checked out', 409, { code: 'nothing' });
    const missing = new ApiError('film.html is missing', 409, { code: 'missing-film' });
    const feed = new VersionsFeed('p', () => {}, { ...f.deps, save: async () => { throw nothing; } });
    feed.state = f.feed.state;
    expect((await feed.restore('a', 'k')).ok).toBe(true);
    const stuck = new VersionsFeed('p', () => {}, { ...f.deps, save: async () => { throw missing; } });
    stuck.state = f.feed.state;
    f.calls.length = 0;
    const r = await stuck.restore('a', 'k');
    expect(r.ok).toBe(false);
    expect(f.calls).toEqual([]);
  });

  it('follows the progress of the running action only, and runs one action at a time', async () => {
    const f = fakeVersions();
    let finish: (v: Record<string, any>) => void = () => {};
    const feed = new VersionsFeed('p', () => {}, { ...f.deps, copy: () => new Promise((r) => { finish = r; }) });
    feed.onEvent({ type: 'history-progress', op: 'copy', phase: 'write', done: 1, total: 4 });
    expect(feed.work).toBeNull();
    const copying = feed.copy('a', '');
    feed.onEvent({ type: 'history-progress', op: 'copy', phase: 'write', done: 3, total: 4 });
    feed.onEvent({ type: 'history-progress', op: 'checkout', phase: 'write', done: 9, total: 9 });
    expect(feed.work).toMatchObject({ op: 'copy', commit: 'a', phase: 'write', done: 3, total: 4 });
    expect((await feed.remove('a')).ok).toBe(false);
    finish({ project: { id: 'q', name: 'Film copy' }, missing: ['x'] });
    expect(await copying).toEqual({ ok: true, value: { project: { id: 'q', name: 'Film copy' }, missing: ['x'] } });
    expect(feed.work).toBeNull();
  });

  it('grows a page at a time, reads each version\'s files once, and forgets a deleted preview', async () => {
    const f = fakeVersions();
    f.feed.setOpen(true);
    f.answers[0]({ status: { head: 'b', changes: null }, versions: [v('b'), v('a')], more: true });
    for (let i = 0; i < 5; i++) await tick();
    f.feed.refresh();
    f.answers[1]({ status: { head: 'b', changes: null }, versions: [v('b'), v('a')], more: true });
    for (let i = 0; i < 5; i++) await tick();
    expect(f.calls.filter((c) => c.startsWith('files'))).toEqual(['files b', 'files a']);
    f.feed.more();
    expect(f.calls.at(-1)).toBe(`list ${2 * VERSIONS_PAGE}`);
    await f.feed.preview('a');
    expect(f.feed.previewing).toMatchObject({ commit: 'a', folder: 'http://film/p/a/', missing: [] });
    await f.feed.remove('a');
    expect(f.feed.previewing).toBeNull();
  });

  it('lists the deleted versions on asking, again with every read while shown, and brings one back', async () => {
    const f = fakeVersions();
    f.feed.setOpen(true);
    f.answers[0]({ status: { head: 'b', changes: null }, versions: [v('b')], more: false, deletedCount: 1 });
    await tick();
    expect(f.feed.state.deletedCount).toBe(1);
    f.feed.showDeleted(true);
    expect(f.calls.at(-1)).toBe('list 1000 deleted');
    f.answers[1]({ status: null, versions: [v('a')], more: false });
    await tick();
    expect(f.feed.deleted?.map((x) => x.commit)).toEqual(['a']);
    f.feed.refresh();
    f.answers[2]({ status: { head: 'b', changes: null }, versions: [v('b')], more: false, deletedCount: 1 });
    await tick();
    expect(f.calls.filter((c) => c.endsWith('deleted'))).toHaveLength(2);
    expect((await f.feed.recover('a')).ok).toBe(true);
    expect(f.calls.at(-1)).toBe('recover a');
    f.feed.showDeleted(false);
    expect(f.feed.deleted).toBeNull();
  });

  it('says the studio\'s refusals in the person\'s words, and the summary\'s counts worth a word', () => {
    const t = (k: string) => wordFor(k, 'en');
    expect(failureText(new ApiError('there are changes: commit or discard them first', 409, { code: 'dirty' }), 'restore', t)).toMatch(/^The project changed again while it was being restored/);
    expect(failureText(new ApiError('the version currently in use cannot be deleted', 409, { code: 'current' }), 'delete', t)).toBe('This is the version the project is on now, so it can’t be deleted.');
    expect(failureText(new ApiError('disk full', 500, {}), 'copy', t)).toBe('Copying failed: disk full');
    expect(summaryParts({ scenes: { added: 0, removed: 1, edited: 2 }, sounds: { added: 1, removed: 0, edited: 0 }, stage: true, other: false }))
      .toEqual([{ key: 'versions.scenesRemoved', n: 1 }, { key: 'versions.scenesEdited', n: 2 }, { key: 'versions.soundsAdded', n: 1 }, { key: 'versions.stageChanged', n: 1 }]);
  });
});

describe('the settings dialog', () => {
  const browser = null;
  const desktop = { cli: {}, agents: {} } as never;
  it('lists the sections the bridge has, in their groups', () => {
    expect(visibleGroups(browser, '', 'en').map((g) => g.ids)).toEqual([['general', 'providers', 'models'], ['shortcuts', 'advanced', 'developer']]);
    expect(visibleGroups(desktop, '', 'en')[0].ids).toEqual(['general', 'agents', 'cli', 'providers', 'models']);
  });

  it.each([
    ['proxy', 'en', ['advanced']],
    ['  PROXY ', 'en', ['advanced']],
    ['代理', 'zh-CN', ['advanced']],
    ['代理', 'en', []],
    ['zzz', 'en', []],
    ['Projects folder', 'en', ['general']],
  ] as const)('searching %j in %s finds %j', (q, lang, ids) => {
    expect(visibleGroups(browser, q, lang).flatMap((g) => g.ids)).toEqual(ids);
  });

  it('shows the chosen section while it is listed, else the first', () => {
    const groups = visibleGroups(browser, 'proxy', 'en');
    expect(shownSection(groups, 'general')).toBe('advanced');
    expect(shownSection(visibleGroups(browser, '', 'en'), 'developer')).toBe('developer');
    expect(shownSection([], 'general')).toBe(null);
    expect(wordFor('settings.noMatch', 'en')).toBe('No settings match');
  });

  it.each([[250e9, '250 GB'], [12.345e9, '12.3 GB'], [5e8, '500 MB'], [1000, '1 MB']] as const)('%d bytes free read %s', (b, text) => {
    expect(freeSize(b)).toBe(text);
  });

  it.each([
    ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/131.0', { os: 'win', arch: 'x64' }],
    ['Mozilla/5.0 (Windows NT 10.0; ARM64) AppleWebKit/537.36 Chrome/131.0', { os: 'win', arch: 'arm64' }],
    ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 Safari/605.1.15', { os: 'mac', arch: 'x64' }],
    ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 HeadlessChrome/131.0', {}],
    ['Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/537.36 Chrome/131.0', {}],
    ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 Chrome/131.0', {}],
    ['Mozilla/5.0 (X11; Linux i686) Gecko/20100101 Firefox/128.0', {}],
  ] as const)('the desktop download for %s', (ua, system) => {
    expect(desktopSystem(ua)).toEqual(system);
  });
});

describe('the bridge sections of the settings', () => {
  const t = (k: string) => wordFor(k, 'en');
  const cli = (o: Record<string, unknown>) => ({ program: '/opt/fw/frindlewick', installed: '', onPath: false, conflict: '', supported: true, removable: false, transient: false, note: '', ...o }) as never;

  it.each([
    [{}, false, 'Once installed, you can run frindlewick in a terminal, and agents outside the app can find it.', 'install'],
    [{}, true, 'Once installed, you can run frindlewick in a terminal, and agents outside the app can find it.', 'install installUser'],
    [{ conflict: '/usr/local/bin' }, false, '/usr/local/bin already has another frindlewick. It will not be replaced.', 'installUser'],
    [{ installed: '/usr/local/bin/frindlewick', removable: true }, false, 'Installed: /usr/local/bin/frindlewick', 'uninstall'],
    [{ installed: '/usr/bin/frindlewick' }, false, 'Installed: /usr/bin/frindlewick', ''],
    [{ transient: true }, false, 'Frindlewick is running from its disk image or a temporary location. Move it into Applications, then open it again to install the command line tool.', 'install'],
    [{ supported: false, note: 'Only on Linux with a home folder' }, false, 'Only on Linux with a home folder', ''],
  ] as const)('the tool %j (last install cancelled: %s) reads %j with %j', (o, cancelled, hint, buttons) => {
    expect(cliHint(cli(o), t)).toBe(hint);
    const c = cliControls(cli(o), cancelled);
    expect(Object.keys(c).filter((k) => c[k as keyof typeof c]).join(' ')).toBe(buttons);
  });

  it('describes each outside agent program by its state and words the connect answers', () => {
    const c = (state: string, o = {}) => ({ id: 'claude', name: 'Claude Code', file: '~/.claude.json', state, detail: 'x', ...o });
    expect(['missing', 'ready', 'connected', 'stale', 'other', 'transient', 'broken'].map((s) => clientText(c(s), t))).toEqual([
      'Could not find Claude Code on this computer', 'Will write to ~/.claude.json', 'Connected',
      'Claude Code has a frindlewick server that points to where this app used to be: x',
      'Claude Code already has an MCP server named frindlewick. It will not be replaced: x',
      'Frindlewick is running from its disk image or a temporary location. Move it into Applications and open it again, then connect.',
      'Could not read ~/.claude.json. It will not be changed: x',
    ]);
    expect(connectLead(c('ready', { how: 'command' }), t)).toBe('Will run:');
    expect(connectLead(c('stale'), t)).toBe('Will replace the old entry in ~/.claude.json with:');
    expect(connectLead(c('ready'), t)).toBe('Will write to ~/.claude.json:');
    expect(connectFailure({ ok: true }, c('ready'), t)).toBe(null);
    expect(connectFailure({ ok: false, code: 'exists' }, c('ready'), t)).toBe('Claude Code already has a frindlewick server. It was left alone.');
    expect(connectFailure({ ok: false, code: 'unsupported' }, c('ready'), t)).toBe(clientText(c('transient'), t));
    expect(connectFailure({ ok: false, code: 'failed', error: 'disk full' }, c('ready'), t)).toBe('Could not connect Claude Code: disk full');
  });

  it('groups the agents: own ones first in their order, shown known ones, the rest under more; unknown left out', () => {
    const list = [
      { id: 'cursor', shown: false }, { id: 'claude' }, { id: 'kimi', shown: true }, { id: 'mystery', shown: true },
      { id: 'byok' }, { id: 'codex' }, { id: 'qwen', shown: true },
    ];
    const g = agentGroups(list);
    expect(g.yours.map((a) => a.id)).toEqual(['codex', 'claude', 'byok', 'kimi', 'qwen']);
    expect(g.more.map((a) => a.id)).toEqual(['cursor']);
  });

  it.each([
    [{ email: 'ann@x.io', org: "ann@x.io's Organization", plan: 'pro' }, 'ann@x.io · Pro'],
    [{ email: 'ann@x.io', org: 'Studio Nine', plan: 'team' }, 'Studio Nine · ann@x.io · Team'],
    [{ method: 'api-key' }, 'API key'],
    [{ method: 'chatgpt', plan: 'plus' }, 'Plus · ChatGPT account'],
    [{ method: 'console', email: 'b@y.io' }, 'b@y.io'],
  ] as const)('the account %j reads %j', (account, text) => {
    expect(accountText(account, t)).toBe(text);
  });

  it('describes agents by status and picks their main action', () => {
    const has = (m: string) => m !== 'cancelSignIn';
    const cases: [Record<string, unknown>, string, string | null][] = [
      [{ status: 'off', shown: true }, 'Not connected', 'connect:connect'],
      [{ status: 'off' }, 'Connection component found. Ready to connect.', 'connect:connect'],
      [{ status: 'sign-in' }, 'Not signed in', 'signInConnect:connect'],
      [{ status: 'waiting' }, 'Waiting for you to sign in…', 'cancel:disconnect'],
      [{ status: 'missing', setupRequired: 'code-tab' }, 'Open the Code tab in Claude to initialize its connection component.', 'openClaude:openSetup'],
      [{ status: 'missing', installing: true, installer: true }, 'Installing the connection component… It will be detected automatically.', 'installComponent:install'],
      [{ status: 'missing', app: 'Cursor' }, 'Found the Cursor desktop app. A connection component is needed.', null],
      [{ status: 'missing' }, 'Connection component not found', null],
      [{ status: 'ready', connectionIssue: { kind: 'quota' } }, 'The current model has no quota left', null],
      [{ status: 'off', connectionIssue: { kind: 'auth' } }, 'The current model needs credentials', 'connect:connect'],
      [{ status: 'unavailable' }, 'Not available yet: coming in an update', null],
    ];
    for (const [a, text, action] of cases) {
      const agent = { id: 'x', ...a };
      expect(agentText(agent, t)).toBe(text);
      const got = agentAction(agent, has);
      expect(got === null || got === 'spinner' ? got : `${got.word}:${got.member}`).toBe(action);
    }
    expect(agentAction({ id: 'x', status: 'checking' }, has)).toBe('spinner');
  });

  it('shows services only for a connected account, each verb with models, the first model by default', () => {
    expect(serviceRows(null)).toBe(null);
    expect(serviceRows({ providers: [{ id: 'home', source: null, models: {} }] })).toBe(null);
    const models = { image: [{ id: 'p1' }, { id: 'p2' }], video: [{ id: 'v1' }] };
    expect(serviceRows({ providers: [{ id: 'home', source: 'file', models }], use: { image: 'home', video: null }, model: { image: 'p2' } })).toEqual([
      { verb: 'image', models: models.image, on: true, model: 'p2' },
      { verb: 'video', models: models.video, on: false, model: 'v1' },
    ]);
  });
});

describe('the tab menu', () => {
  const tab = (id: string) => ({ id, projectId: id, title: id, active: false, working: false, asking: false, exporting: null });
  const labels = (items: ReturnType<typeof tabMenuItems>) => items.map((i) => (i === 'separator' ? '-' : `${i.label}${i.disabled ? ' (off)' : ''}`));
  const act = { rename: () => {}, cover: () => {}, reveal: () => {}, close: () => {} };
  const t = (k: string) => wordFor(k, 'en');
  it('offers the cover on the own tab only, and disables closing what is not there', () => {
    expect(labels(tabMenuItems([tab('a')], 0, true, t, act))).toEqual([
      'Rename', 'Use this frame as the cover', 'Reveal in Files', '-', 'Close tab', 'Close other tabs (off)', 'Close tabs to the right (off)',
    ]);
    expect(labels(tabMenuItems([tab('a'), tab('b'), tab('c')], 1, false, t, act)).slice(-3)).toEqual([
      'Close tab', 'Close other tabs', 'Close tabs to the right',
    ]);
  });
  it('closes the others or those to the right', () => {
    const closed: string[][] = [];
    const items = tabMenuItems([tab('a'), tab('b'), tab('c')], 1, false, t, { ...act, close: (ids) => closed.push(ids) });
    for (const i of items) if (i !== 'separator' && i.label.startsWith('Close')) i.onSelect();
    expect(closed).toEqual([['b'], ['a', 'c'], ['c']]);
  });
});

describe('proxy states', () => {
  function fakeProxies(replies: ProxyAnswer[], plays: (c: PlayCheck) => boolean) {
    const posts: string[][] = [];
    const timers: { fn: () => void; ms: number }[] = [];
    const seen: { states: Record<string, ProxyState>; reload: boolean }[] = [];
    const deps: ProxyDeps = {
      post: async (_id, undecoded) => { posts.push([...undecoded]); return replies[Math.min(posts.length - 1, replies.length - 1)]; },
      plays: async (c) => plays(c),
      setTimeout: (fn, ms) => { timers.push({ fn, ms }); return timers.length; },
      clearTimeout: () => {},
    };
    const watch = new ProxyWatch('p', { onStates: (states, reload) => seen.push({ states, reload }) }, deps);
    return { watch, posts, timers, seen };
  }
  const settle = async () => { for (let i = 0; i < 10; i++) await tick(); };

  it('posts again at once with a video the browser cannot decode, then every 1.5 s while it is made', async () => {
    const hevc = { type: 'video/mp4; codecs="hvc1.1.6.L93.B0"', width: 1280, height: 720, fps: 25 };
    const f = fakeProxies([
      { states: {}, checks: { 'assets/a.mov': hevc } },
      { states: { 'assets/a.mov': { state: 'making', needed: true, ratio: 0.25 } }, checks: { 'assets/a.mov': hevc } },
      { states: { 'assets/a.mov': { state: 'ready', needed: true } }, checks: { 'assets/a.mov': hevc } },
    ], (c) => !c.type.includes('hvc1'));
    f.watch.ask(new Set(['assets/a.mov']));
    await settle();
    expect(f.posts).toEqual([[], ['assets/a.mov']]);
    expect(f.seen.map((s) => s.reload)).toEqual([false, true]);  // it became needed
    expect(f.timers.map((t) => t.ms)).toEqual([PROXY_POLL_MS]);
    f.timers[0].fn();
    await settle();
    expect(f.posts).toHaveLength(3);
    expect(f.seen[2].reload).toBe(true);  // the film origin now serves the proxy
    expect(f.timers).toHaveLength(1);  // nothing on its way: no further asking
  });

  it('asks about the film\'s videos wherever they are, and again when the film shows a new one', () => {
    const film = (...clips: object[]) => ({ tracks: [{ clips }] });
    const shown = film({ src: 'footage/a.mov' }, { src: 'b.mp4' }, { src: 'assets/v.mp4', sound: true }, { src: 'shots/s.html' });
    expect([...filmVideos(shown)]).toEqual(['footage/a.mov', 'b.mp4']);
    expect(showsNewVideo(film({ src: 'b.mp4' }), shown)).toBe(true);
    expect(showsNewVideo(shown, film({ src: 'b.mp4' }, { src: 'footage/a.mov' }))).toBe(false);
    expect(showsNewVideo(shown, film({ src: 'assets/v.mp4', sound: true }))).toBe(false);
    expect(showsNewVideo(null, film({ src: 'x.webm' }))).toBe(true);
  });

  it('reloads the preview when a used source gets a ready proxy, not for others', () => {
    const used = new Set(['assets/a.mp4']);
    expect(proxiesReload({ 'assets/a.mp4': { state: 'making' } }, { 'assets/a.mp4': { state: 'ready' } }, used)).toBe(true);
    expect(proxiesReload({}, { 'assets/b.mp4': { state: 'ready' } }, used)).toBe(false);
    expect(proxiesReload({ 'assets/a.mp4': { state: 'ready' } }, { 'assets/a.mp4': { state: 'ready' } }, used)).toBe(false);
  });

  it.each([
    [{ state: 'waiting', needed: true }, { kind: 'waiting', percent: 0, reason: '' }],
    [{ state: 'making', needed: true, ratio: 0.426 }, { kind: 'making', percent: 43, reason: '' }],
    [{ state: 'failed', needed: true, reason: 'spawn ffmpeg ENOENT' }, { kind: 'failed', percent: 0, reason: 'spawn ffmpeg ENOENT' }],
    [{ state: 'making', ratio: 0.5 }, null],
    [{ state: 'ready', needed: true }, null],
  ] as const)('a clip whose proxy is %j shows %j', (state, notice) => {
    expect(preparingOf(state as ProxyState)).toEqual(notice);
  });
});

describe('the media pool', () => {
  const listing = {
    files: [
      { path: 'assets/b.mp4', kind: 'video', size: 9, mtime: 20 },
      { path: 'assets/a.png', kind: 'image', size: 5, mtime: 30, added: 10 },
      { path: 'assets/music/song 10.mp3', kind: 'audio', mtime: 1 },
      { path: 'assets/fonts/x.woff2', kind: 'other', mtime: 1 },
      { path: 'assets/notes.KEYNOTE', kind: 'other', mtime: 40 },
    ],
    pages: [{ path: 'shots/intro/index.html', kind: 'page', mtime: 5 }, { path: 'shots/outro.htm', kind: 'page', mtime: 6 }],
    folders: ['assets/music', 'assets/music/old', 'assets/fonts'],
  };
  const facts = new Map([['assets/b.mp4', { durationMs: 2500.4, w: 640, h: 360, fps: 25 }]]);

  it('makes entries of assets and pages, without font folders, oldest first in the open folder', () => {
    const entries = poolEntries(listing, facts, { 'assets/b.mp4': { state: 'making', ratio: 0.5 } });
    expect(entries.map((e) => [e.path, e.name, e.dir, e.kind])).toEqual([
      ['assets/b.mp4', 'b.mp4', '', 'video'], ['assets/a.png', 'a.png', '', 'image'],
      ['assets/music/song 10.mp3', 'song 10.mp3', 'music', 'audio'], ['assets/notes.KEYNOTE', 'notes.KEYNOTE', '', 'other'],
      ['shots/intro/index.html', 'intro', '', 'mg'], ['shots/outro.htm', 'outro', '', 'mg'],
    ]);
    expect(entries[0]).toMatchObject({ durationMs: 2500, w: 640, proxy: { state: 'making' } });
    const top = entriesIn(entries, listing, '');
    expect(top.folders).toEqual(['music']);
    expect(top.files.map((f) => f.name)).toEqual(['intro', 'outro', 'a.png', 'b.mp4', 'notes.KEYNOTE']);
    expect(entriesIn(entries, listing, 'music').folders).toEqual(['music/old']);
    expect(endingOf('notes.KEYNOTE')).toBe('KEYNOTE');
    expect(endingOf('archive.tar.verylongending')).toBe('');
  });

  it.each([
    ['talk.mp4', 'talk', { to: 'talk.mp4', same: true, kindChange: false }],
    ['talk.mp4', 'talk.png', { to: 'talk.png', same: false, kindChange: true }],
    ['talk.mp4', 'a/b', { to: 'a b.mp4', same: false, kindChange: false }],
    ['talk.mp4', '  ..hidden ', { to: 'hidden.mp4', same: false, kindChange: false }],
    ['talk.mp4', '', { to: 'talk.mp4', same: true, kindChange: false }],
  ] as const)('renaming %s to %j', (from, typed, out) => {
    expect(renameTo(from, typed)).toEqual(out);
  });

  it('cuts a long name keeping its ending, and finds the clips a deletion takes', () => {
    const long = cleanName(`${'x'.repeat(200)}.mp4`);
    expect(long).toHaveLength(120);
    expect(long.endsWith('.mp4')).toBe(true);
    const film = { tracks: [{ clips: [{ id: 'a', src: 'assets/music/song 10.mp3' }, { id: 'b', src: 'assets/b.mp4' }, { id: 'c', src: 'assets/musical.mp3' }] }] };
    expect(clipsUsing(film, ['assets/music'])).toEqual(['a']);
    expect(clipsUsing(film, ['assets/b.mp4'])).toEqual(['b']);
  });
});

describe('the export center', () => {
  const job = (id: string, at: number, status: string, progress = 0) =>
    ({ id, project: 'p', name: 'Trailer', kind: 'video', status, progress, phase: null, framesDone: 0, framesTotal: 0, outputs: [], at });
  it('offers video, sound, stills and a poster of the playhead, held inside the film', () => {
    expect(exportAsks(1234.4, 5000).map((a) => a.ask)).toEqual([
      { kind: 'gif', width: 640, fps: 15 }, { kind: 'stills', format: 'png' },
      { kind: 'poster', at: 1.234, format: 'png' }, { kind: 'slides', format: 'pptx' },
    ]);
    expect(exportAsks(9000, 5000)[2].ask.at).toBe(4.999);
    expect(exportAsks(-5, 5000)[2].ask.at).toBe(0);
    // The options chosen, and the subtitles burnt into every kind that draws pictures.
    const chosen = { gifWidth: 320, gifFps: 10, stillsFormat: 'jpg', stillsAs: 'files', posterFormat: 'jpg', slidesFormat: 'pdf', burn: true } as const;
    expect(exportAsks(0, 5000, chosen).map((a) => a.ask)).toEqual([
      { kind: 'gif', width: 320, fps: 10, burnSubtitles: true },
      { kind: 'stills', format: 'jpg', as: 'files', burnSubtitles: true }, { kind: 'poster', at: 0, format: 'jpg', burnSubtitles: true },
      { kind: 'slides', format: 'pdf', burnSubtitles: true },
    ]);
  });

  it('reads a range or several parts for the video and the GIF, and says what is wrong with them', () => {
    const none = { from: '', to: '' };
    expect(spansOf({ ...none, parts: '0-1.5, 3 – 4;6-7' }, 9000)).toEqual([[0, 1.5], [3, 4], [6, 7]]);
    expect(spansOf({ from: '1', to: '', parts: ' , ' }, 5000)).toEqual([[1, 5]]);
    expect(spansOf({ ...none, parts: '' }, 5000)).toBeNull();
    for (const parts of ['2-1', '1-1', '1', 'a-b', '-1-2', '1-2-3', Array.from({ length: 101 }, (_, i) => `${i}-${i + 0.5}`).join(',')])
      expect(spansOf({ ...none, parts }, 5000), parts).toEqual({ bad: 'exports.video2.badParts' });
    expect(spansOf({ from: '1', to: '', parts: '2-3' }, 5000)).toEqual({ bad: 'exports.video2.rangeOrParts' });
    expect(spansOf({ from: '3', to: '2' }, 5000)).toEqual({ bad: 'exports.video2.badRange' });
    // One part is a range; several are ranges, in the video's ask and the GIF's.
    expect(videoAsk(25, { ...defaultVideoOptions, parts: '1-2' }, 5000, false)).toEqual({ kind: 'video', fps: 25, quality: 'high', range: [1, 2] });
    expect(videoAsk(25, { ...defaultVideoOptions, parts: '3-4, 1-2' }, 5000, false)).toEqual({ kind: 'video', fps: 25, quality: 'high', ranges: [[3, 4], [1, 2]] });
    const gif = (o: object) => exportAsks(0, 5000, { gifWidth: 320, gifFps: 10, stillsFormat: 'png', stillsAs: 'auto', posterFormat: 'png', slidesFormat: 'pptx', burn: false, ...o })[0];
    expect(gif({ gifParts: '0-0.3, 0.6-1' })).toEqual({ word: 'exports.gif', ask: { kind: 'gif', width: 320, fps: 10, ranges: [[0, 0.3], [0.6, 1]] } });
    expect(gif({ gifFrom: '0.5' })).toEqual({ word: 'exports.gif', ask: { kind: 'gif', width: 320, fps: 10, range: [0.5, 5] } });
    expect(gif({ gifFrom: '2', gifTo: '1' }).bad).toBe('exports.video2.badRange');
  });

  it('sums a batch up only once every item has ended, in the order asked, with each file or reason', () => {
    const ended = [
      { ...job('c', 3, 'failed'), error: 'this film has no subtitles' }, { ...job('b', 2, 'cancelled'), error: 'cancelled' },
      { ...job('a', 1, 'done'), out: '/home/ann/exports/film.mp4' }, job('x', 4, 'done'),
    ];
    expect(batchEnds(ended, { ids: ['a', 'b', 'c'], titles: ['Video', 'GIF'] })).toEqual([
      { id: 'a', title: 'Video', status: 'done', file: '/home/ann/exports/film.mp4' },
      { id: 'b', title: 'GIF', status: 'cancelled' },
      // Without its row's title an item is called as its job's row is.
      { id: 'c', title: 'Trailer', status: 'failed', reason: 'this film has no subtitles' },
    ]);
    // An item still waiting or running, or one not known yet, holds the summary back.
    expect(batchEnds([...ended.slice(0, 3), job('d', 5, 'running')], { ids: ['a', 'd'], titles: [] })).toBeNull();
    expect(batchEnds(ended, { ids: ['a', 'gone'], titles: [] })).toBeNull();
    expect(batchEnds(ended, { ids: [], titles: [] })).toBeNull();
    // A draft is called by its folder, not by the file every draft has.
    expect(jobTitle({ ...job('n', 6, 'done'), kind: 'nle', out: '/d/Drafts/film 2/draft_info.json' })).toBe('film 2');
    // With the words, a Jianying or CapCut draft says whose it is, running (no folder yet) or done.
    const words = (k: string) => ({ 'exports.nleKinds.jianying': 'Jianying draft', 'exports.nleKinds.capcut': 'CapCut draft' })[k] ?? k;
    expect(jobTitle({ ...job('n', 6, 'done'), kind: 'nle', ask: { format: 'jianying' }, out: '/d/Drafts/Untitled 2/draft_info.json' }, words)).toBe('Untitled 2 · Jianying draft');
    expect(jobTitle({ ...job('n', 6, 'running'), kind: 'nle', name: 'Untitled', ask: { format: 'capcut' } }, words)).toBe('Untitled · CapCut draft');
    expect(jobTitle({ ...job('n', 6, 'done'), kind: 'nle', ask: { format: 'fcpxml' }, out: '/e/film · Final Cut Pro/film.fcpxml' }, words)).toBe('film.fcpxml');
    expect(jobTitle({ ...job('n', 6, 'done'), kind: 'nle', out: '/e/film · Final Cut Pro/film.fcpxml' })).toBe('film.fcpxml');
  });

  it('offers the subtitles and the project, with its history only when it has one', () => {
    const sizes = { work: 1200, history: 52_000, chat: null, logs: null };
    expect(fileAsksOf(defaultFileOptions, sizes)).toEqual({ subtitles: { kind: 'subtitles', format: 'srt' }, audio: { kind: 'audio' }, project: { kind: 'project' } });
    const chosenFiles = { subtitles: 'vtt', sound: 'mp3', stems: true, projectAs: 'folder', parts: ['history', 'chat'] } as const;
    expect(fileAsksOf({ ...chosenFiles, parts: [...chosenFiles.parts] }, { ...sizes, chat: null })).toEqual({
      subtitles: { kind: 'subtitles', format: 'vtt' }, audio: { kind: 'audio', format: 'mp3', stems: true },
      // A part the project does not have is left out of the ask.
      project: { kind: 'project', as: 'folder', parts: ['history'] },
    });
    // The video row's choices: the defaults stay out of the ask, but for the quality, which goes with
    // every codec it shapes; a range is the film's seconds.
    expect(videoAsk(25, defaultVideoOptions, 5000, false)).toEqual({ kind: 'video', fps: 25, quality: 'high' });
    expect(videoAsk(25, { codec: 'hevc', quality: 'standard', frame: '9:16', fill: 'cover', shortEdge: 720, from: '1,5', to: '', sidecar: 'vtt', loudness: -14 }, 5000, true))
      .toEqual({ kind: 'video', fps: 25, codec: 'hevc', quality: 'standard', frame: '9:16', fill: 'cover', shortEdge: 720, range: [1.5, 5], sidecar: 'vtt', loudness: -14, burnSubtitles: true });
    for (const codec of ['prores422hq', 'prores4444', 'png'])
      expect(videoAsk(25, { ...defaultVideoOptions, codec, quality: 'master' }, 5000, false)).toEqual({ kind: 'video', fps: 25, codec });
    for (const [from, to] of [['3', '2'], ['x', ''], ['', '-1']])
      expect(videoAsk(25, { ...defaultVideoOptions, from, to }, 5000, false)).toEqual({ kind: 'video', fps: 25, quality: 'high' });
    // PNG frames are offered everywhere; HEVC with alpha only where the computer has its encoder.
    expect(codecChoices({})).toEqual(['', 'hevc', 'vp9', 'prores422hq', 'prores4444', 'png']);
    expect(codecChoices({ hevc: false, vp9: false, prores: false, hevcAlpha: true })).toEqual(['', 'hevc_alpha', 'png']);
    expect(nleAsk('fcpxml', defaultNleOptions)).toEqual({ kind: 'nle', format: 'fcpxml' });
    expect(nleAsk('xml', { fps: 30, audio: 'stems', media: 'link', subtitles: false })).toEqual({ kind: 'nle', format: 'xml', fps: 30, audio: 'stems', media: 'link', subtitles: false });
    // The choices kept from the last opening: values of another type, or a store that cannot be read, give the defaults.
    const kept = rememberedChoices(JSON.stringify({ video: { codec: 'vp9', shortEdge: '720', quality: '' }, clip: { scale: 2 }, files: { parts: ['chat', 3] }, into: '~/Out' }));
    expect([kept.video.codec, kept.video.shortEdge, kept.video.quality, kept.clip.scale, kept.files.parts, kept.into]).toEqual(['vp9', 0, 'high', 2, [], '~/Out']);
    expect(rememberedChoices('{not json').video).toEqual(defaultVideoOptions);
    expect(rememberedChoices('null').into).toBe('');
    expect(['/home/ann/Desktop', '/root/exports', '/homeless/x', '/mnt/usb'].map(folderText)).toEqual(['~/Desktop', '~/exports', '/homeless/x', '/mnt/usb']);
    const titled = (out?: string) => jobTitle({ ...job('a', 1, 'running'), name: 'Trip', out });
    expect([titled(), titled('/x/.Trip.partial-42-0123456789ab.zip'), titled('/x/Trip 2.zip'), titled('/x/.profile')])
      .toEqual(['Trip', 'Trip', 'Trip 2.zip', '.profile']);
    expect([0, 999, 1000, 12_345, 3_400_000, 1.25e9].map(sizeText)).toEqual(['0 B', '999 B', '1.0 KB', '12 KB', '3.4 MB', '1.3 GB']);
  });

  it('offers a video of each clip that shows a picture, once each, in track order', () => {
    const film = { stage: { w: 640, h: 360 }, tracks: [
      { clips: [{ id: 'title', src: 'shots/title.html' }, { id: 'card', src: 'still.png' }, { src: 'shots/no-id.html' }] },
      { clips: [{ id: 'take', src: 'assets/take.mp4' }, { id: 'take', src: 'assets/again.mp4' }, { id: 'vo', src: 'assets/take.mp4', sound: true }] },
      { clips: [{ id: 'tone', src: 'tone.m4a' }] },
    ] };
    expect(clipChoices(film)).toEqual(['title', 'card', 'take']);
    expect([clipChoices(null), clipChoices({ tracks: 'x' }), clipChoices({ tracks: [{ clips: null }] })]).toEqual([[], [], []]);
    expect(clipAsk('card', 25)).toEqual({ kind: 'video', clip: 'card', fps: 25 });
    expect(clipAsk('card', 25, { scale: 0.5 })).toEqual({ kind: 'video', clip: 'card', fps: 25, scale: 0.5 });
  });

  it('keeps the newest copy of each job, newest job first, and the running share for the tab', () => {
    let jobs = mergeJobs([], [job('a', 1, 'waiting'), job('b', 2, 'waiting')]);
    jobs = mergeJobs(jobs, [job('a', 1, 'running', 0.4)]);
    expect(jobs.map((j) => `${j.id}:${j.status}`)).toEqual(['b:waiting', 'a:running']);
    // The running job's share: the newer one still waiting counts for nothing.
    expect(exportingShare(jobs)).toBe(0.4);
    expect(exportingShare(mergeJobs(jobs, [job('b', 2, 'cancelled')]))).toBe(0.4);
    expect(exportingShare([job('a', 1, 'done', 1)])).toBe(null);
    expect(exportingShare([job('b', 2, 'waiting')])).toBe(null);
    // Two running: the mean, floored to two decimals.
    expect(exportingShare([job('a', 1, 'running', 0.5), job('b', 2, 'running', 0.29)])).toBe(0.39);
    expect(exportingShare([job('a', 1, 'running', 0.29), job('b', 2, 'running', 0.29)])).toBe(0.29);
    // A start's reply that comes after the job's own events of its end, or of more progress, is behind them.
    expect(mergeJobs([job('a', 1, 'done', 1)], [job('a', 1, 'waiting')])[0].status).toBe('done');
    expect(mergeJobs([job('a', 1, 'running', 0.5)], [job('a', 1, 'running', 0.2)])[0].progress).toBe(0.5);
    expect(mergeJobs([job('a', 1, 'running', 0.5)], [job('a', 1, 'failed', 0.5)])[0].status).toBe('failed');
  });
});

