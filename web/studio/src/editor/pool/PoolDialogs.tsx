// The pool's small parts: an import on its way, the confirmations of a delete and of a move that
// page links do not follow, and the field that renames an item in place.
import { useRef } from 'react';
import { File as FileIcon } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import { ICONS } from './icons';
import type { Target } from './poolMenus';
import type { Confirm, PendingMove } from './poolWork';
import type { UploadRow } from './uploads';

/** An import on its way: a faded preview for pictures (else the kind's icon), the name, and the share
 *  sent in whole per cent with its bar (pulsing while it cannot be told). */
export function UploadItem({ row, list }: { row: UploadRow; list: boolean }) {
  const pct = row.progress === undefined ? null : Math.round(row.progress * 100);
  const Icon = ICONS[row.kind] ?? FileIcon;
  const thumb = row.preview ? <img className="asset-thumb faded" src={row.preview} alt="" /> : <span className="asset-thumb asset-icon" aria-hidden="true"><Icon size={14} /></span>;
  return (
    <div className={`pool-item pool-uploading ${list ? 'pool-row' : 'pool-card'}`} data-upload={row.id} data-landed={row.landed ?? ''}>
      {list ? thumb : <span className="pool-card-thumb">{thumb}</span>}
      <span className="asset-name">{row.name}</span>
      {pct === null ? null : <span className="pool-percent" data-percent={pct}>{pct}%</span>}
      <span className={`pool-bar${pct === null && !row.landed ? ' pulsing' : ''}`} role="progressbar" aria-label={row.name}
        aria-valuenow={pct ?? undefined}><span style={{ width: `${pct ?? 100}%` }} /></span>
    </div>
  );
}

export function DeleteConfirm({ confirm, onYes, onNo }: { confirm: Confirm; onYes: () => void; onNo: () => void }) {
  const t = useWords();
  const [one] = confirm.targets;
  const many = confirm.targets.length > 1;
  const title = many ? format(t('pool.deleteNTitle'), { n: confirm.targets.length })
    : one.folder ? format(t('pool.deleteFolderTitle'), { name: one.name }) : t('pool.deleteTitle');
  const n = confirm.clips.length;
  const clips = n === 0 ? '' : ` ${n === 1 ? t(many ? 'pool.deleteClipMany' : 'pool.deleteClip') : format(t(many ? 'pool.deleteClipsMany' : 'pool.deleteClips'), { n })}`;
  return (
    <div className="pool-confirm" role="alertdialog" aria-label={title}>
      <strong>{title}</strong>
      <p>{t(many ? 'pool.deleteBodyMany' : 'pool.deleteBody')}{clips}</p>
      <button type="button" className="danger" onClick={onYes}>{t('confirm.delete')}</button>
      <button type="button" onClick={onNo}>{t('confirm.cancel')}</button>
    </div>
  );
}

export function RenameField({ target, onDone }: { target: Target; onDone: (value: string | null) => void }) {
  const done = useRef(false);
  const finish = (v: string | null) => { if (!done.current) { done.current = true; onDone(v); } };
  return (
    <input autoFocus defaultValue={target.name} aria-label={target.name}
      onFocus={(e) => { const dot = target.folder ? -1 : target.name.lastIndexOf('.'); e.currentTarget.setSelectionRange(0, dot > 0 ? dot : target.name.length); }}
      onBlur={(e) => finish(e.currentTarget.value)}
      onKeyDown={(e) => { if (e.key === 'Enter') finish(e.currentTarget.value); else if (e.key === 'Escape') finish(null); }} />
  );
}

/** A move that links in pages would not follow: the links it would break, and the choice to move anyway. */
export function MoveConfirm({ move, onYes, onNo }: { move: PendingMove; onYes: () => void; onNo: () => void }) {
  const t = useWords();
  return (
    <div className="pool-confirm" role="alertdialog" aria-label={t('pool.unseenTitle')}>
      <strong>{t('pool.unseenTitle')}</strong>
      <p>{t('pool.unseenBody')}</p>
      <ul className="pool-unseen">{move.unseen.slice(0, 6).map((l) => <li key={l}>{l}</li>)}</ul>
      <button type="button" className="primary" onClick={onYes}>{t('pool.moveAnyway')}</button>
      <button type="button" onClick={onNo}>{t('confirm.cancel')}</button>
    </div>
  );
}
