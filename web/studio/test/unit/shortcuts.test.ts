// The editor's keyboard: combinations from key events on any layout, scheme resolution, the stored
// preference read leniently, showing keys, and the settings section's recording with conflicts.
import { describe, expect, it, vi } from 'vitest';
import {
  ACTIONS, actionOf, builtInTable, comboOfEvent, readKeysPref, resolveKeys, showCombo, validCombo, type KeysPref,
} from '../../src/editor/shortcuts/keymap';
import { beginRecording, chooseScheme, recordCombo, replaceConflict, startDraft } from '../../src/editor/shortcuts/draft';
import { EditorKeys } from '../../src/editor/shortcuts/keys';
import { buildLanes } from '../../src/editor/timeline/lanes';

const ev = (key: string, o: Partial<{ code: string; ctrlKey: boolean; metaKey: boolean; shiftKey: boolean; altKey: boolean }> = {}) =>
  ({ key, code: '', ctrlKey: false, metaKey: false, shiftKey: false, altKey: false, ...o });
const words: Record<string, string> = { 'shortcuts.custom': 'Custom {n}' };
const t = (k: string) => words[k] ?? k;

describe('key events become combinations', () => {
  it.each([
    ['Ctrl+B on a Cyrillic layout', ev('и', { code: 'KeyB', ctrlKey: true }), false, 'mod+b', 'split'],
    ['Ctrl+B on a German layout', ev('b', { code: 'KeyB', ctrlKey: true }), false, 'mod+b', 'split'],
    ['Ctrl+Z', ev('z', { code: 'KeyZ', ctrlKey: true }), false, 'mod+z', 'undo'],
    ['Ctrl+Shift+Z', ev('Z', { code: 'KeyZ', ctrlKey: true, shiftKey: true }), false, 'mod+shift+z', 'redo'],
    ['Cmd+Z on Apple', ev('z', { code: 'KeyZ', metaKey: true }), true, 'mod+z', 'undo'],
    ['Ctrl+Z on Apple is another key', ev('z', { code: 'KeyZ', ctrlKey: true }), true, 'ctrl+z', null],
    ['Meta outside Apple', ev('z', { metaKey: true }), false, null, null],
    ['a plain z', ev('z', { code: 'KeyZ' }), false, 'z', null],
    ['Ctrl and plus', ev('+', { code: 'Equal', ctrlKey: true, shiftKey: true }), false, 'mod++', 'zoom-in'],
    ['Shift+backquote typed as a tilde', ev('~', { code: 'Backquote', shiftKey: true }), false, 'shift+`', 'toggle-linkage'],
    ['Shift+[ on a US layout', ev('{', { code: 'BracketLeft', shiftKey: true }), false, 'shift+[', null],
    ['the space bar', ev(' ', { code: 'Space', shiftKey: true }), false, 'shift+Space', 'play-range'],
    ['Alt+Left', ev('ArrowLeft', { altKey: true }), false, 'alt+ArrowLeft', 'nudge-back'],
    ['a digit with Shift', ev('!', { code: 'Digit1', shiftKey: true }), false, 'shift+1', null],
    ['Esc', ev('Esc'), false, 'Escape', null],
    ['Shift alone', ev('Shift', { shiftKey: true }), false, null, null],
    ['a dead key', ev('Dead', { code: 'Quote' }), false, null, null],
  ] as const)('%s', (_n, e, apple, combo, action) => {
    const c = comboOfEvent(e, apple);
    expect(c).toBe(combo);
    expect(actionOf(builtInTable('frindlewick', apple), c, apple)).toBe(action);
  });

  it('outside Apple systems a stored "ctrl" combination and its "mod" twin trigger the same action', () => {
    const table = resolveKeys(readKeysPref({ scheme: 'custom1', custom: { custom1: { base: 'frindlewick', keys: { split: ['ctrl+shift+s'] } } } }), false);
    expect(actionOf(table, 'mod+shift+s', false)).toBe('split');
    expect(table.get('detach-audio')).toEqual([]);
  });
});

describe('schemes', () => {
  it('has 56 actions; the editor\'s own scheme is the defaults', () => {
    expect(ACTIONS.length).toBe(56);
    expect(builtInTable('frindlewick', false).get('split-all')).toEqual(['mod+shift+b', 'mod+k']);
  });

  it('a built-in scheme takes its keys and drops the defaults it gave to another action', () => {
    const p = builtInTable('premiere', false);
    expect(p.get('split')).toEqual(['mod+k']);
    expect(p.get('play-range')).toEqual(['mod+shift+Space']);
    expect(builtInTable('premiere', true).get('play-range')).toEqual(['alt+k']);
    // "c" is the split tool there, so nothing else keeps it; "b" stays the split tool's default nowhere.
    expect(p.get('split-mode')).toEqual(['c']);
    expect(p.get('loop')).toEqual(['shift+l']);
    const f = builtInTable('fcp', false);
    expect(f.get('remove')).toEqual(['shift+Backspace', 'shift+Delete']);
    expect(f.get('refer')).toEqual([]);
  });

  it('a custom key taken from what its base scheme gives another action leaves that action without it', () => {
    // Premiere's split tool is "c"; a custom scheme on it that gives "c" to the select tool takes it away.
    const table = resolveKeys(readKeysPref({ scheme: 'custom1', custom: { custom1: { base: 'premiere', keys: { 'select-mode': ['c'] } } } }), false);
    expect(actionOf(table, 'c', false)).toBe('select-mode');
    expect(table.get('split-mode')).toEqual([]);
  });
});

describe('the stored preference', () => {
  it('keeps the first 8 valid combinations of 10, dropping capitals and misordered modifiers', () => {
    const stored = ['a', 'B', 'shift+mod+c', 'mod+1', 'mod++', 'alt+F19', 'ctrl+mod+alt+shift+Tab', 'x', 'y', 'z'];
    const pref = readKeysPref({ scheme: 'custom2', custom: { custom2: { base: 'nope', keys: { split: stored, nope: ['a'], undo: 'mod+z' } } } });
    expect(pref.scheme).toBe('custom2');
    expect(pref.custom.custom2!.base).toBe('frindlewick');
    expect(pref.custom.custom2!.keys.split).toEqual(['a', 'mod+1', 'mod++', 'alt+F19', 'ctrl+mod+alt+shift+Tab', 'x', 'y', 'z']);
    expect(Object.keys(pref.custom.custom2!.keys)).toEqual(['split']);
  });

  it.each([
    [{ scheme: 'custom3', custom: {} }, 'frindlewick'],
    [{ scheme: 'vim' }, 'frindlewick'],
    [null, 'frindlewick'],
    [{ scheme: 'fcp' }, 'fcp'],
  ])('%j reads as scheme %s', (v, scheme) => {
    expect(readKeysPref(v).scheme).toBe(scheme);
  });

  it.each([
    ['mod+shift+z', true], ['shift+mod+z', false], ['Mod+z', false], ['mod+Z', false], ['mod+ ', false], ['F20', false],
    ['PageDown', true], ['x'.repeat(41), false],
  ])('%s is valid: %s', (c, ok) => {
    expect(validCombo(c)).toBe(ok);
  });
});

describe('showing keys', () => {
  it.each([
    ['mod+shift+z', false, 'Ctrl+Shift+Z'],
    ['mod+shift+z', true, '⌘⇧Z'],
    ['ctrl+alt+Backspace', true, '⌃⌥⌫'],
    ['alt+ArrowLeft', false, 'Alt+←'],
    ['mod+-', false, 'Ctrl+−'],
    ['shift+`', false, 'Shift+~'],
    ['mod++', false, 'Ctrl++'],
    ['PageUp', false, 'Page Up'],
  ] as const)('%s on Apple %s shows %s', (c, apple, want) => {
    expect(showCombo(c, apple)).toBe(want);
  });
});

describe('the shortcuts section', () => {
  const stored: KeysPref = readKeysPref(null);

  it('recording "mod+k" for "split" asks to replace "Split all tracks"; replacing leaves it its other key', () => {
    let step = beginRecording(startDraft(stored), 'split', false, t);
    expect(step.notice).toEqual({ word: 'shortcuts.builtInCopied', vars: { from: 'Frindlewick', to: 'Custom 1' } });
    expect(step.draft.pref.scheme).toBe('custom1');
    step = recordCombo(step.draft, 'mod+k', false);
    expect(step.draft.conflict).toEqual({ action: 'split', combo: 'mod+k', holder: 'split-all' });
    const done = replaceConflict(step.draft, false);
    const table = resolveKeys(done.pref, false);
    expect(table.get('split')).toEqual(['mod+k']);
    expect(table.get('split-all')).toEqual(['mod+shift+b']);
    expect(done.recording).toBeNull();
  });

  it('a combination nobody uses becomes the action\'s only key at once', () => {
    const d = beginRecording(startDraft(stored), 'loop', false, t).draft;
    const r = recordCombo(d, 'mod+alt+l', false);
    expect(r.draft.conflict).toBeNull();
    expect(resolveKeys(r.draft.pref, false).get('loop')).toEqual(['mod+alt+l']);
  });

  it('switching to the second custom scheme for the first time copies the current scheme and says so', () => {
    const s = chooseScheme(startDraft(readKeysPref({ scheme: 'premiere' })), 'custom2', false, t);
    expect(s.notice).toEqual({ word: 'shortcuts.copied', vars: { to: 'Custom 2', from: 'Premiere Pro' } });
    expect(s.draft.pref.custom.custom2!.base).toBe('premiere');
    expect(resolveKeys(s.draft.pref, false)).toEqual(builtInTable('premiere', false));
  });

  it('with all three custom slots used, a built-in scheme records nothing', () => {
    const slot = { base: 'frindlewick', keys: {} };
    const full = readKeysPref({ scheme: 'fcp', custom: { custom1: slot, custom2: slot, custom3: slot } });
    const s = beginRecording(startDraft(full), 'split', false, t);
    expect(s.draft.recording).toBeNull();
    expect(s.notice).toEqual({ word: 'shortcuts.allUsed' });
  });
});

describe('the key scheme of the page', () => {
  it('is read on first use and on focus; subscribers hear only real changes; a failed save goes back', async () => {
    let stored: unknown = { scheme: 'fcp' };
    let focus = () => {};
    const keys = new EditorKeys({
      read: async () => stored,
      write: async () => { throw new Error('disk full'); },
      apple: false,
      onFocus: (fn) => { focus = fn; return () => {}; },
    });
    let heard = 0;
    keys.subscribe(() => heard++);
    await keys.load();
    expect(keys.pref.scheme).toBe('fcp');
    focus();
    await keys.load();
    expect(heard).toBe(1);
    stored = { scheme: 'premiere' };
    focus();
    await new Promise((r) => setTimeout(r, 0));
    expect(keys.pref.scheme).toBe('premiere');
    expect(await keys.save(readKeysPref({ scheme: 'frindlewick' }))).toBe('disk full');
    expect(keys.pref.scheme).toBe('premiere');
    expect(keys.action(ev('k', { code: 'KeyK', ctrlKey: true }))).toBe('split');
  });
});

import { dispatchKey } from '../../src/editor/page/keys';
import { SelectionReport, referRefs } from '../../src/editor/page/refs';
import { Transport } from '../../src/editor/player/transport';
import { timelineCommands } from '../../src/editor/timeline/view/commands';
import { viewerKey } from '../../src/editor/viewer/viewerMarks';
import type { ActionId } from '../../src/editor/shortcuts/keymap';

describe('the page\'s key dispatcher', () => {
  const setup = () => {
    const keys = new EditorKeys({ read: async () => null, write: async () => {}, apple: false, onFocus: () => () => {} });
    const calls: string[] = [];
    const timeline = new Proxy({}, { get: (_t, name) => (...args: unknown[]) => { calls.push([String(name), ...args].join(' ')); return name === 'focused'; } });
    const transport = new Transport({ clock: () => null, setPlayhead: () => {}, frame: () => 0, cancelFrame: () => {}, now: () => 0 });
    transport.setFilm(10_000, 30);
    const ctx = { keys, transport, timeline: timeline as never, lanes: [], selected: [], undo: () => calls.push('undo'), redo: () => calls.push('redo') };
    const press = (key: string, o: Record<string, unknown> = {}) => dispatchKey({ ...ev(key, o as never), target: null, ...o }, ctx);
    return { calls, transport, press, ctx };
  };

  it('Ctrl+B on a Cyrillic layout reaches the timeline\'s split; a held key repeats no one-shot action', () => {
    const { calls, press } = setup();
    expect(press('и', { code: 'KeyB', ctrlKey: true })).toBe('split');
    expect(press('и', { code: 'KeyB', ctrlKey: true, repeat: true })).toBe('split');
    expect(press('z', { code: 'KeyZ', ctrlKey: true })).toBe('undo');
    expect(calls).toEqual(['split', 'undo']);
  });

  it('steps repeat while held; marks and Escape change the range; keys in text fields are the field\'s', () => {
    const { transport, press } = setup();
    press('ArrowRight', { repeat: true });
    press('ArrowRight', { repeat: true });
    expect(transport.playheadMs).toBeCloseTo(2000 / 30, 6);
    press('o');
    expect(transport.range).toEqual({ startMs: 0, endMs: Math.round((2000 / 30) * 1e6) / 1e6 });
    expect(press('Escape')).toBe('escape');
    expect(transport.range).toBeNull();
    const field = { closest: (sel: string) => (sel.includes('input') ? {} : null) };
    expect(press('i', { target: field })).toBeNull();
    expect(transport.range).toBeNull();
  });

  it('while a text of the picture is typed in place no key acts on the timeline, the stage or the history', () => {
    const { calls, ctx } = setup();
    let typing = true;
    const press = (key: string, o: Record<string, unknown> = {}) =>
      dispatchKey({ ...ev(key, o as never), target: null, ...o }, { ...ctx, typingInPicture: () => typing, selectLayers: () => { calls.push('layers'); return true; } });
    expect([press('a', { code: 'KeyA', ctrlKey: true }), press('z', { code: 'KeyZ', ctrlKey: true }), press('b', { code: 'KeyB', ctrlKey: true })]).toEqual([null, null, null]);
    expect(calls).toEqual([]);
    typing = false;
    expect(press('z', { code: 'KeyZ', ctrlKey: true })).toBe('undo');
    expect(calls).toEqual(['undo']);
  });

  it('marker keys reach the page\'s markers with the timeline hidden; never with a file in the viewer, a film without length, or on repeat', () => {
    const { press, ctx, transport } = setup();
    const got: string[] = [];
    const markers = { addMarker: () => got.push('add'), stepMarker: (d: number) => got.push(`step ${d}`) };
    const hidden = (key: string, o: Record<string, unknown> = {}, more: Record<string, unknown> = {}) =>
      dispatchKey({ ...ev(key, o as never), target: null, ...o }, { ...ctx, timeline: null, markers, ...more });
    expect([hidden('m', { code: 'KeyM' }), hidden('M', { code: 'KeyM', shiftKey: true })]).toEqual(['add-marker', 'next-marker']);
    expect(hidden('M', { code: 'KeyM', shiftKey: true, repeat: true })).toBe('next-marker');
    expect(hidden('m', { code: 'KeyM' }, { viewerOpen: true })).toBeNull();
    expect(got).toEqual(['add', 'step 1']);
    transport.setFilm(0, 30);
    expect(press('m', { code: 'KeyM' })).toBeNull();
  });

  it('Space belongs to a focused button; otherwise it toggles play', () => {
    const { press, ctx } = setup();
    const button = { closest: (sel: string) => (sel.includes('button') ? {} : null), blur: () => {} };
    expect(dispatchKey({ ...ev(' ', { code: 'Space' }), target: null }, { ...ctx, focus: button as never })).toBeNull();
    expect(press(' ', { code: 'Space' })).toBe('play-pause');
  });
});

describe('every action of the key table', () => {
  // A key press from a stored combination: letters by their physical key, so any layout matches.
  const press = (combo: string) => {
    const parts = combo === 'mod++' ? ['mod', '+'] : combo.split('+');
    const key = parts.at(-1)!;
    const has = (m: string) => parts.slice(0, -1).includes(m);
    return {
      key: key === 'Space' ? ' ' : key, code: key === 'Space' ? 'Space' : /^[a-z]$/.test(key) ? `Key${key.toUpperCase()}` : '',
      ctrlKey: has('mod') || has('ctrl'), metaKey: false, shiftKey: has('shift'), altKey: has('alt'), target: null,
    };
  };
  // What each action reaches: a timeline command (with its arguments), a transport call, the edit
  // store, the inspector's speed field, the chat, or (the two source keys) the media viewer's placing.
  const effects: Record<ActionId, string> = {
    split: 'timeline.split', 'split-all': 'timeline.splitAll', 'select-mode': 'timeline.setMode select', 'split-mode': 'timeline.setMode split',
    'ripple-start': 'timeline.rippleTrimStart', 'ripple-end': 'timeline.rippleTrimEnd', 'select-left': 'timeline.selectSide -1',
    'select-right': 'timeline.selectSide 1', 'nudge-back': 'timeline.nudge -1', 'nudge-forward': 'timeline.nudge 1',
    'toggle-magnet': 'timeline.toggleMagnet', 'toggle-snap': 'timeline.toggleSnap', 'toggle-linkage': 'timeline.toggleLinkage',
    'zoom-in': 'timeline.zoomIn', 'zoom-out': 'timeline.zoomOut', 'zoom-reset': 'timeline.zoomReset', 'zoom-fit': 'timeline.zoomFit',
    'add-marker': 'timeline.addMarker', 'next-marker': 'timeline.stepMarker 1', 'prev-marker': 'timeline.stepMarker -1',
    speed: 'speed field', 'detach-audio': 'timeline.detachAudio',
    'play-pause': 'transport.togglePlay', 'play-range': 'transport.playRange', loop: 'transport.toggleLoop',
    'shuttle-back': 'transport.shuttleKey j', 'shuttle-stop': 'transport.shuttleKey k', 'shuttle-forward': 'transport.shuttleKey l',
    'frame-back': 'transport.step -1', 'frame-forward': 'transport.step 1', 'jump-back': 'transport.step -10', 'jump-forward': 'transport.step 10',
    'prev-cut': 'transport.seekPaused 0', 'next-cut': 'transport.seekPaused 4000', start: 'transport.seekPaused 0', end: 'transport.seekPaused 10000',
    'mark-in': 'transport.markIn', 'mark-out': 'transport.markOut', 'clear-range': 'transport.setRange null',
    'range-clip': 'transport.setRange 0-4000', 'go-in': 'transport.seekPaused 1000', 'go-out': 'transport.seekPaused 2000',
    'insert-source': 'viewer insert', 'overwrite-source': 'viewer overwrite',
    undo: 'undo', redo: 'redo', cut: 'timeline.cut', copy: 'timeline.copy', paste: 'timeline.paste', duplicate: 'timeline.duplicate',
    remove: 'timeline.remove false', 'ripple-delete': 'timeline.remove true', 'select-all': 'timeline.selectAll',
    'copy-attrs': 'timeline.copyAttrs', 'paste-attrs': 'timeline.pasteAttrs', refer: 'chat',
  };
  // The commands the timeline view really gives; the dispatcher may call nothing else.
  const commandNames = new Set(Object.keys(timelineCommands({} as never, {} as never)));
  const arg = (v: unknown) => (v && typeof v === 'object' && 'startMs' in v ? `${(v as any).startMs}-${(v as any).endMs}` : String(v));
  it('names every one of the 56 actions', () => {
    expect(Object.keys(effects).sort()).toEqual(ACTIONS.map((a) => a.id).sort());
  });
  it.each(ACTIONS.map((a) => [a.id, a.keys[0]] as const))('%s (%s) reaches what it does', (id, combo) => {
    const keys = new EditorKeys({ read: async () => null, write: async () => {}, apple: false, onFocus: () => () => {} });
    const calls: string[] = [];
    const timeline = new Proxy({}, { get: (_t, name) => {
      if (!commandNames.has(String(name))) throw new Error(`the timeline has no command ${String(name)}`);
      return (...args: unknown[]) => { calls.push([`timeline.${String(name)}`, ...args.map(arg)].join(' ')); return name === 'focused'; };
    } });
    const real = new Transport({ clock: () => null, setPlayhead: () => {}, frame: () => 0, cancelFrame: () => {}, now: () => 0 });
    real.setFilm(10_000, 30);
    real.setRange({ startMs: 1000, endMs: 2000 });
    // Between the clip's two cuts, so either way there is one to go to.
    real.seekPaused(1500);
    const transport = new Proxy(real, { get: (tr, name, rx) => {
      const v = Reflect.get(tr, name, rx);
      return typeof v === 'function' ? (...args: unknown[]) => { calls.push([`transport.${String(name)}`, ...args.map(arg)].join(' ')); return v.apply(tr, args); } : v;
    } });
    const lanes = buildLanes({ tracks: [{ clips: [{ id: 'a', src: 'v.mp4', time: [0, 4] }] }] } as never, { durations: { 'v.mp4': 4 } });
    const ctx = { keys, transport, timeline: timeline as never, lanes, selected: ['a'], undo: () => calls.push('undo'), redo: () => calls.push('redo'),
      openSpeed: () => calls.push('speed field'), refer: () => calls.push('chat') };
    const e = press(combo);
    const got = dispatchKey(e, ctx);
    // The source keys are the media viewer's: the page leaves them, the viewer places by them.
    const viewer = viewerKey(e, keys.action(e));
    if (viewer === 'insert' || viewer === 'overwrite') calls.push(`viewer ${viewer}`);
    expect(got).toBe(id.endsWith('-source') ? null : id);
    expect(calls).toContain(effects[id]);
  });
  it('the viewer places by the scheme\'s source keys: "w" and "d" in the Final Cut scheme', () => {
    const fcp = builtInTable('fcp', false);
    expect([viewerKey(ev('w'), actionOf(fcp, 'w', false)), viewerKey(ev('d'), actionOf(fcp, 'd', false)), viewerKey(ev(','), actionOf(fcp, ',', false))])
      .toEqual(['insert', 'overwrite', null]);
  });
  it('the viewer marks by the scheme\'s keys, modifiers and all: Premiere clears with Ctrl+Shift+X, Final Cut\'s x is no clear', () => {
    const premiere = builtInTable('premiere', false);
    const fcp = builtInTable('fcp', false);
    expect([
      viewerKey(ev('X', { ctrlKey: true, shiftKey: true }), actionOf(premiere, 'mod+shift+x', false)),
      viewerKey(ev('x'), actionOf(fcp, 'x', false)),
      viewerKey(ev('x', { altKey: true }), actionOf(fcp, 'alt+x', false)),
      viewerKey(ev('i'), actionOf(fcp, 'i', false)),
      viewerKey(ev('i', { ctrlKey: true }), null),
      viewerKey(ev('Escape'), null), viewerKey(ev(' '), null),
    ]).toEqual(['clear', null, 'clear', 'in', null, 'close', 'toggle']);
  });
});

describe('the speed and refer keys', () => {
  const keys = new EditorKeys({ read: async () => null, write: async () => {}, apple: false, onFocus: () => () => {} });
  const transport = new Transport({ clock: () => null, setPlayhead: () => {}, frame: () => 0, cancelFrame: () => {}, now: () => 0 });
  const lanes = buildLanes({ tracks: [{ clips: [{ id: 'a', src: 'v.mp4', time: [0, 4] }, { id: 'b', src: 'v.mp4', at: 4, time: [0, 2] }] }] } as never, { durations: { 'v.mp4': 6 } });
  const key = (k: string) => ({ key: k, code: `Key${k.toUpperCase()}`, ctrlKey: true, metaKey: false, shiftKey: false, altKey: false, target: null });
  it.each([
    ['speed with one clip opens its speed field', 'r', ['a'], true, 'speed'],
    ['speed with two clips does nothing', 'r', ['a', 'b'], true, null],
    ['refer hands the selection to the chat', 'l', [], true, 'refer'],
    ['refer does nothing when the chat does not offer it', 'l', [], false, null],
  ])('%s', (_, k, selected, chat, want) => {
    const calls: string[] = [];
    const got = dispatchKey(key(k), { keys, transport, timeline: null, lanes, selected, undo: () => {}, redo: () => {},
      openSpeed: () => calls.push('speed'), refer: chat ? () => calls.push('refer') : undefined });
    expect(got).toBe(want);
    expect(calls).toEqual(want ? [want] : []);
  });
  it('refer gives the selected clips and the range with the clips in it, else the playhead\'s time', () => {
    const o = { projectId: 'p', lanes, selected: ['a'], range: { startMs: 3000, endMs: 5000 }, playheadMs: 1500, layer: null, stage: { w: 640, h: 360 } };
    expect(referRefs(o).map((r) => [r.kind, r.id ?? r.clipIds])).toEqual([['clip', 'a'], ['range', ['a', 'b']]]);
    expect(referRefs({ ...o, selected: [], range: null })).toEqual([{ kind: 'time', time: 1.5, image: { viewer: true } }]);
  });
  it('a selected element goes alone, with its box and words; with nothing selected the subtitle under the playhead goes', () => {
    const layer = { clip: 'a', at: 'h1', loc: 'h1#2', tag: 'h1', label: 'Title', text: { value: 'Hello', shape: 'value' }, rect: { x: 10.4, y: 20, w: 300.6, h: 40 } };
    const subtitles = [{ startMs: 0, endMs: 1000, text: 'One' }, { startMs: 1000, endMs: 2000, text: 'Two' }];
    const o = { projectId: 'p', lanes, selected: ['a'], range: null, playheadMs: 1500, layer, stage: { w: 640, h: 360 }, subtitles };
    const box = { x: 10, y: 20, w: 301, h: 40 };
    expect(referRefs(o)).toEqual([{ kind: 'layer', label: 'Title', loc: 'h1#2', clipId: 'a', text: 'Hello', tag: 'h1', time: 1.5, source: null, box,
      image: { viewer: true, stage: { w: 640, h: 360 }, crop: box } }]);
    // An element whose box the stage does not know goes without one.
    expect(referRefs({ ...o, layer: { clip: 'a', at: 'p' } })[0]).toEqual({ kind: 'layer', label: '', loc: 'p', clipId: 'a', text: null, tag: null,
      time: 1.5, source: null, image: { viewer: true, stage: { w: 640, h: 360 } } });
    expect(referRefs({ ...o, layer: null })[0].kind).toBe('clip');
    expect(referRefs({ ...o, layer: null, selected: [] })).toEqual([{ kind: 'subtitle', start: 1, end: 2, text: 'Two', index: 2 }]);
    expect(referRefs({ ...o, layer: null, selected: [], playheadMs: 2500 })).toEqual([{ kind: 'time', time: 2.5, image: { viewer: true } }]);
  });
});

describe('the selection report', () => {
  it('goes 80 ms after the last change, and at once when the refer key reads it', () => {
    vi.useFakeTimers();
    try {
      const sent: number[] = [];
      const report = new SelectionReport((s) => sent.push(s.time));
      const at = (time: number) => ({ projectId: 'p', time, refs: [], range: null, stage: { w: 1, h: 1 } });
      report.changed(at(1));
      vi.advanceTimersByTime(50);
      report.changed(at(2));
      vi.advanceTimersByTime(79);
      expect(sent).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(sent).toEqual([2]);
      // A change just made is sent when read, once: its timer no longer fires.
      report.changed(at(3));
      report.flush();
      vi.advanceTimersByTime(200);
      report.flush();
      expect(sent).toEqual([2, 3]);
      report.changed(at(4));
      report.stop();
      vi.advanceTimersByTime(200);
      expect(sent).toEqual([2, 3]);
    } finally {
      vi.useRealTimers();
    }
  });
});
