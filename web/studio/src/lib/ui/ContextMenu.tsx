// A menu opened at the pointer (a right click on a tab, a file of the media pool): a list of items,
// closed by choosing one, a press outside it, Escape, a window resize or the window losing focus.
//
//   const [menu, setMenu] = useState<MenuAt | null>(null);
//   <div onContextMenu={(e) => { e.preventDefault(); setMenu({ x: e.clientX, y: e.clientY }); }} />
//   {menu ? <ContextMenu at={menu} items={[{ label: 'Rename', onSelect: rename }]} onClose={() => setMenu(null)} /> : null}
import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { menuKeyTarget, placeMenu, placeSubmenu } from './menuPlace';

export type MenuAt = { x: number; y: number };

/** An entry: `checked` draws a tick column (role menuitemcheckbox); `hint` is the title of a disabled entry. */
export type MenuItem = { label: string; onSelect: () => void; disabled?: boolean; danger?: boolean; checked?: boolean; hint?: string; submenu?: MenuItem[];
  /** The address of a small picture shown before the label (a file's thumbnail). */
  image?: string;
  /** The key of the entry's action, shown at its right (not part of its name). */
  shortcut?: string } | 'separator';

/** `title` heads the list in small print (a menu of choices says what it chooses). */
export function ContextMenu({ at, items, onClose, label, title }: { at: MenuAt; items: MenuItem[]; onClose: () => void; label?: string; title?: string }) {
  const menu = useRef<HTMLDivElement>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  useEffect(() => {
    const onClose = () => closeRef.current();
    const outside = (e: PointerEvent) => { if (!menu.current?.contains(e.target as Node)) onClose(); };
    const key = (e: KeyboardEvent) => {
      const el = menu.current;
      if (!el) return;
      const focused = document.activeElement as HTMLButtonElement | null;
      const list = (focused && el.contains(focused) ? focused.closest<HTMLElement>('.menu-list') : null) ?? el;
      const enabled = [...list.querySelectorAll<HTMLButtonElement>(':scope > button:not(:disabled)')];
      const inSub = list !== el;
      if (e.key === 'Escape' && inSub) { e.stopPropagation(); closeSub.current(true); return; }
      if (e.key === 'Escape') { e.stopPropagation(); onClose(); return; }
      const opens = focused?.dataset.submenu !== undefined && (e.key === 'ArrowRight' || e.key === 'Enter' || e.key === ' ');
      if (opens || (e.key === 'ArrowLeft' && inSub)) {
        e.preventDefault();
        e.stopPropagation();
        if (opens) openSub.current(Number(focused!.dataset.submenu), focused!, true); else closeSub.current(true);
        return;
      }
      const next = menuKeyTarget(e.key, enabled.indexOf(focused as HTMLButtonElement), enabled.length);
      if (next === null) return;
      e.preventDefault();
      e.stopPropagation();
      if (next === 'choose') focused?.click();
      else enabled[next]?.focus();
    };
    window.addEventListener('pointerdown', outside, true);
    window.addEventListener('keydown', key, true);
    window.addEventListener('resize', onClose);
    window.addEventListener('blur', onClose);
    menu.current?.querySelector<HTMLButtonElement>('button:not(:disabled)')?.focus();
    return () => {
      window.removeEventListener('pointerdown', outside, true);
      window.removeEventListener('keydown', key, true);
      window.removeEventListener('resize', onClose);
      window.removeEventListener('blur', onClose);
    };
  }, []);
  // The open submenu: which item holds it, where it goes, and whether its first item takes the focus.
  const [sub, setSub] = useState<{ index: number; item: DOMRect; focus: boolean } | null>(null);
  const openSub = useRef((index: number, el: HTMLElement, focus: boolean) => setSub({ index, item: el.getBoundingClientRect(), focus }));
  const closeSub = useRef((refocus: boolean) => {
    setSub((s) => {
      if (s && refocus) menu.current?.querySelector<HTMLButtonElement>(`:scope > button[data-submenu="${s.index}"]`)?.focus();
      return null;
    });
  });
  // Placed once its size is known: left of and above the point when it would pass the window's edges.
  const [place, setPlace] = useState<{ left: number; top: number; maxHeight: number } | null>(null);
  useLayoutEffect(() => {
    const el = menu.current;
    if (!el) return;
    const r = el.getBoundingClientRect();
    setPlace(placeMenu(at, { w: r.width, h: el.scrollHeight }, { w: globalThis.innerWidth ?? 1e4, h: globalThis.innerHeight ?? 1e4 }));
  }, [at.x, at.y, items.length]);
  return (
    <div className="menu-list context-menu" role="menu" aria-label={label} ref={menu} style={{ position: 'fixed', left: place?.left ?? at.x, top: place?.top ?? at.y, right: 'auto', maxHeight: place?.maxHeight, overflowY: 'auto' }}>
      {title ? <div className="menu-title" aria-hidden="true">{title}</div> : null}
      {items.map((it, i) => (it === 'separator' ? <hr key={`s${i}`} /> : (
        <button type="button" role={it.checked === undefined ? 'menuitem' : 'menuitemcheckbox'} key={it.label} disabled={it.disabled}
          aria-checked={it.checked} title={it.disabled ? it.hint : undefined} className={it.danger ? 'danger' : ''}
          data-submenu={it.submenu ? i : undefined} aria-haspopup={it.submenu ? 'menu' : undefined} aria-expanded={it.submenu ? sub?.index === i : undefined}
          onPointerEnter={(e) => { if (it.submenu && !it.disabled) openSub.current(i, e.currentTarget, false); else if (sub) setSub(null); }}
          onClick={(e) => { if (it.submenu) { openSub.current(i, e.currentTarget, true); return; } onClose(); it.onSelect(); }}>
          {it.checked === undefined ? null : <span className="menu-check" aria-hidden="true">{it.checked ? '✓' : ''}</span>}
          {it.image ? <img className="menu-image" src={it.image} alt="" aria-hidden="true" /> : null}
          {it.label}
          {it.shortcut ? <span className="menu-shortcut" aria-hidden="true" style={{ marginLeft: 'auto', paddingLeft: 16, opacity: 0.6 }}>{it.shortcut}</span> : null}
          {it.submenu ? <span className="menu-more" aria-hidden="true" style={{ marginLeft: 'auto', paddingLeft: 12 }}>›</span> : null}
        </button>
      )))}
      {sub && items[sub.index] !== 'separator' && (items[sub.index] as { submenu?: MenuItem[] }).submenu ? (
        <Submenu item={sub.item} focus={sub.focus} items={(items[sub.index] as { submenu: MenuItem[] }).submenu} onChoose={onClose} />
      ) : null}
    </div>
  );
}

/** A submenu beside its item: its items choose like the menu's (the menu closes first). */
function Submenu({ item, items, focus, onChoose }: { item: DOMRect; items: MenuItem[]; focus: boolean; onChoose: () => void }) {
  const el = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<{ left: number; top: number } | null>(null);
  useLayoutEffect(() => {
    const r = el.current?.getBoundingClientRect();
    if (!r) return;
    setPlace(placeSubmenu(item, { w: r.width, h: r.height }, { w: globalThis.innerWidth ?? 1e4, h: globalThis.innerHeight ?? 1e4 }));
  }, [item.top, item.left]);
  // Hidden until placed, it can take the focus only once it shows.
  useEffect(() => {
    if (place && focus) el.current?.querySelector<HTMLButtonElement>(':scope > button:not(:disabled)')?.focus();
  }, [place !== null, focus]);
  return (
    <div className="menu-list context-menu context-submenu" role="menu" ref={el}
      style={{ position: 'fixed', left: place?.left ?? item.right + 4, top: place?.top ?? item.top, right: 'auto', visibility: place ? 'visible' : 'hidden' }}>
      {items.map((it, i) => (it === 'separator' ? <hr key={`s${i}`} /> : (
        <button type="button" role={it.checked === undefined ? 'menuitem' : 'menuitemcheckbox'} key={it.label} disabled={it.disabled}
          aria-checked={it.checked} title={it.disabled ? it.hint : undefined} className={it.danger ? 'danger' : ''}
          onClick={() => { onChoose(); it.onSelect(); }}>
          {it.checked === undefined ? null : <span className="menu-check" aria-hidden="true">{it.checked ? '✓' : ''}</span>}
          {it.image ? <img className="menu-image" src={it.image} alt="" aria-hidden="true" /> : null}
          {it.label}
        </button>
      )))}
    </div>
  );
}
