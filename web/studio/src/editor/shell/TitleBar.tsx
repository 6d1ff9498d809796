// The project page's title bar: settings and the launcher on the left, the project's name (rename in
// place) in the middle, the Layout menu, export and the project menu on the right.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { ChevronDown, Download, FolderOpen, History, LayoutPanelLeft, MoreHorizontal, Settings } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { NAME_MAX, shortName } from '../page/pageActions';

export type LayoutSwitch = { key: string; label: string; on: boolean; toggle: () => void };

/** Closes an open title-bar menu on a press outside it and its button, Escape (focus goes back to
 *  the button), a window resize or the window losing focus. */
function useMenuClose(open: boolean, close: () => void, button: RefObject<HTMLButtonElement | null>, menu: RefObject<HTMLDivElement | null>) {
  useEffect(() => {
    if (!open) return;
    const outside = (e: PointerEvent) => {
      if (!menu.current?.contains(e.target as Node) && !button.current?.contains(e.target as Node)) close();
    };
    const key = (e: KeyboardEvent) => { if (e.key === 'Escape') { close(); button.current?.focus(); } };
    window.addEventListener('pointerdown', outside, true);
    window.addEventListener('keydown', key);
    window.addEventListener('resize', close);
    window.addEventListener('blur', close);
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('keydown', key);
      window.removeEventListener('resize', close);
      window.removeEventListener('blur', close);
    };
  }, [open]);
}

function LayoutMenu({ switches }: { switches: LayoutSwitch[] }) {
  const t = useWords();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useMenuClose(open, () => setOpen(false), button, menu);
  return (
    <div className="menu-anchor">
      <button type="button" ref={button} aria-haspopup="menu" aria-expanded={open} onClick={() => setOpen(!open)}>
        <LayoutPanelLeft size={16} aria-hidden="true" />{t('editor.layout')}<ChevronDown size={12} aria-hidden="true" />
      </button>
      {open ? (
        <div className="menu-list" role="menu" ref={menu}>
          {switches.map((s) => (
            <button type="button" role="menuitemcheckbox" aria-checked={s.on} key={s.key} onClick={s.toggle}>
              <span className="check">{s.on ? '✓' : ''}</span>{s.label}
            </button>
          ))}
        </div>
      ) : null}
    </div>
  );
}

function NameField({ name, onRename }: { name: string; onRename: (name: string) => void }) {
  const t = useWords();
  const [editing, setEditing] = useState(false);
  const [text, setText] = useState(name);
  const done = useRef(false);
  if (!editing) {
    return (
      <button type="button" className="title-name" title={t('editor.rename')}
        onClick={() => { setText(name); done.current = false; setEditing(true); }}>
        {shortName(name || t('editor.untitled'))}
      </button>
    );
  }
  const finish = (save: boolean) => {
    if (done.current) return;
    done.current = true;
    setEditing(false);
    if (save) onRename(text.trim());
  };
  return (
    <input className="title-input" autoFocus maxLength={NAME_MAX} placeholder={t('editor.untitled')} value={text}
      aria-label={t('editor.rename')}
      onChange={(e) => setText(e.target.value)} onBlur={() => finish(true)}
      onKeyDown={(e) => {
        if (e.key === 'Enter') finish(true);
        else if (e.key === 'Escape') finish(false);
      }} />
  );
}

type Props = {
  name: string;
  browser: boolean;
  /** The tab strip, in the desktop program. */
  tabs?: ReactNode;
  switches: LayoutSwitch[];
  onRename: (name: string) => void;
  onProjects: () => void;
  onSettings: () => void;
  versionsOpen: boolean;
  onVersions: () => void;
  onExport: () => void;
  onCover: () => void;
  onReveal: () => void;
};

export function TitleBar({ name, browser, tabs, switches, onRename, onProjects, onSettings, versionsOpen, onVersions, onExport, onCover, onReveal }: Props) {
  const t = useWords();
  const [more, setMore] = useState(false);
  const moreButton = useRef<HTMLButtonElement>(null);
  const moreMenu = useRef<HTMLDivElement>(null);
  useMenuClose(more, () => setMore(false), moreButton, moreMenu);
  return (
    <header className="titlebar project-titlebar" data-titlebar="">
      <span className="titlebar-logo-space" />
      <button type="button" title={t('editor.settings')} aria-label={t('editor.settings')} onClick={onSettings}>
        <Settings size={16} aria-hidden="true" />
      </button>
      {browser ? (
        <button type="button" onClick={onProjects}><FolderOpen size={16} aria-hidden="true" />{t('editor.projects')}</button>
      ) : null}
      <div className="grow title-middle">{tabs ?? <NameField key={name} name={name} onRename={onRename} />}</div>
      <LayoutMenu switches={switches} />
      <button type="button" aria-pressed={versionsOpen} onClick={onVersions}><History size={16} aria-hidden="true" />{t('versions.button')}</button>
      <button type="button" onClick={onExport}><Download size={16} aria-hidden="true" />{t('editor.export')}</button>
      {browser ? (
        <div className="menu-anchor">
          <button type="button" ref={moreButton} aria-label={t('editor.more')} title={t('editor.more')} aria-haspopup="menu" aria-expanded={more}
            onClick={() => setMore(!more)}>
            <MoreHorizontal size={16} aria-hidden="true" />
          </button>
          {more ? (
            <div className="menu-list" role="menu" ref={moreMenu} onClick={() => setMore(false)}>
              <button type="button" role="menuitem" onClick={onCover}>{t('editor.useFrameAsCover')}</button>
              <button type="button" role="menuitem" onClick={onReveal}>{t('editor.revealIn')}</button>
            </div>
          ) : null}
        </div>
      ) : null}
    </header>
  );
}
