// The versions panel under the title bar: the folder's uncommitted changes, saving them as a named
// version, and the project's versions newest first, as the page's VersionsFeed keeps them.
import { useState } from 'react';
import { X } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { format } from '../../lib/words';
import type { VersionsFeed } from './versions';

const KIND_WORDS: Record<string, string> = { named: 'versions.kindNamed', saved: 'versions.kindSaved', auto: 'versions.kindAuto', agent: 'versions.kindAgent' };

export function VersionsPanel({ feed, name, onClose, say }: {
  feed: VersionsFeed; name: string; onClose: () => void; say: (text: string, error?: boolean) => void;
}) {
  const t = useWords();
  const [message, setMessage] = useState('');
  const [saving, setSaving] = useState(false);
  const { status, versions, error } = feed.state;
  const changes = status?.changes?.count ?? 0;
  // Before the first version there is no last version to compare with; before the first read,
  // nothing is known yet.
  const changesText = !status ? '' : status.head === null ? format(t('versions.notYet'), { n: changes })
    : changes > 0 ? format(t('versions.changes'), { n: changes }) : t('versions.noChanges');
  const save = async () => {
    setSaving(true);
    const failed = await feed.save(message.trim());
    setSaving(false);
    if (failed) say(failed, true);
    else setMessage('');
  };
  return (
    <aside className="versions-panel" role="dialog" aria-label={t('versions.title')} data-reads={feed.reads}>
      <header>
        <h2>{t('versions.title')}</h2>
        <span className="muted grow">{name}</span>
        <button type="button" aria-label={t('project.close')} onClick={onClose}><X size={14} aria-hidden="true" /></button>
      </header>
      <p className="versions-changes" data-changes={changes}>
        {changesText}
      </p>
      <form onSubmit={(e) => { e.preventDefault(); void save(); }} className="versions-save">
        <input value={message} onChange={(e) => setMessage(e.target.value)} placeholder={t('versions.namePlaceholder')}
          aria-label={t('versions.namePlaceholder')} />
        <button type="submit" className="primary" disabled={saving || changes === 0}>{t('versions.save')}</button>
      </form>
      {error ? <p className="error" role="alert">{error}</p> : null}
      <ol className="versions-list">
        {versions.map((v) => (
          <li key={v.commit} data-commit={v.commit} className={v.commit === status?.head ? 'current' : ''}>
            <span className="version-name">{v.name || t(KIND_WORDS[v.kind] ?? 'versions.kindSaved')}</span>
            <time className="muted" dateTime={new Date(v.at).toISOString()}>{new Date(v.at).toLocaleString()}</time>
          </li>
        ))}
      </ol>
      {versions.length === 0 && !error ? <p className="muted">{t('versions.none')}</p> : null}
    </aside>
  );
}
