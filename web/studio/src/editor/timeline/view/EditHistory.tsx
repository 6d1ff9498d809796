// The toolbar's edit-history list: 268 px wide under its button, newest step first, undone steps
// struck through and the next step to undo marked with the undo key; picking a step rolls the film
// to just after it. Escape, a press outside, or the preview frame taking the focus closes it.
//
//   <EditHistory at={buttonRect} rows={historyRows(store.steps, t)} undoKey="Ctrl+Z" onPick={(n) => store.rollbackTo(n)} onClose={close} />

import { useEffect, useRef } from 'react';
import type { HistoryRow } from '../history';
import type { Words } from '../../../lib/words';

type Props = { at: DOMRect; rows: HistoryRow[]; undoKey: string; words: Words; onPick: (keep: number) => void; onClose: () => void };

export function EditHistory({ at, rows, undoKey, words: t, onPick, onClose }: Props) {
  const el = useRef<HTMLDivElement>(null);
  const close = useRef(onClose);
  close.current = onClose;
  useEffect(() => {
    const outside = (e: PointerEvent) => { if (!el.current?.contains(e.target as Node)) close.current(); };
    const key = (e: KeyboardEvent) => { if (e.key === 'Escape') { e.stopPropagation(); close.current(); } };
    // The preview is a frame: the page losing the focus to it is a blur of the window.
    const blur = () => { if (document.activeElement?.tagName === 'IFRAME') close.current(); };
    window.addEventListener('pointerdown', outside, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('blur', blur);
    el.current?.querySelector<HTMLButtonElement>('button')?.focus();
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('blur', blur);
    };
  }, []);
  const left = Math.max(8, Math.min(at.left, (globalThis.innerWidth ?? 1e4) - 276));
  const height = Math.max(80, (globalThis.innerHeight ?? 1e4) - at.bottom - 18);
  return (
    <div className="edit-history" role="dialog" aria-label={t('timeline.tools.editHistory')} ref={el}
      style={{ position: 'fixed', left, top: at.bottom + 4, width: 268, maxHeight: height }}>
      <div className="edit-history-head">
        <strong>{t('timeline.tools.editHistory')}</strong>
        <small>{t('timeline.tools.historyNote')}</small>
      </div>
      {rows.length === 0 ? <p className="edit-history-empty">{t('timeline.tools.noEdits')}</p> : (
        <ol className="edit-history-list">
          {rows.map((r) => (
            <li key={r.keep}>
              <button type="button" className={r.undone ? 'undone' : ''} data-keep={r.keep} onClick={() => { onPick(r.keep); onClose(); }}>
                <span className="edit-history-label">{r.label}</span>
                {r.next ? <kbd>{undoKey}</kbd> : null}
              </button>
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
