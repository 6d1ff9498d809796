// The shortcuts section's unsaved state: choosing a scheme (a new custom slot starts as a copy of the
// current scheme), recording a key for an action (a built-in scheme is first copied into a free
// custom slot), conflicts that ask before taking a key from another action, removing keys and
// restoring a slot's defaults. Every step gives a new draft and the notice to show.
//
//   let d = startDraft(stored);
//   d = beginRecording(d, 'split', apple).draft;        // copied to "Custom 1" when built in
//   const r = recordCombo(d, 'mod+k', apple);            // r.draft.conflict: { combo, holder: 'split-all' }

import {
  BUILT_INS, CUSTOM_SLOTS, baseOf, bindCombo, builtInTable, holderOf, resolveKeys, sameKeysPref, slotOf,
  type ActionId, type KeysPref, type SchemeId,
} from './keymap';
import type { Words, WordKey } from '../../lib/words';

export type Notice = { word: WordKey; vars?: Record<string, string> } | null;
export type Draft = {
  stored: KeysPref;
  pref: KeysPref;
  recording: ActionId | null;
  conflict: { action: ActionId; combo: string; holder: ActionId } | null;
};
export type Step = { draft: Draft; notice: Notice };

export const startDraft = (stored: KeysPref): Draft => ({ stored, pref: stored, recording: null, conflict: null });
export const dirty = (d: Draft) => !sameKeysPref(d.pref, d.stored);

/** The name a scheme shows: the built-in label or "Custom {n}". */
export function schemeLabel(id: SchemeId, t: Words): string {
  const b = BUILT_INS.find((x) => x.id === id);
  if (b) return b.label;
  return t('shortcuts.custom').replace('{n}', id.slice(6));
}

// A copy of the current scheme into a slot: its base, and its whole resolved table as keys.
function copyInto(pref: KeysPref, slot: (typeof CUSTOM_SLOTS)[number], apple: boolean): KeysPref {
  const table = resolveKeys(pref, apple);
  return { scheme: slot, custom: { ...pref.custom, [slot]: slotOf(baseOf(pref), table) } };
}

/** Makes a scheme current; a custom slot that does not exist yet starts as a copy of the current one. */
export function chooseScheme(d: Draft, id: SchemeId, apple: boolean, t: Words): Step {
  const base = { ...d, recording: null, conflict: null };
  if (id === 'custom1' || id === 'custom2' || id === 'custom3') {
    if (!d.pref.custom[id]) {
      const from = schemeLabel(d.pref.scheme, t);
      return { draft: { ...base, pref: copyInto(d.pref, id, apple) }, notice: { word: 'shortcuts.copied', vars: { to: schemeLabel(id, t), from } } };
    }
  }
  return { draft: { ...base, pref: { ...d.pref, scheme: id } }, notice: null };
}

const isBuiltIn = (s: SchemeId) => s === 'frindlewick' || s === 'premiere' || s === 'fcp';

/** Starts recording a key for an action; in a built-in scheme the scheme is first copied into the
 *  first free custom slot (none free: nothing is recorded). */
export function beginRecording(d: Draft, action: ActionId, apple: boolean, t: Words): Step {
  let pref = d.pref;
  let notice: Notice = null;
  if (isBuiltIn(pref.scheme)) {
    const free = CUSTOM_SLOTS.find((s) => !pref.custom[s]);
    if (!free) return { draft: { ...d, recording: null, conflict: null }, notice: { word: 'shortcuts.allUsed' } };
    notice = { word: 'shortcuts.builtInCopied', vars: { from: schemeLabel(pref.scheme, t), to: schemeLabel(free, t) } };
    pref = copyInto(pref, free, apple);
  } else if (!pref.custom[pref.scheme as 'custom1']) {
    pref = { scheme: pref.scheme, custom: { ...pref.custom, [pref.scheme]: slotOf('frindlewick', builtInTable('frindlewick', apple)) } };
  }
  return { draft: { ...d, pref, recording: action, conflict: null }, notice };
}

function withTable(pref: KeysPref, table: ReturnType<typeof resolveKeys>): KeysPref {
  const slot = pref.scheme as (typeof CUSTOM_SLOTS)[number];
  return { ...pref, custom: { ...pref.custom, [slot]: slotOf(baseOf(pref), table) } };
}

/** Takes the recorded combination: a conflict asks first, else it becomes the action's only key. */
export function recordCombo(d: Draft, combo: string, apple: boolean): Step {
  const action = d.recording;
  if (!action) return { draft: d, notice: null };
  const table = resolveKeys(d.pref, apple);
  const holder = holderOf(table, combo, action, apple);
  if (holder) return { draft: { ...d, conflict: { action, combo, holder } }, notice: null };
  return { draft: { ...d, pref: withTable(d.pref, bindCombo(table, action, combo, apple)), recording: null, conflict: null }, notice: null };
}

/** "Replace": the conflicting combination leaves its holder and becomes the action's only key. */
export function replaceConflict(d: Draft, apple: boolean): Draft {
  if (!d.conflict) return d;
  const table = resolveKeys(d.pref, apple);
  return { ...d, pref: withTable(d.pref, bindCombo(table, d.conflict.action, d.conflict.combo, apple)), recording: null, conflict: null };
}

export const stopRecording = (d: Draft): Draft => ({ ...d, recording: null, conflict: null });

/** "Remove keys": the action keeps no key in the custom scheme. */
export function removeKeys(d: Draft, action: ActionId, apple: boolean): Draft {
  if (isBuiltIn(d.pref.scheme)) return d;
  const table = new Map(resolveKeys(d.pref, apple));
  table.set(action, []);
  return { ...d, pref: withTable(d.pref, table), recording: null, conflict: null };
}

/** "Restore defaults": the custom slot becomes a copy of its base scheme. */
export function restoreDefaults(d: Draft, apple: boolean): Draft {
  if (isBuiltIn(d.pref.scheme)) return d;
  const base = baseOf(d.pref);
  return { ...d, pref: withTable(d.pref, builtInTable(base, apple)), recording: null, conflict: null };
}
