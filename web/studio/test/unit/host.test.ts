import { describe, expect, it, vi } from 'vitest';
import {
  ChatPanelState, PageChat, chatMembers, checkCommand, dropPaths, hasTabs, leaveGoneProject, listen, openProject,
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
