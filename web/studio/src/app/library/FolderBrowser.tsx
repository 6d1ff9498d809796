// The in-app folder browser: folders below the person's home folder as the studio lists them, with
// its places and recent folders, for opening a folder as a film or locating a moved project where no
// system folder dialog is at hand.
//
//   <FolderBrowser mode="open" title={t('projects.openFolder')} onPick={(path, start) => open(path, start)} onClose={close} />

import { useEffect, useRef, useState } from 'react';
import { ArrowUp, ChevronRight, Clapperboard, Folder, Loader2, X } from 'lucide-react';
import { ApiError, apiCall } from '../../lib/api';
import { useWords } from '../../lib/prefs';
import { crumbsOf } from './model';
import { sentKey, type WordKey } from '../../lib/words';

export type BrowseEntry = { name: string; path: string; film: boolean };
export type Listing = {
  path: string;
  root: string;
  parent: string | null;
  name: string;
  film: boolean;
  folders: BrowseEntry[];
  more: boolean;
  places: { id: string; path: string }[];
  recent: string[];
};

type Props = {
  mode: 'open' | 'locate';
  title: string;
  subtitle?: string;
  /** Picks a folder (and whether to start a film in it); a failure's text shows in the dialog. */
  onPick: (path: string, startFilm: boolean) => Promise<void>;
  onClose: () => void;
};

const ERROR_WORDS: Record<string, WordKey> = {
  outside: 'projects.browse.error.outside',
  denied: 'projects.browse.error.denied',
  'not-found': 'projects.browse.error.notFound',
  file: 'projects.browse.error.file',
};

const lastSegment = (p: string) => p.split(/[\\/]/).filter(Boolean).pop() ?? p;

export function FolderBrowser(props: Props) {
  const t = useWords();
  const [listing, setListing] = useState<Listing | null>(null);
  const [field, setField] = useState('');
  const [error, setError] = useState<string | null>(null);
  const [working, setWorking] = useState(false);
  const seq = useRef(0);

  const list = async (path?: string) => {
    const mine = ++seq.current;
    try {
      const q = path === undefined ? '' : `?path=${encodeURIComponent(path)}`;
      const l = await apiCall<Listing>(`browse${q}`);
      if (mine !== seq.current) return;
      setListing(l);
      setField(l.path);
      setError(null);
    } catch (e) {
      if (mine !== seq.current) return;
      const code = e instanceof ApiError ? String(e.body.code ?? '') : '';
      setError(ERROR_WORDS[code] ? t(ERROR_WORDS[code]) : e instanceof Error ? e.message : String(e));
    }
  };
  useEffect(() => { void list(); }, []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => { if (e.key === 'Escape') { e.stopPropagation(); props.onClose(); } };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  });

  const pick = async (path: string, startFilm: boolean) => {
    setWorking(true);
    setError(null);
    try {
      await props.onPick(path.trim(), startFilm);
    } catch (e) {
      setError(e instanceof Error ? e.message : String(e));
    } finally {
      setWorking(false);
    }
  };

  // The listed folder counts as shown while the field still holds exactly its path.
  const shown = listing !== null && field === listing.path;
  const atRoot = shown && listing!.path === listing!.root;
  let hint = '';
  if (shown && !atRoot) {
    if (listing!.film) hint = t('projects.browse.hasFilm');
    else hint = props.mode === 'open' ? t('projects.browse.noFilm') : t('projects.browse.locateNoFilm');
  }
  let mainLabel: string;
  let mainDisabled: boolean;
  let startFilm = false;
  if (props.mode === 'open') {
    if (shown && !listing!.film) {
      mainLabel = t('projects.browse.startHere');
      mainDisabled = atRoot;
      startFilm = true;
    } else {
      mainLabel = t('projects.browse.open');
      mainDisabled = field.trim() === '' || atRoot;
    }
  } else {
    mainLabel = t('projects.browse.useFolder');
    mainDisabled = shown ? !listing!.film : field.trim() === '';
  }

  return (
    <div className="library-backdrop" onMouseDown={(e) => { if (e.target === e.currentTarget) props.onClose(); }}>
      <div className="library-confirm folder-browser" role="dialog" aria-modal="true" aria-label={props.title}>
        <header className="folder-browser-head">
          <div>
            <h2>{props.title}</h2>
            {props.subtitle ? <p className="muted folder-browser-sub">{props.subtitle}</p> : null}
          </div>
          <button type="button" aria-label={t('project.close')} title={t('project.close')} onClick={props.onClose}><X size={16} /></button>
        </header>
        <form className="folder-browser-path" onSubmit={(e) => { e.preventDefault(); void list(field.trim()); }}>
          <input aria-label={t('projects.browse.pathLabel')} placeholder={t('projects.browse.pathLabel')} value={field}
            spellCheck={false} onChange={(e) => setField(e.target.value)} />
          <button type="submit">{t('projects.browse.go')}</button>
        </form>
        <div className="folder-browser-body">
          <nav className="folder-browser-places" aria-label={t('projects.browse.places')}>
            <h3>{t('projects.browse.places')}</h3>
            {(listing?.places ?? []).map((p) => (
              <button key={p.id} type="button" title={p.path} onClick={() => void list(p.path)}>{t(sentKey(`projects.browse.place.${p.id}`))}</button>
            ))}
            {listing && listing.recent.length > 0 ? <h3>{t('projects.browse.recent')}</h3> : null}
            {(listing?.recent ?? []).map((p) => (
              <button key={p} type="button" title={p} onClick={() => void list(p)}>{lastSegment(p)}</button>
            ))}
          </nav>
          <div className="folder-browser-list">
            {listing ? (
              <div className="folder-browser-crumbs">
                <button type="button" aria-label={t('projects.browse.up')} title={t('projects.browse.up')} disabled={!listing.parent}
                  onClick={() => { if (listing.parent) void list(listing.parent); }}><ArrowUp size={14} /></button>
                {crumbsOf(listing.path, listing.root).map((c, i) => (
                  <span key={c.path}>{i > 0 ? <ChevronRight size={12} aria-hidden="true" /> : null}
                    <button type="button" className="link" onClick={() => void list(c.path)}>{c.home ? t('projects.browse.place.home') : c.label}</button>
                  </span>
                ))}
              </div>
            ) : null}
            {!listing ? <div className="library-spinner" aria-busy="true" /> : listing.folders.length === 0 ? (
              <p className="muted">{t('projects.browse.empty')}</p>
            ) : (
              <ul role="list">
                {listing.folders.map((f) => (
                  <li key={f.path} className="folder-browser-item" data-path={f.path}>
                    <button type="button" className="folder-browser-enter" onClick={() => void list(f.path)}>
                      {f.film ? <Clapperboard size={14} aria-hidden="true" /> : <Folder size={14} aria-hidden="true" />}
                      <span>{f.name}</span>
                      {f.film ? <span className="badge">{t('projects.browse.film')}</span> : <ChevronRight size={12} aria-hidden="true" />}
                    </button>
                    {f.film ? (
                      <button type="button" className="folder-browser-pick" disabled={working} onClick={() => void pick(f.path, false)}>
                        {props.mode === 'locate' ? t('projects.browse.useFolder') : t('projects.browse.open')}
                      </button>
                    ) : null}
                  </li>
                ))}
              </ul>
            )}
            {listing?.more ? <p className="muted">{t('projects.browse.more')}</p> : null}
          </div>
        </div>
        <footer className="library-buttons folder-browser-foot">
          {error ? <span className="folder-browser-error" role="alert">{error}</span> : <span className="muted">{hint}</span>}
          <span className="grow" />
          <button type="button" disabled={working} onClick={props.onClose}>{t('confirm.cancel')}</button>
          <button type="button" className="primary" disabled={working || mainDisabled}
            onClick={() => void pick(shown ? listing!.path : field, startFilm)}>
            {working ? <Loader2 size={14} className="spin" aria-hidden="true" /> : null}{mainLabel}
          </button>
        </footer>
      </div>
    </div>
  );
}
