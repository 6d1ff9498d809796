import { describe, expect, it, vi } from 'vitest';
import {
  ChatPanelState, FOLDER_TYPE, PageChat, chatMembers, checkCommand, droppedFolderPath, droppedItems, dropPaths, hasTabs, leaveGoneProject, listen, openProject,
  panelOf, panelWidth, pickFolder, readHost, type StudioHost,
} from '../../src/lib/host';

describe('the desktop bridge and its fallbacks', () => {
  it('reads the bridge only when it is an object', () => {
    expect(readHost({})).toBeNull();
    expect(readHost({ frindlewickHost: 1 })).toBeNull();
    const h = { version: 1 };
    expect(readHost({ frindlewickHost: h })).toBe(h);
  });

  it('opens projects and leaves gone ones through tabs, else by navigating', () => {
    const nav = vi.fn();
    openProject(null, 'p1', nav);
    expect(nav).toHaveBeenCalledWith('/projects/p1');
    leaveGoneProject(null, nav);
    expect(nav).toHaveBeenLastCalledWith('/', true);
    const open = vi.fn();
    const report = vi.fn();
    const host: StudioHost = { version: 1, tabs: { open, report } };
    nav.mockClear();
    openProject(host, 'p2', nav);
    leaveGoneProject(host, nav);
    expect(open).toHaveBeenCalledWith('p2');
    expect(report).toHaveBeenCalledWith({ gone: true });
    expect(nav).not.toHaveBeenCalled();
    expect(hasTabs({ version: 1 })).toBe(false);
  });

  it('picks folders natively when it can, and a failing dialog gives null', async () => {
    expect(await pickFolder({ folders: { pick: async () => '/home/me/film' } }, { title: 't' })).toBe('/home/me/film');
    expect(await pickFolder({ folders: { pick: async () => { throw new Error('x'); } } }, { title: 't' })).toBeNull();
    vi.stubGlobal('fetch', vi.fn(async () => new Response('{"path":"/srv/a"}', { status: 200 })));
    expect(await pickFolder({ tabs: {} }, { title: 't' })).toBe('/srv/a');
    vi.unstubAllGlobals();
  });

  it('brings dropped files in by path only when every file has one', () => {
    const a = new File(['a'], 'a.mp4');
    const b = new File(['b'], 'b.mp4');
    expect(dropPaths(null, [a, b])).toBeNull();
    const paths = new Map([[a, '/x/a.mp4']]);
    const host: StudioHost = { folders: { pathOf: (f) => paths.get(f) ?? '' } };
    expect(dropPaths(host, [a, b])).toBeNull();
    paths.set(b, '/x/b.mp4');
    expect(dropPaths(host, [a, b])).toEqual(['/x/a.mp4', '/x/b.mp4']);
  });

  it('opens the first dropped folder by its path; none, or no bridge that tells paths, is told apart', () => {
    const clip = new File(['a'], 'clip.mp4');
    const shown = new File([], 'Trip');                              // the browser's own entry says folder
    const standIn = new File([], 'Film', { type: FOLDER_TYPE });     // the desktop program's stand-in
    const paths = new Map([[clip, '/x/clip.mp4'], [shown, '/x/Trip'], [standIn, '/x/Film']]);
    const host: StudioHost = { folders: { pathOf: (f) => paths.get(f) ?? '' } };
    const cases: [string, StudioHost | null, { file: File; folder: boolean }[], string | null][] = [
      ['the first folder, after a file', host, [{ file: clip, folder: false }, { file: shown, folder: true }, { file: standIn, folder: false }], '/x/Trip'],
      ['a stand-in folder', host, [{ file: clip, folder: false }, { file: standIn, folder: false }], '/x/Film'],
      ['only files', host, [{ file: clip, folder: false }], ''],
      ['nothing', host, [], ''],
      ['a folder whose path the bridge cannot tell', { folders: { pathOf: () => '' } }, [{ file: shown, folder: true }], ''],
      ['no bridge', null, [{ file: shown, folder: true }], null],
      ['a bridge without folders', { tabs: {} }, [{ file: shown, folder: true }], null],
    ];
    for (const [what, h, items, want] of cases) expect(droppedFolderPath(h, items), what).toBe(want);
  });

  it('reads a drop\'s files and which are folders, past other kinds and a failing entry', () => {
    const f = (name: string) => new File([], name);
    const item = (kind: string, file: File | null, entry: unknown) => ({
      kind, getAsFile: () => file, webkitGetAsEntry: () => { if (entry instanceof Error) throw entry; return entry; },
    });
    const [a, b, c] = [f('a'), f('b'), f('c')];
    const dt = { items: [item('string', null, null), item('file', a, { isDirectory: true }), item('file', b, null),
      item('file', c, new Error('gone')), item('file', null, null)] } as unknown as DataTransfer;
    expect(droppedItems(dt)).toEqual([{ file: a, folder: true }, { file: b, folder: false }, { file: c, folder: false }]);
    expect(droppedItems(null)).toEqual([]);
  });

  it('takes each chat member from the bridge, bound to it, else from the page', () => {
    const panel = new ChatPanelState(() => 800);
    const own = new PageChat(panel);
    const host = { seen: [] as unknown[], refer(this: any, r: unknown) { this.seen.push(r); }, onCommand: () => undefined };
    const m = chatMembers(host as unknown as StudioHost, own);
    m.refer({ kind: 'time', time: 1 });
    expect(host.seen).toEqual([{ kind: 'time', time: 1 }]);
    expect(typeof m.onCommand(() => {})).toBe('function');
    m.onHover({ kind: 'clip' });
    expect(own.hover).toEqual({ kind: 'clip' });
    const plain = chatMembers(null, own);
    plain.useSkill({ name: 's', description: 'd', newConversation: true });
    expect(own.queue).toEqual([{ skill: { name: 's', description: 'd', newConversation: true } }]);
    const got: unknown[] = [];
    const off = plain.onCommand((c) => got.push(c));
    own.command({ type: 'seek', time: 2 });
    off();
    own.command({ type: 'seek', time: 3 });
    expect(got).toEqual([{ type: 'seek', time: 2 }]);
  });

  it('uses the bridge panel when present and reads a bad width as 0', () => {
    const own = new ChatPanelState(() => 500);
    const bridged = { label: 'Agent', open: true, width: -4, onChange: () => {}, setOpen() {}, setWidth() {} };
    expect(panelOf({ panel: bridged }, own)).toBe(bridged);
    expect(panelWidth(bridged)).toBe(0);
    expect(panelOf(null, own)).toBe(own);
    expect(own.label).toBe('Chat');
  });

  it('checks commands: times must be finite, ranges are ordered from 0', () => {
    expect(checkCommand({ type: 'seek', time: 'soon' })).toBeNull();
    expect(checkCommand({ type: 'seek', time: Infinity })).toBeNull();
    expect(checkCommand({ type: 'show-range', start: 5, end: 2 })).toEqual({ type: 'show-range', start: 2, end: 5 });
    expect(checkCommand({ type: 'show-range', start: -3, end: 2 })).toEqual({ type: 'show-range', start: 0, end: 2 });
    expect(checkCommand({ type: 'close-examples' })).toEqual({ type: 'close-examples' });
    expect(checkCommand(null)).toBeNull();
  });

  it('subscriptions without an unsubscribe still give one', () => {
    expect(typeof listen(undefined, null, () => {})).toBe('function');
    const off = vi.fn();
    const h = { onChange(this: any, l: unknown) { this.l = l; return off; } } as any;
    listen(h.onChange, h, () => {})();
    expect(off).toHaveBeenCalled();
  });
});
