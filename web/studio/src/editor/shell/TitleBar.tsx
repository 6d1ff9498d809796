// The project page's title bar: settings, the launcher, the update chips and the desktop program's
// offer on the left, the project's name (rename in place) in the middle, the outside agent's badge,
// the Layout menu, versions, export, the project menu and the account on the right.
import { useEffect, useRef, useState, type ReactNode, type RefObject } from 'react';
import { ChevronDown, Download, FolderOpen, History, LayoutPanelLeft, Monitor, MoreHorizontal, Settings } from 'lucide-react';
import { useWords } from '../../lib/prefs';
import { isFn, type StudioHost } from '../../lib/host';
import type { OutsideAgent } from '../assistant/client';
import { DesktopUpdateChip, OutsideAgentBadge, StudioUpdateChip } from './TitleChips';
import { askDesktopDownload } from '../../lib/desktop';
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

/** An open state with its button and menu, closed as useMenuClose closes it. */
function useTitleMenu() {
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  useMenuClose(open, () => setOpen(false), button, menu);
  return { open, setOpen, button, menu };
}

function LayoutMenu({ switches }: { switches: LayoutSwitch[] }) {
  const t = useWords();
  const { open, setOpen, button, menu } = useTitleMenu();
  return (
    <div className="menu-anchor">
      <button type="button" ref={button} aria-haspopup="menu" aria-expanded={open} aria-label={t('editor.layout')} onClick={() => setOpen(!open)}>
        <LayoutPanelLeft size={16} aria-hidden="true" /><span className="title-label">{t('editor.layout')}</span><ChevronDown size={12} aria-hidden="true" />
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

/** The desktop program offered in a plain browser: what it adds, and its download. */
export function DesktopPromo() {
  const t = useWords();
  const { open, setOpen, button, menu: box } = useTitleMenu();
  const [asked, setAsked] = useState(false);
  return (
    <div className="menu-anchor">
      <button type="button" ref={button} aria-haspopup="dialog" aria-expanded={open} aria-label={t('editor.desktop.button')} title={t('editor.desktop.title')}
        onClick={() => setOpen(!open)}>
        <Monitor size={16} aria-hidden="true" /><span className="title-label">{t('editor.desktop.button')}</span>
      </button>
      {open ? (
        <div className="desktop-promo" ref={box} role="dialog" aria-label={t('editor.desktop.title')}>
          <h3>{t('editor.desktop.title')}</h3>
          <ul>
            <li>{t('editor.desktop.tabs')}</li>
            <li>{t('editor.desktop.folders')}</li>
            <li>{t('editor.desktop.updates')}</li>
          </ul>
          <button type="button" className="primary" onClick={() => { void askDesktopDownload().then(() => setAsked(true)); }}>{t('editor.desktop.download')}</button>
          {asked ? <p className="muted" role="status">{t('editor.desktop.opened')}</p> : null}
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
  /** The bridge, in the desktop program (none in a plain browser). */
  host: StudioHost | null;
  /** The outside agent at work on the project. */
  outside: OutsideAgent;
  /** The account's button (nothing while signed out). */
  account?: ReactNode;
  /** Opens the settings where the studio's update is run. */
  onUpdate: () => void;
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

export function TitleBar(p: Props) {
  const { name, browser, host, tabs, switches, onRename, onProjects, onSettings, versionsOpen, onVersions, onExport, onCover, onReveal } = p;
  const t = useWords();
  const { open: more, setOpen: setMore, button: moreButton, menu: moreMenu } = useTitleMenu();
  return (
    <header className="titlebar project-titlebar" data-titlebar="">
      <span className="titlebar-logo-space" />
      <button type="button" title={t('editor.settings')} aria-label={t('editor.settings')} onClick={onSettings}>
        <Settings size={16} aria-hidden="true" />
      </button>
      {browser ? (
        <button type="button" aria-label={t('editor.projects')} onClick={onProjects}><FolderOpen size={16} aria-hidden="true" /><span className="title-label">{t('editor.projects')}</span></button>
      ) : null}
      {isFn(host?.update?.onChange) ? <DesktopUpdateChip update={host!.update!} /> : <StudioUpdateChip onOpen={p.onUpdate} />}
      {!host ? <DesktopPromo /> : null}
      <div className="grow title-middle">{tabs ?? <NameField key={name} name={name} onRename={onRename} />}</div>
      <OutsideAgentBadge agent={p.outside} />
      <LayoutMenu switches={switches} />
      <button type="button" aria-pressed={versionsOpen} aria-label={t('versions.button')} onClick={onVersions}>
        <History size={16} aria-hidden="true" /><span className="title-label">{t('versions.button')}</span>
      </button>
      <button type="button" aria-label={t('editor.export')} onClick={onExport}><Download size={16} aria-hidden="true" /><span className="title-label">{t('editor.export')}</span></button>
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
      {p.account}
    </header>
  );
}
