// The settings' "Keyboard shortcuts" section: the four tabs of actions with their keys, the scheme
// list, recording a key (Escape alone stops, a key used elsewhere asks before it is replaced), and
// saving the `keys` preference. While nothing is unsaved it follows the stored preference.
//
//   <ShortcutsSection canRefer={Boolean(host?.chat)} desktop={Boolean(host)} />

import { useEffect, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { useWords } from '../../lib/prefs';
import {
  ACTIONS, BUILT_INS, CUSTOM_SLOTS, FIXED_KEYS, comboOfEvent, resolveKeys, showCombo, type ActionId, type SchemeId, type Tab,
} from './keymap';
import {
  beginRecording, chooseScheme, dirty, recordCombo, removeKeys, replaceConflict, restoreDefaults, schemeLabel, startDraft,
  stopRecording, type Draft, type Notice,
} from './draft';
import { useEditorKeys } from './keys';

const TABS: Tab[] = ['timeline', 'player', 'basic', 'other'];

const fill = (text: string, vars: Record<string, string> = {}) => text.replace(/\{(\w+)\}/g, (m, k) => vars[k] ?? m);

export function ShortcutsSection({ canRefer = false, desktop = false }: { canRefer?: boolean; desktop?: boolean }) {
  const t = useWords();
  const keys = useEditorKeys();
  const apple = keys.apple;
  const [draft, setDraft] = useState<Draft>(() => startDraft(keys.pref));
  const [tab, setTab] = useState<Tab>('timeline');
  const [notice, setNotice] = useState<Notice>(null);
  const [error, setError] = useState<string | null>(null);
  const unsaved = dirty(draft);

  // While nothing is unsaved the section follows the stored preference.
  useEffect(() => {
    if (!unsaved && draft.stored !== keys.pref) setDraft((d) => ({ ...startDraft(keys.pref), recording: d.recording }));
  }, [keys.pref, unsaved, draft.stored]);

  const table = resolveKeys(draft.pref, apple);
  const custom = draft.pref.scheme.startsWith('custom');
  const step = (s: { draft: Draft; notice: Notice }) => { setDraft(s.draft); setNotice(s.notice); };
  const label = (id: ActionId) => t(`shortcuts.actions.${id}`);

  const onRecordKey = (e: ReactKeyboardEvent) => {
    if (!draft.recording || e.key === 'Tab') return;
    e.preventDefault();
    e.stopPropagation();
    if (e.key === 'Escape' && !e.ctrlKey && !e.metaKey && !e.altKey && !e.shiftKey) {
      setDraft(stopRecording(draft));
      return;
    }
    const combo = comboOfEvent(e.nativeEvent, apple);
    if (combo) step(recordCombo(draft, combo, apple));
  };

  const actions = ACTIONS.filter((x) => x.tab === tab && (x.id !== 'refer' || canRefer));
  const half = Math.ceil(actions.length / 2);
  const columns = [actions.slice(0, half), actions.slice(half)];
  const caps = (list: string[]) => (list.length === 0 ? t('shortcuts.none') : list.map((c) => showCombo(c, apple)).join(' / '));

  const row = (id: ActionId) => {
    const recording = draft.recording === id;
    const conflict = draft.conflict && draft.conflict.action === id ? draft.conflict : null;
    return (
      <li key={id} className="shortcut-row" data-action={id}>
        <span className="shortcut-label">{label(id)}</span>
        {conflict ? (
          <span className="shortcut-conflict" role="alert">
            <kbd className="conflict">{showCombo(conflict.combo, apple)}</kbd>
            {fill(t('shortcuts.used'), { keys: showCombo(conflict.combo, apple), action: label(conflict.holder) })}
            <button type="button" onClick={() => setDraft(stopRecording(draft))}>{t('confirm.cancel')}</button>
            <button type="button" className="primary" onClick={() => setDraft(replaceConflict(draft, apple))}>{t('shortcuts.replace')}</button>
          </span>
        ) : (
          <button type="button" className={`shortcut-keys${recording ? ' recording' : ''}`} onKeyDown={onRecordKey}
            onBlur={() => { if (recording && !draft.conflict) setDraft(stopRecording(draft)); }}
            title={t(custom ? 'shortcuts.clickToChange' : 'shortcuts.clickToCopy')}
            onClick={() => step(beginRecording(draft, id, apple, t))}>
            {recording ? t('shortcuts.pressKeys') : caps(table.get(id) ?? [])}
          </button>
        )}
        {custom && !recording ? (
          <button type="button" className="shortcut-remove" onClick={() => setDraft(removeKeys(draft, id, apple))}>{t('shortcuts.removeKeys')}</button>
        ) : null}
      </li>
    );
  };

  const save = async () => {
    setError(null);
    const msg = await keys.save(draft.pref);
    if (msg) setError(fill(t('shortcuts.saveFailed'), { error: msg }));
    else setDraft(startDraft(keys.pref));
  };
  const schemes: SchemeId[] = [...BUILT_INS.map((b) => b.id), ...CUSTOM_SLOTS];

  return (
    <section className="settings-section shortcuts" aria-label={t('shortcuts.title')} data-section="shortcuts">
      <p className="muted">{t('shortcuts.note')}</p>
      <div className="shortcut-bar">
        <div role="tablist">
          {TABS.map((x) => (
            <button type="button" role="tab" key={x} aria-selected={tab === x} onClick={() => setTab(x)}>{t(`shortcuts.tabs.${x}`)}</button>
          ))}
        </div>
        <label className="shortcut-scheme">
          {t('shortcuts.scheme')}
          <select value={draft.pref.scheme} onChange={(e) => step(chooseScheme(draft, e.target.value as SchemeId, apple, t))}>
            {schemes.map((s) => <option key={s} value={s}>{schemeLabel(s, t)}</option>)}
          </select>
        </label>
        {custom ? <button type="button" onClick={() => setDraft(restoreDefaults(draft, apple))}>{t('shortcuts.restoreDefaults')}</button> : null}
      </div>
      {notice ? <p className="shortcut-notice" role="status">{fill(t(notice.word), notice.vars)}</p> : null}
      <div className="shortcut-columns">
        {columns.map((col, i) => <ul key={i}>{col.map((x) => row(x.id))}</ul>)}
      </div>
      {tab === 'other' ? (
        <div className="shortcut-fixed">
          <p className="muted">{t('shortcuts.fixedNote')}</p>
          <ul>
            {FIXED_KEYS.filter((f) => desktop || !f.desktop).map((f) => (
              <li key={f.word}><span>{t(f.word)}</span><kbd>{f.keys.map((c) => showCombo(c, apple)).join(' / ')}</kbd></li>
            ))}
          </ul>
        </div>
      ) : null}
      {error ? <p className="error" role="alert">{error}</p> : null}
      <div className="shortcut-actions">
        <button type="button" disabled={!unsaved} onClick={() => { setDraft(startDraft(keys.pref)); setNotice(null); }}>{t('confirm.cancel')}</button>
        <button type="button" className="primary" disabled={!unsaved} onClick={() => void save()}>{t('shortcuts.save')}</button>
      </div>
    </section>
  );
}
