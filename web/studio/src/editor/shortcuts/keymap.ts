// The editor's keyboard: 56 named actions in four tabs, the key schemes (the editor's own, two that
// follow other editing programs, up to three custom ones), key combinations as canonical text, and
// the turning of a key event into a combination by the physical key where the layout differs.
//
//   const table = resolveKeys(readKeysPref(prefs.keys), apple);
//   const action = actionOf(table, comboOfEvent(e, apple));      // 'split' for Ctrl+B on any layout
//   showCombo('mod+shift+z', false);                              // "Ctrl+Shift+Z"

import type { WordKey } from '../../lib/words';

export type Tab = 'timeline' | 'player' | 'basic' | 'other';
export type ActionId = (typeof ACTIONS)[number]['id'];
export type KeyTable = Map<ActionId, string[]>;
export type BuiltIn = 'frindlewick' | 'premiere' | 'fcp';
export type SchemeId = BuiltIn | 'custom1' | 'custom2' | 'custom3';
export type CustomSlot = { base: BuiltIn; keys: Partial<Record<ActionId, string[]>> };
export type KeysPref = { scheme: SchemeId; custom: Partial<Record<'custom1' | 'custom2' | 'custom3', CustomSlot>> };

const a = <T extends string>(id: T, tab: Tab, keys: string[]) => ({ id, tab, keys });

/** The actions in table order (the first of two actions sharing a combo wins), with default keys. */
export const ACTIONS = [
  a('split', 'timeline', ['mod+b']),
  a('split-all', 'timeline', ['mod+shift+b', 'mod+k']),
  a('select-mode', 'timeline', ['a', 'v']),
  a('split-mode', 'timeline', ['b']),
  a('ripple-start', 'timeline', ['q']),
  a('ripple-end', 'timeline', ['w']),
  a('select-left', 'timeline', ['[']),
  a('select-right', 'timeline', [']']),
  a('nudge-back', 'timeline', ['alt+ArrowLeft']),
  a('nudge-forward', 'timeline', ['alt+ArrowRight']),
  a('toggle-magnet', 'timeline', ['p', 'shift+n']),
  a('toggle-snap', 'timeline', ['n']),
  a('toggle-linkage', 'timeline', ['`', 'shift+`']),
  a('zoom-in', 'timeline', ['mod++', 'mod+=']),
  a('zoom-out', 'timeline', ['mod+-']),
  a('zoom-reset', 'timeline', ['mod+0']),
  a('zoom-fit', 'timeline', ['shift+z']),
  a('add-marker', 'timeline', ['m']),
  a('next-marker', 'timeline', ['shift+m']),
  a('prev-marker', 'timeline', ['alt+m', 'alt+shift+m']),
  a('speed', 'timeline', ['mod+r']),
  a('detach-audio', 'timeline', ['ctrl+shift+s']),
  a('play-pause', 'player', ['Space']),
  a('play-range', 'player', ['shift+Space']),
  a('loop', 'player', ['shift+l']),
  a('shuttle-back', 'player', ['j']),
  a('shuttle-stop', 'player', ['k']),
  a('shuttle-forward', 'player', ['l']),
  a('frame-back', 'player', ['ArrowLeft']),
  a('frame-forward', 'player', ['ArrowRight']),
  a('jump-back', 'player', ['shift+ArrowLeft']),
  a('jump-forward', 'player', ['shift+ArrowRight']),
  a('prev-cut', 'player', ['ArrowUp']),
  a('next-cut', 'player', ['ArrowDown']),
  a('start', 'player', ['Home']),
  a('end', 'player', ['End']),
  a('mark-in', 'player', ['i']),
  a('mark-out', 'player', ['o']),
  a('clear-range', 'player', ['x', 'alt+x']),
  a('range-clip', 'player', ['shift+x']),
  a('go-in', 'player', ['shift+i']),
  a('go-out', 'player', ['shift+o']),
  a('insert-source', 'player', [',']),
  a('overwrite-source', 'player', ['.']),
  a('undo', 'basic', ['mod+z']),
  a('redo', 'basic', ['mod+shift+z']),
  a('cut', 'basic', ['mod+x']),
  a('copy', 'basic', ['mod+c']),
  a('paste', 'basic', ['mod+v']),
  a('duplicate', 'basic', ['mod+d']),
  a('remove', 'basic', ['Backspace', 'Delete']),
  a('ripple-delete', 'basic', ['shift+Backspace', 'shift+Delete']),
  a('select-all', 'basic', ['mod+a']),
  a('copy-attrs', 'basic', ['mod+shift+c']),
  a('paste-attrs', 'basic', ['mod+shift+v']),
  a('refer', 'other', ['mod+l']),
] as const;

export const ACTION_IDS = ACTIONS.map((x) => x.id) as ActionId[];
const ACTION_SET = new Set<string>(ACTION_IDS);
const DEFAULTS = new Map<ActionId, string[]>(ACTIONS.map((x) => [x.id, [...x.keys]]));

export const BUILT_INS: { id: BuiltIn; label: string }[] = [
  { id: 'frindlewick', label: 'Frindlewick' },
  { id: 'premiere', label: 'Premiere Pro' },
  { id: 'fcp', label: 'Final Cut Pro X' },
];
export const CUSTOM_SLOTS = ['custom1', 'custom2', 'custom3'] as const;

// A pair [Apple, other] where the two systems differ.
type Keys = string[] | [string[], string[]];
const either = (apple: string[], other: string[]): Keys => [apple, other] as [string[], string[]];

const PREMIERE: Partial<Record<ActionId, Keys>> = {
  'play-pause': ['Space'], 'play-range': either(['alt+k'], ['mod+shift+Space']),
  'shuttle-back': ['j'], 'shuttle-stop': ['k'], 'shuttle-forward': ['l'],
  'frame-back': ['ArrowLeft'], 'frame-forward': ['ArrowRight'], 'jump-back': ['shift+ArrowLeft'], 'jump-forward': ['shift+ArrowRight'],
  'prev-cut': ['ArrowUp'], 'next-cut': ['ArrowDown'], start: ['Home'], end: ['End'], 'mark-in': ['i'], 'mark-out': ['o'],
  'clear-range': either(['alt+x'], ['mod+shift+x']), 'range-clip': ['/'], 'go-in': ['shift+i'], 'go-out': ['shift+o'],
  'insert-source': [','], 'overwrite-source': ['.'], split: ['mod+k'], 'split-all': ['mod+shift+k'], 'select-mode': ['v'],
  'split-mode': ['c'], 'ripple-start': ['q'], 'ripple-end': ['w'],
  'nudge-back': either(['mod+ArrowLeft'], ['alt+ArrowLeft']), 'nudge-forward': either(['mod+ArrowRight'], ['alt+ArrowRight']),
  'toggle-snap': ['s'], 'zoom-in': ['='], 'zoom-out': ['-'], 'zoom-fit': ['\\'], 'add-marker': ['m'], 'next-marker': ['shift+m'],
  'prev-marker': ['mod+shift+m'], speed: ['mod+r'], undo: ['mod+z'], redo: ['mod+shift+z'], cut: ['mod+x'], copy: ['mod+c'],
  paste: ['mod+v'], duplicate: ['mod+shift+/'], remove: ['Backspace', 'Delete'], 'ripple-delete': ['shift+Delete', 'alt+Backspace'],
  'select-all': ['mod+a'], 'paste-attrs': ['mod+alt+v'],
};

const FCP: Partial<Record<ActionId, Keys>> = {
  'play-pause': ['Space'], 'play-range': ['/'], loop: ['mod+l'], 'shuttle-back': ['j'], 'shuttle-stop': ['k'], 'shuttle-forward': ['l'],
  'frame-back': ['ArrowLeft'], 'frame-forward': ['ArrowRight'], 'jump-back': ['shift+ArrowLeft'], 'jump-forward': ['shift+ArrowRight'],
  'prev-cut': ['ArrowUp', ';'], 'next-cut': ['ArrowDown', "'"], start: ['Home'], end: ['End'], 'mark-in': ['i'], 'mark-out': ['o'],
  'clear-range': ['alt+x'], 'range-clip': ['x'], 'go-in': ['shift+i'], 'go-out': ['shift+o'], 'insert-source': ['w'],
  'overwrite-source': ['d'], split: ['mod+b'], 'split-all': ['mod+shift+b'], 'select-mode': ['a'], 'split-mode': ['b'],
  'ripple-start': ['alt+['], 'ripple-end': ['alt+]'], 'nudge-back': [','], 'nudge-forward': ['.'], 'toggle-snap': ['n'],
  'zoom-in': ['mod++', 'mod+='], 'zoom-out': ['mod+-'], 'zoom-fit': ['shift+z'], 'add-marker': ['m'], 'next-marker': ["ctrl+'"],
  'prev-marker': ['ctrl+;'], speed: ['mod+r'], 'detach-audio': ['ctrl+shift+s'], undo: ['mod+z'], redo: ['mod+shift+z'],
  cut: ['mod+x'], copy: ['mod+c'], paste: ['mod+v'], duplicate: ['mod+d'], remove: ['shift+Backspace', 'shift+Delete'],
  'ripple-delete': ['Backspace', 'Delete'], 'select-all': ['mod+a'], 'paste-attrs': ['mod+shift+v'],
};

const SCHEME_KEYS: Record<BuiltIn, Partial<Record<ActionId, Keys>>> = { frindlewick: {}, premiere: PREMIERE, fcp: FCP };

// ---- Combinations -----------------------------------------------------------------------------------

const MODS = ['ctrl', 'mod', 'alt', 'shift'] as const;
const NAMED = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown', 'Backspace',
  'Delete', 'Enter', 'Escape', 'Tab', 'Space', 'Insert', ...Array.from({ length: 19 }, (_, i) => `F${i + 1}`)]);
const CHAR_KEY = /^[a-z0-9\\`\-=[\];',./+]$/;

/** Whether a stored combination is a text of at most 40 characters exactly in canonical form. */
export function validCombo(v: unknown): v is string {
  if (typeof v !== 'string' || v.length === 0 || v.length > 40) return false;
  const parts = v.split('+');
  // "mod++" splits into ["mod", "", ""]: the key is the "+" itself.
  let key = parts.pop()!;
  if (key === '' && parts.length > 0 && parts[parts.length - 1] === '') {
    parts.pop();
    key = '+';
  }
  if (!(NAMED.has(key) || CHAR_KEY.test(key))) return false;
  let at = -1;
  for (const m of parts) {
    const i = MODS.indexOf(m as (typeof MODS)[number]);
    if (i <= at) return false;
    at = i;
  }
  return true;
}

/** The combination as compared: outside Apple systems "ctrl" counts as "mod". */
export function normalCombo(combo: string, apple: boolean): string {
  if (apple || !combo.startsWith('ctrl+')) return combo;
  const rest = combo.slice(5);
  return rest.startsWith('mod+') ? rest : `mod+${rest}`;
}

const SHIFTED: Record<string, string> = {
  '~': '`', _: '-', '{': '[', '}': ']', '|': '\\', ':': ';', '"': "'", '<': ',', '>': '.', '?': '/',
  '!': '1', '@': '2', '#': '3', $: '4', '%': '5', '^': '6', '&': '7', '*': '8', '(': '9', ')': '0',
};
const PUNCT_CODES: Record<string, string> = {
  Backquote: '`', Minus: '-', Equal: '=', BracketLeft: '[', BracketRight: ']', Backslash: '\\', Semicolon: ';',
  Quote: "'", Comma: ',', Period: '.', Slash: '/',
};
const MODIFIER_KEYS = new Set(['Shift', 'Control', 'Alt', 'Meta', 'CapsLock', 'OS', 'Fn', 'Hyper', 'Super', 'AltGraph']);
const PLAIN_PUNCT = new Set(['\\', '`', '-', '=', '[', ']', ';', "'", ',', '.', '/']);

export type KeyEventLike = { key: string; code?: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean; shiftKey: boolean };

function keyPart(e: KeyEventLike): string | null {
  const k = e.key;
  const code = e.code ?? '';
  if (k === ' ' || k === 'Spacebar') return 'Space';
  if (k === 'Esc') return 'Escape';
  if (k.length !== 1) return k;
  // Letters by their physical place when the layout types another character (Cyrillic, Greek...).
  if (/^Key[A-Z]$/.test(code) && !/^[a-z]$/i.test(k)) return code.slice(3).toLowerCase();
  if (/^[a-z]$/i.test(k)) return k.toLowerCase();
  if (k === '+') return '+';
  if (PLAIN_PUNCT.has(k) && !e.shiftKey && !e.altKey) return k;
  if (PUNCT_CODES[code]) return PUNCT_CODES[code];
  if (/^Digit[0-9]$/.test(code)) return code.slice(5);
  if (/^Key[A-Z]$/.test(code)) return code.slice(3).toLowerCase();
  return SHIFTED[k] ?? k.toLowerCase();
}

/** The combination a key press gives, or null for a modifier alone, a dead or unidentified key, and
 *  outside Apple systems any press with Meta. */
export function comboOfEvent(e: KeyEventLike, apple: boolean): string | null {
  if (MODIFIER_KEYS.has(e.key) || e.key === 'Dead' || e.key === 'Unidentified' || e.key === '') return null;
  if (!apple && e.metaKey) return null;
  const key = keyPart(e);
  if (!key) return null;
  const mods: string[] = [];
  if (apple && e.ctrlKey) mods.push('ctrl');
  if (apple ? e.metaKey : e.ctrlKey) mods.push('mod');
  if (e.altKey) mods.push('alt');
  if (e.shiftKey && key !== '+') mods.push('shift');
  return [...mods, key].join('+');
}

const APPLE_PARTS: Record<string, string> = { ctrl: '⌃', mod: '⌘', alt: '⌥', shift: '⇧', Backspace: '⌫', Delete: '⌦' };
const OTHER_PARTS: Record<string, string> = { ctrl: 'Ctrl', mod: 'Ctrl', alt: 'Alt', shift: 'Shift', Backspace: 'Backspace', Delete: 'Delete' };
const SHARED_PARTS: Record<string, string> = {
  ArrowLeft: '←', ArrowRight: '→', ArrowUp: '↑', ArrowDown: '↓', Escape: 'Esc', Enter: 'Enter', Space: 'Space',
  PageUp: 'Page Up', PageDown: 'Page Down', Tab: 'Tab', '-': '−', '`': '~',
};

/** Splits a combination into its modifiers and key ("mod++" gives ["mod", "+"]). */
export function comboParts(combo: string): string[] {
  if (combo === '+') return ['+'];
  if (combo.endsWith('++')) return [...combo.slice(0, -2).split('+').filter(Boolean), '+'];
  return combo.split('+');
}

/** A combination as the platform writes it: symbols run together on Apple systems, names joined
 *  with "+" elsewhere. */
export function showCombo(combo: string, apple: boolean): string {
  const own = apple ? APPLE_PARTS : OTHER_PARTS;
  const parts = comboParts(combo).map((p) => own[p] ?? SHARED_PARTS[p] ?? (p.length === 1 ? p.toUpperCase() : p));
  return parts.join(apple ? '' : '+');
}

// ---- The preference and its resolution ---------------------------------------------------------------

const builtIn = (v: unknown): BuiltIn => (v === 'premiere' || v === 'fcp' ? v : 'frindlewick');

/** The stored `keys` preference read leniently: unknown schemes, actions and invalid combinations
 *  dropped, at most 8 combinations kept per action. */
export function readKeysPref(v: unknown): KeysPref {
  type Stored = Record<string, unknown>;
  const o: Stored = v && typeof v === 'object' ? (v as Stored) : {};
  const custom: KeysPref['custom'] = {};
  const raw = (o.custom && typeof o.custom === 'object' ? o.custom : {}) as Stored;
  for (const slot of CUSTOM_SLOTS) {
    const s = raw[slot] as Stored | null | undefined;
    if (!s || typeof s !== 'object') continue;
    const keys: CustomSlot['keys'] = {};
    const rawKeys = s.keys && typeof s.keys === 'object' ? s.keys : {};
    for (const [id, list] of Object.entries(rawKeys)) {
      if (!ACTION_SET.has(id) || !Array.isArray(list)) continue;
      keys[id as ActionId] = list.filter(validCombo).slice(0, 8);
    }
    custom[slot] = { base: builtIn(s.base), keys };
  }
  let scheme: SchemeId = 'frindlewick';
  if (o.scheme === 'premiere' || o.scheme === 'fcp') scheme = o.scheme;
  else if ((CUSTOM_SLOTS as readonly unknown[]).includes(o.scheme) && custom[o.scheme as 'custom1']) scheme = o.scheme as SchemeId;
  return { scheme, custom };
}

/** Every action with explicit keys takes them; every other its fallback keys less the combinations
 *  already taken. */
export function resolveOver(fallback: KeyTable, explicit: Partial<Record<ActionId, string[]>>, apple: boolean): KeyTable {
  const taken = new Set<string>();
  const out: KeyTable = new Map();
  for (const id of ACTION_IDS) {
    const own = explicit[id];
    if (!own) continue;
    out.set(id, [...own]);
    for (const c of own) taken.add(normalCombo(c, apple));
  }
  for (const id of ACTION_IDS) {
    if (out.has(id)) continue;
    const keys = (fallback.get(id) ?? []).filter((c) => !taken.has(normalCombo(c, apple)));
    out.set(id, keys);
    for (const c of keys) taken.add(normalCombo(c, apple));
  }
  return new Map(ACTION_IDS.map((id) => [id, out.get(id) ?? []]));
}

/** The key table of a built-in scheme on this platform. */
export function builtInTable(scheme: BuiltIn, apple: boolean): KeyTable {
  const explicit: Partial<Record<ActionId, string[]>> = {};
  for (const [id, keys] of Object.entries(SCHEME_KEYS[scheme]) as [ActionId, Keys][]) {
    explicit[id] = Array.isArray(keys[0]) ? (keys as [string[], string[]])[apple ? 0 : 1] : (keys as string[]);
  }
  return resolveOver(DEFAULTS, explicit, apple);
}

/** The key table of the preference's current scheme. */
export function resolveKeys(pref: KeysPref, apple: boolean): KeyTable {
  const s = pref.scheme;
  if (s === 'frindlewick' || s === 'premiere' || s === 'fcp') return builtInTable(s, apple);
  const slot = pref.custom[s];
  if (!slot) return builtInTable('frindlewick', apple);
  return resolveOver(builtInTable(slot.base, apple), slot.keys, apple);
}

/** The action a combination triggers in the table (the first in table order), or null. */
export function actionOf(table: KeyTable, combo: string | null, apple: boolean): ActionId | null {
  if (!combo) return null;
  const want = normalCombo(combo, apple);
  for (const [id, keys] of table) if (keys.some((c) => normalCombo(c, apple) === want)) return id;
  return null;
}

/** The action that holds a combination, other than `except`, or null. */
export function holderOf(table: KeyTable, combo: string, except: ActionId, apple: boolean): ActionId | null {
  const want = normalCombo(combo, apple);
  for (const [id, keys] of table) if (id !== except && keys.some((c) => normalCombo(c, apple) === want)) return id;
  return null;
}

/** The table after giving the combination to one action as its only key, taken from every other. */
export function bindCombo(table: KeyTable, id: ActionId, combo: string, apple: boolean): KeyTable {
  const want = normalCombo(combo, apple);
  const out: KeyTable = new Map();
  for (const [other, keys] of table) out.set(other, other === id ? [combo] : keys.filter((c) => normalCombo(c, apple) !== want));
  return out;
}

/** A custom slot holding a whole table, based on a built-in scheme. */
export const slotOf = (base: BuiltIn, table: KeyTable): CustomSlot => ({ base, keys: Object.fromEntries(table) as CustomSlot['keys'] });

/** The built-in scheme a scheme rests on. */
export function baseOf(pref: KeysPref, scheme: SchemeId = pref.scheme): BuiltIn {
  if (scheme === 'frindlewick' || scheme === 'premiere' || scheme === 'fcp') return scheme;
  return pref.custom[scheme]?.base ?? 'frindlewick';
}

/** Whether two preferences mean the same keys. */
export const sameKeysPref = (x: KeysPref, y: KeysPref) => JSON.stringify(x) === JSON.stringify(y);

/** The fixed keys the settings list under "These keys can't be changed.": word key and keys. */
export const FIXED_KEYS: { word: WordKey; keys: string[]; desktop?: boolean }[] = [
  { word: 'shortcuts.fixed.settings', keys: ['mod+,'], desktop: true },
  { word: 'shortcuts.fixed.stepHold', keys: ['k+ArrowLeft', 'k+ArrowRight'] },
  { word: 'shortcuts.fixed.deselect', keys: ['Escape'] },
  { word: 'shortcuts.fixed.addPicked', keys: ['Enter'] },
  { word: 'shortcuts.fixed.splitAll', keys: ['shift+'] },
  { word: 'shortcuts.fixed.insertDrop', keys: ['alt+'] },
  { word: 'shortcuts.fixed.copyDrag', keys: ['alt+'] },
  { word: 'shortcuts.fixed.nudge1', keys: ['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown'] },
  { word: 'shortcuts.fixed.nudge10', keys: ['shift+ArrowLeft', 'shift+ArrowRight', 'shift+ArrowUp', 'shift+ArrowDown'] },
  { word: 'shortcuts.fixed.editText', keys: ['Enter'] },
  { word: 'shortcuts.fixed.applyText', keys: ['mod+Enter'] },
  { word: 'shortcuts.fixed.cancelText', keys: ['Escape'] },
];

export const isApple = () => /mac|iphone|ipad/i.test(globalThis.navigator?.platform ?? '');
