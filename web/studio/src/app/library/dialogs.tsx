// The library's own dialogs: the question before a deletion or a new film, and the folder tree a
// project or folder is moved into (with a new folder made on the way).
//
//   {confirm ? <ConfirmDialog t={t} c={confirm} onDone={() => setConfirm(null)} /> : null}

import { useEffect, useState, type ReactNode } from 'react';
import { ChevronDown, ChevronRight, Folder, FolderPlus } from 'lucide-react';
import { format } from '../../lib/words';
import type { Confirm, MoveTarget, Words } from './context';
import { NameField } from './cards';
import { childrenOf, committedFolderName, subtreeOf, type FolderEntry } from './model';

export function ConfirmDialog({ t, c, onDone }: { t: Words; c: Confirm; onDone: () => void }) {
  return (
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) onDone(); }}>
      <div className="library-confirm" role="alertdialog" aria-modal="true" aria-label={c.title}>
        <h2>{c.title}</h2>
        <p>{c.text}</p>
        <div className="library-buttons">
          <button type="button" onClick={onDone}>{t('confirm.cancel')}</button>
          <button type="button" autoFocus className={c.danger ? 'danger' : 'primary'} onClick={() => { onDone(); c.run(); }}>{c.button}</button>
        </div>
      </div>
    </div>
  );
}

export function MoveDialog(p: {
  t: Words; target: MoveTarget; folders: FolderEntry[]; locale: string;
  onMove: (to: string | null) => void; onClose: () => void; onCreate: (name: string, parent: string | null) => Promise<string>;
}) {
  const { t, target } = p;
  const [choice, setChoice] = useState<string | null>(target.from);
  const [folded, setFolded] = useState<Set<string>>(new Set());
  const [creating, setCreating] = useState(false);
  const left = target.kind === 'folder' ? subtreeOf(target.id, p.folders) : new Set<string>();
  const usable = p.folders.filter((f) => !left.has(f.id));
  const node = (id: string | null, name: string, depth: number): ReactNode => {
    const kids = childrenOf(id, usable, p.locale);
    const open = id === null || !folded.has(id);
    return (
      <div key={id ?? 'root'}>
        <div role="treeitem" aria-selected={choice === id} className={`library-move-node${choice === id ? ' chosen' : ''}`} style={{ paddingLeft: 6 + 18 * depth }}
          onClick={() => setChoice(id)} onDoubleClick={() => { if (id !== target.from) p.onMove(id); }}>
          {id !== null && kids.length > 0 ? (
            <button type="button" className="link" onClick={(e) => { e.stopPropagation(); setFolded((s) => { const n = new Set(s); if (n.has(id)) n.delete(id); else n.add(id); return n; }); }}>
              {open ? <ChevronDown size={12} /> : <ChevronRight size={12} />}
            </button>
          ) : null}
          <Folder size={14} aria-hidden="true" /> {name}
          {id === target.from ? <span className="muted"> · {t('projects.hereNow')}</span> : null}
        </div>
        {creating && choice === id ? (
          <NameField value="" max="chars" onCancel={() => setCreating(false)} onCommit={async (text) => {
            setCreating(false);
            const name = committedFolderName(text);
            if (name) setChoice(await p.onCreate(name, id).catch(() => id));
          }} />
        ) : null}
        {open ? kids.map((k) => node(k.id, k.name, depth + 1)) : null}
      </div>
    );
  };
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') { e.stopPropagation(); p.onClose(); }
      if (e.key === 'Enter' && !creating && !(e.target instanceof HTMLInputElement) && choice !== target.from) p.onMove(choice);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });
  return (
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) p.onClose(); }}>
      <div className="library-confirm library-move" role="dialog" aria-modal="true" aria-label={format(t('projects.moveToTitle'), { name: target.name })}>
        <h2>{format(t('projects.moveToTitle'), { name: target.name })}</h2>
        <p className="muted">{t('projects.moveHint')}</p>
        <div role="tree" className="library-move-tree">{node(null, t('project.projects'), 0)}</div>
        <div className="library-buttons">
          <button type="button" onClick={() => setCreating(true)}><FolderPlus size={14} /> {t('projects.newFolder')}</button>
          <span className="grow" />
          <button type="button" onClick={p.onClose}>{t('confirm.cancel')}</button>
          <button type="button" className="primary" disabled={choice === target.from} onClick={() => p.onMove(choice)}>{t('projects.move')}</button>
        </div>
      </div>
    </div>
  );
}
