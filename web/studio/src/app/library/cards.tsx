// The library's items: a project's card (its poster, title, path, date and length, or what is
// missing), a folder's card (up to four posters and its count), the path above a folder's contents,
// and their menus and name fields.
//
//   <ProjectCard t={t} project={p} actions={menu(p)} onOpen={() => open(p)} ... />

import { useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { Check, Folder, Image as ImageIcon, MoreHorizontal } from 'lucide-react';
import { format } from '../../lib/words';
import type { Words } from './context';
import { chainOf, holdColumns, projectGradient, titleOf, type FolderEntry, type ProjectEntry } from './model';

export type Action = { label: string; run: () => void; danger?: boolean };

function Menu({ t, actions, onOpen, open }: { t: Words; actions: Action[]; onOpen: () => void; open: boolean }) {
  const list = useRef<HTMLDivElement>(null);
  const [rightwards, setRightwards] = useState(false);
  // The menu hangs leftwards from the card's corner; past the list's left edge it would be cut, so there it hangs rightwards.
  useLayoutEffect(() => {
    const el = list.current;
    if (!open || !el) { setRightwards(false); return; }
    const edge = el.closest('.library-main')?.getBoundingClientRect().left ?? 0;
    if (el.getBoundingClientRect().left < edge) setRightwards(true);
  }, [open]);
  return (
    <span className="library-menu" onClick={(e) => e.stopPropagation()}>
      <button type="button" aria-label={t('projectMenu.more')} title={t('projectMenu.more')} aria-haspopup="menu" onClick={onOpen}><MoreHorizontal size={14} /></button>
      {open ? (
        <div role="menu" className={`library-menu-list${rightwards ? ' rightwards' : ''}`} ref={list}>
          {actions.map((a) => (
            <button key={a.label} type="button" role="menuitem" className={a.danger ? 'danger' : undefined} onClick={() => a.run()}>{a.label}</button>
          ))}
        </div>
      ) : null}
    </span>
  );
}

export function NameField({ value, max, onCommit, onCancel }: { value: string; max: 'columns' | 'chars'; onCommit: (t: string) => void; onCancel: () => void }) {
  const [text, setText] = useState(value);
  const composing = useRef(false);
  const done = useRef(false);
  const hold = (s: string) => (max === 'columns' ? holdColumns(s) : [...s].slice(0, 40).join(''));
  const commit = () => { if (!done.current) { done.current = true; onCommit(text); } };
  return (
    <input className="library-name-field" autoFocus value={text} aria-label="name"
      onFocus={(e) => e.target.select()}
      onCompositionStart={() => { composing.current = true; }}
      onCompositionEnd={(e) => { composing.current = false; setText(hold(e.currentTarget.value)); }}
      onChange={(e) => setText(composing.current ? e.target.value : hold(e.target.value))}
      onKeyDown={(e) => {
        if (e.key === 'Enter' && !composing.current) commit();
        if (e.key === 'Escape') { done.current = true; e.stopPropagation(); onCancel(); }
      }}
      onBlur={commit} onClick={(e) => e.stopPropagation()} />
  );
}

function Picture({ src, id, dim, children, onLoaded }: { src?: string; id: string; dim?: boolean; children?: ReactNode; onLoaded?: () => void }) {
  const [tries, setTries] = useState(0);
  const [failed, setFailed] = useState(false);
  const [loaded, setLoaded] = useState(false);
  useEffect(() => { setTries(0); setFailed(false); setLoaded(false); }, [src]);
  const address = src && tries > 0 ? `${src}${src.includes('?') ? '&' : '?'}try=${tries}` : src;
  const onError = () => {
    setFailed(true);
    if (tries >= 4) return;
    // The studio answers 503 while a poster is being drawn: try again at 4, 8, 16 and 32 s.
    setTimeout(() => { setTries((n) => n + 1); setFailed(false); }, 4000 * 2 ** tries);
  };
  return (
    <div className={`library-picture${dim ? ' dim' : ''}`} style={!src || failed ? { background: projectGradient(id) } : undefined}>
      {src && !failed ? <img src={address} alt="" loading="lazy" onLoad={() => { setLoaded(true); onLoaded?.(); }} onError={onError} /> : null}
      {src && !loaded && !failed ? <ImageIcon className="library-picture-icon" size={20} aria-hidden="true" /> : null}
      {children}
    </div>
  );
}

const dateLine = (iso: string | undefined, locale: string) => {
  const d = iso ? new Date(iso) : null;
  return d && !Number.isNaN(d.getTime()) ? d.toLocaleDateString(locale, { year: 'numeric', month: 'short', day: 'numeric' }) : '';
};
const durationText = (s: number) => {
  const whole = Math.round(s);
  return `${Math.floor(whole / 60)}:${String(whole % 60).padStart(2, '0')}`;
};

export function ProjectCard(p: {
  t: Words; project: ProjectEntry; untitled: string; locale: string; selecting: boolean; selected: boolean; editing: boolean;
  menuOpen: boolean; actions: Action[]; onOpen: () => void; onMenu: () => void; onRename: (t: string) => void; onCancel: () => void;
  onLocate?: () => void; onRemove: () => void; onPictured?: () => void;
}) {
  const { t, project } = p;
  const missingWords = project.missingReason === 'film' ? t('projects.missingFilm') : t('projects.missing');
  const last = useRef(0);
  const open = () => {
    // The second press of a double press is not a second opening.
    const now = Date.now();
    if (now - last.current < 400) return;
    last.current = now;
    p.onOpen();
  };
  return (
    <article className={`library-card${p.selected ? ' selected' : ''}`} data-project={project.id} onClick={open}>
      <Picture src={project.poster} id={project.id} dim={project.missing} onLoaded={p.onPictured}>
        {p.selecting ? <span className="library-check" aria-label={t('library.toggleSelect')}>{p.selected ? <Check size={14} /> : null}</span> : null}
        {project.missing ? (
          <div className="library-missing" onClick={(e) => e.stopPropagation()}>
            <span>{missingWords}</span>
            {p.onLocate ? <button type="button" onClick={p.onLocate}>{t('projects.locate')}</button> : null}
            <button type="button" onClick={p.onRemove}>{t('projects.removeFromList')}</button>
          </div>
        ) : null}
      </Picture>
      <div className="library-card-text">
        {p.editing && !p.selecting ? (
          <NameField value={project.name ?? ''} max="columns" onCommit={p.onRename} onCancel={p.onCancel} />
        ) : (
          <h3 className="library-card-title" title={project.path}>{titleOf(project, p.untitled)}</h3>
        )}
        <p className="muted library-path">{project.path}</p>
        <p className="muted">
          {dateLine(project.openedAt, p.locale)}
          {typeof project.duration === 'number' && project.duration > 0 && !project.missing ? ` | ${durationText(project.duration)}` : ''}
          {project.missing ? ` · ${missingWords}` : ''}
        </p>
      </div>
      {!p.selecting ? <Menu t={t} actions={p.actions} open={p.menuOpen} onOpen={p.onMenu} /> : null}
    </article>
  );
}

export function FolderCard(p: {
  t: Words; folder: FolderEntry; count: number; posters: ProjectEntry[]; editing: boolean; menuOpen: boolean; locale: string;
  actions: Action[]; onOpen: () => void; onMenu: () => void; onRename: (t: string) => void; onCancel: () => void;
}) {
  const { t, folder } = p;
  return (
    <article className="library-card library-folder" data-folder={folder.id} onClick={p.onOpen}>
      <div className={`library-folder-tile n${p.posters.length}`}>
        {p.posters.length === 0 ? <Folder size={40} aria-hidden="true" /> : p.posters.map((x) => (
          <div key={x.id} className="library-folder-poster" style={x.poster ? { backgroundImage: `url("${x.poster}")` } : { background: projectGradient(x.id) }} />
        ))}
        <span className="library-count">{p.count}</span>
      </div>
      <div className="library-card-text">
        {p.editing ? <NameField value={folder.name} max="chars" onCommit={p.onRename} onCancel={p.onCancel} /> : <h3 className="library-card-title">{folder.name}</h3>}
        <p className="muted">{p.count === 1 ? t('projects.folderCountOne') : format(t('projects.folderCount'), { n: p.count })} · {dateLine(folder.createdAt, p.locale)}</p>
      </div>
      <Menu t={t} actions={p.actions} open={p.menuOpen} onOpen={p.onMenu} />
    </article>
  );
}

export function Breadcrumb(p: {
  t: Words; folder: FolderEntry; folders: FolderEntry[]; count: number; editing: boolean;
  onGo: (id: string | null) => void; onEdit: () => void; onRename: (t: string) => void; onCancel: () => void;
}) {
  const chain = chainOf(p.folder.id, p.folders);
  const above = chain.slice(0, -1);
  return (
    <nav className="library-crumbs" aria-label={p.t('launcher.navLabel')}>
      <button type="button" aria-label={p.t('projects.folderUp')} title={p.t('projects.folderUp')} onClick={() => p.onGo(above.length > 0 ? above[above.length - 1].id : null)}>↑</button>
      <button type="button" className="link" onClick={() => p.onGo(null)}>{p.t('launcher.home')}</button>
      {above.map((f) => <span key={f.id}> / <button type="button" className="link" onClick={() => p.onGo(f.id)}>{f.name}</button></span>)}
      <span> / </span>
      <Folder size={14} aria-hidden="true" />
      {p.editing ? <NameField value={p.folder.name} max="chars" onCommit={p.onRename} onCancel={p.onCancel} />
        : <h2 onDoubleClick={p.onEdit}>{p.folder.name}</h2>}
      <span className="muted">({p.count})</span>
    </nav>
  );
}
