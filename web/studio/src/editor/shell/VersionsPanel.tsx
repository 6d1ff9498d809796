// The versions panel under the title bar: the folder's uncommitted changes with their summary,
// saving them as a named version, and the project's versions newest first, a page at a time, as the
// page's VersionsFeed keeps them. Each version shows its kind, name, time and the files it changed;
// its tools (on hover, in its menu on a right click, a double click previews) preview it in the
// viewer, restore it, copy it as a new project and delete it, each asked first where it changes
// something, with the running action's progress.
import { useState, type ReactNode } from 'react';
import { Copy, Eye, RotateCcw, Trash2, X } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { format, sentKey } from '../../lib/words';
import { ContextMenu, type MenuAt, type MenuItem } from '../../lib/ui/ContextMenu';
import { failureText, fileCounts, KIND_WORDS, summaryParts, versionLabel, type Version, type VersionsFeed, type VersionWork } from '../page/versions';
import './versions.css';
import type { Words } from '../../lib/words';

type Ask = { what: 'restore' | 'copy' | 'delete'; v: Version };
type Copied = { id: string; name: string; missing: number };
type T = Words;

/** What the folder holds against the last version, in words. */
function changesText(feed: VersionsFeed, t: T): string {
  const status = feed.state.status;
  if (!status) return '';
  const n = status.changes?.count ?? 0;
  // Before the first version there is no last version to compare with.
  if (status.head === null) return format(t('versions.notYet'), { n });
  return n > 0 ? format(t('versions.changes'), { n }) : t('versions.noChanges');
}

function WorkLine({ work, t }: { work: VersionWork; t: T }) {
  const phase = work.phase ? t(sentKey(`versions.phase.${work.phase}`)) : '';
  const counted = work.total > 0 ? format(t('versions.progressOf'), { done: work.done, total: work.total }) : '';
  return (
    <div className="versions-work" role="status" data-op={work.op} data-step={work.step}>
      <span>{[t(sentKey(`versions.working.${work.step}`)), phase.startsWith('versions.') ? '' : phase, counted].filter(Boolean).join(' · ')}</span>
      <progress max={work.total || 1} value={work.total > 0 ? work.done : undefined} />
    </div>
  );
}

function VersionRow({ v, feed, current, t, onAsk, onPreview }: {
  v: Version; feed: VersionsFeed; current: boolean; t: T; onAsk: (a: Ask) => void; onPreview: (v: Version) => void;
}) {
  const [menu, setMenu] = useState<MenuAt | null>(null);
  const files = feed.files.get(v.commit);
  const counts = files ? fileCounts(files) : null;
  const summary = counts ? (['added', 'modified', 'deleted'] as const).filter((k) => counts[k] > 0)
    .map((k) => format(t(`versions.files.${k}`), { n: counts[k] })).join(' · ') || t('versions.files.none') : '';
  const busy = feed.work !== null;
  const items: MenuItem[] = [
    { label: t('versions.preview'), onSelect: () => onPreview(v), disabled: busy },
    { label: t('versions.restore'), onSelect: () => onAsk({ what: 'restore', v }), disabled: busy },
    { label: t('versions.copy'), onSelect: () => onAsk({ what: 'copy', v }), disabled: busy },
    'separator',
    { label: t('versions.delete'), onSelect: () => onAsk({ what: 'delete', v }), disabled: busy || current, danger: true },
  ];
  const label = versionLabel(v, t);
  return (
    <li data-commit={v.commit} data-kind={v.kind} className={[current ? 'current' : '', feed.previewing?.commit === v.commit ? 'previewing' : ''].join(' ').trim()}
      onDoubleClick={(e) => { if (!busy && !(e.target as HTMLElement).closest('button, [role="menu"]')) onPreview(v); }}
      onContextMenu={(e) => { e.preventDefault(); setMenu({ x: e.clientX, y: e.clientY }); }}>
      <div className="version-main">
        <span className="version-name">{label}</span>
        <span className="version-facts muted">
          <span className="version-kind" data-kind={v.kind}>{v.name ? t(KIND_WORDS[v.kind] ?? 'versions.kindNamed') : ''}</span>
          {current ? <span className="version-current">{t('versions.current')}</span> : null}
          <time dateTime={new Date(v.at).toISOString()}>{new Date(v.at).toLocaleString()}</time>
        </span>
        <span className="version-summary muted" title={files?.slice(0, 20).map((f) => f.path).join('\n')}>{summary}</span>
      </div>
      <div className="version-tools">
        <button type="button" title={t('versions.preview')} aria-label={`${t('versions.preview')}: ${label}`} disabled={busy} onClick={() => onPreview(v)}><Eye size={14} aria-hidden="true" /></button>
        <button type="button" title={t('versions.restore')} aria-label={`${t('versions.restore')}: ${label}`} disabled={busy} onClick={() => onAsk({ what: 'restore', v })}><RotateCcw size={14} aria-hidden="true" /></button>
        <button type="button" title={t('versions.copy')} aria-label={`${t('versions.copy')}: ${label}`} disabled={busy} onClick={() => onAsk({ what: 'copy', v })}><Copy size={14} aria-hidden="true" /></button>
        <button type="button" title={t('versions.delete')} aria-label={`${t('versions.delete')}: ${label}`} disabled={busy || current} onClick={() => onAsk({ what: 'delete', v })}><Trash2 size={14} aria-hidden="true" /></button>
      </div>
      {menu ? <ContextMenu at={menu} items={items} label={label} onClose={() => setMenu(null)} /> : null}
    </li>
  );
}

/** The deleted versions, shown on asking, each with the way to bring it back. */
function DeletedVersions({ feed, t, say }: { feed: VersionsFeed; t: T; say: (text: string, error?: boolean) => void }) {
  const shown = feed.deleted !== null;
  const recover = async (v: Version) => {
    const r = await feed.recover(v.commit);
    if (!r.ok) say(failureText(r.error, 'recover', t), true);
    else say(format(t('versions.recovered'), { name: versionLabel(v, t) }));
  };
  return (
    <div className="versions-deleted">
      <button type="button" className="versions-more" aria-expanded={shown} onClick={() => feed.showDeleted(!shown)}>
        {format(t(shown ? 'versions.hideDeleted' : 'versions.showDeleted'), { n: feed.state.deletedCount })}
      </button>
      {shown ? (
        <ol className="versions-list" aria-label={t('versions.deletedList')}>
          {(feed.deleted ?? []).map((v) => (
            <li key={v.commit} data-commit={v.commit} data-deleted="">
              <div className="version-main">
                <span className="version-name">{versionLabel(v, t)}</span>
                <time className="version-facts muted" dateTime={new Date(v.at).toISOString()}>{new Date(v.at).toLocaleString()}</time>
              </div>
              <button type="button" disabled={feed.work !== null} onClick={() => void recover(v)}
                aria-label={`${t('versions.recover')}: ${versionLabel(v, t)}`}>{t('versions.recover')}</button>
            </li>
          ))}
        </ol>
      ) : null}
    </div>
  );
}

/** The question before an action: what happens, and its button. */
function AskBox({ ask, feed, name, exporting, t, onDone }: {
  ask: Ask; feed: VersionsFeed; name: string; exporting: boolean; t: T; onDone: (yes: boolean, copyName: string) => void;
}) {
  const [copyName, setCopyName] = useState('');
  const label = versionLabel(ask.v, t);
  const unsaved = feed.state.status?.changes?.count ?? 0;
  let body: ReactNode;
  if (ask.what === 'restore') {
    body = (
      <>
        <p>{feed.state.status?.filmMissing ? t('versions.restoreFilmOnly') : `${t('versions.restoreBody')} ${unsaved > 0
          ? format(t('versions.restoreKeeps'), { n: unsaved, keep: format(t('versions.keepName'), { name: label }) }) : t('versions.restoreClean')}`}</p>
        {exporting ? <p className="warn">{t('versions.restoreExporting')}</p> : null}
      </>
    );
  } else if (ask.what === 'copy') {
    body = (
      <>
        <p>{t('versions.copyBody')}</p>
        <input autoFocus value={copyName} onChange={(e) => setCopyName(e.target.value)} placeholder={format(t('versions.copyName'), { name })}
          aria-label={t('versions.copyNameLabel')} onKeyDown={(e) => { if (e.key === 'Enter') onDone(true, copyName.trim()); }} />
      </>
    );
  } else {
    body = <p>{t('versions.deleteBody')}</p>;
  }
  const title = format(t(`versions.${ask.what}Title`), { name: label });
  return (
    <div className="versions-confirm" role="alertdialog" aria-label={title}
      onKeyDown={(e) => { if (e.key === 'Escape') { e.stopPropagation(); onDone(false, ''); } }}>
      <strong>{title}</strong>
      {body}
      <div className="versions-confirm-buttons">
        <button type="button" className={ask.what === 'delete' ? 'danger' : 'primary'} autoFocus={ask.what !== 'copy'}
          onClick={() => onDone(true, copyName.trim())}>{t(`versions.${ask.what}Yes`)}</button>
        <button type="button" onClick={() => onDone(false, '')}>{t('confirm.cancel')}</button>
      </div>
    </div>
  );
}

/** What the panel's actions do once asked, and what they tell the person. */
function versionActions(feed: VersionsFeed, t: T, say: (text: string, error?: boolean) => void, onPreview: () => void,
  setCopied: (c: Copied) => void) {
  const missingSaid = (missing: string[]) => {
    if (missing.length > 0) say(format(t('versions.missing'), { n: missing.length, files: missing.slice(0, 3).join(', ') }), true);
  };
  const preview = async (v: Version) => {
    onPreview();
    const r = await feed.preview(v.commit);
    if (!r.ok) say(failureText(r.error, 'preview', t), true);
  };
  const answer = async (a: Ask, copyName: string) => {
    const label = versionLabel(a.v, t);
    if (a.what === 'restore') {
      const r = await feed.restore(a.v.commit, format(t('versions.keepName'), { name: label }));
      if (!r.ok) return say(failureText(r.error, 'restore', t), true);
      feed.endPreview();
      say(format(t('versions.restored'), { name: label }));
      missingSaid(r.value.missing);
    } else if (a.what === 'copy') {
      const r = await feed.copy(a.v.commit, copyName);
      if (!r.ok) return say(failureText(r.error, 'copy', t), true);
      setCopied({ id: String(r.value.project.id ?? ''), name: String(r.value.project.name ?? ''), missing: r.value.missing.length });
    } else {
      const r = await feed.remove(a.v.commit);
      if (!r.ok) return say(failureText(r.error, 'delete', t), true);
      say(format(t('versions.deleted'), { name: label }));
    }
  };
  return { preview, answer };
}

export function VersionsPanel({ feed, name, exporting, onClose, onOpen, onPreview, say }: {
  feed: VersionsFeed; name: string; exporting: boolean; onClose: () => void;
  /** A version is about to show in the viewer (the film's own playing stops). */
  onPreview: () => void;
  /** Opens another project of the library (a copy just made). */
  onOpen: (id: string) => void;
  say: (text: string, error?: boolean) => void;
}) {
  const t = useWords();
  const [message, setMessage] = useState('');
  const [saving, setSaving] = useState(false);
  const [ask, setAsk] = useState<Ask | null>(null);
  const [copied, setCopied] = useState<Copied | null>(null);
  const { status, versions, error, more } = feed.state;
  const changes = status?.changes?.count ?? 0;
  const parts = status?.head ? summaryParts(status.changes?.summary) : [];
  const save = async () => {
    setSaving(true);
    const failed = await feed.save(message.trim());
    setSaving(false);
    if (failed) say(failed, true);
    else setMessage('');
  };
  const { preview, answer } = versionActions(feed, t, say, onPreview, setCopied);
  return (
    <aside className="versions-panel" role="dialog" aria-label={t('versions.title')} data-reads={feed.reads}>
      <header>
        <h2>{t('versions.title')}</h2>
        <span className="muted grow">{name}</span>
        <button type="button" aria-label={t('project.close')} onClick={onClose}><X size={14} aria-hidden="true" /></button>
      </header>
      <div className="versions-now">
        <p className="versions-changes" data-changes={changes}>{changesText(feed, t)}</p>
        {parts.length > 0 ? (
          <p className="versions-now-summary muted">{parts.map((p) => format(t(p.key), { n: p.n })).join(' · ')}</p>
        ) : null}
        {status?.filmMissing ? <p className="warn">{t('versions.filmMissing')}</p> : null}
      </div>
      <form onSubmit={(e) => { e.preventDefault(); void save(); }} className="versions-save">
        <input value={message} onChange={(e) => setMessage(e.target.value)} placeholder={t('versions.namePlaceholder')}
          aria-label={t('versions.namePlaceholder')} />
        <button type="submit" className="primary" disabled={saving || changes === 0 || feed.work !== null}>{t('versions.save')}</button>
      </form>
      {feed.work ? <WorkLine work={feed.work} t={t} /> : null}
      {ask ? (
        <AskBox key={`${ask.what}:${ask.v.commit}`} ask={ask} feed={feed} name={name} exporting={exporting} t={t}
          onDone={(yes, copyName) => { setAsk(null); if (yes) void answer(ask, copyName); }} />
      ) : null}
      {copied ? (
        <div className="versions-copied" role="status">
          <span>{format(t('versions.copied'), { name: copied.name })}{copied.missing > 0 ? ` ${format(t('versions.copiedMissing'), { n: copied.missing })}` : ''}</span>
          <button type="button" className="primary" onClick={() => onOpen(copied.id)}>{t('versions.openCopy')}</button>
          <button type="button" aria-label={t('project.close')} onClick={() => setCopied(null)}><X size={14} aria-hidden="true" /></button>
        </div>
      ) : null}
      {error ? <p className="error" role="alert">{error}</p> : null}
      <ol className="versions-list">
        {versions.map((v) => (
          <VersionRow key={v.commit} v={v} feed={feed} current={v.commit === status?.head} t={t}
            onAsk={(a) => { setCopied(null); setAsk(a); }} onPreview={(x) => void preview(x)} />
        ))}
      </ol>
      {versions.length === 0 && !error ? <p className="muted">{t('versions.none')}</p> : null}
      {more ? <button type="button" className="versions-more" onClick={() => feed.more()}>{t('versions.more')}</button> : null}
      {feed.state.deletedCount > 0 || feed.deleted !== null ? (
        <DeletedVersions feed={feed} t={t} say={say} />
      ) : null}
    </aside>
  );
}
