// The person's key scheme as the editor's screens share it: the `keys` preference read from the
// studio on first use and again whenever the window gets the focus (another window may have changed
// it), the resolved table, and saving a new preference.
//
//   const keys = editorKeys();            // one per page
//   const off = keys.subscribe(redraw);   keys.action(e);   await keys.save(next);

import { useSyncExternalStore } from 'react';
import { studioApi } from '../../lib/api';
import {
  actionOf, comboOfEvent, isApple, readKeysPref, resolveKeys, sameKeysPref, showCombo,
  type ActionId, type KeyEventLike, type KeyTable, type KeysPref,
} from './keymap';

/** The studio calls of the keys; tests pass their own. */
export type KeysDeps = {
  read: () => Promise<unknown>;
  write: (keys: KeysPref) => Promise<unknown>;
  apple: boolean;
  /** Calls back on every focus of the window; gives its removal. */
  onFocus: (fn: () => void) => () => void;
};

const pageDeps = (): KeysDeps => ({
  read: async () => ((await studioApi.prefs()) as Record<string, unknown>)?.keys,
  write: (keys) => studioApi.setPrefs({ keys }),
  apple: isApple(),
  onFocus: (fn) => {
    window.addEventListener('focus', fn);
    return () => window.removeEventListener('focus', fn);
  },
});

export class EditorKeys {
  pref: KeysPref = readKeysPref(null);
  table: KeyTable;
  readonly apple: boolean;
  private version = 0;
  private listeners = new Set<() => void>();
  private started = false;
  private offFocus: (() => void) | null = null;

  constructor(private deps: KeysDeps) {
    this.apple = deps.apple;
    this.table = resolveKeys(this.pref, this.apple);
  }

  /** Hears every real change of the preference; the first subscriber starts the loading. */
  subscribe = (fn: () => void) => {
    this.listeners.add(fn);
    this.start();
    return () => { this.listeners.delete(fn); };
  };
  snapshot = () => this.version;

  private start() {
    if (this.started) return;
    this.started = true;
    void this.load();
    this.offFocus = this.deps.onFocus(() => void this.load());
  }

  /** Reads the preference again; subscribers are told only when it changed. */
  async load() {
    let raw: unknown;
    try {
      raw = await this.deps.read();
    } catch {
      return;
    }
    this.adopt(readKeysPref(raw));
  }

  private adopt(next: KeysPref) {
    if (sameKeysPref(next, this.pref)) return;
    this.pref = next;
    this.table = resolveKeys(next, this.apple);
    this.version++;
    for (const l of [...this.listeners]) l();
  }

  /** Applies a new preference at once and writes it; the failure's text, or null. */
  async save(next: KeysPref): Promise<string | null> {
    const before = this.pref;
    this.adopt(readKeysPref(next));
    try {
      await this.deps.write(this.pref);
      return null;
    } catch (e) {
      this.adopt(before);
      return e instanceof Error ? e.message : String(e);
    }
  }

  /** The action a key press triggers, or null. */
  action(e: KeyEventLike): ActionId | null {
    return actionOf(this.table, comboOfEvent(e, this.apple), this.apple);
  }

  /** Whether a key press is one of the action's keys. */
  is(e: KeyEventLike, id: ActionId): boolean {
    const combo = comboOfEvent(e, this.apple);
    return combo !== null && actionOf(new Map([[id, this.table.get(id) ?? []]]), combo, this.apple) === id;
  }

  /** The action's first key as the platform writes it, or "". */
  hint(id: ActionId): string {
    const first = this.table.get(id)?.[0];
    return first ? showCombo(first, this.apple) : '';
  }

  close() {
    this.offFocus?.();
    this.listeners.clear();
  }
}

let shared: EditorKeys | null = null;

/** The page's one key scheme. */
export function editorKeys(): EditorKeys {
  if (!shared) shared = new EditorKeys(pageDeps());
  return shared;
}

/** The page's key scheme; the screen re-renders when it changes. */
export function useEditorKeys(): EditorKeys {
  const keys = editorKeys();
  useSyncExternalStore(keys.subscribe, keys.snapshot);
  return keys;
}
